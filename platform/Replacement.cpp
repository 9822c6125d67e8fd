/*
 * Replaces a file as a whole: the new content is written to a private file beside the target,
 * either unnamed (O_TMPFILE) or under a hidden unique name. Commit renames it over the target only
 * after checking that the target is still the file it held and may be replaced, and after giving
 * the new file the target's owner, extended attributes and mode. A ReplacementFile is started by
 * Create, CreateFor, CreateIn, Adopt or AdoptFor, filled by Write, WriteAt or WriteFrom, and ended
 * by Commit or Discard. Each start first discards what an earlier use left, and Commit discards
 * the object whether it succeeds or fails after its first check.
 */
#include "platform/Replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/FileAttributes.h"
#include "platform/FileNames.h"
#include "platform/FileSupport.h"
#include "platform/Paths.h"
#include "platform/RtlSysUtils.h"

namespace platform {

using namespace detail;

namespace {

// The hidden name of a new file until it takes the target's.
constexpr char kTempPrefix[] = ".~sv";
constexpr char kTempSuffix[] = ".tmp";

// Test switches: turning g_unnamedFiles off stops O_TMPFILE from being used, and turning
// g_emptyPathLinks off stops linkat with AT_EMPTY_PATH, so the fallback paths run.
std::atomic<bool> g_unnamedFiles{true};
std::atomic<bool> g_emptyPathLinks{true};

// A function-local static, so the hook exists before any global is initialised. Commit calls it
// with the target right after the rename, when one is set.
std::function<void(const std::string&)>& AfterRenameHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Why a file (st, from lstat of name in dirFd) may not be replaced; empty when it may.
std::string Refusal(int dirFd, const char* name, const struct stat& st) {
  // st must come from lstat so that links are seen; a link is refused as a link before anything
  // else is checked.
  if (S_ISLNK(st.st_mode)) return "the file is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "the file is not a regular file";
  // A file with several names is refused, because the rename would give this one name a new file
  // while the other names keep the old content.
  if (st.st_nlink > 1) return "the file has more than one name (hard links)";
  if ((st.st_mode & S_IWUSR) == 0) return "the file is read-only";
  // AT_EACCESS checks with the effective ids, the same user that Commit compares owners with.
  if (::faccessat(dirFd, name, W_OK, AT_EACCESS) != 0) return "this user may not write the file";
  return {};
}

}  // namespace

void SetUnnamedFilesForTests(bool allowed) {
  g_unnamedFiles = allowed;
}

void SetEmptyPathLinksForTests(bool allowed) {
  g_emptyPathLinks = allowed;
}

void SetAfterRenameHookForTests(std::function<void(const std::string& target)> hook) {
  AfterRenameHook() = std::move(hook);
}

bool CheckReplaceable(const std::string& path, std::string* error) {
  const std::string os = Os(path);
  struct stat st;
  if (::lstat(os.c_str(), &st) != 0) return Fail(error, "cannot look at the file", errno);
  // AT_FDCWD resolves os from the current folder, as the lstat above just did.
  const std::string why = Refusal(AT_FDCWD, os.c_str(), st);
  if (!why.empty()) {
    if (error) *error = why;
    return false;
  }
  return true;
}

// ---- ReplacementFile ----

ReplacementFile::~ReplacementFile() {
  Discard();
}

bool ReplacementFile::OpenFolder(const std::string& os, std::string* error) {
  const size_t slash = os.rfind('/');
  // Splits at the last slash: "a.txt" gives folder "." and name "a.txt", "/a.txt" gives "/" and
  // "a.txt", and "/x/y/" gives an empty name, which is refused below with EISDIR.
  folder_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : os.substr(0, slash));
  name_ = slash == std::string::npos ? os : os.substr(slash + 1);
  if (name_.empty() || name_ == "." || name_ == "..")
    return Fail(error, "cannot replace " + target_, EISDIR);
  // The folder is held open so that the new file, the checks and the rename all work in this one
  // folder, even if its path is moved meanwhile.
  dirFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return Fail(error, "cannot open the folder of " + target_, errno);
  return HoldTarget(error);
}

