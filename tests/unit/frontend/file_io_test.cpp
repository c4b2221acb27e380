// file_io_test.cpp - the file sink: blocks reach the file whole and in
// order while the caller reuses each buffer as soon as the contract allows,
// the size and bytes are exact on and
// off the page and allocation boundaries, the system sees whole pages, the
// storage set aside goes back, and a failed write ends the writing.
// The file source: a failed read still delivers every byte before the one
// that fails.
#include "frontend/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/output_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "input_status.h"
#include "platform/platform.h"

namespace vostrel {
namespace {

using test::with_mode;

using bytes = std::vector<std::uint8_t>;

std::string scratch_name() {
  // Output files are made in the current directory, as the program makes them.
  return std::string("file_sink_") + testing::UnitTest::GetInstance()->current_test_info()->name();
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

bytes pattern(std::size_t size) {
  bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
  return b;
}

TEST(file_sink, blocks_arrive_whole_and_in_order) {
  const std::string name = scratch_name();
  int error = 0;
  output_file output;
  ASSERT_TRUE(output.begin(name, false, with_mode(0644), error)) << error;
  const int handle = output.handle();

  // Two buffers in turn, as the engine uses its blocks: one is filled anew
  // only once the write of the other has returned.
  bytes buffers[2] = {bytes(300000), bytes(300000)};
  bytes expected;
  {
    file_sink sink(handle);
    EXPECT_FALSE(sink.reads_after_write());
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
  ASSERT_TRUE(output.complete(error)) << error;
  EXPECT_EQ(read_back(name), expected);
  std::remove(name.c_str());
}

#ifndef _WIN32
TEST(file_sink, a_failed_write_ends_the_writing) {
  int error = 0;
  const int handle = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(handle, 0) << errno;
  const bytes block(100000, 0x5A);
  {
    file_sink sink(handle);
    EXPECT_FALSE(sink.write(block.data(), block.size()));
    EXPECT_EQ(sink.write_error(), ENOSPC);
    EXPECT_FALSE(sink.finish());
    EXPECT_EQ(sink.write_error(), ENOSPC);
    EXPECT_FALSE(sink.write(block.data(), block.size()));
    EXPECT_FALSE(sink.finish());
    EXPECT_EQ(sink.write_error(), ENOSPC);
  }
  platform::close_file(handle, error);
}
#endif

// The output's size, bytes and storage after writing `size` bytes in blocks
// of about a megabyte, of sizes no whole number of pages, or in one block.
void write_and_check(std::size_t size, bool one_block) {
  SCOPED_TRACE(testing::Message() << size << " bytes" << (one_block ? " in one block" : ""));
  const std::string name = scratch_name();
  int error = 0;
  output_file output;
  ASSERT_TRUE(output.begin(name, false, with_mode(0644), error)) << error;
  const std::size_t most = one_block ? std::max<std::size_t>(size, 1) : (1u << 20) + 4097;
  bytes buffers[2] = {bytes(most), bytes(most)};
  bytes expected;
  expected.reserve(size);
  {
    file_sink sink(output.handle());
    for (std::size_t done = 0, i = 0; done < size; ++i) {
      // Sizes that leave every remainder of a page in turn, a few tiny.
      const std::size_t wanted = i % 5 == 3 ? 1 + i % 7 : most - (i * 1031) % 9000;
      const std::size_t n = std::min(wanted, size - done);
      bytes& b = buffers[i % 2];  // refilled only once the write of the other returned
      for (std::size_t j = 0; j < n; ++j) b[j] = static_cast<std::uint8_t>((done + j) * 7 + i);
      expected.insert(expected.end(), b.begin(), b.begin() + static_cast<long>(n));
      ASSERT_TRUE(sink.write(b.data(), n));
      done += n;
    }
    EXPECT_TRUE(sink.finish());
  }
  ASSERT_TRUE(output.complete(error)) << error;
  const bytes got = read_back(name);
  EXPECT_EQ(got.size(), size);
  EXPECT_TRUE(got == expected);  // not printed: megabytes
#ifndef _WIN32
  // What was set aside past the end went back: the file holds its pages.
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, size + 2 * file_sink::page_size);
#endif
  std::remove(name.c_str());
}

TEST(file_sink, the_output_is_exact_on_and_off_page_and_step_boundaries) {
  constexpr std::size_t least = file_sink::allocation_least;
  constexpr std::size_t most = file_sink::allocation_most;
  const std::size_t page = file_sink::page_size;
  const std::size_t sizes[] = {0,     1,         page - 1, page, page + 1, least - 1,
                               least, least + 1, most - 1, most, most + 1, most + least + page + 1};
  for (const std::size_t size : sizes) {
    write_and_check(size, false);
    write_and_check(size, true);
  }
}

#ifndef _WIN32
// Bytes waiting in a pipe.
int waiting(int pipe_end) {
  int n = -1;
  EXPECT_EQ(ioctl(pipe_end, FIONREAD, &n), 0) << errno;
  return n;
}

// The system sees whole pages only, the rest kept for the next block and the
// last of it at finish(); a pipe, where no storage can be set aside, takes
// the bytes all the same.
TEST(file_sink, hands_the_system_whole_pages_and_the_rest_at_finish) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0) << errno;
  const bytes data = pattern(9000);
  {
    file_sink sink(ends[1]);
    // blocks handed over, bytes then in the pipe
    const struct {
      std::size_t from, to;
      int in_pipe;
    } steps[] = {
        {0, 5000, 4096},     // a page, 904 kept
        {5000, 8000, 4096},  // 3904 kept
        {8000, 8200, 8192},  // the kept page filled and written, 8 kept
        {8200, 8300, 8192},  // 108 kept
    };
    for (const auto& step : steps) {
      ASSERT_TRUE(sink.write(data.data() + step.from, step.to - step.from));
      EXPECT_EQ(waiting(ends[0]), step.in_pipe) << step.to;
    }
    EXPECT_TRUE(sink.finish());
    EXPECT_EQ(waiting(ends[0]), 8300);
    EXPECT_TRUE(sink.finish());  // nothing more
    EXPECT_EQ(waiting(ends[0]), 8300);
  }
  bytes got(8300);
  ASSERT_EQ(read(ends[0], got.data(), got.size()), 8300);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  close(ends[0]);
  close(ends[1]);
}

// Storage is set aside ahead of the writes where the file system does it,
// and what lies past the end is given back by finish().
TEST(file_sink, sets_storage_aside_ahead_and_gives_back_the_rest) {
  const std::string name = "file_sink_sets_storage_aside";
  int error = 0;
  output_file output;
  ASSERT_TRUE(output.begin(name, false, with_mode(0644), error)) << error;
  const int handle = output.handle();
  if (!platform::preallocate(handle, 0, 4096)) {
    GTEST_SKIP() << "this file system sets no storage aside";
  }
  platform::release_preallocation(handle);
  const bytes block = pattern(3 << 20);
  {
    file_sink sink(handle);
    ASSERT_TRUE(sink.write(block.data(), block.size()));
    struct stat st;
    ASSERT_EQ(fstat(handle, &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), block.size());  // the size stays
    EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512,
              block.size() + file_sink::allocation_least);
    ASSERT_TRUE(sink.finish());
    ASSERT_EQ(fstat(handle, &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), block.size());
    EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, block.size() + 4096);
  }
  ASSERT_TRUE(output.complete(error)) << error;
  EXPECT_TRUE(read_back(name) == block);
  std::remove(name.c_str());
}

