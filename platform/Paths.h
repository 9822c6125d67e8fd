// Files and folders reached by their paths: the program's own files and folders, and questions
// about a path. A user's file is reached through descriptors instead (Descriptors.h). Paths are in
// the ANSI code page (FileNames.h). Functions that can fail return false and, when error is given,
// put a short reason there (the OS's text).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

bool FileExists(const std::string& path);       // exists and is not a folder (links followed)
bool DirectoryExists(const std::string& path);  // a folder (links followed)
bool IsSymbolicLink(const std::string& path);   // the name itself is a symbolic link
int64_t FileSize(const std::string& path);      // -1 when it is not a readable file

// Removes a file (not a folder). False when there was none or it could not be removed.
bool DeleteFile(const std::string& path, std::string* error = nullptr);
// Makes the folder and every missing parent; true when the folder exists afterwards.
bool ForceDirectories(const std::string& path, std::string* error = nullptr);
// As ForceDirectories, for a folder of the program's own: every folder it makes is the running
// user's alone (0700, whatever the file mode mask), and the folder, when it is there already as a
// folder of the running user's, loses the rights of its group and of others.
bool ForcePrivateDirectories(const std::string& path, std::string* error = nullptr);

// The whole content of a file of the program's own: a regular file, opened without waiting and
// without following a link as its last part, so that a link, a FIFO or a device in its place is
// refused unread (errno ELOOP for a link, EINVAL for anything else; error says which).
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error = nullptr);
// Adds bytes at the end of a file in one write; what it held stays. A missing file is made with
// createMode (less the process's file mode mask). A link as the file's name is refused, never
// followed, and so is anything but a regular file (opened without waiting).
bool AppendToFile(const std::string& path, std::string_view bytes, std::string* error = nullptr,
                  mode_t createMode = 0666);

// A path in folder (given with or without a trailing "/") whose name begins with prefix and that
// did not exist when asked. Names of temporary files begin with "." so listings skip them.
std::string UniqueTempName(const std::string& folder, const std::string& prefix = ".~sv");

// Files made while it lives (by this process or a program it starts) are private to their owner:
// the process's file mode mask is 077 until it goes.
class PrivateFileScope {
 public:
  PrivateFileScope();
  ~PrivateFileScope();
  PrivateFileScope(const PrivateFileScope&) = delete;
  PrivateFileScope& operator=(const PrivateFileScope&) = delete;

 private:
  mode_t previous_;
};

// A path for a file of the program's own in folder, with an unpredictable name beginning with "."
// and the extension given; the file there is removed when the object goes.
class TemporaryPath {
 public:
  explicit TemporaryPath(const std::string& folder, const std::string& extension = ".tmp");
  ~TemporaryPath();
  TemporaryPath(const TemporaryPath&) = delete;
  TemporaryPath& operator=(const TemporaryPath&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform
