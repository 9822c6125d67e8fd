/*
 * Makes a private copy of an already opened file under a fresh name. Make creates the target with
 * O_EXCL; CopyData copies only the data ranges of the source, by position, then sets the copy's
 * length. Any failure removes the target. path_ is set only once the copy is complete, so the
 * destructor unlinks only finished copies.
 */
#include "platform/PrivateCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Descriptors.h"
#include "platform/FileNames.h"
#include "platform/FileSupport.h"
#include "platform/RtlSysUtils.h"

namespace platform {

using namespace detail;

namespace {

// Copies the first Identity().size bytes of file into out, a hole for each hole; false (error
// says why, errno set) when they cannot be read or written, or the file changed meanwhile.
bool CopyData(const OpenedFile& file, int out, std::string* error) {
  const int in = file.Descriptor();
  const int64_t size = file.Identity().size;
  std::string why;
  int failed = 0;
  // One 64 KiB buffer is reused for every chunk of every range.
  char buf[1 << 16];
  const bool copied = ForEachDataRange(in, size, [&](int64_t start, int64_t end) {
    for (int64_t at = start; at < end;) {
      // Each range is copied in chunks of at most the buffer's size; pread and pwrite take
      // explicit offsets, so no file position is shared or moved.
      const size_t want = static_cast<size_t>(std::min<int64_t>(end - at, sizeof buf));
      const ssize_t n = ::pread(in, buf, want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Ended before its size: it changed since it was opened.
        why = n < 0 ? "cannot read " + file.Path() : kFileChangedError;
        failed = n < 0 ? errno : ESTALE;
        return false;
      }
      // A short write is resumed from where it stopped until all n bytes are out.
      for (size_t done = 0; done < static_cast<size_t>(n);) {
        const ssize_t w = ::pwrite(out, buf + done, static_cast<size_t>(n) - done,
                                   static_cast<off_t>(at + static_cast<int64_t>(done)));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          why = "cannot write a copy of " + file.Path();
          failed = w < 0 ? errno : EIO;
          return false;
        }
        done += static_cast<size_t>(w);
      }
      at += n;
    }
    return true;
  });
  if (!copied) {
    // No recorded reason means ForEachDataRange itself failed, outside the callback.
    if (why.empty()) return Fail(error, "cannot read " + file.Path(), errno);
    if (failed != ESTALE) return Fail(error, why, failed);
  } else if (::ftruncate(out, static_cast<off_t>(size)) != 0) {
    return Fail(error, "cannot write a copy of " + file.Path(), errno);
  } else if (!file.Changed()) {
    return true;
  }
  if (error) *error = kFileChangedError;
  errno = ESTALE;
  return false;
}

}  // namespace

PrivateCopy::~PrivateCopy() {
  if (!path_.empty()) ::unlink(Os(path_).c_str());
}

bool PrivateCopy::Make(const OpenedFile& file, const std::string& folder, std::string* error) {
  const std::string dir = rtl::IncludeTrailingPathDelimiter(folder.empty() ? "./" : folder);
  Fd out;
  std::string path;
  const int err = MakeUnderNewName(
      dir + kPrivateCopyPrefix, kPrivateCopySuffix, path, [&](const std::string& tried) {
        out.Reset(
            ::open(Os(tried).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return out.Get() < 0 ? errno : 0;
      });
  if (out.Get() < 0) return Fail(error, "cannot make a copy of " + file.Path(), err);
  // The close is checked as well, since a write error can first be reported when the file is
  // closed.
  const bool made = CopyData(file, out.Get(), error) &&
                    (out.Close() || Fail(error, "cannot write a copy of " + file.Path(), errno));
  if (!made) {
    // Nothing of a copy that failed is left.
    const int why = errno;
    ::unlink(Os(path).c_str());
    errno = why;
    return false;
  }
  path_ = path;
  return true;
}

}  // namespace platform