// An output whose first write ends below allocation_start has no storage set
// aside (nor given back); from there on it has.
TEST(file_sink, sets_no_storage_aside_for_a_small_output) {
  const std::string name = "file_sink_small_output";
  const std::size_t start = file_sink::allocation_start;
  const struct {
    std::size_t size;
    bool set_aside;
  } cases[] = {{20000, false}, {start - 1, false}, {start, true}};
  for (const auto& c : cases) {
    int error = 0;
    output_file output;
    ASSERT_TRUE(output.begin(name, false, with_mode(0644), error)) << error;
    const int handle = output.handle();
    if (!platform::preallocate(handle, 0, 4096)) {
      output.abandon();
      GTEST_SKIP() << "this file system sets no storage aside";
    }
    platform::release_preallocation(handle);
    const bytes block = pattern(c.size);
    {
      file_sink sink(handle);
      ASSERT_TRUE(sink.write(block.data(), block.size()));
      struct stat st;
      ASSERT_EQ(fstat(handle, &st), 0);
      const std::uint64_t held = static_cast<std::uint64_t>(st.st_blocks) * 512;
      EXPECT_EQ(held >= c.size + file_sink::allocation_least, c.set_aside) << c.size;
      ASSERT_TRUE(sink.finish());
    }
    ASSERT_TRUE(output.complete(error)) << error;
    EXPECT_TRUE(read_back(name) == block) << c.size;
    std::remove(name.c_str());
  }
}
#endif

// What a file does once a read of it has failed.
enum class after_failure {
  keeps_failing,  // a bad block: every read that covers it fails
  ends,           // a terminal that hung up: every read after says the end
  recovers,       // a passing fault: the next reads succeed
};

// A file whose byte at `failing` cannot be read: a call whose range covers
// it fails and transfers nothing, as a read of a bad block does. It keeps
// its own position, as a handle does, and each call returns at most
// `most_per_call` bytes, as the system may split a read.
struct failing_file {
  bytes contents;
  std::size_t failing;
  std::size_t most_per_call;
  after_failure then = after_failure::keeps_failing;
  std::size_t position = 0;
  int calls = 0;
  bool failed = false;
  bool done_followed_position = true;  // `done` always matched the position

