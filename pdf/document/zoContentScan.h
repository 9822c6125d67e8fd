// How a page-content stream nests its graphics states: its q and Q operators found by a lexer
// that passes over what only looks like them (strings, names, comments, the data of inline
// images).
#pragma once

#include <cstdint>
#include <string_view>

// The save (q) and restore (Q) operators of content that do not pair with one another inside
// it: the Q that come while none of its own q is open, and the q still open at its end.
struct TzoContentNesting {
  int64_t unmatchedRestores = 0;
  int64_t openSaves = 0;

  // This content followed by next, as readers take the streams of one page: next's unmatched
  // Q close this content's open q first.
  TzoContentNesting Then(const TzoContentNesting& next) const;
  bool operator==(const TzoContentNesting&) const = default;
};

// The nesting of one content stream's decoded bytes; words inside arrays and dictionaries are
// operands, not operators. An inline image's data run to its "EI": the end its size gives when
// it is unfiltered and its dictionary gives that size, else the first "EI" between white space
// (or at the end of the data); an image without one runs to the end of the content.
TzoContentNesting ScanContentNesting(std::string_view content);
