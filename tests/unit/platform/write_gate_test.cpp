// write_gate_test.cpp - the gate a handler ending the process closes: once
// stop_writes has returned, no write of any thread lands any more. The gate
// never opens again, so each case runs in a process of its own.
#include "platform/write_gate.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace vostrel {
namespace {

off_t size_of(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// A thread writes a file as fast as it can; the gate closes under it. The
// exit status says what was seen: 0 when the file stopped growing.
[[noreturn]] void close_the_gate_under_a_writer() {
  char path[] = "/tmp/vostrel_write_gate_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) std::_Exit(2);
  unlink(path);
  std::atomic<bool> started{false};
  std::thread writer([&] {
    const std::vector<std::uint8_t> block(1 << 16, 'x');
    for (;;) {
      int error = 0;
      if (!platform::write_file(fd, block.data(), block.size(), error)) std::_Exit(3);
      started = true;
    }
  });
  writer.detach();
  while (!started) std::this_thread::yield();
  if (!platform::detail::stop_writes(5000)) std::_Exit(4);
  const off_t stopped_at = size_of(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::_Exit(size_of(fd) == stopped_at ? 0 : 5);
}

TEST(write_gate_test, no_write_lands_once_the_gate_is_closed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(close_the_gate_under_a_writer(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vostrel

#endif
