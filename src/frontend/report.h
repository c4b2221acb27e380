// report.h - system-error reports in the usual "name: reason" form.
#pragma once

#include <cstdio>
#include <string>

namespace vostrel {

// "name: reason\n", or "reason\n" alone when `name` is empty.
std::string system_error_line(const std::string& name, const std::string& reason);

// Writes system_error_line for `name` and the system's text for `error` to
// `to`, and flushes it.
void report_system_error(std::FILE* to, const std::string& name, int error);

}  // namespace vostrel
