/*
 * Finds where the running executable lies by reading /proc/self/exe and converting it to the ANSI
 * code page, unless a test override held under gMutex answers instead. ProgramFolderIsProtected
 * walks from the program folder up to the root and then over the chosen entries, and refuses with
 * a path and a reason at the first one another user could change. The conversion helpers tell
 * whether a UTF-8 path or argument fits the code page as it is.
 */
#include "platform/ProgramFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"
#include "platform/RtlSysUtils.h"

namespace platform {

namespace {

// Guards both override strings. An empty gFolderOverride means no override is set; once set, it
// ends with a delimiter, so ProgramFile can join it directly to gFileOverride.
std::mutex gMutex;
std::string gFolderOverride;
std::string gFileOverride;

// The running executable's path as the OS spells it (UTF-8); empty when it cannot be read.
std::string RealProgramFileUtf8() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink adds no terminating NUL and cuts a long answer short without an error, so a result
    // that fills the buffer may be incomplete and is read again.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), n);
    // The buffer doubles (4096, then 8192, and so on) until the answer is shorter than the buffer.
    buf.resize(buf.size() * 2);
  }
}

std::string RealProgramFile() {
  return Utf8ToAnsi(RealProgramFileUtf8());
}

}  // namespace

std::string ProgramFile() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gFolderOverride.empty()) return gFolderOverride + gFileOverride;
  }
  return RealProgramFile();
}

std::string ProgramFolder() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gFolderOverride.empty()) return gFolderOverride;
  }
  std::string folder = rtl::ExtractFilePath(RealProgramFile());
  // An empty folder, as for a path with no delimiter, falls back to the root.
  return folder.empty() ? std::string("/") : folder;
}

bool ProgramFileIsHeld(std::string* utf8Path) {
  const std::string path = RealProgramFileUtf8();
  if (utf8Path) *utf8Path = path;
  std::string ansi;
  // True only when the strict conversion holds the path as it is; the converted text is thrown
  // away.
  return !path.empty() && TryUtf8ToAnsi(path, ansi);
}

void SetProgramFolderForTests(const std::string& folder, const std::string& fileName) {
  // The real file name is read before the lock is taken, because only the two override strings
  // need the mutex.
  std::string name = fileName.empty() ? rtl::ExtractFileName(RealProgramFile()) : fileName;
  std::lock_guard<std::mutex> lock(gMutex);
  gFolderOverride = folder.empty() ? std::string() : rtl::IncludeTrailingPathDelimiter(folder);
  gFileOverride = name;
}

namespace {

// Why another user could change the entry st describes; empty when nobody can but its owner, the
// running user or root.
std::string OthersMayWrite(const struct stat& st, bool stickyAllowed) {
  // Ownership is checked first, because the owner of a folder can change its mode however closed
  // it looks now.
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return Utf8ToAnsi("所有者が root ではありません");
  // Group or world write is tolerated only where the sticky bit is allowed and set, since that bit
  // keeps other users from renaming or removing entries they do not own.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(stickyAllowed && (st.st_mode & S_ISVTX)))
    return Utf8ToAnsi("グループか他のユーザーが書き込めます");
  return {};
}

bool Refuse(const std::string& path, const std::string& why, std::string* problem) {
  if (problem)
    *problem = path + Utf8ToAnsi(" は他のユーザーが書き換えられるため起動しません (") + why + ")";
  return false;
}

}  // namespace

bool ProgramFolderIsProtected(const std::vector<std::string>& entries, std::string* problem) {
  const std::string folder = ProgramFolder();
  // The folder itself, then each one above it.
  std::string dir = rtl::ExcludeTrailingPathDelimiter(folder);
  // first is true only for the program folder itself, which may not rely on the sticky bit. For
  // "/opt/app/" the walk checks "/opt/app", then "/opt", then the root.
  for (bool first = true;; first = false) {
    const std::string shown = dir.empty() ? "/" : dir;
    struct stat st;
    if (::stat(AnsiToUtf8(shown).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Refuse(shown, Utf8ToAnsi("フォルダを調べられません"), problem);
    const std::string why = OthersMayWrite(st, !first);
    if (!why.empty()) return Refuse(shown, why, problem);
    // The root ends the walk, and the parent == dir test also stops it when ExtractFilePath makes
    // no progress.
    if (dir.empty() || dir == "/") break;
    const std::string parent = rtl::ExcludeTrailingPathDelimiter(rtl::ExtractFilePath(dir));
    if (parent == dir) break;
    dir = parent;
  }
  for (const std::string& entry : entries) {
    const std::string path = folder + entry;
    struct stat st;
    if (::stat(AnsiToUtf8(path).c_str(), &st) != 0) {
      // An entry that does not exist cannot be changed by anyone, so it is skipped; any other stat
      // failure refuses.
      if (errno == ENOENT) continue;
      return Refuse(path, Utf8ToAnsi("調べられません"), problem);
    }
    // Entries get no sticky allowance, and stat follows links, so a link is judged by the file it
    // leads to.
    const std::string why = OthersMayWrite(st, false);
    if (!why.empty()) return Refuse(path, why, problem);
  }
  return true;
}

bool ArgumentToAnsi(const char* utf8Argument, std::string& ansi) {
  // A null argument counts as empty. When the strict conversion fails, ansi still gets the lossy
  // text so that it can be shown.
  const std::string_view utf8 = utf8Argument ? utf8Argument : "";
  if (TryUtf8ToAnsi(utf8, ansi)) return true;
  ansi = Utf8ToAnsi(utf8);
  return false;
}

}  // namespace platform
