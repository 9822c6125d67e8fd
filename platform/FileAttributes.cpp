#include "platform/FileAttributes.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSupport.h"

namespace platform {

using namespace detail;

namespace {

// The name of the descriptor's file under /proc (for a descriptor opened with O_PATH, which the
// f*xattr calls refuse).
std::string ProcName(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

bool NotSupported(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP;
}

// Calls read(buffer, size) as the *xattr calls want it: first for the size, then into a buffer of
// that size, again while the value grows in between. The bytes, or nullopt (errno set).
template <class Read>
std::optional<std::string> ReadSized(Read read) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    const ssize_t n = size == 0 ? 0 : read(bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.resize(static_cast<size_t>(n));
      return bytes;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  errno = ERANGE;
  return std::nullopt;
}

// The names listed for fd; an empty list where the file system keeps no attributes.
std::optional<std::vector<std::string>> ListNames(int fd) {
  bool byName = false;
  std::optional<std::string> list = ReadSized([&](char* buffer, size_t size) {
    ssize_t n = byName ? -1 : ::flistxattr(fd, buffer, size);
    if (!byName && n < 0 && errno == EBADF) byName = true;
    if (byName) n = ::listxattr(ProcName(fd).c_str(), buffer, size);
    return n;
  });
  if (!list) {
    if (NotSupported(errno)) return std::vector<std::string>();
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (size_t at = 0; at < list->size();) {
    const size_t end = list->find('\0', at);
    const std::string name = list->substr(at, end == std::string::npos ? end : end - at);
    if (!name.empty()) names.push_back(name);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return names;
}

// The value of name on fd; nullopt with errno ENODATA when it has none.
std::optional<std::string> Value(int fd, const std::string& name) {
  bool byName = false;
  return ReadSized([&](char* buffer, size_t size) {
    ssize_t n = byName ? -1 : ::fgetxattr(fd, name.c_str(), buffer, size);
    if (!byName && n < 0 && errno == EBADF) byName = true;
    if (byName) n = ::getxattr(ProcName(fd).c_str(), name.c_str(), buffer, size);
    return n;
  });
}

}  // namespace

bool ReadFileAttributes(int fd, FileAttributes& attributes, std::string* error) {
  attributes.clear();
  const std::optional<std::vector<std::string>> names = ListNames(fd);
  if (!names) return Fail(error, "cannot list the extended attributes of the file", errno);
  for (const std::string& name : *names) {
    std::optional<std::string> value = Value(fd, name);
    if (!value) {
      if (errno == ENODATA) continue;  // gone since it was listed
      const int err = errno;
      attributes.clear();
      return Fail(error, "cannot read the attribute " + name + " of the file", err);
    }
    attributes.push_back({name, std::move(*value)});
  }
  return true;
}

bool GiveFileAttributes(int fd, const FileAttributes& attributes, std::string* error) {
  const std::optional<std::vector<std::string>> names = ListNames(fd);
  if (!names) return Fail(error, "cannot list the extended attributes of the new file", errno);
  for (const std::string& name : *names) {
    const bool kept = std::any_of(attributes.begin(), attributes.end(),
                                  [&](const FileAttribute& a) { return a.name == name; });
    if (!kept && ::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA)
      return Fail(error, "cannot remove the attribute " + name + " from the new file", errno);
  }
  for (const FileAttribute& a : attributes) {
    // One it holds already as it should (a label every new file of the folder gets) is left
    // alone: setting it may take a privilege that giving it does not.
    const std::optional<std::string> now = Value(fd, a.name);
    if (now && *now == a.value) continue;
    if (::fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0)
      return Fail(error, "cannot give the new file the attribute " + a.name, errno);
  }
  return true;
}

}  // namespace platform
