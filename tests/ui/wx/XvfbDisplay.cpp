/*
 * Starts a private Xvfb server for display tests, and with SV_WINDOW_MANAGER also a window
 * manager, then installs the toolkit backend on it. It also acts as the user at the toolkit's GTK
 * dialogs: a timer every 200 ms finds the open modal window through GTK functions looked up at run
 * time, reads or sets what it needs and sends a response. A form's layout is checked for controls
 * that reach out of their parent, overlap, do not fit their text or cannot be scrolled into view.
 * Tests can re-run themselves as child processes under other text scales, screens and languages.
 * The server and window manager pids are shared globals and are stopped at exit.
 */
#include "tests/ui/wx/XvfbDisplay.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/debug.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "tests/support/TestSupport.h"
#include "ui/wx/WxBackend.h"
#include "ui/wx/WxWindows.h"

namespace sv::test {

namespace {
// Pid of the Xvfb child, 0 while none runs; a nonzero value makes StartPrivateDisplay return at
// once, so one process gets one server and one backend install.
pid_t g_server = 0;
pid_t g_windowManager = 0;

// A failed toolkit assertion fails the test; the toolkit's own report is a modal dialog that
// nobody would close.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
  ADD_FAILURE() << "toolkit assertion \"" << cond.utf8_string() << "\" failed in "
                << func.utf8_string() << " (" << file.utf8_string() << ":" << line
                << "): " << msg.utf8_string();
}

// The window manager is stopped before the server it is connected to; waitpid reaps each child,
// and zeroing the pid keeps a second call from signalling a reused pid.
void StopServer() {
  if (g_windowManager > 0) {
    kill(g_windowManager, SIGTERM);
    waitpid(g_windowManager, nullptr, 0);
    g_windowManager = 0;
  }
  if (g_server > 0) {
    kill(g_server, SIGTERM);
    waitpid(g_server, nullptr, 0);
    g_server = 0;
  }
}
}  // namespace

namespace {

// The root window's _NET_WORKAREA (x, y, width, height of the first desktop), read through the
// X library the toolkit loads; false while there is none.
bool ReadWorkArea(long area[4]) {
  // dlopen returns the already loaded library when the toolkit has it, so nothing new is linked
  // into the test.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  if (!x11) return false;
  using OpenFn = void* (*)(const char*);
  using AtomFn = unsigned long (*)(void*, const char*, int);
  using RootFn = unsigned long (*)(void*);
  using PropertyFn = int (*)(void*, unsigned long, unsigned long, long, long, int, unsigned long,
                             unsigned long*, int*, unsigned long*, unsigned long*, unsigned char**);
  using FreeFn = int (*)(void*);
  using CloseFn = int (*)(void*);
  auto open = reinterpret_cast<OpenFn>(dlsym(x11, "XOpenDisplay"));
  auto atom = reinterpret_cast<AtomFn>(dlsym(x11, "XInternAtom"));
  auto root = reinterpret_cast<RootFn>(dlsym(x11, "XDefaultRootWindow"));
  auto property = reinterpret_cast<PropertyFn>(dlsym(x11, "XGetWindowProperty"));
  auto release = reinterpret_cast<FreeFn>(dlsym(x11, "XFree"));
  auto close = reinterpret_cast<CloseFn>(dlsym(x11, "XCloseDisplay"));
  bool found = false;
  if (open && atom && root && property && release && close) {
    // A null name opens the display in DISPLAY, which StartPrivateDisplay has already pointed at
    // the private server.
    if (void* display = open(nullptr)) {
      unsigned long type = 0, items = 0, after = 0;
      int format = 0;
      unsigned char* data = nullptr;
      constexpr unsigned long kCardinal = 6;
      // Asks for four items from offset 0, without deleting the property, typed CARDINAL. Xlib
      // hands 32-bit items back as an array of long, which is why data is read through long*
      // below.
      if (property(display, root(display), atom(display, "_NET_WORKAREA", 0), 0, 4, 0, kCardinal,
                   &type, &format, &items, &after, &data) == 0 &&
          data && format == 32 && items >= 4) {
        for (int i = 0; i < 4; ++i)
          area[i] = reinterpret_cast<long*>(data)[i];
        found = true;
      }
      // Xlib allocates data even when the type or format does not match, so it is freed whether or
      // not the area was found.
      if (data) release(data);
      close(display);
    }
  }
  dlclose(x11);
  return found;
}

// Openbox on the display, with a panel's room kept free at the bottom of the screen.
bool StartWindowManager(std::string& error) {
  // Static so the configuration file outlives this call and stays there while openbox runs.
  static TempDir config;
  // The bottom margin keeps kPanelHeight free; TestWorkArea subtracts the same height when
  // SV_WINDOW_MANAGER is set, so both agree on the work area.
  WriteFile(config / "rc.xml",
            "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
            "<margins><top>0</top><bottom>" +
                std::to_string(kPanelHeight) +
                "</bottom><left>0</left><right>0</right></margins>\n</openbox_config>\n");
  const pid_t pid = fork();
  if (pid < 0) {
    error = "fork failed";
    return false;
  }
  if (pid == 0) {
    // The child gets SIGTERM when the test process dies, so no window manager is left behind; its
    // output goes to /dev/null.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp("openbox", "openbox", "--config-file", (config / "rc.xml").c_str(),
           static_cast<char*>(nullptr));
    // Reached only when exec fails; 127 lets the wait below see an early exit.
    _exit(127);
  }
  g_windowManager = pid;
  long area[4];
  // Polls up to 500 times, 20 ms apart (about 10 s), until openbox publishes a work area; an early
  // exit of openbox is reaped here and reported with what MissingJudge says about the program.
  for (int i = 0; i < 500; ++i) {
    if (ReadWorkArea(area)) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      g_windowManager = 0;
      error = "openbox did not start (" + MissingJudge("openbox") + ")";
      return false;
    }
    usleep(20000);
  }
  error = "openbox set no work area";
  return false;
}

}  // namespace

