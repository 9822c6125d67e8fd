/*
 * Implements the shared test helpers: folders found through environment variables with built-in
 * defaults, the outside corpus, temporary folders, whole-file reads and writes, a minimal PDF
 * writer and runs of outside commands. Every folder helper ends its path with "/", so callers
 * append names directly. RunCommand underlies HasCommand and MissingJudge as well as every judge a
 * test calls. ProcessGone and AwaitStarted poll rather than block, and AwaitStarted reads the file
 * a WaitingToolScript script publishes by a rename, so it never sees that file half written.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/CodePage.h"

extern char** environ;

namespace sv::test {

namespace fs = std::filesystem;

namespace {
std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}
// An empty variable counts as unset, so SV_PROGRAM_DIR set to nothing still falls back to def.
std::string EnvOr(const char* name, const char* def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}
}  // namespace

std::string SourceDir() {
  return WithSlash(EnvOr("SV_SOURCE_DIR", SV_DEFAULT_SOURCE_DIR));
}
std::string ProgramDir() {
  return WithSlash(EnvOr("SV_PROGRAM_DIR", SV_DEFAULT_PROGRAM_DIR));
}

std::string SharedDir() {
  const char* v = std::getenv("SV_SHARED_DIR");
  if (v && *v) return WithSlash(v);
  // Two parent_path steps reach the checkout's parent: for SourceDir() "/w/sv/" the first drops
  // the empty last element ("/w/sv") and the second gives "/w", so the result is "/w/shared/".
  return WithSlash((fs::path(SourceDir()).parent_path().parent_path() / "shared").string());
}

bool SharedFolderRequired() {
  const char* without = std::getenv("SV_WITHOUT_SHARED");
  return UnderCI() && !(without && *without);
}

std::string CorpusDir() {
  const char* v = std::getenv("SV_CORPUS_DIR");
  if (v && *v) return WithSlash(v);
  return SharedDir() + "corpus/";
}

bool HasCorpus() {
  return fs::is_directory(CorpusDir() + "peer");
}

bool OptionalCorpus() {
  if (HasCorpus()) return true;
  if (SharedFolderRequired())
    ADD_FAILURE() << "outside corpus not found at " << CorpusDir()
                  << " (CI has it; SV_WITHOUT_SHARED=1 runs without it on purpose)";
  return false;
}

std::vector<std::string> CorpusFiles(const std::string& subFolder) {
  std::vector<std::string> files;
  std::error_code ec;
  // A missing sub-folder sets ec and ends the loop at once, giving an empty list instead of an
  // exception; sorting full paths of one folder sorts them by name, the order PdfToolCorpus::Judge
  // compares against.
  for (const auto& e : fs::directory_iterator(CorpusDir() + subFolder, ec))
    if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string TempBase() {
  return WithSlash(EnvOr("TMPDIR", "/tmp"));
}

std::string TempUnreachableByOthers() {
  // Walks from TempBase() up to "/", requiring the search bit for others at each level; a folder
  // that cannot be stat'ed counts as closed. With TMPDIR=/home/a/tmp and /home/a at mode 0700, the
  // message names /home/a.
  const fs::path base = fs::path(TempBase()).lexically_normal();
  for (fs::path p = base;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      return "another user cannot reach the temporary folder " + base.string() + " (" + p.string() +
             " is closed to others)";
    if (p == p.root_path() || p.parent_path() == p) return "";
  }
}

TempDir::TempDir() {
  std::string tmpl = TempBase() + "svtest-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Objects are numbered from 1 in the order given, each offset taken before its text is appended.
// Cross-reference lines are 20 bytes each (ten-digit offset, "00000", "n", line end); with two
// bodies the table starts "0 3", entry 0 is the free head and /Size is 3.
std::string BuildPdf(const std::vector<std::string>& bodies, const std::string& trailerExtra) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R " + trailerExtra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string Ansi(const char* utf8) {
  return platform::Utf8ToAnsi(utf8);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
  return fs::exists(path);
}

void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& workDir) {
  CommandResult r;
  int outPipe[2], errPipe[2];
  // Both pipes are close-on-exec, so in the child only the ends duplicated onto 1 and 2 stay open;
  // when a pipe cannot be made nothing runs and exitCode stays -1.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write ends must be closed before reading, or read would never see end of file
  // once the child exits.
  close(outPipe[1]);
  close(errPipe[1]);
  auto drain = [](int fd, std::string* into) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
      into->append(buf, static_cast<size_t>(n));
    close(fd);
  };
  // Standard error drains on its own thread while standard output is read here, so a child that
  // fills one pipe while the parent waits on the other cannot stall both; after a failed spawn
  // both reads end at once.
  std::thread errThread(drain, errPipe[0], &r.err);
  drain(outPipe[0], &r.out);
  errThread.join();
  if (rc != 0) return r;
  int status = 0;
  // Retries while waitpid fails, as it does when a signal interrupts it; a child ended by a signal
  // gives -1.
  while (waitpid(pid, &status, 0) < 0) {
  }
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool HasCommand(const std::string& name) {
  return RunCommand({"sh", "-c", "command -v " + name + " >/dev/null 2>&1"}).exitCode == 0;
}

std::string SharedToolsDir() {
  return SharedDir() + "tools/";
}

std::string MissingJudge(const std::string& name) {
  if (name == "../shared/tools") {
    const std::string dir = SharedToolsDir();
    return fs::exists(dir + "verify-rewrite") ? "" : "the shared judges are missing: " + dir;
  }
  if (name == "fontTools") {
    CommandResult r = RunCommand({"/usr/bin/python3", "-c", "import fontTools"});
    return r.exitCode == 0 ? ""
                           : "fontTools is missing (python3-fonttools for /usr/bin/python3; "
                             "scripts/install-deps.sh installs it)";
  }
  return HasCommand(name) ? ""
                          : name + " is missing (not on PATH; scripts/install-deps.sh installs it)";
}

bool UnderCI() {
  const char* v = std::getenv("CI");
  return v && *v;
}

bool ProcessGone(int pid) {
  for (int i = 0; i < 500; ++i) {
    std::string stat;
    try {
      stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception&) {
      return true;
    }
    // The state follows the name in parentheses; Z: ended, not yet reaped.
    const size_t close = stat.rfind(')');
    // rfind takes the last ")", since the command name may itself hold ") ": in "7 (a) b) Z 1"
    // only the last one is followed by the state. Polling every 10 ms for 500 rounds gives about
    // five seconds.
    if (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string WaitingToolScript(const std::string& bin, const std::string& realTool,
                              const std::string& before, const std::string& said,
                              const std::string& after) {
  auto lines = [](const std::string& text) {
    std::string indented;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      indented += "  " + line + "\n";
    return indented;
  };
  // Each file name is bin plus a fixed name in single quotes, so bin "/t/" gives '/t/armed'; the
  // script's first loop keeps the word after the last "-o" in $out.
  auto at = [&](const char* name) { return "'" + bin + name + "'"; };
  // The armed file is removed first, so only one run takes the held path; started is written as
  // started.part and renamed, and exec makes the real tool's exit status the script's own.
  return "#!/bin/sh\n"
         "out=; prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
         "if [ -e " +
         at("armed") + " ]; then\n  rm -f " + at("armed") + "\n" + lines(before) + "  echo " +
         said + " > " + at("started.part") + " && mv " + at("started.part") + " " + at("started") +
         "\n  while [ ! -e " + at("go") + " ]; do sleep 0.05; done\n" + lines(after) +
         "fi\nexec '" + realTool + "' \"$@\"\n";
}

std::string AwaitStarted(const std::string& started, const std::function<bool()>& ended) {
  // The loop does not sleep itself: ended() sets its pace, and the file is looked for once more
  // after the loop because it may appear just as ended() reports the run over.
  for (int i = 0; i < 6000 && !FileExists(started); ++i)
    if (ended()) break;
  return FileExists(started) ? ReadFile(started) : std::string();
}

}  // namespace sv::test
