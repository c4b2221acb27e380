// report.cpp - built here rather than left to the C library, whose handling
// of an empty name differs between systems.
#include "frontend/report.h"

#include "platform/platform.h"

namespace vostrel {

std::string system_error_line(const std::string& name, const std::string& reason) {
  std::string line;
  if (!name.empty()) line = name + ": ";
  line += reason;
  line += '\n';
  return line;
}

void report_system_error(std::FILE* to, const std::string& name, int error) {
  const std::string line = system_error_line(name, platform::error_text(error));
  std::fwrite(line.data(), 1, line.size(), to);
  std::fflush(to);
}

}  // namespace vostrel
