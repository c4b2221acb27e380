// expansion_test.cpp - round trips, legal oddities, corrupt streams and faults.
#include "decoder/expansion.h"

#include <gtest/gtest.h>

#include <string>

#include "code_writer.h"
#include "compressor.h"
#include "decoder/header.h"
#include "edge_streams.h"
#include "expand_file.h"
#include "memory_byte_io.h"
#include "sample_data.h"

namespace vostrel {
namespace {

using test::code_writer;
using test::compress_options;
using test::memory_sink;
using test::memory_source;

// The bytes are kept whatever the status, so a test can also check what was written before a
// failure.
struct outcome {
  expand_status status;
  std::vector<std::uint8_t> bytes;
};

// Expands a whole file (header included) in memory.
outcome expand(const std::vector<std::uint8_t>& file, memory_sink sink = memory_sink{},
               std::size_t fail_read_at = static_cast<std::size_t>(-1)) {
  memory_source in(file, fail_read_at);
  expansion_memory memory;
  EXPECT_TRUE(allocate_expansion_memory(memory));
  const test::file_expansion r = test::expand_file(in, memory, sink);
  // EXPECT and not ASSERT, which returns without a value and so fits only void functions.
  EXPECT_EQ(r.header.status, header_status::ok);
  return {r.status, sink.bytes};
}

std::vector<std::uint8_t> laid_out(int flags, std::initializer_list<int> codes) {
  code_writer w(flags);
  for (const int c : codes) w.put(c);
  return w.finish();
}

// Taking a std::string lets zero bytes through, provided the caller built it with an explicit
// length.
std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(expand_codes, round_trips_through_the_test_encoder) {
  const std::vector<std::uint8_t> inputs[] = {{},
                                              {'x'},
                                              test::word_text(300000),
                                              test::random_bytes(200000, 9),
                                              std::vector<std::uint8_t>(100000, 'a')};
  const compress_options settings[] = {
      {16, true, true},     {16, true, false},    {16, false, false},    {12, true, true},
      {9, true, true},      {9, false, false},    {10, true, true},      {13, false, false},
      {16, true, false, 1}, {16, true, false, 3}, {12, true, true, 1000}};
  for (const auto& data : inputs) {
    for (const auto& o : settings) {
      const outcome r = expand(test::compress(data.data(), data.size(), o));
      EXPECT_EQ(r.status, expand_status::ok);
      // Compared as a bool, so that a failure prints the settings and not the contents of two
      // vectors.
      EXPECT_TRUE(r.bytes == data)
          << "size " << data.size() << " width " << o.max_width << " block " << o.block_mode
          << " resets " << o.resets << " every " << o.reset_every;
    }
  }
}

TEST(expand_codes, strings_far_longer_than_a_small_stack) {
  // 34 MB of one byte: the dictionary holds strings of up to some 8000+
  // bytes before it fills, and the reset-free run keeps using them.
  const std::vector<std::uint8_t> data(34u << 20, 'q');
  // In a run of one byte each new string is one byte longer than the last, so n codes cover 1 + 2
  // + ... + n bytes. The 35651584 bytes here are used up at about n = 8443.
  const outcome r = expand(test::compress(data.data(), data.size(), {16, true, false}));
  EXPECT_EQ(r.status, expand_status::ok);
  EXPECT_TRUE(r.bytes == data);
}

TEST(expand_codes, edge_streams_with_a_pinned_result) {
  // Legal oddities write exactly their bytes; corrupt streams are told.
  for (const test::edge_stream& e : test::edge_streams()) {
    if (e.verdict == test::edge_verdict::unpinned) continue;
    const outcome o = expand(test::file_of(e));
    // For a corrupt stream only the status is compared; the bytes written before the fault was met
    // are left open.
    if (e.verdict == test::edge_verdict::corrupt) {
      EXPECT_EQ(o.status, expand_status::corrupt_input) << e.name;
    } else {
      EXPECT_EQ(o.status, expand_status::ok) << e.name;
      EXPECT_EQ(std::string(o.bytes.begin(), o.bytes.end()), e.output) << e.name;
    }
  }
}

TEST(expand_codes, read_error_is_reported_not_taken_for_the_end) {
  const std::vector<std::uint8_t> data = test::word_text(200000);
  const auto file = test::compress(data.data(), data.size(), {});
  // The source fails halfway through the file. Were that taken for the end of the stream, the
  // status would be ok and the output merely short.
  const outcome r = expand(file, memory_sink{}, file.size() / 2);
  EXPECT_EQ(r.status, expand_status::input_read_failed);
  // The output must be a prefix of the data; how long a prefix is not pinned, so an empty one
  // passes too.
  EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), data.begin()));
}

TEST(expand_codes, write_error_stops_the_expansion) {
  const std::vector<std::uint8_t> data = test::word_text(2000000);
  const auto file = test::compress(data.data(), data.size(), {});
  // Each limit is below the 2000000 bytes to be written, so every run must meet it: at the first
  // byte, early on, and after much has been written.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1000}, std::size_t{1500000}}) {
    const outcome r = expand(file, memory_sink{limit});
    EXPECT_EQ(r.status, expand_status::output_write_failed) << limit;
    EXPECT_LE(r.bytes.size(), limit);
  }
}

TEST(expand_codes, tables_can_serve_a_second_expansion) {
  // Entries left by the first stream must not leak into the second. With a
  // width of 8 nothing is ever added, so the second 257 (the previous code,
  // itself 257) walks slot 257 as the tables were laid: suffix 0, prefix 0.
  const auto first = test::compress(test::word_text(50000).data(), 50000, {});
  // 0x88 is block mode with a maximum width of 8. The code 65 gives A, the first 257 gives AA (the
  // previous string and its first byte), and the second gives the two zeros of slot 257 and then A
  // again.
  const auto second = laid_out(0x88, {65, 257, 257});
  // One memory serves both runs. The first fills slot 257 with an entry of its own, which would
  // show in place of the two zeros if the tables were not laid afresh.
  expansion_memory memory;
  ASSERT_TRUE(allocate_expansion_memory(memory));
  std::vector<std::uint8_t> result;
  for (const auto* file : {&first, &second}) {
    memory_source in(*file);
    memory_sink out;
    ASSERT_EQ(test::expand_file(in, memory, out).status, expand_status::ok);
    // Overwritten on each pass, so the check below sees the second stream's output alone.
    result = out.bytes;
  }
  EXPECT_EQ(result, bytes_of(std::string("AAA\0\0A", 6)));
}

}  // namespace
}  // namespace vostrel
