// posix_detail.h - what the POSIX files of the platform layer share:
// platform_posix.cpp, output_file_posix.cpp and signal_cleanup_posix.cpp. Internal to the layer;
// the rest of the program includes platform.h alone.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

namespace vostrel::platform::detail {

// Calls `call` until it is not interrupted by a signal: a result below 0
// with errno EINTR means the call was cut short before doing anything.
template <typename Call>
auto retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

inline int open_retrying(const char* name, int flags, mode_t mode) {
  return retrying([&] { return open(name, flags, mode); });
}

// Has the signals that end the process remove the unfinished output that
// clean_up_on_signal names first (signal_cleanup_posix.cpp); called once,
// at start_process.
void arm_cleanup_on_signals();

}  // namespace vostrel::platform::detail
