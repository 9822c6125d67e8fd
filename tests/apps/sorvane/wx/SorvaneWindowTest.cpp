// Sorvane's real window under a private Xvfb: its captions, menus and tabs as drawn, a folder
// dropped through the toolkit's drop target, a password typed into the window, "設定保存" and
// "一括処理" pressed, the logs and the output file, and a screenshot for a person to look at.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dnd.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>
#include <wx/wx.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/sorvane/ToolEngine.h"
#include "platform/CodePage.h"
#include "tests/apps/sorvane/SorvaneTestSupport.h"
#include "tests/ui/wx/XvfbDisplay.h"
#include "ui/wx/WxBackend.h"
#include "ui/wx/WxWindows.h"

using namespace sv::test;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

class SorvaneWindow : public SorvaneFormTest {
 protected:
  void SetUp() override {
    // The display first: the application object, made after it, goes before the server ends.
    std::string error;
    if (!StartPrivateDisplay(error)) GTEST_SKIP() << error;
    SorvaneFormTest::SetUp();
    SV_REQUIRE_JUDGES("pdfinfo");
    fs::create_symlink(ProgramDir() + "bin/AHPDFToolCmd26", ToolPath());
    ASSERT_NE(ui::Application().StartBackend(), nullptr);
  }
};

std::string Label(ui::TControl& c) {
  wxWindow* w = ui::wx::WindowOf(c);
  return w ? w->GetLabel().utf8_string() : "<no window>";
}

}  // namespace

