// A run hands each file to one rewrite once: the new file that takes a file's place is claimed for
// the run before it is there to be listed by a later job of the same folder, and a folder moved
// below another that the walk has not entered yet is not walked twice. The races are made certain
// by the hooks after a commit's rename, before each listed entry is opened and while a file is
// shown.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "apps/sorvane/ToolEngine.h"
#include "platform/Descriptors.h"
#include "platform/Replacement.h"
#include "platform/RtlSysUtils.h"
#include "tests/apps/sorvane/SorvaneTestSupport.h"

using namespace sv::test;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

class WalkOnce : public SorvaneRunTest {
 protected:
  void TearDown() override {
    platform::SetAfterRenameHookForTests(nullptr);
    platform::SetBeforeOpenHookForTests(nullptr);
    SorvaneRunTest::TearDown();
  }
  static std::string Pdf(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    CopyFile(SourceDir() + "examples/plain.pdf", path);
    return path;
  }
  static std::string Version(const std::string& path) {
    return Field(RunCommand({"pdfinfo", path}).out, "PDF version");
  }
};

constexpr auto kLongEnough = std::chrono::seconds(120);

}  // namespace

// Two jobs of one folder (two spellings): the second lists the folder while the first one's new
// a.pdf stands in its place and its commit has not returned yet. The new file was claimed before
// it took the place, so the second job does not rewrite it again.
TEST_F(WalkOnce, ANewFileIsClaimedBeforeItTakesTheFilesPlace) {
  const std::string first = Prog() + "x/./job/", second = Prog() + "x/job/";
  Pdf(second + "a.pdf");
  Pdf(second + "b.pdf");
  // Without security, each job only sets the header's version: a second rewrite would succeed.
  Job(Prog() + "x/./job", [](TJobSettings& j) {
    j.VerEn = 1;
    j.Ver = 0;  // 1.3
  });
  Job(Prog() + "x/job", [](TJobSettings& j) {
    j.VerEn = 1;
    j.Ver = 2;  // 1.5
  });
  auto form = Form();
  ASSERT_EQ(Entries(*form), (V{Prog() + "x/./job", Prog() + "x/job"}));
  std::mutex m;
  std::condition_variable changed;
  bool renamed = false, shownAgain = false, heldForIt = false;
  // a.pdf's commit holds right after its rename until the second job shows a.pdf, which it does
  // once it has listed the folder.
  platform::SetAfterRenameHookForTests([&](const std::string& target) {
    if (target != first + "a.pdf") return;
    std::unique_lock<std::mutex> lock(m);
    renamed = true;
    changed.notify_all();
    heldForIt = changed.wait_for(lock, kLongEnough, [&] { return shownAgain; });
  });
  // The first job opens b.pdf only once a.pdf's new file is in place: the second job lists the
  // folder after that.
  platform::SetBeforeOpenHookForTests([&](const std::string& path) {
    if (path != first + "b.pdf") return;
    std::unique_lock<std::mutex> lock(m);
    changed.wait_for(lock, kLongEnough, [&] { return renamed; });
  });
  platform::SetPendingEventsHook([&] {
    if (CurrentFile != second + "a.pdf") return;
    std::lock_guard<std::mutex> lock(m);
    shownAgain = true;
    changed.notify_all();
  });

  EXPECT_EQ(form->RunAllJobs(), TRunOutcome::kSomeNg);
  EXPECT_TRUE(heldForIt) << "the second job did not come to a.pdf while its commit was held";
  EXPECT_EQ(ReadFile(ResultLogPath()), Lines({first + "a.pdf,OK", first + "b.pdf,OK",
                                              second + "a.pdf,NG", second + "b.pdf,NG"}));
  for (const char* name : {"a.pdf", "b.pdf"})
    EXPECT_EQ(Version(second + name), "1.3") << name;
}

// While the walk enters b/, the folder's owner moves a/ (walked already) below it: the walk meets
// a/ again as b/a/ and does not enter it. Every file is logged once and the run is OK.
TEST_F(WalkOnce, AFolderMovedBelowOneNotWalkedYetIsNotWalkedAgain) {
  const std::string job = Prog() + "job/";
  Pdf(job + "a/1.pdf");
  Pdf(job + "b/2.pdf");
  Job(Prog() + "job", [](TJobSettings& j) {
    j.SubDir = 1;
    j.UserPassWord = "user";
    j.MasterPassWord = "owner";
  });
  auto form = Form();
  bool moved = false;
  platform::SetBeforeOpenHookForTests([&](const std::string& path) {
    if (path != job + "b/" || moved) return;
    fs::rename(job + "a", job + "b/a");
    moved = true;
  });

  EXPECT_EQ(form->RunAllJobs(), TRunOutcome::kAllOk);
  EXPECT_TRUE(moved);
  EXPECT_EQ(ReadFile(ResultLogPath()), Lines({job + "a/1.pdf,OK", job + "b/2.pdf,OK"}));
  for (const std::string& f : {job + "b/a/1.pdf", job + "b/2.pdf"}) {
    EXPECT_NE(RunCommand({"pdfinfo", f}).exitCode, 0) << f;
    EXPECT_EQ(RunCommand({"pdfinfo", "-upw", "user", f}).exitCode, 0) << f;
  }
}
