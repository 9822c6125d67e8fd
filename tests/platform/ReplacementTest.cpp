#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Descriptors.h"
#include "platform/Paths.h"
#include "platform/Replacement.h"
#include "tests/platform/FileTestSupport.h"
#include "tests/support/SystemTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using sv::test::AllNames;
using sv::test::Ansi;
using sv::test::HeldOpen;
using sv::test::Mode;
using sv::test::ReadFile;
using sv::test::TempDir;
using sv::test::WriteFile;
namespace fs = std::filesystem;

TEST(Replacement, WritesThroughItsDescriptorPrivatelyAndKeepsModeAndOwner) {
  TempDir dir;
  const std::string target = dir / "t.pdf";
  WriteFile(target, "old");
  ::chmod(target.c_str(), 0640);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 1234, 4321), 0);
  }
  ASSERT_TRUE(CheckReplaceable(target));
  ReplacementFile file;
  ASSERT_TRUE(file.Create(target));
  const FileIdentity read = file.Target();
  EXPECT_EQ(read.size, 3);
  // Beside the target, hidden from listings, private while it is written.
  EXPECT_EQ(file.TempPath().rfind(dir.Path() + ".~sv", 0), 0u) << file.TempPath();
  EXPECT_EQ(Mode(file.TempPath()), 0600u);
  ASSERT_TRUE(file.Write("%PDF-1.4 new content"));
  ASSERT_TRUE(file.WriteAt(5, "1.7"));
  char head[8];
  EXPECT_EQ(file.ReadAt(0, head, sizeof head), 8);
  EXPECT_EQ(std::string(head, 8), "%PDF-1.7");
  EXPECT_EQ(file.ReadAt(100, head, sizeof head), 0);
  EXPECT_EQ(ReadFile(target), "old");
  ASSERT_TRUE(file.Commit(&read));
  EXPECT_EQ(ReadFile(target), "%PDF-1.7 new content");
  EXPECT_EQ(Mode(target), 0640u);
  if (root) {
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(AllNames(dir.Path()), std::vector<std::string>{"t.pdf"});

  // A new file gets the mode new files get; inside a private scope that is 0600.
  const mode_t mask = ::umask(022);
  {
    ReplacementFile fresh;
    ASSERT_TRUE(fresh.Create(dir / "new.pdf"));
    ASSERT_TRUE(fresh.Write("n"));
    ASSERT_TRUE(fresh.Commit());
  }
  EXPECT_EQ(Mode(dir / "new.pdf"), 0644u);
  {
    PrivateFileScope privateFiles;
    ASSERT_TRUE(WriteFileAtomic(dir / "private.pdf", "p"));
    ASSERT_TRUE(AppendToFile(dir / "log.txt", "l"));
  }
  ::umask(mask);
  EXPECT_EQ(Mode(dir / "private.pdf"), 0600u);
  EXPECT_EQ(Mode(dir / "log.txt"), 0600u);
  ASSERT_TRUE(AppendToFile(dir / "secret.txt", "s", nullptr, 0600));
  EXPECT_EQ(Mode(dir / "secret.txt"), 0600u);

  // Dropped before its commit: gone, the target untouched.
  {
    ReplacementFile dropped;
    ASSERT_TRUE(dropped.Create(target));
    ASSERT_TRUE(dropped.Write("never"));
  }
  EXPECT_EQ(ReadFile(target), "%PDF-1.7 new content");
  EXPECT_EQ(AllNames(dir.Path()),
            (std::vector<std::string>{"log.txt", "new.pdf", "private.pdf", "secret.txt", "t.pdf"}));
}

