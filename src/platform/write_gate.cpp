// write_gate.cpp - write_file, the same on every system: the loop over the
// system's single writes, through the gate that a handler ending the
// process closes before it empties a file (write_gate.h).
#include "platform/write_gate.h"

#include <atomic>
#include <cerrno>

#include "platform/platform.h"

namespace vostrel::platform {

namespace {

// Lock-free, so that a signal handler may read and write them.
std::atomic<int> writes_under_way{0};
std::atomic<bool> writes_stopped{false};
// This thread is inside a single write: a handler that interrupted it
// there does not wait for itself.
thread_local bool writing_here = false;

}  // namespace

bool write_file(int handle, const std::uint8_t* data, std::size_t size, int& error) {
  while (size > 0) {
    // Counted before the gate is looked at, and the gate closed before the
    // count is (stop_writes), so that either the write sees the gate closed
    // or the handler sees the write under way.
    writes_under_way.fetch_add(1);
    writing_here = true;
    if (writes_stopped.load()) {
      writing_here = false;
      writes_under_way.fetch_sub(1);
      detail::wait_for_the_end();
    }
    const std::ptrdiff_t n = detail::write_some(handle, data, size, error);
    writing_here = false;
    writes_under_way.fetch_sub(1);
    if (n <= 0) {
      // A write that makes no progress would otherwise be retried forever.
      if (n == 0) error = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool detail::stop_writes(int patience_ms) {
  writes_stopped.store(true);
  const int own = writing_here ? 1 : 0;
  for (int waited = 0; writes_under_way.load() > own; ++waited) {
    if (waited >= patience_ms) return false;
    pause_a_millisecond();
  }
  return true;
}

}  // namespace vostrel::platform
