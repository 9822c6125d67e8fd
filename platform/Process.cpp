/*
 * Finds, starts and waits for programs. A command line is split by the quoting rules of
 * SplitCommandLine, and its program is looked up in the program's folder, the current folder or
 * PATH. StartProcess forks a child that resets signals, descriptors and folder as a ChildPlan made
 * before the fork says, then execs; a close-on-exec pipe tells the parent whether the exec
 * happened. A Process then reaps the child, waits on a pidfd or by short sleeps, and ends it or
 * its group with SIGTERM, then SIGKILL. RunAndWait combines these with a time limit, a stop test
 * and a hook that handles pending events while it waits.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/CodePage.h"
#include "platform/FileNames.h"
#include "platform/ProgramFolder.h"
#include "platform/RtlSysUtils.h"

extern char** environ;

namespace platform {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string CurrentFolder() {
  std::vector<char> buf(4096);
  // getcwd fails with ERANGE when the buffer is too small, so the buffer doubles (4096, 8192, ...)
  // until the path fits; any other failure falls back to "./".
  while (!::getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return "./";
    buf.resize(buf.size() * 2);
  }
  return rtl::IncludeTrailingPathDelimiter(Utf8ToAnsi(buf.data()));
}

std::optional<std::string> SearchPath(const std::string& name, const std::string& current) {
  const char* pathVar = std::getenv("PATH");
  std::string_view paths = pathVar ? pathVar : "";
  // With PATH unset nothing is searched; an empty entry, as in "/bin::/usr/bin", stands for the
  // current folder.
  while (pathVar) {
    size_t colon = paths.find(':');
    std::string_view dir = paths.substr(0, colon);
    std::string folder = dir.empty() ? current : rtl::IncludeTrailingPathDelimiter(Utf8ToAnsi(dir));
    if (IsExecutableFile(folder + name)) return folder + name;
    if (colon == std::string_view::npos) break;
    paths.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> FindProgram(const std::string& name, const std::string& current) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    // A name with a slash is never searched for; a relative one is taken from the current folder.
    std::string path = name[0] == '/' ? name : current + name;
    if (IsExecutableFile(path)) return path;
    return std::nullopt;
  }
  // Without a slash, the program's own folder comes first, then the current folder, then PATH.
  for (const std::string& dir : {ProgramFolder(), current})
    if (IsExecutableFile(dir + name)) return dir + name;
  return SearchPath(name, current);
}

std::function<void()>& PendingEventsHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

bool IsExecutableFile(const std::string& path) {
  std::string os = AnsiToUtf8(path);
  struct stat st;
  return ::stat(os.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(os.c_str(), X_OK) == 0;
}

std::optional<std::string> FindOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  return SearchPath(name, CurrentFolder());
}

std::vector<std::string> SplitCommandLine(std::string_view s) {
  std::vector<std::string> args;
  size_t i = 0, n = s.size();
  for (;;) {
    while (i < n && IsBlank(s[i]))
      ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = s[i];
      if (!quoted && IsBlank(c)) break;
      // Backslashes are special only before a quote. 2n of them give n backslashes and the quote
      // toggles quoting; 2n+1 give n and a literal quote, so a\\\"b gives a\"b. Elsewhere they are
      // kept as they are.
      if (c == '\\') {
        size_t j = i;
        while (j < n && s[j] == '\\')
          ++j;
        size_t count = j - i;
        if (j < n && s[j] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            i = j + 1;
          } else {
            i = j;  // the quote is a delimiter
          }
        } else {
          arg.append(count, '\\');
          i = j;
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes, "" gives one literal quote and quoting stays on.
        if (quoted && i + 1 < n && s[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      // A double-byte character is taken whole, so a second byte equal to '\\' or '"' is not read
      // as syntax.
      if (IsDoubleByteAt(s, i)) {
        arg.append(s.substr(i, 2));
        i += 2;
        continue;
      }
      arg += c;
      ++i;
    }
    // An argument written as "" gives an empty string rather than nothing.
    args.push_back(std::move(arg));
  }
  return args;
}

std::string QuoteArgument(std::string_view text) {
  std::string out = "\"";
  size_t backslashes = 0;  // backslashes just written
  bool loneLead = false;   // the byte just written is a lead byte without its second byte
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDoubleByteAt(text, i)) {
      out.append(text.substr(i, 2));
      ++i;
      backslashes = 0;
      loneLead = false;
      continue;
    }
    if (c == '"') {
      if (loneLead) {
        out += '"';  // "" inside quotes: a backslash here would pair with the lead byte
      } else {
        // Backslashes just before a quote are doubled and one more escapes the quote, so a\"
        // becomes a\\\" inside the quotes.
        out.append(backslashes + 1, '\\');
      }
      backslashes = 0;
    } else if (c == '\\') {
      ++backslashes;
    } else {
      backslashes = 0;
    }
    loneLead = IsDBCSLeadByte(static_cast<uint8_t>(c));
    out += c;
  }
  out.append(backslashes, '\\');
  return out + "\"";
}

std::optional<ResolvedCommand> ResolveCommandLine(std::string_view commandLine,
                                                  const std::string& currentFolder) {
  std::string current =
      currentFolder.empty() ? CurrentFolder() : rtl::IncludeTrailingPathDelimiter(currentFolder);
  std::string_view s = commandLine;
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  auto found = [&](std::string_view name, std::string_view rest) -> std::optional<ResolvedCommand> {
    auto program = FindProgram(std::string(name), current);
    if (!program) return std::nullopt;
    return ResolvedCommand{*program, std::string(name), SplitCommandLine(rest)};
  };
  // A quoted program name runs to the next quote, or to the end when none closes it; the arguments
  // start right after that quote.
  if (s.front() == '"') {
    size_t close = s.find('"', 1);
    std::string_view name = s.substr(1, close == std::string_view::npos ? s.npos : close - 1);
    std::string_view rest = close == std::string_view::npos ? "" : s.substr(close + 1);
    return found(name, rest);
  }
  // Unquoted, each prefix that ends before a blank is tried, shortest first. For "/opt/my app/run
  // -x", "/opt/my" is tried, then "/opt/my app/run"; the first that resolves wins, and the text
  // after its blank becomes the arguments.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && !IsBlank(s[i])) {
      if (IsDoubleByteAt(s, i)) ++i;
      continue;
    }
    // Only the first blank of a run ends a candidate, and i == s.size() tries the whole line.
    if (i > 0 && !IsBlank(s[i - 1])) {
      if (auto r = found(s.substr(0, i), i < s.size() ? s.substr(i + 1) : "")) return r;
    }
  }
  return std::nullopt;
}

// ---- Process ----

Process::~Process() {
  // Non-blocking: a child that has ended is reaped, and one still running is not waited for.
  if (!ended_) Reap(false);
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool Process::Reap(bool block) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == 0) return false;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      exitCode_ = 255;  // reaped elsewhere: the code is unknown, and it is no success
    } else if (WIFEXITED(status)) {
      exitCode_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      // A child ended by a signal gets 128 plus the signal's number, for example 137 for SIGKILL
      // (9).
      exitCode_ = 128 + WTERMSIG(status);
    } else {
      continue;  // stopped or continued: still running
    }
    ended_ = true;
    return true;
  }
}

bool Process::WaitExited(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so its id stays reserved until Reap.
    int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || info.si_pid == pid_) return true;  // ended (or nothing left to wait for)
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const int left =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    // The pidfd becomes readable when the child exits; without one, waiting falls back to sleeps
    // of at most 5 ms.
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, left);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 5)));
    }
  }
}

// A process in its own group is signalled through the negative id, which reaches the whole group.
void Process::Signal(int sig) {
  ::kill(ownGroup_ ? -pid_ : pid_, sig);
}

void Process::End(int graceMs) {
  if (ended_) return;
  Signal(SIGTERM);
  Signal(SIGCONT);  // a stopped process could not act on SIGTERM
  WaitExited(graceMs);
  // Until it is reaped the process keeps its id, so the group's id cannot name anybody else.
  Signal(SIGKILL);
  Reap(true);
}

bool Process::WaitFor(int timeoutMs) {
  if (ended_) return true;
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (Reap(false)) return true;
    int left = -1;
    // A negative timeout waits without end: left stays -1, which poll takes as no limit.
    if (timeoutMs >= 0) {
      auto now = Clock::now();
      if (now >= deadline) return false;
      left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      int r = ::poll(&p, 1, left);
      // On a poll failure other than an interrupt, the pidfd is dropped and later rounds sleep
      // instead.
      if (r < 0 && errno != EINTR) {
        ::close(pidfd_);
        pidfd_ = -1;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 || left > 5 ? 5 : left));
    }
  }
}

namespace {

// What the child does between the fork and the exec, all made ready before the fork: after it
// only calls that are safe in the child of a process with threads are made.
struct ChildPlan {
  const char* program;
  char* const* argv;
  const char* dir;  // null: the current folder
  bool discardOutput;
  bool ownGroup;
  bool endsWithCaller;
  pid_t caller;
  const std::vector<int>* handledSignals;  // caught or ignored: back to their default
  int reportFd;                            // gets errno when the exec cannot be made
};

// The errno goes down the report pipe for the parent to read; exit code 127 marks the failed
// start.
[[noreturn]] void ChildFailed(int reportFd, int err) {
  while (::write(reportFd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Makes fd the descriptor target (/dev/null opened with flags).
bool NullAs(int target, int flags) {
  const int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return false;
  // When /dev/null lands on target itself because target was free, its close-on-exec flag is
  // cleared instead of duplicating it.
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  const bool ok = ::dup2(fd, target) == target;
  ::close(fd);
  return ok;
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  if (plan.endsWithCaller) {
    // Set before anything else, then the caller checked: one that has ended already is gone for
    // good, and nothing would end this child with it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFailed(plan.reportFd, errno);
    // A different parent means the caller had already ended before PR_SET_PDEATHSIG was set.
    if (::getppid() != plan.caller) ::_exit(127);
  }
  if (plan.ownGroup && ::setpgid(0, 0) != 0) ChildFailed(plan.reportFd, errno);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  // Every handled signal goes back to the default; ignored ones are reset too, since being ignored
  // would survive the exec.
  for (int sig : *plan.handledSignals)
    ::sigaction(sig, &byDefault, nullptr);
  // The child never gets the caller's standard input.
  if (!NullAs(0, O_RDONLY)) ChildFailed(plan.reportFd, errno);
  // With output discarded, stderr becomes a copy of the /dev/null stdout.
  if (plan.discardOutput && (!NullAs(1, O_WRONLY) || ::dup2(1, 2) != 2))
    ChildFailed(plan.reportFd, errno);
  // Nothing else is handed down (the report descriptor is closed by a successful exec).
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    struct rlimit limit {};
    // When close_range fails, the descriptors up to the soft limit, at most 65536, are marked one
    // by one.
    const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                        ? static_cast<int>(limit.rlim_cur)
                        : 65536;
    for (int fd = 3; fd < top; ++fd)
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (plan.dir && ::chdir(plan.dir) != 0) ChildFailed(plan.reportFd, errno);
  sigset_t none;
  // The parent blocked every signal across the fork, so the program starts with none blocked.
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, environ);
  ChildFailed(plan.reportFd, errno);
}

// The signals this process catches or ignores, which its children handle as by default.
std::vector<int> HandledSignals() {
  std::vector<int> handled;
  // SIGKILL and SIGSTOP cannot be caught or ignored, so they are skipped.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &now) != 0) continue;
    if (now.sa_handler != SIG_DFL) handled.push_back(sig);
  }
  return handled;
}

}  // namespace

// Returns null with error filled when the folder cannot be entered, the program is not found, the
// pipe or the fork fails, or the exec fails in the child.
std::unique_ptr<Process> StartProcess(const std::string& commandLine, const std::string& workDir,
                                      std::string* error, ChildOutput output, ProcessGroup group,
                                      ChildLifetime lifetime) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  // X_OK on a folder asks for the right to enter it.
  if (!workDir.empty() && ::access(AnsiToUtf8(workDir).c_str(), X_OK) != 0)
    return fail("cannot enter the folder " + workDir + ": " + std::strerror(errno));
  auto resolved = ResolveCommandLine(commandLine, workDir);
  if (!resolved) return fail("program not found: " + commandLine);

  std::vector<std::string> argv;
  // argv[0] is the name as given on the command line, not the path that was found.
  argv.push_back(AnsiToUtf8(resolved->programName));
  // An absolute path reaches the child as the file system spells it (see OsPath).
  for (const auto& a : resolved->arguments)
    argv.push_back(!a.empty() && a[0] == '/' ? OsPath(a) : AnsiToUtf8(a));
  // args points into the strings of argv, so argv must stay unchanged until the fork.
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  const std::string program = AnsiToUtf8(resolved->program);
  const std::string dir = AnsiToUtf8(workDir);
  // Computed before the fork, since the child may make only calls that are safe there.
  const std::vector<int> handled = HandledSignals();

  int report[2];
  // Both ends are close-on-exec: a successful exec closes the child's write end, so the parent's
  // read sees end of file.
  if (::pipe2(report, O_CLOEXEC) != 0)
    return fail("cannot start " + resolved->program + ": " + std::strerror(errno));
  ChildPlan plan{program.c_str(),
                 args.data(),
                 dir.empty() ? nullptr : dir.c_str(),
                 output == ChildOutput::kDiscard,
                 group == ProcessGroup::kOwn,
                 lifetime == ChildLifetime::kEndsWithCaller,
                 ::getpid(),
                 &handled,
                 report[1]};
  // No handler of ours may run in the child before the exec.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) RunChild(plan);
  // errno is saved before pthread_sigmask and close can change it.
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return fail("cannot start " + resolved->program + ": " + std::strerror(forkError));
  }
  // The parent's own write end was closed above; otherwise this read would never see end of file.
  int childError = 0;
  ssize_t got;
  while ((got = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // Bytes on the pipe are the child's errno, meaning the exec failed; the child is reaped before
  // the error is reported.
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail("cannot start " + resolved->program + ": " + std::strerror(childError));
  }
  // If pidfd_open fails, the Process waits by short sleeps instead.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<Process>(
      new Process(pid, pidfd < 0 ? -1 : pidfd, group == ProcessGroup::kOwn));
}

void SetPendingEventsHook(std::function<void()> hook) {
  PendingEventsHook() = std::move(hook);
}

void ProcessPendingEvents() {
  // Nothing happens until a hook has been set.
  if (auto& hook = PendingEventsHook()) hook();
}

int RunAndWait(const std::string& commandLine, const std::string& workDir, int sleepMs,
               ChildOutput output, std::chrono::milliseconds timeLimit,
               const std::function<bool()>& stop, ChildLifetime lifetime) {
  using namespace std::chrono;
  using Clock = steady_clock;
  // A limit of zero or less means no limit.
  const bool limited = timeLimit > milliseconds::zero();
  // A limit of a century is no limit, and keeps the deadline far from overflowing.
  const Clock::time_point deadline =
      Clock::now() + std::min<milliseconds>(timeLimit, hours(24 * 365 * 100));
  // Clamped at 0, so a passed deadline gives 0 and never a negative wait.
  auto left = [&] {
    return static_cast<int>(
        std::max<int64_t>(0, ceil<milliseconds>(deadline - Clock::now()).count()));
  };
  auto process =
      StartProcess(commandLine, workDir, nullptr, output,
                   limited || stop ? ProcessGroup::kOwn : ProcessGroup::kShared, lifetime);
  if (!process) return kRunNotStarted;
  // Each wait lasts at most 100 ms, or what is left of the limit, so the deadline, the events and
  // the stop test are checked between waits.
  while (!process->WaitFor(limited ? std::min(100, left()) : 100)) {
    if (limited && left() == 0) {
      process->End(kEndGraceMs);
      return kRunTimedOut;
    }
    ProcessPendingEvents();
    if (stop && stop()) {
      process->End(kEndGraceMs);
      return kRunStopped;
    }
    // The pause between rounds never runs past the deadline.
    const int sleep = limited ? std::min(sleepMs, left()) : sleepMs;
    if (sleep > 0) std::this_thread::sleep_for(milliseconds(sleep));
  }
  // The child's own exit code; kRunNotStarted, kRunTimedOut and kRunStopped are returned above.
  return process->ExitCode();
}

}  // namespace platform
