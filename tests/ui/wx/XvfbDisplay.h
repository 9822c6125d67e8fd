// A private X server (Xvfb) for the tests of real windows: they never need a desktop.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <wx/gdicmn.h>

#include "ui/Forms.h"
#include "ui/wx/WxWindows.h"

namespace sv::test {

// Starts Xvfb on a free display, points DISPLAY at it and installs the wx backend; the server
// ends with the test program. Returns false (with the reason) when Xvfb cannot be started. The
// environment may ask for a screen size (SV_SCREEN=WIDTHxHEIGHT) and a window manager
// (SV_WINDOW_MANAGER=1: openbox, with kPanelHeight pixels at the bottom kept for a panel).
bool StartPrivateDisplay(std::string& error);
constexpr int kPanelHeight = 40;
// The work area that the environment's screen, window manager and GDK_SCALE leave, in the
// toolkit's pixels; empty when the screen is not the test's.
wxRect TestWorkArea();

// Where the tests write pictures for a person to look at: <build>/artifacts/.
std::string ArtifactDir();

// Plays the user of the toolkit's directory dialog that will open next: once it is open, goes to
// folder (as the file system spells it) and presses OK. Lives as long as the object; Done() says
// whether OK was pressed.
class DirectoryDialogUser {
 public:
  explicit DirectoryDialogUser(std::string folder);
  ~DirectoryDialogUser();
  bool Done() const { return done_; }

 private:
  void Tick();
  std::string folder_;
  bool done_ = false;
  bool moved_ = false;
  struct Timer;
  Timer* timer_;
};

// Plays the user of the toolkit's message boxes while it lives: reads the text of each one that
// opens (its main and secondary text, joined by a line feed) and presses its default button.
class MessageDialogUser {
 public:
  MessageDialogUser();
  ~MessageDialogUser();
  const std::vector<std::string>& Texts() const { return texts_; }

 private:
  void Tick();
  std::vector<std::string> texts_;
  struct Timer;
  Timer* timer_;
};

// Plays the user of the toolkit's modal dialog that will open next (a file or folder chooser):
// reads its title and the labels of its Cancel and OK/Open buttons as the toolkit shows them,
// then presses Cancel. Done() says whether it did.
class DialogReader {
 public:
  DialogReader();
  ~DialogReader();
  bool Done() const { return done_; }
  const std::string& Title() const { return title_; }
  const std::string& CancelLabel() const { return cancel_; }
  const std::string& AcceptLabel() const { return accept_; }

 private:
  void Tick();
  bool done_ = false;
  std::string title_, cancel_, accept_;
  struct Timer;
  Timer* timer_;
};

// What is wrong with the layout of a shown form, as the toolkit draws it, one line each: a
// caption (check box, radio button, label, button, group, list column, drop-down item) whose
// text, in the control's font, is wider or taller than the room its control gives it; two
// controls of one parent that overlap; a control that reaches out of its parent, or into a
// group's caption.
std::vector<std::string> LayoutFaults(ui::TForm& form);

// Runs this test program again for one test (gtest filter) with GDK_DPI_SCALE=scale and
// SV_LAYOUT_CHILD=1 in its environment; its exit status (0: passed), the output in output.
int RunAtDesktopScale(const std::string& test, const std::string& scale, std::string& output);
// The same with the given environment (NAME=VALUE each) besides SV_LAYOUT_CHILD=1.
int RunChildTest(const std::string& test, const std::vector<std::string>& environment,
                 std::string& output);

// The controls of a shown form (its active tab's) that cannot be brought into view: each is
// scrolled to in the form's client area and must then be seen whole (as much of it as the view
// holds) and inside area (unless empty). The view is scrolled back to its origin.
std::vector<std::string> UnreachableControls(ui::TForm& form, const wxRect& area);
// Whether the control is seen whole in its form's client area as it is scrolled now.
bool SeenWhole(ui::TForm& form, ui::TControl& control);
// Whether this process is such a run.
bool AtDesktopScale();

// The toolkit window of a control as a W; a failure (and nullptr) when it is none.
template <class W>
W* Win(ui::TControl& c) {
  W* w = dynamic_cast<W*>(ui::wx::WindowOf(c));
  EXPECT_NE(w, nullptr);
  return w;
}

}  // namespace sv::test