bool StartPrivateDisplay(std::string& error) {
  // Already running: DISPLAY and the backend are set from the first call.
  if (g_server > 0) return true;
  int fds[2];
  if (pipe(fds) != 0) {
    error = "pipe failed";
    return false;
  }
  // Xvfb's -displayfd writes the display number it picked, followed by a newline, to this
  // descriptor, so no fixed display number can clash with another server.
  std::string fd = std::to_string(fds[1]);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    error = "fork failed";
    return false;
  }
  if (pid == 0) {
    // The server ends with the test program, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    // Room for a window scaled for large text, unless the screen is the test's.
    const std::string screen = std::getenv("SV_SCREEN")
                                   ? std::string(std::getenv("SV_SCREEN")) + "x24"
                               : AtDesktopScale() ? "2560x1600x24"
                                                  : "1280x1024x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-dpi", "96",
           "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy of the write end closed, the read below sees end of file if Xvfb dies
  // before naming its display.
  close(fds[1]);
  g_server = pid;
  std::atexit(StopServer);
  std::string number;
  struct pollfd p = {fds[0], POLLIN, 0};
  // A loaded machine may take its time to start the server.
  while (poll(&p, 1, 120000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // No number means the server never came up; it is stopped so a later call can try again with
  // g_server at 0.
  if (number.empty()) {
    StopServer();
    error = "Xvfb did not report its display";
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  if (std::getenv("SV_WINDOW_MANAGER") && !StartWindowManager(error)) {
    StopServer();
    return false;
  }
  // These keep the accessibility bridge and stored desktop settings out of the test; they are set
  // before the backend is installed.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  ui::wx::InstallWxBackend();
  // From here on a toolkit assertion becomes a test failure instead of a dialog.
  wxSetAssertHandler(FailOnAssert);
  return true;
}

namespace {

// Same layout as GLib's list node (data, next, prev), so the lists GTK returns can be walked
// without GLib's headers.
struct GList {
  void* data;
  GList* next;
  GList* prev;
};

// The last of the toolkit's top-level windows that wanted answers true for; null when none is, or
// the toolkit's functions are not there.
void* TopLevel(const std::function<bool(void*)>& wanted) {
  auto list = Gtk<GList* (*)()>("gtk_window_list_toplevels");
  auto freeList = Gtk<void (*)(GList*)>("g_list_free");
  if (!list || !freeList) return nullptr;
  GList* windows = list();
  void* found = nullptr;
  // Every window is tested and the last match wins; only the list is freed, never the windows it
  // names.
  for (GList* w = windows; w; w = w->next)
    if (wanted(w->data)) found = w->data;
  freeList(windows);
  return found;
}

// Calls tick every 200 ms of the toolkit's event loop.
std::unique_ptr<wxTimer> Ticking(std::function<void()> tick) {
  // The caller owns the timer; each user class stops it in its destructor so Tick is not called on
  // a destroyed object.
  auto timer = std::make_unique<wxTimer>();
  timer->Bind(wxEVT_TIMER, [tick = std::move(tick)](wxTimerEvent&) { tick(); });
  timer->Start(200);
  return timer;
}

}  // namespace

// Modal and visible together pick the dialog the test is waiting on; null until the toolkit has
// shown it, so callers retry on their next tick.
void* OpenModalDialog() {
  auto modal = Gtk<int (*)(void*)>("gtk_window_get_modal");
  auto visible = Gtk<int (*)(void*)>("gtk_widget_get_visible");
  if (!modal || !visible) return nullptr;
  return TopLevel([&](void* w) { return modal(w) && visible(w); });
}

// The timer starts at construction, so the object must exist before the code that opens the dialog
// runs its modal loop.
DirectoryDialogUser::DirectoryDialogUser(std::string folder)
    : folder_(std::move(folder)), timer_(Ticking([this] { Tick(); })) {}

DirectoryDialogUser::~DirectoryDialogUser() {
  timer_->Stop();
}

// Works over several ticks: the first tick with a dialog open moves the chooser to folder_,
// retrying until GTK accepts it; later ticks wait until the chooser reports that folder, then
// press OK once. done_ keeps it from answering any later dialog.
void DirectoryDialogUser::Tick() {
  if (done_) return;
  auto respond = Gtk<void (*)(void*, int)>("gtk_dialog_response");
  auto setFolder = Gtk<int (*)(void*, const char*)>("gtk_file_chooser_set_current_folder");
  auto chosen = Gtk<char* (*)(void*)>("gtk_file_chooser_get_filename");
  auto freeText = Gtk<void (*)(void*)>("g_free");
  if (!respond || !setFolder || !chosen || !freeText) return;
  void* dialog = OpenModalDialog();
  if (!dialog) return;
  if (!moved_) {
    moved_ = setFolder(dialog, folder_.c_str()) != 0;
    return;
  }
  // The chooser reads the folder in the background: OK only once it names the folder.
  char* name = chosen(dialog);
  // Compared as exact strings with folder_, so OK waits until the chooser's own name for the
  // folder is the same text.
  const bool there = name && folder_ == name;
  if (name) freeText(name);
  if (!there) return;
  constexpr int kGtkResponseAccept = -3;
  respond(dialog, kGtkResponseAccept);
  done_ = true;
}

MessageDialogUser::MessageDialogUser() : timer_(Ticking([this] { Tick(); })) {}

MessageDialogUser::~MessageDialogUser() {
  timer_->Stop();
}

// Has no done flag: each tick answers one visible message dialog with OK and records its text, so
// several boxes in a row are each read and closed.
void MessageDialogUser::Tick() {
  auto visible = Gtk<int (*)(void*)>("gtk_widget_get_visible");
  auto messageType = Gtk<unsigned long (*)()>("gtk_message_dialog_get_type");
  auto isA = Gtk<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
  auto get = Gtk<void (*)(void*, const char*, ...)>("g_object_get");
  auto respond = Gtk<void (*)(void*, int)>("gtk_dialog_response");
  auto freeText = Gtk<void (*)(void*)>("g_free");
  if (!visible || !messageType || !isA || !get || !respond || !freeText) return;
  // Matches on the message dialog type rather than modality, so it finds message boxes whether or
  // not they are modal.
  void* dialog = TopLevel([&](void* w) { return visible(w) && isA(w, messageType()); });
  if (!dialog) return;
  char* text = nullptr;
  char* secondary = nullptr;
  get(dialog, "text", &text, "secondary-text", &secondary, static_cast<void*>(nullptr));
  std::string all = text ? text : "";
  // Secondary text goes after a newline only when present and not empty; e.g. "Error" and "Disk
  // full" give "Error\nDisk full".
  if (secondary && *secondary) all += std::string("\n") + secondary;
  // g_free ignores null, so a dialog without either text is fine here.
  freeText(text);
  freeText(secondary);
  texts_.push_back(all);
  constexpr int kGtkResponseOk = -5;
  respond(dialog, kGtkResponseOk);
}

DialogReader::DialogReader() : timer_(Ticking([this] { Tick(); })) {}

DialogReader::~DialogReader() {
  timer_->Stop();
}

// Reads the first modal dialog it sees (its title and the texts of its Cancel and Accept or OK
// buttons), then cancels it; done_ makes it a one-time reader.
void DialogReader::Tick() {
  if (done_) return;
  auto respond = Gtk<void (*)(void*, int)>("gtk_dialog_response");
  auto freeList = Gtk<void (*)(GList*)>("g_list_free");
  auto titleOf = Gtk<const char* (*)(void*)>("gtk_window_get_title");
  auto button = Gtk<void* (*)(void*, int)>("gtk_dialog_get_widget_for_response");
  auto labelOf = Gtk<const char* (*)(void*)>("gtk_button_get_label");
  if (!respond || !freeList || !titleOf || !button || !labelOf) return;
  void* dialog = OpenModalDialog();
  if (!dialog) return;
  constexpr int kGtkResponseCancel = -6, kGtkResponseAccept = -3, kGtkResponseOk = -5;
  // The text the button shows: a stock button's label is the stock name, its label widget
  // holds the translated text.
  auto labelType = Gtk<unsigned long (*)()>("gtk_label_get_type");
  auto containerType = Gtk<unsigned long (*)()>("gtk_container_get_type");
  auto isA = Gtk<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
  auto children = Gtk<GList* (*)(void*)>("gtk_container_get_children");
  auto textOf = Gtk<const char* (*)(void*)>("gtk_label_get_text");
  if (!labelType || !containerType || !isA || !children || !textOf) return;
  // Depth first through the button's widgets, stopping at the first label with text, since a stock
  // button's own label is the stock name and not the text shown.
  std::function<std::string(void*)> shown = [&](void* widget) -> std::string {
    if (isA(widget, labelType())) return textOf(widget) ? textOf(widget) : "";
    if (!isA(widget, containerType())) return "";
    std::string text;
    GList* inside = children(widget);
    for (GList* c = inside; c && text.empty(); c = c->next)
      text = shown(c->data);
    freeList(inside);
    return text;
  };
  auto label = [&](int response) {
    void* b = button(dialog, response);
    if (!b) return std::string();
    const std::string text = shown(b);
    // Falls back to the button's label property only when no label widget holds text.
    return text.empty() && labelOf(b) ? std::string(labelOf(b)) : text;
  };
  title_ = titleOf(dialog) ? titleOf(dialog) : "";
  cancel_ = label(kGtkResponseCancel);
  accept_ = label(kGtkResponseAccept);
  // Dialogs without an Accept button use OK as the accepting button.
  if (accept_.empty()) accept_ = label(kGtkResponseOk);
  respond(dialog, kGtkResponseCancel);
  done_ = true;
}

namespace {

struct Box {
  ui::TControl* control;
  wxRect rect;  // on the screen
};

// The control's Name, or its compiler type name when unnamed, with the window's label quoted after
// it when there is one, so a fault message points at a control.
std::string NameOf(ui::TControl& c) {
  std::string name = c.Name();
  if (name.empty()) name = typeid(c).name();
  wxWindow* w = ui::wx::WindowOf(c);
  if (w && !w->GetLabel().empty()) name += " \"" + w->GetLabel().utf8_string() + "\"";
  return name;
}

// The room the toolkit's check box and drop-down list take beside their text.
struct Extras {
  wxSize check, choice;
};

// Creates a throwaway check box and choice on the form to find what they need beyond their text.
// For example a best size of 90x24 with text "X" of 10x17 gives an extra of 80x0 once the height
// is zeroed.
Extras Measure(wxWindow* parent) {
  Extras e;
  auto* check = new wxCheckBox(parent, wxID_ANY, "X");
  e.check = check->GetBestSize() - check->GetTextExtent("X");
  delete check;
  wxString items[] = {"X"};
  auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 1, items);
  e.choice = choice->GetBestSize() - choice->GetTextExtent("X");
  delete choice;
  e.check.y = 0;  // the text alone decides the height
  e.choice.y = 0;
  return e;
}

// Uses the window's own font and counts every line, so multi-line captions are measured at full
// height.
wxSize Extent(wxWindow* w, const wxString& text) {
  wxClientDC dc(w);
  dc.SetFont(w->GetFont());
  return dc.GetMultiLineTextExtent(text);
}

// Each kind of window is held to its text: group captions plus 16 pixels of width, check boxes and
// radio buttons plus the measured extra, buttons plus 8x4, static text against its client size,
// and list columns plus 8 against the column width. Other kinds are not checked.
void CheckCaption(ui::TControl& c, wxWindow* w, const Extras& extras,
                  std::vector<std::string>& faults) {
  const wxRect r = w->GetScreenRect();
  auto fits = [&](const wxString& text, wxSize need, wxSize room) {
    if (need.x > room.x || need.y > room.y)
      faults.push_back(NameOf(c) + " \"" + text.utf8_string() + "\" needs " +
                       std::to_string(need.x) + "x" + std::to_string(need.y) + ", has " +
                       std::to_string(room.x) + "x" + std::to_string(room.y));
  };
  if (auto* box = dynamic_cast<wxStaticBox*>(w)) {
    const wxString label = box->GetLabel();
    if (!label.empty()) fits(label, Extent(w, label) + wxSize(16, 0), r.GetSize());
  } else if (dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w)) {
    const wxString label = w->GetLabel();
    fits(label, Extent(w, label) + extras.check, r.GetSize());
  } else if (auto* choice = dynamic_cast<wxChoice*>(w)) {
    // The toolkit draws the chosen text whole only in its own height.
    for (unsigned i = 0; i < choice->GetCount(); ++i)
      fits(choice->GetString(i),
           wxSize(Extent(w, choice->GetString(i)).x + extras.choice.x, choice->GetBestSize().y),
           r.GetSize());
  } else if (dynamic_cast<wxButton*>(w)) {
    const wxString label = w->GetLabel();
    fits(label, Extent(w, label) + wxSize(8, 4), r.GetSize());
  } else if (dynamic_cast<wxStaticText*>(w)) {
    const wxString label = w->GetLabel();
    if (!label.empty()) fits(label, Extent(w, label), w->GetClientSize());
  } else if (auto* list = dynamic_cast<wxListCtrl*>(w)) {
    for (int i = 0; i < list->GetColumnCount(); ++i) {
      wxListItem column;
      column.SetMask(wxLIST_MASK_TEXT);
      list->GetColumn(i, column);
      fits(column.GetText(), Extent(w, column.GetText()) + wxSize(8, 0),
           wxSize(list->GetColumnWidth(i), r.height));
    }
  }
}

// Checks one container's visible children against its screen rectangle and its group caption,
// against earlier siblings for overlap, and against their own captions, then descends into each
// child. A form is measured by its client window; controls without a window or not shown are
// skipped.
void Walk(ui::TControl& c, const Extras& extras, std::vector<std::string>& faults) {
  auto* container = dynamic_cast<ui::TWinControl*>(&c);
  if (!container) return;
  wxWindow* own = dynamic_cast<ui::TForm*>(&c) ? ui::wx::ClientWindowOf(c) : ui::wx::WindowOf(c);
  if (!own) return;
  const wxRect inside = own->GetScreenRect();
  // A group's children start below its caption.
  int top = inside.y;
  if (auto* box = dynamic_cast<wxStaticBox*>(own))
    if (!box->GetLabel().empty()) top += Extent(own, box->GetLabel()).y;
  std::vector<Box> boxes;
  for (int i = 0; i < container->ControlCount(); ++i) {
    ui::TControl& child = *container->Controls(i);
    wxWindow* w = ui::wx::WindowOf(child);
    if (!w || !w->IsShownOnScreen()) continue;
    const wxRect r = w->GetScreenRect();
    if (!inside.Contains(r))
      faults.push_back(NameOf(child) + " reaches out of " + NameOf(c));
    else if (r.y < top)
      faults.push_back(NameOf(child) + " is under the caption of " + NameOf(c));
    for (const Box& b : boxes)
      if (b.rect.Intersects(r)) faults.push_back(NameOf(child) + " overlaps " + NameOf(*b.control));
    boxes.push_back({&child, r});
    CheckCaption(child, w, extras, faults);
    Walk(child, extras, faults);
  }
}

}  // namespace

// An empty result means no faults were found; a form without a window gives one fault instead of a
// walk.
std::vector<std::string> LayoutFaults(ui::TForm& form) {
  std::vector<std::string> faults;
  wxWindow* client = ui::wx::ClientWindowOf(form);
  if (!client) return {"the form has no window"};
  Walk(form, Measure(client), faults);
  return faults;
}

// True only in children started by RunChildTest, which sets SV_LAYOUT_CHILD.
bool AtDesktopScale() {
  return std::getenv("SV_LAYOUT_CHILD") != nullptr;
}

int RunAtDesktopScale(const std::string& test, const std::string& scale, std::string& output) {
  return RunChildTest(test, {"GDK_DPI_SCALE=" + scale}, output);
}

// Re-runs this executable through env with SV_LAYOUT_CHILD=1, the given variables and a filter for
// one test, including disabled ones, so a test can run as a child only. Returns the child's exit
// code with stdout and stderr joined, or -1 when its own path cannot be read.
int RunChildTest(const std::string& test, const std::vector<std::string>& environment,
                 std::string& output) {
  char self[4096];
  // readlink does not add a terminator, so one byte is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = 0;
  std::vector<std::string> argv = {"env", "SV_LAYOUT_CHILD=1"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.insert(argv.end(), {self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test});
  CommandResult r = RunCommand(argv);
  output = r.out + r.err;
  return r.exitCode;
}

// The area a window may use on the test's screen, in toolkit units: empty without a valid
// SV_SCREEN. For example SV_SCREEN=1280x800 and GDK_SCALE=2 without a window manager give 640x400;
// with one, kPanelHeight comes off the height before dividing.
wxRect TestWorkArea() {
  int width = 0, height = 0;
  if (!std::getenv("SV_SCREEN") ||
      std::sscanf(std::getenv("SV_SCREEN"), "%dx%d", &width, &height) != 2)
    return {};
  const int scale = std::getenv("GDK_SCALE") ? std::max(1, std::atoi(std::getenv("GDK_SCALE"))) : 1;
  const int panel = std::getenv("SV_WINDOW_MANAGER") ? kPanelHeight : 0;
  return wxRect(0, 0, width / scale, (height - panel) / scale);
}

// The form's client window sits inside a view; the control is seen whole when its screen rectangle
// lies within the view's visible client rectangle.
bool SeenWhole(ui::TForm& form, ui::TControl& control) {
  wxWindow* content = ui::wx::ClientWindowOf(form);
  wxWindow* w = ui::wx::WindowOf(control);
  if (!content || !content->GetParent() || !w) return false;
  wxWindow* view = content->GetParent();
  const wxRect seen(view->ClientToScreen(wxPoint(0, 0)), view->GetClientSize());
  return seen.Contains(w->GetScreenRect());
}

// Collects every shown leaf, meaning a control with no children (an empty container counts as
// one), then scrolls the view to each and checks that enough of it shows, and that what shows lies
// in area when one is given.
std::vector<std::string> UnreachableControls(ui::TForm& form, const wxRect& area) {
  std::vector<std::string> faults;
  wxWindow* content = ui::wx::ClientWindowOf(form);
  auto* view = content ? dynamic_cast<wxScrolledWindow*>(content->GetParent()) : nullptr;
  if (!view) return {"the form's client area is not a scrolled view"};
  std::vector<ui::TControl*> leaves;
  std::function<void(ui::TWinControl&)> collect = [&](ui::TWinControl& parent) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
      ui::TControl& c = *parent.Controls(i);
      wxWindow* w = ui::wx::WindowOf(c);
      if (!w || !w->IsShownOnScreen()) continue;
      auto* container = dynamic_cast<ui::TWinControl*>(&c);
      if (container && container->ControlCount() > 0)
        collect(*container);
      else
        leaves.push_back(&c);
    }
  };
  collect(form);
  int unitX = 1, unitY = 1;
  view->GetScrollPixelsPerUnit(&unitX, &unitY);
  for (ui::TControl* c : leaves) {
    wxWindow* w = ui::wx::WindowOf(*c);
    // Where the control lies in the form's client area, and the view scrolled to it.
    const wxPoint at = w->GetScreenPosition() - content->GetScreenPosition();
    const wxSize size = w->GetSize();
    // Scroll takes scroll units, so the position rounds down to a whole step; the settle lets the
    // toolkit move the windows before they are measured.
    view->Scroll(unitX > 0 ? at.x / unitX : 0, unitY > 0 ? at.y / unitY : 0);
    ui::wx::Settle(20);
    const wxRect seen(view->ClientToScreen(wxPoint(0, 0)), view->GetClientSize());
    const wxRect shown = wxRect(w->GetScreenPosition(), size).Intersect(seen);
    // The view scrolls by whole steps: a control larger than the view starts up to a step
    // inside it.
    const wxSize need(std::min(size.x, seen.width - (unitX > 0 ? at.x % unitX : 0)),
                      std::min(size.y, seen.height - (unitY > 0 ? at.y % unitY : 0)));
    if (shown.width < need.x || shown.height < need.y)
      faults.push_back(NameOf(*c) + " cannot be scrolled into view");
    else if (!area.IsEmpty() && !area.Contains(shown))
      faults.push_back(NameOf(*c) + " lies outside the screen's work area");
  }
  // Leaves the view at its origin so later checks and screenshots see the form unscrolled.
  view->Scroll(0, 0);
  return faults;
}

