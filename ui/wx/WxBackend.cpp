/*
 * Bridges the program's form and control classes to wxWidgets on GTK: it converts texts between
 * the program's code page with CR-LF line ends and the toolkit's UTF-8 with bare line feeds, and
 * maps colours and Windows font faces to toolkit ones. A process-wide registry maps toolkit
 * windows to their peers, so events found on a window reach the owning control. The backend class
 * runs the main loop, nested modal loops, message boxes, file and folder choosers and popup menus.
 * InstallWxBackend or SvBackendEntry must record the program name before StartWx runs, because
 * StartWx builds the toolkit's argument vector from it.
 */
#include "ui/wx/WxBackend.h"

#include <dlfcn.h>

#include <wx/dcmemory.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/translation.h>
#include <wx/uilocale.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "platform/CodePage.h"
#include "ui/Dialogs.h"
#include "ui/wx/WxInternal.h"
#include "ui/wx/WxWindows.h"

namespace ui::wx {

// ---- texts, colours, fonts ----

wxString ToWx(std::string_view ansi) {
  // The bytes are taken as the program's code page and converted to UTF-8 first.
  return wxString::FromUTF8(platform::AnsiToUtf8(ansi));
}

// Only the CR of each CR-LF pair is dropped, so "a\r\nb" becomes "a\nb"; a lone CR is kept.
wxString ToWxText(std::string_view ansi) {
  std::string s;
  s.reserve(ansi.size());
  for (size_t i = 0; i < ansi.size(); ++i) {
    if (ansi[i] == '\r' && i + 1 < ansi.size() && ansi[i + 1] == '\n') continue;
    s += ansi[i];
  }
  return ToWx(s);
}

// The same line-end rule as the byte version, applied to UTF-16 before it is converted to UTF-8.
wxString ToWxText(std::u16string_view wide) {
  std::u16string s;
  s.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] == u'\r' && i + 1 < wide.size() && wide[i + 1] == u'\n') continue;
    s += wide[i];
  }
  return wxString::FromUTF8(platform::WideToUtf8(s));
}

std::string FromWx(const wxString& text) {
  return platform::Utf8ToAnsi(text.utf8_string());
}

