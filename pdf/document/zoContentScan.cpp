#include "pdf/document/zoContentScan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace {

// The class of each byte: white space, a delimiter, or a byte of a regular token.
enum CharClass : uint8_t { kRegular, kWhite, kDelimiter };
constexpr std::array<CharClass, 256> kClasses = [] {
  std::array<CharClass, 256> c{};
  for (unsigned char w : {'\0', '\t', '\n', '\f', '\r', ' '})
    c[w] = kWhite;
  for (unsigned char d : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
    c[d] = kDelimiter;
  return c;
}();

bool IsWhite(char c) {
  return kClasses[static_cast<unsigned char>(c)] == kWhite;
}

bool IsRegular(char c) {
  return kClasses[static_cast<unsigned char>(c)] == kRegular;
}

bool EndsToken(std::string_view s, size_t at) {
  return at >= s.size() || !IsRegular(s[at]);
}

// Where the content goes on after the literal string that starts at `at` (its nesting and
// escapes followed), the comment, the hexadecimal string; the end when it runs to it.
size_t SkipLiteralString(std::string_view s, size_t at) {
  int64_t depth = 0;
  while (at < s.size()) {
    const char c = s[at++];
    if (c == '\\') {
      ++at;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return at;
    }
  }
  return s.size();
}

size_t SkipComment(std::string_view s, size_t at) {
  while (at < s.size() && s[at] != '\r' && s[at] != '\n')
    ++at;
  return at;
}

size_t SkipHexString(std::string_view s, size_t at) {
  const size_t close = s.find('>', at + 1);
  return close == std::string_view::npos ? s.size() : close + 1;
}

enum class Kind { kEnd, kName, kWord, kString, kOpen, kClose };

struct Token {
  Kind kind = Kind::kEnd;
  std::string_view text;  // a name with its "/", or a word
};

// Lexes content syntax: white space and comments are passed over; strings (literal with their
// nesting and escapes, hexadecimal) are one token; "[" and "<<" open, "]" and ">>" close.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}
  size_t Position() const { return pos_; }
  void SetPosition(size_t pos) { pos_ = std::min(pos, s_.size()); }

  Token Next() {
    for (;;) {
      while (pos_ < s_.size() && IsWhite(s_[pos_]))
        ++pos_;
      if (pos_ >= s_.size()) return {};
      const char c = s_[pos_];
      if (c == '%') {
        pos_ = SkipComment(s_, pos_);
        continue;
      }
      if (c == '(') {
        pos_ = SkipLiteralString(s_, pos_);
        return {Kind::kString, {}};
      }
      if (c == '<') {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '<') {
          pos_ += 2;
          return {Kind::kOpen, {}};
        }
        pos_ = SkipHexString(s_, pos_);
        return {Kind::kString, {}};
      }
      if (c == '>') {
        pos_ += pos_ + 1 < s_.size() && s_[pos_ + 1] == '>' ? 2 : 1;
        return {Kind::kClose, {}};
      }
      if (c == '[' || c == '{') {
        ++pos_;
        return {Kind::kOpen, {}};
      }
      if (c == ']' || c == '}' || c == ')') {
        ++pos_;
        return {Kind::kClose, {}};
      }
      const size_t start = pos_;
      if (c == '/') ++pos_;
      while (pos_ < s_.size() && IsRegular(s_[pos_]))
        ++pos_;
      return {c == '/' ? Kind::kName : Kind::kWord, s_.substr(start, pos_ - start)};
    }
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// What an inline image's dictionary tells of the size of its data.
struct InlineImage {
  int64_t width = 0, height = 0, bitsPerComponent = 0, components = 0;
  bool imageMask = false;
  bool filtered = false;

  // The bytes of its data when they are unfiltered and the dictionary gives their size; -1
  // otherwise.
  int64_t DataSize() const {
    const int64_t bits = imageMask ? 1 : bitsPerComponent;
    const int64_t comps = imageMask ? 1 : components;
    constexpr int64_t kMax = int64_t{1} << 40;
    if (filtered || width <= 0 || height <= 0 || bits <= 0 || bits > 16 || comps <= 0 ||
        width > kMax / (bits * comps))
      return -1;
    const int64_t row = (width * bits * comps + 7) / 8;
    return height > kMax / row ? -1 : row * height;
  }
};

int64_t Number(std::string_view word) {
  int64_t v = 0;
  if (word.empty() || word.size() > 12) return 0;
  for (char c : word) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

int64_t ComponentsOf(std::string_view space) {
  if (space == "/G" || space == "/DeviceGray" || space == "/CalGray" || space == "/I" ||
      space == "/Indexed")
    return 1;
  if (space == "/RGB" || space == "/DeviceRGB" || space == "/CalRGB") return 3;
  if (space == "/CMYK" || space == "/DeviceCMYK") return 4;
  return 0;  // a colour space of the page's resources: its size is not known here
}

// Reads an inline image's dictionary up to its "ID"; false when the content ends first.
bool ReadImageDictionary(Lexer& lexer, InlineImage& image) {
  std::string_view key;
  int depth = 0;
  bool firstInArray = false;
  for (;;) {
    const Token t = lexer.Next();
    if (t.kind == Kind::kEnd) return false;
    if (depth == 0 && t.kind == Kind::kWord && t.text == "ID") return true;
    if (t.kind == Kind::kOpen) {
      firstInArray = depth == 0 && (key == "/CS" || key == "/ColorSpace");
      if (depth++ == 0 && (key == "/F" || key == "/Filter")) image.filtered = true;
      continue;
    }
    if (t.kind == Kind::kClose) {
      depth = std::max(depth - 1, 0);
      if (depth == 0) key = {};
      continue;
    }
    if (depth > 0) {
      if (firstInArray && t.kind == Kind::kName) image.components = ComponentsOf(t.text);
      firstInArray = false;
      continue;
    }
    if (key.empty()) {
      if (t.kind == Kind::kName) key = t.text;
      continue;
    }
    if (key == "/W" || key == "/Width")
      image.width = Number(t.text);
    else if (key == "/H" || key == "/Height")
      image.height = Number(t.text);
    else if (key == "/BPC" || key == "/BitsPerComponent")
      image.bitsPerComponent = Number(t.text);
    else if (key == "/CS" || key == "/ColorSpace")
      image.components = ComponentsOf(t.text);
    else if (key == "/IM" || key == "/ImageMask")
      image.imageMask = t.text == "true";
    else if (key == "/F" || key == "/Filter")
      image.filtered = true;
    key = {};
  }
}

// Whether "EI" stands at `at` as an operator: white space (or the start of the data) before it
// and the end of a token after it.
bool EndOfImageAt(std::string_view s, size_t at, size_t dataStart) {
  return at + 1 < s.size() && s[at] == 'E' && s[at + 1] == 'I' &&
         (at == dataStart || IsWhite(s[at - 1])) && EndsToken(s, at + 2);
}

// Where the content goes on after an inline image whose data start at dataStart: behind its
// "EI", or at the end of the content.
size_t SkipImageData(std::string_view s, size_t dataStart, const InlineImage& image) {
  const int64_t size = image.DataSize();
  if (size >= 0 && static_cast<uint64_t>(size) <= s.size() - dataStart) {
    size_t at = dataStart + static_cast<size_t>(size);
    while (at < s.size() && IsWhite(s[at]))
      ++at;
    if (EndOfImageAt(s, at, at)) return at + 2;
  }
  for (size_t at = dataStart; at + 1 < s.size(); ++at)
    if (EndOfImageAt(s, at, dataStart)) return at + 2;
  return s.size();
}

}  // namespace

TzoContentNesting TzoContentNesting::Then(const TzoContentNesting& next) const {
  const int64_t closed = std::min(openSaves, next.unmatchedRestores);
  return {unmatchedRestores + (next.unmatchedRestores - closed),
          openSaves - closed + next.openSaves};
}

TzoContentNesting ScanContentNesting(std::string_view content) {
  // The bytes that may start what counts: the first letters of q, Q and BI, and the delimiters.
  // Everything else, most of a content, is passed over a byte at a time.
  static constexpr std::array<bool, 256> kStarts = [] {
    std::array<bool, 256> starts{};
    for (size_t c = 0; c < starts.size(); ++c)
      starts[c] = kClasses[c] == kDelimiter || c == 'q' || c == 'Q' || c == 'B';
    return starts;
  }();
  TzoContentNesting n;
  const char* const data = content.data();
  const size_t size = content.size();
  // Words inside arrays and dictionaries are operands, never operators.
  int64_t depth = 0;
  size_t pos = 0;
  for (;;) {
    while (pos < size && !kStarts[static_cast<unsigned char>(data[pos])])
      ++pos;
    if (pos >= size) return n;
    const char c = data[pos];
    switch (c) {
      case '(':
        pos = SkipLiteralString(content, pos);
        continue;
      case '%':
        pos = SkipComment(content, pos);
        continue;
      case '/':
        for (++pos; pos < size && IsRegular(data[pos]);)
          ++pos;
        continue;
      case '<':
        if (pos + 1 < size && data[pos + 1] == '<') {
          ++depth;
          pos += 2;
        } else {
          pos = SkipHexString(content, pos);
        }
        continue;
      case '[':
      case '{':
        ++depth;
        ++pos;
        continue;
      case '>':
      case ']':
      case '}':
      case ')':
        depth = std::max<int64_t>(depth - 1, 0);
        pos += c == '>' && pos + 1 < size && data[pos + 1] == '>' ? 2 : 1;
        continue;
      default:
        break;
    }
    // A letter inside a word starts nothing.
    const bool starts = pos == 0 || !IsRegular(data[pos - 1]);
    const size_t start = pos;
    while (pos < size && IsRegular(data[pos]))
      ++pos;
    if (!starts || depth > 0) continue;
    const size_t length = pos - start;
    if (length == 1 && c == 'q') {
      ++n.openSaves;
    } else if (length == 1 && c == 'Q') {
      if (n.openSaves > 0)
        --n.openSaves;
      else
        ++n.unmatchedRestores;
    } else if (length == 2 && c == 'B' && data[start + 1] == 'I') {
      InlineImage image;
      Lexer lexer(content);
      lexer.SetPosition(pos);
      if (!ReadImageDictionary(lexer, image)) return n;
      // One white-space byte ends the "ID"; the data follow it.
      size_t dataStart = lexer.Position();
      if (dataStart < size && IsWhite(data[dataStart])) ++dataStart;
      pos = SkipImageData(content, dataStart, image);
    }
  }
}