// The assertion returns from Press only; the calling test goes on after a missing window, marked
// failed.
void Press(ui::TControl& button) {
  wxWindow* w = ui::wx::WindowOf(button);
  ASSERT_NE(w, nullptr) << button.Name();
  wxCommandEvent pressed(wxEVT_BUTTON, w->GetId());
  pressed.SetEventObject(w);
  w->ProcessWindowEvent(pressed);
}

// The backend's pixels per inch must be 96 times GDK_DPI_SCALE rounded, e.g. 1.25 gives 120;
// without the variable, 96.
int DesktopPixelsPerInch() {
  const char* scale = std::getenv("GDK_DPI_SCALE");
  const int ppi = ui::Application().Backend()->PixelsPerInch();
  EXPECT_EQ(ppi, static_cast<int>(std::lround(96 * std::atof(scale ? scale : "1"))));
  return ppi;
}

// One child per scale; each failing child's output is attached to the failure.
void RunAtEveryTextScale(const std::string& test) {
  for (const char* scale : {"1.0", "1.25", "1.5", "2.0"}) {
    std::string output;
    EXPECT_EQ(RunAtDesktopScale(test, scale, output), 0) << "GDK_DPI_SCALE=" << scale << "\n"
                                                         << output;
  }
}

// Five desktops per screen: four text scales and one doubled window scale, each with the window
// manager running.
void RunOnScreenAtEveryScale(const std::string& test, const std::string& screen) {
  for (const char* desktop : {"GDK_DPI_SCALE=1.0", "GDK_DPI_SCALE=1.25", "GDK_DPI_SCALE=1.5",
                              "GDK_DPI_SCALE=2.0", "GDK_SCALE=2"}) {
    std::string output;
    EXPECT_EQ(RunChildTest(test, {"SV_SCREEN=" + screen, "SV_WINDOW_MANAGER=1", desktop}, output),
              0)
        << screen << " " << desktop << "\n"
        << output;
  }
}

