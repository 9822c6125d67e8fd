/*
 * Tests the engine that runs the outside PDF tool. The engine builds the argument string from
 * JobSettings, runs the tool from bin/ on a private copy of the input inside a fresh work folder
 * below temp/, and puts a whole PDF work file back over the input. Each test gets the fresh
 * program folder of SorvaneFolderTest, and most install a shell script at ToolPath() that notes
 * its folder and arguments in record/ and then writes, or fails to write, the file named after -o.
 * LockWithTool returns 0 or a failure code and leaves the input as it was on failure, while a run
 * past the time limit throws EToolTimeLimit. RunAndWait is checked on its own for keeping events
 * flowing and for sleeping Wait.
 */
#include "apps/sorvane/ToolEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "platform/Process.h"
#include "tests/apps/sorvane/SorvaneTestSupport.h"

using sv::test::Ansi;
using sv::test::ReadFile;
using sv::test::WriteFile;

namespace {

// Fixture adding a script tool, an input file under data/ and a tool body that writes a whole PDF,
// on top of the fresh program folder.
class ToolEngine : public sv::test::SorvaneFolderTest {
 protected:
  // A stand-in tool of this test at bin/AHPDFToolCmd26: it notes its folder and arguments in
  // record/, finds the work file after "-o" and its input after "-d", then runs body.
  void InstallScriptTool(const std::string& body) {
    std::filesystem::create_directories(Prog() + "record");
    // The first loop keeps the previous argument, so out is whatever follows -o and in whatever
    // follows -d. Arguments are recorded in brackets so one holding a space stays visible as one,
    // e.g. "[-userpwd][u p]".
    std::string script =
        "#!/bin/sh\nout=\nin=\nprev=\nfor a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; "
        "[ \"$prev\" = -d ] && in=$a; prev=$a; done\n"
        "pwd > '" +
        Prog() +
        "record/cwd'\n"
        "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" +
        Prog() + "record/args'\n" + body + "\n";
    // Made executable here; the "not a program" case later takes the execute bits away again.
    WriteFile(ToolPath(), script);
    ::chmod(ToolPath().c_str(), 0755);
  }
  std::string RecordedArgs() { return ReadFile(Prog() + "record/args"); }
  // Always data/in.pdf, rewritten on each call, so loops reuse one path with fresh contents.
  std::string Input(const std::string& bytes = "%PDF-1.4 original\n%%EOF\n") {
    std::string path = Prog() + "data/in.pdf";
    std::filesystem::create_directories(Prog() + "data");
    WriteFile(path, bytes);
    return path;
  }
  // printf turns %% into % and \n into a newline, so the work file holds "%PDF-1.7", "new" and
  // "%%EOF" lines: a header and trailer the engine accepts as a whole file.
  static constexpr const char* kWritesWholeFile =
      "printf '%%PDF-1.7\\nnew\\n%%%%EOF\\n' > \"$out\"; exit 0";
};

}  // namespace

