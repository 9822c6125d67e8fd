// Work folders: made new and private, removed with what is in them; leftovers swept from a folder.
// No link is followed: what a link in them names is never removed.
#include "platform/WorkFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/platform/FileTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using sv::test::AllNames;
using sv::test::Mode;
using sv::test::ReadFile;
using sv::test::TempDir;
using sv::test::WriteFile;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// A file and a folder outside, and links to them in folder.
void PlantLinks(const TempDir& dir, const std::string& folder) {
  fs::create_directories(dir / "outside/deep");
  WriteFile(dir / "outside/keep.pdf", "keep");
  WriteFile(dir / "outside/deep/keep.pdf", "keep");
  fs::create_symlink(dir / "outside/keep.pdf", folder + "file-link");
  fs::create_directory_symlink(dir / "outside", folder + "folder-link");
}

void ExpectOutsideIntact(const TempDir& dir) {
  EXPECT_EQ(ReadFile(dir / "outside/keep.pdf"), "keep");
  EXPECT_EQ(ReadFile(dir / "outside/deep/keep.pdf"), "keep");
}

}  // namespace

TEST(WorkFolder, IsMadeNewAndPrivateAndGoesWithEverythingInIt) {
  TempDir dir;
  fs::create_directory(dir / "temp");
  const mode_t mask = ::umask(0);
  WorkFolder a, b;
  std::string error;
  ASSERT_TRUE(a.Make(dir / "temp", ".~tool", &error)) << error;
  ASSERT_TRUE(b.Make(dir / "temp/", ".~tool", &error)) << error;
  ::umask(mask);
  EXPECT_NE(a.Path(), b.Path());
  for (const WorkFolder* w : {&a, &b}) {
    const std::string name = fs::path(w->Path().substr(0, w->Path().size() - 1)).filename();
    EXPECT_EQ(w->Path(), dir / "temp/" + name + "/");
    EXPECT_EQ(name.size(), 16u) << name;
    EXPECT_EQ(name.rfind(".~tool", 0), 0u) << name;
    EXPECT_EQ(Mode(w->Path()), 0700u);
  }
  // What a program leaves there, links to what lies outside among it.
  fs::create_directories(a.Path() + "sub/subsub");
  WriteFile(a.Path() + "$output.pdf", "out");
  WriteFile(a.Path() + "sub/subsub/x", "x");
  ::chmod((a.Path() + "sub").c_str(), 0500);  // its own, but not writable
  PlantLinks(dir, a.Path());
  PlantLinks(dir, a.Path() + "sub/subsub/");
  a.Remove();
  EXPECT_FALSE(a.IsMade());
  EXPECT_EQ(a.Path(), "");
  EXPECT_EQ(AllNames(dir / "temp"),
            V{fs::path(b.Path().substr(0, b.Path().size() - 1)).filename().string()});
  ExpectOutsideIntact(dir);
  {
    WorkFolder c;
    ASSERT_TRUE(c.Make(dir / "temp", ".~x"));
  }
  EXPECT_EQ(AllNames(dir / "temp").size(), 1u);

  // A folder put in its place by its name is not removed.
  const std::string path = b.Path().substr(0, b.Path().size() - 1);
  fs::rename(path, dir / "moved");
  fs::create_directory(path);
  WriteFile(path + "/other", "other");
  b.Remove();
  EXPECT_EQ(ReadFile(path + "/other"), "other");
  EXPECT_TRUE(fs::exists(dir / "moved"));
}

TEST(WorkFolder, IsNotMadeThroughALinkOrWhereThereIsNoFolder) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  WriteFile(dir / "file", "");
  for (const char* parent : {"link", "file", "none"}) {
    SCOPED_TRACE(parent);
    WorkFolder w;
    std::string error;
    EXPECT_FALSE(w.Make(dir / parent, ".~tool", &error));
    EXPECT_NE(error.find(dir / parent), std::string::npos) << error;
    EXPECT_FALSE(w.IsMade());
  }
  EXPECT_TRUE(fs::is_empty(dir / "real"));
}

TEST(RemoveLeftovers, RemovesWhatMatchesHiddenOrNotAndFollowsNoLink) {
  TempDir dir;
  const std::string temp = dir / "temp/";
  fs::create_directories(temp + ".~toolabc/inner");
  WriteFile(temp + ".~toolabc/inner/.~in1.pdf", "copy");
  WriteFile(temp + ".~in2.pdf", "copy");
  WriteFile(temp + "keep.txt", "keep");
  PlantLinks(dir, temp);
  fs::create_directory_symlink(dir / "outside", temp + ".~toollink");
  auto leftover = [](const std::string& name) {
    return name.rfind(".~tool", 0) == 0 || name.rfind(".~in", 0) == 0;
  };
  std::string error;
  EXPECT_TRUE(RemoveLeftovers(temp, leftover, &error)) << error;
  EXPECT_EQ(AllNames(temp), (V{"file-link", "folder-link", "keep.txt"}));
  ExpectOutsideIntact(dir);
  // Nothing to sweep, or no folder at all: nothing to do.
  EXPECT_TRUE(RemoveLeftovers(temp, leftover));
  EXPECT_TRUE(RemoveLeftovers(dir / "none", leftover));
  // A link as the folder is not swept through.
  fs::create_directory_symlink(dir / "outside", dir / "link");
  EXPECT_FALSE(RemoveLeftovers(
      dir / "link", [](const std::string&) { return true; }, &error));
  ExpectOutsideIntact(dir);

  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to be made";
  // Another user's folder is not swept.
  fs::create_directory(dir / "theirs");
  WriteFile(dir / "theirs/.~in3.pdf", "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 4711, 4711), 0);
  EXPECT_FALSE(RemoveLeftovers(dir / "theirs", leftover, &error));
  EXPECT_EQ(ReadFile(dir / "theirs/.~in3.pdf"), "theirs");
}

namespace {

// A child process that makes a held work folder in parent, writes a file in it, says the folder's
// path on a pipe and then waits to be killed; its pid, the folder's path in path.
pid_t HoldInChild(const std::string& parent, std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    WorkFolder w;
    if (!w.Make(parent, ".~check", nullptr, true)) ::_exit(1);
    WriteFile(w.Path() + "$output.pdf", "decrypted");
    const std::string made = w.Path() + "\n";
    if (::write(fds[1], made.data(), made.size()) != static_cast<ssize_t>(made.size())) ::_exit(1);
    for (;;)
      ::pause();
  }
  ::close(fds[1]);
  path.clear();
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n')
    path += c;
  ::close(fds[0]);
  return pid;
}

bool Killed(pid_t pid) {
  int status = 0;
  return ::kill(pid, SIGKILL) == 0 && ::waitpid(pid, &status, 0) == pid;
}

std::string NameOf(const WorkFolder& w) {
  return fs::path(w.Path().substr(0, w.Path().size() - 1)).filename();
}

}  // namespace

