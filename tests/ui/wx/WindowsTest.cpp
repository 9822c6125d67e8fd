// Real windows under a private Xvfb: a form with several controls, its events through the
// toolkit, a drop through the toolkit's drop target, a modal run, and a screenshot.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dnd.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/wx.h>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/common/NewCtrls.h"
#include "platform/CodePage.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/wx/XvfbDisplay.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"
#include "ui/wx/WxBackend.h"
#include "ui/wx/WxWindows.h"

using namespace ui;
using sv::test::Win;

namespace {

// Turns a UTF-8 literal into the layer's ANSI code page, the form the controls' texts take; what
// the toolkit shows is compared in UTF-8.
std::string J(const char* utf8) {
  return platform::Utf8ToAnsi(utf8);
}

// Every test needs the private display; when it cannot start, the test is skipped with the reason
// instead of failing. The backend is started after it because StartPrivateDisplay sets DISPLAY and
// installs the backend.
class DisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!sv::test::StartPrivateDisplay(error)) GTEST_SKIP() << error;
    ASSERT_NE(Application().StartBackend(), nullptr);
  }
};

// What the last file drop handed to the form; -1 coordinates mean none has arrived.
struct DropSeen {
  int num = 0;
  std::vector<std::string> files;
  int x = -1, y = -1;
};

