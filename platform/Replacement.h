// Replacing a file: a new file made beside it through descriptors, and a commit that puts it in
// the file's place in one step, only while the file is still one that may be replaced (the one
// that was read, when asked). Whatever fails before the rename leaves the file byte for byte as it
// was and removes the new file. Paths are in the ANSI code page (FileNames.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Descriptors.h"

namespace platform {

// Whether the file at path may be replaced: a regular file (not a symbolic link) with a single
// name, write permission for its owner, and one the running user may write; error says why not
// ("the file is read-only"). Its identity is not given: one taken from a name that nothing holds
// open may pass to another file made there later (ReplacementFile::Target).
bool CheckReplaceable(const std::string& path, std::string* error = nullptr);

// A new file that takes the place of a target in one step. It is made in the target's folder
// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600, an unpredictable name beginning with "."), that folder
// stays open, and everything is done on the descriptor that writes it. Commit gives it the
// target's owner, extended attributes (its access ACL among them: FileAttributes.h) and mode and
// renames it over the target within the folder (or, for a file taken by Adopt, from its own folder
// on the same mount). Until a Commit succeeds the target is untouched, and the file is removed
// when the object goes. Commit uses only the object's own descriptors and no process-wide state,
// so it may run on another thread than the one that made and wrote the file (one thread at a
// time).
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Makes the file beside target. With followLink, a symbolic link as target stands for the file
  // it names (the link stays); otherwise such a target is refused by Commit.
  bool Create(const std::string& target, std::string* error = nullptr, bool followLink = false);
  // Makes the file for the target name (no folder part) in the open folder; a link as target is
  // refused by Commit.
  bool CreateIn(const FolderHandle& folder, const std::string& name, std::string* error = nullptr);
  // Takes the finished file at path as the new file for target (no link followed at either), so
  // that Commit renames it over the target instead of a copy being made: it must be a regular
  // file of the running user with a single name, on the target's mount; it is made private (0600)
  // and, like a file made by Create, removed when the object goes without a Commit. False (path
  // as it was, errno EXDEV when the mounts differ) when it cannot be taken.
  bool Adopt(const std::string& target, const std::string& path, std::string* error = nullptr);
  // As Create and Adopt, for the place of an opened file: in the folder it was opened in
  // (relative to that folder's descriptor), the identity to check at Commit being the file's.
  // With unnamed, where the file system allows it the new file has no name until Commit links
  // it in, so that nothing is left beside the target whatever ends the program; elsewhere it
  // gets a hidden name as with Create.
  bool CreateFor(const OpenedFile& target, std::string* error = nullptr, bool unnamed = false);
  bool AdoptFor(const OpenedFile& target, const std::string& path, std::string* error = nullptr);
  bool IsOpen() const { return fd_ >= 0; }
  // The new file has no name yet.
  bool Unnamed() const { return fd_ >= 0 && tempName_.empty(); }
  // The device and inode of the new file (zero when none is open).
  std::pair<dev_t, ino_t> NewFile() const;
  // The target as it was when the new file was made: for Create, CreateIn and Adopt the file its
  // name led to then (a size of -1 when there was none), for CreateFor and AdoptFor the opened
  // file as it was opened. That file is held open until Commit or Discard, so that no other file
  // can get its inode meanwhile: the same device and inode at Commit mean the same file.
  const FileIdentity& Target() const { return targetIdentity_; }
  // The mode Commit gives the file whatever the target's mode (or the file mode mask, for a new
  // target) is.
  void SetMode(mode_t mode) {
    forcedMode_ = mode;
    hasForcedMode_ = true;
  }
  // Commit refuses a target that is not the running user's own.
  void ReplaceOnlyOwnFile() { ownFileOnly_ = true; }
  // For a stream over it; the object keeps the descriptor.
  int Descriptor() const { return fd_; }
  // The temporary file's path as the OS spells it (for a file made by Create).
  std::string TempPath() const { return folder_ + "/" + tempName_; }

  bool Write(std::string_view bytes, std::string* error = nullptr);  // at the current position
  bool WriteAt(int64_t offset, std::string_view bytes, std::string* error = nullptr);
  // Writes the whole content of the file at path at the current position: a regular file, its
  // name no link (a link, FIFO or device is refused unread).
  bool WriteFrom(const std::string& path, std::string* error = nullptr);
  // The same for an open file, read from its start to its end (named path in messages).
  bool WriteFrom(int fd, const std::string& path, std::string* error = nullptr);
  // Up to count bytes from offset; the number read, -1 on an error.
  int64_t ReadAt(int64_t offset, void* buffer, size_t count);

