// Folder listings: a folder's entries in the order the original platform gives them, each with the
// name code page 932 writes it as and whether that name reaches it; file-name masks; the guard
// that keeps a walk from entering one folder twice.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class FolderHandle;

// One entry of a folder listing.
struct FolderEntry {
  std::string name;  // in the ANSI code page ("?" for characters it cannot hold)
  bool isFolder = false;
  bool isLink = false;  // a symbolic link, whatever it names (listed with the files)
  // False when the name in the ANSI code page leads to another entry or to none.
  bool reachable = true;
  std::string osName;  // the name as the OS spells it: what the entry is opened by
  dev_t device = 0;    // what was listed (the link itself for a link)
  ino_t inode = 0;
};

// The entries of a folder: its files and symbolic links (neither folders nor special files) in
// byte order of their names, then its sub-folders in byte order. Names beginning with "." (hidden)
// are left out. An unreadable folder lists nothing; for an opened folder, error then says why
// (and is empty after a listing).
std::vector<FolderEntry> ListFolder(const std::string& folder);
std::vector<FolderEntry> ListFolder(const FolderHandle& folder, std::string* error = nullptr);
// Names of the reachable files of a folder that match mask, in byte order (links and hidden ones
// left out).
std::vector<std::string> ListFiles(const std::string& folder, std::string_view mask);
// Names of the reachable sub-folders of a folder, in byte order (links and hidden ones left out).
std::vector<std::string> ListSubFolders(const std::string& folder);

// File-name masks with "*" (any run of characters) and "?" (one character); letters match in
// either case, so "*.pdf" matches "A.PDF". Double-byte characters count as one character.
bool MatchesMask(std::string_view name, std::string_view mask);

// Remembers the folders a walk has entered (by device and inode), so that a walk never enters one
// folder twice.
class FolderWalkGuard {
 public:
  // True the first time the folder is met; false when it was entered already or cannot be read.
  bool Enter(const std::string& folder);
  bool Enter(const FolderHandle& folder);

 private:
  std::set<std::pair<dev_t, ino_t>> entered_;
};

}  // namespace platform