// Each line feed gets a CR before it, so "a\nb" comes back as "a\r\nb".
std::string FromWxText(const wxString& text) {
  std::string s = FromWx(text), out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

wxColour ToColour(TColor color) {
  // System colours go through the toolkit's system palette by their index; any other colour is
  // split into its red, green and blue bytes.
  if (IsSystemColor(color))
    return wxSystemSettings::GetColour(static_cast<wxSystemColour>(SystemColorIndex(color)));
  return wxColour(static_cast<unsigned char>(RedOf(color)),
                  static_cast<unsigned char>(GreenOf(color)),
                  static_cast<unsigned char>(BlueOf(color)));
}

// The match is exact and case-sensitive, on the UTF-8 spelling of the name; a name not in the
// table is passed through unchanged.
std::string ToolkitFontName(const std::string& windowsName) {
  static const std::pair<const char*, const char*> kAliases[] = {
      {"ＭＳ Ｐゴシック", "IPAPGothic"},
      {"MS PGothic", "IPAPGothic"},
      {"ＭＳ ＵＩ ゴシック", "IPAPGothic"},
      {"MS UI Gothic", "IPAPGothic"},
      {"メイリオ", "IPAPGothic"},
      {"Meiryo", "IPAPGothic"},
      {"Meiryo UI", "IPAPGothic"},
      {"ＭＳ ゴシック", "IPAGothic"},
      {"MS Gothic", "IPAGothic"},
      {"ＭＳ Ｐ明朝", "IPAPMincho"},
      {"MS PMincho", "IPAPMincho"},
      {"ＭＳ 明朝", "IPAMincho"},
      {"MS Mincho", "IPAMincho"},
      {"Arial", "Liberation Sans"},
      {"MS Sans Serif", "Liberation Sans"},
      {"Tahoma", "Liberation Sans"},
      {"Verdana", "Liberation Sans"},
      {"Segoe UI", "Liberation Sans"},
      {"Times New Roman", "Liberation Serif"},
      {"Courier New", "Liberation Mono"},
      {"Courier", "Liberation Mono"},
  };
  for (const auto& [from, to] : kAliases)
    if (windowsName == from) return to;
  return windowsName;
}

wxFont ToFont(const TFont& font) {
  // A size of zero or less falls back to 9 points.
  wxFontInfo info(static_cast<double>(font.Size() > 0 ? font.Size() : 9));
  info.FaceName(wxString::FromUTF8(ToolkitFontName(platform::AnsiToUtf8(font.Name()))));
  if (font.Style() & fsBold) info.Bold();
  if (font.Style() & fsItalic) info.Italic();
  if (font.Style() & fsUnderline) info.Underlined();
  if (font.Style() & fsStrikeOut) info.Strikethrough();
  return wxFont(info);
}

// ---- the registry of windows ----

namespace {
// Kept to the very end of the process: windows go while the application object goes.
std::unordered_map<wxWindow*, WxPeer*>& Registry() {
  // The map is allocated and never freed, so an unregistration from a late destructor still finds
  // a live map.
  static auto* registry = new std::unordered_map<wxWindow*, WxPeer*>;
  return *registry;
}
}  // namespace

void RegisterWindow(wxWindow* window, WxPeer* peer) {
  // Registering a window again replaces its peer.
  Registry()[window] = peer;
}
void UnregisterWindow(wxWindow* window) {
  Registry().erase(window);
}

WxPeer* FindPeer(wxWindow* window) {
  // Walks up the parents, so an inner toolkit window resolves to the peer of the nearest
  // registered ancestor; the walk stops at a top-level window so it never reaches an owner frame's
  // peer.
  for (wxWindow* w = window; w; w = w->GetParent()) {
    auto it = Registry().find(w);
    if (it != Registry().end()) return it->second;
    if (w->IsTopLevel()) break;
  }
  return nullptr;
}

WxPeer* PeerOf(const TControl* control) {
  // A null control gives null, and so does a peer that is not a WxPeer.
  return control ? dynamic_cast<WxPeer*>(control->Peer()) : nullptr;
}

wxWindow* WindowOf(TControl& control) {
  WxPeer* p = PeerOf(&control);
  return p ? p->Window() : nullptr;
}

wxWindow* ClientWindowOf(TControl& control) {
  WxPeer* p = PeerOf(&control);
  if (!p) return nullptr;
  // A peer without a separate client window uses its outer window.
  return p->ClientWindow() ? p->ClientWindow() : p->Window();
}

TControl* ControlOf(wxWindow* window) {
  WxPeer* p = FindPeer(window);
  return p ? p->Control() : nullptr;
}

// Pumps events for at least the given time, sleeping 10 ms between yields, and yields once more
// after the deadline. With zero milliseconds it still yields twice. Without an application object
// it does nothing.
void Settle(int milliseconds) {
  if (!wxTheApp) return;
  wxLongLong end = wxGetLocalTimeMillis() + milliseconds;
  do {
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  } while (wxGetLocalTimeMillis() < end);
  wxTheApp->Yield(true);
}

// ---- menus ----

wxMenu* BuildMenu(const TMenuItem& item, MenuIds& ids) {
  auto* menu = new wxMenu;
  for (int i = 0; i < item.Count(); ++i) {
    TMenuItem* child = item.Items(i);
    if (!child->Visible()) continue;
    if (child->IsLine()) {
      menu->AppendSeparator();
      continue;
    }
    // Every visible item that is not a separator takes the next id, and ids.items maps that id
    // back to it. Submenus share the counter, so ids stay unique across the whole tree.
    int id = ids.next++;
    ids.items[id] = child;
    wxMenuItem* entry;
    if (child->Count() > 0) {
      entry = menu->Append(id, ToWx(child->Caption()), BuildMenu(*child, ids));
    } else {
      // Only an item that is checked now becomes a check item.
      entry = menu->Append(id, ToWx(child->Caption()), wxEmptyString,
                           child->Checked() ? wxITEM_CHECK : wxITEM_NORMAL);
      if (child->Checked()) entry->Check(true);
    }
    entry->Enable(child->Enabled());
  }
  return menu;
}

wxMenuBar* BuildMenuBar(const TMainMenu& menu, MenuIds& ids) {
  auto* bar = new wxMenuBar;
  const TMenuItem& root = menu.Items();
  for (int i = 0; i < root.Count(); ++i) {
    TMenuItem* top = root.Items(i);
    // Hidden and separator entries at the top level are skipped; a disabled one is disabled by the
    // index it was just appended at.
    if (!top->Visible() || top->IsLine()) continue;
    bar->Append(BuildMenu(*top, ids), ToWx(top->Caption()));
    if (!top->Enabled()) bar->EnableTop(bar->GetMenuCount() - 1, false);
  }
  return bar;
}

// ---- the application and the backend ----

namespace {

class SvWxApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  // An exception escaping an event handler goes to the application's handler, and returning true
  // keeps the loop running.
  bool OnExceptionInMainLoop() override {
    Application().HandleException(nullptr);
    return true;
  }
  void OnUnhandledException() override { Application().HandleException(nullptr); }
};

// Maps message box flags to a dialog style. def is the default-button number from bits 8 to 11,
// counted from 0. For example, MB_YESNOCANCEL with def 2 gives wxCANCEL_DEFAULT, and with def 1
// gives wxNO_DEFAULT. Abort/Retry/Ignore reuse the Yes/No/Cancel buttons and Retry/Cancel reuse
// OK/Cancel; customLabels asks the caller to relabel them. Any unknown kind becomes MB_OK.
int MessageFlagsToStyle(int flags, bool& customLabels, int& kind) {
  int style = 0;
  kind = flags & MB_TYPEMASK;
  customLabels = false;
  int def = (flags & MB_DEFMASK) >> 8;
  switch (kind) {
    case MB_OKCANCEL:
      style = wxOK | wxCANCEL | (def >= 1 ? wxCANCEL_DEFAULT : 0);
      break;
    case MB_ABORTRETRYIGNORE:
      style = wxYES_NO | wxCANCEL | (def == 1 ? wxNO_DEFAULT : def >= 2 ? wxCANCEL_DEFAULT : 0);
      customLabels = true;
      break;
    case MB_YESNOCANCEL:
      style = wxYES_NO | wxCANCEL | (def == 1 ? wxNO_DEFAULT : def >= 2 ? wxCANCEL_DEFAULT : 0);
      break;
    case MB_YESNO:
      style = wxYES_NO | (def >= 1 ? wxNO_DEFAULT : 0);
      break;
    case MB_RETRYCANCEL:
      style = wxOK | wxCANCEL | (def >= 1 ? wxCANCEL_DEFAULT : 0);
      customLabels = true;
      break;
    default:
      kind = MB_OK;
      style = wxOK;
      break;
  }
  // An icon value outside these four adds no icon.
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
      style |= wxICON_ERROR;
      break;
    case MB_ICONQUESTION:
      style |= wxICON_QUESTION;
      break;
    case MB_ICONWARNING:
      style |= wxICON_WARNING;
      break;
    case MB_ICONINFORMATION:
      style |= wxICON_INFORMATION;
      break;
    default:
      break;
  }
  return style;
}