bool ReplacementFile::HoldTarget(std::string* error) {
  // O_PATH: whatever the name leads to (a link, a FIFO) is held without being opened for reading.
  targetFd_ = ::openat(dirFd_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (targetFd_ < 0) {
    // A missing target is accepted and Commit will create it; targetFd_ stays -1, so no expected
    // identity can match later.
    if (errno == ENOENT) return true;
    return Fail(error, "cannot look at " + target_, errno);
  }
  struct stat st;
  if (::fstat(targetFd_, &st) != 0) return Fail(error, "cannot look at " + target_, errno);
  // Commit compares this recorded identity with the identity the caller expects.
  targetIdentity_ = IdentityOf(st);
  return true;
}

bool ReplacementFile::Create(const std::string& target, std::string* error, bool followLink) {
  // Discarding first lets one object be reused after an earlier Create or Commit.
  Discard();
  target_ = target;
  // 0666 less the process mask is the mode a brand-new target gets at Commit, as open with O_CREAT
  // would give it.
  newFileMode_ = 0666 & ~FileModeMask();
  std::string os = Os(target);
  struct stat st;
  // With followLink, a symbolic link keeps its own name and the file it leads to is replaced,
  // resolved in full by realpath; without it, Commit refuses the link.
  if (followLink && ::lstat(os.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(os.c_str(), nullptr), &std::free);
    if (!real) return Fail(error, "cannot follow the link " + target, errno);
    os = real.get();
  }
  return OpenFolder(os, error) && MakeNewFile(false, error);
}

bool ReplacementFile::UseFolder(const OpenedFile& target, std::string* error) {
  target_ = target.Path();
  folder_ = rtl::ExcludeTrailingPathDelimiter(Os(target.Folder().Path()));
  if (folder_.empty()) folder_ = "/";
  name_ = target.OsName();
  // Both descriptors are duplicated, not borrowed, so Discard can close them without touching the
  // OpenedFile.
  dirFd_ = ::fcntl(target.Folder().Descriptor(), F_DUPFD_CLOEXEC, 0);
  if (dirFd_ < 0) return Fail(error, "cannot open the folder of " + target_, errno);
  // The file that was opened stays open until the commit, whoever holds the opened file.
  targetFd_ = ::fcntl(target.Descriptor(), F_DUPFD_CLOEXEC, 0);
  if (targetFd_ < 0) return Fail(error, "cannot hold " + target_, errno);
  targetIdentity_ = target.Identity();
  return true;
}

bool ReplacementFile::CreateFor(const OpenedFile& target, std::string* error, bool unnamed) {
  Discard();
  newFileMode_ = 0666 & ~FileModeMask();
  return UseFolder(target, error) && MakeNewFile(unnamed, error);
}

bool ReplacementFile::CreateIn(const FolderHandle& folder, const std::string& name,
                               std::string* error) {
  Discard();
  // target_ serves the error messages and gives name_ in the OS spelling; name must be a single
  // entry of the open folder.
  target_ = rtl::IncludeTrailingPathDelimiter(folder.Path()) + name;
  newFileMode_ = 0666 & ~FileModeMask();
  if (!folder.IsOpen()) return Fail(error, "cannot replace " + target_, EBADF);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Fail(error, "cannot replace " + target_, EINVAL);
  const std::string os = Os(target_);
  const size_t slash = os.rfind('/');
  folder_ = slash == 0 ? "/" : os.substr(0, slash);
  name_ = os.substr(slash + 1);
  dirFd_ = ::fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0);
  if (dirFd_ < 0) return Fail(error, "cannot open the folder of " + target_, errno);
  return HoldTarget(error) && MakeNewFile(false, error);
}

bool ReplacementFile::MakeNewFile(bool unnamed, std::string* error) {
  // An unnamed file leaves nothing behind if the process dies; LinkIn gives it a name only at
  // Commit.
  if (unnamed && g_unnamedFiles.load()) {
    // Where the file system refuses it, a hidden name as below.
    fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
  }
  const int err =
      MakeUnderNewName(kTempPrefix, kTempSuffix, tempName_, [&](const std::string& name) {
        // O_EXCL and O_NOFOLLOW make creation fail rather than open anything already under the
        // name tried; the errno is handed back to MakeUnderNewName.
        fd_ = ::openat(dirFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600);
        return fd_ < 0 ? errno : 0;
      });
  // On failure dirFd_ is closed here, while targetFd_ stays open until Discard.
  if (fd_ < 0) {
    tempName_.clear();
    ::close(dirFd_);
    dirFd_ = -1;
    return Fail(error, "cannot create a temporary file beside " + target_, err);
  }
  return true;
}

