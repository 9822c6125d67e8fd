// The windows of the controls.
#include <wx/checklst.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/statbox.h>

#include <algorithm>
#include <utility>

#include "platform/CodePage.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"
#include "ui/wx/WxInternal.h"
#include "ui/wx/WxWindows.h"

namespace ui::wx {

// ---- the base ----

WxPeer::~WxPeer() {
  // The derived parts are gone: no handler may run while the window goes.
  *alive_ = false;
  // Handlers and Update test control_ and stop when it is null, so clearing it before the window
  // goes turns any event raised during destruction into a no-op.
  control_ = nullptr;
  DestroyWindow();
}

// window_ is cleared and the window unregistered before it is destroyed. The destroy handler from
// Attach then finds window_ != w and does nothing, and FindPeer no longer maps the dying window to
// this peer. A second call returns at once.
void WxPeer::DestroyWindow() {
  if (!window_) return;
  wxWindow* w = window_;
  window_ = nullptr;
  UnregisterWindow(w);
  // A top-level window is hidden first so it disappears now, although the toolkit deletes it only
  // later. A child window is deleted at once, and the toolkit deletes its own child windows with
  // it.
  if (w->IsTopLevel()) {
    w->Hide();
    w->Destroy();  // the toolkit frees top-level windows when idle
  } else {
    delete w;
  }
}

// Some settings can only be given when a window is created. Rebuild drops the window, and Build
// makes a new one that Attach fills with the control's current properties.
void WxPeer::Rebuild() {
  DestroyWindow();
  Build();
}

// Every Build ends in Attach, directly or through a base, so each window gets its registration,
// its destroy handler and the full set of properties. The properties are applied under the
// Suppress guard, like other property writes in this file.
void WxPeer::Attach(wxWindow* w) {
  window_ = w;
  RegisterWindow(w, this);
  // A window that the toolkit frees by itself (with a parent) is forgotten.
  Listen(w, wxEVT_DESTROY, [this, w](wxWindowDestroyEvent& e) {
    // The test on window_ == w lets a window that was already replaced by Rebuild die without
    // clearing the newer window_.
    if (e.GetEventObject() == w && window_ == w) {
      UnregisterWindow(w);
      window_ = nullptr;
    }
    // Skip lets other destroy handlers on the same window still run, such as the ones ListViewPeer
    // and TabSheetPeer add.
    e.Skip();
  });
  Suppress s(*this);
  ApplyFont();
  ApplyColour();
  ApplyHint();
  ApplyEnabled();
  ApplyShown();
  ApplyDropTarget();
}

// Non-container peers such as a group box keep their children in the nearest container's client
// window, so the walk goes up to the first container. For a button in a group box on a panel, the
// result is the panel's window. It is null when an ancestor has no peer or when there is no
// container, so the window is then created without a parent.
wxWindow* WxPeer::ParentWindow() const {
  for (TWinControl* p = control_->Parent(); p; p = p->Parent()) {
    WxPeer* pp = PeerOf(p);
    if (!pp) return nullptr;
    if (pp->IsContainer()) return pp->ClientWindow();
  }
  return nullptr;
}

// The result is relative to the same container that ParentWindow finds. Offsets of the
// non-container ancestors in between are added. For a button at (8,20) in a group box at (10,30)
// on a panel, the result is (18,50).
wxPoint WxPeer::Position() const {
  int x = control_->Left(), y = control_->Top();
  for (TWinControl* p = control_->Parent(); p; p = p->Parent()) {
    WxPeer* pp = PeerOf(p);
    if (!pp || pp->IsContainer()) break;
    x += p->Left();
    y += p->Top();
  }
  return {x, y};
}

// Each side is at least 1: a control 0 wide gets a window 1 pixel wide.
wxSize WxPeer::Size() const {
  return {std::max(1, control_->Width()), std::max(1, control_->Height())};
}

// The container's window does not carry the visibility of a group box in between, so each
// non-container ancestor is checked here. A hidden group box hides the buttons drawn in it.
bool WxPeer::Shown() const {
  if (!control_->Visible()) return false;
  for (TWinControl* p = control_->Parent(); p; p = p->Parent()) {
    WxPeer* pp = PeerOf(p);
    if (!pp || pp->IsContainer()) break;
    if (!p->Visible()) return false;
  }
  return true;
}

void WxPeer::ApplyBounds() {
  if (window_) window_->SetSize(wxRect(Position(), Size()));
}
void WxPeer::ApplyEnabled() {
  if (window_) window_->Enable(control_->EffectiveEnabled());
}
void WxPeer::ApplyShown() {
  if (window_) window_->Show(Shown());
}
void WxPeer::ApplyFont() {
  if (window_) window_->SetFont(ToFont(control_->Font()));
}
void WxPeer::ApplyColour() {
  if (!window_) return;
  // The background is set only when the control has a colour of its own. Otherwise the window
  // keeps the toolkit's default.
  if (control_->ColorSet()) window_->SetBackgroundColour(ToColour(control_->Color()));
  // The foreground is changed only for a font colour other than clWindowText.
  if (control_->Font().Color() != clWindowText)
    window_->SetForegroundColour(ToColour(control_->Font().Color()));
  // Repaints so that the new colours are drawn at once.
  window_->Refresh();
}
void WxPeer::ApplyHint() {
  if (!window_) return;
  // A tooltip is set only when hints are on and the hint has text. Otherwise any earlier tooltip
  // is removed.
  if (control_->ShowHint() && !control_->Hint().empty())
    window_->SetToolTip(ToWx(control_->Hint()));
  else
    window_->UnsetToolTip();
}

namespace {
// Hands the toolkit's file drops to the control: whole names and the point in client coordinates.
class DropTarget : public wxFileDropTarget {
 public:
  // control_ is a plain pointer to the control that asked for drops.
  explicit DropTarget(TWinControl* control) : control_(control) {}
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names) override {
    // Returning false refuses the drop, so a control that stopped accepting files gets nothing.
    if (!control_ || !control_->AcceptsFiles()) return false;
    TDropFiles drop;
    for (const wxString& n : names) {
      // Each name goes in twice: converted with FromWx for Names, and as its UTF-8 bytes for
      // OsNames.
      drop.Names.push_back(FromWx(n));
      drop.OsNames.push_back(n.utf8_string());
    }
    drop.Point = {x, y};
    Guarded(control_, [&] { control_->DeliverDrop(drop); });
    return true;
  }
  TWinControl* control_;
};
}  // namespace

// Only a windowed control can take drops. The target is the client window where one exists, such
// as the form's content panel, and the peer's own window otherwise. The target is only touched
// when the state changes, so an installed DropTarget is not replaced on every update.
void WxPeer::ApplyDropTarget() {
  auto* w = dynamic_cast<TWinControl*>(control_);
  wxWindow* target = ClientWindow() ? ClientWindow() : window_;
  if (!w || !target) return;
  if (w->AcceptsFiles()) {
    if (!target->GetDropTarget()) target->SetDropTarget(new DropTarget(w));
  } else if (target->GetDropTarget()) {
    // Passing null removes the installed target.
    target->SetDropTarget(nullptr);
  }
}

// Base Apply steps run first for the kinds of change they cover. OnUpdate is then called for every
// kind, so derived peers handle the rest (text, items, style) or add to the base work. Null
// control_ means the peer is being destroyed.
void WxPeer::Update(TChange what) {
  if (!control_) return;
  Suppress s(*this);
  switch (what) {
    case TChange::Bounds:
      ApplyBounds();
      break;
    case TChange::Enabled:
      ApplyEnabled();
      break;
    case TChange::Visible:
      ApplyShown();
      break;
    case TChange::Color:
      ApplyColour();
      break;
    case TChange::Font:
      // The font carries the text colour that ApplyColour uses, so a font change applies colours
      // again.
      ApplyFont();
      ApplyColour();
      break;
    case TChange::Hint:
      ApplyHint();
      break;
    case TChange::Focus:
      // Focus is set only on a window the user can see. A hidden or off-screen control keeps its
      // focus request in the control alone.
      if (window_ && window_->IsShownOnScreen()) window_->SetFocus();
      break;
    case TChange::AcceptFiles:
      ApplyDropTarget();
      break;
    default:
      break;
  }
  OnUpdate(what);
}

