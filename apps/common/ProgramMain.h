// The start of a program: the toolkit module (loaded only when a window is shown), the main form
// made from the command-line arguments, the message loop, and the exit code the form set (2 when a
// window was needed and the toolkit module could not be loaded). A program whose path code page 932
// cannot hold, or run as root one whose folder another user could change, does not start (a
// message on standard error, exit code 2).
// Only the programs' main.cpp include it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/ProcessHeap.h"
#include "platform/ProgramFolder.h"
#include "ui/BackendModule.h"
#include "ui/Forms.h"

inline constexpr char kToolkitModule[] = "svui_wx.so";

// Run as root, whether the program folder and what the programs load, run, read and write in it
// (its settings, logs and work files among it) are root's alone; false after saying why on
// standard error.
inline bool ProgramFolderIsRootsOwn() {
  if (::geteuid() != 0) return true;
  std::string problem;
  if (platform::ProgramFolderIsProtected({"bin", "setting", "temp", "log", kToolkitModule,
                                          "bin/AHPDFToolCmd26", "pdfinfo", "Kettrin"},
                                         &problem))
    return true;
  std::fprintf(stderr, "%s\n", platform::AnsiToUtf8(problem).c_str());
  return false;
}

// Whether the program's own path names its folder in code page 932 as it is; false after saying
// why on standard error (every settings file, log and work file would be sought in another place).
inline bool ProgramFolderIsHeld() {
  std::string path;
  if (platform::ProgramFileIsHeld(&path)) return true;
  std::fprintf(stderr, "%s: %s\n", path.c_str(),
               path.empty() ? "プログラムの場所を読めません"
                            : "プログラムの場所の名前はコードページ932で表せません");
  return false;
}

template <class MainForm>
int RunProgram(int argc, char** argv, const char* title) {
  if (!ProgramFolderIsHeld() || !ProgramFolderIsRootsOwn()) return 2;
  platform::KeepFreedHeapMemory();
  ui::TBackendModule toolkit(kToolkitModule, argc > 0 && argv[0] ? argv[0] : title);
  toolkit.Install();
  ui::Application().SetTitle(title);
  std::vector<std::string> arguments, unheld;
  for (int i = 1; i < argc; ++i) {
    std::string ansi;
    if (!platform::ArgumentToAnsi(argv[i], ansi)) unheld.push_back(argv[i]);
    arguments.push_back(std::move(ansi));
  }
  // A form that takes names from its command line is told which arguments code page 932 cannot
  // hold (as the OS gave them), so that it refuses them rather than reach another name; to any
  // other form an argument counts whatever its text.
  if constexpr (std::is_constructible_v<MainForm, std::vector<std::string>,
                                        std::vector<std::string>>)
    ui::Application().CreateForm<MainForm>(std::move(arguments), std::move(unheld));
  else
    ui::Application().CreateForm<MainForm>(std::move(arguments));
  ui::Application().Run();
  int exitCode = ui::Application().ExitCode();
  ui::Application().DestroyForms();
  ui::Application().StopBackend();
  return toolkit.LoadFailed() ? 2 : exitCode;
}