// Checks that ToolArguments emits each option group in a fixed order, every argument followed by
// one space.
TEST_F(ToolEngine, BuildsTheArgumentStringPieceByPiece) {
  // The output name is passed literally; $output is not expanded by anything here.
  const std::string w = "-o \"/w/$output.pdf\" ";
  const std::string in = "-annotFile -d \"/d/in.pdf\" ";
  // The defaults add "-webopt -pdfver 1.3"; turning off Web and VerEn leaves only input and
  // output.
  auto none = [](TJobSettings& j) {
    j.Web = 0;
    j.VerEn = 0;
  };
  struct Case {
    const char* what;
    std::function<void(TJobSettings&)> set;
    std::string args;
  } cases[] = {
      {"only input and output", none, in + w},
      {"defaults: web and version 1.3", [](TJobSettings&) {}, in + w + "-webopt -pdfver \"1.3\" "},
      {"version 1.7, any Ver out of range is 1.2",
       [&](TJobSettings& j) {
         none(j);
         j.VerEn = 1;
         // A Ver outside the known range falls back to "1.2"; the last case shows Ver 4 giving
         // "1.7".
         j.Ver = 9;
       },
       in + w + "-pdfver \"1.2\" "},
      {"open password bare after the input",
       [&](TJobSettings& j) {
         none(j);
         // The open password follows the input path as a bare quoted argument, with no option name
         // before it.
         j.OpenPassWord = "op en";
       },
       in + "\"op en\" " + w},
      {"information texts in their order",
       [&](TJobSettings& j) {
         none(j);
         j.Producer = "P";
         j.Creator = "C";
         j.Keywords = "K";
         j.Author = "A";
         j.Subject = "S";
         j.Title = Ansi("題");
       },
       in + w + "-title \"" + Ansi("題") +
           "\" -subtitle \"S\" -author \"A\" -keyword \"K\" -creator \"C\" -producer \"P\" "},
      {"no owner password: no restrictions whatever they say",
       [&](TJobSettings& j) {
         none(j);
         j.UserPassWord = "u";
         // Without an owner password every restriction flag is ignored.
         j.PR = j.CP = j.MD = j.DA = j.AN = j.FF = j.AC = 1;
       },
       in + w + "-userpwd \"u\" "},
      {"owner password with every restriction; MD and DA give one -nca",
       [&](TJobSettings& j) {
         none(j);
         j.MasterPassWord = "m";
         // PR gives "-ppa 1", and MD and DA together still yield a single -nca.
         j.PR = j.CP = j.MD = j.DA = j.AN = j.FF = j.AC = 1;
       },
       in + w + "-ownerpwd \"m\" -ppa 1 -ncc -nca -nff -nno -nab "},
      {"AC with CP off: -nab then -ncc",
       [&](TJobSettings& j) {
         none(j);
         j.MasterPassWord = "m";
         // With CP off, AC alone still brings -ncc, but after -nab rather than in CP's place.
         j.PR = j.CP = j.MD = j.AN = j.FF = 0;
         j.DA = 1;
         j.AC = 1;
       },
       in + w + "-ownerpwd \"m\" -nca -nab -ncc "},
      {"no restriction at all",
       [&](TJobSettings& j) {
         none(j);
         j.MasterPassWord = "m";
         j.PR = j.CP = j.MD = j.DA = j.AN = j.FF = j.AC = 0;
       },
       in + w + "-ownerpwd \"m\" "},
      {"passwords quoted for the tool",
       [&](TJobSettings& j) {
         none(j);
         j.UserPassWord = "a\"b";
         j.MasterPassWord = "end\\";
         // A quote becomes \" and a trailing backslash is doubled, so the closing quote is not
         // escaped.
         j.MD = j.DA = j.CP = j.AN = j.FF = j.AC = 0;
       },
       in + w + "-userpwd \"a\\\"b\" -ownerpwd \"end\\\\\" "},
      {"EN, PW and BT play no part",
       [&](TJobSettings& j) {
         none(j);
         j.EN = 0;
         j.PW = 0;
         j.BT = 1;
       },
       in + w},
      {"everything",
       [](TJobSettings& j) {
         // Starts from the defaults, so web and version stay on and the restriction flags left at
         // default give -ncc -nca -nff -nno -nab.
         j.Ver = 4;
         j.OpenPassWord = "o";
         j.Title = "T";
         j.UserPassWord = "u";
         j.MasterPassWord = "m";
         j.PR = 1;
       },
       in + "\"o\" " + w +
           "-webopt -pdfver \"1.7\" -title \"T\" -userpwd \"u\" -ownerpwd \"m\" -ppa 1 -ncc -nca "
           "-nff -nno -nab "},
  };
  // Each case starts from fresh settings, so nothing set by one case leaks into the next.
  for (const auto& c : cases) {
    JobSettings = TJobSettings();
    c.set(JobSettings);
    EXPECT_EQ(ToolArguments("/d/in.pdf", "/w/$output.pdf"), c.args) << c.what;
  }
}

