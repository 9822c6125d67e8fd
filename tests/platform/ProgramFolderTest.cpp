// Whether a program folder is its administrator's own: a table of layouts, each with the one
// thing another user could write, against the check that a program run as root makes at start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TestSupport.h"

using sv::test::TempDir;
using sv::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Any user id other than the one running the test; the root-only cases give files to it so that
// they belong to someone else.
constexpr uid_t kOtherUser = 54321;

// The entries below the program folder that the check is asked about; pdfinfo is not made by
// Layout, and the passing cases show that a missing entry is no fault.
const std::vector<std::string> kEntries = {"bin", "setting", "svui_wx.so", "bin/AHPDFToolCmd26",
                                           "pdfinfo"};

// Each case builds its own layout in a fresh folder, so no change carries over into the next case.
struct Layout {
  TempDir base;  // the folder above the program folder
  // Depends on base being declared before prog, so that base exists when prog is initialized from
  // it.
  std::string prog = base / "prog/";
  Layout() {
    fs::create_directories(prog + "bin");
    fs::create_directories(prog + "setting");
    for (const std::string& f : {base / "tool", prog + "svui_wx.so"})
      WriteFile(f, "x");
    // The link leads out of the program folder, so a fault in base/tool is expected to be reported
    // under the link's own path.
    fs::create_symlink(base / "tool", prog + "bin/AHPDFToolCmd26");
    for (const std::string& p : {prog, prog + "bin", base / "tool", prog + "svui_wx.so"})
      ::chmod(p.c_str(), 0755);
    ::chmod((prog + "setting").c_str(), 0700);
    // Points the program folder here until the destructor resets it, so ProgramFolderIsProtected
    // inspects this layout.
    platform::SetProgramFolderForTests(prog, "Sorvane");
  }
  ~Layout() { platform::SetProgramFolderForTests(""); }
};

}  // namespace