TEST_F(SorvaneWindow, ADroppedFolderIsRunFromTheWindowWithATypedPassword) {
  const std::string data = Folder("data");
  CopyFile(SourceDir() + "examples/info.pdf", data + "/info.pdf");
  auto form = Form();
  form->Show();
  ui::wx::Settle();

  auto* frame = dynamic_cast<wxFrame*>(ui::wx::WindowOf(*form));
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->IsShown());
  EXPECT_EQ(frame->GetLabel().utf8_string(), "Sorvane");
  EXPECT_EQ(frame->GetClientSize(), wxSize(form->ClientWidth(), form->ClientHeight()));
  wxMenuBar* bar = frame->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  V menus;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i)
    menus.push_back(bar->GetMenuLabelText(i).utf8_string());
  EXPECT_EQ(menus, (V{"ファイル", "編集", "その他"}));
  auto* tabs = Win<wxNotebook>(form->PageControl1);
  ASSERT_EQ(tabs->GetPageCount(), 2u);
  EXPECT_EQ(tabs->GetPageText(0).utf8_string(), "動作");
  EXPECT_EQ(tabs->GetPageText(1).utf8_string(), "About");
  EXPECT_EQ(tabs->GetSelection(), 0);
  EXPECT_EQ(Label(form->CheckBox_sEN), "セキュリティを使用する");
  EXPECT_EQ(Label(form->CheckBox_sAC), "アクセシビリティのための内容抽出");
  EXPECT_EQ(Label(form->GroupBoxRestrict), "ＰＤＦへの制限");
  EXPECT_EQ(Label(form->SpeedButtonAll), "一括処理");
  EXPECT_EQ(Label(form->StaticState), "フォルダをドロップしてください");
  EXPECT_TRUE(Win<wxTextCtrl>(form->EditUserPW)->HasFlag(wxTE_PASSWORD));
  auto* versions = dynamic_cast<wxItemContainer*>(ui::wx::WindowOf(form->ComboBoxPDFVer));
  ASSERT_NE(versions, nullptr);
  EXPECT_EQ(versions->GetCount(), 5u);
  EXPECT_EQ(versions->GetString(4).utf8_string(), "１．７　アンテナハウスエンジン");

  // A folder dropped from a file manager becomes the selected job.
  auto* target = dynamic_cast<wxFileDropTarget*>(ui::wx::ClientWindowOf(*form)->GetDropTarget());
  ASSERT_NE(target, nullptr);
  wxArrayString names;
  names.Add(wxString::FromUTF8(data));
  EXPECT_TRUE(target->OnDropFiles(40, 40, names));
  ui::wx::Settle();
  auto* list = Win<wxListBox>(form->ListBoxJob);
  ASSERT_EQ(list->GetCount(), 1u);
  EXPECT_EQ(list->GetString(0).utf8_string(), data);
  EXPECT_EQ(list->GetSelection(), 0);

  // The user types the passwords and a title, ticks printing off, saves, and runs all jobs.
  Win<wxTextCtrl>(form->EditUserPW)->SetValue("window");
  Win<wxTextCtrl>(form->EditmasterPW)->SetValue("owner");
  Win<wxTextCtrl>(form->EditTitle)->SetValue(wxString::FromUTF8("窓から"));
  EXPECT_EQ(JobSettings.UserPassWord, "window");
  EXPECT_EQ(JobSettings.Title, Ansi("窓から"));
  Press(form->SpeedButtonSaveSetting);
  EXPECT_EQ(ReadJob(JobIniPath(data)).UserPassWord, "window");
  Press(form->SpeedButtonAll);
  ui::wx::Settle();

  EXPECT_EQ(ReadFile(ResultLogPath()), data + "/info.pdf,OK\r\n");
  EXPECT_EQ(ReadFile(CheckLogPath()), data + "/info.pdf,window,owner,1.3\r\n");
  CommandResult info =
      RunCommand({"pdfinfo", "-enc", "UTF-8", "-upw", "window", data + "/info.pdf"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("PDF version:     1.3"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Title:           窓から"), std::string::npos) << info.out;
  EXPECT_EQ(Label(form->StaticState), "処理終了");
  EXPECT_EQ(Label(form->StaticTextCount), "1/1");
  EXPECT_EQ(Label(form->StaticTextPDF), "info.pdf");

  ui::wx::Settle(200);
  EXPECT_TRUE(ui::wx::SaveScreenshot(*form, ArtifactDir() + "sorvane_window.png"));
  form->PageControl1.SelectPage(1);
  ui::wx::Settle(100);
  EXPECT_EQ(Label(form->LabelVersion), "Ver0.14c");
  EXPECT_TRUE(ui::wx::SaveScreenshot(*form, ArtifactDir() + "sorvane_window_about.png"));
  form->Close();
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SorvaneWindow, TheRealChooserAddsAWaveDashFolderWhoseFilesARunThenProtects) {
  // The wave dash as Linux input methods type it: code page 932 writes it as the full-width
  // tilde's code, which decodes to another name.
  const std::string wave = Prog() + "報告〜2024";
  fs::create_directories(wave);
  CopyFile(SourceDir() + "examples/info.pdf", wave + "/info.pdf");
  JobSettings = TJobSettings();
  JobSettings.UserPassWord = "user";
  JobSettings.MasterPassWord = "owner";
  WriteJobIni(DefaultIniPath());
  auto form = Form();
  form->Show();
  ui::wx::Settle();

  {
    DirectoryDialogUser user(wave);
    form->mmAddDir.Click();  // ファイル → フォルダ追加
    EXPECT_TRUE(user.Done());
  }
  ui::wx::Settle();
  const std::string job = platform::Utf8ToAnsi(wave);
  auto* list = Win<wxListBox>(form->ListBoxJob);
  ASSERT_EQ(list->GetCount(), 1u);
  EXPECT_EQ(Entries(*form), V{job});
  EXPECT_EQ(list->GetSelection(), 0);
  EXPECT_TRUE(FileExists(JobIniPath(job)));
  EXPECT_EQ(ReadJob(JobIniPath(job)).UserPassWord, "user");
  EXPECT_TRUE(shownBoxes_.empty());

  Press(form->SpeedButtonAll);
  ui::wx::Settle();
  EXPECT_EQ(ReadFile(ResultLogPath()), job + "/info.pdf,OK\r\n");
  CommandResult info = RunCommand({"pdfinfo", "-upw", "user", wave + "/info.pdf"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(Field(info.out, "Encrypted").rfind("yes", 0), 0u) << info.out;
  EXPECT_NE(RunCommand({"pdfinfo", wave + "/info.pdf"}).exitCode, 0);  // no password: refused
  form->Close();
}

TEST_F(SorvaneWindow, ADropAndTheRealChooserRefuseACafeFolderWithOneMessageNamingIt) {
  const std::string cafe = Prog() + "café";
  fs::create_directories(cafe);
  auto form = Form();
  form->Show();
  ui::wx::Settle();
  // The toolkit's own message boxes, read as the user reads them.
  auto oldHook = ui::Application().SetMessageBoxHook(nullptr);
  auto oldWHook = ui::Application().SetMessageBoxWHook(nullptr);
  MessageDialogUser reader;

  auto* target = dynamic_cast<wxFileDropTarget*>(ui::wx::ClientWindowOf(*form)->GetDropTarget());
  ASSERT_NE(target, nullptr);
  wxArrayString names;
  names.Add(wxString::FromUTF8(cafe));
  EXPECT_TRUE(target->OnDropFiles(40, 40, names));
  ui::wx::Settle();
  {
    DirectoryDialogUser user(cafe);
    form->mnuAddDir.Click();
    EXPECT_TRUE(user.Done());
  }
  ui::wx::Settle();
  ui::Application().SetMessageBoxWHook(oldWHook);
  ui::Application().SetMessageBoxHook(oldHook);
  EXPECT_EQ(Entries(*form), V{});
  EXPECT_EQ(Win<wxListBox>(form->ListBoxJob)->GetCount(), 0u);
  ASSERT_EQ(reader.Texts().size(), 2u);
  EXPECT_EQ(reader.Texts()[0], reader.Texts()[1]);
  EXPECT_EQ(reader.Texts()[0], "フォルダ「" + cafe +
                                   "」の名前に、このプログラムの設定とログに記録できない文字（é "
                                   "など）が含まれているため、追加できません。フォルダ名を変更し"
                                   "てください。");
  EXPECT_EQ(std::distance(fs::directory_iterator(Prog() + "setting/"), {}), 1);  // default.ini
  form->Close();
}

// Run by the test below, once per scale of the desktop's text (GDK_DPI_SCALE).
TEST_F(SorvaneWindow, DISABLED_IsLaidOutForTheDesktopsTextScale) {
  const int ppi = DesktopPixelsPerInch();
  const std::string data = Folder("data");
  Job(data);
  auto form = Form();
  form->Show();
  ui::wx::Settle(300);
  // The design's client area of 533 x 630 pixels, scaled.
  auto* frame = dynamic_cast<wxFrame*>(ui::wx::WindowOf(*form));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetClientSize(), wxSize(form->ClientWidth(), form->ClientHeight()));
  EXPECT_NEAR(form->ClientWidth(), 533 * ppi / 96.0, 1);
  EXPECT_NEAR(form->SpeedButtonAll.Left(), 416 * ppi / 96.0, 1);
  EXPECT_EQ(LayoutFaults(*form), V{});
  const std::string tag = std::to_string(ppi);
  EXPECT_TRUE(ui::wx::SaveScreenshot(*form, ArtifactDir() + "sorvane_window_" + tag + "dpi.png"));
  form->PageControl1.SelectPage(1);
  ui::wx::Settle(100);
  EXPECT_EQ(LayoutFaults(*form), V{});
  form->Close();
}

TEST(SorvaneLayout, NoCaptionIsCutAndNothingOverlapsAtEveryTextScale) {
  RunAtEveryTextScale("SorvaneWindow.DISABLED_IsLaidOutForTheDesktopsTextScale");
}

namespace {

// Clicks an entry of a list box with the X server's own pointer, as a user does.
void ClickEntry(wxListBox* list, int entry) {
  // The toolkit says which entry lies under a point; the first point of the wanted one is taken.
  const wxSize size = list->GetClientSize();
  for (int y = 1; y < size.y; ++y) {
    if (list->HitTest(wxPoint(4, y)) != entry) continue;
    const wxPoint at = list->ClientToScreen(wxPoint(12, y + 3));
    CommandResult r = RunCommand({"xdotool", "mousemove", "--sync", std::to_string(at.x),
                                  std::to_string(at.y), "click", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ui::wx::Settle(300);
    return;
  }
  ADD_FAILURE() << "entry " << entry << " is not on show";
}

std::string Text(ui::TControl& c) {
  return Win<wxTextCtrl>(c)->GetValue().utf8_string();
}

}  // namespace

TEST_F(SorvaneWindow, AJobThatBecomesTheSelectedOneShowsItsOwnSettingsAndARunGivesItsFilesThem) {
  SV_REQUIRE_JUDGES("xdotool", "qpdf");
  // default.ini: no security, version 1.4, its own title; a listed job with passwords.
  JobSettings = TJobSettings();
  JobSettings.EN = 0;
  JobSettings.Ver = 1;
  JobSettings.Title = Ansi("既定の題");
  WriteJobIni(DefaultIniPath());
  const std::string locked = Folder("locked"), dropped = Folder("dropped");
  const std::string chosen = Folder("chosen");
  for (const std::string& f : {locked, dropped, chosen})
    CopyFile(SourceDir() + "examples/info.pdf", f + "/info.pdf");
  Job(locked, [](TJobSettings& j) {
    j.EN = j.PW = 1;
    j.UserPassWord = "user";
    j.MasterPassWord = "owner";
    j.Title = Ansi("秘密");
    j.Ver = 2;
  });
  auto form = Form();
  form->Show();
  ui::wx::Settle();
  auto* list = Win<wxListBox>(form->ListBoxJob);
  auto* version = Win<wxChoice>(form->ComboBoxPDFVer);
  ASSERT_EQ(list->GetSelection(), 0);
  EXPECT_EQ(Text(form->EditUserPW), "user");

  // A dropped folder: its job, a copy of default.ini, is what the controls show.
  auto* target = dynamic_cast<wxFileDropTarget*>(ui::wx::ClientWindowOf(*form)->GetDropTarget());
  ASSERT_NE(target, nullptr);
  wxArrayString names;
  names.Add(wxString::FromUTF8(dropped));
  EXPECT_TRUE(target->OnDropFiles(40, 40, names));
  ui::wx::Settle();
  ASSERT_EQ(list->GetStringSelection().utf8_string(), dropped);
  for (ui::TControl* e : {&form->EditOpenPW, &form->EditmasterPW, &form->EditUserPW})
    EXPECT_EQ(Text(*e), "") << e->Name();
  EXPECT_EQ(Text(form->EditTitle), "既定の題");
  EXPECT_EQ(version->GetSelection(), 1);
  EXPECT_FALSE(Win<wxCheckBox>(form->CheckBox_sEN)->GetValue());

  // 選択処理 gives its file what the window shows: version 1.4 and no security.
  Press(form->SpeedButtonSel);
  ui::wx::Settle();
  EXPECT_EQ(ReadFile(ResultLogPath()), dropped + "/info.pdf,OK\r\n");
  CommandResult info = RunCommand({"pdfinfo", "-enc", "UTF-8", dropped + "/info.pdf"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(Field(info.out, "PDF version"), "1.4");
  EXPECT_EQ(Field(info.out, "Encrypted"), "no");

  // A chosen folder, likewise.
  {
    DirectoryDialogUser user(chosen);
    form->mmAddDir.Click();
    EXPECT_TRUE(user.Done());
  }
  ui::wx::Settle();
  ASSERT_EQ(list->GetStringSelection().utf8_string(), chosen);
  EXPECT_EQ(Text(form->EditUserPW), "");
  EXPECT_EQ(Text(form->EditTitle), "既定の題");
  EXPECT_EQ(version->GetSelection(), 1);

  // Clicked: the job with passwords shows them again, and its run gives them to its file.
  const int lockedEntry = list->FindString(wxString::FromUTF8(locked), true);
  ClickEntry(list, lockedEntry);
  ASSERT_EQ(list->GetSelection(), lockedEntry);
  EXPECT_EQ(Text(form->EditUserPW), "user");
  EXPECT_EQ(Text(form->EditmasterPW), "owner");
  EXPECT_EQ(Text(form->EditTitle), "秘密");
  EXPECT_EQ(version->GetSelection(), 2);
  // Edited and not saved, then clicked again: its own settings come back.
  Win<wxTextCtrl>(form->EditUserPW)->SetValue("typed");
  Win<wxTextCtrl>(form->EditTitle)->SetValue("typed");
  ClickEntry(list, lockedEntry);
  EXPECT_EQ(Text(form->EditUserPW), "user");
  EXPECT_EQ(Text(form->EditTitle), "秘密");
  EXPECT_EQ(JobSettings.UserPassWord, "user");
  Press(form->SpeedButtonSel);
  ui::wx::Settle();
  EXPECT_EQ(ReadFile(ResultLogPath()), locked + "/info.pdf,OK\r\n");
  EXPECT_NE(RunCommand({"pdfinfo", locked + "/info.pdf"}).exitCode, 0);
  info = RunCommand({"pdfinfo", "-enc", "UTF-8", "-upw", "user", locked + "/info.pdf"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(Field(info.out, "PDF version"), "1.5");
  EXPECT_EQ(Field(info.out, "Title"), "秘密");
  form->Close();
}

TEST_F(SorvaneWindow, TheStatusSaysHowManyWereNgAndWhereTheLogIs) {
  const std::string data = Folder("data");
  CopyFile(SourceDir() + "examples/info.pdf", data + "/a.pdf");
  WriteFile(data + "/b.pdf", "%PDF-1.4\nnot a PDF file\n");
  WriteFile(data + "/c.pdf", "%PDF-1.4\ncut");
  Job(data);
  auto form = Form();
  form->Show();
  ui::wx::Settle();
  Press(form->SpeedButtonAll);
  ui::wx::Settle();
  EXPECT_EQ(ReadFile(ResultLogPath()),
            Lines({data + "/a.pdf,OK", data + "/b.pdf,NG", data + "/c.pdf,NG"}));
  EXPECT_EQ(Label(form->StaticState),
            "処理終了　NG 2 件（結果ログ: " + platform::AnsiToUtf8(ResultLogPath()) + "）");
  wxToolTip* hint = ui::wx::WindowOf(form->StaticState)->GetToolTip();
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->GetTip().utf8_string(), Label(form->StaticState));
  EXPECT_EQ(Label(form->StaticTextPDF), "c.pdf");

  // The job's folder goes: nothing of the last run stays on show.
  fs::remove_all(data);
  Press(form->SpeedButtonSel);
  ui::wx::Settle();
  EXPECT_EQ(ReadFile(ResultLogPath()), data + "/,NG(FileNotFound)\r\n");
  EXPECT_EQ(Label(form->StaticState),
            "処理終了　NG 1 件（結果ログ: " + platform::AnsiToUtf8(ResultLogPath()) + "）");
  EXPECT_EQ(Label(form->StaticTextDir), "");
  EXPECT_EQ(Label(form->StaticTextPDF), "");
  form->Close();
}

TEST_F(SorvaneWindow, AJobFolderTheUserMayNotOpenIsNgInTheLogAndOnTheStatusLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run is made as a second user";
  SV_REQUIRE_TEMP_REACHABLE_BY_OTHERS();
  constexpr uid_t kUser = 4711;
  const std::string closed = Folder("closed"), open = Folder("open");
  CopyFile(SourceDir() + "examples/info.pdf", closed + "/a.pdf");
  CopyFile(SourceDir() + "examples/info.pdf", open + "/b.pdf");
  Job(closed);
  Job(open);
  auto form = Form();
  form->Show();
  ui::wx::Settle();
  // The program folder and the open job are the user's; the closed one stays root's own.
  for (const auto& e : fs::recursive_directory_iterator(Prog()))
    ASSERT_EQ(::lchown(e.path().c_str(), kUser, kUser), 0) << e.path();
  ASSERT_EQ(::chown(Prog().c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown(closed.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
  {
    // The window's run as that user (every thread of the process takes the ids).
    ASSERT_EQ(::setresgid(-1, kUser, -1), 0);
    ASSERT_EQ(::setresuid(-1, kUser, -1), 0);
    Press(form->SpeedButtonAll);
    ui::wx::Settle();
    ASSERT_EQ(::setresuid(-1, 0, -1), 0);
    ASSERT_EQ(::setresgid(-1, 0, -1), 0);
  }
  EXPECT_EQ(ReadFile(ResultLogPath()), Lines({closed + "/,NG", open + "/b.pdf,OK"}));
  EXPECT_EQ(Label(form->StaticState),
            "処理終了　NG 1 件（結果ログ: " + platform::AnsiToUtf8(ResultLogPath()) + "）");
  EXPECT_EQ(ReadFile(closed + "/a.pdf"), ReadFile(SourceDir() + "examples/info.pdf"));
  form->Close();
}

// Run by the tests below, once per screen and desktop scale.
TEST_F(SorvaneWindow, DISABLED_FitsTheScreenWithEveryControlReachable) {
  const int ppi = DesktopPixelsPerInch();
  Job(Folder("data"));
  auto form = Form();
  form->Show();
  ui::wx::Settle(500);  // the window manager frames and places the window
  EXPECT_NEAR(form->ClientWidth(), 533 * ppi / 96.0, 1);
  EXPECT_NEAR(form->SpeedButtonAll.Left(), 416 * ppi / 96.0, 1);
  ASSERT_NO_FATAL_FAILURE(ExpectFitsTheWorkArea(*form, "sorvane_window"));
  // A control that the keyboard reaches is scrolled into view.
  for (ui::TWinControl* c : {static_cast<ui::TWinControl*>(&form->CheckBox_sBT),
                             static_cast<ui::TWinControl*>(&form->EditOpenPW)}) {
    c->SetFocus();
    ui::wx::Settle(100);
    EXPECT_TRUE(SeenWhole(*form, *c)) << c->Name();
  }
  form->PageControl1.SelectPage(1);
  ui::wx::Settle(100);
  EXPECT_EQ(LayoutFaults(*form), V{});
  EXPECT_EQ(UnreachableControls(*form, TestWorkArea()), V{});
  form->Close();
}

TEST(SorvaneLayout, EveryControlIsReachableOnA1366x768ScreenAtEveryScale) {
  SV_REQUIRE_JUDGES("openbox");
  RunOnScreenAtEveryScale("SorvaneWindow.DISABLED_FitsTheScreenWithEveryControlReachable",
                          "1366x768");
}

TEST(SorvaneLayout, EveryControlIsReachableOnA1920x1080ScreenAtEveryScale) {
  SV_REQUIRE_JUDGES("openbox");
  RunOnScreenAtEveryScale("SorvaneWindow.DISABLED_FitsTheScreenWithEveryControlReachable",
                          "1920x1080");
}

namespace {

// A one-page PDF file whose page size and content are written with fractions.
std::string PdfWithFractions() {
  const std::string content = "0.5 w 10.25 20.75 m 300.5 400.125 l S";
  return sv::test::BuildPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Contents 4 0 R >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
}

}  // namespace

// Run by the test below in a session of one language (LANG).
TEST_F(SorvaneWindow, DISABLED_TheChooserSpeaksTheSessionsLanguageAndNumbersKeepTheirPoint) {
  SV_REQUIRE_JUDGES("qpdf");
  const std::string data = Folder("data");
  WriteFile(data + "/sizes.pdf", PdfWithFractions());
  Job(data, [](TJobSettings& j) {
    j.EN = j.PW = 1;
    j.UserPassWord = "user";
    j.MasterPassWord = "owner";
  });
  auto form = Form();
  form->Show();
  ui::wx::Settle();
  {
    DialogReader reader;
    form->mmAddDir.Click();
    EXPECT_TRUE(reader.Done());
    EXPECT_EQ(reader.Title(), "フォルダーの選択");
    ExpectTheSessionsWords(reader);
  }
  // The number texts of the library, whatever the session's locale.
  Press(form->SpeedButtonAll);
  ui::wx::Settle();
  EXPECT_EQ(ReadFile(ResultLogPath()), data + "/sizes.pdf,OK\r\n");
  EXPECT_EQ(ReadFile(CheckLogPath()), data + "/sizes.pdf,user,owner,1.3\r\n");
  const std::string out = data + "/sizes.pdf";
  CommandResult check = RunCommand({"env", "LC_ALL=C", "qpdf", "--check", "--password=owner", out});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  CommandResult info = RunCommand({"env", "LC_ALL=C", "pdfinfo", "-upw", "user", out});
  EXPECT_EQ(Field(info.out, "Page size"), "595.28 x 841.89 pts (A4)") << info.out << info.err;
  CommandResult plain = RunCommand({"env", "LC_ALL=C", "qpdf", "--password=owner", "--decrypt",
                                    "--qdf", "--object-streams=disable", out, "-"});
  EXPECT_NE(plain.out.find("0.5 w 10.25 20.75 m 300.5 400.125 l S"), std::string::npos)
      << plain.out;
  EXPECT_EQ(plain.out.find("595,28"), std::string::npos);
  form->Close();
}

TEST(SorvaneLocale, TheToolkitsDialogsSpeakTheSessionsLanguageWhileNumbersKeepAPoint) {
  RunInEachSessionLanguage(
      "SorvaneWindow.DISABLED_TheChooserSpeaksTheSessionsLanguageAndNumbersKeepTheirPoint");
}
