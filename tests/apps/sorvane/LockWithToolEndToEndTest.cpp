// The outside-tool engine with the real stand-in tool bin/AHPDFToolCmd26, judged by qpdf and
// poppler's pdfinfo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "apps/sorvane/ToolEngine.h"
#include "tests/apps/sorvane/SorvaneTestSupport.h"
#include "tests/support/SystemTestSupport.h"

using sv::test::Ansi;
using sv::test::Field;
using sv::test::ReadFile;
using sv::test::RunCommand;
namespace fs = std::filesystem;

namespace {

// Runs pdfinfo, adding -upw only for a non-empty password, and returns the Pages field as a
// number, or -1 when pdfinfo exits non-zero. An encrypted file opened with a wrong or missing user
// password therefore reads as -1, which later checks rely on.
int Pages(const std::string& path, const std::string& password = "") {
  std::vector<std::string> cmd = {"pdfinfo"};
  if (!password.empty()) cmd.insert(cmd.end(), {"-upw", password});
  cmd.push_back(path);
  auto r = RunCommand(cmd);
  return r.exitCode == 0 ? std::stoi(Field(r.out, "Pages")) : -1;
}

class LockWithToolEndToEnd : public sv::test::SorvaneFolderTest {
 protected:
  // Every test gets the built tool linked in at ToolPath() and a data folder under Prog(). If the
  // tool was not built, the ASSERT ends SetUp before anything is linked.
  void SetUp() override {
    SorvaneFolderTest::SetUp();
    std::string tool = sv::test::ProgramDir() + "bin/AHPDFToolCmd26";
    ASSERT_TRUE(fs::exists(tool)) << "the built tool is missing: " << tool;
    // A link rather than a copy: removing ToolPath() later deletes only the link and leaves the
    // built tool in place.
    fs::create_symlink(tool, ToolPath());
    fs::create_directories(Prog() + "data");
  }
  // A copy of a file in the data folder.
  std::string Copy(const std::string& from, const std::string& name = "") {
    // With no name given, the copy keeps the source's file name, so the same example copied twice
    // lands on the same path.
    std::string to = Prog() + "data/" + (name.empty() ? fs::path(from).filename().string() : name);
    sv::test::CopyFile(from, to);
    return to;
  }
  // The job of a 1.6 or 1.7 target with user and owner passwords.
  void Job(int ver, const std::string& user, const std::string& owner) {
    // Resetting to a fresh TJobSettings first keeps flags, OpenPassWord and document information
    // from an earlier case or step out of this job.
    JobSettings = TJobSettings();
    JobSettings.Ver = ver;
    JobSettings.UserPassWord = user;
    JobSettings.MasterPassWord = owner;
  }
  std::string Example(const char* name) { return sv::test::SourceDir() + "examples/" + name; }
};

}  // namespace