bool ReplacementFile::LinkIn(std::string* error) {
  std::string name;
  const int err = MakeUnderNewName(kTempPrefix, kTempSuffix, name, [&](const std::string& tried) {
    // Linking a descriptor needs a privilege on many kernels; its name under /proc does not.
    const bool linked = g_emptyPathLinks.load()
                            ? ::linkat(fd_, "", dirFd_, tried.c_str(), AT_EMPTY_PATH) == 0
                            : (errno = ENOENT, false);
    // EEXIST from the first link means the name is taken, so the fallback is skipped and EEXIST is
    // returned.
    return linked || (errno != EEXIST &&
                      ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd_)).c_str(), dirFd_,
                               tried.c_str(), AT_SYMLINK_FOLLOW) == 0)
               ? 0
               : errno;
  });
  if (err != 0) return Fail(error, "cannot give the new file a name", err);
  // Only from here on is there a name that Discard must remove if the commit fails.
  tempName_ = name;
  return true;
}

std::pair<dev_t, ino_t> ReplacementFile::NewFile() const {
  struct stat st;
  // {0, 0} means there is no new file or fstat failed.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

namespace {

// The mount that a descriptor's file lies on; false when the system does not tell.
bool MountOf(int fd, uint64_t& mount) {
  struct statx stx {};
  // A kernel may leave STATX_MNT_ID out of its answer; that counts as not told, and AdoptInto then
  // refuses.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0 || !(stx.stx_mask & STATX_MNT_ID))
    return false;
  mount = stx.stx_mnt_id;
  return true;
}

}  // namespace

bool ReplacementFile::Adopt(const std::string& target, const std::string& path,
                            std::string* error) {
  Discard();
  target_ = target;
  newFileMode_ = 0666 & ~FileModeMask();
  // Adopt takes an existing file at path as the new content instead of making a new one.
  return OpenFolder(Os(target), error) && AdoptInto(path, error);
}

bool ReplacementFile::AdoptFor(const OpenedFile& target, const std::string& path,
                               std::string* error) {
  Discard();
  newFileMode_ = 0666 & ~FileModeMask();
  return UseFolder(target, error) && AdoptInto(path, error);
}

bool ReplacementFile::AdoptInto(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why, int err) {
    Discard();
    return Fail(error, why, err);
  };
  const std::string os = Os(path);
  const size_t slash = os.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : os.substr(0, slash));
  const std::string name = slash == std::string::npos ? os : os.substr(slash + 1);
  tempDirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tempDirFd_ < 0) return fail("cannot open the folder of " + path, errno);
  // O_NONBLOCK keeps open from hanging on a FIFO, which the type check below then refuses, and
  // O_NOFOLLOW refuses a link as the last component.
  fd_ = ::openat(tempDirFd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return fail("cannot open " + path, errno);
  // Only a file of this user's own, with no other name, is moved into the target's folder.
  struct stat mine, dir;
  if (::fstat(fd_, &mine) != 0 || ::fstat(dirFd_, &dir) != 0)
    return fail("cannot look at " + path, errno);
  // The file must be regular, have one name only and belong to the effective user, so after the
  // rename no other name still reaches its content.
  if (!S_ISREG(mine.st_mode) || mine.st_nlink != 1 || mine.st_uid != ::geteuid())
    return fail("cannot take " + path, EPERM);
  uint64_t fileMount = 0, dirMount = 0;
  // Both the same st_dev and the same mount id are needed: rename works only within one mount, and
  // two mounts of one file system share st_dev.
  if (mine.st_dev != dir.st_dev || !MountOf(fd_, fileMount) || !MountOf(dirFd_, dirMount) ||
      fileMount != dirMount)
    return fail("cannot move " + path + " beside " + target_, EXDEV);
  // The file stays private until Commit gives it the target's mode.
  if (::fchmod(fd_, 0600) != 0) return fail("cannot make " + path + " private", errno);
  // tempName_ names the file inside tempDirFd_, not dirFd_, so Commit renames across the two
  // folders.
  tempName_ = name;
  return true;
}

bool ReplacementFile::Write(std::string_view bytes, std::string* error) {
  if (fd_ < 0) return Fail(error, "cannot write " + target_, EBADF);
  if (!WriteAll(fd_, bytes.data(), bytes.size()))
    return Fail(error, "cannot write " + target_, errno);
  return true;
}

