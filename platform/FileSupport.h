// What the file modules of this folder share: error texts, descriptors closed when they go, whole
// reads and writes, unpredictable names. For platform/'s own use; nothing outside it includes this.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct FileIdentity;

namespace detail {

// The system's text for err, made in a buffer of the caller's (a commit may run on a thread of
// its own).
std::string ErrorText(int err);
// Puts "what: the system's text for err" in error (when given), sets errno to err; false.
bool Fail(std::string* error, const std::string& what, int err);

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports whether close succeeded.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Closes a folder listing when it goes.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Opens name (as the OS spells it) in the folder dirFd (AT_FDCWD: name is a path) for reading,
// without waiting and without following a link as its last part; path names it in messages. -1
// when it cannot be opened (error says why; for a link errno is ELOOP and error "cannot read
// <path>: the file is a symbolic link").
int OpenForReading(int dirFd, const std::string& name, const std::string& path, std::string* error);
// Writes all of data to fd; false (errno set) otherwise.
bool WriteAll(int fd, const char* data, size_t size);
// Reads the open file fd (named path in messages) to its end into bytes; bytes stays as it was
// on an error.
bool ReadAll(int fd, const std::string& path, std::string& bytes, std::string* error);
// Calls f with each range [start, end) of the first size bytes of the regular file fd that holds
// data, in order: the holes of a sparse file are left out (where the file system cannot tell them,
// one range of size bytes). Stops when f gives false. False (errno set) when the file cannot be
// looked at, or f gave false. The file's position is kept.
bool ForEachDataRange(int fd, int64_t size, const std::function<bool(int64_t, int64_t)>& f);
// The bytes of the first size bytes of the regular file fd that hold data; size when they cannot
// be told.
int64_t DataSize(int fd, int64_t size);
// Ten characters that nobody can guess, from the system's random source.
std::string RandomSuffix();
// Makes something under a new name that nobody can guess, prefix + RandomSuffix() + suffix: make
// is called with each name tried, and gives 0 when it made it there or the error of its try; a
// name that is taken (EEXIST) is followed by another, up to 100 names. 0, or the error of the last
// try (EAGAIN when the system's random source gave nothing); name holds the name last tried.
int MakeUnderNewName(const std::string& prefix, const std::string& suffix, std::string& name,
                     const std::function<int(const std::string& name)>& make);
// flock, again when a signal comes between; false (errno set) when it cannot be taken.
bool Flock(int fd, int operation);
// Whether name in the folder dirFd is itself (no link followed) the file that st describes.
bool NameIsFile(int dirFd, const std::string& name, const struct stat& st);
// The process's file mode mask (set back at once after it is read).
mode_t FileModeMask();
// The path as the OS spells it (OsPath).
std::string Os(const std::string& ansi);
FileIdentity IdentityOf(const struct stat& st);

}  // namespace detail
}  // namespace platform
