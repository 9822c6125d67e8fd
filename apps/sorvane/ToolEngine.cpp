#include "apps/sorvane/ToolEngine.h"

#include "apps/sorvane/Rw_ini.h"
#include "pdf/document/zoCstPDFDoc.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/PrivateCopy.h"
#include "platform/Process.h"
#include "platform/ProgramFolder.h"
#include "platform/Replacement.h"
#include "platform/RtlClasses.h"
#include "platform/RtlSysUtils.h"
#include "platform/StopSignals.h"
#include "platform/WorkFolder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

const char kToolName[] = "AHPDFToolCmd26";
// The folder made for each rewrite in temp/.
const char kWorkFolderPrefix[] = ".~tool";

// A valued option: the option text (ending in a blank), the value in double quotes, a blank.
std::string Valued(const char* option, const std::string& value) {
  return std::string(option) + "\"" + QuoteToolPassword(value) + "\" ";
}

// Whether the tool's output is a whole PDF file: a header at the start and an end-of-file marker
// near the end.
bool IsCompleteWorkFile(rtl::TStream& f) {
  const int64_t size = f.Size();
  std::string head(5, '\0');
  if (size < 5 || f.Read(head.data(), 5) != 5 || head != "%PDF-") return false;
  const int64_t tailSize = std::min<int64_t>(size, 1024);
  std::string tail(static_cast<size_t>(tailSize), '\0');
  f.SetPosition(size - tailSize);
  if (f.Read(tail.data(), tailSize) != tailSize) return false;
  return tail.find("%%EOF") != std::string::npos;
}

void AppendDebugDump(const std::string& commandLine) {
  std::string log = DebugLogPath();
  std::string dump;
  // The lines go after what the log holds, on a line of their own.
  if (platform::FileExists(log)) {
    rtl::TFileStream f(log, rtl::TFileStream::fmOpenRead | rtl::TFileStream::fmShareDenyNone |
                                rtl::TFileStream::fmRegularOnly | rtl::TFileStream::fmNoFollow);
    int64_t size = f.Size();
    char last = '\n';
    if (size > 0) {
      f.SetPosition(size - 1);
      f.ReadBuffer(&last, 1);
    }
    if (last != '\n' && last != '\r') dump += "\r\n";
  }
  dump += "**** PDF Command Dump ****\r\n";
  dump += "input  =" + CurrentFile + "\r\n";
  dump += "command=" + commandLine + "\r\n";
  dump += "result =" + rtl::IntToStr(ResultCode) + "\r\n";
  std::string error;
  // The log holds command lines with passwords: a new one is private to its owner.
  if (!platform::AppendToFile(log, dump, &error, 0600)) throw rtl::EWriteError(error);
}

}  // namespace

std::string ToolPath() {
  return platform::ProgramFolder() + "bin/" + kToolName;
}

std::string DebugLogPath() {
  return platform::ProgramFolder() + "log/DebugLog.txt";
}

