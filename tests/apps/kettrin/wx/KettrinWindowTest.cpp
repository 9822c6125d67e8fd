// Kettrin's real window under a private Xvfb: a shown command-line run with its rows and red rows
// as drawn, the controls' texts, a drop, a double click, the closing message, and a screenshot.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/dnd.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wx.h>

#include <string>
#include <vector>

#include "tests/apps/kettrin/KettrinTestSupport.h"
#include "tests/ui/wx/XvfbDisplay.h"
#include "ui/Shell.h"
#include "ui/wx/WxBackend.h"
#include "ui/wx/WxWindows.h"

using namespace sv::test;
using V = std::vector<std::string>;

namespace {

// Adds a private X display and a started window backend to the program-folder fixture; each test
// here is skipped when no display can be started, and stops unless pdfinfo and qpdf are present.
class KettrinWindow : public KettrinFolderTest {
 protected:
  void SetUp() override {
    // The display first: the application object, made after it, goes before the server ends.
    std::string error;
    // The display starts before the folder fixture's SetUp, so the application object made there
    // ends before the server does.
    if (!StartPrivateDisplay(error)) GTEST_SKIP() << error;
    KettrinFolderTest::SetUp();
    SV_REQUIRE_JUDGES("pdfinfo", "qpdf");
    // A null backend stops the test here, before Show, Settle or WindowOf are reached.
    ASSERT_NE(ui::Application().StartBackend(), nullptr);
  }
};

// Pixels of pure-looking red (the red rows' text) in a picture.
int RedPixels(const std::string& png) {
  // A picture that cannot be loaded gives -1, which fails both the greater-than-40 check and the
  // equals-zero check instead of passing for a missing screenshot.
  wxImage image;
  if (!image.LoadFile(wxString::FromUTF8(png), wxBITMAP_TYPE_PNG)) return -1;
  int count = 0;
  // Counts pixels whose red is above 180 while green and blue are both below 80: (200, 50, 50)
  // counts, while (200, 100, 50) and (170, 0, 0) do not.
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (image.GetRed(x, y) > 180 && image.GetGreen(x, y) < 80 && image.GetBlue(x, y) < 80)
        ++count;
  return count;
}

}  // namespace