TEST_F(LockWithToolEndToEnd, OwnExamplesGetEncryptionRestrictionsVersionAndInformation) {
  SV_REQUIRE_JUDGES("qpdf", "pdfinfo");
  struct Case {
    const char* example;
    int ver;
    std::string user, owner;
    int pr, cp, md, da, an, ff, ac, web;
    const char* method;  // qpdf's name of the stream encryption
    // qpdf --show-encryption lines, in its order: print, extract, accessibility, assembly,
    // forms, annotations, other
    std::vector<std::string> allowed;
  } cases[] = {
      {"info.pdf",
       4,
       "user",
       "owner",
       0,
       1,
       1,
       1,
       1,
       1,
       1,
       1,
       "AESv3",
       {"print high resolution: allowed", "extract for any purpose: not allowed",
        "extract for accessibility: not allowed", "modify document assembly: not allowed",
        "modify forms: not allowed", "modify annotations: not allowed",
        "modify other: not allowed"}},
      {"plain.pdf",
       3,
       "",
       "master",
       1,
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       "AESv2",
       {"print high resolution: not allowed", "extract for any purpose: allowed",
        "extract for accessibility: allowed", "modify document assembly: allowed",
        "modify forms: allowed", "modify annotations: allowed", "modify other: allowed"}},
      {"outline.pdf",
       3,
       "view",
       "",
       1,
       1,
       1,
       1,
       1,
       1,
       1,
       1,
       "AESv2",  // no owner: no restrictions
       {"print high resolution: allowed", "extract for any purpose: allowed",
        "modify other: allowed"}},
      {"outline.pdf",
       4,
       "view",
       "boss",
       0,
       0,
       1,
       0,
       0,
       0,
       1,
       0,
       "AESv3",  // -nca, -nab -ncc
       {"print high resolution: allowed", "extract for any purpose: not allowed",
        "extract for accessibility: not allowed", "modify document assembly: not allowed",
        "modify annotations: allowed", "modify other: not allowed"}},
  };
  // Each case locks a fresh copy, then checks the result from outside. pdfinfo checks the version,
  // the document information, Optimized, the page count and which passwords open the file. qpdf
  // checks the stream method, the listed permission lines and its own --check.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.example) + " ver " + std::to_string(c.ver));
    std::string in = Copy(Example(c.example));
    Job(c.ver, c.user, c.owner);
    // Each flag is copied into the job field of the same letters; the comma operator keeps four
    // assignments on a line.
    JobSettings.PR = c.pr, JobSettings.CP = c.cp, JobSettings.MD = c.md, JobSettings.DA = c.da;
    JobSettings.AN = c.an, JobSettings.FF = c.ff, JobSettings.AC = c.ac, JobSettings.Web = c.web;
    // Title, Author and Producer are handed over through Ansi, but pdfinfo's output is compared
    // with the plain UTF-8 text below. So the text is expected to read back as UTF-8.
    JobSettings.Title = Ansi("日本語の題「ソ表」");
    JobSettings.Author = Ansi("作成者");
    JobSettings.Subject = "Subject";
    JobSettings.Keywords = "k1, k2";
    JobSettings.Creator = "Creator";
    JobSettings.Producer = Ansi("ＰＤＦ変換");
    ASSERT_EQ(LockWithTool(in), 0);

    // qpdf needs a password that opens the file: the user password, or the owner one when there is
    // no user password (the plain.pdf case opens with "master").
    std::string opener = c.user.empty() ? c.owner : c.user;
    auto info = RunCommand({"pdfinfo", "-upw", c.user.empty() ? "" : c.user, in});
    // With no user password the file opens without one, so the run with an empty -upw is replaced
    // by a plain run.
    if (c.user.empty()) info = RunCommand({"pdfinfo", in});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // Ver 4 must give a 1.7 file and any other Ver here 1.6; the cases use only 3 and 4.
    EXPECT_EQ(Field(info.out, "PDF version"), c.ver == 4 ? "1.7" : "1.6");
    EXPECT_EQ(Field(info.out, "Title"), "日本語の題「ソ表」");
    EXPECT_EQ(Field(info.out, "Author"), "作成者");
    EXPECT_EQ(Field(info.out, "Subject"), "Subject");
    EXPECT_EQ(Field(info.out, "Keywords"), "k1, k2");
    EXPECT_EQ(Field(info.out, "Creator"), "Creator");
    EXPECT_EQ(Field(info.out, "Producer"), "ＰＤＦ変換");
    // A set Web flag must give a linearized file, which pdfinfo reports as Optimized.
    EXPECT_EQ(Field(info.out, "Optimized"), c.web ? "yes" : "no");
    EXPECT_EQ(Pages(in, c.user), Pages(Example(c.example)));
    if (!c.owner.empty()) {
      EXPECT_EQ(RunCommand({"pdfinfo", "-opw", c.owner, in}).exitCode, 0);
      // A wrong user password must not open the file, even when the user password is empty.
      EXPECT_NE(RunCommand({"pdfinfo", "-upw", "wrong", in}).exitCode, 0);
    }
    if (!c.user.empty()) {
      EXPECT_NE(RunCommand({"pdfinfo", in}).exitCode, 0);
    }

    auto enc = RunCommand({"qpdf", "--password=" + opener, "--show-encryption", in});
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    EXPECT_EQ(Field(enc.out, "stream encryption method"), c.method);
    // Each expected line only has to appear somewhere in the output, so lines a case leaves out of
    // its list are not checked.
    for (const auto& line : c.allowed)
      EXPECT_NE(enc.out.find(line), std::string::npos) << line;
    EXPECT_EQ(RunCommand({"qpdf", "--password=" + opener, "--check", in}).exitCode, 0);
  }
}