std::string QuoteToolPassword(const std::string& text) {
  const std::string quoted = platform::QuoteArgument(text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string ToolArguments(const std::string& path, const std::string& output) {
  const TJobSettings& j = JobSettings;
  std::string a = "-annotFile " + Valued("-d ", path);
  if (!j.OpenPassWord.empty()) a += "\"" + QuoteToolPassword(j.OpenPassWord) + "\" ";
  a += Valued("-o ", output);
  if (j.Web != 0) a += "-webopt ";
  if (j.VerEn != 0) a += Valued("-pdfver ", VersionText());
  if (!j.Title.empty()) a += Valued("-title ", j.Title);
  if (!j.Subject.empty()) a += Valued("-subtitle ", j.Subject);
  if (!j.Author.empty()) a += Valued("-author ", j.Author);
  if (!j.Keywords.empty()) a += Valued("-keyword ", j.Keywords);
  if (!j.Creator.empty()) a += Valued("-creator ", j.Creator);
  if (!j.Producer.empty()) a += Valued("-producer ", j.Producer);
  if (!j.UserPassWord.empty()) a += Valued("-userpwd ", j.UserPassWord);
  if (!j.MasterPassWord.empty()) {
    a += Valued("-ownerpwd ", j.MasterPassWord);
    if (j.PR != 0) a += "-ppa 1 ";
    if (j.CP != 0) a += "-ncc ";
    if (j.MD != 0 || j.DA != 0) a += "-nca ";
    if (j.AN != 0) a += "-nff ";
    if (j.FF != 0) a += "-nno ";
    if (j.AC != 0) {
      a += "-nab ";
      if (j.CP == 0) a += "-ncc ";
    }
  }
  return a;
}

int32_t LockWithTool(const std::string& path, std::string* problem) {
  std::string why;
  const std::unique_ptr<platform::OpenedFile> file = platform::OpenedFile::OpenPath(path, &why);
  if (!file) {
    if (problem) *problem = why;
    ResultCode = 0;
    return kToolCopyFailed;
  }
  return LockWithTool(*file, problem);
}

int32_t LockWithTool(const platform::OpenedFile& file, std::string* problem,
                     platform::FileClaims* claims) {
  ResultCode = 0;
  auto failed = [&](const std::string& why, int32_t result) {
    if (problem) *problem = why;
    return result;
  };
  // What the tool reads is what must still be there when its output takes its place.
  std::string why = file.Refusal();
  if (!why.empty()) return failed(why, kToolCopyFailed);
  // The file's one size, taken when it was opened: the copy holds no more, and the tool reads no
  // more than the library's load would (the budget of its data, the holes of a sparse file left
  // out).
  const int64_t budget = LoadBudgetFor(file.DataSize());
  if (file.Identity().size > budget)
    return failed(rtl::Format(SLoadBudgetExceeded, budget), kToolTooLarge);
  // Everything of this rewrite lies in a folder made for it: no other process, an earlier run's
  // tool included, can have made or can still write what the tool is given or leaves.
  platform::ForcePrivateDirectories(TempFolder());
  platform::WorkFolder work;
  if (!work.Make(TempFolder(), kWorkFolderPrefix, &why)) return failed(why, kToolNoWorkFolder);
  platform::PrivateFileScope privateFiles;
  // The tool takes a name: it reads a copy of what was opened, which no one else can change.
  platform::PrivateCopy copy;
  if (!copy.Make(file, work.Path(), &why)) return failed(why, kToolCopyFailed);
  const std::string outputPath = work.Path() + kWorkFileName;
  RunPdfTool(ToolArguments(copy.Path(), outputPath));
  int32_t result = ResultCode;
  ResultCode = 0;
  if (result == platform::kRunTimedOut) {
    // What the ended tool left is no output: it goes with the work folder.
    throw EToolTimeLimit(std::string(kToolName) + platform::Utf8ToAnsi(" が制限時間 ") +
                         rtl::IntToStr(AppSettings.TimeLimit) +
                         platform::Utf8ToAnsi(" 秒を過ぎたため終了させました"));
  }
  if (result == platform::kRunStopped) {
    return failed(std::string(kToolName) + platform::Utf8ToAnsi(" を終了させました (") +
                      platform::SignalName(platform::StopSignal()) +
                      platform::Utf8ToAnsi(" で中止)"),
                  kToolStopped);
  }
  if (result != 0) return result;
  // The output is opened once, a link in its place refused; what was checked is what is taken.
  std::unique_ptr<rtl::TFileStream> output;
  try {
    output = std::make_unique<rtl::TFileStream>(
        outputPath, rtl::TFileStream::fmOpenRead | rtl::TFileStream::fmShareDenyNone |
                        rtl::TFileStream::fmRegularOnly | rtl::TFileStream::fmNoFollow);
  } catch (const rtl::EStreamError&) {
    return kToolNoWorkFile;
  }
  if (!IsCompleteWorkFile(*output)) return kToolNoWorkFile;
  platform::ReplacementFile out;
  if (!(out.AdoptFor(file, outputPath, &why) ||
        // Not on the input's mount (or not movable): a copy beside the input.
        (out.CreateFor(file, &why, true) && out.WriteFrom(output->Handle(), outputPath, &why))))
    return failed(why, kToolCopyFailed);
  if (claims) {
    const auto [device, inode] = out.NewFile();
    claims->Add(device, inode);
  }
  if (!out.Commit(&file.Identity(), &why)) return failed(why, kToolCopyFailed);
  return 0;
}

bool SweepToolLeftovers(std::string* error) {
  return platform::RemoveLeftovers(
      TempFolder(),
      [](const std::string& name) {
        auto endsWith = [&](const char* end) {
          const size_t n = std::strlen(end);
          return name.size() >= n && name.compare(name.size() - n, n, end) == 0;
        };
        return name.rfind(kWorkFolderPrefix, 0) == 0 || name == kWorkFileName ||
               (name.rfind(platform::kPrivateCopyPrefix, 0) == 0 &&
                endsWith(platform::kPrivateCopySuffix));
      },
      error);
}

void RunPdfTool(const std::string& arguments) {
  std::string tool = ToolPath();
  if (!platform::FileExists(tool)) {
    ResultCode = kToolMissing;
    return;
  }
  std::string commandLine = std::string(kToolName) + " " + arguments;
  ResultCode = RunAndWait(commandLine, SW_HIDE, rtl::ExtractFilePath(tool), AppSettings.TimeLimit,
                          [] { return platform::StopSignal() != 0; });
  if (AppSettings.Debug != 0) AppendDebugDump(commandLine);
}

int32_t RunAndWait(const std::string& commandLine, int showMode, const std::string& workDir,
                   int32_t timeLimitSeconds, const std::function<bool()>& stop) {
  // A hidden program works for this one and ends with it; one shown (Kettrin's window) is the
  // user's.
  return platform::RunAndWait(commandLine, workDir, AppSettings.Wait,
                              platform::ChildOutput::kInherit,
                              std::chrono::seconds(std::max<int32_t>(timeLimitSeconds, 0)), stop,
                              showMode == SW_HIDE ? platform::ChildLifetime::kEndsWithCaller
                                                  : platform::ChildLifetime::kIndependent);
}