void ExpectFitsTheWorkArea(ui::TForm& form, const std::string& name) {
  auto* frame = dynamic_cast<wxFrame*>(ui::wx::WindowOf(form));
  ASSERT_NE(frame, nullptr);
  const wxRect area = TestWorkArea();
  // An empty area means SV_SCREEN is missing or unreadable; stopping here also keeps the getenv
  // below from reading a null.
  ASSERT_FALSE(area.IsEmpty());
  const wxRect outer = frame->GetRect();
  EXPECT_TRUE(area.Contains(outer))
      << "the window " << outer.x << "," << outer.y << " " << outer.width << "x" << outer.height
      << " on a work area of " << area.width << "x" << area.height;
  EXPECT_EQ(LayoutFaults(form), std::vector<std::string>{});
  EXPECT_EQ(UnreachableControls(form, area), std::vector<std::string>{});
  // The screenshot name carries the screen, the backend's pixels per inch and _x2 for a doubled
  // window scale, e.g. name_1280x800_120dpi_x2.png.
  const std::string tag = std::string(std::getenv("SV_SCREEN")) + "_" +
                          std::to_string(ui::Application().Backend()->PixelsPerInch()) + "dpi" +
                          (std::getenv("GDK_SCALE") ? "_x2" : "");
  EXPECT_TRUE(ui::wx::SaveScreenshot(form, ArtifactDir() + name + "_" + tag + ".png"));
}

