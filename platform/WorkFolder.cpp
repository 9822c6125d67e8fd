#include "platform/WorkFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/FileNames.h"
#include "platform/FileSupport.h"
#include "platform/RtlSysUtils.h"

namespace platform {

using namespace detail;

namespace {

// Nesting deeper than this is not followed down (each level holds a descriptor).
constexpr int kMaxDepth = 128;

bool RemoveTree(int dirFd, const std::string& name, int depth) {
  if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  if (depth >= kMaxDepth) return false;
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // A folder of this user's own that a program left without the rights to empty it gets them.
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
    ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
  Dir dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return false;
  }
  // The names first: removing while the listing is read may skip entries.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir.get())) {
    const std::string entry = e->d_name;
    if (entry != "." && entry != "..") names.push_back(entry);
  }
  bool ok = true;
  for (const std::string& entry : names)
    ok = RemoveTree(::dirfd(dir.get()), entry, depth + 1) && ok;
  dir.reset();
  return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

// Opens the folder dir (ending in "/"); a link as its last part is not followed.
int OpenNoFollow(const std::string& dir) {
  std::string os = Os(dir);
  if (os.size() > 1) os.pop_back();  // a trailing "/" would follow a link
  return ::open(os.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens the folder dir (ending in "/") to sweep it: not through a link as its last part, and only
// a folder of the running user's own. False (errno set; error says why, unless there is no such
// folder: ENOENT) otherwise.
bool OpenToSweep(const std::string& dir, Fd& fd, std::string* error) {
  fd.Reset(OpenNoFollow(dir));
  if (fd.Get() < 0)
    return errno == ENOENT ? false : Fail(error, "cannot open the folder " + dir, errno);
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return Fail(error, "cannot look at the folder " + dir, errno);
  if (st.st_uid != ::geteuid()) return Fail(error, "cannot sweep the folder " + dir, EPERM);
  return true;
}

// The names in the folder fd (dir in messages) that take answers true for, "." and ".." left out.
// False (error says why) when it cannot be listed.
bool ListNames(int fd, const std::string& dir, const std::function<bool(const std::string&)>& take,
               std::vector<std::string>& names, std::string* error) {
  const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  Dir listing(listFd >= 0 ? ::fdopendir(listFd) : nullptr);
  if (!listing) {
    const int err = errno;
    if (listFd >= 0) ::close(listFd);
    return Fail(error, "cannot list the folder " + dir, err);
  }
  ::rewinddir(listing.get());
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(listing.get());
    if (!e) return errno == 0 || Fail(error, "cannot list the folder " + dir, errno);
    const std::string name = e->d_name;
    if (name != "." && name != ".." && take(name)) names.push_back(name);
  }
}

}  // namespace

bool RemoveTreeAt(int dirFd, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return false;
  return RemoveTree(dirFd, name, 0);
}

bool RemoveLeftovers(const std::string& folder,
                     const std::function<bool(const std::string& osName)>& leftover,
                     std::string* error) {
  const std::string dir = rtl::IncludeTrailingPathDelimiter(folder);
  Fd fd;
  if (!OpenToSweep(dir, fd, error)) return errno == ENOENT;
  std::vector<std::string> names;
  if (!ListNames(fd.Get(), dir, leftover, names, error)) return false;
  bool ok = true;
  for (const std::string& name : names) {
    if (RemoveTreeAt(fd.Get(), name)) continue;
    ok = false;
    if (error) *error = "cannot remove " + dir + Utf8ToAnsi(name);
  }
  return ok;
}

bool RemoveAbandonedWorkFolders(const std::string& folder, const std::string& prefix,
                                std::string* error) {
  const std::string dir = rtl::IncludeTrailingPathDelimiter(folder);
  if (prefix.empty()) return Fail(error, "cannot sweep the folder " + dir, EINVAL);
  Fd fd;
  if (!OpenToSweep(dir, fd, error)) return errno == ENOENT;
  // A folder that is being made is not locked yet: nothing is swept while one is.
  if (!Flock(fd.Get(), LOCK_EX | LOCK_NB))
    return errno == EWOULDBLOCK || Fail(error, "cannot lock the folder " + dir, errno);
  const std::string osPrefix = AnsiToUtf8(prefix);
  std::vector<std::string> names;
  if (!ListNames(
          fd.Get(), dir, [&](const std::string& name) { return name.rfind(osPrefix, 0) == 0; },
          names, error))
    return false;
  bool ok = true;
  for (const std::string& name : names) {
    Fd sub(::openat(fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.Get() < 0) {
      if (errno == ENOENT) continue;
      // A folder that cannot be opened to be looked at may be a live one's.
      if (errno != ENOTDIR && errno != ELOOP) {
        ok = Fail(error, "cannot open " + dir + Utf8ToAnsi(name), errno);
        continue;
      }
    } else {
      // Held by a live work folder: not abandoned. The lock is kept until the folder is gone.
      if (!Flock(sub.Get(), LOCK_EX | LOCK_NB)) {
        if (errno == EWOULDBLOCK) continue;
        ok = Fail(error, "cannot lock " + dir + Utf8ToAnsi(name), errno);
        continue;
      }
      struct stat mine;
      if (::fstat(sub.Get(), &mine) != 0 || !NameIsFile(fd.Get(), name, mine))
        continue;  // moved meanwhile: what is there now is looked at by the next sweep
    }
    if (RemoveTreeAt(fd.Get(), name)) continue;
    ok = false;
    if (error) *error = "cannot remove " + dir + Utf8ToAnsi(name);
  }
  return ok;
}

bool WorkFolder::Make(const std::string& parent, const std::string& prefix, std::string* error,
                      bool held) {
  Remove();
  const std::string dir = rtl::IncludeTrailingPathDelimiter(parent.empty() ? "./" : parent);
  Fd parentFd(OpenNoFollow(dir));
  if (parentFd.Get() < 0) return Fail(error, "cannot open the folder " + dir, errno);
  // A held folder is not locked yet when it is made: no sweep may run until it is (the sweep
  // takes the parent's lock exclusively). Closing the parent's descriptor gives this lock up.
  if (held && !Flock(parentFd.Get(), LOCK_SH))
    return Fail(error, "cannot lock the folder " + dir, errno);
  std::string name;
  int err = MakeUnderNewName(prefix, "", name, [&](const std::string& tried) {
    return ::mkdirat(parentFd.Get(), Os(tried).c_str(), 0700) == 0 ? 0 : errno;
  });
  if (err != 0) return Fail(error, "cannot make a work folder in " + dir, err);
  const std::string osName = Os(name);
  Fd fd(::openat(parentFd.Get(), osName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
    err = errno;
    ::unlinkat(parentFd.Get(), osName.c_str(), AT_REMOVEDIR);
    return Fail(error, "cannot open the work folder " + dir + name, err);
  }
  // The file mode mask may have taken rights away; no more than 0700 is given.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.Get(), 0700) != 0) {
    err = errno;
    ::unlinkat(parentFd.Get(), osName.c_str(), AT_REMOVEDIR);
    return Fail(error, "cannot make the work folder " + dir + name + " private", err);
  }
  if (held) {
    if (!Flock(fd.Get(), LOCK_EX | LOCK_NB)) {
      err = errno;
      ::unlinkat(parentFd.Get(), osName.c_str(), AT_REMOVEDIR);
      return Fail(error, "cannot lock the work folder " + dir + name, err);
    }
    ::flock(parentFd.Get(), LOCK_UN);
  }
  parentFd_ = parentFd.Release();
  fd_ = fd.Release();
  name_ = osName;
  path_ = dir + name + "/";
  return true;
}

void WorkFolder::Remove() {
  if (fd_ < 0) return;
  // Removed only while the name is still this folder.
  struct stat mine;
  if (::fstat(fd_, &mine) == 0 && NameIsFile(parentFd_, name_, mine))
    RemoveTreeAt(parentFd_, name_);
  ::close(fd_);
  ::close(parentFd_);
  fd_ = parentFd_ = -1;
  name_.clear();
  path_.clear();
}

}  // namespace platform