namespace {

// taLeftJustify and any other value give left alignment.
long AlignmentStyle(TAlignment a) {
  switch (a) {
    case taRightJustify:
      return wxALIGN_RIGHT;
    case taCenter:
      return wxALIGN_CENTRE_HORIZONTAL;
    default:
      return wxALIGN_LEFT;
  }
}

// The deepest control of a real container under a point of its client area: groups and what
// they hold have no window of their own there.
TControl* Deepest(TWinControl* container, int x, int y) {
  // Controls are searched from the last to the first, so the last-added one that covers the point
  // wins. A windowed child with a non-container peer (such as a group box) is entered with the
  // point made relative to it: for (50,40) and a group box at (10,30), the search goes on at
  // (40,10). Any other hit is returned as it stands. When nothing covers the point, the container
  // itself is the result.
  for (int i = container->ControlCount() - 1; i >= 0; --i) {
    TControl* c = container->Controls(i);
    if (!c->Visible() || !c->BoundsRect().Contains({x, y})) continue;
    WxPeer* p = PeerOf(c);
    auto* w = dynamic_cast<TWinControl*>(c);
    if (w && p && !p->IsContainer()) return Deepest(w, x - c->Left(), y - c->Top());
    return c;
  }
  return container;
}

// ---- a form: a frame with a panel for its client area ----

class FormPeer : public WxPeer {
 public:
  // form_ is the same control as control_, kept with its full type.
  explicit FormPeer(TForm& form) : WxPeer(form), form_(form) {}
  // The content panel is registered apart from the frame, so it is unregistered here as well.
  ~FormPeer() override {
    if (content_) UnregisterWindow(content_);
  }
  wxWindow* ClientWindow() const override { return content_; }

