// An exclusive lock held on a file of a folder, so that one run at a time works on what the folder
// holds: a second run that finds it taken leaves everything alone.
#pragma once

#include <string>

namespace platform {

class FileLock {
 public:
  enum class Result {
    kTaken,   // this object holds the lock now
    kHeld,    // another holds it (another process, or another object of this one)
    kFailed,  // the lock file cannot be opened or locked (error says why)
  };

  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the file name in folder (ANSI; made when missing, mode 0600) without following a link
  // and without waiting (a FIFO or device is refused unopened): a regular file of the running
  // user's own with a single name, which loses any right of its group and of others. Then locks
  // it exclusively without waiting. The descriptor is never handed to a program this one starts.
  Result Take(const std::string& folder, const std::string& name, std::string* error = nullptr);
  // Gives the lock up (nothing when none is held).
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
