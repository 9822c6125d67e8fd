// What the tests of the file modules share.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/FolderListing.h"

namespace sv::test {

// "/" after a folder, "@" after a link, "!" after a name that does not reach its entry.
inline std::vector<std::string> Names(const std::vector<platform::FolderEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries)
    names.push_back(e.name + (e.isFolder ? "/" : "") + (e.isLink ? "@" : "") +
                    (e.reachable ? "" : "!"));
  return names;
}

// Names of the files in a folder (temporary files included).
inline std::vector<std::string> AllNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The permission bits of path itself (a link is not followed).
inline unsigned Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Whether a descriptor of this process holds the file (device and inode), with a name or none.
inline bool HeldOpen(dev_t device, ino_t inode) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
      return true;
  }
  return false;
}

}  // namespace sv::test