  // Three windows nest here: the frame, a scrolled viewport filling it, and a content panel that
  // is ClientWindow, so the form's controls become children of the panel. content_ must exist
  // before Attach(frame_), because Attach calls this class's ApplyFont and ApplyDropTarget, and
  // both use the panel. The ApplyShown override keeps Attach from showing the frame before it is
  // placed.
  void Build() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, ToWx(form_.Caption()),
                         wxPoint(form_.Left(), form_.Top()), wxDefaultSize, FrameStyle());
    // The client area is a view of the form's: it scrolls where the screen is too small.
    viewport_ = new wxScrolledWindow(frame_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxHSCROLL | wxVSCROLL | wxBORDER_NONE);
    content_ = new wxPanel(viewport_, wxID_ANY);
    RegisterWindow(content_, this);
    // The panel is deleted by the toolkit along with the frame, so the peer forgets it when that
    // happens.
    Listen(content_, wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == content_) {
        UnregisterWindow(content_);
        content_ = nullptr;
      }
      e.Skip();
    });
    Attach(frame_);
    Suppress s(*this);
    // Menu bar and bounds are set under Suppress. The move and size events these calls raise are
    // therefore not written back to the form, because RecordBounds returns while suppress_ is
    // positive.
    RebuildMenu();
    ApplyBounds();
    Listen(frame_, wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
      // A close that cannot be vetoed goes through. Any other close is vetoed, and the form's
      // Close decides what happens to the window.
      if (!e.CanVeto()) {
        e.Skip();
        return;
      }
      e.Veto();
      Route([&] { form_.Close(); });
    });
    Listen(frame_, wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
      // Only activation is reported. Deactivation is only passed on.
      if (e.GetActive()) Route([&] { form_.Activated(); });
      e.Skip();
    });
    Listen(frame_, wxEVT_MOVE, [this](wxMoveEvent& e) {
      RecordBounds();
      e.Skip();
    });
    // Each size change is recorded. When the decoration size (outer size less client size) differs
    // from the one last fitted, a refit is queued with CallAfter, so it runs after this event. The
    // alive flag captured by the queued call is cleared by the destructor, and the refit is then
    // skipped.
    Listen(frame_, wxEVT_SIZE, [this](wxSizeEvent& e) {
      RecordBounds();
      e.Skip();
      // The desktop's decorations are known only once it shows the window: the fit is made
      // again with them.
      if (frame_->GetSize() - frame_->GetClientSize() != fittedDecor_) {
        fittedDecor_ = frame_->GetSize() - frame_->GetClientSize();
        frame_->CallAfter([this, alive = alive_] {
          if (!*alive) return;
          {
            Suppress s(*this);
            FitToWorkArea();
          }
          // Passing true records the place even though the fit ran under Suppress, so the form
          // learns where the window ended up.
          if (frame_ && frame_->IsShown()) RecordBounds(true);  // where the window is now
        });
      }
    });
    Listen(frame_, wxEVT_ICONIZE, [this](wxIconizeEvent& e) {
      RecordBounds();
      e.Skip();
    });
    Listen(frame_, wxEVT_MAXIMIZE, [this](wxMaximizeEvent& e) {
      RecordBounds();
      e.Skip();
    });
    Listen(frame_, wxEVT_MENU, [this](wxCommandEvent& e) {
      // Menu ids are mapped to items by menuIds_. An id not in the map is skipped so that other
      // handlers can take it.
      auto it = menuIds_.items.find(e.GetId());
      if (it == menuIds_.items.end()) {
        e.Skip();
        return;
      }
      TMenuItem* item = it->second;
      if (control_) Guarded(item, [&] { item->Click(); });
    });
    Listen(frame_, wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) { OnCharHook(e); });
    // Scrolling happens even when reports are suppressed. The form is then told which control got
    // the focus, unless suppress_ is positive, the control is gone, or the focus is on the form
    // itself.
    Listen(frame_, wxEVT_CHILD_FOCUS, [this](wxChildFocusEvent& e) {
      e.Skip();
      ScrollIntoView(wxWindow::FindFocus());  // a control reached by the keyboard is seen
      if (suppress_ > 0 || !control_) return;
      WxPeer* p = FindPeer(wxWindow::FindFocus());
      auto* focused = p ? dynamic_cast<TWinControl*>(p->Control()) : nullptr;
      if (focused && focused != &form_) Guarded(focused, [&] { form_.FocusFromWindow(focused); });
    });
    // The context menu is taken on the content panel, where the controls' windows live.
    Listen(content_, wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) { OnContextMenu(e); });
  }

  // A maximized or minimized frame keeps the size the system gave it. Otherwise the panel and the
  // viewport's virtual size both take the form's client size, so scrolling covers all of it.
  void ApplyBounds() override {
    if (!frame_ || frame_->IsMaximized() || frame_->IsIconized()) return;
    const wxSize content(std::max(1, form_.ClientWidth()), std::max(1, form_.ClientHeight()));
    if (content_) content_->SetSize(wxRect(wxPoint(0, 0), content));
    viewport_->SetVirtualSize(content);
    // The scroll step is 16 pixels at 96 dpi and scales with the screen. At 144 dpi it is
    // 16*144/96 = 24, and at 120 dpi it is 20. It is never below 1.
    const int step = std::max(1, 16 * Application().Backend()->PixelsPerInch() / 96);
    viewport_->SetScrollRate(step, step);
    // The frame is placed first, so FitToWorkArea can find the display at the new place and pull
    // the window into its work area.
    frame_->SetPosition(wxPoint(form_.Left(), form_.Top()));
    FitToWorkArea();
  }
  // The window is never larger than the work area of its screen (the screen less the desktop's
  // panels): its client area shrinks and scrolls where the form's does not fit, and the window
  // moves into the work area.
  void FitToWorkArea() {
    // The display is the one holding the window, or else the one at the form's stored corner, or
    // else display 0.
    if (!frame_ || frame_->IsMaximized() || frame_->IsIconized()) return;
    const wxSize content(std::max(1, form_.ClientWidth()), std::max(1, form_.ClientHeight()));
    int display = wxDisplay::GetFromWindow(frame_);
    if (display == wxNOT_FOUND)
      display = wxDisplay::GetFromPoint(wxPoint(form_.Left(), form_.Top()));
    const wxRect area =
        wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    // The caption, the borders and the menu bar, as far as they are known yet.
    const wxSize decor = frame_->GetSize() - frame_->GetClientSize();
    // room is the client size that fits the work area: the area less the decorations, at least 1
    // in each direction.
    const wxSize room(std::max(1, area.width - decor.x), std::max(1, area.height - decor.y));
    const int bar = std::max(0, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, frame_));
    const int barHeight = std::max(0, wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, frame_));
    // A scroll bar that one direction needs takes room from the other.
    bool vertical = false, horizontal = false;
    // Two rounds are enough because each bar can only switch on once. Example: room 800x600,
    // content 1000x590, bars 17. In round 0 the vertical test is 590 > 600, which is false, and
    // the horizontal test is 1000 > 800, which is true. In round 1 the vertical test is 590+17 =
    // 607 > 600, which is true. The client becomes min(1017,800) x min(607,600) = 800x600.
    for (int round = 0; round < 2; ++round) {
      vertical = vertical || content.y + (horizontal ? barHeight : 0) > room.y;
      horizontal = horizontal || content.x + (vertical ? bar : 0) > room.x;
    }
    const wxSize client(std::min(content.x + (vertical ? bar : 0), room.x),
                        std::min(content.y + (horizontal ? barHeight : 0), room.y));
    // The client size includes any bars, so limited_ is false only when the content fits as it is,
    // with no bar.
    limited_ = client != content;
    if (frame_->GetClientSize() != client) frame_->SetClientSize(client);
    const wxSize outer = client + decor;
    wxPoint at = frame_->GetPosition();
    // The window is pulled inside the area. The max comes last, so the left and top edges win.
    // Example: area 0..1919 wide, outer width 800, x 1500 gives min(1500, 1920-800 = 1120) = 1120.
    at.x = std::max(area.x, std::min(at.x, area.GetRight() + 1 - outer.x));
    at.y = std::max(area.y, std::min(at.y, area.GetBottom() + 1 - outer.y));
    if (at != frame_->GetPosition()) frame_->SetPosition(at);
  }
  // Attach calls ApplyShown. The frame is shown only by a Visible update, after it has been placed
  // and centred.
  void ApplyShown() override {}  // shown and hidden by OnUpdate(Visible)
  // The form's font goes on the content panel, not on the frame, so the menu bar and caption are
  // left as they are.
  void ApplyFont() override {
    if (content_) content_->SetFont(ToFont(form_.Font()));
  }

  // Style and menu changes alter the decorations, so the window is fitted again after them.
  void OnUpdate(TChange what) override {
    if (!frame_) return;
    switch (what) {
      case TChange::Text:
        frame_->SetTitle(ToWx(form_.Caption()));
        break;
      case TChange::Style:
        frame_->SetWindowStyleFlag(FrameStyle());
        ApplyBounds();
        break;
      case TChange::Menu:
        RebuildMenu();
        ApplyBounds();
        break;
      case TChange::Color:
        // The base ApplyColour colours the frame first, during the same Update. The panel covering
        // the client area is coloured here.
        if (content_ && form_.ColorSet()) content_->SetBackgroundColour(ToColour(form_.Color()));
        break;
      case TChange::WindowState:
        // The normal state both restores from minimized and ends a maximized state.
        switch (form_.WindowState()) {
          case wsMinimized:
            frame_->Iconize(true);
            break;
          case wsMaximized:
            frame_->Maximize(true);
            break;
          default:
            frame_->Iconize(false);
            frame_->Maximize(false);
            break;
        }
        break;
      case TChange::Visible:
        // Bounds are applied before the frame is shown, so it appears at its fitted size and
        // place.
        if (form_.Visible()) {
          ApplyBounds();
          if (form_.Position() == poScreenCenter || form_.Position() == poDesktopCenter) {
            frame_->CentreOnScreen();
          } else if (form_.Position() == poMainFormCenter ||
                     form_.Position() == poOwnerFormCenter) {
            // The main form is used as the parent for both of these positions. It counts only when
            // it is another form whose window is shown. Otherwise the form is centred on the
            // screen.
            TForm* main = Application().MainForm();
            wxWindow* over = main && main != &form_ ? WindowOf(*main) : nullptr;
            if (over && over->IsShown())
              frame_->CentreOnParent();
            else
              frame_->CentreOnScreen();
            // The frame has no toolkit parent, so the centre is also worked out from the main
            // form's screen rectangle. For a main form at (100,100) sized 800x600 and a frame of
            // 400x300, the result is (300,250).
            if (over && over->IsShown()) {
              wxRect r = over->GetScreenRect();
              wxSize s = frame_->GetSize();
              frame_->SetPosition(wxPoint(r.x + (r.width - s.x) / 2, r.y + (r.height - s.y) / 2));
            }
          }
          frame_->Show(true);
          frame_->Raise();
          // Passing true records even this peer's own placement, as the desktop may have moved the
          // window.
          RecordBounds(true);  // where the window really went (centred, or moved by the desktop)
        } else {
          frame_->Show(false);
        }
        break;
      default:
        break;
    }
  }

 private:
  // bsNone gives a borderless window kept off the task bar, with no other flags. Only bsSizeable
  // and bsSizeToolWin can be resized. A dialog gets no minimize or maximize box, and a maximize
  // box needs a sizeable border.
  long FrameStyle() const {
    long style = 0;
    bool sizeable = form_.BorderStyle() == bsSizeable || form_.BorderStyle() == bsSizeToolWin;
    switch (form_.BorderStyle()) {
      case bsNone:
        return wxBORDER_NONE | wxFRAME_NO_TASKBAR;
      case bsToolWindow:
      case bsSizeToolWin:
        style = wxCAPTION | wxFRAME_TOOL_WINDOW;
        break;
      default:
        style = wxCAPTION;
        break;
    }
    if (sizeable) style |= wxRESIZE_BORDER;
    TBorderIcons icons = form_.BorderIcons();
    if (icons & biSystemMenu) style |= wxSYSTEM_MENU | wxCLOSE_BOX;
    if (form_.BorderStyle() != bsDialog) {
      if (icons & biMinimize) style |= wxMINIMIZE_BOX;
      if ((icons & biMaximize) && sizeable) style |= wxMAXIMIZE_BOX;
    }
    // When the application has a tool window, no form shows on the task bar.
    if (Application().ToolWindow()) style |= wxFRAME_NO_TASKBAR;
    return style;
  }

  // Scrolls the view of a window that the screen made smaller so that w is seen.
  void ScrollIntoView(wxWindow* w) {
    // This only acts while the client area is smaller than the form's, and only for a window
    // inside the content panel other than the panel itself.
    if (!limited_ || !w || !content_ || w == content_ || !content_->IsDescendant(w)) return;
    // The view start is counted in scroll steps, unitX and unitY pixels each. Without a step size
    // nothing is scrolled.
    int unitX = 0, unitY = 0, startX = 0, startY = 0;
    viewport_->GetScrollPixelsPerUnit(&unitX, &unitY);
    if (unitX <= 0 || unitY <= 0) return;
    viewport_->GetViewStart(&startX, &startY);
    // The window's place in content coordinates, taken from the difference of the two screen
    // positions.
    const wxPoint at = w->GetScreenPosition() - content_->GetScreenPosition();
    const wxSize size = w->GetSize(), view = viewport_->GetClientSize();
    // start returns the new pixel start. A window before the view comes to the view's start. A
    // window past its end is brought in so its end shows, but its start is never pushed out.
    // Otherwise the view stays where it is.
    auto start = [](int from, int pos, int extent, int room) {
      if (pos < from) return pos;
      if (pos + extent > from + room) return std::min(pos, pos + extent - room);
      return from;
    };
    // In whole steps: as far as its end needs, never past its start.
    auto steps = [](int want, int pos, int unit) {
      // Pixels are rounded up to whole steps, but never past the window's own start, and never
      // below 0. Example: unit 16, view 400 wide, window at 500 width 80. start gives min(500,
      // 180) = 180, and steps gives min(12, 31) = 12, so the view starts at 192 and the window
      // shows at 308..388.
      return std::max(0, std::min((want + unit - 1) / unit, pos / unit));
    };
    const int x = steps(start(startX * unitX, at.x, size.x, view.x), at.x, unitX);
    const int y = steps(start(startY * unitY, at.y, size.y, view.y), at.y, unitY);
    if (x != startX || y != startY) viewport_->Scroll(x, y);
  }

  // The window state is always reported. Bounds are reported only in the normal state. Unless
  // evenOwnChange is set, changes made while suppress_ is positive are not reported.
  void RecordBounds(bool evenOwnChange = false) {
    if (!frame_ || (suppress_ > 0 && !evenOwnChange) || !control_) return;
    TWindowState state = frame_->IsIconized()    ? wsMinimized
                         : frame_->IsMaximized() ? wsMaximized
                                                 : wsNormal;
    form_.WindowStateChanged(state);
    if (state != wsNormal) return;
    wxPoint p = frame_->GetPosition();
    // A window that the screen made smaller keeps its form's size: its client area scrolls.
    wxSize c =
        limited_ ? wxSize(form_.ClientWidth(), form_.ClientHeight()) : frame_->GetClientSize();
    // The form's own frame sizes are added to the client size, rather than the toolkit's
    // decorations.
    form_.WindowMoved(p.x, p.y, c.x + form_.FrameWidth(), c.y + form_.FrameHeight());
  }

  // The id map is rebuilt together with the menu bar, so ids from the old bar no longer reach any
  // items.
  void RebuildMenu() {
    menuIds_ = MenuIds();
    wxMenuBar* old = frame_->GetMenuBar();
    if (form_.Menu() && form_.Menu()->Items().Count() > 0) {
      frame_->SetMenuBar(BuildMenuBar(*form_.Menu(), menuIds_));  // frees the old one
    } else if (old) {
      // Setting a null bar detaches the old one without freeing it, so it is deleted here.
      frame_->SetMenuBar(nullptr);
      delete old;
    }
  }

  // Enter presses the default button, Escape the cancel button (as the class library's dialog
  // keys).
  void OnCharHook(wxKeyEvent& e) {
    // Only Escape, Enter and keypad Enter without modifiers are taken. Every other key goes on to
    // the focused window.
    int key = e.GetKeyCode();
    if ((key != WXK_ESCAPE && key != WXK_RETURN && key != WXK_NUMPAD_ENTER) ||
        e.HasAnyModifiers()) {
      e.Skip();
      return;
    }
    wxWindow* focus = wxWindow::FindFocus();
    // Enter on a focused button or on a multi-line text is left to that window. Escape always
    // looks for the cancel button.
    if (key != WXK_ESCAPE && focus) {
      if (dynamic_cast<wxButton*>(focus) ||
          (dynamic_cast<wxTextCtrl*>(focus) && focus->HasFlag(wxTE_MULTILINE))) {
        e.Skip();
        return;
      }
    }
    // When no button takes the key, it is skipped on. A handled key is not skipped, so it goes no
    // further.
    TButton* button = FindButton(&form_, key == WXK_ESCAPE);
    if (!button) {
      e.Skip();
      return;
    }
    Guarded(button, [&] { button->Click(); });
  }

  // The search is depth-first in control order and returns the first match. A hidden or disabled
  // control is skipped with everything inside it.
  static TButton* FindButton(TWinControl* in, bool cancel) {
    for (int i = 0; i < in->ControlCount(); ++i) {
      TControl* c = in->Controls(i);
      if (!c->Visible() || !c->EffectiveEnabled()) continue;
      if (auto* b = dynamic_cast<TButton*>(c); b && (cancel ? b->Cancel() : b->Default())) return b;
      if (auto* w = dynamic_cast<TWinControl*>(c))
        if (TButton* b = FindButton(w, cancel)) return b;
    }
    return nullptr;
  }

  // The pop-up menu of the control under the mouse (or of one of its parents).
  void OnContextMenu(wxContextMenuEvent& e) {
    if (!control_) return;
    wxPoint screen = e.GetPosition();
    // A menu called up from the keyboard has no position, so the mouse position is used.
    if (screen == wxDefaultPosition) screen = wxGetMousePosition();
    // The deepest control at the point is found first. Then its parent chain is walked until one
    // of them has a pop-up menu, and that control is passed to the menu as its source.
    TControl* hit = ControlAt(screen);
    for (TControl* c = hit; c; c = c->Parent()) {
      if (TPopupMenu* menu = c->PopupMenu()) {
        menu->SetPopupComponent(c);
        Guarded(menu, [&] { menu->Popup(screen.x, screen.y); });
        return;
      }
    }
    // Without a menu on the chain, the event is left to the toolkit.
    e.Skip();
  }

  TForm& form_;
  wxFrame* frame_ = nullptr;
  wxScrolledWindow* viewport_ = nullptr;
  wxPanel* content_ = nullptr;
  // limited_ is set by FitToWorkArea and read by ScrollIntoView and RecordBounds.
  bool limited_ = false;  // the client area is smaller than the form's
  // fittedDecor_ holds the decoration size that the last queued refit was made for.
  wxSize fittedDecor_;
  MenuIds menuIds_;
};