TEST(RemoveAbandonedWorkFolders, TakesWhatAnEndedProcessLeftAndNeverALiveOnesFolder) {
  TempDir dir;
  const std::string temp = dir / "temp/";
  fs::create_directory(temp);
  // Live held folders: two of this process, one of another.
  WorkFolder mine, mineToo;
  ASSERT_TRUE(mine.Make(temp, ".~check", nullptr, true));
  ASSERT_TRUE(mineToo.Make(temp, ".~check", nullptr, true));
  WriteFile(mine.Path() + "$output.pdf", "mine");
  std::string theirs;
  const pid_t other = HoldInChild(temp, theirs);
  ASSERT_GT(other, 0);
  ASSERT_FALSE(theirs.empty()) << "the child made no folder";
  // Left by a process that ended before it removed its folder, with links to what lies outside.
  std::string abandoned;
  const pid_t ended = HoldInChild(temp, abandoned);
  ASSERT_FALSE(abandoned.empty());
  ASSERT_TRUE(Killed(ended));
  PlantLinks(dir, abandoned);
  // Of the prefix but no folder, and others' names.
  WriteFile(temp + ".~checkfile", "stray");
  fs::create_directory_symlink(dir / "outside", temp + ".~checklink");
  WriteFile(temp + "keep.txt", "keep");
  fs::create_directory(temp + ".~tool0123456789");

  std::string error;
  EXPECT_TRUE(RemoveAbandonedWorkFolders(temp, ".~check", &error)) << error;
  const std::string theirsName = fs::path(theirs.substr(0, theirs.size() - 1)).filename();
  V live = {NameOf(mine), NameOf(mineToo), theirsName, ".~tool0123456789", "keep.txt"};
  std::sort(live.begin(), live.end());
  EXPECT_EQ(AllNames(temp), live);
  EXPECT_EQ(ReadFile(mine.Path() + "$output.pdf"), "mine");
  EXPECT_EQ(ReadFile(theirs + "$output.pdf"), "decrypted");
  ExpectOutsideIntact(dir);

  // Once the other process is gone, its folder is abandoned too; this process's stay.
  ASSERT_TRUE(Killed(other));
  EXPECT_TRUE(RemoveAbandonedWorkFolders(temp, ".~check", &error)) << error;
  live = {NameOf(mine), NameOf(mineToo), ".~tool0123456789", "keep.txt"};
  std::sort(live.begin(), live.end());
  EXPECT_EQ(AllNames(temp), live);
  // Removed as ever when it is done with.
  mine.Remove();
  mineToo.Remove();
  EXPECT_EQ(AllNames(temp), (V{".~tool0123456789", "keep.txt"}));
  // No folder, or a link as the folder: nothing is swept through it.
  EXPECT_TRUE(RemoveAbandonedWorkFolders(dir / "none", ".~check"));
  fs::create_directory(dir / "outside/.~checkabc");
  fs::create_directory_symlink(dir / "outside", dir / "link");
  EXPECT_FALSE(RemoveAbandonedWorkFolders(dir / "link", ".~check", &error));
  EXPECT_TRUE(fs::exists(dir / "outside/.~checkabc"));
}

TEST(RemoveAbandonedWorkFolders, SweepsNothingWhileAHeldFolderIsBeingMade) {
  // A folder is made before it is locked: while one is being made (the parent held shared, as
  // Make holds it), the sweep leaves everything for a later one.
  TempDir dir;
  const std::string temp = dir / "temp/";
  fs::create_directories(temp + ".~checkabandoned");
  const int parent = ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  ASSERT_EQ(::flock(parent, LOCK_SH), 0);
  std::string error;
  EXPECT_TRUE(RemoveAbandonedWorkFolders(temp, ".~check", &error)) << error;
  EXPECT_TRUE(fs::exists(temp + ".~checkabandoned"));
  // Making another held folder meanwhile is not held up by it.
  WorkFolder w;
  EXPECT_TRUE(w.Make(temp, ".~check", &error, true)) << error;
  ::close(parent);
  EXPECT_TRUE(RemoveAbandonedWorkFolders(temp, ".~check", &error)) << error;
  EXPECT_EQ(AllNames(temp), V{NameOf(w)});
}
