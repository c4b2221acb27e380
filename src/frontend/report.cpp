// report.cpp - built here rather than left to the C library, whose handling
// of an empty name differs between systems.
#include "frontend/report.h"

#include <cstring>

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
  int ignored = 0;
  platform::write_text(to, text, std::strlen(text), ignored);
}

void report_system_error(std::FILE* to, const std::string& name, int error) {
  say(to, system_error_line(name, platform::error_text(error)));
}

}  // namespace vostrel
