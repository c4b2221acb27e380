// file_io_test.cpp - the file sink, writing in the background and at once:
// blocks reach the file whole and in order while the caller reuses each
// buffer as soon as the contract allows, and a failed write ends the writing.
#include "frontend/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include "platform/platform.h"

namespace vostrel {
namespace {

using bytes = std::vector<std::uint8_t>;

class file_sink_modes : public testing::TestWithParam<bool> {};

std::string scratch_name() {
  std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name) {
    if (c == '/') c = '_';  // the parameter's part of the name
  }
  // Output files are made in the current directory, as the program makes them.
  return "file_sink_" + name;
}

bytes read_back(const std::string& name) {
  int error = 0;
  const int handle = platform::open_input(name.c_str(), error);
  EXPECT_GE(handle, 0) << error;
  bytes all;
  std::uint8_t chunk[4096];
  std::ptrdiff_t n;
  while ((n = platform::read_file(handle, chunk, sizeof chunk, error)) > 0) {
    all.insert(all.end(), chunk, chunk + n);
  }
  platform::close_file(handle, error);
  return all;
}

TEST_P(file_sink_modes, blocks_arrive_whole_and_in_order) {
  const std::string name = scratch_name();
  int error = 0;
  platform::output_file output;
  ASSERT_TRUE(begin_output(output, name, false, 0644, error)) << error;
  const int handle = output.handle;

  // Two buffers in turn, as the engine uses its blocks: one is filled anew
  // only once the write of the other has returned.
  bytes buffers[2] = {bytes(300000), bytes(300000)};
  bytes expected;
  {
    file_sink sink(handle, GetParam());
    EXPECT_EQ(sink.in_background(), GetParam());
    for (int i = 0; i < 40; ++i) {
      bytes& b = buffers[i % 2];
      const std::size_t size = 1 + static_cast<std::size_t>(i) * 7451 % b.size();
      for (std::size_t j = 0; j < size; ++j) {
        b[j] = static_cast<std::uint8_t>(i * 31 + j * 7);
      }
      expected.insert(expected.end(), b.begin(), b.begin() + static_cast<long>(size));
      ASSERT_TRUE(sink.write(b.data(), size));
    }
    EXPECT_TRUE(sink.finish());
    EXPECT_EQ(sink.write_error(), 0);
  }
  ASSERT_TRUE(platform::complete_output(output, error)) << error;
  EXPECT_EQ(read_back(name), expected);
  std::remove(name.c_str());
}

#ifndef _WIN32
TEST_P(file_sink_modes, a_failed_write_ends_the_writing) {
  int error = 0;
  const int handle = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(handle, 0) << errno;
  const bytes block(100000, 0x5A);
  {
    file_sink sink(handle, GetParam());
    // Written at once, the first write fails; in the background it is taken
    // and its failure is told by the next call.
    const bool first = sink.write(block.data(), block.size());
    EXPECT_EQ(first, GetParam());
    EXPECT_FALSE(sink.finish());
    EXPECT_EQ(sink.write_error(), ENOSPC);
    EXPECT_FALSE(sink.write(block.data(), block.size()));
    EXPECT_FALSE(sink.finish());
    EXPECT_EQ(sink.write_error(), ENOSPC);
  }
  platform::close_file(handle, error);
}
#endif

INSTANTIATE_TEST_SUITE_P(, file_sink_modes, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "background" : "at_once";
                         });

}  // namespace
}  // namespace vostrel
