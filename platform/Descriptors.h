// Folders and files reached through descriptors. Folders other users own can change under a
// running program, so a user's folder is opened once and everything in it is reached from its
// descriptor: a sub-folder by openat(O_DIRECTORY|O_NOFOLLOW), a file by
// openat(O_NOFOLLOW|O_NONBLOCK) (a FIFO or device is refused unopened), each checked by fstat to
// be what the listing gave; the file is then read only through its descriptor and never reopened
// by its name. Its new version is made and put in place by Replacement.h; a program that takes a
// name gets a copy made from the descriptor (PrivateCopy.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "platform/FolderListing.h"

namespace platform {

// What tells one state of a file from another: a change of its data or a file put in its place
// changes it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = -1;
  timespec modified{};
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
  }
};

// What is said of a file that is no longer the one that was read (its size, data or identity
// changed while it was rewritten).
inline constexpr const char* kFileChangedError = "the file changed after it was read";

// A folder opened once: its entries are listed and opened relative to its descriptor, so that
// nothing its path leads to later plays a part.
class FolderHandle {
 public:
  // Takes the descriptor (closed when the object goes); path (ANSI, ending in "/") names the
  // folder in logs and messages.
  FolderHandle(int fd, std::string path);
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }

 private:
  int fd_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Opens the folder at path ("" for the current folder), links followed: files made in it later
// are made there, whatever its path names by then. Null, with error, when it is none.
std::shared_ptr<FolderHandle> OpenFolderPath(const std::string& path, std::string* error = nullptr);
// Opens the folder of a job (path in the ANSI code page, with or without a trailing "/"). A
// symbolic link as its last part is never followed. Run as root, a link on the way to it is
// followed only where no other user can have made it: a link of root's in a folder of root's
// that no one else may write (or one with the sticky bit). Null (error says why; errno ENOENT
// when a part of the path is missing) when it cannot be opened so.
std::shared_ptr<FolderHandle> OpenJobFolder(const std::string& path, std::string* error = nullptr);
// Opens a sub-folder that a listing of parent gave, relative to parent's descriptor and without
// following a link; it must be the folder that was listed.
std::shared_ptr<FolderHandle> OpenSubFolder(const std::shared_ptr<FolderHandle>& parent,
                                            const FolderEntry& entry, std::string* error = nullptr);

// A file opened for reading, checked to be what its folder's listing gave: everything after the
// opening reads through its descriptor, and its new version is made and put in place in the
// folder it was opened in (ReplacementFile::CreateFor, AdoptFor).
class OpenedFile {
 public:
  // Opens the file of a listing of folder relative to the folder's descriptor
  // (O_NOFOLLOW|O_NONBLOCK; a FIFO, device or socket is refused without being opened): a regular
  // file with one name, the one listed. Null (error says why; errno ENOENT when it is gone)
  // otherwise.
  static std::unique_ptr<OpenedFile> Open(std::shared_ptr<FolderHandle> folder,
                                          const FolderEntry& entry, std::string* error = nullptr);
  // The file at path (ANSI): its folder opened by its path, the file in it as Open does, with
  // no listing to compare with.
  static std::unique_ptr<OpenedFile> OpenPath(const std::string& path,
                                              std::string* error = nullptr);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  int Descriptor() const { return fd_; }
  // As it was when it was opened. Its size is the file's one size: nothing past it is read or
  // copied, and a file found larger or smaller later has changed.
  const FileIdentity& Identity() const { return identity_; }
  // The bytes of the first Identity().size bytes that hold data: the holes of a sparse file left
  // out (all of them where the file system does not tell holes).
  int64_t DataSize() const;
  // The file is no longer as it was opened (or cannot be looked at).
  bool Changed() const;
  const std::string& Path() const { return path_; }  // ANSI
  const FolderHandle& Folder() const { return *folder_; }
  const std::string& OsName() const { return osName_; }
  // Why the file may not be replaced, in CheckReplaceable's words; empty when it may.
  std::string Refusal() const;

 private:
  OpenedFile() = default;
  std::shared_ptr<FolderHandle> folder_;
  std::string osName_;
  std::string path_;
  int fd_ = -1;
  FileIdentity identity_;
};

// The whole content of the file name in folder: a regular file, opened without waiting and
// without following a link, so that a link, a FIFO or a device is refused unread. With maxBytes
// zero or more, a file larger than that (by its size, or by what it holds when read) is refused
// (errno EFBIG) with no more than maxBytes + 1 bytes read.
bool ReadFileBytesIn(const FolderHandle& folder, const std::string& name, std::string& bytes,
                     std::string* error = nullptr, int64_t maxBytes = -1);

// Called with the path (ANSI) of each listed entry just before OpenSubFolder or OpenedFile::Open
// opens it, so that tests can change the folder at that moment; null: nothing is called.
void SetBeforeOpenHookForTests(std::function<void(const std::string& path)> hook);

}  // namespace platform
