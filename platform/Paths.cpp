/*
 * Path-based helpers for files and folders. They answer existence and size questions through stat,
 * delete files, and make nested folders with an optional private mode. They also read a whole file
 * or append to one, refusing anything but a regular file, pick unique temporary names, and provide
 * two scope objects: one restores the file mode mask, the other removes a temporary file. Each
 * path is passed through Os before a system call. Failures go through Fail together with the
 * optional error text.
 */
#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileNames.h"
#include "platform/FileSupport.h"
#include "platform/RtlSysUtils.h"

namespace platform {

using namespace detail;

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(Os(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(Os(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  // lstat, unlike the stat of the checks above, looks at the name itself and not at what a link
  // points to.
  return !path.empty() && ::lstat(Os(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  // Anything but a regular file, or a link to one, gives -1.
  if (path.empty() || ::stat(Os(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool DeleteFile(const std::string& path, std::string* error) {
  std::string os = Os(path);
  struct stat st;
  // lstat is used so that a link is itself removed, never the file it points to.
  if (::lstat(os.c_str(), &st) != 0) return Fail(error, "cannot delete " + path, errno);
  if (S_ISDIR(st.st_mode)) return Fail(error, "cannot delete " + path, EISDIR);
  if (::unlink(os.c_str()) != 0) return Fail(error, "cannot delete " + path, errno);
  return true;
}

namespace {

// Makes the folder and its missing parents; with privateMode each new one gets exactly 0700.
bool MakeDirectories(const std::string& path, std::string* error, bool privateMode) {
  std::string dir = rtl::ExcludeTrailingPathDelimiter(path);
  // An empty result means the path was the root, which only needs to exist.
  if (dir.empty()) return DirectoryExists("/");
  if (DirectoryExists(dir)) return true;
  std::string parent = rtl::ExtractFilePath(dir);
  // Parents are made first, outermost first; the parent != dir test stops the recursion where
  // ExtractFilePath can go no higher.
  if (!parent.empty() && parent != dir && !MakeDirectories(parent, error, privateMode))
    return false;
  const std::string os = Os(dir);
  if (::mkdir(os.c_str(), privateMode ? 0700 : 0777) != 0) {
    // Another process may make the folder between the check above and mkdir; that still counts as
    // success.
    if (errno == EEXIST && DirectoryExists(dir)) return true;
    return Fail(error, "cannot make the folder " + dir, errno);
  }
  // The file mode mask may take rights away, never add them; 0700 is set whatever it is.
  if (privateMode && ::chmod(os.c_str(), 0700) != 0)
    return Fail(error, "cannot make the folder " + dir + " private", errno);
  return true;
}

}  // namespace

bool ForceDirectories(const std::string& path, std::string* error) {
  return MakeDirectories(path, error, false);
}

bool ForcePrivateDirectories(const std::string& path, std::string* error) {
  if (!MakeDirectories(path, error, true)) return false;
  // A folder that was there already: the running user's own loses the others' rights; a link
  // or another user's folder is left as it is.
  const std::string dir = rtl::ExcludeTrailingPathDelimiter(path);
  Fd fd(
      ::open(Os(dir.empty() ? "/" : dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) return true;
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
      ::fchmod(fd.Get(), st.st_mode & 07700) != 0)
    return Fail(error, "cannot make the folder " + dir + " private", errno);
  return true;
}

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error) {
  Fd fd(OpenForReading(AT_FDCWD, Os(path), path, error));
  if (fd.Get() < 0) return false;
  struct stat st;
  // The type is checked on the opened descriptor, so the file checked is the file read.
  if (::fstat(fd.Get(), &st) != 0) return Fail(error, "cannot read " + path, errno);
  if (S_ISDIR(st.st_mode)) return Fail(error, "cannot read " + path, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    if (error) *error = "cannot read " + path + ": the file is not a regular file";
    errno = EINVAL;
    return false;
  }
  return ReadAll(fd.Get(), path, bytes, error);
}

bool AppendToFile(const std::string& path, std::string_view bytes, std::string* error,
                  mode_t createMode) {
  Fd fd(::open(Os(path).c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               createMode));
  if (fd.Get() < 0) return Fail(error, "cannot open " + path, errno);
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return Fail(error, "cannot open " + path, errno);
  if (!S_ISREG(st.st_mode)) return Fail(error, "cannot write " + path, EINVAL);
  if (!WriteAll(fd.Get(), bytes.data(), bytes.size()))
    return Fail(error, "cannot write " + path, errno);
  if (!fd.Close()) return Fail(error, "cannot write " + path, errno);
  return true;
}

std::string UniqueTempName(const std::string& folder, const std::string& prefix) {
  std::string dir = rtl::IncludeTrailingPathDelimiter(folder.empty() ? "./" : folder);
  for (;;) {
    std::string path = dir + prefix + RandomSuffix() + ".tmp";
    struct stat st;
    // lstat makes a name taken by a link, even a dangling one, count as taken; the loop draws new
    // random suffixes until a name is free.
    if (::lstat(Os(path).c_str(), &st) != 0 && errno == ENOENT) return path;
  }
}

// umask returns the previous mask, which the destructor puts back.
PrivateFileScope::PrivateFileScope() : previous_(::umask(077)) {}

PrivateFileScope::~PrivateFileScope() {
  ::umask(previous_);
}

TemporaryPath::TemporaryPath(const std::string& folder, const std::string& extension)
    : path_(rtl::ChangeFileExt(UniqueTempName(folder), extension)) {}

TemporaryPath::~TemporaryPath() {
  if (FileExists(path_)) DeleteFile(path_);
}

}  // namespace platform
