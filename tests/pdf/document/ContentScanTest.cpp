// The q and Q that a content stream leaves unpaired, found by a lexer that knows what is no
// operator: strings, names, comments, dictionaries and the data of inline images.
#include <gtest/gtest.h>

#include <string>

#include "pdf/document/zoContentScan.h"

namespace {

struct Case {
  const char* name;
  std::string content;
  int64_t unmatchedRestores;
  int64_t openSaves;
};

}  // namespace

TEST(ContentScan, UnpairedSavesAndRestores) {
  const Case cases[] = {
      {"nothing", "", 0, 0},
      {"balanced", "q 1 0 0 1 5 5 cm q 0 g Q Q", 0, 0},
      {"two restores too many", "q Q Q Q 2 0 0 2 0 0 cm", 2, 0},
      {"a save left open", "0.5 0 0 0.5 150 200 cm q", 0, 1},
      {"restores before saves", "Q q q", 1, 2},
      {"operators glued to delimiters", "q/GS1 gs[1 2]0 d Q(x)Tj q<</A 1>>BDC Q", 0, 0},
      {"words that only begin like the operators", "qq Q0 Qx q1 BT ET", 0, 0},
      {"white space of every kind", "q\tq\rq\nq\fq" + std::string(1, '\0') + "Q", 0, 4},
      {"literal strings", "(Q) Tj (a (nested Q) b) Tj (\\) Q \\( q) Tj (\\\\) Tj Q", 1, 0},
      {"a string the content cuts off", "q (Q Q", 0, 1},
      {"hexadecimal strings", "<51> Tj <5151 51> Tj q", 0, 1},
      {"names", "/Q /q /GS0 gs /Q#20 Q", 1, 0},
      {"comments", "q % Q Q Q\rQ % q\nq %Q", 0, 1},
      {"dictionaries and arrays", "/P <</Q 1 /q [Q q]>> BDC [(Q) /Q Q] TJ EMC", 0, 0},
      // The inline images below hold " EI " in their data: only their size finds their end.
      {"an unfiltered inline image sized by its dictionary",
       "q BI /W 6 /H 1 /BPC 8 /CS /G ID x EI Q EI Q", 0, 0},
      {"the long names of an inline image's dictionary",
       "BI /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB ID\nQ EI Q QQQQQ\nEI Q", 1,
       0},
      {"an indexed colour space in an array",
       "BI /W 4 /H 1 /BPC 8 /CS [/I /RGB 1 <000000FFFFFF>] ID EI q EI q", 0, 1},
      {"an image mask", "BI /IM true /W 32 /H 1 /D [1 0] ID EI Q EI Q", 1, 0},
      {"a filtered inline image ends at its first EI between white space",
       "BI /W 4 /H 1 /BPC 8 /CS /G /F /AHx ID 51515151> EI q", 0, 1},
      {"binary data with EI inside a word", "BI /W 9 /H 9 /F /Fl ID QEIQ\x01qEIx EI Q", 1, 0},
      {"an inline image whose size the page's colour space decides",
       "BI /W 2 /H 1 /BPC 8 /CS /CS0 ID QQ EI Q", 1, 0},
      {"an inline image without its end", "q BI /W 4 /H 1 /BPC 8 /CS /G ID QQQQ", 0, 1},
      {"an inline image without its data", "q BI /W 4 /H 1", 0, 1},
      {"stray closing delimiters", ") > ] } >> Q", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TzoContentNesting n = ScanContentNesting(c.content);
    EXPECT_EQ(n.unmatchedRestores, c.unmatchedRestores);
    EXPECT_EQ(n.openSaves, c.openSaves);
  }
}

// The streams of a page are one content: a q of one stream is closed by a Q of a later one.
TEST(ContentScan, StreamsFollowingEachOther) {
  const std::string streams[] = {"q 2 0 0 2 0 0 cm", "Q Q", "q q", "Q"};
  TzoContentNesting all;
  std::string joined;
  for (const std::string& s : streams) {
    all = all.Then(ScanContentNesting(s));
    joined += s + " ";
  }
  EXPECT_EQ(all, ScanContentNesting(joined));
  EXPECT_EQ(all, (TzoContentNesting{1, 1}));
  // The order matters.
  EXPECT_EQ(ScanContentNesting("Q").Then(ScanContentNesting("q")), (TzoContentNesting{1, 1}));
  EXPECT_EQ(ScanContentNesting("q").Then(ScanContentNesting("Q")), (TzoContentNesting{0, 0}));
}
