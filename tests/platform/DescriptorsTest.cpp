#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Descriptors.h"
#include "platform/FolderListing.h"
#include "platform/IniFiles.h"
#include "platform/Paths.h"
#include "platform/PrivateCopy.h"
#include "platform/Replacement.h"
#include "platform/RtlClasses.h"
#include "platform/RtlSysUtils.h"
#include "tests/platform/FileTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using sv::test::AllNames;
using sv::test::Mode;
using sv::test::ReadFile;
using sv::test::TempDir;
using sv::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// The listing entry of name in folder.
FolderEntry Listed(const FolderHandle& folder, const std::string& name) {
  for (const FolderEntry& e : ListFolder(folder))
    if (e.name == name) return e;
  ADD_FAILURE() << name << " is not listed";
  return {};
}

}  // namespace

// An opened folder that cannot be listed (here: no descriptor left) says so instead of passing
// for an empty folder; once a descriptor is free it lists its entries.
TEST(Descriptors, AFolderThatCannotBeListedSaysWhy) {
  TempDir dir;
  WriteFile(dir / "a.pdf", "a");
  std::string error;
  const std::shared_ptr<FolderHandle> folder = OpenJobFolder(dir.Path(), &error);
  ASSERT_TRUE(folder) << error;
  struct rlimit kept {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
  struct rlimit low = kept;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    taken.push_back(fd);
  error.clear();
  const std::vector<FolderEntry> none = ListFolder(*folder, &error);
  const std::string why = error;
  ::close(taken.back());
  taken.pop_back();
  const std::vector<FolderEntry> one = ListFolder(*folder, &error);
  for (int fd : taken)
    ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &kept);
  EXPECT_TRUE(none.empty());
  EXPECT_NE(why.find("cannot list the folder"), std::string::npos) << why;
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].name, "a.pdf");
  EXPECT_EQ(error, "");
}

TEST(Descriptors, AJobFolderIsOpenedWithoutALinkAsItsLastPartAndItsEntriesFromIt) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  fs::create_directories(dir / "a/c");
  fs::create_directory_symlink(dir / "a/b", dir / "a/link");
  const std::string missing = dir / "a/none";
  struct stat b {};
  ASSERT_EQ(::stat((dir / "a/b").c_str(), &b), 0);
  // Spellings of the one folder.
  for (const std::string& path : {dir / "a/b", dir / "a/b/", dir / "a/./b", dir / "a/c/../b/."}) {
    SCOPED_TRACE(path);
    std::string error;
    std::shared_ptr<FolderHandle> folder = OpenJobFolder(path, &error);
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(folder->Device(), b.st_dev);
    EXPECT_EQ(folder->Inode(), b.st_ino);
    EXPECT_EQ(folder->Path(), rtl::IncludeTrailingPathDelimiter(path));
  }
  for (const std::string& path : {dir / "a/link", dir / "a/link/", dir / "a/link/."}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(OpenJobFolder(path, &error));
    EXPECT_EQ(error, "the folder is a symbolic link");
  }
  EXPECT_FALSE(OpenJobFolder(missing));
  EXPECT_EQ(errno, ENOENT);

  // A sub-folder is opened from its parent's descriptor and must be the one listed.
  std::shared_ptr<FolderHandle> a = OpenJobFolder(dir / "a");
  ASSERT_TRUE(a);
  const FolderEntry listed = Listed(*a, "b");
  ASSERT_TRUE(listed.isFolder);
  fs::rename(dir / "a", dir / "moved");  // the path leads nowhere now; the descriptor still does
  std::string error;
  std::shared_ptr<FolderHandle> sub = OpenSubFolder(a, listed, &error);
  ASSERT_TRUE(sub) << error;
  EXPECT_EQ(sub->Inode(), b.st_ino);
  EXPECT_EQ(sub->Path(), dir / "a/b/");
  FolderWalkGuard guard;
  EXPECT_TRUE(guard.Enter(*sub));
  EXPECT_FALSE(guard.Enter(*OpenJobFolder(dir / "moved/./b")));
  fs::rename(dir / "moved/b", dir / "moved/b.old");
  fs::create_directory_symlink(dir / "moved/b.old", dir / "moved/b");
  EXPECT_FALSE(OpenSubFolder(a, listed, &error));
  EXPECT_EQ(error, "the folder was replaced by a symbolic link");
  fs::remove(dir / "moved/b");
  fs::create_directory(dir / "moved/b");
  EXPECT_FALSE(OpenSubFolder(a, listed, &error));
  EXPECT_EQ(error, "the folder was replaced after it was listed");
}

