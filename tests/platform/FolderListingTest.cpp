/*
 * Checks the folder listing layer against trees built in a fresh TempDir per test. It covers which
 * entries ListFolder keeps, how it orders and marks them, and what ListFiles and ListSubFolders
 * take from the same tree. It also covers MatchesMask's case-blind wildcards and FolderWalkGuard
 * refusing a folder it has already entered by any path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/FolderListing.h"
#include "platform/Paths.h"
#include "tests/platform/FileTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using sv::test::Ansi;
using sv::test::Names;
using sv::test::TempDir;
using sv::test::WriteFile;
namespace fs = std::filesystem;

TEST(FolderListing, FilesAndLinksInByteOrderThenSubFoldersHiddenLeftOut) {
  TempDir dir;
  for (const char* f : {"b.pdf", "B.PDF", "a.txt", ".hidden.pdf", "表.pdf", "z"})
    WriteFile(dir / f, "x");
  for (const char* d : {"sub", "Alpha", ".git"})
    fs::create_directory(dir / d);
  fs::create_symlink(dir / "b.pdf", dir / "link.pdf");
  // A link whose target is missing is still listed, marked "@" like any other link.
  fs::create_symlink(dir / "gone", dir / "broken.pdf");
  fs::create_directory_symlink(dir / "sub", dir / "sublink");
  // A named pipe with a matching extension shows that special files are dropped even when the mask
  // would take them.
  ASSERT_EQ(::mkfifo((dir / "fifo.pdf").c_str(), 0600), 0);

  // Byte order of the code page 932 names: upper case before lower case, double bytes last. A
  // link is a link whatever it names; special files are left out.
  EXPECT_EQ(Names(ListFolder(dir.Path())),
            (std::vector<std::string>{"B.PDF", "a.txt", "b.pdf", "broken.pdf@", "link.pdf@",
                                      "sublink@", "z", Ansi("表.pdf"), "Alpha/", "sub/"}));
  // Links are left out here though ListFolder lists them, and so are the hidden file and the pipe.
  EXPECT_EQ(ListFiles(dir.Path(), "*.pdf"),
            (std::vector<std::string>{"B.PDF", "b.pdf", Ansi("表.pdf")}));
  // Neither the link to sub nor the hidden .git counts as a subfolder.
  EXPECT_EQ(ListSubFolders(dir.Path()), (std::vector<std::string>{"Alpha", "sub"}));
  EXPECT_EQ(ListSubFolders(dir / "sub"), std::vector<std::string>{});
  EXPECT_TRUE(ListFolder(dir / "no such folder").empty());
  EXPECT_TRUE(IsSymbolicLink(dir / "broken.pdf"));
  EXPECT_FALSE(IsSymbolicLink(dir / "b.pdf"));
}

TEST(FolderListing, MasksMatchCharactersInAnyCase) {
  struct Case {
    std::string name, mask;
    bool match;
  } cases[] = {
      {"a.pdf", "*.pdf", true},
      {"A.PDF", "*.pdf", true},
      {"a.Pdf", "*.PDF", true},
      {"a.pdfx", "*.pdf", false},
      {"pdf", "*.pdf", false},
      {".pdf", "*.pdf", true},
      {"a.b.pdf", "*.pdf", true},
      {"x.ini", "*.ini", true},
      {"x", "*.*", false},
      {"x.y", "*.*", true},
      {Ansi("表.pdf"), "?.pdf", true},
      {Ansi("表表.pdf"), "?.pdf", false},
      {Ansi("ソ.PDF"), "*.pdf", true},
      {"ab", "a?", true},
      {"abc", "a*c", true},
      {"abd", "a*c", false},
  };
  // "?" stands for one whole double-byte character, so 表 matches it and 表表 does not; "*.*" needs a
  // dot in the name.
  for (const auto& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

TEST(FolderWalkGuard, EntersEachFolderOnceWhateverTheLinks) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  fs::create_directory_symlink(dir / "a", dir / "a/b/up");
  FolderWalkGuard guard;
  EXPECT_TRUE(guard.Enter(dir / "a"));
  EXPECT_TRUE(guard.Enter(dir / "a/b/"));
  // up links back to a, which was already entered, so it is refused, as is any path through it.
  EXPECT_FALSE(guard.Enter(dir / "a/b/up"));
  EXPECT_FALSE(guard.Enter(dir / "a/b/up/b"));
  EXPECT_FALSE(guard.Enter(dir / "missing"));
}