// A window of the kind the programs have: a menu, groups, boxes, edits, lists and buttons.
class TSampleForm : public TForm {
 public:
  // Each control gets its parent and bounds relative to that parent; the handlers only record what
  // reached them, so the tests can tell toolkit events and changes made in code apart.
  TSampleForm() : TForm(&Application()) {
    SetCaption("Sorvane");
    SetBorderStyle(bsSingle);
    SetBounds(40, 30, 540, 420);
    SetMenu(&MainMenu1);
    MainMenu1.Items().Add(&mmFile);
    mmFile.SetCaption(J("ファイル"));
    mmFile.Add(&mmAddDir);
    mmAddDir.SetCaption(J("フォルダ追加"));
    mmFile.Add(&N1);
    N1.SetCaption("-");
    mmFile.Add(&mmQuit);
    mmQuit.SetCaption(J("終了"));

    // Sheets join the page control in the order SetPageControl is called: TabWork is page 0,
    // TabAbout page 1, as the notebook test expects.
    Pages.SetParent(this);
    Pages.SetBounds(4, 4, 524, 300);
    TabWork.SetPageControl(&Pages);
    TabWork.SetCaption(J("動作"));
    TabAbout.SetPageControl(&Pages);
    TabAbout.SetCaption("About");
    Version.SetParent(&TabAbout);
    Version.SetBounds(20, 20, 100, 16);
    Version.SetCaption("Ver0.14c");

    ListBoxJob.SetParent(&TabWork);
    ListBoxJob.SetBounds(8, 8, 250, 80);
    ListBoxJob.SetSorted(true);
    // With sorting on, "/data/A" comes first though added second, which the test reads back as
    // item 0.
    ListBoxJob.Items().AddStrings({"/data/b", "/data/A"});

    GroupSecurity.SetParent(&TabWork);
    GroupSecurity.SetBounds(8, 96, 250, 160);
    GroupSecurity.SetCaption(J("セキュリティ設定"));
    CheckBox_sEN.SetParent(&GroupSecurity);
    CheckBox_sEN.SetBounds(12, 20, 220, 20);
    CheckBox_sEN.SetCaption(J("セキュリティを使用する"));
    // Records the checked state at each click; both a toolkit click and SetChecked from code end
    // up here.
    CheckBox_sEN.OnClick = [this](rtl::TObject*) { checkClicks.push_back(CheckBox_sEN.Checked()); };
    EditUserPW.SetParent(&GroupSecurity);
    EditUserPW.SetBounds(12, 48, 150, 22);
    // A password character gives the toolkit text control its password style, which the test
    // checks.
    EditUserPW.SetPasswordChar('*');
    EditUserPW.OnChange = [this](rtl::TObject*) { edits.push_back(EditUserPW.Text()); };
    ComboBoxPDFVer.SetParent(&GroupSecurity);
    ComboBoxPDFVer.SetBounds(12, 80, 220, 24);
    // A drop-down list style becomes a toolkit choice, which the test reaches as wxChoice; index 1
    // is the second entry.
    ComboBoxPDFVer.SetStyle(csDropDownList);
    for (const char* v : {"１．３　高速エンジン", "１．４　高速エンジン", "１．５　高速エンジン"})
      ComboBoxPDFVer.Items().Add(J(v));
    ComboBoxPDFVer.SetItemIndex(1);
    // The combo box's click reports the index chosen, here set from the toolkit's choice event.
    ComboBoxPDFVer.OnClick = [this](rtl::TObject*) { comboIndex = ComboBoxPDFVer.ItemIndex(); };
    Level.SetParent(&GroupSecurity);
    Level.SetBounds(12, 110, 220, 40);
    Level.SetCaption(J(" 暗号化レベル"));
    Level.SetColumns(2);
    Level.Items().AddStrings({"40 Bit", "128 Bit"});
    Level.SetItemIndex(0);

    Results.SetParent(&TabWork);
    Results.SetBounds(266, 8, 246, 248);
    Results.SetViewStyle(vsReport);
    Results.SetGridLines(true);
    Results.SetRowSelect(true);
    for (const char* c : {"ファイル名", "PDFVer"})
      Results.Columns().Add()->SetCaption(J(c));
    Results.Columns()[0]->SetWidth(140);
    Results.Columns()[1]->SetWidth(80);
    // Rows whose first sub-item holds the cross mark are painted red; others keep the colour they
    // came with.
    Results.OnCustomDrawItem = [](rtl::TObject*, TListItem* item, TColor& color) {
      if (item->SubItems().Count() > 0 && item->SubItems()[0].find(J("×")) != std::string::npos)
        color = clRed;
    };

    // The panel starts at y 310, below the page control's bottom at 4 + 300, so the two do not
    // overlap.
    Bottom.SetParent(this);
    Bottom.SetBounds(0, 310, 534, 60);
    StaticState.SetParent(&Bottom);
    StaticState.SetBounds(8, 8, 300, 18);
    // With autosize off the static text keeps its 300-pixel width instead of shrinking to its
    // caption.
    StaticState.SetAutoSize(false);
    StaticState.SetCaption(J("フォルダをドロップしてください"));
    SpeedButtonAll.SetParent(&Bottom);
    SpeedButtonAll.SetBounds(420, 8, 100, 28);
    SpeedButtonAll.SetCaption(J("一括処理"));
    SpeedButtonAll.OnClick = [this](rtl::TObject*) { ++allClicks; };

    // Copies the drop out as given, so the drop test can compare count, every name and the point.
    FileDrop1.OnFileDrop = [this](rtl::TObject*, int num, const rtl::TStringList& files, int x,
                                  int y) {
      drop.num = num;
      for (int i = 0; i < files.Count(); ++i)
        drop.files.push_back(files.Strings(i));
      drop.x = x;
      drop.y = y;
    };
    // Setting the drop up on creation puts a file drop target on the form's client window, where
    // the drop test looks for it; SetAccept(false) later takes it away.
    OnCreate = [this](rtl::TObject*) {
      FileDrop1.SetAccept(true);
      FileDrop1.SetControl(this);
    };
  }
  // The controls are members owned by the form, each created with it as owner; they exist before
  // the constructor body wires them together.
  TMainMenu MainMenu1{this};
  TMenuItem mmFile{this}, mmAddDir{this}, N1{this}, mmQuit{this};
  TPageControl Pages{this};
  TTabSheet TabWork{this}, TabAbout{this};
  TLabel Version{this};
  TListBox ListBoxJob{this};
  TGroupBox GroupSecurity{this};
  TCheckBox CheckBox_sEN{this};
  TEdit EditUserPW{this};
  TComboBox ComboBoxPDFVer{this};
  TRadioGroup Level{this};
  TListView Results{this};
  TPanel Bottom{this};
  TStaticText StaticState{this};
  TSpeedButton SpeedButtonAll{this};
  TFileDrop FileDrop1{this};
  std::vector<bool> checkClicks;
  std::vector<std::string> edits;
  int comboIndex = -1;
  int allClicks = 0;
  DropSeen drop;
};

}  // namespace