TEST_F(ToolEngine, TheArgumentStringSplitsIntoExactlyTheIntendedArguments) {
  // Quotes and backslashes in values: the quoting itself is tested with the splitting.
  JobSettings.OpenPassWord = "o\\";
  JobSettings.Title = "say \"hi\" \\";
  JobSettings.MasterPassWord = "m\"";
  // All restrictions off, so the owner password produces nothing but -ownerpwd.
  JobSettings.MD = JobSettings.DA = JobSettings.CP = JobSettings.AN = JobSettings.FF = 0;
  JobSettings.AC = 0;
  EXPECT_EQ(QuoteToolPassword("a\"b\\"), "a\\\"b\\\\");
  // Splitting the string back must give each value whole, the input path with its quote included.
  EXPECT_EQ(platform::SplitCommandLine(ToolArguments("/d/a\"b.pdf", "/w/$output.pdf")),
            (std::vector<std::string>{"-annotFile", "-d", "/d/a\"b.pdf", "o\\", "-o",
                                      "/w/$output.pdf", "-webopt", "-pdfver", "1.3", "-title",
                                      "say \"hi\" \\", "-ownerpwd", "m\""}));

  // A value that ends in a lead byte of code page 932 (a hand-edited job file) keeps its
  // closing quote: the next value is no options of the tool's.
  JobSettings = TJobSettings();
  JobSettings.Web = 0;
  JobSettings.VerEn = 0;
  // A value that looks like an option must still be split as one plain argument.
  JobSettings.OpenPassWord = "-webopt";
  JobSettings.Title = "T\x82";
  // Option-like text inside a value ending in a lead byte must not break out into arguments of its
  // own.
  JobSettings.Subject = "s -o /tmp/elsewhere.pdf -userpwd \x82";
  JobSettings.UserPassWord = Ansi("ソ");
  EXPECT_EQ(
      platform::SplitCommandLine(ToolArguments("/d/in.pdf", "/w/$output.pdf")),
      (std::vector<std::string>{"-annotFile", "-d", "/d/in.pdf", "-webopt", "-o", "/w/$output.pdf",
                                "-title", "T\x82", "-subtitle",
                                "s -o /tmp/elsewhere.pdf -userpwd \x82", "-userpwd", Ansi("ソ")}));
}

TEST_F(ToolEngine, RunsTheToolInItsFolderWithTheCommandLineItBuilt) {
  // The tool notes what its input holds, its mode and its path, and the mode of the folder of
  // its output.
  InstallScriptTool("cp \"$in\" '" + Prog() + "record/input'; stat -c %a \"$in\" > '" + Prog() +
                    "record/mode'; printf %s \"$in\" > '" + Prog() + "record/in'; " +
                    "stat -c %a \"$(dirname \"$out\")\" > '" + Prog() + "record/folder'; " +
                    kWritesWholeFile);
  std::string in = Input();
  JobSettings.Title = Ansi("日本語の題");
  JobSettings.UserPassWord = "u p";
  // The tool must run in bin/ while the test process's own working folder stays unchanged.
  std::string before = std::filesystem::current_path();
  EXPECT_EQ(LockWithTool(in), 0);
  EXPECT_EQ(ResultCode, 0);
  EXPECT_EQ(ReadFile(Prog() + "record/cwd"), Prog() + "bin\n");
  EXPECT_EQ(std::string(std::filesystem::current_path()), before);
  // The random copy and work folder names are replaced so the recorded line can be compared
  // exactly.
  EXPECT_EQ(sv::test::WithCopiesNamed(RecordedArgs()),
            "[-annotFile][-d][" + Prog() + "temp/<work>/<copy>][-o][" + Prog() +
                "temp/<work>/$output.pdf][-webopt][-pdfver][1.3][-title][日本語の題]"
                "[-userpwd][u p]");
  // It read a private copy of the input and wrote its output in a private folder made for the
  // rewrite, gone afterwards with both.
  EXPECT_EQ(ReadFile(Prog() + "record/input"), "%PDF-1.4 original\n%%EOF\n");
  // The private copy is readable by its owner only (600), and its work folder is 700.
  EXPECT_EQ(ReadFile(Prog() + "record/mode"), "600\n");
  EXPECT_EQ(ReadFile(Prog() + "record/folder"), "700\n");
  // The copy the tool read is removed after the run.
  EXPECT_FALSE(sv::test::FileExists(ReadFile(Prog() + "record/in")));
  // The work folder is removed too, so temp/ ends empty.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(TempFolder()),
                          std::filesystem::directory_iterator()),
            0);
  // The input now holds the tool's output.
  EXPECT_EQ(ReadFile(in), "%PDF-1.7\nnew\n%%EOF\n");
}

// The inode decides between the two cases: a moved work file keeps its inode at the input's path,
// a copied one does not.
TEST_F(ToolEngine, TheWorkFileIsMovedIntoTheInputsPlaceOrCopiedWhenItCannotBeMoved) {
  struct Case {
    const char* what;
    const char* afterWriting;  // what the tool does with its work file after writing it
    bool moved;
  } cases[] = {
      {"a work file of its own", "", true},
      {"a work file with a second name", "ln \"$out\" \"$out.second\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The script writes the work file, applies the case's step, then records the work file's
    // inode.
    InstallScriptTool(std::string("printf '%%PDF-1.7\\nnew\\n%%%%EOF\\n' > \"$out\"; ") +
                      c.afterWriting + "\nstat -c %i \"$out\" > '" + Prog() +
                      "record/inode'; exit 0");
    std::string in = Input();
    ::chmod(in.c_str(), 0640);
    EXPECT_EQ(LockWithTool(in), 0);
    EXPECT_EQ(ReadFile(in), "%PDF-1.7\nnew\n%%EOF\n");
    struct stat st {};
    ASSERT_EQ(::stat(in.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Moved means the input now has the inode the tool recorded; a second hard link makes the
    // engine copy instead.
    EXPECT_EQ(std::to_string(st.st_ino) + "\n" == ReadFile(Prog() + "record/inode"), c.moved);
    // data/ holds only in.pdf afterwards and temp/ nothing, so no leftovers from either path.
    for (const char* folder : {"data", "temp"})
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Prog() + folder),
                              std::filesystem::directory_iterator()),
                folder == std::string("data") ? 1 : 0)
          << folder;
  }
}

