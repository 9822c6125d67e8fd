/*
 * Keeps each claimed (device, inode) pair in a set guarded by a mutex, so a file is claimed at
 * most once per object.
 */
#include "platform/FileClaims.h"

namespace platform {

bool FileClaims::Claim(dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> lock(mutex_);
  return claimed_.insert({device, inode}).second;
}

bool FileClaims::Claimed(dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> lock(mutex_);
  return claimed_.count({device, inode}) != 0;
}

}  // namespace platform
