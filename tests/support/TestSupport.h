// Helpers shared by the tests: the source and program folders, the outside corpus, temporary
// folders, files and outside commands.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

namespace sv::test {

std::string SourceDir();   // the checkout, with a trailing "/"
std::string ProgramDir();  // the built program folder (programs side by side, the tool in bin/)
// The shared folder beside the checkout (../shared, or SV_SHARED_DIR), with a trailing "/". It
// holds the outside corpus and the shared judges; a clone alone has none.
std::string SharedDir();
// Whether a test that needs the shared folder fails (rather than skips) when it is missing: under
// CI (CI set and not empty), unless SV_WITHOUT_SHARED (not empty) says that the run is without
// the shared folder on purpose.
bool SharedFolderRequired();
std::string CorpusDir();  // SharedDir() + "corpus/", or SV_CORPUS_DIR, with a trailing "/"
bool HasCorpus();
// HasCorpus() for a test that does less without the corpus: when the shared folder is required,
// its absence fails the test.
bool OptionalCorpus();
// Every file of a corpus sub-folder ("peer", "docs", "encrypted"), as full paths in name order.
std::vector<std::string> CorpusFiles(const std::string& subFolder);

// The folder for temporary files: $TMPDIR, or /tmp where it is not set; with a trailing "/".
std::string TempBase();

// Why another user cannot reach a folder below TempBase() (a folder on its way that others may
// not search, as a private $TMPDIR is); empty when they can.
std::string TempUnreachableByOthers();

// A fresh folder below TempBase(), removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }  // with a trailing "/"
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// A PDF file of the given object texts (object i + 1 is bodies[i]), a classic cross-reference
// table and a trailer with /Root 1 0 R and the extra trailer entries given.
std::string BuildPdf(const std::vector<std::string>& bodies, const std::string& trailerExtra = "");

// A name in the ANSI code page (code page 932), as the programs and the file modules take it.
std::string Ansi(const char* utf8);

std::string ReadFile(const std::string& path);  // throws std::runtime_error when unreadable
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
void CopyFile(const std::string& from, const std::string& to);

struct CommandResult {
  int exitCode = -1;  // -1 when it could not start or did not end normally
  std::string out;
  std::string err;
};
// Runs argv[0] (found through PATH) with the arguments, in the given folder when not empty.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& workDir = "");
bool HasCommand(const std::string& name);  // on PATH
// Why an outside judge of the tests is missing, "" when it is there: a program on PATH (qpdf,
// pdfinfo, mutool, strace...), "fontTools" (/usr/bin/python3 with python3-fonttools) or
// "../shared/tools" (the shared judges of the shared folder).
std::string MissingJudge(const std::string& name);
// The tests run in CI (CI set and not empty), where scripts/install-deps.sh --tests installed
// every judge and the shared folder lies beside the checkout.
bool UnderCI();
// The shared judges' folder: SharedDir() + "tools/".
std::string SharedToolsDir();
// Whether the process has gone (or only waits to be reaped by its new parent), given a few
// seconds to go.
bool ProcessGone(int pid);

// A shell script that stands in for the outside tool and holds one of its runs: while the file
// bin + "armed" exists, the first run removes it, runs the lines before, writes what the shell
// words said give to bin + "started" (whole, by a rename), waits until bin + "go" exists and runs
// the lines after; every other run (and that one, unless after ends it) runs realTool with its
// arguments. In the lines and words, $out is the output the tool was given (after -o).
std::string WaitingToolScript(const std::string& bin, const std::string& realTool,
                              const std::string& before, const std::string& said,
                              const std::string& after);
// Waits up to a minute for the file started (a WaitingToolScript's) to be there, calling ended
// meanwhile (it may wait a few milliseconds itself) and giving up once it says the run that would
// make it ended. What the file holds; "" when it did not come.
std::string AwaitStarted(const std::string& started, const std::function<bool()>& ended);

// Writes to regular files stop after limit bytes (EFBIG) while the object lives: a disk that
// fills up at a chosen byte.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    l.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

}  // namespace sv::test

// SV_UNDER_ASAN is defined when the tests are built with AddressSanitizer, which needs far more
// address space for itself than a process with a limited address space has.
#if defined(__SANITIZE_ADDRESS__)
#define SV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SV_UNDER_ASAN 1
#endif
#endif

// Skips the current test with a message naming each judge that is missing, or fails it when the
// judge must be there: under CI for a judge that scripts/install-deps.sh --tests installs, when
// the shared folder is required for the shared judges.
#define SV_REQUIRE_JUDGES(...)                                                                     \
  do {                                                                                             \
    std::string svMissing;                                                                         \
    bool svRequired = false;                                                                       \
    for (const char* svJudge : {__VA_ARGS__}) {                                                    \
      const std::string svWhy = ::sv::test::MissingJudge(svJudge);                                 \
      if (svWhy.empty()) continue;                                                                 \
      svMissing += (svMissing.empty() ? "" : "; ") + svWhy;                                        \
      svRequired = svRequired ||                                                                   \
                   (std::string(svJudge) == "../shared/tools" ? ::sv::test::SharedFolderRequired() \
                                                              : ::sv::test::UnderCI());            \
    }                                                                                              \
    if (!svMissing.empty()) {                                                                      \
      if (svRequired) GTEST_FAIL() << svMissing << " (CI must have it)";                           \
      GTEST_SKIP() << svMissing;                                                                   \
    }                                                                                              \
  } while (0)

// Skips the current test with a clear message when the outside corpus is not there, or fails it
// when the shared folder is required.
#define SV_REQUIRE_CORPUS()                                                             \
  do {                                                                                  \
    if (!::sv::test::HasCorpus()) {                                                     \
      if (::sv::test::SharedFolderRequired())                                           \
        GTEST_FAIL() << "outside corpus not found at " << ::sv::test::CorpusDir()       \
                     << " (CI has it; SV_WITHOUT_SHARED=1 runs without it on purpose)"; \
      GTEST_SKIP() << "outside corpus not found at " << ::sv::test::CorpusDir()         \
                   << " (tests over real files are skipped)";                           \
    }                                                                                   \
  } while (0)

// Skips a test that plays another user over its temporary folder where that user cannot reach it.
#define SV_REQUIRE_TEMP_REACHABLE_BY_OTHERS()                        \
  do {                                                               \
    const std::string svWhy = ::sv::test::TempUnreachableByOthers(); \
    if (!svWhy.empty()) GTEST_SKIP() << svWhy;                       \
  } while (false)
