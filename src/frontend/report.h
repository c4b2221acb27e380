// report.h - system-error reports in the usual "name: reason" form.
#pragma once

#include <cstdio>
#include <string>

namespace vostrel {

// "name: reason\n", or "reason\n" alone when `name` is empty.
std::string system_error_line(const std::string& name, const std::string& reason);

// Writes `text` to `to` in one piece (platform::write_text). A failure is
// not reported: a message has nowhere else to go. A fixed text takes no
// memory, so that it can say that memory is short.
void say(std::FILE* to, const std::string& text);
void say(std::FILE* to, const char* text);

// Writes system_error_line for `name` and the system's text for `error` to
// `to`, and flushes it.
void report_system_error(std::FILE* to, const std::string& name, int error);

// Console text for standard output, flushed at once so that it keeps its
// place among the messages on standard error. The first failure is kept
// until taken: for a listing, the text is the result.
struct console_output {
  int error = 0;  // the system's error code of the first failed write since taken

  // Never throws: after an output is named, nothing may turn the run into
  // a failure (the text is converted for a Windows console on the way).
  void say(const std::string& text) noexcept;
};

}  // namespace vostrel
