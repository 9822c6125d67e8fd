// Private copies of users' files, for a program that takes a file by its name.
#pragma once

#include <string>

namespace platform {

class OpenedFile;

// How the names of private copies begin and end.
inline constexpr char kPrivateCopyPrefix[] = ".~in";
inline constexpr char kPrivateCopySuffix[] = ".pdf";

// A private copy (mode 0600, a new unpredictable name between kPrivateCopyPrefix and
// kPrivateCopySuffix) of an opened file, made in folder from the file's descriptor, for a program
// that takes a name; removed when the object goes. It holds the file's first Identity().size
// bytes, nothing past them, and its holes stay holes: it takes no more room than the file's data.
// A file that ended before its size or changed while it was copied gives no copy ("the file
// changed after it was read").
class PrivateCopy {
 public:
  PrivateCopy() = default;
  ~PrivateCopy();
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  bool Make(const OpenedFile& file, const std::string& folder, std::string* error = nullptr);
  const std::string& Path() const { return path_; }  // ANSI; empty until made

 private:
  std::string path_;
};

}  // namespace platform