// ---- containers ----

class PanelPeer : public WxPeer {
 public:
  using WxPeer::WxPeer;
  // Returning its own window makes the panel a container, so children are placed in it and
  // relative to it.
  wxWindow* ClientWindow() const override { return window_; }
  void Build() override {
    long border = wxBORDER_NONE;
    if (auto* panel = dynamic_cast<TPanel*>(control_)) {
      // The outer bevel picks the border. Any other bevel, or a control that is not a TPanel, gets
      // none.
      if (panel->BevelOuter() == bvRaised) border = wxBORDER_RAISED;
      if (panel->BevelOuter() == bvLowered) border = wxBORDER_SUNKEN;
    }
    auto* w = new wxPanel(ParentWindow(), wxID_ANY, Position(), Size(), border | wxTAB_TRAVERSAL);
    Attach(w);
    // The context menu event is passed on to the parent windows, where the form's handler finds
    // the control under the mouse.
    Listen(w, wxEVT_CONTEXT_MENU, [](wxContextMenuEvent& e) { e.Skip(); });
  }
  void OnUpdate(TChange what) override {
    // The border is fixed when the window is made, so a style change builds a new one.
    if (what == TChange::Style) Rebuild();
  }
};

class GroupBoxPeer : public WxPeer {
 public:
  using WxPeer::WxPeer;
  // The group box gets only a captioned static box, made in the container's window.
  void Build() override {
    Attach(new wxStaticBox(ParentWindow(), wxID_ANY,
                           ToWx(static_cast<TGroupBox*>(control_)->Caption()), Position(), Size()));
  }
  void OnUpdate(TChange what) override {
    if (what == TChange::Text && window_)
      static_cast<wxStaticBox*>(window_)->SetLabel(
          ToWx(static_cast<TGroupBox*>(control_)->Caption()));
  }
};

class RadioGroupPeer : public WxPeer {
 public:
  // group_ is the same control as control_, kept with its full type.
  explicit RadioGroupPeer(TRadioGroup& group) : WxPeer(group), group_(group) {}
  // The buttons are the container's children, not the box's, so they go with this peer.
  ~RadioGroupPeer() override { DestroyButtons(); }
  void Build() override {
    // The box is attached before the buttons are built, because BuildButtons needs window_.
    Attach(new wxStaticBox(ParentWindow(), wxID_ANY, ToWx(group_.Caption()), Position(), Size()));
    BuildButtons();
  }
  void OnUpdate(TChange what) override {
    switch (what) {
      case TChange::Text:
        if (window_) static_cast<wxStaticBox*>(window_)->SetLabel(ToWx(group_.Caption()));
        break;
      case TChange::Items:
        DestroyButtons();
        BuildButtons();
        break;
      case TChange::ItemIndex:
        ShowChoice();
        break;
      default:
        break;
    }
  }
  // The buttons are siblings of the box, so bounds, enabling, visibility and font are passed to
  // each of them as well as to the box.
  void ApplyBounds() override {
    WxPeer::ApplyBounds();
    PlaceButtons();
  }
  void ApplyEnabled() override {
    WxPeer::ApplyEnabled();
    for (auto* b : buttons_)
      b->Enable(group_.EffectiveEnabled());
  }
  void ApplyShown() override {
    WxPeer::ApplyShown();
    for (auto* b : buttons_)
      b->Show(Shown());
  }
  void ApplyFont() override {
    WxPeer::ApplyFont();
    for (auto* b : buttons_)
      b->SetFont(ToFont(group_.Font()));
  }

 private:
  void BuildButtons() {
    // Every button is made in the container's window. The first one starts a toolkit group, and
    // the later ones join it. Each is registered with this peer, so a click on it counts as a
    // click on the group.
    if (!window_) return;
    Suppress s(*this);
    for (int i = 0; i < group_.Items().Count(); ++i) {
      auto* b = new wxRadioButton(ParentWindow(), wxID_ANY, ToWx(group_.Items()[i]),
                                  wxDefaultPosition, wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
      b->SetFont(ToFont(group_.Font()));
      b->Enable(group_.EffectiveEnabled());
      b->Show(Shown());
      // The index is selected through the group, and then the buttons show the group's choice
      // again, which may differ from the click.
      Listen(b, wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) {
        Route([&] { group_.SelectItem(i); });
        // The group decides: the buttons show its choice.
        Suppress s2(*this);
        OnUpdate(TChange::ItemIndex);
      });
      RegisterWindow(b, this);
      buttons_.push_back(b);
    }
    if (!buttons_.empty()) {
      // The hidden button is made after the others without the group flag, so it joins their
      // group. A group with no items gets no hidden button.
      none_ = new wxRadioButton(ParentWindow(), wxID_ANY, wxEmptyString);
      none_->Hide();
    }
    PlaceButtons();
    ShowChoice();
  }
  // The toolkit cannot uncheck the last checked button of a group: a hidden one takes the check.
  void ShowChoice() {
    // An index outside the buttons, -1 included, checks the hidden button, which clears every
    // visible one.
    int index = group_.ItemIndex();
    if (index >= 0 && index < static_cast<int>(buttons_.size()))
      buttons_[static_cast<size_t>(index)]->SetValue(true);
    else if (none_)
      none_->SetValue(true);
  }
  void PlaceButtons() {
    // Button rectangles are relative to the group, so the group's position is added. A group at
    // (20,40) with ButtonRect {8,36,100,56} puts the button at (28,76), sized 92x20, at least 1
    // each way.
    wxPoint origin = Position();
    for (size_t i = 0; i < buttons_.size(); ++i) {
      TRect r = group_.ButtonRect(static_cast<int>(i));
      buttons_[i]->SetSize(origin.x + r.Left, origin.y + r.Top, std::max(1, r.Right - r.Left),
                           std::max(1, r.Bottom - r.Top));
    }
  }
  // The hidden button is deleted with the others, so an item change leaves no stale one behind.
  void DestroyButtons() {
    for (auto* b : buttons_) {
      UnregisterWindow(b);
      delete b;
    }
    buttons_.clear();
    delete none_;
    none_ = nullptr;
  }
  TRadioGroup& group_;
  std::vector<wxRadioButton*> buttons_;
  wxRadioButton* none_ = nullptr;
};

