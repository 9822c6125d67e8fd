// libFuzzer target over the content lexer that counts a page's unmatched q and Q: arbitrary bytes
// as one content stream, and the same bytes cut in two as two streams of one page. Only crashes,
// undefined behaviour, hangs and counts that cannot be are faults. Built and run by
// scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pdf/document/zoContentScan.h"

namespace {

// Each operator is at least one byte, so neither count can pass the content's length.
void CheckCounts(const TzoContentNesting& n, size_t size) {
  if (n.unmatchedRestores < 0 || n.openSaves < 0 ||
      static_cast<uint64_t>(n.unmatchedRestores + n.openSaves) > size)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  CheckCounts(ScanContentNesting(content), size);
  if (size > 0) {
    const size_t cut = data[0] % size;
    const TzoContentNesting first = ScanContentNesting(content.substr(0, cut));
    const TzoContentNesting second = ScanContentNesting(content.substr(cut));
    CheckCounts(first.Then(second), size);
  }
  return 0;
}