TEST_F(KettrinWindow, AShownRunShowsItsRowsAndTheRedOnesInTheRealWindow) {
  const std::string plain = Qpdf("plain.pdf", {});
  const std::string locked = Tool("locked.pdf", "1.7", "user", "owner");
  // Four rows: the plain file as 1.4 with no passwords, the locked file with its right passwords,
  // the locked file with a wrong owner password (row 2, owner column "×"), and the plain file
  // listed as 1.5, which is not its version.
  const std::string list = List(
      {plain + ",,,1.4", locked + ",user,owner,1.7", locked + ",user,wrong,1.7", plain + ",,,1.5"});
  V boxes;
  // Every message box text is kept and answered with OK so that no box waits; the one expected on
  // closing is checked at the end.
  ui::Application().SetMessageBoxHook([&](const std::string& text, const std::string&, int) {
    boxes.push_back(text);
    return ui::IDOK;
  });
  // Records each path it is asked to open instead of opening it, so the double click below can be
  // checked without an outside viewer.
  struct FakeShell : ui::TShell {
    bool OpenDocument(const std::string& path) override {
      opened.push_back(path);
      return true;
    }
    V opened;
  } shell;
  // The previous shell is kept and put back once the window has closed.
  ui::TShell* oldShell = ui::SetShell(&shell);

  // With these arguments the rows are already there after Show and Settle, with no button pressed,
  // unlike the later tests that press SpeedButton1.
  auto form = Form({"/p", "/f" + list});
  form->Show();
  ui::wx::Settle();
  wxWindow* frame = ui::wx::WindowOf(*form);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->IsShown());
  EXPECT_EQ(frame->GetLabel().utf8_string(), "Kettrin(V0.12)");
  EXPECT_EQ(form->BoundsRect(), (ui::TRect{0, 0, 545, 546}));
  // The frame's client area must match the size the form reports, so layout code that reads
  // ClientWidth and ClientHeight sees the real window.
  EXPECT_EQ(frame->GetClientSize(), wxSize(form->ClientWidth(), form->ClientHeight()));
  EXPECT_EQ(Win<wxCheckBox>(form->CheckBox1)->GetLabel().utf8_string(),
            "パスワードが異なっている場合（赤）をリスト出力");
  EXPECT_EQ(Win<wxCheckBox>(form->CheckBox2)->GetLabel().utf8_string(),
            "アンテナハウスエンジン使用");
  EXPECT_EQ(Win<wxTextCtrl>(form->Edit1)->GetValue().utf8_string(), list);
  EXPECT_FALSE(Win<wxTextCtrl>(form->Edit1)->IsEditable());
  EXPECT_EQ(ui::wx::WindowOf(form->StaticText1)->GetLabel().utf8_string(), "処理終了");
  EXPECT_EQ(ui::wx::WindowOf(form->Button1)->GetLabel().utf8_string(), "参照");
  EXPECT_EQ(ui::wx::WindowOf(form->SpeedButton1)->GetLabel().utf8_string(), "実行");

  auto* report = Win<wxListCtrl>(form->ListView1);
  ASSERT_EQ(report->GetColumnCount(), 5);
  V headers;
  for (int i = 0; i < 5; ++i) {
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    report->GetColumn(i, column);
    headers.push_back(column.GetText().utf8_string());
  }
  EXPECT_EQ(headers, (V{"ファイル名", "PDFVer", "NoPW", "UserPW", "OwnerPW"}));
  EXPECT_TRUE(report->HasFlag(wxLC_REPORT));
  EXPECT_TRUE(report->HasFlag(wxLC_HRULES) && report->HasFlag(wxLC_VRULES));
  // One row for each list line, in list order, whatever its result.
  ASSERT_EQ(report->GetItemCount(), 4);
  EXPECT_EQ(report->GetItemText(0, 0).utf8_string(), plain);
  EXPECT_EQ(report->GetItemText(0, 1).utf8_string(), "1.4  ○");
  EXPECT_EQ(report->GetItemText(2, 4).utf8_string(), "×");
  EXPECT_EQ(report->GetItemText(3, 2).utf8_string(), "○");
  EXPECT_EQ(report->GetItemText(3, 3).utf8_string(), "－");

  // Only the red rows bring red onto the screen.
  ui::wx::Settle(200);
  // The screenshot is saved among the artifacts so that a failed count can be looked at; red comes
  // only from the red rows.
  const std::string shot = ArtifactDir() + "kettrin_window.png";
  ASSERT_TRUE(ui::wx::SaveScreenshot(*form, shot));
  EXPECT_GT(RedPixels(shot), 40);

  // A double click on a row opens its file.
  form->ListView1.SelectItem(1);
  // The activation event is built by hand and sent straight to the list control, as a double click
  // would send it; item 1 is the locked file, so only that path may reach the shell.
  wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, report->GetId());
  activated.SetEventObject(report);
  activated.m_itemIndex = 1;
  report->ProcessWindowEvent(activated);
  EXPECT_EQ(shell.opened, V{locked});

  // A list dropped on the window is taken; nothing runs by itself.
  auto* target = dynamic_cast<wxFileDropTarget*>(ui::wx::ClientWindowOf(*form)->GetDropTarget());
  ASSERT_NE(target, nullptr);
  wxArrayString names;
  names.Add(wxString::FromUTF8(Prog() + "別の一覧.csv"));
  EXPECT_TRUE(target->OnDropFiles(20, 20, names));
  EXPECT_EQ(Win<wxTextCtrl>(form->Edit1)->GetValue().utf8_string(), Prog() + "別の一覧.csv");
  EXPECT_EQ(report->GetItemCount(), 4);

  form->Close();
  // list.csv becomes list_log.csv beside it; that name reaches the only box shown on closing.
  EXPECT_EQ(boxes, V{J("結果を") + Prog() + "list_log.csv" + J("に保存しました。")});
  ui::SetShell(oldShell);
}

// Both rows pass, so pressing SpeedButton1 gives two rows, "完了" and a screenshot with no red
// pixels.
TEST_F(KettrinWindow, ARunWithNothingWrongHasNoRedOnTheScreen) {
  const std::string plain = Qpdf("plain.pdf", {});
  const std::string locked = Tool("locked.pdf", "1.7", "user", "owner");
  auto form = Form();
  CheckSettings.CsvPath = List({plain + ",,,1.4", locked + ",user,owner,1.7"});
  form->Show();
  ui::wx::Settle();
  Press(form->SpeedButton1);
  EXPECT_EQ(Win<wxListCtrl>(form->ListView1)->GetItemCount(), 2);
  EXPECT_EQ(ui::wx::WindowOf(form->StaticText1)->GetLabel().utf8_string(), "完了");
  ui::wx::Settle(200);
  const std::string shot = ArtifactDir() + "kettrin_window_passed.png";
  ASSERT_TRUE(ui::wx::SaveScreenshot(*form, shot));
  EXPECT_EQ(RedPixels(shot), 0);
  form->Hide();
}

