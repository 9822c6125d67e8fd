// The exclusive lock of a file in a folder: one holder at a time, in this process or another; the
// lock file is opened without following a link and only as the running user's own private file;
// a program started while the lock is held does not keep it.
#include "platform/FileLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Process.h"
#include "tests/platform/FileTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using sv::test::Mode;
using sv::test::ReadFile;
using sv::test::TempDir;
using sv::test::WriteFile;
namespace fs = std::filesystem;

namespace {

using R = FileLock::Result;

// Whether a process of its own can take the lock now (it gives it back as it ends).
bool FreeForAnotherProcess(const std::string& folder, const std::string& name) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    FileLock lock;
    ::_exit(lock.Take(folder, name) == R::kTaken ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(FileLock, OneHolderAtATimeInThisProcessOrAnother) {
  TempDir dir;
  FileLock first, second;
  std::string error;
  ASSERT_EQ(first.Take(dir.Path(), "run.lock", &error), R::kTaken) << error;
  EXPECT_TRUE(first.Held());
  EXPECT_EQ(Mode(dir / "run.lock"), 0600u);
  EXPECT_EQ(second.Take(dir.Path(), "run.lock", &error), R::kHeld);
  EXPECT_NE(error.find(dir / "run.lock"), std::string::npos) << error;
  EXPECT_FALSE(second.Held());
  EXPECT_FALSE(FreeForAnotherProcess(dir.Path(), "run.lock"));
  // A lock of another name is another lock.
  EXPECT_EQ(second.Take(dir.Path(), "other.lock"), R::kTaken);
  first.Release();
  EXPECT_FALSE(first.Held());
  EXPECT_TRUE(FreeForAnotherProcess(dir.Path(), "run.lock"));
  EXPECT_EQ(first.Take(dir.Path(), "run.lock"), R::kTaken);
  // The file stays; holding it is what counts.
  EXPECT_TRUE(fs::exists(dir / "run.lock"));
}

TEST(FileLock, AProgramStartedWhileItIsHeldDoesNotKeepIt) {
  TempDir dir;
  FileLock lock;
  ASSERT_EQ(lock.Take(dir.Path(), "run.lock"), R::kTaken);
  std::string error;
  auto child = StartProcess("sleep 600", "", &error, ChildOutput::kDiscard);
  ASSERT_TRUE(child) << error;
  lock.Release();
  EXPECT_TRUE(FreeForAnotherProcess(dir.Path(), "run.lock"));
  child->End(0);
}

TEST(FileLock, OnlyAPrivateRegularFileOfTheRunningUsersOwnIsLockedAndNothingIsFollowed) {
  TempDir dir;
  WriteFile(dir / "target", "target");
  ::chmod((dir / "target").c_str(), 0644);
  fs::create_symlink(dir / "target", dir / "link.lock");
  fs::create_symlink(dir / "none", dir / "dangling.lock");
  fs::create_hard_link(dir / "target", dir / "hard.lock");
  ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.lock");
  struct Case {
    const char* name;
    const char* why;
  } cases[] = {
      {"link.lock", "symbolic link"},        {"dangling.lock", "symbolic link"},
      {"hard.lock", "more than one name"},   {"fifo.lock", "not a regular file"},
      {"folder.lock", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileLock lock;
    std::string error;
    EXPECT_EQ(lock.Take(dir.Path(), c.name, &error), R::kFailed);
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_FALSE(lock.Held());
  }
  // Nothing a name led to was made, changed or locked.
  EXPECT_FALSE(fs::exists(dir / "none"));
  EXPECT_EQ(ReadFile(dir / "target"), "target");
  EXPECT_EQ(Mode(dir / "target"), 0644u);
  fs::remove(dir / "hard.lock");
  EXPECT_TRUE(FreeForAnotherProcess(dir.Path(), "target"));

  // A lock file of the running user's own that others could read becomes private.
  WriteFile(dir / "open.lock", "");
  ::chmod((dir / "open.lock").c_str(), 0666);
  FileLock lock;
  EXPECT_EQ(lock.Take(dir.Path(), "open.lock"), R::kTaken);
  EXPECT_EQ(Mode(dir / "open.lock"), 0600u);

  // Another user's file is not taken, even by root.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's lock file needs root to be made";
  WriteFile(dir / "theirs.lock", "");
  ASSERT_EQ(::chown((dir / "theirs.lock").c_str(), 4711, 4711), 0);
  std::string error;
  EXPECT_EQ(lock.Take(dir.Path(), "theirs.lock", &error), R::kFailed);
  EXPECT_NE(error.find("another user's"), std::string::npos) << error;
  EXPECT_TRUE(FreeForAnotherProcess(dir.Path(), "open.lock"));
}
