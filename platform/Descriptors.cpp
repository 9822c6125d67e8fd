/*
 * Opens folders and files through descriptors so that each later step works relative to a folder
 * that is already open, rather than walking a path again. OpenFolderPath and OpenJobFolder make a
 * FolderHandle from a path. OpenSubFolder and OpenedFile::Open then reach listed entries by openat
 * on that handle's descriptor, refuse symbolic links and compare device and inode with the
 * listing. An OpenedFile keeps its FolderHandle alive through a shared_ptr, and Changed and
 * Refusal check the open descriptor again by fstat. BeforeOpen runs the test hook just before an
 * entry is opened.
 */
#include "platform/Descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileNames.h"
#include "platform/FileSupport.h"
#include "platform/RtlSysUtils.h"

namespace platform {

using namespace detail;

std::shared_ptr<FolderHandle> OpenFolderPath(const std::string& path, std::string* error) {
  // An empty path becomes "./", and any other path gets a trailing "/", so that Path() can be put
  // directly in front of an entry name.
  std::string named = path.empty() ? std::string("./") : rtl::IncludeTrailingPathDelimiter(path);
  const int fd = ::open(Os(named).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Fail(error, "cannot open the folder " + named, errno);
    return nullptr;
  }
  return std::make_shared<FolderHandle>(fd, std::move(named));
}

bool ReadFileBytesIn(const FolderHandle& folder, const std::string& name, std::string& bytes,
                     std::string* error, int64_t maxBytes) {
  // The path is built before any check, so every message names what was asked for, even when the
  // folder is not open.
  const std::string path = folder.Path() + name;
  if (!folder.IsOpen()) return Fail(error, "cannot open " + path, EBADF);
  // A name holding "/" could reach outside the folder, so it is refused with EINVAL, as an empty
  // name is.
  if (name.empty() || name.find('/') != std::string::npos)
    return Fail(error, "cannot open " + path, EINVAL);
  const std::string os = Os(path);
  // The last part of the converted path is the OS form of name, and it is opened relative to the
  // folder's descriptor.
  Fd fd(OpenForReading(folder.Descriptor(), os.substr(os.rfind('/') + 1), path, error));
  if (fd.Get() < 0) return false;
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return Fail(error, "cannot read " + path, errno);
  if (!S_ISREG(st.st_mode)) {
    if (error) *error = "cannot read " + path + ": the file is not a regular file";
    return false;
  }
  // A negative maxBytes means no limit.
  if (maxBytes < 0) return ReadAll(fd.Get(), path, bytes, error);
  auto tooLarge = [&] {
    if (error)
      *error = "cannot read " + path + ": the file is larger than " + std::to_string(maxBytes) +
               " bytes";
    errno = EFBIG;
    return false;
  };
  // The first refusal comes from the size that fstat reports, before anything is read.
  if (st.st_size > maxBytes) return tooLarge();
  // Read up to one byte past the limit: a file that grew meanwhile is no more taken than one
  // that was larger from the start.
  std::string out(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    // When the buffer is full and already holds more than maxBytes, the file is refused. Otherwise
    // the buffer grows to twice its size plus 4096, capped at maxBytes + 1. For example, with
    // maxBytes 100 and st_size 10, the buffer starts at 11. If the file has grown, 11 bytes fill
    // it and it grows to min(4118, 101) = 101. Once 101 bytes are read, 101 > 100 and the file is
    // refused.
    if (got == out.size()) {
      if (static_cast<int64_t>(got) > maxBytes) return tooLarge();
      out.resize(std::min<size_t>(out.size() * 2 + 4096, static_cast<size_t>(maxBytes) + 1));
    }
    const ssize_t n = ::read(fd.Get(), out.data() + got, out.size() - got);
    // A read cut short by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, "cannot read " + path, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (static_cast<int64_t>(got) > maxBytes) return tooLarge();
  // The buffer is trimmed to what was read; bytes is only replaced on success.
  out.resize(got);
  bytes = std::move(out);
  return true;
}

namespace {

std::function<void(const std::string&)>& BeforeOpenHook() {
  // The hook is held in a function-local static and stays empty until SetBeforeOpenHookForTests
  // sets it.
  static std::function<void(const std::string&)> hook;
  return hook;
}

void BeforeOpen(const std::string& path) {
  if (BeforeOpenHook()) BeforeOpenHook()(path);
}

// Whether another user than root can have made or changed the link (st, from fstat of an O_PATH
// descriptor of it) in its folder (folder, from fstat).
bool LinkOfAnotherUser(const struct stat& link, const struct stat& folder) {
  if (link.st_uid != 0 || folder.st_uid != 0) return true;
  // Even with both owned by root, a folder that group or others may write lets them put a link
  // there, unless the sticky bit keeps them from replacing root's entries.
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
}

// The parts of an OS path that lead somewhere ("." left out), appended to parts.
void AppendParts(const std::string& path, std::vector<std::string>& parts) {
  // Splits on "/" and drops empty parts from doubled, leading or trailing slashes; ".." is kept
  // and walked like any other part. For example, "a//./b/" gives "a" and "b". The test start <=
  // size lets the text after the last slash count, and an empty path gives nothing.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
}

}  // namespace

void SetBeforeOpenHookForTests(std::function<void(const std::string& path)> hook) {
  BeforeOpenHook() = std::move(hook);
}

FolderHandle::FolderHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  struct stat st;
  // Device and inode stay 0 when the descriptor is negative or fstat fails.
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<FolderHandle> OpenJobFolder(const std::string& path, std::string* error) {
  // Walks the path one part at a time, with O_PATH and O_NOFOLLOW, and resolves each symbolic link
  // itself so that the link's owner can be checked before it is followed.
  const std::string os = Os(path);
  if (os.empty()) {
    Fail(error, "cannot open the folder", ENOENT);
    return nullptr;
  }
  const bool root = ::geteuid() == 0;
  // The parts still to go, the next one last.
  std::vector<std::string> rest;
  AppendParts(os, rest);
  // The parts are reversed so that the next one is at the back, where pop_back takes it.
  std::reverse(rest.begin(), rest.end());
  // A relative path starts from the current folder.
  Fd at(::open(os[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.Get() < 0) {
    Fail(error, "cannot open " + path, errno);
    return nullptr;
  }
  std::string reached = os[0] == '/' ? "/" : "";  // for messages
  int links = 0;
  while (!rest.empty()) {
    const std::string part = std::move(rest.back());
    rest.pop_back();
    const std::string here = reached + part;
    if (rest.empty()) {
      // The folder itself: never through a link.
      Fd fd(::openat(at.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd.Get() < 0) {
        // errno is saved because fstatat may overwrite it.
        const int err = errno;
        struct stat st;
        if (::fstatat(at.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
          if (error) *error = "the folder is a symbolic link";
          errno = ELOOP;
        } else {
          Fail(error, "cannot open " + path, err);
        }
        return nullptr;
      }
      // The handle keeps the path as it was given, with a trailing "/", not the resolved one.
      return std::make_shared<FolderHandle>(fd.Release(), rtl::IncludeTrailingPathDelimiter(path));
    }
    // O_PATH with O_NOFOLLOW opens a link itself, so fstat can tell a directory from a link.
    Fd next(::openat(at.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (next.Get() < 0 || ::fstat(next.Get(), &st) != 0) {
      Fail(error, "cannot open " + here, errno);
      return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
      // A directory becomes the new base for openat; reached only feeds messages.
      at.Reset(next.Release());
      reached = here + "/";
      continue;
    }
    // A part in the middle that is neither a directory nor a link ends the walk with ENOTDIR.
    if (!S_ISLNK(st.st_mode)) {
      Fail(error, "cannot open " + path, ENOTDIR);
      return nullptr;
    }
    struct stat folder;
    // The owner of a link is checked only when the effective user is root; fstat failing on the
    // folder refuses the link too.
    if (root && (::fstat(at.Get(), &folder) != 0 || LinkOfAnotherUser(st, folder))) {
      if (error) *error = "the symbolic link " + here + " may have been made by another user";
      errno = EPERM;
      return nullptr;
    }
    if (++links > 40) {
      Fail(error, "cannot open " + path, ELOOP);
      return nullptr;
    }
    char target[4096];
    // With an empty path, readlinkat reads the link that the O_PATH descriptor stands for. A
    // result that fills the whole buffer may be cut short, so it is refused with ENAMETOOLONG, as
    // an empty target is.
    const ssize_t n = ::readlinkat(next.Get(), "", target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) {
      Fail(error, "cannot read the symbolic link " + here, n < 0 ? errno : ENAMETOOLONG);
      return nullptr;
    }
    const std::string to(target, static_cast<size_t>(n));
    std::vector<std::string> parts;
    AppendParts(to, parts);
    // The target's parts come next, ahead of what is left. For example, if rest holds [c] and the
    // link's target is "x/y", rest becomes [c, y, x], so x comes next. A relative target resolves
    // from at, the folder holding the link.
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
    // An absolute target starts again from "/"; to[0] exists because n > 0.
    if (to[0] == '/') {
      at.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      reached = "/";
      if (at.Get() < 0) {
        Fail(error, "cannot open " + path, errno);
        return nullptr;
      }
    }
  }
  // A path of no parts ("/", "."): the folder reached so far.
  Fd fd(::openat(at.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) {
    Fail(error, "cannot open " + path, errno);
    return nullptr;
  }
  return std::make_shared<FolderHandle>(fd.Release(), rtl::IncludeTrailingPathDelimiter(path));
}

std::shared_ptr<FolderHandle> OpenSubFolder(const std::shared_ptr<FolderHandle>& parent,
                                            const FolderEntry& entry, std::string* error) {
  // The message and hook path come from the ANSI entry.name, while the open uses entry.osName.
  const std::string path = parent->Path() + entry.name + "/";
  BeforeOpen(path);
  Fd fd(::openat(parent->Descriptor(), entry.osName.c_str(),
                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0) {
    const int err = errno;
    struct stat st;
    // Tells a link that was put in the folder's place apart from other failures.
    if (::fstatat(parent->Descriptor(), entry.osName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      if (error) *error = "the folder was replaced by a symbolic link";
      errno = ELOOP;
    } else {
      Fail(error, "cannot open the folder", err);
    }
    return nullptr;
  }
  auto folder = std::make_shared<FolderHandle>(fd.Release(), path);
  // Catches a different folder moved into the listed name between the listing and the open.
  if (folder->Device() != entry.device || folder->Inode() != entry.inode) {
    if (error) *error = "the folder was replaced after it was listed";
    errno = ESTALE;
    return nullptr;
  }
  return folder;
}

std::unique_ptr<OpenedFile> OpenedFile::Open(std::shared_ptr<FolderHandle> folder,
                                             const FolderEntry& entry, std::string* error) {
  BeforeOpen(folder->Path() + entry.name);
  const int dir = folder->Descriptor();
  const char* name = entry.osName.c_str();
  auto refuse = [&](const char* why, int err) -> std::unique_ptr<OpenedFile> {
    if (error) *error = why;
    errno = err;
    return nullptr;
  };
  // A FIFO or device is never opened: opening one may wait or do something of its own.
  struct stat st;
  // Looks at the entry without following a link, before anything is opened.
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail(error, "cannot look at the file", errno);
    return nullptr;
  }
  if (S_ISLNK(st.st_mode)) return refuse("the file is a symbolic link", ELOOP);
  if (!S_ISREG(st.st_mode)) return refuse("the file is not a regular file", EINVAL);
  std::unique_ptr<OpenedFile> file(new OpenedFile());
  // The type can change after fstatat. O_NONBLOCK keeps a FIFO put in its place from blocking the
  // open, O_NOCTTY keeps a terminal from becoming the controlling one, and O_NOFOLLOW makes a link
  // fail with ELOOP.
  file->fd_ = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file->fd_ < 0) {
    if (errno == ELOOP) return refuse("the file is a symbolic link", ELOOP);
    Fail(error, "cannot open the file", errno);
    return nullptr;
  }
  // What counts is what was opened, so the descriptor is checked again.
  if (::fstat(file->fd_, &st) != 0) {
    Fail(error, "cannot look at the file", errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) return refuse("the file is not a regular file", EINVAL);
  if (st.st_nlink > 1) return refuse("the file has more than one name (hard links)", EMLINK);
  // A device and inode both zero mean there is no listing to compare with; OpenPath passes such an
  // entry.
  const bool listed = entry.device != 0 || entry.inode != 0;
  if (listed && (st.st_dev != entry.device || st.st_ino != entry.inode))
    return refuse("the file was replaced after it was listed", ESTALE);
  file->identity_ = IdentityOf(st);
  file->folder_ = std::move(folder);
  file->osName_ = entry.osName;
  file->path_ = file->folder_->Path() + entry.name;
  return file;
}

std::unique_ptr<OpenedFile> OpenedFile::OpenPath(const std::string& path, std::string* error) {
  const std::string os = Os(path);
  // "f" gives the folder ".", "/f" gives "/", and "a/b/f" gives "a/b".
  const size_t slash = os.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : os.substr(0, slash));
  FolderEntry entry;
  entry.osName = slash == std::string::npos ? os : os.substr(slash + 1);
  // A path ending in "/", ".", or ".." names no file and is refused with EISDIR.
  if (entry.osName.empty() || entry.osName == "." || entry.osName == "..") {
    Fail(error, "cannot open " + path, EISDIR);
    return nullptr;
  }
  // Unlike OpenJobFolder, this open follows links in the folder's path.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Fail(error, "cannot open the folder of " + path, errno);
    return nullptr;
  }
  auto handle = std::make_shared<FolderHandle>(fd, rtl::ExtractFilePath(path));
  entry.name = rtl::ExtractFileName(path);
  return Open(std::move(handle), entry, error);
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t OpenedFile::DataSize() const {
  // Counts only up to the size the file had when it was opened.
  return detail::DataSize(fd_, identity_.size);
}

bool OpenedFile::Changed() const {
  struct stat st;
  // A failing fstat also counts as changed.
  return ::fstat(fd_, &st) != 0 || !(IdentityOf(st) == identity_);
}

std::string OpenedFile::Refusal() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return "cannot look at the file: " + ErrorText(errno);
  if (!S_ISREG(st.st_mode)) return "the file is not a regular file";
  if (st.st_nlink > 1) return "the file has more than one name (hard links)";
  // The checks run in order and return the first reason found; this one tests the owner's write
  // bit.
  if ((st.st_mode & S_IWUSR) == 0) return "the file is read-only";
  // AT_EMPTY_PATH asks about the descriptor itself, with effective IDs. Where that gives EINVAL,
  // the name is checked in the folder instead.
  if (::faccessat(fd_, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) != 0 &&
      (errno != EINVAL ||
       ::faccessat(folder_->Descriptor(), osName_.c_str(), W_OK, AT_EACCESS) != 0))
    return "this user may not write the file";
  return {};
}

}  // namespace platform
