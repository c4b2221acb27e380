// report.cpp - built here rather than left to the C library, whose handling
// of an empty name differs between systems.
#include "frontend/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace vostrel {

std::string system_error_line(const std::string& name, const std::string& reason) {
  std::string line;
  if (!name.empty()) line = name + ": ";
  line += reason;
  line += '\n';
  return line;
}

void say(std::FILE* to, const std::string& text) {
  int ignored = 0;
  platform::write_text(to, text.data(), text.size(), ignored);
}

void say(std::FILE* to, const char* text) {
  // A fixed text is what is left to say when memory is gone (the Windows
  // console's form of it needs some): then the bytes go out as they are.
  try {
    int ignored = 0;
    platform::write_text(to, text, std::strlen(text), ignored);
  } catch (const std::bad_alloc&) {
    std::fputs(text, to);
    std::fflush(to);
  }
}

void report_system_error(std::FILE* to, const std::string& name, int error) {
  say(to, system_error_line(name, platform::error_text(error)));
}

void console_output::say(const std::string& text) noexcept {
  int failure = 0;
  bool written = false;
  try {
    written = platform::write_text(stdout, text.data(), text.size(), failure);
  } catch (const std::bad_alloc&) {
    failure = ENOMEM;
  }
  if (!written && error == 0) error = failure;
}

}  // namespace vostrel