TEST_F(DisplayTest, AFormShowsItsControlsAndRoutesTheirEvents) {
  auto form = MakeForm<TSampleForm>();
  form->Show();
  // Lets the toolkit handle the show and layout before sizes and positions are read.
  wx::Settle();
  ASSERT_NE(wx::WindowOf(*form), nullptr);
  EXPECT_TRUE(wx::WindowOf(*form)->IsShown());
  // The frame's client size must match the form's own client size.
  EXPECT_EQ(wx::WindowOf(*form)->GetClientSize(),
            wxSize(form->ClientWidth(), form->ClientHeight()));

  // The layer's state is on the windows.
  auto* list = Win<wxListBox>(form->ListBoxJob);
  ASSERT_EQ(list->GetCount(), 2u);
  EXPECT_EQ(list->GetString(0).utf8_string(), "/data/A");
  auto* choice = Win<wxChoice>(form->ComboBoxPDFVer);
  EXPECT_EQ(choice->GetSelection(), 1);
  EXPECT_EQ(choice->GetString(0).utf8_string(), "１．３　高速エンジン");
  auto* password = Win<wxTextCtrl>(form->EditUserPW);
  EXPECT_TRUE(password->HasFlag(wxTE_PASSWORD));
  // A control inside a group box sits at the group's offset in the page.
  EXPECT_EQ(wx::WindowOf(form->CheckBox_sEN)->GetPosition(), wxPoint(8 + 12, 96 + 20));
  // A group box's children are placed on the page's client window, not inside the box, which is
  // why their positions add the group's offset.
  EXPECT_EQ(wx::WindowOf(form->CheckBox_sEN)->GetParent(), wx::ClientWindowOf(form->TabWork));

  // Toolkit events reach the controls' events; changes in code reach the windows.
  auto* check = Win<wxCheckBox>(form->CheckBox_sEN);
  // The toolkit's SetValue sends no event, so the test sends the click event itself.
  check->SetValue(true);
  wxCommandEvent clicked(wxEVT_CHECKBOX, check->GetId());
  clicked.SetEventObject(check);
  check->ProcessWindowEvent(clicked);
  EXPECT_EQ(form->checkClicks, std::vector<bool>{true});
  // A change from code fires OnClick too, so the record holds both states.
  form->CheckBox_sEN.SetChecked(false);
  EXPECT_FALSE(check->GetValue());
  EXPECT_EQ(form->checkClicks, (std::vector<bool>{true, false}));

  password->SetValue("secret");  // the toolkit's text event
  EXPECT_EQ(form->EditUserPW.Text(), "secret");
  form->EditUserPW.SetText("other");
  EXPECT_EQ(password->GetValue().utf8_string(), "other");
  EXPECT_EQ(form->edits, (std::vector<std::string>{"secret", "other"}));

  // SetSelection sends no event either; the choice event carries index 2 to OnClick.
  choice->SetSelection(2);
  wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
  chosen.SetInt(2);
  chosen.SetEventObject(choice);
  choice->ProcessWindowEvent(chosen);
  EXPECT_EQ(form->comboIndex, 2);

  // Rows and their colour as the custom-draw event gives it.
  TListItem* ok = form->Results.Items().Add();
  ok->SetCaption("/data/A/a.pdf");
  ok->SubItems().Add(J("1.4  ○"));
  TListItem* ng = form->Results.Items().Add();
  ng->SetCaption("/data/A/b.pdf");
  ng->SubItems().Add(J("1.3  ×"));
  auto* report = Win<wxListCtrl>(form->Results);
  EXPECT_EQ(report->GetItemCount(), 2);
  EXPECT_EQ(report->GetItemText(1, 1).utf8_string(), "1.3  ×");
  // Selection follows the last SetSelected: selecting ok leaves row 1 unselected.
  form->Results.SetSelected(ng);
  EXPECT_NE(report->GetItemState(1, wxLIST_STATE_SELECTED), 0);
  form->Results.SetSelected(ok);  // the red row stays visible in the picture
  EXPECT_EQ(report->GetItemState(1, wxLIST_STATE_SELECTED), 0);

  // The page control follows its active page both ways.
  auto* book = Win<wxNotebook>(form->Pages);
  EXPECT_EQ(book->GetPageCount(), 2u);
  // An active page set in code moves the notebook; TabAbout is page 1.
  form->Pages.SetActivePage(&form->TabAbout);
  EXPECT_EQ(book->GetSelection(), 1);
  form->Pages.SetActivePage(&form->TabWork);

  // Disabling a group disables what it holds.
  form->GroupSecurity.SetEnabled(false);
  EXPECT_FALSE(check->IsEnabled());
  form->GroupSecurity.SetEnabled(true);
  EXPECT_TRUE(check->IsEnabled());

  // Fonts: the forms' Japanese font is an installed IPA font.
  EXPECT_EQ(check->GetFont().GetFaceName().utf8_string(), "IPAPGothic");
  EXPECT_EQ(check->GetFont().GetPointSize(), 9);

  // The menu bar has the menu's items.
  auto* frame = dynamic_cast<wxFrame*>(wx::WindowOf(*form));
  ASSERT_NE(frame->GetMenuBar(), nullptr);
  EXPECT_EQ(frame->GetMenuBar()->GetMenuLabelText(0).utf8_string(), "ファイル");
  int menuClicks = 0;
  // The handler is set after the menu bar was built and still runs, so the menu item's handler is
  // looked up at click time.
  form->mmAddDir.OnClick = [&](rtl::TObject*) { ++menuClicks; };
  // The menu and item labels give the item's command id; a menu event with that id on the frame
  // reaches mmAddDir.
  int id = frame->GetMenuBar()->FindMenuItem(wxString::FromUTF8("ファイル"),
                                             wxString::FromUTF8("フォルダ追加"));
  ASSERT_NE(id, wxNOT_FOUND);
  wxCommandEvent menuEvent(wxEVT_MENU, id);
  frame->ProcessWindowEvent(menuEvent);
  EXPECT_EQ(menuClicks, 1);

  // The control under the mouse, also inside a group box (whose children have their own place).
  wxWindow* page = wx::ClientWindowOf(form->TabWork);
  EXPECT_EQ(wx::ControlOf(page), &form->TabWork);
  // Group coordinates (200, 150) lie inside the group just below its radio group, which ends at
  // 110 + 40, so the group itself is found.
  EXPECT_EQ(wx::ControlAt(page->ClientToScreen(wxPoint(8 + 200, 96 + 150))), &form->GroupSecurity);
  // (12 + 5, 20 + 5) in group coordinates is inside the check box's 220x20 bounds.
  EXPECT_EQ(wx::ControlAt(page->ClientToScreen(wxPoint(8 + 12 + 5, 96 + 20 + 5))),
            &form->CheckBox_sEN);
  // x 262 lies between the group and list (ending at 258) and the report (starting at 266), so
  // only the page is there.
  EXPECT_EQ(wx::ControlAt(page->ClientToScreen(wxPoint(262, 200))), &form->TabWork);

  // Settles longer before the screenshot so the picture shows the painted form.
  wx::Settle(200);
  std::string shot = sv::test::ArtifactDir() + "uiwx_sample_form.png";
  EXPECT_TRUE(wx::SaveScreenshot(*form, shot));
  EXPECT_TRUE(sv::test::FileExists(shot));
  form->Hide();
}