  std::ptrdiff_t operator()(std::uint8_t* piece, std::size_t count, std::size_t done, int& error) {
    ++calls;
    done_followed_position = done_followed_position && done == position;
    if (failed && then == after_failure::ends) return 0;
    if (position <= failing && failing < position + count &&
        !(failed && then == after_failure::recovers)) {
      failed = true;
      error = EIO;
      return -1;
    }
    const std::size_t n =
        std::min({count, most_per_call, contents.size() - std::min(position, contents.size())});
    std::copy_n(contents.begin() + static_cast<long>(position), n, piece);
    position += n;
    return static_cast<std::ptrdiff_t>(n);
  }
};

TEST(read_up_to_failure, delivers_every_byte_before_the_failing_one) {
  constexpr std::size_t whole = ~std::size_t{0};
  for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{300001}}) {
    for (const std::size_t failing : {std::size_t{0}, std::size_t{1}, size / 2, size - 1}) {
      if (failing >= size) continue;  // a single byte has only byte 0
      for (const std::size_t most : {whole, std::size_t{4096}}) {
        SCOPED_TRACE(testing::Message() << "size " << size << ", failing byte " << failing
                                        << ", at most " << most << " per call");
        failing_file file{pattern(size + 10), failing, most};
        bytes got(size, 0xEE);
        int error = 0;
        const std::size_t n = read_up_to_failure(file, got.data(), size, error);
        EXPECT_EQ(n, failing);
        EXPECT_EQ(error, EIO);
        EXPECT_TRUE(
            std::equal(got.begin(), got.begin() + static_cast<long>(n), file.contents.begin()));
        EXPECT_TRUE(file.done_followed_position);
        // The failing byte is found by halving, not byte by byte.
        EXPECT_LT(file.calls, 200 + static_cast<int>(size / std::min(most, size)));
      }
    }
  }
}

TEST(read_up_to_failure, what_follows_a_failure_decides) {
  // after the failure, bytes delivered, error reported
  const struct {
    after_failure then;
    std::size_t delivered;
    int error;
  } cases[] = {
      {after_failure::keeps_failing, 5000, EIO},
      {after_failure::ends, 0, EIO},  // the end inside a failed range is the failure
      {after_failure::recovers, 9000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.then));
    failing_file file{pattern(9000), 5000, 9000, c.then};
    bytes got(10000);
    int error = 0;
    EXPECT_EQ(read_up_to_failure(file, got.data(), got.size(), error), c.delivered);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(c.delivered),
                           file.contents.begin()));
  }
}

TEST(read_up_to_failure, without_a_failure_costs_only_the_reads) {
  // size, bytes in the file, most per call, calls expected, count delivered
  const struct {
    std::size_t size, file, most;
    int calls;
    std::size_t delivered;
  } cases[] = {
      {300001, 400000, 300001, 1, 300001},  // one call fills it
      {300001, 400000, 100000, 4, 300001},  // split by the system, never halved
      {300001, 1000, 300001, 2, 1000},      // the end comes early: one call sees 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " from " << c.file << ", at most " << c.most);
    failing_file file{pattern(c.file), ~std::size_t{0}, c.most};  // no byte fails
    bytes got(c.size);
    int error = 0;
    EXPECT_EQ(read_up_to_failure(file, got.data(), c.size, error), c.delivered);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(file.calls, c.calls);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(c.delivered),
                           file.contents.begin()));
  }
}

// A real file reads the same by position and by offset, from any start.
TEST(file_source, reads_a_file_by_position_and_by_offset) {
  const std::string name = "file_source_reads";
  const bytes contents = pattern(200003);
  int error = 0;
  output_file output;
  ASSERT_TRUE(output.begin(name, false, with_mode(0644), error)) << error;
  ASSERT_TRUE(platform::write_file(output.handle(), contents.data(), contents.size(), error));
  ASSERT_TRUE(output.complete(error)) << error;
  for (const std::int64_t from : {at_handle_position, std::int64_t{0}, std::int64_t{12345}}) {
    SCOPED_TRACE(from);
    const int handle = platform::open_input(name.c_str(), error);
    ASSERT_GE(handle, 0) << error;
    file_source source(handle, from);
    bytes got(contents.size());
    const std::size_t n = source.read(got.data(), got.size());
    const std::size_t start = from == at_handle_position ? 0 : static_cast<std::size_t>(from);
    EXPECT_EQ(n, contents.size() - start);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(n),
                           contents.begin() + static_cast<long>(start)));
    EXPECT_EQ(source.read(got.data(), 1), 0u);  // the end
    EXPECT_EQ(source.read_error(), 0);
    platform::close_file(handle, error);
  }
  std::remove(name.c_str());
}

}  // namespace
}  // namespace vostrel