TEST(Descriptors, AListedFileIsOpenedOnlyAsTheRegularFileThatWasListed) {
  TempDir dir;
  WriteFile(dir / "victim", "secret");
  ::chmod((dir / "victim").c_str(), 0600);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> swap;  // done to the name after the listing
    const char* reason;
  } cases[] = {
      {"nothing", [](const std::string&) {}, nullptr},
      {"a link to another file",
       [&](const std::string& t) {
         fs::remove(t);
         fs::create_symlink(dir / "victim", t);
       },
       "the file is a symbolic link"},
      {"a FIFO",
       [](const std::string& t) {
         fs::remove(t);
         ASSERT_EQ(::mkfifo(t.c_str(), 0666), 0);
       },
       "the file is not a regular file"},
      {"another file", [](const std::string& t) { fs::rename(t + ".other", t); },
       "the file was replaced after it was listed"},
      {"a second name", [](const std::string& t) { fs::create_hard_link(t, t + ".second"); },
       "the file has more than one name (hard links)"},
      {"a folder",
       [](const std::string& t) {
         fs::remove(t);
         fs::create_directory(t);
       },
       "the file is not a regular file"},
  };
  ::alarm(60);  // a FIFO opened for reading would wait for a writer
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    WriteFile(folder / "t.pdf", "mine");
    WriteFile(folder / "t.pdf.other", "other");
    std::shared_ptr<FolderHandle> handle = OpenJobFolder(folder.Path());
    ASSERT_TRUE(handle);
    const FolderEntry entry = Listed(*handle, "t.pdf");
    c.swap(folder / "t.pdf");
    std::string error;
    std::unique_ptr<OpenedFile> file = OpenedFile::Open(handle, entry, &error);
    if (!c.reason) {
      ASSERT_TRUE(file) << error;
      EXPECT_EQ(file->Path(), folder / "t.pdf");
      EXPECT_EQ(file->Identity().inode, entry.inode);
      EXPECT_EQ(file->Refusal(), "");
      continue;
    }
    EXPECT_FALSE(file);
    EXPECT_EQ(error, c.reason);
  }
  ::alarm(0);
  EXPECT_EQ(ReadFile(dir / "victim"), "secret");
  EXPECT_EQ(OpenedFile::OpenPath(dir / "none.pdf"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Descriptors, WhatWasOpenedIsReadCopiedAndReplacedWhateverItsNameLeadsToLater) {
  TempDir dir;
  WriteFile(dir / "t.pdf", "what was opened");
  ::chmod((dir / "t.pdf").c_str(), 0640);
  WriteFile(dir / "victim", "secret");
  std::string error;
  std::unique_ptr<OpenedFile> file = OpenedFile::OpenPath(dir / "t.pdf", &error);
  ASSERT_TRUE(file) << error;
  // For a moment the name leads to another file: the copy is made from the descriptor.
  fs::rename(dir / "t.pdf", dir / "kept");
  fs::create_symlink(dir / "victim", dir / "t.pdf");
  TempDir work;
  std::string copyPath;
  {
    PrivateCopy copy;
    ASSERT_TRUE(copy.Make(*file, work.Path(), &error)) << error;
    copyPath = copy.Path();
    EXPECT_EQ(copyPath.rfind(work / ".~in", 0), 0u) << copyPath;
    EXPECT_EQ(ReadFile(copyPath), "what was opened");
    EXPECT_EQ(Mode(copyPath), 0600u);
  }
  EXPECT_FALSE(fs::exists(copyPath));
  // The commit finds the link, not the file that was opened.
  {
    ReplacementFile out;
    ASSERT_TRUE(out.CreateFor(*file, &error, true)) << error;
    ASSERT_TRUE(out.Write("new"));
    EXPECT_FALSE(out.Commit(&file->Identity(), &error));
    EXPECT_EQ(error, "the file is a symbolic link");
  }
  EXPECT_EQ(ReadFile(dir / "victim"), "secret");
  // Put back: replaced in the folder it was opened in, with its mode.
  fs::remove(dir / "t.pdf");
  fs::rename(dir / "kept", dir / "t.pdf");
  ReplacementFile out;
  ASSERT_TRUE(out.CreateFor(*file, &error, true)) << error;
  ASSERT_TRUE(out.Write("new"));
  ASSERT_TRUE(out.Commit(&file->Identity(), &error)) << error;
  EXPECT_EQ(ReadFile(dir / "t.pdf"), "new");
  EXPECT_EQ(Mode(dir / "t.pdf"), 0640u);
  EXPECT_EQ(AllNames(dir.Path()), (std::vector<std::string>{"t.pdf", "victim"}));
}

TEST(Descriptors, ANewFileMadeUnnamedHasNoNameUntilItsCommit) {
  TempDir dir;
  const int probe = ::open(dir.Path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "the file system of " << dir.Path() << " refuses O_TMPFILE";
  ::close(probe);
  WriteFile(dir / "t.pdf", "old");
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "unnamed" : "named");
    SetUnnamedFilesForTests(allowed);
    std::unique_ptr<OpenedFile> file = OpenedFile::OpenPath(dir / "t.pdf");
    ASSERT_TRUE(file);
    {
      ReplacementFile dropped;
      ASSERT_TRUE(dropped.CreateFor(*file, nullptr, true));
      EXPECT_EQ(dropped.Unnamed(), allowed);
      ASSERT_TRUE(dropped.Write("never"));
      EXPECT_EQ(AllNames(dir.Path()).size(), allowed ? 1u : 2u);
    }
    EXPECT_EQ(AllNames(dir.Path()), std::vector<std::string>{"t.pdf"});
    ReplacementFile out;
    ASSERT_TRUE(out.CreateFor(*file, nullptr, true));
    ASSERT_TRUE(out.Write(allowed ? "unnamed" : "named"));
    EXPECT_EQ(AllNames(dir.Path()).size(), allowed ? 1u : 2u);
    std::string error;
    ASSERT_TRUE(out.Commit(&file->Identity(), &error)) << error;
    EXPECT_EQ(ReadFile(dir / "t.pdf"), allowed ? "unnamed" : "named");
    EXPECT_EQ(AllNames(dir.Path()), std::vector<std::string>{"t.pdf"});
  }
  SetUnnamedFilesForTests(true);
}