// The toolkit's font resolution: GTK's screen resolution (the desktop's font DPI, with
// GDK_DPI_SCALE), 96 when it has none.
int FontResolution() {
  // RTLD_NOLOAD gives a handle only if GDK is already loaded; otherwise the symbols are searched
  // globally. The dlclose releases the extra reference taken here. For example, 96 dpi at
  // GDK_DPI_SCALE 1.25 gives 120.
  void* gdk = dlopen("libgdk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
  using ScreenFn = void* (*)();
  using ResolutionFn = double (*)(void*);
  auto screen =
      reinterpret_cast<ScreenFn>(dlsym(gdk ? gdk : RTLD_DEFAULT, "gdk_screen_get_default"));
  auto resolution =
      reinterpret_cast<ResolutionFn>(dlsym(gdk ? gdk : RTLD_DEFAULT, "gdk_screen_get_resolution"));
  double dpi = -1;
  if (screen && resolution)
    if (void* s = screen()) dpi = resolution(s);
  if (gdk) dlclose(gdk);
  return dpi > 0 ? static_cast<int>(std::lround(dpi)) : 96;
}

class WxBackend : public TBackend {
 public:
  // The resolution is read once, when the backend is created.
  WxBackend() : pixelsPerInch_(FontResolution()) {}
  int PixelsPerInch() const override { return pixelsPerInch_; }
  // Running modal loops are told to exit, pending events and deferred window deletions are
  // processed, and only then is the toolkit torn down.
  ~WxBackend() override {
    for (wxEventLoopBase* loop : modalLoops_)
      if (loop->IsRunning()) loop->ScheduleExit();
    if (wxTheApp) {
      wxTheApp->ProcessPendingEvents();
      wxTheApp->Yield(true);  // frees the windows waiting for deletion
    }
    wxEntryCleanup();
  }

  std::unique_ptr<TControlPeer> CreatePeer(TControl& control) override {
    return CreateWxPeer(control);
  }

  void ProcessMessages() override {
    if (wxTheApp) wxTheApp->Yield(true);
  }

  void RunMainLoop() override {
    // After Terminate the main loop is not entered again.
    if (!wxTheApp || terminated_) return;
    wxTheApp->OnRun();
  }

  void Terminate() override {
    terminated_ = true;
    for (wxEventLoopBase* loop : modalLoops_)
      if (loop->IsRunning()) loop->ScheduleExit();
    if (wxTheApp) wxTheApp->ExitMainLoop();
  }

  void WaitModal(TForm& form) override {
    wxWindow* frame = WindowOf(form);
    if (!frame || terminated_) return;
    // All other top-level windows are disabled while the loop runs. modalLoops_ and modalForms_
    // are parallel stacks: an entry is pushed before Run and popped after it, so nested calls
    // unwind in order. The loop lives on this stack frame.
    wxWindowDisabler disabler(frame);
    wxGUIEventLoop loop;
    modalLoops_.push_back(&loop);
    modalForms_.push_back(&form);
    loop.Run();
    modalLoops_.pop_back();
    modalForms_.pop_back();
  }

  void EndModal(TForm& form) override {
    // Every running loop opened for the form is scheduled to exit; it actually ends when its Run
    // returns.
    for (size_t i = 0; i < modalForms_.size(); ++i)
      if (modalForms_[i] == &form && modalLoops_[i]->IsRunning()) modalLoops_[i]->ScheduleExit();
  }

  int MessageBox(TForm* parent, const std::u16string& text, const std::string& caption,
                 int flags) override {
    bool customLabels = false;
    int kind = MB_OK;
    int style = MessageFlagsToStyle(flags, customLabels, kind);
    wxMessageDialog dialog(parent ? WindowOf(*parent) : nullptr, ToWxText(text), ToWx(caption),
                           style);
    if (customLabels && kind == MB_ABORTRETRYIGNORE)
      dialog.SetYesNoCancelLabels("Abort", "Retry", "Ignore");
    else if (customLabels)
      dialog.SetOKCancelLabels("Retry", "Cancel");
    int answer = dialog.ShowModal();
    // For Abort/Retry/Ignore, Yes means Abort, No means Retry and anything else means Ignore,
    // including a closed dialog. For Retry/Cancel, OK means Retry.
    switch (kind) {
      case MB_ABORTRETRYIGNORE:
        return answer == wxID_YES ? IDABORT : answer == wxID_NO ? IDRETRY : IDIGNORE;
      case MB_RETRYCANCEL:
        return answer == wxID_OK ? IDRETRY : IDCANCEL;
      default:
        break;
    }
    switch (answer) {
      case wxID_OK:
        return IDOK;
      case wxID_YES:
        return IDYES;
      case wxID_NO:
        return IDNO;
      default:
        // A dialog closed without a button press answers IDOK for a plain OK box and IDCANCEL
        // otherwise.
        return kind == MB_OK ? IDOK : IDCANCEL;
    }
  }

  bool OpenFileDialog(TOpenDialog& dialog, TWinControl* owner, std::string& fileName,
                      int& filterIndex) override {
    wxWindow* parent = OwnerWindow(owner);
    std::string name = rtl::ExtractFileName(dialog.FileName());
    // The start folder is InitialDir, or else the folder part of FileName.
    std::string dir =
        dialog.InitialDir().empty() ? rtl::ExtractFilePath(dialog.FileName()) : dialog.InitialDir();
    long style = wxFD_OPEN;
    if (dialog.Options() & ofFileMustExist) style |= wxFD_FILE_MUST_EXIST;
    wxFileDialog fd(parent, ToWx(dialog.Title()), ToWx(dir), ToWx(name), ToWx(dialog.Filter()),
                    style);
    // The dialog's filter index counts from 1 and the toolkit's from 0: FilterIndex 2 selects the
    // toolkit's filter 1, and the choice comes back plus one.
    if (dialog.FilterIndex() > 0) fd.SetFilterIndex(dialog.FilterIndex() - 1);
    if (fd.ShowModal() != wxID_OK) return false;
    fileName = FromWx(fd.GetPath());
    filterIndex = fd.GetFilterIndex() + 1;
    // Cancel or an empty path both give false.
    return !fileName.empty();
  }

  bool BrowseForFolder(TWinControl* owner, const std::string& title, const std::string& initialDir,
                       std::string& path) override {
    // The title is taken in the code page, but the start folder and the returned path are UTF-8.
    wxDirDialog dd(OwnerWindow(owner), ToWx(title), wxString::FromUTF8(initialDir),
                   wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dd.ShowModal() != wxID_OK) return false;
    path = dd.GetPath().utf8_string();
    return true;
  }

  void Popup(TPopupMenu& menu, TPoint screenPoint) override {
    wxWindow* host = nullptr;
    // The menu is shown over the popup component's window, else the active form's; with neither,
    // nothing happens.
    if (TControl* c = menu.PopupComponent()) host = WindowOf(*c);
    if (!host && Application().ActiveForm()) host = WindowOf(*Application().ActiveForm());
    if (!host) return;
    MenuIds ids;
    // A new menu with its own id table is built for each popup, and the unique_ptr frees it
    // afterwards.
    std::unique_ptr<wxMenu> wxm(BuildMenu(menu.Items(), ids));
    int id = host->GetPopupMenuSelectionFromUser(
        *wxm, host->ScreenToClient(wxPoint(screenPoint.X, screenPoint.Y)));
    auto it = ids.items.find(id);
    // A selection whose id is not in the table, such as a dismissed menu, does nothing; a known
    // one runs the item's Click through Guarded.
    if (it != ids.items.end()) Guarded(it->second, [&] { it->second->Click(); });
  }

  TPoint ClientToScreen(TControl& control, TPoint point) override {
    wxWindow* w = ClientWindowOf(control);
    // The point is taken relative to the client window. A control with no window returns the point
    // unchanged.
    if (!w) return point;
    wxPoint p = w->ClientToScreen(wxPoint(point.X, point.Y));
    return {p.x, p.y};
  }

 private:
  static wxWindow* OwnerWindow(TWinControl* owner) {
    // A dialog is owned by the owner's form window when it has one, else by the owner's own
    // window.
    if (!owner) return nullptr;
    if (TForm* f = owner->ParentForm()) return WindowOf(*f);
    return WindowOf(*owner);
  }
  bool terminated_ = false;
  int pixelsPerInch_;
  std::vector<wxEventLoopBase*> modalLoops_;
  std::vector<TForm*> modalForms_;
};

// strings own the texts, pointers points into them and ends with a null, and argc excludes that
// null. A static instance keeps the pointers valid after StartWx returns.
struct Arguments {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  int argc = 0;
};

Arguments& ToolkitArguments() {
  static Arguments args;
  return args;
}

std::unique_ptr<TBackend> StartWx() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    throw EUiError("No display to show windows on (DISPLAY is not set)");
  Arguments& args = ToolkitArguments();
  // The pointers are rebuilt from strings on each start, so the program name must already be set.
  args.pointers.clear();
  for (auto& s : args.strings)
    args.pointers.push_back(s.data());
  args.pointers.push_back(nullptr);
  args.argc = static_cast<int>(args.strings.size());
  if (!wxEntryStart(args.argc, args.pointers.data()))
    throw EUiError("The user interface could not be started (is DISPLAY set properly?)");
  // The toolkit's own texts (the buttons of its dialogs, the folder chooser's places) in the
  // session's language; numbers are always written with "." whatever the session's locale.
  if (wxUILocale::UseDefault()) {
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);  // owned by the toolkit
    translations->AddStdCatalog();
  }
  std::setlocale(LC_NUMERIC, "C");
  // The stderr target replaces the active one, and the target it displaces is deleted.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  // Closing the last frame does not end the main loop; Terminate does.
  wxTheApp->SetExitOnFrameDelete(false);
  wxInitAllImageHandlers();
  if (!wxTheApp->CallOnInit()) {
    // A failed initialisation tears the toolkit down before throwing.
    wxEntryCleanup();
    throw EUiError("The user interface could not be started");
  }
  return std::make_unique<WxBackend>();
}

}  // namespace

