// static-template IN.pdf OUT.pdf
// A program that keeps what holds a font face in objects of static storage duration, made before
// the library's font layer starts and so ended after it: a text stamp template, a font measured
// for PDF output and a screen face. It stamps IN with the template, saves OUT and returns from
// main; everything ends on the way out. Exit code 0 when OUT was written, 1 otherwise.
#include <cstdio>
#include <exception>
#include <memory>

#include "pdf/document/zoPDFDoc.h"
#include "pdf/document/zoPDFFont.h"
#include "platform/CodePage.h"
#include "platform/Fonts.h"
#include "ui/Graphics.h"

namespace {

TzoTextWatermarkTemplate gMark;
std::unique_ptr<TzoPDFFont> gMeasured;
std::unique_ptr<platform::FontFace> gScreen;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  try {
    std::unique_ptr<TzoPDFDocument> doc = TzoPDFDocument::Create();
    if (!doc->LoadFromFile(platform::Utf8ToAnsi(argv[1]))) return 1;
    gMark.Text = u"社外秘 <%PageNo%>";
    gMark.Font.SetName(platform::Utf8ToAnsi("ＭＳ ゴシック"));
    gMark.Font.SetCharset(ui::SHIFTJIS_CHARSET);
    gMark.Font.SetSize(18);
    gMark.EmbedMode = 2;
    gMark.Layer = 1;
    doc->InsertWatermark(gMark, "");
    gMeasured = std::make_unique<TzoPDFFont>(gMark.Font, 0, true, false);
    gScreen = ui::CreateFontFace(gMark.Font);
    doc->SetShowSetupDialog(false);
    if (!doc->SaveToFile(platform::Utf8ToAnsi(argv[2]), 2)) return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "static-template: %s\n", e.what());
    return 1;
  }
  return 0;
}
