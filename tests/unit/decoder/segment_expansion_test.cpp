// segment_expansion_test.cpp - the segments on several workers held
// against one thread: the same bytes, written once each, whatever the sink,
// and each failure told after every byte before it, as one thread tells it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "segment_cases.h"

namespace vostrel::segment_cases {
namespace {

// A sink that reads a block late, or slowly, must find it as it was handed:
// no worker uses a block again before the sink is done with it.
TEST(expand_in_segments, writes_the_one_thread_bytes_once_each) {
  const std::pair<sink_kind, const char*> sinks[] = {{sink_kind::at_once, "at once"},
                                                     {sink_kind::deferred, "deferred"},
                                                     {sink_kind::slow, "slow"}};
  for (const stream_case& c : all_cases()) {
    const header_result h = header_of(c.file);
    if (h.status != header_status::ok) continue;
    const outcome whole = one_thread(c.file);
    for (const auto& [kind, sink_name] : sinks) {
      for (const std::size_t workers : {1u, 2u, 5u}) {
        for (const std::uint64_t least : {std::uint64_t{0}, std::uint64_t{4096}}) {
          const std::string what = c.name + " sink " + sink_name + " workers " +
                                   std::to_string(workers) + " least " + std::to_string(least);
          const auto run = in_segments(c.file, workers, least, no_fault, no_fault, nullptr, kind);
          EXPECT_EQ(run->result.status, whole.status) << what;
          EXPECT_EQ(run->result.error, 0) << what;
          expect_written(*run, whole.bytes, whole.bytes.size(), what);
        }
      }
    }
  }
}

// A stream of many segments, and its starts.
struct split_stream {
  bytes data;
  bytes file;
  std::vector<segment_start> starts;
  std::vector<std::uint64_t> output_offsets;  // of each start, from the one-thread expansion
};

// Where the output of each start begins: the one-thread expansion's output
// up to the start's reset.
std::vector<std::uint64_t> output_offsets(const bytes& file,
                                          const std::vector<segment_start>& starts) {
  std::vector<std::uint64_t> offsets;
  expansion_memory memory;
  EXPECT_TRUE(allocate_expansion_memory(memory));
  for (const segment_start& start : starts) {
    test::offset_source in(file.data() + header_size, file.size() - header_size, 0);
    test::memory_sink out;
    stop_at_reset stop(start.resets);
    decoder_state state = decoder_state_from_header(header_of(file));
    EXPECT_EQ(expand_codes_until(state, memory, in, out, stop), expand_status::ok);
    EXPECT_LE(stop.asks, 2u) << "asked again after raising ask_from";
    offsets.push_back(out.bytes.size());
  }
  return offsets;
}

split_stream many_segments() {
  split_stream s;
  s.data = test::mixed(400000, 1);
  s.file = test::compress(s.data.data(), s.data.size(), {9, true, true});
  s.starts = starts_of(s.file);
  s.output_offsets = output_offsets(s.file, s.starts);
  return s;
}

TEST(expand_in_segments, a_corrupt_code_in_a_late_segment_is_told_after_all_before_it) {
  split_stream s = many_segments();
  ASSERT_GT(s.starts.size(), 3u);
  const segment_start& last = s.starts.back();
  // Codes of all ones, far beyond next_free_code so soon after a reset.
  for (std::size_t i = 20; i < 30; ++i) s.file[header_size + last.input_offset + i] = 0xFF;
  const outcome whole = one_thread(s.file);
  ASSERT_EQ(whole.status, expand_status::corrupt_input);
  for (const std::size_t workers : {2u, 5u}) {
    const auto run = in_segments(s.file, workers, 0);
    EXPECT_EQ(run->result.status, expand_status::corrupt_input);
    EXPECT_EQ(run->result.error, 0);
    expect_written(*run, whole.bytes, whole.bytes.size(), "corrupt late");
  }
}

TEST(expand_in_segments, a_late_read_error_is_told_after_all_before_it) {
  const split_stream s = many_segments();
  ASSERT_GT(s.starts.size(), 3u);
  const std::uint64_t fail_at = s.starts.back().input_offset + 5;
  const outcome cut = one_thread(s.file, fail_at);
  ASSERT_EQ(cut.status, expand_status::input_read_failed);
  for (const std::size_t workers : {2u, 5u}) {
    const auto run = in_segments(s.file, workers, 0, fail_at);
    EXPECT_EQ(run->result.status, expand_status::input_read_failed);
    EXPECT_EQ(run->result.error, EIO);
    expect_written(*run, cut.bytes, cut.bytes.size(), "read error late");
  }
}

TEST(expand_in_segments, a_late_refused_write_is_told_after_all_before_it) {
  const split_stream s = many_segments();
  ASSERT_GT(s.starts.size(), 3u);
  const std::uint64_t last_start = s.output_offsets.back();
  for (const std::size_t workers : {2u, 5u}) {
    const auto run = in_segments(s.file, workers, 0, no_fault, last_start + 10);
    EXPECT_EQ(run->result.status, expand_status::output_write_failed);
    EXPECT_EQ(run->result.error, ENOSPC);
    // Every block before the one refused is written.
    ASSERT_LE(run->output.bytes.size(), last_start + 10);
    expect_written(*run, s.data, run->output.bytes.size(), "write refused late");
    EXPECT_GE(run->output.bytes.size(), last_start) << "all segments before the last";
  }
}

TEST(expand_in_segments, the_earliest_failure_wins_over_later_ones) {
  split_stream s = many_segments();
  ASSERT_GT(s.starts.size(), 3u);
  const segment_start& last = s.starts.back();
  for (std::size_t i = 20; i < 30; ++i) s.file[header_size + last.input_offset + i] = 0xFF;
  // A write refused in segment 1, a read error and a corrupt code in the last.
  const std::uint64_t limit = s.output_offsets[0] + 3;
  for (const std::size_t workers : {2u, 5u}) {
    const auto refused = in_segments(s.file, workers, 0, no_fault, limit);
    EXPECT_EQ(refused->result.status, expand_status::output_write_failed);
    EXPECT_EQ(refused->result.error, ENOSPC);
    expect_written(*refused, s.data, static_cast<std::size_t>(s.output_offsets[0]),
                   "write refused early, corrupt late");
    const auto read_fails = in_segments(s.file, workers, 0, last.input_offset + 2, limit);
    EXPECT_EQ(read_fails->result.status, expand_status::output_write_failed);
    EXPECT_EQ(read_fails->result.error, ENOSPC);
  }
}

TEST(expand_in_segments, a_file_changed_during_the_run_gives_what_one_thread_reading_it_would) {
  // The scan has seen the whole file; the workers find it cut short at
  // places in each segment, or replaced by another stream whose resets lie
  // elsewhere. Nothing past the place where the expansion met the end (or
  // the changed reset) may be written: no segment the scan found beyond it.
  const split_stream s = many_segments();
  ASSERT_GT(s.starts.size(), 3u);
  const bytes other_data = test::mixed(300000, 7);
  const bytes other = test::compress(other_data.data(), other_data.size(), {9, true, true});
  struct change {
    std::string what;
    bytes file;
  };
  std::vector<change> changes;
  for (const std::size_t segment : {std::size_t{0}, std::size_t{1}, s.starts.size() - 2}) {
    const std::uint64_t cut = header_size + s.starts[segment].input_offset + 1000;
    changes.push_back({"cut in segment after start " + std::to_string(segment),
                       bytes(s.file.begin(), s.file.begin() + static_cast<std::ptrdiff_t>(cut))});
  }
  changes.push_back({"cut to the header", bytes(s.file.begin(), s.file.begin() + header_size)});
  changes.push_back({"replaced by another stream", other});
  for (const change& c : changes) {
    const outcome alone = one_thread(c.file);
    for (const std::size_t workers : {2u, 5u}) {
      const std::string what = c.what + " workers " + std::to_string(workers);
      const auto run = in_segments(s.file, workers, 0, no_fault, no_fault, &c.file);
      EXPECT_EQ(run->result.status, alone.status) << what;
      expect_written(*run, alone.bytes, alone.bytes.size(), what);
    }
  }
}

TEST(expand_in_segments, a_read_error_near_a_corrupt_code_is_told_as_one_thread_tells_it) {
  // Whichever comes first in the stream, the corrupt code or the byte that
  // cannot be read, is the verdict on both paths, with the same bytes
  // written before it.
  split_stream s = many_segments();
  ASSERT_GT(s.starts.size(), 3u);
  const std::uint64_t corrupt_at = s.starts[2].input_offset + 40;
  for (std::uint64_t i = corrupt_at; i < corrupt_at + 10; ++i) s.file[header_size + i] = 0xFF;
  for (const std::uint64_t fail_at :
       {corrupt_at - 30, corrupt_at - 1, corrupt_at + 2, corrupt_at + 20, corrupt_at + 5000}) {
    const outcome alone = one_thread(s.file, fail_at);
    ASSERT_NE(alone.status, expand_status::ok);
    for (const std::size_t workers : {2u, 5u}) {
      const std::string what =
          "read error at " + std::to_string(fail_at) + " workers " + std::to_string(workers);
      const auto run = in_segments(s.file, workers, 0, fail_at);
      EXPECT_EQ(run->result.status, alone.status) << what;
      EXPECT_EQ(run->result.error, alone.status == expand_status::input_read_failed ? EIO : 0)
          << what;
      expect_written(*run, alone.bytes, alone.bytes.size(), what);
    }
  }
}

}  // namespace
}  // namespace vostrel::segment_cases