// Runs the test in one child per locale with LANG set, LC_ALL and LANGUAGE emptied so LANG
// decides, and the expected button words passed as variables. A locale the system lacks is
// skipped; after the others have run, its absence fails under CI and skips the test elsewhere.
void RunInEachSessionLanguage(const std::string& test) {
  struct Session {
    const char* locale;
    const char* cancel;
    const char* open;
  };
  std::string missing;
  for (const Session& s : {Session{"ja_JP.UTF-8", "キャンセル", "開く"},
                           Session{"de_DE.UTF-8", "Abbrechen", "Öffnen"}}) {
    // Creating the locale is only a check that it is installed; it is freed at once.
    locale_t locale = ::newlocale(LC_ALL_MASK, s.locale, nullptr);
    if (!locale) {
      missing += std::string(missing.empty() ? "" : ", ") + s.locale;
      continue;
    }
    ::freelocale(locale);
    std::string output;
    EXPECT_EQ(RunChildTest(test,
                           {"LANG=" + std::string(s.locale),
                            "LC_ALL=", "LANGUAGE=", "SV_CANCEL_WORD=" + std::string(s.cancel),
                            "SV_OPEN_WORD=" + std::string(s.open)},
                           output),
              0)
        << s.locale << "\n"
        << output;
  }
  if (!missing.empty()) {
    const std::string why =
        "locale " + missing + " is not generated (scripts/install-deps.sh generates it)";
    if (UnderCI()) GTEST_FAIL() << why;
    GTEST_SKIP() << why;
  }
}

// Only meaningful in a child of RunInEachSessionLanguage, which sets both variables; a match
// anywhere in the label counts.
void ExpectTheSessionsWords(const DialogReader& reader) {
  EXPECT_NE(reader.CancelLabel().find(std::getenv("SV_CANCEL_WORD")), std::string::npos)
      << reader.CancelLabel();
  EXPECT_NE(reader.AcceptLabel().find(std::getenv("SV_OPEN_WORD")), std::string::npos)
      << reader.AcceptLabel();
}

// A relative directory under the working directory; mkdir's failure when it already exists does
// not matter.
std::string ArtifactDir() {
  std::string dir = "artifacts/";
  mkdir(dir.c_str(), 0755);
  return dir;
}

}  // namespace sv::test

// Fontconfig keeps its font caches for the life of the process (through the toolkit's text
// layout); they are not leaks of this program.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer asks for this list at start; any leak reported through libfontconfig.so is not
  // counted.
  return "leak:libfontconfig.so\n";
}
