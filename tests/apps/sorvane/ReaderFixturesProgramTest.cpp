// The built program, run silently over folders of the library's reader fixtures (files that
// other readers take, damaged files, Japanese passwords) and of the two bombs: every file that
// other readers take is OK and its output holds by their judgement, opening with the job's
// passwords as a user types them here; Kettrin's check agrees; every other file is NG with its
// reason on standard error and left byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "apps/sorvane/ToolEngine.h"
#include "apps/sorvane/Unit1.h"
#include "tests/apps/sorvane/SorvaneTestSupport.h"

using namespace sv::test;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

std::string Fixture(const std::string& name) {
  return SourceDir() + "tests/pdf/document/fixtures/reader/" + name;
}

class SorvaneReaderFixtures : public SorvaneFormTest {
 protected:
  void SetUp() override {
    SorvaneFormTest::SetUp();
    if (!FileExists(ProgramDir() + "Sorvane")) GTEST_SKIP() << "Sorvane was not built";
    SV_REQUIRE_JUDGES("pdfinfo", "qpdf", "pdftoppm", "python3");
    fs::copy_file(ProgramDir() + "Sorvane", Prog() + "Sorvane");
    fs::create_symlink(ProgramDir() + "bin/AHPDFToolCmd26", ToolPath());
  }
  // A silent run; its address space limited to 2 GiB (not under AddressSanitizer, which needs far
  // more for itself).
  CommandResult Run() {
#ifdef SV_UNDER_ASAN
    const std::string limit = "";
#else
    const std::string limit = "ulimit -v 2097152 && ";
#endif
    return RunCommand({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "sh", "-c",
                       limit + "exec \"$0\" /s", Prog() + "Sorvane"},
                      Prog());
  }
  // Copies of the files into a job folder of that name; the paths.
  V Inputs(const std::string& folder, const V& sources) {
    const std::string dir = Folder(folder);
    V paths;
    for (const std::string& s : sources) {
      paths.push_back(dir + "/" + s.substr(s.find_last_of('/') + 1));
      CopyFile(s, paths.back());
    }
    return paths;
  }
  // Each path of the result log with its outcome.
  static std::map<std::string, std::string> Results() {
    std::map<std::string, std::string> r;
    std::istringstream lines(ReadFile(ResultLogPath()));
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t comma = line.rfind(',');
      r[line.substr(0, comma)] = line.substr(comma + 1);
    }
    return r;
  }
};

