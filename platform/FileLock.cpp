/*
 * Holds an exclusive, non-waiting flock on one file of a folder, checking and opening the name
 * relative to one descriptor of that folder. Take drops any lock already held, checks the name and
 * the file, then keeps the locked descriptor in fd_. Release closes that descriptor, which drops
 * the lock.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileSupport.h"
#include "platform/RtlSysUtils.h"

namespace platform {

using namespace detail;

FileLock::Result FileLock::Take(const std::string& folder, const std::string& name,
                                std::string* error) {
  // Releasing first means a Take that fails leaves this object holding nothing, never its earlier
  // lock.
  Release();
  const std::string path = rtl::IncludeTrailingPathDelimiter(folder) + name;
  auto failed = [&](const std::string& why) {
    if (error) *error = why;
    return Result::kFailed;
  };
  // An empty name, or one with a slash, would name the folder itself or reach outside it.
  if (name.empty() || name.find('/') != std::string::npos)
    return failed("cannot lock " + path + ": " + ErrorText(EINVAL));
  Fd dir(::open(Os(rtl::IncludeTrailingPathDelimiter(folder)).c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return failed("cannot open the folder of " + path + ": " + ErrorText(errno));
  const std::string os = Os(path);
  const std::string osName = os.substr(os.rfind('/') + 1);
  // Anything but a regular file is refused unopened.
  struct stat st;
  if (::fstatat(dir.Get(), osName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    return failed(
        "cannot lock " + path + ": " +
        (S_ISLNK(st.st_mode) ? "the file is a symbolic link" : "the file is not a regular file"));
  // O_NONBLOCK stops a FIFO put in place after the check from blocking the open; the fstat below
  // checks the opened file again.
  Fd fd(::openat(dir.Get(), osName.c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (fd.Get() < 0) {
    if (errno == ELOOP) return failed("cannot lock " + path + ": the file is a symbolic link");
    return failed("cannot lock " + path + ": " + ErrorText(errno));
  }
  if (::fstat(fd.Get(), &st) != 0) return failed("cannot lock " + path + ": " + ErrorText(errno));
  if (!S_ISREG(st.st_mode))
    return failed("cannot lock " + path + ": the file is not a regular file");
  if (st.st_uid != ::geteuid())
    return failed("cannot lock " + path + ": the file is another user's");
  if (st.st_nlink != 1)
    return failed("cannot lock " + path + ": the file has more than one name (hard links)");
  // The mode is changed only when it differs, so 0644 becomes 0600 and 0600 is left alone.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.Get(), 0600) != 0)
    return failed("cannot lock " + path + ": " + ErrorText(errno));
  if (!Flock(fd.Get(), LOCK_EX | LOCK_NB)) {
    // EWOULDBLOCK from the non-waiting flock means another open file holds the lock, so the result
    // is kHeld rather than kFailed.
    if (errno == EWOULDBLOCK) {
      if (error) *error = path + " is locked by another run";
      return Result::kHeld;
    }
    return failed("cannot lock " + path + ": " + ErrorText(errno));
  }
  // Release keeps the descriptor open past this scope; every earlier return closes it through Fd.
  fd_ = fd.Release();
  return Result::kTaken;
}

void FileLock::Release() {
  if (fd_ < 0) return;
  // Closing the only descriptor of its open file gives the lock up.
  ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
