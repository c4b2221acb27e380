// signal_cleanup_posix.cpp - removing an unfinished output when a signal
// ends the process.
//
// The handler may run at any moment, on any thread, so it touches only
// the variables below, and calls only async-signal-safe functions. The name
// is written while cleanup_armed is 0, and armed only once it is whole.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "platform/posix_detail.h"

namespace vostrel::platform {

namespace {

volatile std::sig_atomic_t cleanup_armed = 0;
char cleanup_name[4096];  // a name in the current directory, or a path
// The open output when it is written in place: where its name cannot be
// removed (the directory is closed to us), it is at least left empty rather
// than looking like a finished expansion.
volatile std::sig_atomic_t cleanup_handle = -1;

}  // namespace

void detail::remove_in_place(const char* name, int handle) {
  if (unlink(name) != 0 && handle >= 0) {
    // Where this fails as well, nothing is left to try from a handler.
    [[maybe_unused]] const int truncated = ftruncate(handle, 0);
  }
}

namespace {

void remove_and_end(int signal_number) {
  if (cleanup_armed) detail::remove_in_place(cleanup_name, cleanup_handle);
  // SA_RESETHAND has put back the default action; the signal raised here
  // waits until the handler returns, then ends the process as it would
  // have without the handler.
  raise(signal_number);
}

}  // namespace

void detail::clean_up_on_signal(const std::string& name, int handle) {
  cleanup_armed = 0;
  if (name.empty() || name.size() >= sizeof cleanup_name) return;
  std::memcpy(cleanup_name, name.c_str(), name.size() + 1);
  cleanup_handle = handle;
  cleanup_armed = 1;
}

void detail::arm_cleanup_on_signals() {
  // SIGABRT too: a process that aborts leaves no hidden file behind.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
    struct sigaction action {};
    // A signal ignored when the program was started stays ignored.
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
      continue;
    }
    action = {};
    action.sa_handler = remove_and_end;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace vostrel::platform
