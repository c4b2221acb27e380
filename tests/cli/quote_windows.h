// quote_windows.h - a command line for CreateProcessW from arguments, for
// the test launchers under Wine.
#pragma once

#include <string>

namespace {

// One argument quoted so that the runtime's command-line parser gives it
// back unchanged: backslashes are doubled only where a quote follows them.
void append_quoted(std::wstring& line, const wchar_t* arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t* p = arg;; ++p) {
    if (*p == L'\\') {
      ++backslashes;
      continue;
    }
    if (*p == L'\0' || *p == L'"') {
      line.append(backslashes * 2 + (*p == L'"' ? 1 : 0), L'\\');
      if (*p == L'\0') break;
    } else {
      line.append(backslashes, L'\\');
    }
    line += *p;
    backslashes = 0;
  }
  line += L'"';
}

}  // namespace