  // Flushes the data, checks the target (still replaceable; when expected is given, still that
  // file: expected must be Target() or the identity of the opened file given to CreateFor or
  // AdoptFor, and the target must be that file, unchanged), gives the file the target's owner,
  // every extended attribute the running user can read of it (exactly those: an ACL inherited
  // from the folder goes; none with SetMode) and its mode (a new target: mode 0666 less the file
  // mode mask as it was at Create or Adopt), renames it over the target and flushes the folder.
  // The file the target's name leads to is held open from the moment it is looked at until the
  // rename, so that a file made there in between is never taken for it. Run as root, an owner that
  // cannot be kept is an error; so is, for anyone, an attribute that cannot be read or given (error
  // names it). error says why it failed ("the file changed after it was read").
  bool Commit(const FileIdentity* expected = nullptr, std::string* error = nullptr);
  // Removes the file now.
  void Discard();

 private:
  // Opens the folder of the target (os: its path as the OS spells it); sets folder_ and name_, and
  // holds the file.
  bool OpenFolder(const std::string& os, std::string* error);
  // Takes the folder of an opened file (its own descriptor of it); sets folder_ and name_, and
  // holds the file.
  bool UseFolder(const OpenedFile& target, std::string* error);
  // Holds the file that name_ in the target's folder leads to now (none: nothing is held).
  bool HoldTarget(std::string* error);
  // Makes the new file in the target's folder: unnamed when asked and allowed, else hidden.
  bool MakeNewFile(bool unnamed, std::string* error);
  // Gives an unnamed new file a hidden name in the target's folder.
  bool LinkIn(std::string* error);
  // As Adopt, once the target's folder is open.
  bool AdoptInto(const std::string& path, std::string* error);

  int dirFd_ = -1;
  int targetFd_ = -1;  // the file Target() names, held open; -1: none
  FileIdentity targetIdentity_;
  int tempDirFd_ = -1;  // the folder of an adopted file; -1: the file is in the target's folder
  int fd_ = -1;
  std::string folder_;         // the target's folder, as the OS spells it
  std::string name_;           // the target's name in it
  std::string tempName_;       // the temporary file's name in its folder
  std::string target_;         // the target as given, for messages
  mode_t newFileMode_ = 0600;  // for a target that does not exist
  mode_t forcedMode_ = 0;      // with hasForcedMode_: the mode that Commit gives the file
  bool hasForcedMode_ = false;
  bool ownFileOnly_ = false;
};

// Writes bytes to a temporary file in target's folder and puts it in place of target atomically
// (a link as target is followed).
bool WriteFileAtomic(const std::string& target, std::string_view bytes,
                     std::string* error = nullptr);
// As WriteFileAtomic, for a file of the program's own: the file, new or replaced, is readable and
// writable by its owner alone (0600), whatever the file mode mask and the old file's mode. No link
// as target is followed: a link (dangling or not), a FIFO or anything else but a regular file of
// that name is refused and left as it is (error says why).
bool WritePrivateFile(const std::string& target, std::string_view bytes,
                      std::string* error = nullptr);
// Writes bytes as the file name in folder, private to its owner (0600): a new file, or one in
// place of a regular file of the running user's own with a single name. No link there is
// followed: a link, another user's file or anything else of that name is refused and left as it
// is (error says why).
bool WriteOwnFileIn(const FolderHandle& folder, const std::string& name, std::string_view bytes,
                    std::string* error = nullptr);
// Copies from over to atomically (target untouched on any failure); a link as from is refused,
// one as to is followed. With failIfExists an existing target is an error.
bool CopyFile(const std::string& from, const std::string& to, bool failIfExists = false,
              std::string* error = nullptr);

// With false, new files are never made unnamed (as on a file system that refuses O_TMPFILE).
void SetUnnamedFilesForTests(bool allowed);
// With false, an unnamed new file is never linked in by its descriptor (linkat with
// AT_EMPTY_PATH, which many kernels allow only to a privileged process) but always through its
// name under /proc.
void SetEmptyPathLinksForTests(bool allowed);
// Called with the target (ANSI, as given) right after a commit's rename put a new file in its
// place, on the thread of the commit, so that tests can hold it there; null: nothing is called.
// Set only while no commit runs.
void SetAfterRenameHookForTests(std::function<void(const std::string& target)> hook);

}  // namespace platform
