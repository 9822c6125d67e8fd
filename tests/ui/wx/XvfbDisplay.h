// A private X server (Xvfb) for the tests of real windows: they never need a desktop.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/timer.h>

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

// A function of the toolkit's libraries by its name; null when none is loaded.
template <class F>
F Gtk(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}
// The toolkit's modal dialog that is shown now (a GtkWindow*); null when there is none.
void* OpenModalDialog();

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
  std::unique_ptr<wxTimer> timer_;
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
  std::unique_ptr<wxTimer> timer_;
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
  std::unique_ptr<wxTimer> timer_;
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

// Presses a button (its toolkit window gets the click's event); a failure when it has no window.
void Press(ui::TControl& button);

// The toolkit's font resolution, checked to be the one of the desktop's text scale this run was
// started with (GDK_DPI_SCALE; 96 pixels per inch at 1).
int DesktopPixelsPerInch();
// Runs the test (gtest filter) of this program in a child once for each text scale of the desktop
// (GDK_DPI_SCALE 1.0, 1.25, 1.5 and 2.0); a failure with its output for each that fails.
void RunAtEveryTextScale(const std::string& test);
// Runs the test in a child for each scale of a desktop (GDK_DPI_SCALE 1.0 to 2.0, GDK_SCALE=2) on
// a screen of the size given ("1366x768") with a window manager; a failure for each that fails.
void RunOnScreenAtEveryScale(const std::string& test, const std::string& screen);
// In a child of RunOnScreenAtEveryScale, a shown form fits: its window lies inside the screen's
// work area, its layout has no fault and every control of its active tab can be reached. Saves a
// screenshot, name + "_<screen>_<ppi>dpi[_x2].png". Failures, fatal ones where the form has no
// window or the screen is not the test's.
void ExpectFitsTheWorkArea(ui::TForm& form, const std::string& name);

// Runs the test in a child in a Japanese and in a German session (LANG), where SV_CANCEL_WORD and
// SV_OPEN_WORD are that language's words for the buttons Cancel and Open; a failure for each that
// fails. Skipped (a failure under CI) where a locale is not generated.
void RunInEachSessionLanguage(const std::string& test);
// In such a child: the dialog that reader read has the session language's Cancel and Open.
void ExpectTheSessionsWords(const DialogReader& reader);

// The toolkit window of a control as a W; a failure (and nullptr) when it is none.
template <class W>
W* Win(ui::TControl& c) {
  W* w = dynamic_cast<W*>(ui::wx::WindowOf(c));
  EXPECT_NE(w, nullptr);
  return w;
}

}  // namespace sv::test
