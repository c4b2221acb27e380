// main.cpp - entry point of vostrel.
#include "frontend/run.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <cstdio>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "base/utf16_text.h"
#include "frontend/report.h"

// Windows holds the command line in UTF-16: taken so (wmain) and carried
// as UTF-8, every name reaches the system's calls as the user typed it,
// whatever the ANSI code page can spell.
int wmain(int argc, wchar_t** argv) {
  vostrel::platform::note_closed_standard_handles();
  vostrel::platform::start_process();
  std::vector<std::string> text;
  std::vector<char*> args;
  try {
    for (int i = 0; i < argc; ++i) {
      text.push_back(vostrel::text_from_utf16(argv[i], std::wcslen(argv[i])));
    }
    for (std::string& arg : text) args.push_back(&arg[0]);
    args.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    vostrel::say(stderr, "Not enough memory\n");
    return 1;
  }
  return vostrel::run(argc, args.data());
}
#else
int main(int argc, char** argv) {
  vostrel::platform::note_closed_standard_handles();
  vostrel::platform::start_process();
  return vostrel::run(argc, argv);
}
#endif