TEST_F(DisplayTest, ADropThroughTheToolkitsDropTargetReachesTheHandlerWhole) {
  auto form = MakeForm<TSampleForm>();
  form->Show();
  wx::Settle();
  wxWindow* client = wx::ClientWindowOf(*form);
  ASSERT_NE(client, nullptr);
  auto* target = dynamic_cast<wxFileDropTarget*>(client->GetDropTarget());
  ASSERT_NE(target, nullptr);
  // A 300-character directory name plus a Japanese name checks that the path reaches the handler
  // whole, with its length unchanged after the code page conversion.
  std::string deep = "/tmp/" + std::string(300, 'd') + "/フォルダ";
  wxArrayString names;
  names.Add(wxString::FromUTF8(deep));
  names.Add("/tmp/second.pdf");
  // Calls the toolkit target directly with the point (123, 45), as a drop at that point would.
  EXPECT_TRUE(target->OnDropFiles(123, 45, names));
  EXPECT_EQ(form->drop.num, 2);
  ASSERT_EQ(form->drop.files.size(), 2u);
  EXPECT_EQ(form->drop.files[0], platform::Utf8ToAnsi(deep));
  EXPECT_EQ(form->drop.files[0].size(), platform::Utf8ToAnsi(deep).size());
  EXPECT_EQ(form->drop.files[1], "/tmp/second.pdf");
  EXPECT_EQ(form->drop.x, 123);
  EXPECT_EQ(form->drop.y, 45);

  // A window that refuses drops has no drop target.
  form->FileDrop1.SetAccept(false);
  EXPECT_EQ(client->GetDropTarget(), nullptr);
  form->Hide();
}

