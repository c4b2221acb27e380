// signal_cleanup_posix.cpp - removing an unfinished output when a signal
// ends the process.
//
// The handler may run at any moment, on any thread, so it touches only
// the variables below and the write gate, and calls only async-signal-safe
// functions. The name is written while cleanup_armed is 0, and armed only
// once it is whole. It may run on a thread that is not the one writing the
// output: it closes the write gate and waits for the write under way before
// it empties anything, so that no write lands after the emptying.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "platform/posix_detail.h"
#include "platform/write_gate.h"

namespace vostrel::platform {

namespace {

volatile std::sig_atomic_t cleanup_armed = 0;
char cleanup_name[4096];  // a name in the current directory, or a path
// The open output when it is written in place: where its name cannot be
// removed (the directory is closed to us), it is at least left empty rather
// than looking like a finished expansion.
volatile std::sig_atomic_t cleanup_handle = -1;

// How long the handler waits for a write under way on another thread: one
// write takes milliseconds, unless its file system hangs.
constexpr int write_patience_ms = 5000;

void remove_and_end(int signal_number) {
  if (cleanup_armed) {
    // A write that did not end in time may still land on the emptied file;
    // nothing more can be done from a handler.
    (void)detail::stop_writes(write_patience_ms);
    if (unlink(cleanup_name) != 0 && cleanup_handle >= 0) {
      // Where this fails as well, nothing is left to try from a handler.
      [[maybe_unused]] const int emptied = ftruncate(cleanup_handle, 0);
    }
  }
  // SA_RESETHAND has put back the default action; the signal raised here
  // waits until the handler returns, then ends the process as it would
  // have without the handler.
  raise(signal_number);
}

// Every signal whose default action ends the process and that a handler
// may catch. SIGPIPE and SIGXFSZ are ignored from the start (a failed
// write says what they would), and a fault the sanitizers report is left
// to them in their builds, so that their report is not lost.
const int ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGABRT, SIGALRM, SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    SIGSEGV,   SIGBUS,  SIGFPE,    SIGILL,
#endif
};

void catch_to_clean_up(int signal_number) {
  struct sigaction action {};
  // A signal ignored when the program was started stays ignored.
  if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return;
  action = {};
  action.sa_handler = remove_and_end;
  action.sa_flags = SA_RESETHAND;
  sigfillset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void detail::pause_a_millisecond() {
  struct timespec millisecond {};
  millisecond.tv_nsec = 1000000;
  nanosleep(&millisecond, nullptr);
}

void detail::wait_for_the_end() {
  for (;;) pause();
}

void clean_up_on_signal(const std::string& name, int handle) {
  cleanup_armed = 0;
  if (name.empty() || name.size() >= sizeof cleanup_name) return;
  std::memcpy(cleanup_name, name.c_str(), name.size() + 1);
  cleanup_handle = handle;
  cleanup_armed = 1;
}

void detail::arm_cleanup_on_signals() {
  for (const int signal_number : ending_signals) catch_to_clean_up(signal_number);
#ifdef SIGRTMIN
  // The real-time signals end the process by default too; the lowest few
  // may be the thread library's own, which it keeps from being caught.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_to_clean_up(signal_number);
  }
#endif
}

}  // namespace vostrel::platform
