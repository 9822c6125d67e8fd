/*
 * Tests the rtl runtime helpers and the platform code-page conversions: formatting, integer
 * parsing, file name parts, memory and file streams, string lists, and Windows-style ANSI, UTF-16
 * and UTF-8 mapping. Each test builds its inputs, then compares the results with expected values
 * or expected exception types.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/CodePage.h"
#include "platform/RtlClasses.h"
#include "tests/support/TestSupport.h"

using namespace rtl;

TEST(Format, PlaceholdersWidthsAndPrecision) {
  // Each Format call runs while the array is built, so a throw there ends the test instead of
  // failing one case.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("Invalid page number (%d)", -3), "Invalid page number (-3)"},
      {Format("Unsupported filter (%s)", "/JBIG2Decode"), "Unsupported filter (/JBIG2Decode)"},
      {Format("%.10d %.5d %s", 19, 0, "n"), "0000000019 00000 n"},
      {Format("%1.4f", 1.0), "1.0000"},
      {Format("%1.4f", 0.5), "0.5000"},
      {Format("100%% %x %X", 255u, 255), "100% ff FF"},
      {Format("%5s|%-5s|", "ab", "cd"), "   ab|cd   |"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
  // Both a missing argument and an argument of the wrong type for %d raise EConvertError.
  EXPECT_THROW(Format("%d"), EConvertError);
  EXPECT_THROW(Format("%d", "text"), EConvertError);
}

TEST(StrToInt, AcceptsWholeNumbersOnly) {
  EXPECT_EQ(StrToInt("42"), 42);
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  EXPECT_EQ(StrToInt("$FF"), 255);
  // The bad inputs cover empty input, a lone sign, trailing text, one past INT32_MAX, a leading
  // space and a decimal point; ADD_FAILURE runs only if StrToInt returned.
  for (const char* bad : {"", "-", "12a", "2147483648", " 1", "1.5"}) {
    try {
      StrToInt(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + bad + "' is not a valid integer value");
    }
  }
  EXPECT_EQ(StrToIntDef("x", 7), 7);
}

TEST(FileNames, PartsAndExtensions) {
  // Only the last path component counts, so the dot in "b.c" gives "/a/b.c/report" no extension.
  EXPECT_EQ(ExtractFileExt("/a/b.c/report.PDF"), ".PDF");
  EXPECT_EQ(ExtractFileExt("/a/b.c/report"), "");
  EXPECT_EQ(ExtractFileName("/a/b/c.pdf"), "c.pdf");
  EXPECT_EQ(ExtractFilePath("/a/b/c.pdf"), "/a/b/");
  // The old extension ".csv" is replaced by the whole new suffix: "log_check" + "_log.csv".
  EXPECT_EQ(ChangeFileExt("/a/log_check.csv", "_log.csv"), "/a/log_check_log.csv");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/b/"), "/a/b");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
}

TEST(MemoryStream, ReadWriteSeekAndGrow) {
  TMemoryStream m;
  m.WriteString("hello");
  EXPECT_EQ(m.Size(), 5);
  // Writing at position 8 of a 5-byte stream zero-fills bytes 5 to 7, so the size becomes 9.
  m.SetPosition(8);
  m.WriteString("!");
  EXPECT_EQ(m.ToString(), std::string("hello\0\0\0!", 9));
  m.SetPosition(7);
  char buf[16];  // room for the 10 bytes ReadBuffer asks for
  // From position 7 of 9 bytes only 2 remain, and the next read at the end gives 0.
  EXPECT_EQ(m.Read(buf, 4), 2);
  EXPECT_EQ(m.Read(buf, 4), 0);
  // A seek before the start lands on 0, and ReadBuffer's 10 bytes exceed the 9 there, so it throws
  // rather than read short.
  EXPECT_EQ(m.Seek(-100, TSeekOrigin::soCurrent), 0);
  EXPECT_THROW(m.ReadBuffer(buf, 10), rtl::EReadError);
}

TEST(FileStream, CreateReadAndErrors) {
  sv::test::TempDir dir;
  std::string name = dir / "f.bin";
  {
    // The scope closes the stream before LoadFromFile reads the file.
    TFileStream f(name, TFileStream::fmCreate);
    f.WriteString("abc");
  }
  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(m.ToString(), "abc");
  EXPECT_THROW(TFileStream(dir / "missing", TFileStream::fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(dir / "no/such/dir", TFileStream::fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream(dir.Path(), TFileStream::fmOpenRead), EFOpenError);
}

TEST(FileStream, RegularOnlyOpensWithoutWaitingAndRefusesEverythingButAFile) {
  sv::test::TempDir dir;
  const std::string file = dir / "f.pdf";
  sv::test::WriteFile(file, "%PDF-1.4\n");
  {
    TFileStream f(file, TFileStream::fmOpenRead | TFileStream::fmRegularOnly);
    EXPECT_EQ(f.Size(), 9);
  }
  // A FIFO without a writer would keep a plain open waiting for ever.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const std::string& path : {dir / "pipe", std::string("/dev/null"), dir.Path()}) {
    try {
      TFileStream f(path, TFileStream::fmOpenRead | TFileStream::fmRegularOnly);
      ADD_FAILURE() << path << " was opened";
    } catch (const EFOpenError& e) {
      // The error message has to quote the refused path.
      EXPECT_NE(e.Message().find("\"" + path + "\""), std::string::npos) << e.Message();
    }
  }
  // Without the flag a device still opens.
  EXPECT_NO_THROW(TFileStream("/dev/null", TFileStream::fmOpenRead));
}

// The data of a file leave out the holes of a sparse one, whatever its size claims.
TEST(FileStream, DataSizeLeavesOutTheHolesOfASparseFile) {
  sv::test::TempDir dir;
  constexpr int64_t kGiB = int64_t{1} << 30;
  const std::string block(4096, 'd');
  struct {
    const char* what;
    int64_t size;
    std::vector<int64_t> blocks;  // offsets of the 4 KiB blocks written
  } cases[] = {
      {"empty", 0, {}},
      {"plain", 10000, {}},
      {"all holes", 6 * kGiB, {}},
      {"data at both ends and in the middle", 2 * kGiB, {0, kGiB, 2 * kGiB - 4096}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir / "f.bin";
    TFileStream f(name, TFileStream::fmCreate);
    // Sizes under 1 GiB are written as real bytes, so they have no holes; larger ones are sized by
    // SetSize and then get only the listed blocks.
    if (c.blocks.empty() && c.size < kGiB) {
      f.WriteString(std::string(static_cast<size_t>(c.size), 'p'));
    } else {
      f.SetSize(c.size);
      for (int64_t at : c.blocks) {
        f.SetPosition(at);
        f.WriteString(block);
      }
    }
    struct stat st;
    ASSERT_EQ(::fstat(f.Handle(), &st), 0);
    // st_blocks counts 512-byte units, so an all-hole 6 GiB file reports far fewer bytes than its
    // size.
    const bool holes = int64_t{st.st_blocks} * 512 < c.size;
    if (c.size >= kGiB && !holes) GTEST_SKIP() << "this file system keeps no holes";
    f.SetPosition(3);
    const int64_t data = f.DataSize(f.Size());
    // DataSize has to leave the position where it was.
    EXPECT_EQ(f.Position(), 3);
    EXPECT_EQ(f.Size(), c.size);
    if (c.size < kGiB) {
      EXPECT_EQ(data, c.size);
    } else {
      // Whole blocks of data (the file system may give each a little more room).
      const int64_t written = 4096 * static_cast<int64_t>(c.blocks.size());
      EXPECT_GE(data, written);
      // Up to 1 MiB of extra room per file is tolerated.
      EXPECT_LE(data, written + 1024 * 1024);
    }
  }
}

TEST(StringList, TextLinesAndBounds) {
  TStringList l;
  // CR LF, LF and a lone CR each end a line, and Text writes every line, the last one too, with CR
  // LF.
  l.SetText("a\r\nb\nc\rd");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Strings(3), "d");
  EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
  l.SetText("x\r\n\r\ny\r\n");
  // The text splits into "x", "" and "y"; the final break adds no fourth line, so index 3 is out
  // of range.
  EXPECT_EQ(l.Count(), 3);
  EXPECT_THROW(l.Strings(3), EListError);
}

TEST(CodePage, RoundTripsJapaneseAndFillsGaps) {
  std::u16string jp = u"日本語のファイル名ｱｲｳ";
  EXPECT_EQ(platform::AnsiToWide(platform::WideToAnsi(jp)), jp);
  EXPECT_EQ(platform::WideToAnsi(u"\u00A5"), "\\");  // best fit, as Windows maps it
  EXPECT_EQ(platform::WideToAnsi(u"\u0100\u20AC"), "??");
  EXPECT_EQ(platform::WideToAnsi(u"表"), "\x95\x5C");  // trail byte 0x5C
  // These bytes map both ways, so they survive a round trip.
  EXPECT_EQ(platform::AnsiToWide("\x80\xA0\xFD\xFE\xFF"), u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3");
  EXPECT_EQ(platform::WideToAnsi(u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3"), "\x80\xA0\xFD\xFE\xFF");
  // A character outside the BMP, a surrogate pair, becomes a single '?'.
  EXPECT_EQ(platform::WideToAnsi(u"\U0001F600x"), "?x");
  EXPECT_EQ(platform::AnsiToUtf8("\x93\xfa\x96\x7b"), "日本");
  EXPECT_EQ(platform::Utf8ToAnsi("日本"), "\x93\xfa\x96\x7b");
  // An invalid UTF-8 byte becomes U+FFFD, and the 'A' after it is kept.
  EXPECT_EQ(platform::Utf8ToWide("\xff\x41"), u"\uFFFDA");
}