namespace {
// Only the program name goes to the toolkit: the programs read their own command line.
void SetProgramName(const char* programName) {
  Arguments& args = ToolkitArguments();
  // A null or empty name falls back to "sv".
  args.strings.assign(1, programName && *programName ? programName : "sv");
}
}  // namespace

// Only the factory is recorded; the toolkit starts when the application calls StartWx.
void InstallWxBackend(int argc, char** argv) {
  SetProgramName(argc > 0 && argv ? argv[0] : nullptr);
  Application().SetBackendFactory(StartWx);
}

// Gives false when the form has no window, is hidden, has no size, or the client area cannot be
// copied. top is the outer height minus the client height. For example, 600 and 570 give 30: the
// menu bar is copied into rows 0 to 29 and the client area from row 30.
bool SaveScreenshot(TForm& form, const std::string& pngPath) {
  wxWindow* frame = WindowOf(form);
  if (!frame || !frame->IsShown()) return false;
  Settle(150);
  wxSize size = frame->GetSize();
  if (size.x <= 0 || size.y <= 0) return false;
  wxBitmap bitmap(size.x, size.y, 24);
  {
    // The windows' own device contexts (the screen's gives a picture only once per process on
    // GTK 3): the menu bar above, the client area below it.
    wxMemoryDC memory(bitmap);
    memory.SetBackground(*wxWHITE_BRUSH);
    memory.Clear();
    int top = size.y - frame->GetClientSize().y;
    auto* withMenu = dynamic_cast<wxFrame*>(frame);
    if (wxMenuBar* bar = withMenu ? withMenu->GetMenuBar() : nullptr; bar && top > 0) {
      wxWindowDC barDC(bar);
      memory.Blit(0, 0, size.x, top, &barDC, 0, 0);
    }
    wxClientDC client(frame);
    if (!memory.Blit(0, std::max(0, top), size.x, size.y - std::max(0, top), &client, 0, 0))
      return false;
  }
  // The path is converted from the code page to UTF-8 for the toolkit.
  return bitmap.SaveFile(wxString::FromUTF8(platform::AnsiToUtf8(pngPath)), wxBITMAP_TYPE_PNG);
}

}  // namespace ui::wx

// The entry of the backend as a module of the program folder (see ui/BackendModule.h).
extern "C" __attribute__((visibility("default"))) ui::TBackendStart SvBackendEntry(
    const char* programName) {
  // The name is recorded and StartWx is handed back unstarted; the caller decides when to start
  // it.
  ui::wx::SetProgramName(programName);
  return ui::wx::StartWx;
}

// Registers SvWxApp as the application class without defining main, so wxEntryStart creates it.
wxIMPLEMENT_APP_NO_MAIN(ui::wx::SvWxApp);