TEST(ProgramFolder, IsProtectedOnlyWhenNoOtherUserCanWriteItOrWhatItRuns) {
  using Change = std::function<void(Layout&)>;
  // Builds a change that sets the mode of an entry relative to prog; an empty name means prog
  // itself.
  auto mode = [](const char* name, mode_t m) {
    return [=](Layout& l) { ::chmod((l.prog + name).c_str(), m); };
  };
  // lchown gives away the entry itself, not what a link leads to, and it needs root.
  auto owner = [](const char* name) {
    return [=](Layout& l) {
      ASSERT_EQ(::lchown((l.prog + name).c_str(), kOtherUser, kOtherUser), 0) << name;
    };
  };
  // The problem text is compared in the program's ANSI encoding, so the expected phrases are
  // converted the same way.
  const std::string groupOrOthers = platform::Utf8ToAnsi("グループか他のユーザーが書き込めます");
  const std::string notRoot = platform::Utf8ToAnsi("所有者が root ではありません");
  const struct {
    const char* what;
    Change change;
    // Joined to the base folder; an empty string names the base folder itself.
    const char* named;  // below the base folder; null when the folder passes
    bool asRoot;        // needs root to give a file to another user
    bool owned;         // refused for its owner, else for its mode
  } cases[] = {
      {"as laid out", [](Layout&) {}, nullptr, false, false},
      {"nothing beside the program",
       [](Layout& l) {
         fs::remove_all(l.prog + "bin");
         fs::remove_all(l.prog + "setting");
         fs::remove(l.prog + "svui_wx.so");
       },
       nullptr, false, false},
      {"program folder group-writable", mode("", 0775), "prog", false, false},
      {"program folder world-writable", mode("", 0757), "prog", false, false},
      {"program folder sticky and world-writable", mode("", 01777), "prog", false, false},
      {"bin group-writable", mode("bin", 0775), "prog/bin", false, false},
      {"bin world-writable", mode("bin", 0757), "prog/bin", false, false},
      {"setting world-writable", mode("setting", 0777), "prog/setting", false, false},
      {"module group-writable", mode("svui_wx.so", 0775), "prog/svui_wx.so", false, false},
      {"module world-writable", mode("svui_wx.so", 0666), "prog/svui_wx.so", false, false},
      {"the tool behind its link world-writable",
       [](Layout& l) { ::chmod((l.base / "tool").c_str(), 0777); }, "prog/bin/AHPDFToolCmd26",
       false, false},
      {"a folder above it world-writable", [](Layout& l) { ::chmod(l.base.Path().c_str(), 0777); },
       "", false, false},
      {"a folder above it world-writable with the sticky bit",
       [](Layout& l) { ::chmod(l.base.Path().c_str(), 01777); }, nullptr, false, false},
      {"program folder of another user", owner(""), "prog", true, true},
      {"bin of another user", owner("bin"), "prog/bin", true, true},
      {"setting of another user", owner("setting"), "prog/setting", true, true},
      {"module of another user", owner("svui_wx.so"), "prog/svui_wx.so", true, true},
      {"pdfinfo of another user",
       [](Layout& l) {
         WriteFile(l.prog + "pdfinfo", "#!/bin/sh\n");
         ::chmod((l.prog + "pdfinfo").c_str(), 0755);
         ASSERT_EQ(::chown((l.prog + "pdfinfo").c_str(), kOtherUser, 0), 0);
       },
       "prog/pdfinfo", true, true},
      {"a folder above it of another user",
       [](Layout& l) { ASSERT_EQ(::chown(l.base.Path().c_str(), kOtherUser, 0), 0); }, "", true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a file to another user needs root, so without it these cases are reported and skipped
    // instead of failing.
    if (c.asRoot && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.what << "\n";
      continue;
    }
    Layout layout;
    c.change(layout);
    std::string problem;
    // The folder should pass exactly when the case names no entry.
    const bool passed = platform::ProgramFolderIsProtected(kEntries, &problem);
    EXPECT_EQ(passed, c.named == nullptr) << problem;
    // When the check wrongly passed, the expectation above has already failed and there is no
    // message to inspect.
    if (!c.named || passed) continue;
    const std::string path = fs::path(layout.base / c.named).lexically_normal().string();
    // A trailing slash is dropped unless the path is just "/"; for example, a base of "/tmp/t1/"
    // with named "" is expected to appear as "/tmp/t1".
    const std::string shown =
        path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    // The message must start with the offending path followed by a space.
    EXPECT_EQ(problem.rfind(shown + " ", 0), 0u) << problem;
    // The owned flag selects which phrase to look for: the owner phrase or the write-mode phrase.
    EXPECT_NE(problem.find(c.owned ? notRoot : groupOrOthers), std::string::npos) << problem;
  }
}

// The converted text is turned back into UTF-8 and compared, so an argument that comes back with
// any character changed counts as not held.
TEST(ProgramArguments, AreTakenAsTheyAreOrSaidToBeBeyondCodePage932) {
  const struct {
    const char* utf8;
    bool held;
    const char* ansi;  // UTF-8 of what the program sees
  } cases[] = {
      {"/n", true, "/n"},
      {"", true, ""},
      {"/f/tmp/日本語 ＣＳＶ.csv", true, "/f/tmp/日本語 ＣＳＶ.csv"},
      {"/f/tmp/ｶﾅ～.csv", true, "/f/tmp/ｶﾅ～.csv"},
      // Never taken for the name code page 932 would write in its place.
      {"/f/tmp/한국어.csv", false, "/f/tmp/???.csv"},
      {"/f/tmp/café.csv", false, "/f/tmp/caf?.csv"},
      {"/f/tmp/x〜.csv", false, "/f/tmp/x～.csv"},  // held only as ～
      {"/f/tmp/\xff.csv", false, "/f/tmp/?.csv"},   // no UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    // The seed value shows that the output is overwritten even when the argument is not held.
    std::string ansi = "before";
    EXPECT_EQ(platform::ArgumentToAnsi(c.utf8, ansi), c.held);
    EXPECT_EQ(platform::AnsiToUtf8(ansi), c.ansi);
  }
}