// A private copy holds the size the file had when it was opened: a sparse file's holes stay holes
// (it takes the room of the file's data, not of its size), and a file that grew or shrank since it
// was opened gives no copy at all.
TEST(Descriptors, APrivateCopyHoldsTheOpenedSizeWithItsHolesAndNothingOfAFileThatChanged) {
  TempDir dir, work;
  constexpr int64_t kHole = int64_t{256} << 20;
  const std::string path = dir / "sparse.pdf";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "%PDF-head", 9, 0), 9);
    ASSERT_EQ(::pwrite(fd, "tail", 4, 9 + kHole), 4);
    ::close(fd);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const bool holes = int64_t{st.st_blocks} * 512 < kHole;
  std::string error;
  std::unique_ptr<OpenedFile> file = OpenedFile::OpenPath(path, &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->Identity().size, 13 + kHole);
  if (holes) {
    EXPECT_LT(file->DataSize(), int64_t{1} << 20);
  }
  {
    PrivateCopy copy;
    ASSERT_TRUE(copy.Make(*file, work.Path(), &error)) << error;
    struct stat made {};
    ASSERT_EQ(::stat(copy.Path().c_str(), &made), 0);
    EXPECT_EQ(made.st_size, 13 + kHole);
    if (holes) {
      EXPECT_LT(int64_t{made.st_blocks} * 512, int64_t{1} << 20);
    }
    const int fd = ::open(copy.Path().c_str(), O_RDONLY | O_CLOEXEC);
    char head[9], middle[4] = {1, 1, 1, 1}, tail[4];
    EXPECT_EQ(::pread(fd, head, 9, 0), 9);
    EXPECT_EQ(::pread(fd, middle, 4, kHole / 2), 4);
    EXPECT_EQ(::pread(fd, tail, 4, 9 + kHole), 4);
    ::close(fd);
    EXPECT_EQ(std::string(head, 9), "%PDF-head");
    EXPECT_EQ(std::string(middle, 4), std::string(4, '\0'));
    EXPECT_EQ(std::string(tail, 4), "tail");
  }
  EXPECT_EQ(AllNames(work.Path()), std::vector<std::string>{});

  struct Case {
    const char* what;
    off_t size;  // what the file is cut or grown to after it was opened
  };
  for (const Case& c : {Case{"grown", 13 + 2 * kHole}, Case{"shrunk", 13}}) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<OpenedFile> opened = OpenedFile::OpenPath(path, &error);
    ASSERT_TRUE(opened) << error;
    ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
    PrivateCopy copy;
    EXPECT_FALSE(copy.Make(*opened, work.Path(), &error));
    EXPECT_EQ(error, kFileChangedError);
    EXPECT_EQ(AllNames(work.Path()), std::vector<std::string>{});
    ASSERT_EQ(::truncate(path.c_str(), 13 + kHole), 0);
  }
}