TEST_F(SorvaneReaderFixtures, FilesOtherReadersTakeAreOkTheOthersNgAndUntouched) {
  SV_REQUIRE_JUDGES("../shared/tools");
  const std::string verify = SharedToolsDir() + "verify-rewrite";
  const V takes = {"prev-white-space.pdf",       "prev-inside-number.pdf",
                   "prev-white-space-table.pdf", "startxref-white-space.pdf",
                   "tiff-predictor.pdf",         "png-predictor-colors.pdf",
                   "fields-not-array.pdf"};
  const V damaged = {"predictor-undefined.pdf", "cut-off.pdf", "startxref-nowhere.pdf"};
  const V rc4 = {"rc4-r3-40.pdf", "rc4-r3-56.pdf", "rc4-r3-96.pdf", "rc4-r3-120.pdf"};
  V sources;
  for (const V* names : {&takes, &damaged})
    for (const std::string& n : *names)
      sources.push_back(Fixture(n));
  const V plain = Inputs("plain", sources);
  Job(Prog() + "plain",
      [](TJobSettings& j) { j.Ver = 1, j.UserPassWord = "u", j.MasterPassWord = "o"; });
  V rc4Sources;
  for (const std::string& n : rc4)
    rc4Sources.push_back(Fixture(n));
  const V locked = Inputs("rc4", rc4Sources);
  Job(Prog() + "rc4", [](TJobSettings& j) {
    j.Ver = 2, j.OpenPassWord = "owner", j.UserPassWord = "u", j.MasterPassWord = "o";
  });
  // The bombs, made now: one is 4 MB.
  TempDir made;
  CommandResult m = RunCommand({"python3", Fixture("make-fixtures.py"), "--bombs", made.Path()});
  ASSERT_EQ(m.exitCode, 0) << m.err;
  const V bombs =
      Inputs("bombs", {made / "bomb-field-values.pdf", made / "bomb-shared-endstream.pdf"});
  Job(Prog() + "bombs", [](TJobSettings& j) { j.Ver = 1; });

  V ng(plain.end() - static_cast<std::ptrdiff_t>(damaged.size()), plain.end());
  ng.insert(ng.end(), bombs.begin(), bombs.end());
  std::map<std::string, std::string> before;
  for (const std::string& f : ng)
    before[f] = ReadFile(f);

  CommandResult r = Run();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  std::map<std::string, std::string> expected;
  for (const std::string& f : plain)
    expected[f] = "OK";
  for (const std::string& f : locked)
    expected[f] = "OK";
  for (const std::string& f : ng)
    expected[f] = "NG";
  EXPECT_EQ(Results(), expected);

  // The refused files are as they were, each with its reason.
  for (const std::string& f : ng)
    EXPECT_EQ(ReadFile(f), before[f]) << f;
  const std::map<std::string, std::string> reasons = {
      {ng[0], "Unsupported predictor (/Predictor 7)"},
      {ng[1], "Invalid PDF File"},
      {ng[2], "File is corrupted"},
      {ng[3], "The file needs more memory than its load budget"},
      {ng[4], "Expected PDF endstream"},
  };
  for (const auto& [file, reason] : reasons)
    EXPECT_NE(r.err.find("Sorvane: " + file + ": " + reason), std::string::npos) << file << "\n"
                                                                                 << r.err;

  // Every output against its input (or qpdf's plain copy of an encrypted one).
  for (size_t i = 0; i < takes.size(); ++i) {
    CommandResult v = RunCommand({verify, Fixture(takes[i]), plain[i], "u", "o"});
    EXPECT_EQ(v.exitCode, 0) << takes[i] << ": " << v.out << v.err;
    EXPECT_EQ(Field(RunCommand({"pdfinfo", "-upw", "u", plain[i]}).out, "PDF version"), "1.4");
  }
  for (size_t i = 0; i < rc4.size(); ++i) {
    const std::string ref = made / ("ref-" + rc4[i]);
    ASSERT_EQ(RunCommand({"qpdf", "--decrypt", "--password=owner", Fixture(rc4[i]), ref}).exitCode,
              0);
    CommandResult v = RunCommand({verify, ref, locked[i], "u", "o"});
    EXPECT_EQ(v.exitCode, 0) << rc4[i] << ": " << v.out << v.err;
  }
}