TEST_F(DisplayTest, AModalFormRunsUntilItsButtonCloses) {
  class TDialog : public TForm {
   public:
    TDialog() : TForm(&Application()) {
      SetCaption(J("ＰＤＦドキュメントに関する設定"));
      SetBorderStyle(bsDialog);
      SetPosition(poScreenCenter);
      SetClientWidth(364);
      SetClientHeight(120);
      Edit.SetParent(this);
      Edit.SetBounds(10, 10, 200, 22);
      Ok.SetParent(this);
      Ok.SetBounds(200, 80, 75, 25);
      Ok.SetCaption("OK");
      // OK is the default button and Cancel the cancel button; each ends the modal run with its
      // modal result.
      Ok.SetDefault(true);
      Ok.SetModalResult(mrOk);
      Cancel.SetParent(this);
      Cancel.SetBounds(280, 80, 75, 25);
      Cancel.SetCaption("Cancel");
      Cancel.SetCancel(true);
      Cancel.SetModalResult(mrCancel);
    }
    TEdit Edit{this};
    TButton Ok{this}, Cancel{this};
  };
  auto dialog = MakeForm<TDialog>();
  dialog->Edit.SetText(J("日本語の入力"));
  bool shot = false;
  // The user looks at the dialog for a moment, then presses OK (the toolkit's button event).
  wxTimer user;
  user.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    shot = wx::SaveScreenshot(*dialog, sv::test::ArtifactDir() + "uiwx_modal_dialog.png");
    wxWindow* ok = wx::WindowOf(dialog->Ok);
    wxCommandEvent pressed(wxEVT_BUTTON, ok->GetId());
    pressed.SetEventObject(ok);
    ok->ProcessWindowEvent(pressed);
  });
  // The timer starts only once the form is shown, so the press arrives inside the modal loop and
  // ends it with mrOk.
  dialog->OnShow = [&](rtl::TObject*) { user.StartOnce(300); };
  EXPECT_EQ(dialog->ShowModal(), mrOk);
  EXPECT_TRUE(shot);
  EXPECT_FALSE(dialog->Visible());
  EXPECT_FALSE(wx::WindowOf(*dialog)->IsShown());
  // Centred on the screen, and the form knows where its window went.
  wxWindow* frame = wx::WindowOf(*dialog);
  // 1280 is the width of the screen the private server gets without SV_SCREEN or a desktop scale;
  // centring puts the frame at half the space left.
  EXPECT_EQ(frame->GetPosition().x, (1280 - frame->GetSize().x) / 2);
  EXPECT_EQ(dialog->Left(), frame->GetPosition().x);
  EXPECT_EQ(dialog->Top(), frame->GetPosition().y);

  // Escape presses the cancel button.
  wxTimer escape;
  escape.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    // Escape comes through the dialog's char hook, which the form answers by pressing its cancel
    // button.
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    wx::WindowOf(*dialog)->ProcessWindowEvent(key);
  });
  // Replaces the first handler, so this run starts the Escape timer instead of pressing OK.
  dialog->OnShow = [&](rtl::TObject*) { escape.StartOnce(50); };
  EXPECT_EQ(dialog->ShowModal(), mrCancel);
}