TEST_F(LockWithToolEndToEnd, BadInputsGiveNonZeroResultsAndStayByteForByte) {
  SV_REQUIRE_JUDGES("qpdf", "pdfinfo");
  // Locked once, the file needs its password to be opened again.
  std::string locked = Copy(Example("info.pdf"));
  // info.pdf is locked once with "first", so every later run has to open it first.
  Job(4, "first", "firstowner");
  ASSERT_EQ(LockWithTool(locked), 0);
  std::string lockedBytes = ReadFile(locked);

  Job(3, "second", "secondowner");
  JobSettings.OpenPassWord = "wrong";
  // A wrong or empty OpenPassWord must fail and leave every byte as it was.
  EXPECT_NE(LockWithTool(locked), 0);
  EXPECT_EQ(ReadFile(locked), lockedBytes);
  JobSettings.OpenPassWord.clear();
  EXPECT_NE(LockWithTool(locked), 0);
  EXPECT_EQ(ReadFile(locked), lockedBytes);
  JobSettings.OpenPassWord = "first";
  // With the right OpenPassWord the lock is replaced: the new user password opens all 2 pages, and
  // the old one no longer does.
  ASSERT_EQ(LockWithTool(locked), 0);
  EXPECT_EQ(Pages(locked, "second"), 2);
  EXPECT_NE(Pages(locked, "first"), 2);

  struct Case {
    const char* name;
    std::string bytes;
  } damaged[] = {
      {"empty.pdf", ""},
      {"text.pdf", "this is no PDF file at all\n"},
      {"cut.pdf", ReadFile(Example("plain.pdf")).substr(0, 9)},
  };
  // Damaged inputs: empty, plain text, and the first 9 bytes of plain.pdf. Each must fail and keep
  // its exact bytes.
  Job(4, "u", "o");
  for (const auto& c : damaged) {
    std::string path = Prog() + "data/" + c.name;
    sv::test::WriteFile(path, c.bytes);
    EXPECT_NE(LockWithTool(path), 0) << c.name;
    EXPECT_EQ(ReadFile(path), c.bytes) << c.name;
  }

  // Without the tool nothing is changed either.
  std::string plain = Copy(Example("plain.pdf"));
  fs::remove(ToolPath());
  // A missing tool gives its own code, kToolMissing, rather than a generic failure.
  EXPECT_EQ(LockWithTool(plain), kToolMissing);
  EXPECT_EQ(ReadFile(plain), ReadFile(Example("plain.pdf")));
}

TEST_F(LockWithToolEndToEnd, JapaneseNamesAndPasswordsAndTheDebugLog) {
  SV_REQUIRE_JUDGES("qpdf", "pdfinfo");
  fs::create_directories(Prog() + "data/フォルダ 名");
  std::string in = Prog() + "data/フォルダ 名/表 ソ.pdf";
  sv::test::CopyFile(Example("plain.pdf"), in);
  AppSettings.Debug = 1;
  // The earlier content of the debug log must be kept, with this run's dump added after it.
  sv::test::WriteFile(DebugLogPath(), "earlier run\r\n");
  // Passwords holding a double quote, a backslash and a space check that the command line passes
  // them to the tool intact.
  Job(4, "a\"b\\", "c d\\");
  CurrentFile = Ansi(in.c_str());
  ASSERT_EQ(LockWithTool(Ansi(in.c_str())), 0);
  EXPECT_EQ(RunCommand({"pdfinfo", "-upw", "a\"b\\", in}).exitCode, 0);
  EXPECT_EQ(RunCommand({"pdfinfo", "-opw", "c d\\", in}).exitCode, 0);

  // The tool read a copy of the input in the work folder of its rewrite.
  std::string log = sv::test::WithCopiesNamed(ReadFile(DebugLogPath()));
  // rfind(text, 0) == 0 is a prefix test: the log must begin with the earlier line and then the
  // dump header, input and command.
  EXPECT_EQ(log.rfind("earlier run\r\n**** PDF Command Dump ****\r\ninput  =" + Ansi(in.c_str()) +
                          "\r\ncommand=AHPDFToolCmd26 -annotFile -d \"" + Prog() +
                          "temp/<work>/<copy>\" ",
                      0),
            0u)
      << log;
  // 13 is the length of the CRLF, "result =0" and the final CRLF.
  EXPECT_EQ(log.substr(log.size() - 13), "\r\nresult =0\r\n");
  // Five newlines: the earlier line, the header, input, command and result. The command, quotes
  // and backslashes included, must stay on one line.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
}

