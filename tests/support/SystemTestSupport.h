// What the tests that run as root over other users' files share: children with another user's
// ids, reads as each user, the ACL and extended attributes as getfacl and getfattr show them, and
// small file systems of their own.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace sv::test {

// Runs f in a child with the user id uid and the groups gids (the first its own group); true when
// f gave true. The child may be dumped as any process of that user (its files under /proc are
// its own). f should only make system calls when the parent has threads.
inline bool AsUser(uid_t uid, const std::vector<gid_t>& gids, const std::function<bool()>& f) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const gid_t gid = gids.empty() ? static_cast<gid_t>(uid) : gids[0];
    const bool ok = ::setgroups(gids.size(), gids.data()) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                    ::setresuid(uid, uid, uid) == 0 && ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0 &&
                    f();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Whether the user (with the groups) may open path for reading.
inline bool ReadableBy(const std::string& path, uid_t uid, const std::vector<gid_t>& gids) {
  return AsUser(uid, gids, [&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  });
}

// The access ACL as getfacl writes it, without its comment lines ("user::rw-\nuser:4712:r--\n...").
inline std::string Acl(const std::string& path) {
  return RunCommand({"getfacl", "--omit-header", "--numeric", "--absolute-names", path}).out;
}

// Every extended attribute (the ACLs among them) as getfattr writes them, values in hex.
inline std::string Attributes(const std::string& path) {
  return RunCommand({"getfattr", "--dump", "--match=-", "--encoding=hex", "--absolute-names", path})
      .out;
}

// A small file system of its own, mounted while the object lives on the empty folder at (a fresh
// one when at is empty): "tmpfs" and "ramfs" in memory, "ext4" and "btrfs" on a sparse image
// through a loop device. Mounted() is false (Why() says why) where the process may not mount, or
// the tools are missing; Refused() tells the first (a machine that allows no mounts, which a test
// skips on, also under CI) from the second (a missing package, a failure under CI).
class ScratchFileSystem {
 public:
  ScratchFileSystem(const std::string& type, const std::string& options = "",
                    const std::string& imageSize = "16M", const std::string& at = "") {
    if (::geteuid() != 0) {
      why_ = "mounting needs root";
      refused_ = true;
      return;
    }
    const std::string temp = TempBase();
    if (!at.empty()) {
      path_ = at.back() == '/' ? at.substr(0, at.size() - 1) : at;
    } else {
      std::string folder = temp + "sv-mount-XXXXXX";
      if (!::mkdtemp(folder.data())) {
        why_ = "no folder to mount on";
        return;
      }
      path_ = folder;
      ownFolder_ = true;
    }
    std::vector<std::string> mount = {"mount", "-t", type};
    if (type == "ext4" || type == "btrfs") {
      const std::string mkfs = "mkfs." + type;
      if (!HasCommand(mkfs)) {
        why_ = mkfs + " is missing";
        return;
      }
      std::string image = temp + "sv-image-XXXXXX";
      const int fd = ::mkstemp(image.data());
      if (fd < 0) {
        why_ = "no image file";
        return;
      }
      ::close(fd);
      image_ = image;
      const CommandResult sized = RunCommand({"truncate", "-s", imageSize, image_});
      const CommandResult made = RunCommand({mkfs, "-q", image_});
      if (sized.exitCode != 0 || made.exitCode != 0) {
        why_ = mkfs + " failed: " + made.err;
        return;
      }
      mount.insert(mount.end(), {"-o", "loop" + (options.empty() ? "" : "," + options), image_});
    } else {
      if (!options.empty()) mount.insert(mount.end(), {"-o", options});
      mount.push_back(type);
    }
    mount.push_back(path_);
    const CommandResult mounted = RunCommand(mount);
    if (mounted.exitCode != 0) {
      why_ = "cannot mount " + type + ": " + mounted.err;
      refused_ = true;
      return;
    }
    mounted_ = true;
  }
  ~ScratchFileSystem() {
    if (mounted_) {
      std::error_code ignored;
      for (const auto& e : std::filesystem::directory_iterator(path_, ignored))
        std::filesystem::remove_all(e.path(), ignored);
      ::umount2(path_.c_str(), MNT_DETACH);
    }
    if (!image_.empty()) ::unlink(image_.c_str());
    if (ownFolder_) ::rmdir(path_.c_str());
  }
  ScratchFileSystem(const ScratchFileSystem&) = delete;
  ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  bool Refused() const { return refused_; }
  const std::string& Why() const { return why_; }
  std::string Path() const { return path_ + "/"; }

 private:
  std::string path_;   // without a trailing "/"
  std::string image_;  // of a loop device
  std::string why_;
  bool ownFolder_ = false;
  bool mounted_ = false;
  bool refused_ = false;
};

}  // namespace sv::test