TEST_F(DisplayTest, AnExceptionInAHandlerIsReportedAndTheWindowGoesOn) {
  auto form = MakeForm<TSampleForm>();
  std::vector<std::string> boxes;
  // The hook stands in for the message box and answers OK; it returns the hook in place before,
  // which is put back at the end.
  auto previous =
      Application().SetMessageBoxHook([&](const std::string& t, const std::string&, int) {
        boxes.push_back(t);
        return IDOK;
      });
  form->SpeedButtonAll.OnClick = [](rtl::TObject*) { throw rtl::Exception("broken"); };
  form->Show();
  wx::Settle();
  wxWindow* button = wx::WindowOf(form->SpeedButtonAll);
  wxCommandEvent pressed(wxEVT_BUTTON, button->GetId());
  pressed.SetEventObject(button);
  button->ProcessWindowEvent(pressed);
  // Pressed twice: the exception is reported each time and the button goes on handling events.
  button->ProcessWindowEvent(pressed);
  // The report adds a full stop to the exception's message.
  EXPECT_EQ(boxes, (std::vector<std::string>{"broken.", "broken."}));
  Application().SetMessageBoxHook(previous);
  form->Hide();
}

TEST_F(DisplayTest, ControlsMadeAndFreedWhileTheFormIsShown) {
  auto form = MakeForm<TSampleForm>();
  form->Show();
  wx::Settle();
  {
    // The box is owned here and freed before the edit, which lives on the stack.
    auto box = std::make_unique<TGroupBox>(form.get());
    box->SetParent(&form->TabWork);
    box->SetBounds(10, 10, 100, 60);
    TEdit edit(form.get());
    edit.SetParent(box.get());
    edit.SetBounds(5, 20, 80, 22);
    ASSERT_NE(wx::WindowOf(edit), nullptr);
    // The edit's place on the page is the box's (10, 10) plus its own (5, 20).
    EXPECT_EQ(wx::WindowOf(edit)->GetPosition(), wxPoint(15, 30));
    box->SetLeft(20);
    // Moving the box to left 20 moves the edit with it to x 25.
    EXPECT_EQ(wx::WindowOf(edit)->GetPosition(), wxPoint(25, 30));
    box.reset();  // the group goes first; the edit loses its window
    EXPECT_EQ(wx::WindowOf(edit), nullptr);
  }
  {
    // Typing in a memo: the text keeps what the user typed, line breaks as CR LF.
    TMemo memo(form.get());
    memo.SetParent(&form->TabWork);
    memo.SetBounds(10, 10, 200, 80);
    auto* text = Win<wxTextCtrl>(memo);
    text->SetValue(wxString::FromUTF8("本文\n2行目\n"));
    // The toolkit's LF line breaks come back as CR LF in the memo's text.
    EXPECT_EQ(memo.Text(), J("本文\r\n2行目\r\n"));
    EXPECT_EQ(text->GetValue().utf8_string(), "本文\n2行目\n");
    // A line added in code reaches the toolkit with an LF after it.
    memo.Lines().Add("3");
    EXPECT_EQ(text->GetValue().utf8_string(), "本文\n2行目\n3\n");
  }
  form->ListBoxJob.Items().Add("/data/c");
  EXPECT_EQ(Win<wxListBox>(form->ListBoxJob)->GetCount(), 3u);
  form->Hide();
  // The form is freed after hiding; the settle lets the toolkit handle what follows the windows'
  // destruction.
  form.reset();
  wx::Settle(50);
}

