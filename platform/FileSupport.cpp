/*
 * Helpers the file modules share: error texts, opening without following a final link, whole reads
 * and writes that retry after signals, walking the data ranges of a sparse file, and random names
 * retried when taken. Failures set errno so that callers can report them.
 */
#include "platform/FileSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "platform/Descriptors.h"
#include "platform/FileNames.h"
#include "platform/OsRandom.h"

namespace platform::detail {

std::string ErrorText(int err) {
  char buffer[256];
  // This is the GNU strerror_r, which returns the text either in buffer or as a static string;
  // either is copied into the result before buffer goes.
  return ::strerror_r(err, buffer, sizeof buffer);
}

bool Fail(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + ErrorText(err);
  errno = err;
  return false;
}

int OpenForReading(int dirFd, const std::string& name, const std::string& path,
                   std::string* error) {
  const int fd =
      ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return fd;
  // errno is saved because the fstatat below can overwrite it before it is reported.
  const int err = errno;
  struct stat st;
  // ELOOP from O_NOFOLLOW gets the link message only when the entry really is a symbolic link; any
  // other cause of ELOOP gets the generic message.
  if (err == ELOOP && ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    if (error) *error = "cannot read " + path + ": the file is a symbolic link";
    errno = ELOOP;
    return -1;
  }
  Fail(error, "cannot open " + path, err);
  return -1;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes makes no progress, so it is reported as EIO instead of looping
      // forever.
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ForEachDataRange(int fd, int64_t size, const std::function<bool(int64_t, int64_t)>& f) {
  // The position is saved because SEEK_DATA and SEEK_HOLE move the file offset.
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  bool ok = true;
  int err = 0;
  for (off_t at = 0; ok && at < size;) {
    off_t start = ::lseek(fd, at, SEEK_DATA);
    if (start < 0 && errno == ENXIO) break;  // no data after at
    off_t end = start < 0 ? -1 : ::lseek(fd, start, SEEK_HOLE);
    if (end < 0) {
      // Holes cannot be found here: what is left counts as data.
      start = at;
      end = size;
    }
    // Ranges are clipped to size: for size 100 with data at [64, 4096), f is called with [64,
    // 100).
    start = std::min<off_t>(start, size);
    end = std::min<off_t>(end, size);
    if (start < end) {
      ok = f(start, end);
      if (!ok) err = errno;
    }
    // at moves on by at least one byte, so the loop ends even when end does not pass at.
    at = std::max(end, at + 1);
  }
  if (position >= 0) ::lseek(fd, position, SEEK_SET);
  if (!ok) errno = err;
  return ok;
}

int64_t DataSize(int fd, int64_t size) {
  int64_t data = 0;
  ForEachDataRange(fd, size, [&](int64_t start, int64_t end) {
    data += end - start;
    return true;
  });
  return data;
}

std::string RandomSuffix() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[10];
  CryptoRandomBytes(bytes, sizeof bytes);
  std::string s;
  for (uint8_t b : bytes)
    s += kChars[b % (sizeof kChars - 1)];
  return s;
}

int MakeUnderNewName(const std::string& prefix, const std::string& suffix, std::string& name,
                     const std::function<int(const std::string& name)>& make) {
  int err = EEXIST;
  // Only EEXIST leads to another name; 0 or any other error ends the attempts at once.
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    // An exception while building the name ends the attempts with EAGAIN.
    try {
      name = prefix + RandomSuffix() + suffix;
    } catch (const std::exception&) {
      return EAGAIN;
    }
    err = make(name);
  }
  return err;
}

bool Flock(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool NameIsFile(int dirFd, const std::string& name, const struct stat& st) {
  struct stat named;
  return ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

mode_t FileModeMask() {
  // The mask can only be read by setting it, so it is set to 0 and the old mask is put back at
  // once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string Os(const std::string& ansi) {
  return OsPath(ansi);
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<int64_t>(st.st_size);
  id.modified = st.st_mtim;
  return id;
}

bool ReadAll(int fd, const std::string& path, std::string& bytes, std::string* error) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, "cannot read " + path, errno);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  bytes = std::move(out);
  return true;
}

}  // namespace platform::detail
