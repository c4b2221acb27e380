// write_gate.h - the one loop that writes a file, on every system, and the
// gate through which a handler that ends the process stops it first.
// Internal to the platform layer: write_gate.cpp writes the loop once over
// each system's single write (platform_<system>.cpp), and the handler of a
// signal to end (signal_cleanup_posix.cpp) or of a console event
// (output_file_windows.cpp) closes the gate before it empties anything.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vostrel::platform::detail {

// One write of the system's: the count written (possibly fewer than `size`),
// or -1 with `error` set. Calls interrupted before writing are retried.
std::ptrdiff_t write_some(int handle, const std::uint8_t* data, std::size_t size, int& error);

// Closes the gate: no write of the process starts after this, and one under
// way on another thread is waited for, up to `patience_ms` milliseconds. A
// write the caller's own thread was making when the handler interrupted it
// stays where it is, as it cannot go on. True when no write is under way
// any more. Async-signal-safe; never reopened (the process is ending).
bool stop_writes(int patience_ms);

// What each system waits with: about a millisecond, and for ever (until the
// process ends), both async-signal-safe.
void pause_a_millisecond();
[[noreturn]] void wait_for_the_end();

}  // namespace vostrel::platform::detail