class PageControlPeer : public WxPeer {
 public:
  explicit PageControlPeer(TPageControl& pages) : WxPeer(pages), pages_(pages) {}
  wxWindow* ClientWindow() const override { return window_; }
  // The peer's window is always the notebook made in Build.
  wxNotebook* Notebook() const { return static_cast<wxNotebook*>(window_); }
  bool InChange() const { return inChange_; }
  void Build() override {
    auto* nb = new wxNotebook(ParentWindow(), wxID_ANY, Position(), Size());
    Attach(nb);
    // A page change the user starts is asked of the control first. If the control ends on a
    // different page, the change is vetoed. Changes made while suppressed (a page inserted by
    // TabSheetPeer) pass without asking.
    Listen(nb, wxEVT_NOTEBOOK_PAGE_CHANGING, [this](wxBookCtrlEvent& e) {
      if (suppress_ > 0 || !control_) return;
      int wanted = e.GetSelection();
      // inChange_ keeps OnUpdate from moving the notebook while this event is still running.
      inChange_ = true;
      Route([&] { pages_.SelectPage(wanted); });
      inChange_ = false;
      if (pages_.ActivePageIndex() != wanted) e.Veto();
    });
  }
  void OnUpdate(TChange what) override {
    // Only the active page matters here. ChangeSelection moves the notebook without raising
    // page-change events. An index out of range leaves the notebook as it is.
    if (what != TChange::ItemIndex || inChange_ || !window_) return;
    int index = pages_.ActivePageIndex();
    if (index >= 0 && index < static_cast<int>(Notebook()->GetPageCount()) &&
        Notebook()->GetSelection() != index)
      Notebook()->ChangeSelection(static_cast<size_t>(index));
  }

 private:
  TPageControl& pages_;
  bool inChange_ = false;
};

class TabSheetPeer : public WxPeer {
 public:
  explicit TabSheetPeer(TTabSheet& sheet) : WxPeer(sheet), sheet_(sheet) {}
  // The page is removed (not deleted) from the notebook first. The base destructor then deletes
  // the page window, and the notebook keeps no entry for it.
  ~TabSheetPeer() override {
    // The page leaves the notebook before its window goes.
    if (book_ && window_) {
      int index = book_->FindPage(window_);
      if (index != wxNOT_FOUND) book_->RemovePage(static_cast<size_t>(index));
    }
  }
  wxWindow* ClientWindow() const override { return window_; }
  void Build() override {
    wxNotebook* nb = Notebook();
    // Without a notebook on the page control there is no window, and later Apply calls do nothing.
    if (!nb) return;
    book_ = nb;
    // book_ is cleared when the notebook goes, so the destructor and text updates do not touch a
    // deleted notebook.
    Listen(nb, wxEVT_DESTROY, [this, nb](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == nb) book_ = nullptr;
      e.Skip();
    });
    auto* page = new wxPanel(nb, wxID_ANY);
    // The index is clamped to the page count. A sheet with PageIndex 5 in a book of 3 pages is
    // appended as page 3, and a negative index becomes 0.
    int index = std::min(sheet_.PageIndex(), static_cast<int>(nb->GetPageCount()));
    {
      // Both peers are suppressed during the insertion, so the page-change events it raises are
      // not sent to the controls. The sheet is selected only if it is the active page.
      Suppress s(*this);
      PageControlPeer* pc = static_cast<PageControlPeer*>(PeerOf(sheet_.PageControl()));
      Suppress s2(*pc);
      nb->InsertPage(static_cast<size_t>(std::max(0, index)), page, ToWx(sheet_.Caption()),
                     sheet_.PageControl()->ActivePage() == &sheet_);
    }
    Attach(page);
  }
  void ApplyBounds() override {}  // the notebook sizes its pages
  void ApplyShown() override {}   // and shows the selected one
  void OnUpdate(TChange what) override {
    if (what == TChange::Text && window_ && book_) {
      int index = book_->FindPage(window_);
      if (index != wxNOT_FOUND)
        book_->SetPageText(static_cast<size_t>(index), ToWx(sheet_.Caption()));
    }
  }

 private:
  // The page control's peer window is checked to be a notebook, and null is returned otherwise.
  wxNotebook* Notebook() const {
    WxPeer* p = PeerOf(sheet_.PageControl());
    return p ? dynamic_cast<wxNotebook*>(p->Window()) : nullptr;
  }
  TTabSheet& sheet_;
  wxNotebook* book_ = nullptr;
};

// ---- captions and buttons ----

class LabelPeer : public WxPeer {
 public:
  using WxPeer::WxPeer;
  void Build() override {
    // One peer serves both TLabel and TStaticText. Caption, AutoSize and Alignment read whichever
    // of the two the control is.
    long style = AlignmentStyle(Alignment());
    // A label without auto-size keeps the size given to it and does not grow with its text.
    if (!AutoSize()) style |= wxST_NO_AUTORESIZE;
    if (auto* st = dynamic_cast<TStaticText*>(control_)) {
      if (st->BorderStyle() == sbsSunken) style |= wxBORDER_SUNKEN;
      if (st->BorderStyle() == sbsSingle) style |= wxBORDER_SIMPLE;
    }
    Attach(new wxStaticText(ParentWindow(), wxID_ANY, Caption(), Position(), Size(), style));
    // Fit runs after Attach, because it needs the window and the font Attach set.
    Fit();
  }
  void ApplyFont() override {
    WxPeer::ApplyFont();
    // The text extent depends on the font, so a font change fits the label again.
    Fit();
  }
  void OnUpdate(TChange what) override {
    if (!window_) return;
    if (what == TChange::Text) {
      static_cast<wxStaticText*>(window_)->SetLabel(Caption());
      Fit();
    } else if (what == TChange::Style) {
      // Style bits are fixed when the window is made, so a style change builds a new one.
      Rebuild();
    }
  }

 private:
  wxString Caption() const {
    if (auto* l = dynamic_cast<TLabel*>(control_)) return ToWxText(l->Caption());
    return ToWxText(static_cast<TStaticText*>(control_)->Caption());
  }
  bool AutoSize() const {
    if (auto* l = dynamic_cast<TLabel*>(control_)) return l->AutoSize();
    return static_cast<TStaticText*>(control_)->AutoSize();
  }
  TAlignment Alignment() const {
    if (auto* l = dynamic_cast<TLabel*>(control_)) return l->Alignment();
    return static_cast<TStaticText*>(control_)->Alignment();
  }
  // An auto-sized label takes the size of its text, in the control as well.
  void Fit() {
    // A word-wrapped TLabel is wrapped at the control's width, at least 1, before any measuring.
    if (!window_ || !control_) return;
    auto* label = static_cast<wxStaticText*>(window_);
    auto* l = dynamic_cast<TLabel*>(control_);
    if (l && l->WordWrap()) label->Wrap(std::max(1, control_->Width()));
    if (!AutoSize()) return;
    // The text's own extent in the label's font (the toolkit's best size keeps a size asked for
    // before the font was set), plus the border.
    wxClientDC dc(label);
    dc.SetFont(label->GetFont());
    // Example: text extent 60x15 with a border of 2 on each side (size less client size) gives
    // 64x19. That size is written into the control's bounds as well as onto the window.
    wxSize best = dc.GetMultiLineTextExtent(label->GetLabelText()) +
                  (label->GetSize() - label->GetClientSize());
    control_->BoundsFromWindow(control_->Left(), control_->Top(), best.x, best.y);
    label->SetSize(wxRect(Position(), best));
  }
};

class ButtonPeer : public WxPeer {
 public:
  using WxPeer::WxPeer;
  void Build() override {
    // One peer serves TButton and TSpeedButton. Only a TButton can be the default button.
    auto* b = new wxButton(ParentWindow(), wxID_ANY, Caption(), Position(), Size());
    Attach(b);
    if (auto* button = dynamic_cast<TButton*>(control_); button && button->Default())
      b->SetDefault();
    Listen(b, wxEVT_BUTTON, [this](wxCommandEvent&) { Route([&] { control_->Click(); }); });
  }
  void OnUpdate(TChange what) override {
    if (!window_) return;
    if (what == TChange::Text) static_cast<wxButton*>(window_)->SetLabel(Caption());
    // A style change makes the button the default when the control has become one. It does not
    // take the default away from a button that was the default before.
    if (what == TChange::Style) {
      if (auto* button = dynamic_cast<TButton*>(control_); button && button->Default())
        static_cast<wxButton*>(window_)->SetDefault();
    }
  }