TEST_F(LockWithToolEndToEnd, EncryptedCorpusFilesOpenWithTheirPasswordOrStayUntouched) {
  SV_REQUIRE_JUDGES("qpdf", "pdfinfo");
  SV_REQUIRE_CORPUS();
  for (const auto& file : sv::test::CorpusFiles("encrypted")) {
    SCOPED_TRACE(file);
    std::string name = fs::path(file).filename();
    // A corpus file whose name holds "u=user" has "user" as its user password; any other is taken
    // to open without one.
    std::string user = name.find("u=user") != std::string::npos ? "user" : "";
    int pages = Pages(file, user);
    ASSERT_GT(pages, 0);
    std::string in = Copy(file);
    std::string original = ReadFile(in);

    Job(3, "new", "newowner");
    JobSettings.OpenPassWord = "not the password";
    EXPECT_NE(LockWithTool(in), 0);
    EXPECT_EQ(ReadFile(in), original);

    // Without a user password, "owner" is offered as the open password.
    JobSettings.OpenPassWord = user.empty() ? "owner" : user;
    ASSERT_EQ(LockWithTool(in), 0);
    EXPECT_EQ(Pages(in, "new"), pages);
    EXPECT_EQ(RunCommand({"pdfinfo", "-opw", "newowner", in}).exitCode, 0);
    auto enc = RunCommand({"qpdf", "--password=new", "--show-encryption", in});
    // The job's Ver 3 must give AESv2.
    EXPECT_EQ(Field(enc.out, "stream encryption method"), "AESv2");
  }
}

TEST_F(LockWithToolEndToEnd, CorpusFilesAreRewrittenWholeOrRefusedUntouched) {
  SV_REQUIRE_CORPUS();
  SV_REQUIRE_JUDGES("../shared/tools");
  std::string judge = sv::test::SharedToolsDir() + "verify-rewrite";
  std::vector<std::string> files = sv::test::CorpusFiles("peer");
  for (const auto& f : sv::test::CorpusFiles("docs"))
    files.push_back(f);
  int rewritten = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    std::string name = fs::path(file).filename();
    std::smatch m;
    std::string open;
    // The open password is taken from the file name, from "U=" up to the next comma or dot; no
    // match leaves it empty.
    if (std::regex_search(name, m, std::regex("U=([^,.]*)"))) open = m[1];
    std::string in = Copy(file);
    std::string original = ReadFile(in);
    Job(4, "u", "o");
    JobSettings.OpenPassWord = open;
    int32_t result = LockWithTool(in);
    // Refusing is allowed, but only with the file untouched.
    if (result != 0) {
      EXPECT_EQ(ReadFile(in), original) << "refused with " << result << " but changed";
      continue;
    }
    ++rewritten;
    // A source pdfinfo cannot read was recovered by the tool, so only the output's soundness is
    // checked.
    if (Pages(file, open) < 0) {
      // Damaged beyond what poppler reads, recovered by the tool: the output must be sound.
      EXPECT_EQ(RunCommand({"qpdf", "--password=u", "--check", in}).exitCode, 0);
      EXPECT_GT(Pages(in, "u"), 0);
      EXPECT_EQ(RunCommand({"pdfinfo", "-opw", "o", in}).exitCode, 0);
    } else if (open.empty()) {
      // An unencrypted readable source is compared with its output by the shared verify-rewrite
      // judge, using the new passwords u and o.
      auto v = RunCommand({judge, file, in, "u", "o"});
      EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    } else {
      EXPECT_EQ(Pages(in, "u"), Pages(file, open));
      EXPECT_EQ(RunCommand({"pdfinfo", "-opw", "o", in}).exitCode, 0);
    }
  }
  // At least half the files must be rewritten, by integer division: 7 files need 3.
  EXPECT_GE(rewritten, static_cast<int>(files.size()) / 2);
}