bool ReplacementFile::WriteAt(int64_t offset, std::string_view bytes, std::string* error) {
  // A negative offset is also refused with EBADF.
  if (fd_ < 0 || offset < 0) return Fail(error, "cannot write " + target_, EBADF);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it fails with EIO.
    if (n <= 0) return Fail(error, "cannot write " + target_, n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReplacementFile::WriteFrom(const std::string& path, std::string* error) {
  Fd in(::open(Os(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.Get() < 0) return Fail(error, "cannot open " + path, errno);
  return WriteFrom(in.Get(), path, error);
}

bool ReplacementFile::WriteFrom(int fd, const std::string& path, std::string* error) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(error, "cannot read " + path, errno);
  // Only regular files are copied: a directory gets EISDIR and anything else gets EINVAL.
  if (S_ISDIR(st.st_mode)) return Fail(error, "cannot read " + path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Fail(error, "cannot read " + path, EINVAL);
  char buf[1 << 16];
  // pread with an explicit offset leaves the source descriptor's own position untouched.
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, "cannot read " + path, errno);
    if (n == 0) return true;
    if (!Write(std::string_view(buf, static_cast<size_t>(n)), error)) return false;
    at += n;
  }
}

// Reads back what has been written so far. The result is the number of bytes read, fewer than
// count at the end of the file, or -1 on an error.
int64_t ReplacementFile::ReadAt(int64_t offset, void* buffer, size_t count) {
  if (fd_ < 0 || offset < 0) return -1;
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, count - done,
                        static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool ReplacementFile::Commit(const FileIdentity* expected, std::string* error) {
  if (fd_ < 0) return Fail(error, "cannot replace " + target_, EBADF);
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    Discard();
    return false;
  };
  auto failErrno = [&](const std::string& what) {
    const int err = errno;
    return fail(what + ": " + ErrorText(err));
  };
  // Flushed before the rename, so that the target's name does not come to lead to data that is
  // still only in memory.
  if (::fsync(fd_) != 0) return failErrno("cannot flush the new file");

  // What the name leads to is held until the rename: while it is open its inode cannot pass to
  // another file, so the same device and inode below mean the same file.
  Fd held(::openat(dirFd_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat target;
  const bool exists = held.Get() >= 0 && ::fstat(held.Get(), &target) == 0;
  // A missing target is accepted only when openat failed with ENOENT; an opened name whose fstat
  // fails, or any other error, ends the commit.
  if (!exists && (held.Get() >= 0 || errno != ENOENT)) return failErrno("cannot look at the file");
  if (exists) {
    const std::string why = Refusal(dirFd_, name_.c_str(), target);
    if (!why.empty()) return fail(why);
    // With ownFileOnly_ set, a target owned by any other user is refused.
    if (ownFileOnly_ && target.st_uid != ::geteuid()) return fail("the file is another user's");
  }
  // An identity tells the file read only while that file is held: it must be the one held since
  // the new file was made.
  const bool heldSince = targetFd_ >= 0 && expected && targetIdentity_ == *expected;
  if (expected && (!exists || !heldSince || !(IdentityOf(target) == *expected)))
    return fail(exists ? kFileChangedError : "the file is gone");

  struct stat mine;
  if (::fstat(fd_, &mine) != 0) return failErrno("cannot look at the new file");
  if (exists) {
    // Who may read the file stays as it was: its access ACL and every other extended attribute
    // go to the new file, or the file is not replaced. A file of the program's own, made with a
    // mode of its own, takes none.
    FileAttributes attributes;
    std::string why;
    // Attributes are read from the descriptor held since the start when it is the expected file,
    // and otherwise from the one just opened.
    if (!hasForcedMode_ &&
        !ReadFileAttributes(heldSince ? targetFd_ : held.Get(), attributes, &why))
      return fail(why);
    // Only the permission, setuid, setgid and sticky bits are carried over (07777).
    mode_t mode = hasForcedMode_ ? forcedMode_ : target.st_mode & 07777;
    if (target.st_uid != mine.st_uid || target.st_gid != mine.st_gid) {
      if (::fchown(fd_, target.st_uid, target.st_gid) != 0) {
        // Root can always give a file its owner, so a failure there is an error; for another user
        // the file simply becomes that user's.
        if (::geteuid() == 0) return failErrno("cannot give the new file the owner of the file");
        // Another user's file becomes this user's; keep its group where this user may, and
        // give no other group the rights of the file's own.
        if (::fchown(fd_, static_cast<uid_t>(-1), target.st_gid) != 0) mode &= ~S_IRWXG;
      }
    }
    // After the owner (a change of owner drops some of them), before the mode (which the ACL's
    // mask follows).
    if (!hasForcedMode_ && !GiveFileAttributes(fd_, attributes, &why)) return fail(why);
    if (::fchmod(fd_, mode) != 0) return failErrno("cannot give the new file the mode of the file");
  } else if (::fchmod(fd_, hasForcedMode_ ? forcedMode_ : newFileMode_) != 0) {
    return failErrno("cannot give the new file its mode");
  }

  // An unnamed file gets its name only now, right before it takes the target's.
  if (tempName_.empty()) {
    std::string why;
    if (!LinkIn(&why)) return fail(why);
  }
  // The temporary name must still be this file, and the target still the file checked.
  const int tempDir = tempDirFd_ >= 0 ? tempDirFd_ : dirFd_;
  // The temporary name is checked against the new file's stat, so nothing swapped in under that
  // name is renamed over the target.
  if (!NameIsFile(tempDir, tempName_, mine)) return fail("the temporary file was replaced");
  struct stat now;
  const bool stillExists = ::fstatat(dirFd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  // Compares the target as it is now with what was checked above; a target that appeared or
  // vanished in between also fails.
  if (stillExists != exists || (exists && !(IdentityOf(now) == IdentityOf(target))))
    return fail(kFileChangedError);
  if (::renameat(tempDir, tempName_.c_str(), dirFd_, name_.c_str()) != 0)
    return failErrno("cannot rename the new file");
  // Cleared right after the rename so that Discard does not unlink the name, which now belongs to
  // the target.
  tempName_.clear();
  if (AfterRenameHook()) AfterRenameHook()(target_);
  // Checked after the hook, which runs between the rename and this check.
  const bool placed = NameIsFile(dirFd_, name_, mine);
  ::fsync(dirFd_);
  Discard();
  if (!placed) {
    if (error) *error = "another file was put in the file's place";
    return false;
  }
  return true;
}

void ReplacementFile::Discard() {
  const int tempDir = tempDirFd_ >= 0 ? tempDirFd_ : dirFd_;
  if (fd_ >= 0 && !tempName_.empty()) {
    // Removed only while the name is still this file's.
    struct stat mine;
    // Unlinking only while the name still leads to this file keeps Discard from removing a file
    // someone else put under that name.
    if (::fstat(fd_, &mine) == 0 && NameIsFile(tempDir, tempName_, mine))
      ::unlinkat(tempDir, tempName_.c_str(), 0);
  }
  tempName_.clear();
  // Each descriptor is closed once and set to -1, so Discard may run again, as the destructor does
  // after Commit.
  for (int* fd : {&fd_, &dirFd_, &tempDirFd_, &targetFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  targetIdentity_ = FileIdentity{};
}

bool WriteOwnFileIn(const FolderHandle& folder, const std::string& name, std::string_view bytes,
                    std::string* error) {
  ReplacementFile file;
  if (!file.CreateIn(folder, name, error)) return false;
  file.SetMode(0600);
  file.ReplaceOnlyOwnFile();
  return file.Write(bytes, error) && file.Commit(nullptr, error);
}

bool WriteFileAtomic(const std::string& target, std::string_view bytes, std::string* error) {
  ReplacementFile file;
  // followLink is true: a link at target keeps its name and the file it leads to is replaced.
  return file.Create(target, error, true) && file.Write(bytes, error) &&
         file.Commit(nullptr, error);
}

bool WritePrivateFile(const std::string& target, std::string_view bytes, std::string* error) {
  ReplacementFile file;
  // No followLink, so a link at target makes Commit refuse.
  if (!file.Create(target, error)) return false;
  file.SetMode(0600);
  return file.Write(bytes, error) && file.Commit(nullptr, error);
}

bool CopyFile(const std::string& from, const std::string& to, bool failIfExists,
              std::string* error) {
  if (failIfExists && (FileExists(to) || DirectoryExists(to)))
    return Fail(error, "cannot copy to " + to, EEXIST);
  // A missing source is reported as ENOENT, and a folder as EISDIR.
  if (!FileExists(from))
    return Fail(error, "cannot open " + from, DirectoryExists(from) ? EISDIR : ENOENT);
  ReplacementFile out;
  // Copies through a replacement file, so the name to leads to the new content only after all of
  // it is written and flushed, and a link at to is followed.
  return out.Create(to, error, true) && out.WriteFrom(from, error) && out.Commit(nullptr, error);
}

}  // namespace platform