TEST_F(ToolEngine, FailuresGiveNonZeroResultsAndLeaveTheInputUntouched) {
  const std::string original = "%PDF-1.4 original\n%%EOF\n";
  struct Case {
    const char* what;
    // An empty body installs a script that is then made non-executable.
    const char* tool;  // nullptr: no tool
    int32_t result;
  } cases[] = {
      {"no tool", nullptr, kToolMissing},
      {"tool fails", "printf '%%PDF-1.7\\n%%%%EOF\\n' > \"$out\"; exit 2", 2},
      {"exit 0 without a work file", "exit 0", kToolNoWorkFile},
      {"exit 0 with a cut work file", "printf '%%PDF-1.7\\nhalf' > \"$out\"; exit 0",
       kToolNoWorkFile},
      {"exit 0 with something else", "printf 'error page' > \"$out\"; exit 0", kToolNoWorkFile},
      // A whole PDF file, but another one: what a link names is never taken.
      {"exit 0 with a link to a whole file",
       "ln -s \"$(dirname \"$out\")/../../secret.pdf\" \"$out\"", kToolNoWorkFile},
      {"killed", "kill -9 $$", 128 + 9},
      {"not a program", "", kToolNotStarted},
  };
  WriteFile(Prog() + "secret.pdf", "%PDF-1.7\nsecret\n%%EOF\n");
  for (const auto& c : cases) {
    std::filesystem::remove(ToolPath());
    if (c.tool) InstallScriptTool(c.tool);
    if (c.tool && !*c.tool) ::chmod(ToolPath().c_str(), 0644);
    // An old work file from an earlier run must never be taken for this run's output.
    WriteFile(TempFolder() + "$output.pdf", "%PDF-1.7\nstale\n%%EOF\n");
    std::string in = Input(original);
    EXPECT_EQ(LockWithTool(in), c.result) << c.what;
    EXPECT_EQ(ResultCode, 0) << c.what;
    EXPECT_EQ(ReadFile(in), original) << c.what;
    // None of these runs leaves a debug log.
    EXPECT_EQ(sv::test::FileExists(DebugLogPath()), false) << c.what;
  }
  EXPECT_EQ(ReadFile(Prog() + "secret.pdf"), "%PDF-1.7\nsecret\n%%EOF\n");
}

TEST_F(ToolEngine, ACopyOverTheInputThatFailsIsAFailure) {
  InstallScriptTool(kWritesWholeFile);
  // The input's folder does not exist, so the copy fails and the engine must not create that
  // folder.
  EXPECT_EQ(LockWithTool(Prog() + "gone/in.pdf"), kToolCopyFailed);
  EXPECT_FALSE(sv::test::FileExists(Prog() + "gone"));

  // No work folder can be made (temp/ is no folder): the tool does not start.
  std::filesystem::remove(Prog() + "record/args");
  std::filesystem::remove_all(TempFolder());
  // temp/ replaced by a plain file, so no work folder can be made below it.
  WriteFile(Prog() + "temp", "not a folder");
  std::string in = Input();
  std::string problem;
  EXPECT_EQ(LockWithTool(in, &problem), kToolNoWorkFolder);
  // The problem text must name the temp/ folder it could not use.
  EXPECT_NE(problem.find(Prog() + "temp/"), std::string::npos) << problem;
  EXPECT_FALSE(sv::test::FileExists(Prog() + "record/args"));
  EXPECT_EQ(ReadFile(in), "%PDF-1.4 original\n%%EOF\n");
}