TEST(Replacement, TargetsThatMayNotBeReplacedStayByteForByte) {
  TempDir dir;
  WriteFile(dir / "victim", "secret");
  ::chmod((dir / "victim").c_str(), 0600);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // the target, made in its own folder
    const char* reason;
  } cases[] = {
      {"a symbolic link", [&](const std::string& t) { fs::create_symlink(dir / "victim", t); },
       "symbolic link"},
      {"a file with a second name",
       [](const std::string& t) {
         WriteFile(t, "original");
         fs::create_hard_link(t, t + ".second");
       },
       "more than one name"},
      {"a read-only file",
       [](const std::string& t) {
         WriteFile(t, "original");
         ::chmod(t.c_str(), 0444);
       },
       "read-only"},
      {"a folder", [](const std::string& t) { fs::create_directory(t); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    const std::string target = folder / "t.pdf";
    c.make(target);
    const std::vector<std::string> before = AllNames(folder.Path());
    const unsigned mode = Mode(target);
    std::string error;
    EXPECT_FALSE(CheckReplaceable(target, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    ReplacementFile file;
    ASSERT_TRUE(file.Create(target));
    ASSERT_TRUE(file.Write("new"));
    error.clear();
    EXPECT_FALSE(file.Commit(nullptr, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(AllNames(folder.Path()), before);
    EXPECT_EQ(Mode(target), mode);
    if (!fs::is_directory(target)) {
      EXPECT_EQ(ReadFile(target), fs::is_symlink(target) ? "secret" : "original");
    }
  }
  EXPECT_EQ(ReadFile(dir / "victim"), "secret");
  EXPECT_EQ(Mode(dir / "victim"), 0600u);

  // A file that changed after it was read, or went, keeps what it is now. The file read is held
  // open from Create to Commit, so that a file made again in its place never gets its inode: not
  // even one with the same size and time passes for it.
  const std::string target = dir / "t.pdf";
  for (const char* now : {"the owner's new version", "", "same"}) {
    SCOPED_TRACE(now);
    WriteFile(target, "read");
    ReplacementFile file;
    ASSERT_TRUE(file.Create(target));
    const FileIdentity read = file.Target();
    ASSERT_TRUE(file.Write("rewritten"));
    if (std::string(now) == "same") {
      // As often as it may take a file system to hand a freed inode out again.
      int reused = 0;
      for (int i = 0; i < 20; ++i) {
        fs::remove(target);
        WriteFile(target, "same");
        const timespec times[2] = {read.modified, read.modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        if (st.st_ino == read.inode) ++reused;
      }
      EXPECT_EQ(reused, 0);
      EXPECT_TRUE(HeldOpen(read.device, read.inode));
    } else if (*now) {
      WriteFile(target, now);
    } else {
      fs::remove(target);
    }
    std::string error;
    EXPECT_FALSE(file.Commit(&read, &error));
    EXPECT_NE(error.find(*now ? "changed after it was read" : "gone"), std::string::npos) << error;
    EXPECT_EQ(FileExists(target), *now != 0);
    if (*now) {
      EXPECT_EQ(ReadFile(target), now);
    }
    for (const std::string& name : AllNames(dir.Path()))
      EXPECT_NE(name.rfind(".~sv", 0), 0u) << name;  // the new file is gone
  }
}

// A folder that another user may write: a private file there that links may lead to, and the
// target of a replace.
struct SharedFolder {
  explicit SharedFolder(const std::string& targetContent) {
    WriteFile(victim, "secret");
    ::chmod(victim.c_str(), 0600);
    WriteFile(target, targetContent);
    ::chmod(target.c_str(), 0666);
  }
  TempDir dir;
  const std::string victim = dir / "victim", target = dir / "t.pdf";
};

TEST(Replacement, ALinkSwappedInAtTheTemporaryNameIsNeverFollowed) {
  SharedFolder f("old");
  const std::string &victim = f.victim, &target = f.target;
  ReplacementFile file;
  ASSERT_TRUE(file.Create(target));
  ASSERT_TRUE(file.Write("new"));
  // Another user of the folder puts a link to the victim at the temporary file's name.
  fs::remove(file.TempPath());
  fs::create_symlink(victim, file.TempPath());
  const std::string planted = file.TempPath();
  std::string error;
  EXPECT_FALSE(file.Commit(nullptr, &error));
  EXPECT_NE(error.find("temporary file was replaced"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(victim), "secret");
  EXPECT_EQ(Mode(victim), 0600u);
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(Mode(target), 0666u);
  EXPECT_TRUE(fs::is_symlink(planted));  // not this program's to remove
}

TEST(Replacement, AThreadSwappingLinksInAtNewFilesNeverReachesTheirTarget) {
  SharedFolder f("version 0");
  const std::string &victim = f.victim, &target = f.target;
  const TempDir& dir = f.dir;
  // As soon as a temporary file appears, it is replaced by a link to the victim.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread attacker([&] {
    alignas(inotify_event) char buf[4096];
    while (!stop) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      ssize_t n = ::read(watch, buf, sizeof buf);
      for (char* at = buf; n > 0 && at < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(at);
        at += sizeof(inotify_event) + e->len;
        if (e->len == 0 || std::string(e->name).rfind(".~sv", 0) != 0) continue;
        const std::string temp = dir.Path() + e->name;
        struct stat st {};
        if (::lstat(temp.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;  // its own link
        if (::unlink(temp.c_str()) == 0 && ::symlink(victim.c_str(), temp.c_str()) == 0) ++swaps;
      }
    }
  });
  std::string last = "version 0";
  for (int i = 1; i <= 40 && !fs::is_symlink(target); ++i) {
    const std::string version = "version " + std::to_string(i);
    const bool ok = WriteFileAtomic(target, version);
    if (fs::is_symlink(target)) {
      // The link went in between the last check and the rename: said, not taken for success.
      EXPECT_FALSE(ok);
      break;
    }
    if (ok) last = version;
    EXPECT_EQ(ReadFile(target), last);
    EXPECT_EQ(Mode(target), 0666u);
  }
  stop = true;
  attacker.join();
  ::close(watch);
  EXPECT_EQ(ReadFile(victim), "secret");
  EXPECT_EQ(Mode(victim), 0600u);
  RecordProperty("swaps", swaps.load());
}

TEST(Replacement, AnAdoptedFileIsMovedOverTheTargetWithTheTargetsModeAndIdentityCheck) {
  TempDir dir;
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "job");
  const std::string work = dir / "work/out.pdf", target = dir / "job/t.pdf";
  WriteFile(target, "old");
  ::chmod(target.c_str(), 0640);
  WriteFile(work, "%PDF-1.7 made elsewhere");
  ::chmod(work.c_str(), 0644);
  struct stat made {};
  ASSERT_EQ(::stat(work.c_str(), &made), 0);
  {
    ReplacementFile file;
    ASSERT_TRUE(file.Adopt(target, work));
    EXPECT_EQ(Mode(work), 0600u);  // private until it takes the target's place
    EXPECT_EQ(ReadFile(target), "old");
    ASSERT_TRUE(file.Commit(&file.Target()));
  }
  // Moved, not copied: the target is the work file itself, with the target's mode.
  struct stat now {};
  ASSERT_EQ(::stat(target.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, made.st_ino);
  EXPECT_EQ(ReadFile(target), "%PDF-1.7 made elsewhere");
  EXPECT_EQ(Mode(target), 0640u);
  EXPECT_EQ(AllNames(dir / "work"), std::vector<std::string>{});
  EXPECT_EQ(AllNames(dir / "job"), std::vector<std::string>{"t.pdf"});

  // A target that changed since it was read keeps its new version; the adopted file goes.
  WriteFile(work, "second");
  {
    ReplacementFile file;
    ASSERT_TRUE(file.Adopt(target, work));
    const FileIdentity read = file.Target();
    WriteFile(target, "the owner's new version");
    std::string error;
    EXPECT_FALSE(file.Commit(&read, &error));
    EXPECT_NE(error.find("changed after it was read"), std::string::npos) << error;
  }
  EXPECT_EQ(ReadFile(target), "the owner's new version");
  EXPECT_EQ(AllNames(dir / "work"), std::vector<std::string>{});

  // Files that are not taken stay as they are: the caller copies them instead.
  WriteFile(dir / "victim", "secret");
  struct Case {
    const char* what;
    std::function<void()> make;  // at work
    bool asRootOnly = false;
  } cases[] = {
      {"a symbolic link", [&] { fs::create_symlink(dir / "victim", work); }},
      {"a file with a second name",
       [&] {
         WriteFile(work, "w");
         fs::create_hard_link(work, dir / "work/second");
       }},
      {"a folder", [&] { fs::create_directory(work); }},
      {"nothing", [] {}},
      {"another user's file",
       [&] {
         WriteFile(work, "w");
         ASSERT_EQ(::chown(work.c_str(), 1234, 1234), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asRootOnly && ::geteuid() != 0) continue;
    fs::remove_all(dir / "work");
    fs::create_directories(dir / "work");
    c.make();
    const std::vector<std::string> before = AllNames(dir / "work");
    {
      ReplacementFile file;
      std::string error;
      EXPECT_FALSE(file.Adopt(target, work, &error));
      EXPECT_NE(error.find(work), std::string::npos) << error;
      EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(AllNames(dir / "work"), before);
    EXPECT_EQ(ReadFile(target), "the owner's new version");
    EXPECT_EQ(ReadFile(dir / "victim"), "secret");
  }
}

TEST(AtomicReplace, ReplacesWholeKeepsModeAndFollowsLinks) {
  TempDir dir;
  std::string target = dir / "t.pdf";
  WriteFile(target, "old");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(target, "new content"));
  EXPECT_EQ(ReadFile(target), "new content");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  fs::create_symlink(target, dir / "link.pdf");
  ASSERT_TRUE(WriteFileAtomic(dir / "link.pdf", "through the link"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
  EXPECT_EQ(ReadFile(target), "through the link");

  // Japanese names: CP932 at the interface, UTF-8 on the disk.
  ASSERT_TRUE(WriteFileAtomic(dir.Path() + Ansi("日本語.pdf"), "j"));
  EXPECT_EQ(ReadFile(dir / "日本語.pdf"), "j");
  EXPECT_TRUE(FileExists(dir.Path() + Ansi("日本語.pdf")));
  EXPECT_EQ(FileSize(dir.Path() + Ansi("日本語.pdf")), 1);
  EXPECT_EQ(AllNames(dir.Path()), (std::vector<std::string>{"link.pdf", "t.pdf", "日本語.pdf"}));
}

TEST(AtomicReplace, FailuresLeaveTargetAndFolderAsTheyWere) {
  TempDir dir;
  std::string target = dir / "t.pdf";
  WriteFile(target, "original");
  std::string error;
  EXPECT_FALSE(CopyFile(dir / "missing.pdf", target, false, &error));
  EXPECT_NE(error.find("missing.pdf"), std::string::npos) << error;
  EXPECT_FALSE(CopyFile(dir.Path(), target));  // a folder is no source
  fs::create_directory(dir / "folder.pdf");
  EXPECT_FALSE(WriteFileAtomic(dir / "folder.pdf", "x"));
  EXPECT_FALSE(WriteFileAtomic(dir / "no/such/t.pdf", "x"));
  WriteFile(dir / "src.pdf", "source");
  EXPECT_FALSE(CopyFile(dir / "src.pdf", target, true));
  EXPECT_EQ(ReadFile(target), "original");
  EXPECT_EQ(AllNames(dir.Path()), (std::vector<std::string>{"folder.pdf", "src.pdf", "t.pdf"}));

  ASSERT_TRUE(CopyFile(dir / "src.pdf", target));
  EXPECT_EQ(ReadFile(target), "source");
  EXPECT_EQ(ReadFile(dir / "src.pdf"), "source");
}

TEST(Replacement, ACommitOnAnotherThreadTakesTheFileModeMaskOfItsCreation) {
  // The thread that commits must not read the process's mask: another thread may hold a private
  // scope (mask 077) just then, and reading it means setting it for a moment.
  TempDir dir;
  WriteFile(dir / "old.pdf", "old");
  ::chmod((dir / "old.pdf").c_str(), 0640);
  const mode_t mask = ::umask(022);
  ReplacementFile fresh, over;
  ASSERT_TRUE(fresh.Create(dir / "new.pdf"));
  ASSERT_TRUE(fresh.Write("n"));
  ASSERT_TRUE(over.Create(dir / "old.pdf"));
  const FileIdentity read = over.Target();
  ASSERT_TRUE(over.Write("o"));
  bool freshDone = false, overDone = false;
  {
    PrivateFileScope privateFiles;
    std::thread committer([&] {
      freshDone = fresh.Commit();
      overDone = over.Commit(&read);
    });
    committer.join();
    EXPECT_EQ(::umask(077), 077u);
  }
  ::umask(mask);
  EXPECT_TRUE(freshDone);
  EXPECT_TRUE(overDone);
  EXPECT_EQ(Mode(dir / "new.pdf"), 0644u);
  EXPECT_EQ(Mode(dir / "old.pdf"), 0640u);
  EXPECT_EQ(ReadFile(dir / "old.pdf"), "o");
  EXPECT_EQ(AllNames(dir.Path()), (std::vector<std::string>{"new.pdf", "old.pdf"}));
}

TEST(Replacement, AnOwnFileInAnOpenedFolderIsMadeThereAndNothingElseIsReplaced) {
  TempDir dir;
  fs::create_directory(dir / "a");
  std::shared_ptr<FolderHandle> opened = OpenFolderPath(dir / "a");
  ASSERT_TRUE(opened);
  const FolderHandle& folder = *opened;
  EXPECT_EQ(folder.Path(), dir / "a/");
  // The folder's path names another folder by the time the file is written.
  fs::rename(dir / "a", dir / "moved");
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "a");
  const mode_t mask = ::umask(0);
  EXPECT_TRUE(WriteOwnFileIn(folder, "r.csv", "first"));
  EXPECT_TRUE(WriteOwnFileIn(folder, "r.csv", "second"));  // its own, replaced
  ::umask(mask);
  EXPECT_EQ(ReadFile(dir / "moved/r.csv"), "second");
  EXPECT_EQ(Mode(dir / "moved/r.csv"), 0600u);
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  // It is read back from there too; a FIFO there is refused without waiting for a writer.
  std::string bytes;
  EXPECT_TRUE(ReadFileBytesIn(folder, "r.csv", bytes));
  EXPECT_EQ(bytes, "second");
  ASSERT_EQ(::mkfifo((dir / "moved/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadFileBytesIn(folder, "fifo", bytes));
  EXPECT_FALSE(ReadFileBytesIn(folder, "none", bytes));
  fs::remove(dir / "moved/fifo");

  // What may not be replaced stays, and so does what it names.
  WriteFile(dir / "target", "target");
  fs::create_symlink(dir / "target", dir / "moved/link.csv");
  fs::create_hard_link(dir / "target", dir / "moved/hard.csv");
  fs::create_directory(dir / "moved/folder.csv");
  const struct {
    const char* name;
    const char* why;
  } refused[] = {{"link.csv", "symbolic link"},
                 {"hard.csv", "hard links"},
                 {"folder.csv", "regular file"},
                 {"", "Invalid"},
                 {"x/y.csv", "Invalid"}};
  for (const auto& r : refused) {
    std::string error;
    EXPECT_FALSE(WriteOwnFileIn(folder, r.name, "new", &error)) << r.name;
    EXPECT_NE(error.find(r.why), std::string::npos) << r.name << ": " << error;
  }
  if (::geteuid() == 0) {
    WriteFile(dir / "moved/other.csv", "other's");
    ASSERT_EQ(::chown((dir / "moved/other.csv").c_str(), 54321, 54321), 0);
    std::string error;
    EXPECT_FALSE(WriteOwnFileIn(folder, "other.csv", "new", &error));
    EXPECT_NE(error.find("another user's"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(dir / "moved/other.csv"), "other's");
  }
  EXPECT_EQ(ReadFile(dir / "target"), "target");
  EXPECT_TRUE(fs::is_symlink(dir / "moved/link.csv"));
  for (const std::string& name : AllNames(dir / "moved"))
    EXPECT_NE(name[0], '.') << name;  // no temporary file left
  EXPECT_FALSE(OpenFolderPath(dir / "missing"));
  FolderHandle none(-1, dir / "missing/");
  EXPECT_FALSE(WriteOwnFileIn(none, "r.csv", "x"));
}

// An unnamed new file is named through /proc where the kernel refuses linkat by descriptor
// (AT_EMPTY_PATH) to a process without privilege, as Debian's own does: every rewrite of the
// library by an ordinary user depends on that name. Forced here, as an ordinary user.
TEST(Replacement, AnUnnamedFileIsNamedThroughProcByAnOrdinaryUser) {
  TempDir dir;
  const int probe = ::open(dir.Path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "the file system of " << dir.Path() << " refuses O_TMPFILE";
  ::close(probe);
  constexpr uid_t kUser = 4711;
  const bool root = ::geteuid() == 0;
  if (root) SV_REQUIRE_TEMP_REACHABLE_BY_OTHERS();
  const std::string folder = dir / "job/", target = folder + "t.pdf", note = folder + "note";
  fs::create_directories(folder);
  WriteFile(target, "old");
  ::chmod(target.c_str(), 0644);
  if (root) {
    ::chmod(dir.Path().c_str(), 0711);
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chown(target.c_str(), kUser, kUser), 0);
  }
  auto rewrite = [&] {
    std::string error = "not unnamed";
    std::unique_ptr<OpenedFile> opened = OpenedFile::OpenPath(target, &error);
    ReplacementFile file;
    const bool done = opened && file.CreateFor(*opened, &error, true) && file.Unnamed() &&
                      file.Write("new", &error) && file.Commit(&opened->Identity(), &error);
    WriteFile(note, done ? "committed" : error);
    return done;
  };
  SetEmptyPathLinksForTests(false);
  const bool done = root ? sv::test::AsUser(kUser, {kUser}, rewrite) : rewrite();
  SetEmptyPathLinksForTests(true);
  EXPECT_TRUE(done);
  EXPECT_EQ(ReadFile(note), "committed");
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(Mode(target), 0644u);
  fs::remove(note);
  EXPECT_EQ(AllNames(folder), std::vector<std::string>{"t.pdf"});
}
