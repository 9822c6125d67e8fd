// Claims: which files a run has handed to a rewrite already.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>
#include <utility>

namespace platform {

// The files (device and inode) that a run has handed to a rewrite, and the new files that took
// their places, so that no file is handed twice. Safe to use from several threads.
class FileClaims {
 public:
  // True the first time the file is claimed.
  bool Claim(dev_t device, ino_t inode);
  void Add(dev_t device, ino_t inode) { Claim(device, inode); }
  bool Claimed(dev_t device, ino_t inode);

 private:
  std::mutex mutex_;
  std::set<std::pair<dev_t, ino_t>> claimed_;
};

}  // namespace platform