TEST(NoLinkFollowed, TheProgramsOwnFilesAreNeverReachedThroughALink) {
  // Each call meets a link (to a file it could read or write, or to none yet) where it wants its
  // own file, and a FIFO that nobody writes: it fails at once and leaves what the link names as it
  // was (or not made).
  TempDir dir;
  WriteFile(dir / "secret", "[Pos]\r\nTop=7\r\n");
  ::chmod((dir / "secret").c_str(), 0600);
  fs::create_symlink(dir / "secret", dir / "link");
  fs::create_symlink(dir / "none", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::shared_ptr<FolderHandle> folder = OpenFolderPath(dir.Path());
  ASSERT_TRUE(folder);
  const struct {
    const char* what;
    std::function<bool(const std::string& name)> call;  // true when it reached the file
  } calls[] = {
      {"ReadFileBytesIn",
       [&](const std::string& name) {
         std::string bytes;
         return ReadFileBytesIn(*folder, name, bytes);
       }},
      {"AppendToFile", [&](const std::string& name) { return AppendToFile(dir / name, "x"); }},
      {"TFileStream read",
       [&](const std::string& name) {
         try {
           rtl::TFileStream f(dir / name, rtl::TFileStream::fmOpenRead |
                                              rtl::TFileStream::fmRegularOnly |
                                              rtl::TFileStream::fmNoFollow);
           return true;
         } catch (const rtl::EStreamError&) {
           return false;
         }
       }},
      {"TFileStream create",
       [&](const std::string& name) {
         try {
           rtl::TFileStream f(dir / name, rtl::TFileStream::fmCreate | rtl::TFileStream::fmNoFollow,
                              0600);
           return true;
         } catch (const rtl::EStreamError&) {
           return false;
         }
       }},
      {"ReplacementFile::WriteFrom",
       [&](const std::string& name) {
         ReplacementFile out;
         return out.Create(dir / "copy") && out.WriteFrom(dir / name);
       }},
      {"ReadFileBytes",
       [&](const std::string& name) {
         std::string bytes = "kept", error;
         const bool read = ReadFileBytes(dir / name, bytes, &error);
         EXPECT_EQ(bytes, "kept");
         if (!read && name == "link") {
           EXPECT_EQ(errno, ELOOP);
           EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
         }
         if (!read && name == "fifo") {
           EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
         }
         return read;
       }},
      {"WritePrivateFile",
       [&](const std::string& name) {
         std::string error;
         const bool written = WritePrivateFile(dir / name, "[Pos]\r\nTop=1\r\n", &error);
         if (!written) {
           EXPECT_NE(error.find(name == "fifo" ? "not a regular file" : "symbolic link"),
                     std::string::npos)
               << error;
         }
         return written;
       }},
      // A settings file: a link or FIFO in its place reads as a missing file and is said to be
      // unreadable; a write raises the write error.
      {"TIniFile read",
       [&](const std::string& name) {
         rtl::TIniFile ini(dir / name);
         EXPECT_THROW(ini.CheckReadable(), rtl::EIniFileException);
         return ini.ReadInteger("Pos", "Top", -1) != -1 || ini.SectionExists("Pos");
       }},
      {"TIniFile write",
       [&](const std::string& name) {
         try {
           rtl::TIniFile(dir / name).WriteInteger("Pos", "Top", 1);
           return true;
         } catch (const rtl::EIniFileException& e) {
           EXPECT_EQ(e.Message(), dir / name + Utf8ToAnsi(" に書き込めません"));
           return false;
         }
       }},
  };
  for (const auto& c : calls) {
    for (const char* name : {"link", "dangling", "fifo"}) {
      // A FIFO is no link: making a file is not refused for it.
      if (std::string(c.what) == "TFileStream create" && std::string(name) == "fifo") continue;
      SCOPED_TRACE(std::string(c.what) + " of " + name);
      EXPECT_FALSE(c.call(name));
    }
  }
  EXPECT_EQ(ReadFile(dir / "secret"), "[Pos]\r\nTop=7\r\n");
  EXPECT_EQ(Mode(dir / "secret"), 0600u);
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "none"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  // A missing settings file is no unreadable one; a regular file is read and written as ever.
  EXPECT_NO_THROW(rtl::TIniFile(dir / "missing.ini").CheckReadable());
  rtl::TIniFile(dir / "own.ini").WriteInteger("Pos", "Top", 3);
  EXPECT_NO_THROW(rtl::TIniFile(dir / "own.ini").CheckReadable());
  EXPECT_EQ(rtl::TIniFile(dir / "own.ini").ReadInteger("Pos", "Top", -1), 3);
}

TEST(ReadFileBytesIn, ReadsNoMoreThanItsLimitWhateverTheFileClaimsOrGrowsTo) {
  TempDir dir;
  std::shared_ptr<FolderHandle> folder = OpenFolderPath(dir.Path());
  ASSERT_TRUE(folder);
  WriteFile(dir / "small", "0123456789");
  std::string bytes = "before";
  EXPECT_TRUE(ReadFileBytesIn(*folder, "small", bytes, nullptr, 10));
  EXPECT_EQ(bytes, "0123456789");
  // One byte more, or a sparse file that claims 4 GiB without a block on the disk: refused before
  // anything is read, and said so.
  WriteFile(dir / "eleven", "0123456789A");
  WriteFile(dir / "sparse", "");
  ASSERT_EQ(::truncate((dir / "sparse").c_str(), off_t{4} << 30), 0);
  for (const char* name : {"eleven", "sparse"}) {
    SCOPED_TRACE(name);
    std::string error;
    bytes = "before";
    errno = 0;
    EXPECT_FALSE(ReadFileBytesIn(*folder, name, bytes, &error, 10));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(bytes, "before");
    EXPECT_NE(error.find("larger than 10 bytes"), std::string::npos) << error;
  }
  // A file of /proc claims no size and holds more than the limit: what it holds counts.
  std::shared_ptr<FolderHandle> proc = OpenFolderPath("/proc/self");
  ASSERT_TRUE(proc);
  EXPECT_FALSE(ReadFileBytesIn(*proc, "maps", bytes, nullptr, 10));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_TRUE(ReadFileBytesIn(*proc, "maps", bytes));
  EXPECT_GT(bytes.size(), 10u);
}
