#include "platform/FileNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/FileSupport.h"

namespace platform {

using namespace detail;

namespace {

// Characters of the JIS mapping that code page 932 holds under the codes of the Windows mapping's
// characters (〜 ‖ − ¢ £ ¬ —).
constexpr char16_t kJisForms[] = {0x301C, 0x2016, 0x2212, 0x00A2, 0x00A3, 0x00AC, 0x2014};

bool IsJisForm(char16_t c) {
  return std::find(std::begin(kJisForms), std::end(kJisForms), c) != std::end(kJisForms);
}

// The double-byte codes that two characters share.
const std::set<uint16_t>& SharedCodes() {
  static const std::set<uint16_t> codes = [] {
    std::set<uint16_t> s;
    for (char16_t c : kJisForms) {
      std::string a = WideToAnsi(std::u16string(1, c));
      if (a.size() == 2)
        s.insert(
            static_cast<uint16_t>((static_cast<uint8_t>(a[0]) << 8) | static_cast<uint8_t>(a[1])));
    }
    return s;
  }();
  return codes;
}

bool IsAsciiText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// Whether an ANSI text holds a code that two characters share, or, with lossy, a byte that a
// character code page 932 cannot hold is written as ("?", and "\" and "~" for ¥ and ‾).
bool MayStandForAnother(std::string_view ansi, bool lossy) {
  for (size_t i = 0; i < ansi.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(ansi[i]);
    if (IsDBCSLeadByte(b) && i + 1 < ansi.size()) {
      const uint16_t code = static_cast<uint16_t>((b << 8) | static_cast<uint8_t>(ansi[i + 1]));
      if (SharedCodes().count(code)) return true;
      ++i;
    } else if (lossy && (b == '?' || b == '\\' || b == '~')) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool HeldName(const std::string& utf8, std::string& ansi) {
  if (IsAsciiText(utf8)) {
    ansi = utf8;
    return true;
  }
  const std::u16string wide = Utf8ToWide(utf8);
  ansi = WideToAnsi(wide);
  if (WideToUtf8(wide) != utf8) return false;  // not UTF-8
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if (IsJisForm(c)) continue;
    const std::u16string one(1, c);
    if (AnsiToWide(WideToAnsi(one)) != one) return false;
  }
  return true;
}

namespace {

// The OS name, in folder osFolder ("" for the current folder), of one ANSI name.
std::string OsName(const std::string& osFolder, const std::string& ansiName) {
  std::string direct = AnsiToUtf8(ansiName);
  if (ansiName.empty() || ansiName == "." || ansiName == ".." ||
      !MayStandForAnother(ansiName, false))
    return direct;
  struct stat st;
  const std::string dir = osFolder.empty() ? "." : osFolder;
  if (::fstatat(AT_FDCWD, (dir + "/" + direct).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return direct;
  Dir d(::opendir(dir.c_str()));
  if (!d) return direct;
  std::string found;
  int matches = 0;
  while (dirent* e = ::readdir(d.get())) {
    std::string held;
    if (HeldName(e->d_name, held) && held == ansiName) {
      found = e->d_name;
      ++matches;
    }
  }
  return matches == 1 ? found : direct;
}

// The parts of an ANSI path, and whether it begins at the root. "/" is never the second byte of a
// double-byte character, so the path splits at every "/".
std::vector<std::string> PathParts(const std::string& path, bool& absolute) {
  std::vector<std::string> parts;
  absolute = !path.empty() && path[0] == '/';
  size_t i = absolute ? 1 : 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

}  // namespace

std::string OsPath(const std::string& path) {
  if (!MayStandForAnother(path, false)) return AnsiToUtf8(path);
  bool absolute;
  const std::vector<std::string> parts = PathParts(path, absolute);
  std::string os = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) os += '/';
    // The folder so far, as the OS spells it ("" for the current folder).
    const std::string folder = os.size() > 1 && os.back() == '/' ? os.substr(0, os.size() - 1) : os;
    os += OsName(folder, parts[i]);
  }
  return os;
}

bool PathIsAmbiguous(const std::string& path) {
  if (!MayStandForAnother(path, true)) return false;
  bool absolute;
  const std::vector<std::string> parts = PathParts(path, absolute);
  std::string os = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string folder = os.size() > 1 && os.back() == '/' ? os.substr(0, os.size() - 1) : os;
    const std::string& part = parts[i];
    const std::string name = OsName(folder, part);
    if (MayStandForAnother(part, true)) {
      if (Dir d{::opendir(folder.empty() ? "." : folder.c_str())}) {
        while (dirent* e = ::readdir(d.get())) {
          std::string written;
          HeldName(e->d_name, written);
          if (e->d_name != name && written == part) return true;
        }
      }
    }
    if (i > 0) os += '/';
    os += name;
  }
  return false;
}

}  // namespace platform