 private:
  wxString Caption() const {
    if (auto* b = dynamic_cast<TButton*>(control_)) return ToWx(b->Caption());
    return ToWx(static_cast<TSpeedButton*>(control_)->Caption());
  }
};

class CheckBoxPeer : public WxPeer {
 public:
  explicit CheckBoxPeer(TCheckBox& box) : WxPeer(box), box_(box) {}
  void Build() override {
    // Only a box that allows grayed gets three states, and the user can then click through all
    // three. A caption on the left is drawn with the toolkit's right-alignment flag.
    long style = box_.AllowGrayed() ? wxCHK_3STATE | wxCHK_ALLOW_3RD_STATE_FOR_USER : wxCHK_2STATE;
    if (box_.Alignment() == taLeftJustify) style |= wxALIGN_RIGHT;
    auto* c =
        new wxCheckBox(ParentWindow(), wxID_ANY, ToWx(box_.Caption()), Position(), Size(), style);
    Attach(c);
    ShowState();
    Listen(c, wxEVT_CHECKBOX, [this](wxCommandEvent&) {
      // The window's state is mapped to the control's, and the control decides. ShowState then
      // shows what the control ended up holding.
      auto* cb = static_cast<wxCheckBox*>(window_);
      TCheckBoxState state = cb->Get3StateValue() == wxCHK_CHECKED        ? cbChecked
                             : cb->Get3StateValue() == wxCHK_UNDETERMINED ? cbGrayed
                                                                          : cbUnchecked;
      Route([&] { box_.SetState(state); });
      Suppress s(*this);
      ShowState();  // the box shows what the control holds after its handler
    });
  }
  void OnUpdate(TChange what) override {
    if (!window_) return;
    if (what == TChange::Checked) ShowState();
    if (what == TChange::Text) static_cast<wxCheckBox*>(window_)->SetLabel(ToWx(box_.Caption()));
    // The three-state and alignment flags are fixed when the window is made, so a style change
    // builds a new one.
    if (what == TChange::Style) Rebuild();
  }

 private:
  void ShowState() {
    auto* cb = static_cast<wxCheckBox*>(window_);
    if (!cb) return;
    // Grayed is shown only on a three-state box. A two-state box shows it as unchecked. The value
    // is written only when it differs.
    wxCheckBoxState s = box_.State() == cbChecked                    ? wxCHK_CHECKED
                        : box_.State() == cbGrayed && cb->Is3State() ? wxCHK_UNDETERMINED
                                                                     : wxCHK_UNCHECKED;
    if (cb->Get3StateValue() != s) cb->Set3StateValue(s);
  }
  TCheckBox& box_;
};

class RadioButtonPeer : public WxPeer {
 public:
  explicit RadioButtonPeer(TRadioButton& button) : WxPeer(button), button_(button) {}
  void Build() override {
    // The group flag gives every button a group of its own, so the toolkit never unchecks a
    // sibling. The hidden button is made right after it without the flag, so it joins only this
    // button's group.
    auto* r = new wxRadioButton(ParentWindow(), wxID_ANY, ToWx(button_.Caption()), Position(),
                                Size(), wxRB_GROUP);
    // The button's own group: its siblings are unchecked by the control, this one by a hidden
    // second button (the toolkit cannot uncheck the last checked button of a group).
    none_ = new wxRadioButton(ParentWindow(), wxID_ANY, wxEmptyString);
    none_->Hide();
    Attach(r);
    ShowChecked();
    // The click goes to the control, and then the button shows the control's state, which may be
    // unchecked.
    Listen(r, wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
      Route([&] { button_.Click(); });
      Suppress s(*this);
      ShowChecked();
    });
  }
  // The hidden button is not window_, so the base never destroys it. It is deleted here.
  ~RadioButtonPeer() override { delete none_; }
  void OnUpdate(TChange what) override {
    if (!window_) return;
    if (what == TChange::Checked) ShowChecked();
    if (what == TChange::Text)
      static_cast<wxRadioButton*>(window_)->SetLabel(ToWx(button_.Caption()));
  }

 private:
  void ShowChecked() {
    // An unchecked button is shown by checking the hidden button of its own group.
    if (button_.Checked())
      static_cast<wxRadioButton*>(window_)->SetValue(true);
    else if (none_)
      none_->SetValue(true);
  }
  TRadioButton& button_;
  wxRadioButton* none_ = nullptr;
};

// ---- edits ----

// An edit's text goes to and from the window whole, without the ANSI code page in between.
wxString WideToWx(const std::u16string& text) {
  // The conversions round-trip through UTF-8, so no character is lost to the code page.
  return wxString::FromUTF8(platform::WideToUtf8(text));
}
std::u16string WxToWide(const wxString& text) {
  return platform::Utf8ToWide(text.utf8_string());
}

class EditPeer : public WxPeer {
 public:
  explicit EditPeer(TEdit& edit) : WxPeer(edit), edit_(edit) {}
  void Build() override {
    long style = 0;
    // Any non-zero password character gives a password field.
    if (edit_.PasswordChar() != 0) style |= wxTE_PASSWORD;
    if (edit_.ReadOnly()) style |= wxTE_READONLY;
    auto* t = new wxTextCtrl(ParentWindow(), wxID_ANY, WideToWx(edit_.WideText()), Position(),
                             Size(), style);
    Attach(t);
    // A MaxLength of 0 or below means no limit is set on the window.
    if (edit_.MaxLength() > 0) t->SetMaxLength(static_cast<unsigned long>(edit_.MaxLength()));
    // Every edit in the window, typing included, is sent back as the control's whole text.
    Listen(t, wxEVT_TEXT, [this](wxCommandEvent&) {
      if (!window_) return;
      std::u16string text = WxToWide(static_cast<wxTextCtrl*>(window_)->GetValue());
      Route([&] { edit_.SetWideText(text); });
    });
    Listen(t, wxEVT_CHAR, [this](wxKeyEvent& e) { OnChar(e); });
  }
  void OnUpdate(TChange what) override {
    if (!window_) return;
    auto* t = static_cast<wxTextCtrl*>(window_);
    switch (what) {
      case TChange::Text:
        // The text is written only when it differs, so the control's own update of the text it
        // just received does nothing. ChangeValue raises no text event.
        if (WxToWide(t->GetValue()) != edit_.WideText()) t->ChangeValue(WideToWx(edit_.WideText()));
        break;
      case TChange::ReadOnly:
        t->SetEditable(!edit_.ReadOnly());
        break;
      case TChange::Style:
        Rebuild();
        break;
      default:
        break;
    }
  }

 private:
  // A typed character passes OnKeyPress (a double-byte one as its two bytes).
  void OnChar(wxKeyEvent& e) {
    // Only typed characters are handled. Keys with no character, control characters other than
    // backspace, suppressed input and a control that is gone are all left to the toolkit.
    int code = e.GetUnicodeKey();
    if (code == WXK_NONE || suppress_ > 0 || !control_ || (code < 0x20 && code != WXK_BACK)) {
      e.Skip();
      return;
    }
    // Backspace becomes VK_BACK. Any other character is converted to the ANSI code page, so a
    // double-byte character gives two bytes.
    std::string bytes = code == WXK_BACK
                            ? std::string(1, VK_BACK)
                            : platform::WideToAnsi(std::u16string(1, static_cast<char16_t>(code)));
    std::string typed = bytes;
    // KeyPress sees each byte in turn and may replace it. When it sets a byte to 0, the rest of
    // the bytes are not passed.
    Guarded(control_, [&] {
      for (char& b : typed) {
        edit_.KeyPress(b);
        if (b == 0) return;
      }
    });
    // A zero byte drops the key: the event is not skipped, so the window inserts nothing.
    for (char b : typed)
      if (b == 0) return;  // dropped
    // An unchanged key is left to the toolkit, which inserts it normally.
    if (typed == bytes) {
      e.Skip();
      return;
    }
    if (typed == std::string(1, VK_BACK)) {
      e.Skip();
      return;
    }
    // A changed key is written at the caret. The event is not skipped, so the original character
    // is not inserted. Example: 'a' changed to 'A' by the handler writes "A".
    if (window_) static_cast<wxTextCtrl*>(window_)->WriteText(ToWx(typed));
  }
  TEdit& edit_;
};