namespace {
// A program's main window, closed by the user with the window's close button.
class TMainWindow : public TForm {
 public:
  TMainWindow() : TForm(&Application()) {
    SetCaption("Kettrin(V0.12)");
    SetBorderStyle(bsSingle);
    SetBounds(70, 60, 545, 546);
    Status.SetParent(this);
    Status.SetBounds(8, 8, 200, 18);
    // Every close asks first; with the first refused, a run that ends has asked exactly twice.
    OnCloseQuery = [this](rtl::TObject*, bool& canClose) {
      ++asked;
      canClose = asked > 1;  // the first close is refused
    };
    // Records where the form was when it closed; -1,-1 when it was not in the normal state, and
    // -2,-2 from the start means it never closed.
    OnClose = [this](rtl::TObject*, TCloseAction&) {
      closedAt = {Left(), Top()};
      if (WindowState() != wsNormal) closedAt = {-1, -1};
    };
  }
  TStaticText Status{this};
  int asked = 0;
  TPoint closedAt{-2, -2};
};
}  // namespace

// Runs in a death-test child, since Run ends the program's main loop; the exit code and the stderr
// line tell the parent what happened.
void RunUntilClosed() {
  TMainWindow* form = Application().CreateForm<TMainWindow>();
  // Events waiting in the toolkit run while a handler lets messages through.
  bool pending = false;
  // A call queued in the toolkit before ProcessMessages must run inside it, which sets pending.
  wxTheApp->CallAfter([&] { pending = true; });
  Application().ProcessMessages();
  wxTimer user;
  // Sends a close the handlers may refuse every 100 ms: the first is refused and the second closes
  // the main window, which ends the run.
  user.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    wxCloseEvent close(wxEVT_CLOSE_WINDOW);
    close.SetCanVeto(true);
    wx::WindowOf(*form)->ProcessWindowEvent(close);
  });
  form->OnShow = [&](rtl::TObject*) { user.Start(100); };
  Application().Run();
  const TPoint where{70, 60};
  // All must hold: the queued call ran, two closes were asked, the window closed where SetBounds
  // put it, and the application is terminated.
  bool ok = pending && form->asked == 2 && form->closedAt == where && Application().Terminated();
  // What the run saw, said either way: a child that skipped (its own display did not start)
  // also ends with 0, but says nothing.
  std::fprintf(stderr, "%s: pending %d, asked %d, closed at %d,%d, terminated %d\n",
               ok ? "the run ended" : "the run went wrong", pending, form->asked, form->closedAt.X,
               form->closedAt.Y, Application().Terminated());
  // Exits here so the child never returns into the test framework after the run.
  std::exit(ok ? 0 : 1);
}

TEST_F(DisplayTest, ARunEndsWhenTheUserClosesTheMainWindow) {
  // The threadsafe style starts the child as a new run of the test binary instead of forking a
  // process that has toolkit threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunUntilClosed(), testing::ExitedWithCode(0), "the run ended");
}

namespace {
// Points DISPLAY at a display with no server before the backend is installed, so starting the
// interface fails; the child exits with the application's exit code when no window was made, and 2
// when one was.
void RunWithoutAReachableDisplay() {
  setenv("DISPLAY", ":31999", 1);  // no server there
  wx::InstallWxBackend();
  Application().SetTitle("Kettrin");
  TMainWindow* form = Application().CreateForm<TMainWindow>();
  Application().Run();
  std::exit(form->Peer() == nullptr ? Application().ExitCode() : 2);
}
}  // namespace

// The failure must be plain: exit code 1 and a message led by the title set before the run.
TEST(WxStart, WithoutAReachableDisplayTheRunFailsPlainly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithoutAReachableDisplay(), testing::ExitedWithCode(1),
              "Kettrin: The user interface could not be started");
}
