// Extended attributes of files, read and given through descriptors: the access ACL
// (system.posix_acl_access) among them, and whatever other programs keep on a file (a Samba
// server keeps DOS attributes and Windows ACLs in user.* and security.* attributes). A new file
// that takes another's place takes them all, so that who may read it stays as it was
// (Replacement.h).
#pragma once

#include <string>
#include <vector>

namespace platform {

struct FileAttribute {
  std::string name;
  std::string value;
};
using FileAttributes = std::vector<FileAttribute>;

// The name POSIX access ACLs are kept under.
inline constexpr const char* kAccessAclAttribute = "system.posix_acl_access";

// Every attribute of the file fd that the running user may list, with its value (none on a file
// system without them). A descriptor opened with O_PATH is read through its name under
// /proc/self/fd, which leads to the same file. False (error names the attribute and says why,
// errno set) when one that is listed cannot be read.
bool ReadFileAttributes(int fd, FileAttributes& attributes, std::string* error = nullptr);

// Gives the open file fd exactly attributes: each one it lacks or holds with another value is
// set, each other one it holds is removed (an ACL it inherited from its folder, say). False (error
// names the attribute and says why, errno set) when one cannot be set or removed.
bool GiveFileAttributes(int fd, const FileAttributes& attributes, std::string* error = nullptr);

}  // namespace platform
