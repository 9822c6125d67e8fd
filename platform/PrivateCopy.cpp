#include "platform/PrivateCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "platform/Descriptors.h"
#include "platform/FileNames.h"
#include "platform/FileSupport.h"
#include "platform/RtlSysUtils.h"

namespace platform {

using namespace detail;

PrivateCopy::~PrivateCopy() {
  if (!path_.empty()) ::unlink(Os(path_).c_str());
}

bool PrivateCopy::Make(const OpenedFile& file, const std::string& folder, std::string* error) {
  const std::string dir = rtl::IncludeTrailingPathDelimiter(folder.empty() ? "./" : folder);
  Fd out;
  std::string path;
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    try {
      path = dir + ".~in" + RandomSuffix() + ".pdf";
    } catch (const std::exception&) {
      err = EAGAIN;
      break;
    }
    out.Reset(::open(Os(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    err = out.Get() < 0 ? errno : 0;
  }
  if (out.Get() < 0) return Fail(error, "cannot make a copy of " + file.Path(), err);
  path_ = path;
  char buf[1 << 16];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(file.Descriptor(), buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, "cannot read " + file.Path(), errno);
    if (n == 0) break;
    if (!WriteAll(out.Get(), buf, static_cast<size_t>(n)))
      return Fail(error, "cannot write a copy of " + file.Path(), errno);
    at += n;
  }
  if (!out.Close()) return Fail(error, "cannot write a copy of " + file.Path(), errno);
  return true;
}

}  // namespace platform