class MemoPeer : public WxPeer {
 public:
  explicit MemoPeer(TMemo& memo) : WxPeer(memo), memo_(memo) {}
  void Build() override {
    // Word wrap is fixed when the window is made. Without it the memo gets a horizontal scroll
    // bar.
    long style = wxTE_MULTILINE | (memo_.WordWrap() ? wxTE_WORDWRAP : wxTE_DONTWRAP | wxHSCROLL);
    if (memo_.ReadOnly()) style |= wxTE_READONLY;
    auto* t =
        new wxTextCtrl(ParentWindow(), wxID_ANY, ToWxText(memo_.Text()), Position(), Size(), style);
    Attach(t);
    // Every edit is sent to the control as the whole text.
    Listen(t, wxEVT_TEXT, [this](wxCommandEvent&) {
      if (!window_) return;
      std::string text = FromWxText(static_cast<wxTextCtrl*>(window_)->GetValue());
      Route([&] { memo_.TextEdited(text); });
    });
  }
  void OnUpdate(TChange what) override {
    if (!window_) return;
    auto* t = static_cast<wxTextCtrl*>(window_);
    if (what == TChange::Text) {
      // The text is written only when it differs, so an echo of the user's own edit changes
      // nothing. ChangeValue raises no text event.
      if (FromWxText(t->GetValue()) != memo_.Text()) t->ChangeValue(ToWxText(memo_.Text()));
    } else if (what == TChange::ReadOnly) {
      t->SetEditable(!memo_.ReadOnly());
    } else if (what == TChange::Style) {
      Rebuild();
    }
  }

 private:
  TMemo& memo_;
};

// ---- lists ----

wxArrayString ToWxItems(const TControlStrings& items) {
  // The items are converted one by one in their order, so positions in the window match the
  // control's indexes.
  wxArrayString out;
  for (const auto& s : items.Items())
    out.Add(ToWx(s));
  return out;
}

class ComboPeer : public WxPeer {
 public:
  explicit ComboPeer(TComboBox& combo) : WxPeer(combo), combo_(combo) {}
  void Build() override {
    // A drop-down list has no text field and becomes a choice. Simple and drop-down styles become
    // a combo box with an editable text.
    if (combo_.Style() == csDropDownList) {
      auto* c =
          new wxChoice(ParentWindow(), wxID_ANY, Position(), Size(), ToWxItems(combo_.Items()));
      Attach(c);
      Listen(c, wxEVT_CHOICE, [this](wxCommandEvent& e) {
        // The selected index and the typed text are sent to the control separately.
        int index = e.GetSelection();
        Route([&] { combo_.SelectItem(index); });
      });
    } else {
      auto* c = new wxComboBox(ParentWindow(), wxID_ANY, ToWx(combo_.Text()), Position(), Size(),
                               ToWxItems(combo_.Items()),
                               combo_.Style() == csSimple ? wxCB_SIMPLE : wxCB_DROPDOWN);
      Attach(c);
      Listen(c, wxEVT_COMBOBOX, [this](wxCommandEvent& e) {
        int index = e.GetSelection();
        Route([&] { combo_.SelectItem(index); });
      });
      Listen(c, wxEVT_TEXT, [this](wxCommandEvent&) {
        if (!window_) return;
        std::string text = FromWx(static_cast<wxComboBox*>(window_)->GetValue());
        Route([&] { combo_.TextEdited(text); });
      });
    }
    // The selection is shown first, and then the bounds are applied again with the choice's own
    // height.
    ShowSelection();
    ApplyBounds();
  }
  // A drop-down list is as tall as the toolkit needs to draw its text whole: the system, not the
  // form, decides its height.
  void ApplyBounds() override {
    // A choice is never shorter than the toolkit's best height for its font. Example: a form
    // height of 17 with a best height of 25 gives 25. Other windows take the control's size.
    if (!window_) return;
    wxSize size = Size();
    if (dynamic_cast<wxChoice*>(window_)) {
      // Invalidating the cached best size makes a new font count in the height.
      window_->InvalidateBestSize();
      size.y = std::max(size.y, window_->GetBestSize().y);
    }
    window_->SetSize(wxRect(Position(), size));
  }
  void ApplyFont() override {
    WxPeer::ApplyFont();
    ApplyBounds();
  }
  void OnUpdate(TChange what) override {
    if (!window_) return;
    // Both kinds of window are item containers, so Set replaces the items in either.
    auto* items = dynamic_cast<wxItemContainer*>(window_);
    switch (what) {
      case TChange::Items:
        items->Set(ToWxItems(combo_.Items()));
        ShowSelection();
        break;
      case TChange::ItemIndex:
      case TChange::Text:
        ShowSelection();
        break;
      case TChange::Style:
        Rebuild();
        break;
      default:
        break;
    }
  }

 private:
  void ShowSelection() {
    if (auto* c = dynamic_cast<wxChoice*>(window_)) {
      // For a choice, an index of -1 clears the selection.
      c->SetSelection(combo_.ItemIndex() >= 0 ? combo_.ItemIndex() : wxNOT_FOUND);
    } else if (auto* cb = dynamic_cast<wxComboBox*>(window_)) {
      // For a combo box, a selection is set only for a real index that differs, and the text is
      // then matched to the control's text. A typed text that is in no item is kept.
      if (combo_.ItemIndex() >= 0 && cb->GetSelection() != combo_.ItemIndex())
        cb->SetSelection(combo_.ItemIndex());
      if (FromWx(cb->GetValue()) != combo_.Text()) cb->ChangeValue(ToWx(combo_.Text()));
    }
  }
  TComboBox& combo_;
};

class ListBoxPeer : public WxPeer {
 public:
  explicit ListBoxPeer(TListBox& list) : WxPeer(list), list_(list) {}
  void Build() override {
    // A check-list control gets a check list box. Any other list gets a single-selection list box.
    auto* check = dynamic_cast<TCheckListBox*>(&list_);
    wxListBox* lb;
    if (check)
      lb = new wxCheckListBox(ParentWindow(), wxID_ANY, Position(), Size(),
                              ToWxItems(list_.Items()));
    else
      lb = new wxListBox(ParentWindow(), wxID_ANY, Position(), Size(), ToWxItems(list_.Items()),
                         wxLB_SINGLE);
    Attach(lb);
    ShowSelection();
    ShowChecks();
    Listen(lb, wxEVT_LISTBOX, [this](wxCommandEvent& e) {
      int index = e.GetSelection();
      Route([&] { list_.SelectItem(index); });
    });
    Listen(lb, wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { Route([&] { list_.DblClick(); }); });
    // A click on the entry that is selected already changes no selection, so the toolkit says
    // nothing; for the control it is a click as any other (the system's list box reports it).
    Listen(lb, wxEVT_LEFT_DOWN, [this, lb](wxMouseEvent& e) {
      const int hit = lb->HitTest(e.GetPosition());
      reclicked_ = hit != wxNOT_FOUND && hit == lb->GetSelection() ? hit : wxNOT_FOUND;
      e.Skip();
    });
    Listen(lb, wxEVT_LEFT_UP, [this, lb](wxMouseEvent& e) {
      e.Skip();
      // The remembered entry is cleared at every release, so a later release without a press does
      // not click.
      const int hit = std::exchange(reclicked_, wxNOT_FOUND);
      if (hit != wxNOT_FOUND && lb->HitTest(e.GetPosition()) == hit && lb->GetSelection() == hit)
        Route([&] { list_.Click(); });
    });
    if (check) {
      // A check toggled by the user goes to the control, and then all checks are shown as the
      // control holds them.
      Listen(lb, wxEVT_CHECKLISTBOX, [this, check](wxCommandEvent& e) {
        int index = e.GetSelection();
        Route([&] { check->ToggleByUser(index); });
        Suppress s(*this);
        ShowChecks();
      });
    }
  }
  void OnUpdate(TChange what) override {
    if (!window_) return;
    auto* lb = static_cast<wxListBox*>(window_);
    switch (what) {
      case TChange::Items:
        // Set replaces all entries, which loses the window's selection and checks, so both are
        // shown again.
        lb->Set(ToWxItems(list_.Items()));
        ShowSelection();
        ShowChecks();
        break;
      case TChange::ItemIndex:
        ShowSelection();
        break;
      case TChange::Checked:
        ShowChecks();
        break;
      default:
        break;
    }
  }

 private:
  int reclicked_ = wxNOT_FOUND;  // the selected entry, pressed again
  void ShowSelection() {
    auto* lb = static_cast<wxListBox*>(window_);
    // An index of -1 clears the selection, but only when something is selected.
    if (list_.ItemIndex() >= 0)
      lb->SetSelection(list_.ItemIndex());
    else if (lb->GetSelection() != wxNOT_FOUND)
      lb->DeselectAll();
  }
  void ShowChecks() {
    auto* check = dynamic_cast<TCheckListBox*>(&list_);
    auto* clb = dynamic_cast<wxCheckListBox*>(window_);
    if (!check || !clb) return;
    // Only indexes present in both the control and the window are compared, and only a differing
    // check is written.
    for (int i = 0; i < check->Items().Count() && i < static_cast<int>(clb->GetCount()); ++i)
      if (clb->IsChecked(static_cast<unsigned>(i)) != check->Checked(i))
        clb->Check(static_cast<unsigned>(i), check->Checked(i));
  }
  TListBox& list_;
};

