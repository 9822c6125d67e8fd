#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileNames.h"
#include "platform/FolderListing.h"
#include "platform/Paths.h"
#include "platform/RtlClasses.h"
#include "tests/platform/FileTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using sv::test::Ansi;
using sv::test::Names;
using sv::test::TempDir;
using sv::test::WriteFile;
namespace fs = std::filesystem;

TEST(CodePage932Names, EachNameReachesItsOwnEntryOrNone) {
  // The JIS forms 〜 ‖ − ¢ £ ¬ — share their codes with ～ ∥ － ￠ ￡ ￢ ―; é, ¥ (written as "\\"),
  // ‾ (as "~") and a name that is no UTF-8 cannot be held at all.
  TempDir dir;
  const std::vector<std::string> onDisk = {"10〜20.pdf", "‖−¢£¬—.pdf", "x〜.pdf",    "x～.pdf",
                                           "caf?.pdf",   "café.pdf",   "a¥b.pdf",    "a‾b.pdf",
                                           "y〜z〜.pdf", "y～z〜.pdf", "bad\xFF.pdf"};
  for (const std::string& n : onDisk)
    WriteFile(dir / n, n);
  fs::create_directory(dir / "d〜");
  WriteFile(dir / "d〜/in.pdf", "inside");

  EXPECT_EQ(Names(ListFolder(dir.Path())),
            (std::vector<std::string>{"10" + Ansi("〜") + "20.pdf", "a\\b.pdf!", "a~b.pdf!",
                                      "bad?.pdf!", "caf?.pdf", "caf?.pdf!",
                                      "x" + Ansi("〜") + ".pdf!", "x" + Ansi("～") + ".pdf",
                                      "y" + Ansi("〜z〜") + ".pdf!", "y" + Ansi("〜z〜") + ".pdf!",
                                      Ansi("‖−¢£¬—") + ".pdf", "d" + Ansi("〜") + "/"}));
  // Through code page 932 each reachable name gets to its own file.
  struct Case {
    std::string ansi, content;  // "" : no file is reached
  } cases[] = {
      {Ansi("10〜20.pdf"), "10〜20.pdf"},
      {Ansi("‖−¢£¬—.pdf"), "‖−¢£¬—.pdf"},
      {Ansi("x〜.pdf"), "x～.pdf"},  // the one it decodes to
      {"caf?.pdf", "caf?.pdf"},
      {Ansi("d〜/in.pdf"), "inside"},
      {"a\\b.pdf", ""},
      {"a~b.pdf", ""},
      {Ansi("y〜z〜.pdf"), ""},  // two names are written so: neither is taken
  };
  for (const Case& c : cases) {
    std::string bytes;
    EXPECT_EQ(ReadFileBytes(dir.Path() + c.ansi, bytes), !c.content.empty()) << c.content;
    EXPECT_EQ(bytes, c.content);
    EXPECT_EQ(FileExists(dir.Path() + c.ansi), !c.content.empty()) << c.content;
  }
  EXPECT_TRUE(DirectoryExists(dir.Path() + Ansi("d〜")));
  EXPECT_EQ(OsPath(dir.Path() + Ansi("d〜/in.pdf")), dir / "d〜/in.pdf");
  EXPECT_EQ(ListFiles(dir.Path() + Ansi("d〜"), "*.pdf"), std::vector<std::string>{"in.pdf"});
  rtl::TFileStream stream(dir.Path() + Ansi("10〜20.pdf"), rtl::TFileStream::fmOpenRead);
  EXPECT_EQ(stream.Size(), 11);

  // Without its full-width twin, x〜.pdf is reached by its name.
  fs::remove(dir / "x～.pdf");
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(dir.Path() + Ansi("x〜.pdf"), bytes));
  EXPECT_EQ(bytes, "x〜.pdf");
}

TEST(CodePage932Names, APathIsAmbiguousWhenAnotherNameIsWrittenTheSameWay) {
  TempDir dir;
  for (const char* d : {"café", "plain", "10〜20", "x〜", "x～", "a¥b", "caf?2", "cafè2"})
    fs::create_directories(dir / (std::string(d) + "/sub"));
  struct Case {
    std::string path;
    bool ambiguous;
  } cases[] = {
      {"caf?", true},       // café, written with "?"
      {"caf?/sub", true},   // a part of the path is enough
      {"caf?2", true},      // there is a real caf?2, and cafè2 is written the same way
      {"a\\b", true},       // a¥b
      {Ansi("x〜"), true},  // x〜 and x～
      {Ansi("10〜20"), false}, {Ansi("10〜20/sub"), false},
      {"plain/sub", false},    {"missing?", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PathIsAmbiguous(dir.Path() + c.path), c.ambiguous) << c.path;
}
