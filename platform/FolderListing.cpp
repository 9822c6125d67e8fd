/*
 * Lists folders and matches names against masks, giving each entry the ANSI name code page 932
 * writes it as and whether that name leads back to it. ListOpenFolder reads every name first,
 * counts the entries for each ANSI spelling, then stats each entry relative to the listing's
 * descriptor and sorts files before folders; both forms of ListFolder feed it. MatchFrom walks the
 * mask and the name one code-page character at a time, backtracking at each star. FolderWalkGuard
 * keeps the device and inode of each folder already entered.
 */
#include "platform/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Descriptors.h"
#include "platform/FileNames.h"
#include "platform/FileSupport.h"
#include "platform/RtlSysUtils.h"

namespace platform {

using namespace detail;

namespace {

// The next character of a code page 932 text: one or two bytes.
size_t CharLen(std::string_view s, size_t i) {
  // A lead byte in the last position stands alone, so a cut-off double-byte character is never
  // read past the end.
  return IsDBCSLeadByte(static_cast<uint8_t>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameChar(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() == 1) return FoldAscii(a[0]) == FoldAscii(b[0]);
  return a == b;
}

bool MatchFrom(std::string_view name, size_t ni, std::string_view mask, size_t mi) {
  while (mi < mask.size()) {
    if (mask[mi] == '*') {
      while (mi < mask.size() && mask[mi] == '*')
        ++mi;
      if (mi == mask.size()) return true;
      // Every split point is tried at a character boundary, the end included: "*.pdf" against
      // "a.pdf" fails at k = 0 and matches at k = 1.
      for (size_t k = ni; k <= name.size(); k += (k < name.size() ? CharLen(name, k) : 1))
        if (MatchFrom(name, k, mask, mi)) return true;
      return false;
    }
    if (ni >= name.size()) return false;
    size_t nl = CharLen(name, ni);
    size_t ml = CharLen(mask, mi);
    // A "?" in the mask takes one whole character of the name, whether it is one byte or two.
    if (!(ml == 1 && mask[mi] == '?') && !SameChar(name.substr(ni, nl), mask.substr(mi, ml)))
      return false;
    ni += nl;
    mi += ml;
  }
  return ni == name.size();
}

}  // namespace

namespace {

std::vector<FolderEntry> ListOpenFolder(Dir d, std::string* error);

}  // namespace

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  const std::string osDir = Os(rtl::IncludeTrailingPathDelimiter(folder));
  return ListOpenFolder(Dir(::opendir(osDir.c_str())), nullptr);
}

std::vector<FolderEntry> ListFolder(const FolderHandle& folder, std::string* error) {
  if (error) error->clear();
  // A descriptor of its own, so that the listing starts at the beginning.
  const int fd = ::openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Fail(error, "cannot list the folder", errno);
    return {};
  }
  Dir d(::fdopendir(fd));
  if (!d) {
    Fail(error, "cannot list the folder", errno);
    ::close(fd);
    return {};
  }
  return ListOpenFolder(std::move(d), error);
}

namespace {

std::vector<FolderEntry> ListOpenFolder(Dir d, std::string* error) {
  if (!d) return {};
  struct Name {
    std::string os, ansi;
    bool held;
  };
  std::vector<Name> names;
  for (;;) {
    // errno is cleared so that a null from readdir can tell the end of the folder from an error.
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      // Part of a listing is no listing.
      if (errno != 0) {
        Fail(error, "cannot list the folder", errno);
        return {};
      }
      break;
    }
    Name n{e->d_name, {}, false};
    if (n.os == "." || n.os == "..") continue;
    // held stays false for a name that is not UTF-8 or has characters code page 932 cannot hold;
    // such an entry is listed but never reachable.
    n.held = HeldName(n.os, n.ansi);
    names.push_back(std::move(n));
  }
  // A name in code page 932 reaches the entry it decodes to, else the one entry written so.
  std::map<std::string, int> written;
  std::set<std::string> decoded;
  for (const Name& n : names) {
    if (!n.held) continue;
    // written counts the entries for each ANSI spelling; decoded marks the spellings that some
    // entry's OS name decodes from exactly.
    ++written[n.ansi];
    if (AnsiToUtf8(n.ansi) == n.os) decoded.insert(n.ansi);
  }
  std::vector<std::pair<std::string, FolderEntry>> files, folders;  // (OS name, entry)
  for (const Name& n : names) {
    // Hidden names are dropped only here, after counting, so a hidden entry still makes its
    // spelling ambiguous for a visible one.
    if (n.os[0] == '.') continue;
    struct stat st;
    // An entry that cannot be stat'ed (gone since the listing, say) is skipped; a link is
    // described itself, not the file it names.
    if (::fstatat(::dirfd(d.get()), n.os.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FolderEntry entry;
    entry.name = n.ansi;
    entry.osName = n.os;
    entry.device = st.st_dev;
    entry.inode = st.st_ino;
    // With entries ～ (U+FF5E) and 〜 (U+301C), written alike, only ～ is reachable, because the ANSI
    // name decodes to it. Two entries that share a spelling that decodes to neither are both
    // unreachable.
    entry.reachable =
        n.held && (AnsiToUtf8(n.ansi) == n.os || (!decoded.count(n.ansi) && written[n.ansi] == 1));
    if (S_ISLNK(st.st_mode)) {
      entry.isLink = true;
      files.emplace_back(n.os, std::move(entry));
    } else if (S_ISDIR(st.st_mode)) {
      entry.isFolder = true;
      folders.emplace_back(n.os, std::move(entry));
    } else if (S_ISREG(st.st_mode)) {
      files.emplace_back(n.os, std::move(entry));
    }
  }
  // Two names that code page 932 writes alike come in the order of their OS names.
  auto byName = [](const auto& a, const auto& b) {
    // Entries with the same ANSI name are ordered by OS name, so the order does not depend on the
    // order readdir gives.
    return a.second.name != b.second.name ? a.second.name < b.second.name : a.first < b.first;
  };
  std::sort(files.begin(), files.end(), byName);
  std::sort(folders.begin(), folders.end(), byName);
  std::vector<FolderEntry> entries;
  entries.reserve(files.size() + folders.size());
  for (auto* list : {&files, &folders})
    for (auto& [os, entry] : *list)
      entries.push_back(std::move(entry));
  return entries;
}

}  // namespace

std::vector<std::string> ListFiles(const std::string& folder, std::string_view mask) {
  std::vector<std::string> names;
  for (auto& e : ListFolder(folder))
    if (!e.isFolder && !e.isLink && e.reachable && MatchesMask(e.name, mask))
      names.push_back(std::move(e.name));
  return names;
}

std::vector<std::string> ListSubFolders(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& e : ListFolder(folder))
    if (e.isFolder && e.reachable) names.push_back(std::move(e.name));
  return names;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  return MatchFrom(name, 0, mask, 0);
}

bool FolderWalkGuard::Enter(const std::string& folder) {
  struct stat st;
  if (::stat(Os(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // stat follows links, so a link to a folder already entered counts as that same folder.
  return entered_.insert({st.st_dev, st.st_ino}).second;
}

bool FolderWalkGuard::Enter(const FolderHandle& folder) {
  return entered_.insert({folder.Device(), folder.Inode()}).second;
}

}  // namespace platform