// A silent run over a job folder of files whose cost is far from their size: a sparse file of six
// gigabytes (holes only, and holes between a header and a trailer) and eight object bombs of
// 20 MB, on the pool, beside a large file of images and a small one. The first three kinds are NG
// with their reasons and left as they were, the others OK; the run's largest resident size stays
// within 256 MiB plus twice the largest file's data, under an address space of 1 GiB.
TEST_F(SorvaneReaderFixtures, SparseFilesAndObjectBombsAreNgAndTheRunStaysSmall) {
#ifdef SV_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space for itself than the limit";
#endif
  constexpr int64_t kMiB = 1024 * 1024, kGiB = 1024 * kMiB;
  const std::string dir = Folder("memory");
  auto sparse = [&](const std::string& name, const std::string& head, const std::string& tail) {
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 6 * kGiB), 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 6 * kGiB - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  };
  sparse("holes.pdf", "", "");
  sparse("sparse.pdf", "%PDF-1.4\n", "trailer\n<< /Size 1 >>\nstartxref\n9\n%%EOF\n");
  struct stat st;
  ASSERT_EQ(::stat((dir + "/holes.pdf").c_str(), &st), 0);
  if (int64_t{st.st_blocks} * 512 >= 6 * kGiB) GTEST_SKIP() << "this file system keeps no holes";
  TempDir made;
  CommandResult m =
      RunCommand({"python3", Fixture("make-fixtures.py"), "--objects", made.Path(), "20"});
  ASSERT_EQ(m.exitCode, 0) << m.err;
  V bombs;
  for (int i = 0; i < 8; ++i) {
    bombs.push_back(dir + "/bomb-" + std::to_string(i) + ".pdf");
    CopyFile(made / "bomb-objects.pdf", bombs.back());
  }
  // 48 MiB of images that do not compress, and a small file.
  const std::string images = dir + "/images.pdf";
  {
    std::string noise(static_cast<size_t>(16 * kMiB), '\0');
    uint32_t x = 7;
    for (char& ch : noise) {
      x = x * 1103515245 + 12345;
      ch = static_cast<char>(x >> 24);
    }
    std::string kids;
    V bodies = {"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int i = 0; i < 3; ++i)
      kids += std::to_string(3 + 3 * i) + " 0 R ";
    bodies.push_back("<< /Type /Pages /Kids [" + kids + "] /Count 3 >>");
    const std::string draw = "q 600 0 0 300 0 0 cm /Im0 Do Q\n";
    for (int i = 0; i < 3; ++i) {
      const int n = 3 + 3 * i;
      bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 300] /Contents " +
                       std::to_string(n + 1) + " 0 R /Resources << /XObject << /Im0 " +
                       std::to_string(n + 2) + " 0 R >> >> >>");
      bodies.push_back("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw +
                       "\nendstream");
      bodies.push_back(
          "<< /Type /XObject /Subtype /Image /Width 4096 /Height 1365 /ColorSpace /DeviceRGB "
          "/BitsPerComponent 8 /Length " +
          std::to_string(noise.size()) + " >>\nstream\n" + noise + "\nendstream");
    }
    const std::string pdf = sv::test::BuildPdf(bodies);
    WriteFile(images, pdf);
  }
  const V small = Inputs("memory", {Fixture("prev-white-space.pdf")});
  Job(Prog() + "memory", [](TJobSettings& j) { j.Ver = 1, j.MasterPassWord = "o"; });
  V ng = {dir + "/holes.pdf", dir + "/sparse.pdf"};
  ng.insert(ng.end(), bombs.begin(), bombs.end());
  // Size, blocks and time of change of each.
  auto state = [](const std::string& f) {
    struct stat s {};
    ::stat(f.c_str(), &s);
    return std::vector<int64_t>{s.st_size, s.st_blocks, s.st_mtim.tv_sec, s.st_mtim.tv_nsec};
  };
  std::map<std::string, std::vector<int64_t>> before;
  for (const std::string& f : ng)
    before[f] = state(f);
  const size_t bombHash = std::hash<std::string>{}(ReadFile(bombs[0]));

  // The run in a child of its own, for its resident size.
  const std::string errPath = made / "err.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    rlimit l{static_cast<rlim_t>(kGiB), static_cast<rlim_t>(kGiB)};
    ::setrlimit(RLIMIT_AS, &l);
    ::alarm(300);
    ::chdir(Prog().c_str());
    const std::string prog = Prog() + "Sorvane";
    ::execl(prog.c_str(), prog.c_str(), "/s", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  const std::string err = ReadFile(errPath);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << err;
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;

  std::map<std::string, std::string> expected = {{images, "OK"}, {small[0], "OK"}};
  for (const std::string& f : ng)
    expected[f] = "NG";
  EXPECT_EQ(Results(), expected);
  for (const std::string& f : ng) {
    EXPECT_EQ(state(f), before[f]) << f;
    const std::string reason =
        f == ng[0] ? "Invalid PDF Header" : "The file needs more memory than its load budget";
    EXPECT_NE(err.find("Sorvane: " + f + ": " + reason), std::string::npos) << f << "\n" << err;
  }
  for (const std::string& f : bombs)
    EXPECT_EQ(std::hash<std::string>{}(ReadFile(f)), bombHash) << f;
  const int64_t largest = static_cast<int64_t>(std::filesystem::file_size(images));
  EXPECT_LT(int64_t{usage.ru_maxrss} * 1024, 256 * kMiB + 2 * largest);
  for (const std::string& f : {images, small[0]}) {
    CommandResult q = RunCommand({"qpdf", "--check", "--password=o", f});
    EXPECT_EQ(q.exitCode, 0) << f << ": " << q.out << q.err;
  }
  CommandResult text = RunCommand({"pdftotext", "-opw", "o", small[0], "-"});
  EXPECT_EQ(text.out, RunCommand({"pdftotext", Fixture("prev-white-space.pdf"), "-"}).out);
  RecordProperty("largest_resident_kib", std::to_string(usage.ru_maxrss));
}