// The tool reads a private copy of the file at the size it had when it was opened, holes kept
// holes: a file with a hole of tens of megabytes (NUL bytes, white space to a PDF reader) goes
// through a temp/ of 8 MB; one whose size is far past the library's budget for its data is
// refused with the library's message before anything is copied. Either file stays as it was when
// refused, and temp/ is left empty.
TEST_F(LockWithToolEndToEnd, ASparseFileIsCopiedAsItsDataOrRefusedBeyondTheBudget) {
  SV_REQUIRE_JUDGES("pdfinfo");
  // tmpfs of 8 MB mounted over temp/. If mounting fails the checks still run, and the test is
  // skipped at the end.
  sv::test::ScratchFileSystem temp("tmpfs", "size=8m,mode=0700", "", Prog() + "temp");
  const std::string plain = ReadFile(Example("plain.pdf"));
  // The offset just past the newline before the last "xref", i.e. where the cross-reference table
  // begins.
  const size_t xref = plain.rfind("\nxref") + 1;
  // plain.pdf with a hole before its cross-reference table.
  auto sparse = [&](const std::string& name, int64_t hole) {
    const std::string path = Prog() + "data/" + name;
    // The tail is the table up to "startxref", with a new startxref moved by the hole. With the
    // table at 1000 and a 40 MiB hole it reads 41944040. Object offsets lie before the hole and
    // stay valid.
    const std::string tail = plain.substr(xref, plain.rfind("startxref") - xref) + "startxref\n" +
                             std::to_string(static_cast<int64_t>(xref) + hole) + "\n%%EOF\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The head is written at 0 and the tail at xref + hole. The bytes between are never written,
    // so they read as NUL and may occupy no blocks.
    EXPECT_EQ(::pwrite(fd, plain.data(), xref, 0), static_cast<ssize_t>(xref));
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(xref + hole)),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    return path;
  };
  // A 40 MiB hole is larger than the 8 MB temp/, so this file fits only if the hole stays a hole
  // in the copy.
  const std::string within = sparse("within.pdf", int64_t{40} << 20);
  const std::string beyond = sparse("beyond.pdf", int64_t{4} << 30);
  struct stat st {};
  ASSERT_EQ(::stat(beyond.c_str(), &st), 0);
  // st_blocks counts 512-byte units; more than 1 MiB allocated for the 4 GiB file means this file
  // system filled the hole, and the test cannot apply.
  if (int64_t{st.st_blocks} * 512 > int64_t{1} << 20) GTEST_SKIP() << "no holes here";
  ASSERT_EQ(Pages(within), 3);
  Job(4, "user", "owner");

  std::string problem;
  EXPECT_EQ(LockWithTool(within, &problem), 0) << problem;
  EXPECT_EQ(Pages(within, "user"), 3);
  // After locking, opening without a password must fail.
  EXPECT_EQ(Pages(within), -1);

  struct stat kept {};
  ASSERT_EQ(::stat(beyond.c_str(), &kept), 0);
  problem.clear();
  // The 4 GiB file must be refused with kToolTooLarge and the budget message in problem.
  EXPECT_EQ(LockWithTool(beyond, &problem), kToolTooLarge);
  const std::string budget = "The file needs more memory than its load budget (";
  EXPECT_EQ(problem.substr(0, budget.size()), budget) << problem;
  struct stat now {};
  ASSERT_EQ(::stat(beyond.c_str(), &now), 0);
  // Same size, blocks, inode and modification time: the file was neither rewritten nor replaced by
  // another.
  EXPECT_EQ(now.st_size, kept.st_size);
  EXPECT_EQ(now.st_blocks, kept.st_blocks);
  EXPECT_EQ(now.st_ino, kept.st_ino);
  EXPECT_EQ(now.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);
  // No copy or work folder may be left in temp/ after the refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(Prog() + "temp"), fs::directory_iterator()), 0);
  if (!temp.Mounted()) GTEST_SKIP() << "temp/ was not a small file system: " << temp.Why();
}
