// explorer_launch_windows.cpp - starts a Windows program as Explorer does
// for a double-click or files dropped on it, for the whole-program tests
// under Wine.
//
//   explorer_launch.exe PROGRAM [ARGUMENT...]
//
// Explorer's program has a console of its own, which no other process
// shares and which closes as the program ends, while Explorer lives on.
// Headless Wine gives a program started with a new console no console
// handles at all, so this one hands its own console (a terminal's, under
// Wine) to the program and leaves it before the program runs: the program
// is then alone at a real console, with a live parent. The exit status is
// the program's.
#include <windows.h>

#include <cstdio>
#include <string>

#include "quote_windows.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: explorer_launch PROGRAM [ARGUMENT...]\n", stderr);
    return 125;
  }
  std::wstring line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += L' ';
    append_quoted(line, argv[i]);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // Suspended until this one has left the console, so that the program
  // never sees it there.
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &process)) {
    std::fprintf(stderr, "explorer_launch: CreateProcessW failed (%lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 125;
  }
  FreeConsole();
  ResumeThread(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