// A report list whose rows the list view keeps: texts and colours are asked for when drawn, as
// the class library's custom draw does.
class ReportList : public wxListCtrl {
 public:
  // view_ points at the list view until Forget clears it. The rows are never stored in the window,
  // only counted by SetItemCount.
  ReportList(wxWindow* parent, wxPoint pos, wxSize size, long style, TListView& view)
      : wxListCtrl(parent, wxID_ANY, pos, size, style), view_(&view) {}
  void Forget() { view_ = nullptr; }
  void ResetErrors() { reported_ = false; }
  wxString OnGetItemText(long item, long column) const override {
    // A row out of range, or a view that is forgotten, gives an empty text. That covers the window
    // asking while its count lags behind the control.
    if (!view_ || item < 0 || item >= view_->Items().Count()) return wxEmptyString;
    return ToWx(view_->Items().Item(static_cast<int>(item))->ColumnText(static_cast<int>(column)));
  }
  // Only a colour other than the font's colour gives attributes. Otherwise null keeps the default.
  wxItemAttr* OnGetItemAttr(long item) const override {
    if (!view_ || item < 0 || item >= view_->Items().Count()) return nullptr;
    TColor color = view_->Font().Color();
    try {
      color = view_->ItemTextColor(static_cast<int>(item));
    } catch (...) {
      // Reported once until the rows change, not at every repaint.
      if (!reported_) {
        reported_ = true;
        Application().HandleException(view_);
      }
    }
    if (color == view_->Font().Color()) return nullptr;
    // The returned attributes are one object shared by every row, rewritten at each call.
    attr_.SetTextColour(ToColour(color));
    return &attr_;
  }

 private:
  TListView* view_;
  mutable wxItemAttr attr_;
  mutable bool reported_ = false;
};

class ListViewPeer : public WxPeer {
 public:
  explicit ListViewPeer(TListView& view) : WxPeer(view), view_(view) {}
  ~ListViewPeer() override {
    // The window can outlive the peer, so it stops reading the view.
    if (list_) list_->Forget();
  }
  void Build() override {
    // The list is virtual and in report form with single selection. Grid lines add horizontal and
    // vertical rules.
    long style = wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL;
    if (view_.GridLines()) style |= wxLC_HRULES | wxLC_VRULES;
    list_ = new ReportList(ParentWindow(), Position(), Size(), style, view_);
    Attach(list_);
    // list_ is cleared when the window goes. OnUpdate and ItemChanged then do nothing.
    Listen(list_, wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == list_) list_ = nullptr;
      e.Skip();
    });
    ShowColumns();
    ShowRows();
    // Selection and deselection are sent to the control by row. A deselected row outside the items
    // is ignored.
    Listen(list_, wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
      int index = static_cast<int>(e.GetIndex());
      Route([&] { view_.SelectItem(index); });
    });
    Listen(list_, wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent& e) {
      int index = static_cast<int>(e.GetIndex());
      Route([&] {
        if (index >= 0 && index < view_.Items().Count())
          view_.Items().Item(index)->SetSelected(false);
      });
    });
    Listen(list_, wxEVT_LIST_ITEM_ACTIVATED,
           [this](wxListEvent&) { Route([&] { view_.DblClick(); }); });
  }
  void OnUpdate(TChange what) override {
    if (!list_) return;
    if (what == TChange::Style) {
      Rebuild();
    } else if (what == TChange::ListItems || what == TChange::Columns) {
      ShowColumns();
      ShowRows();
    }
  }
  // One row is refreshed without rebuilding the list, and its colour errors may be reported again.
  void ItemChanged(int index) override {
    if (!list_ || !control_ || index < 0 || index >= view_.Items().Count()) return;
    Suppress s(*this);
    list_->ResetErrors();
    ShowSelected(index);
    list_->RefreshItem(index);
  }

 private:
  void ShowColumns() {
    // Columns are rebuilt only when their count, captions or widths differ from the control's. An
    // unchanged set is left as it is.
    bool same = list_->GetColumnCount() == view_.Columns().Count();
    for (int i = 0; same && i < view_.Columns().Count(); ++i) {
      wxListItem col;
      col.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
      list_->GetColumn(i, col);
      same = col.GetText() == ToWx(view_.Columns()[i]->Caption()) &&
             col.GetWidth() == view_.Columns()[i]->Width();
    }
    if (same) return;
    Suppress s(*this);
    list_->DeleteAllColumns();
    for (int i = 0; i < view_.Columns().Count(); ++i) {
      TListColumn* c = view_.Columns()[i];
      list_->InsertColumn(i, ToWx(c->Caption()),
                          c->Alignment() == taRightJustify ? wxLIST_FORMAT_RIGHT
                          : c->Alignment() == taCenter     ? wxLIST_FORMAT_CENTRE
                                                           : wxLIST_FORMAT_LEFT,
                          c->Width());
    }
  }
  void ShowRows() {
    Suppress s(*this);
    list_->ResetErrors();
    // The count tells the virtual list how many rows to ask texts for. Each row's selection is
    // then matched to the control, and all rows are repainted.
    list_->SetItemCount(view_.Items().Count());
    for (int i = 0; i < view_.Items().Count(); ++i)
      ShowSelected(i);
    list_->Refresh();
  }
  void ShowSelected(int index) {
    bool selected = view_.Items().Item(index)->Selected();
    bool shown = list_->GetItemState(index, wxLIST_STATE_SELECTED) != 0;
    // Only a row whose selection differs is changed.
    if (selected != shown)
      list_->SetItemState(index, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
  }
  TListView& view_;
  ReportList* list_ = nullptr;
};

// A control without a window of its own kind: nothing is drawn.
class NullPeer : public WxPeer {
 public:
  using WxPeer::WxPeer;
  // No window is ever made, so window_ stays null and every Apply step does nothing.
  void Build() override {}
};

}  // namespace

TControl* ControlAt(wxPoint screenPoint) {
  // The window under the point gives the peer. Null is returned when the window belongs to no
  // peer.
  WxPeer* p = FindPeer(wxFindWindowAtPoint(screenPoint));
  if (!p) return nullptr;
  TControl* c = p->Control();
  // A container's window also covers windowless children such as group boxes, so the point in its
  // client area is searched for the deepest control.
  if (c && p->IsContainer()) {
    wxPoint local = p->ClientWindow()->ScreenToClient(screenPoint);
    c = Deepest(static_cast<TWinControl*>(c), local.x, local.y);
  }
  return c;
}

std::unique_ptr<TControlPeer> CreateWxPeer(TControl& control) {
  std::unique_ptr<WxPeer> peer;
  // The first matching test wins, so a more specific class has to come before any class it derives
  // from. A TListBox that is a TCheckListBox gets its check list from ListBoxPeer. Any other
  // windowed control becomes a panel container, and everything else gets no window.
  if (auto* c = dynamic_cast<TForm*>(&control))
    peer = std::make_unique<FormPeer>(*c);
  else if (auto* c = dynamic_cast<TTabSheet*>(&control))
    peer = std::make_unique<TabSheetPeer>(*c);
  else if (auto* c = dynamic_cast<TPageControl*>(&control))
    peer = std::make_unique<PageControlPeer>(*c);
  else if (auto* c = dynamic_cast<TRadioGroup*>(&control))
    peer = std::make_unique<RadioGroupPeer>(*c);
  else if (dynamic_cast<TGroupBox*>(&control))
    peer = std::make_unique<GroupBoxPeer>(control);
  else if (auto* c = dynamic_cast<TListBox*>(&control))
    peer = std::make_unique<ListBoxPeer>(*c);
  else if (auto* c = dynamic_cast<TComboBox*>(&control))
    peer = std::make_unique<ComboPeer>(*c);
  else if (auto* c = dynamic_cast<TMemo*>(&control))
    peer = std::make_unique<MemoPeer>(*c);
  else if (auto* c = dynamic_cast<TEdit*>(&control))
    peer = std::make_unique<EditPeer>(*c);
  else if (auto* c = dynamic_cast<TCheckBox*>(&control))
    peer = std::make_unique<CheckBoxPeer>(*c);
  else if (auto* c = dynamic_cast<TRadioButton*>(&control))
    peer = std::make_unique<RadioButtonPeer>(*c);
  else if (dynamic_cast<TButton*>(&control) || dynamic_cast<TSpeedButton*>(&control))
    peer = std::make_unique<ButtonPeer>(control);
  else if (dynamic_cast<TLabel*>(&control) || dynamic_cast<TStaticText*>(&control))
    peer = std::make_unique<LabelPeer>(control);
  else if (auto* c = dynamic_cast<TListView*>(&control))
    peer = std::make_unique<ListViewPeer>(*c);
  else if (dynamic_cast<TWinControl*>(&control))
    peer = std::make_unique<PanelPeer>(control);
  else
    peer = std::make_unique<NullPeer>(control);
  // The window is built before the peer is returned, so the peer has its window from the start.
  peer->Build();
  return peer;
}

}  // namespace ui::wx
