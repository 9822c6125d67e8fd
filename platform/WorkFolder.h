// Private work folders: a folder of the program's own, made new with a name nobody can have made
// before, for the files that a program it starts reads and writes by name; removed with what is in
// it, through descriptors and without following a link. A folder made held can be told from one
// that a process which ended (killed, say) left behind, so that runs that may meet sweep after
// each other without touching a live one's.
#pragma once

#include <functional>
#include <string>

namespace platform {

// A new folder (mode 0700, an unpredictable name of prefix and ten letters and digits) in an
// existing folder; removed with everything in it when the object goes.
class WorkFolder {
 public:
  WorkFolder() = default;
  ~WorkFolder() { Remove(); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // Makes the folder in parent (ANSI, with or without a trailing "/"), which is opened without
  // following a link as its last part. False (error says why) when it cannot be made. With held,
  // the folder is locked (flock) from its making until it is removed, so that
  // RemoveAbandonedWorkFolders, of this process or another, leaves it alone.
  bool Make(const std::string& parent, const std::string& prefix, std::string* error = nullptr,
            bool held = false);
  bool IsMade() const { return fd_ >= 0; }
  // The folder's path (ANSI, ending in "/"); empty until made.
  const std::string& Path() const { return path_; }
  // Its descriptor, for opening what is in it.
  int Descriptor() const { return fd_; }
  // Removes the folder and what is in it now (links removed, never followed).
  void Remove();

 private:
  int parentFd_ = -1;
  int fd_ = -1;
  std::string name_;  // in the parent, as the OS spells it
  std::string path_;
};

// Removes from folder (ANSI; a link as its last part is not followed, and only a folder of the
// running user's own is swept) every entry, hidden ones included, whose name as the OS spells it
// leftover answers true for, as RemoveTreeAt does. True when there was nothing to remove or all of
// it went; otherwise error says what is left.
bool RemoveLeftovers(const std::string& folder,
                     const std::function<bool(const std::string& osName)>& leftover,
                     std::string* error = nullptr);

// Removes from folder (ANSI; a link as its last part is not followed, and only a folder of the
// running user's own is swept) every entry whose name begins with prefix and that no live
// WorkFolder made held holds: the work folders that processes which ended left there, with what is
// in them (and anything else of the prefix that is no folder). While a held folder is being made
// there, nothing is swept (a later sweep takes what is left). True when nothing abandoned is left;
// otherwise error says what is.
bool RemoveAbandonedWorkFolders(const std::string& folder, const std::string& prefix,
                                std::string* error = nullptr);

// Removes the entry name of the folder dirFd: a file, link or anything else is unlinked, a folder
// (opened relative to dirFd without following a link) emptied the same way and removed. False
// when something could not be removed.
bool RemoveTreeAt(int dirFd, const std::string& name);

}  // namespace platform
