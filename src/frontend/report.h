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

}  // namespace vostrel
