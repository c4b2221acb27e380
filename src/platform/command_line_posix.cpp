// command_line_posix.cpp - the command line's needs on POSIX systems, where
// the shell expands wildcards and the run never owns its terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace vostrel::platform {

namespace {
bool closed_at_start[3] = {};  // handles 0-2, as note_closed_standard_handles found them
}  // namespace

void note_closed_standard_handles() {
  for (int fd = 0; fd <= 2; ++fd) {
    closed_at_start[fd] = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
  }
}

bool was_closed_at_start(int handle) {
  return handle >= 0 && handle <= 2 && closed_at_start[handle];
}

std::vector<std::string> names_matching(const std::string& argument) { return {argument}; }

bool console_closes_with_run() { return false; }

void wait_for_enter() {}

bool identity_of(const std::string& name, file_identity& identity) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) return false;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.number = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool is_terminal(int handle) { return isatty(handle) == 1; }

void binary_mode(int) {}

std::int64_t position_of(int handle) {
  const off_t at = lseek(handle, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

}  // namespace vostrel::platform