// Run by the test below, once per scale of the desktop's text (GDK_DPI_SCALE).
TEST_F(KettrinWindow, DISABLED_IsLaidOutForTheDesktopsTextScale) {
  const int ppi = DesktopPixelsPerInch();
  const std::string plain = Qpdf("plain.pdf", {});
  auto form = Form();
  CheckSettings.CsvPath = List({plain + ",,,1.4", plain + ",user,owner,1.5"});
  form->Show();
  ui::wx::Settle();
  Press(form->SpeedButton1);
  ui::wx::Settle(300);
  auto* frame = dynamic_cast<wxFrame*>(ui::wx::WindowOf(*form));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetClientSize(), wxSize(form->ClientWidth(), form->ClientHeight()));
  // Sizes scale from 96 ppi: at 144 ppi the client width should be 539 * 1.5 = 808.5 and column 0
  // should be 254 * 1.5 = 381, each within 1 pixel.
  EXPECT_NEAR(form->ClientWidth(), 539 * ppi / 96.0, 1);
  auto* list = Win<wxListCtrl>(form->ListView1);
  EXPECT_NEAR(list->GetColumnWidth(0), 254 * ppi / 96.0, 1);
  EXPECT_EQ(LayoutFaults(*form), V{});
  EXPECT_TRUE(ui::wx::SaveScreenshot(
      *form, ArtifactDir() + "kettrin_window_" + std::to_string(ppi) + "dpi.png"));
  form->Hide();
}

TEST(KettrinLayout, NoCaptionIsCutAndNothingOverlapsAtEveryTextScale) {
  // The DISABLED_ prefix keeps the named test from running by itself; this helper runs it once for
  // each text scale.
  RunAtEveryTextScale("KettrinWindow.DISABLED_IsLaidOutForTheDesktopsTextScale");
}

TEST_F(KettrinWindow, AMissingFileIsAFailedRowThatSaysSoNotAProtectedOne) {
  const std::string plain = Qpdf("plain.pdf", {});
  const std::string missing = Prog() + "data/gone.pdf";
  auto form = Form();
  CheckSettings.CsvPath = List({missing + ",user,owner,1.4", plain + ",,,1.4"});
  form->Show();
  ui::wx::Settle();
  Press(form->SpeedButton1);
  ui::wx::Settle();
  auto* list = Win<wxListCtrl>(form->ListView1);
  ASSERT_EQ(list->GetItemCount(), 2);
  V row;
  for (int column = 0; column < 5; ++column)
    row.push_back(list->GetItemText(0, column).utf8_string());
  // A missing file shows "なし" with "×" and dashes in every password column, not the crosses of a
  // protected file.
  EXPECT_EQ(row, (V{missing, "なし  ×", "－", "－", "－"}));
  EXPECT_EQ(list->GetItemText(1, 1).utf8_string(), "1.4  ○");
  EXPECT_EQ(ui::wx::WindowOf(form->StaticText1)->GetLabel().utf8_string(),
            "完了　開けないファイル 1 件");
  // In the result text the version field is NG(FileNotFound) and the open-without-password field
  // is "--".
  EXPECT_EQ(form->ResultCsvText(),
            missing + ",NG(FileNotFound),--,NG,NG\r\n" + plain + ",OK,OK,NG,NG\r\n");
  form->Hide();
}

// Run by the test below in a session of one language (LANG).
TEST_F(KettrinWindow, DISABLED_TheListDialogHasATitleAndSpeaksTheSessionsLanguage) {
  auto form = Form();
  form->Show();
  ui::wx::Settle();
  // The reader is made before the button is pressed, so it is in place when the dialog opens.
  DialogReader reader;
  Press(form->Button1);  // 参照
  EXPECT_TRUE(reader.Done());
  EXPECT_EQ(reader.Title(), "処理CSVの選択");
  ExpectTheSessionsWords(reader);
  form->Hide();
}

TEST(KettrinLocale, TheListDialogSpeaksTheSessionsLanguage) {
  RunInEachSessionLanguage(
      "KettrinWindow.DISABLED_TheListDialogHasATitleAndSpeaksTheSessionsLanguage");
}

// Run by the tests below, once per screen and desktop scale.
TEST_F(KettrinWindow, DISABLED_FitsTheScreenWithEveryControlReachable) {
  const int ppi = DesktopPixelsPerInch();
  const std::string plain = Qpdf("plain.pdf", {});
  auto form = Form();
  CheckSettings.CsvPath = List({plain + ",,,1.4", plain + ",user,owner,1.5"});
  form->Show();
  ui::wx::Settle(500);  // the window manager frames and places the window
  EXPECT_NEAR(form->ClientWidth(), 539 * ppi / 96.0, 1);
  // A fatal failure inside the helper ends this test here, before Hide.
  ASSERT_NO_FATAL_FAILURE(ExpectFitsTheWorkArea(*form, "kettrin_window"));
  form->Hide();
}

TEST(KettrinLayout, EveryControlIsReachableOnA1366x768ScreenAtEveryScale) {
  // The window manager frames and places the window, so the work-area check measures a real frame;
  // each screen size runs the same disabled test at every scale.
  SV_REQUIRE_JUDGES("openbox");
  RunOnScreenAtEveryScale("KettrinWindow.DISABLED_FitsTheScreenWithEveryControlReachable",
                          "1366x768");
}

TEST(KettrinLayout, EveryControlIsReachableOnA1920x1080ScreenAtEveryScale) {
  SV_REQUIRE_JUDGES("openbox");
  RunOnScreenAtEveryScale("KettrinWindow.DISABLED_FitsTheScreenWithEveryControlReachable",
                          "1920x1080");
}