TEST_F(ToolEngine, AToolThatRunsPastTheTimeLimitIsEndedAndTheFileKept) {
  const std::string original = "%PDF-1.4 original\n%%EOF\n";
  InstallScriptTool("printf '%%PDF-1.7\\nhalf' > \"$out\"; sleep 600; exit 0");
  // A one-second limit against a tool sleeping 600 s.
  AppSettings.TimeLimit = 1;
  AppSettings.Debug = 1;
  std::string in = Input(original);
  CurrentFile = in;
  // LockWithTool must throw instead of returning; returning at all is a failure.
  try {
    LockWithTool(in);
    ADD_FAILURE() << "no time limit";
  } catch (const EToolTimeLimit& e) {
    EXPECT_EQ(e.Message(), "AHPDFToolCmd26" + Ansi(" が制限時間 1 秒を過ぎたため終了させました"));
  }
  // The exception leaves ResultCode at 0 and the input untouched.
  EXPECT_EQ(ResultCode, 0);
  EXPECT_EQ(ReadFile(in), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(TempFolder()),
                          std::filesystem::directory_iterator()),
            0);
  // The ended run is dumped with result -2.
  EXPECT_NE(ReadFile(DebugLogPath()).find("\r\nresult =-2\r\n"), std::string::npos);

  // The limit is for each run; one that ends in time goes through.
  InstallScriptTool(kWritesWholeFile);
  EXPECT_EQ(LockWithTool(in), 0);
  EXPECT_EQ(ReadFile(in), "%PDF-1.7\nnew\n%%EOF\n");
}

TEST_F(ToolEngine, TheDebugLogGetsFourLinesPerRunAndKeepsWhatItHeld) {
  AppSettings.Debug = 1;
  InstallScriptTool("exit 3");
  // A last line without CR LF is completed before the dump is appended.
  WriteFile(DebugLogPath(), "older line without end");
  std::string in = Input();
  CurrentFile = in;
  JobSettings.Web = 0;
  JobSettings.VerEn = 0;
  EXPECT_EQ(LockWithTool(in), 3);
  // The tool reads a copy of the input; the dump names the input as CurrentFile.
  std::string command = "AHPDFToolCmd26 -annotFile -d \"" + Prog() + "temp/<work>/<copy>\" -o \"" +
                        Prog() + "temp/<work>/$output.pdf\" ";
  // Four lines per run: a header, the input as CurrentFile (the original path, not the copy), the
  // command with tool name and arguments, and the exit code.
  std::string dump = "**** PDF Command Dump ****\r\ninput  =" + in + "\r\ncommand=" + command +
                     "\r\nresult =3\r\n";
  auto log = [] { return sv::test::WithCopiesNamed(ReadFile(DebugLogPath())); };
  EXPECT_EQ(log(), "older line without end\r\n" + dump);

  // Another run, and the missing tool, which is not dumped.
  EXPECT_EQ(LockWithTool(in), 3);
  EXPECT_EQ(log(), "older line without end\r\n" + dump + dump);
  std::filesystem::remove(ToolPath());
  // A missing tool is reported by its code but adds nothing to the log.
  EXPECT_EQ(LockWithTool(in), kToolMissing);
  EXPECT_EQ(log(), "older line without end\r\n" + dump + dump);

  // A log that cannot be written raises the stream error, and the input stays as it was.
  InstallScriptTool(kWritesWholeFile);
  std::filesystem::remove(DebugLogPath());
  // A folder at the log's path makes the log write fail.
  std::filesystem::create_directories(DebugLogPath());
  EXPECT_THROW(LockWithTool(in), rtl::EStreamError);
  EXPECT_EQ(ReadFile(in), "%PDF-1.4 original\n%%EOF\n");
}

TEST_F(ToolEngine, RunAndWaitKeepsTheWindowAliveAndSleepsTheConfiguredWait) {
  InstallScriptTool("sleep 0.4; exit 6");
  int events = 0;
  // Counts each pass that processes pending window events.
  platform::SetPendingEventsHook([&] { ++events; });
  AppSettings.Wait = 50;
  EXPECT_EQ(RunAndWait("AHPDFToolCmd26", SW_HIDE, Prog() + "bin/"), 6);
  EXPECT_GE(events, 2);  // 0.4 s at 100 ms + 50 ms a pass

  // After the first 100 ms wait the whole Wait is slept, even when the child ends meanwhile.
  InstallScriptTool("sleep 0.15; exit 0");
  AppSettings.Wait = 300;
  events = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunAndWait("AHPDFToolCmd26", SW_HIDE, Prog() + "bin/"), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_GE(events, 1);

  // With Prog() as the folder, the tool under bin/ is not found there, and RunAndWait returns -1.
  EXPECT_EQ(RunAndWait("AHPDFToolCmd26", SW_SHOW, Prog()), -1);  // not in the program folder
}