// A job with Japanese passwords for a target the library writes (RC4): the output opens with the
// passwords as typed here, in pdfinfo and qpdf, and Kettrin's check of the check list agrees.
// Inputs whose key holds the open password as UTF-8 or as code page 932 bytes both open.
// (MuPDF is no judge here: it reduces passwords of RC4 files to PDFDocEncoding and drops
// Japanese characters.)
TEST_F(SorvaneReaderFixtures, JapanesePasswordsOpenAsTypedAndKettrinAgrees) {
  const std::string user = "新しい", owner = "持ち主";  // UTF-8
  const V inputs =
      Inputs("japanese", {Fixture("rc4-utf8-passwords.pdf"), Fixture("rc4-cp932-passwords.pdf"),
                          Fixture("prev-white-space.pdf")});
  Job(Prog() + "japanese", [&](TJobSettings& j) {
    j.Ver = 1, j.OpenPassWord = Ansi("管理者"), j.UserPassWord = Ansi(user.c_str());
    j.MasterPassWord = Ansi(owner.c_str());
  });
  CommandResult r = Run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> expected;
  for (const std::string& f : inputs)
    expected[f] = "OK";
  EXPECT_EQ(Results(), expected);
  for (const std::string& f : inputs) {
    SCOPED_TRACE(f);
    const std::string info = RunCommand({"pdfinfo", "-upw", user, f}).out;
    EXPECT_EQ(Field(info, "Pages"), "1");
    EXPECT_EQ(Field(info, "PDF version"), "1.4");
    EXPECT_EQ(RunCommand({"pdfinfo", "-opw", owner, f}).exitCode, 0);
    EXPECT_NE(RunCommand({"pdfinfo", f}).exitCode, 0) << "opens without its password";
    EXPECT_NE(RunCommand({"pdfinfo", "-upw", Ansi(user.c_str()), f}).exitCode, 0)
        << "opens with the code page bytes";
    CommandResult q = RunCommand({"qpdf", "--show-encryption", "--password=" + owner, f});
    EXPECT_NE(q.out.find("Supplied password is owner password"), std::string::npos) << q.out;
    EXPECT_NE(q.out.find("User password = " + user), std::string::npos) << q.out;
    CommandResult text = RunCommand({"pdftotext", "-upw", user, f, "-"});
    EXPECT_NE(text.out.find("Hello"), std::string::npos) << text.err;
  }

  if (!FileExists(ProgramDir() + "Kettrin")) GTEST_SKIP() << "Kettrin was not built";
  fs::copy_file(ProgramDir() + "Kettrin", Prog() + "Kettrin");
  CommandResult k =
      RunCommand({"env", "-u", "DISPLAY", Prog() + "Kettrin", "/n", "/f" + CheckLogPath()});
  EXPECT_EQ(k.exitCode, 0) << k.err;
  std::string rows;  // in the check list's order: the folder's files by name
  for (const auto& [f, outcome] : expected)
    rows += f + ",OK,--,OK,OK\r\n";
  EXPECT_EQ(ReadFile(Prog() + "log/log_check_log.csv"), rows);
}

}  // namespace
