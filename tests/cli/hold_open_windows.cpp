// hold_open_windows.cpp - holds a file open as another program would, for
// the whole-program tests under Wine: for reading and writing, shared for
// reading and writing but not for deleting or renaming it; with "alone",
// shared for nothing at all.
//
//   hold_open.exe FILE [alone]
//
// Prints "held" once the file is open, and keeps it open until its standard
// input ends.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  const bool alone = argc == 3 && std::wcscmp(argv[2], L"alone") == 0;
  if (argc != 2 && !alone) {
    std::fputs("usage: hold_open.exe FILE [alone]\n", stderr);
    return 2;
  }
  const DWORD sharing = alone ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, sharing, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_open: error %lu\n", GetLastError());
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  char buffer[64];
  DWORD got = 0;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  CloseHandle(file);
  return 0;
}
