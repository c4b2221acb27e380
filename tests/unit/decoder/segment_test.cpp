// segment_test.cpp - the scan's segment starts, the expansion stopped at a
// reset, and the segments on several workers held against one thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "compressor.h"
#include "decoder/expansion.h"
#include "decoder/parallel_expansion.h"
#include "decoder/segment_scan.h"
#include "edge_streams.h"
#include "expand_file.h"
#include "memory_byte_io.h"
#include "positioned_memory_io.h"
#include "sample_data.h"

namespace vostrel {
namespace {

using test::bytes;
using test::no_fault;

struct stream_case {
  std::string name;
  bytes file;  // header first
};

// Encoder output with frequent resets (small dictionaries, data whose ratio
// changes), with none, and without block mode.
std::vector<stream_case> encoder_cases() {
  const bytes mixed = test::mixed(400000, 1);
  const bytes text = test::text_like(300000, 2);
  const bytes noise = test::random_bytes(120000, 3);
  std::vector<stream_case> cases;
  for (const int width : {9, 10, 12, 16}) {
    cases.push_back({"mixed-b" + std::to_string(width),
                     test::compress(mixed.data(), mixed.size(), {width, true, true})});
  }
  cases.push_back({"text-b9", test::compress(text.data(), text.size(), {9, true, true})});
  cases.push_back({"noise-b9", test::compress(noise.data(), noise.size(), {9, true, true})});
  // Every third code a reset: thousands of segments, most of a few codes.
  const bytes short_noise = test::random_bytes(12000, 4);
  cases.push_back({"noise-b16-reset-every-3",
                   test::compress(short_noise.data(), short_noise.size(), {16, true, false, 3})});
  cases.push_back(
      {"text-b12-no-resets", test::compress(text.data(), text.size(), {12, true, false})});
  cases.push_back({"text-b12-plain", test::compress(text.data(), text.size(), {12, false, false})});
  return cases;
}

std::vector<stream_case> all_cases() {
  std::vector<stream_case> cases = encoder_cases();
  for (const test::edge_stream& e : test::edge_streams())
    cases.push_back({e.name, test::file_of(e)});
  return cases;
}

header_result header_of(const bytes& file) {
  test::memory_source in(file);
  return read_header(in);
}

struct outcome {
  expand_status status;
  test::bytes bytes;
};

// The one-thread expansion, with a read error at `fail_read_at` (an offset in
// the code stream).
outcome one_thread(const bytes& file, std::uint64_t fail_read_at = no_fault) {
  test::memory_source in(
      file, fail_read_at == no_fault ? static_cast<std::size_t>(-1) : header_size + fail_read_at);
  expansion_memory memory;
  EXPECT_TRUE(allocate_expansion_memory(memory));
  test::memory_sink out;
  const test::file_expansion r = test::expand_file(in, memory, out);
  return {r.status, out.bytes};
}

std::vector<segment_start> starts_of(const bytes& file, std::uint64_t least = 0,
                                     bool vector_walk = true) {
  test::offset_source in(file.data() + header_size, file.size() - header_size, 0);
  segment_scan scan(header_of(file), in, least, vector_walk);
  std::vector<segment_start> starts;
  segment_start s;
  while (scan.next(s)) starts.push_back(s);
  return starts;
}

// Stops at the given reset of the segment, and keeps where the input stood
// there (0: never, and never asked). Like a worker's stop, it learns where
// it stops at the first reset and raises ask_from then, so that it is asked
// at most twice.
class stop_at_reset final : public reset_stop {
 public:
  explicit stop_at_reset(std::uint64_t reset) : reset_(reset) {
    if (reset == 0) ask_from = std::numeric_limits<std::uint64_t>::max();
  }
  bool stop_at(std::uint64_t resets, std::uint64_t input_offset) override {
    ++asks;
    if (resets != reset_) {
      if (resets < reset_) ask_from = reset_;
      return false;
    }
    stopped_at = input_offset;
    return true;
  }
  std::uint64_t stopped_at = no_fault;
  unsigned asks = 0;

 private:
  std::uint64_t reset_;
};

TEST(segment_scan, each_segment_expands_alone_to_the_one_thread_bytes) {
  for (const stream_case& c : encoder_cases()) {
    const outcome whole = one_thread(c.file);
    ASSERT_EQ(whole.status, expand_status::ok) << c.name;
    const header_result h = header_of(c.file);
    test::offset_source in(c.file.data() + header_size, c.file.size() - header_size, 0);
    segment_scan scan(h, in, 0);
    std::vector<segment_start> starts(1);
    starts[0].state = decoder_state_from_header(h);
    segment_start s;
    while (scan.next(s)) starts.push_back(s);
    if (h.block_mode && c.name.find("no-resets") == std::string::npos) {
      ASSERT_GT(starts.size(), 1u) << c.name << ": a stream with resets splits";
    }
    EXPECT_TRUE(scan.followed_to_end() || !h.block_mode) << c.name;

    // Expanded one after the other, each alone (in tables that the segment
    // before used: each lays them afresh), the segments give the whole
    // output.
    expansion_memory memory;
    ASSERT_TRUE(allocate_expansion_memory(memory));
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const segment_start& start = starts[i];
      const bool last = i + 1 == starts.size();
      test::offset_source piece(c.file.data() + header_size, c.file.size() - header_size,
                                start.input_offset);
      test::memory_sink out;
      stop_at_reset stop(last ? 0 : starts[i + 1].resets - start.resets);
      decoder_state state = start.state;
      EXPECT_EQ(expand_codes_until(state, memory, piece, out, stop), expand_status::ok)
          << c.name << " segment " << i;
      // The expansion stops where the scan says the next segment's input
      // starts.
      if (!last) {
        EXPECT_EQ(start.input_offset + stop.stopped_at, starts[i + 1].input_offset)
            << c.name << " segment " << i;
      }
      EXPECT_LE(stop.asks, 2u) << c.name << " segment " << i << ": asked after raising ask_from";
      ASSERT_FALSE(out.bytes.empty()) << c.name << " segment " << i;
      ASSERT_LE(at + out.bytes.size(), whole.bytes.size()) << c.name << " segment " << i;
      EXPECT_TRUE(out.bytes ==
                  bytes(whole.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        whole.bytes.begin() + static_cast<std::ptrdiff_t>(at + out.bytes.size())))
          << c.name << " segment " << i;
      at += out.bytes.size();
    }
    EXPECT_EQ(at, whole.bytes.size()) << c.name;
  }
}

// Where the processor has vector instructions the scan checks whole groups
// with them; the starts are the same as one code at a time.
TEST(segment_scan, both_walks_find_the_same_starts) {
  for (const stream_case& c : all_cases()) {
    if (header_of(c.file).status != header_status::ok) continue;
    const std::vector<segment_start> wide = starts_of(c.file, 0, true);
    const std::vector<segment_start> plain = starts_of(c.file, 0, false);
    ASSERT_EQ(wide.size(), plain.size()) << c.name;
    for (std::size_t i = 0; i < wide.size(); ++i) {
      const decoder_state& a = wide[i].state;
      const decoder_state& b = plain[i].state;
      EXPECT_EQ(wide[i].input_offset, plain[i].input_offset) << c.name << " start " << i;
      EXPECT_EQ(wide[i].resets, plain[i].resets) << c.name << " start " << i;
      EXPECT_TRUE(a.code_width == b.code_width && a.width_limit == b.width_limit &&
                  a.next_free_code == b.next_free_code && a.reset_pending == b.reset_pending &&
                  a.bit_pos == b.bit_pos && a.bit_limit == b.bit_limit &&
                  std::memcmp(a.group_buffer, b.group_buffer, sizeof a.group_buffer) == 0)
          << c.name << " start " << i;
    }
  }
}

TEST(segment_scan, short_segments_join_the_next) {
  const bytes data = test::mixed(400000, 1);
  const bytes file = test::compress(data.data(), data.size(), {9, true, true});
  const std::vector<segment_start> every = starts_of(file);
  ASSERT_GT(every.size(), 2u);
  // Twice the mean segment: some must be joined.
  const std::uint64_t least = 2 * every.back().input_offset / every.size();
  const std::vector<segment_start> joined = starts_of(file, least);
  ASSERT_FALSE(joined.empty());
  ASSERT_LT(joined.size(), every.size());
  std::uint64_t previous = 0;
  std::size_t k = 0;
  for (const segment_start& s : joined) {
    EXPECT_GE(s.input_offset - previous, least);
    // Each start kept is one of those offered without joining.
    while (k < every.size() && every[k].resets < s.resets) ++k;
    ASSERT_LT(k, every.size());
    EXPECT_EQ(every[k].input_offset, s.input_offset);
    previous = s.input_offset;
  }
}

// How the sink of a run on several workers takes its blocks: at once (the
// program's own, writing from the calling thread), only at its next call
// (one that writes in the background), or slowly before it returns (one
// held up by its device), each as byte_sink allows.
enum class sink_kind { at_once, deferred, slow };

struct parallel_run {
  explicit parallel_run(std::uint64_t limit, sink_kind kind = sink_kind::at_once)
      : kind(kind), output(static_cast<std::size_t>(limit)) {}
  byte_sink& sink() {
    if (kind == sink_kind::deferred) return deferred;
    if (kind == sink_kind::slow) return slow;
    return output;
  }
  const bytes& written() const {
    if (kind == sink_kind::deferred) return deferred.bytes;
    if (kind == sink_kind::slow) return slow.bytes;
    return output.bytes;
  }

  sink_kind kind;
  expansion_result result;
  test::memory_sink output;
  test::deferred_sink deferred{std::chrono::microseconds{200}};
  test::slow_sink slow{std::chrono::microseconds{200}};
};

// The code stream of `file` in segments on `workers` workers; faults at
// offsets of the code stream (`fail_read_at`) and of the output (`limit`).
// `read_by_workers`, when given, is what the workers find in the file (the
// scan reads `file`): a file changed during the run.
std::unique_ptr<parallel_run> in_segments(const bytes& file, std::size_t workers,
                                          std::uint64_t least,
                                          std::uint64_t fail_read_at = no_fault,
                                          std::uint64_t limit = no_fault,
                                          const bytes* read_by_workers = nullptr,
                                          sink_kind kind = sink_kind::at_once) {
  // Tables for each number of workers, taken once by the workers
  // themselves: they are laid afresh for every segment.
  static std::map<std::size_t, std::vector<expansion_memory>> tables;
  std::vector<expansion_memory>& memory = tables[workers];
  if (memory.empty()) {
    memory.resize(workers);
    EXPECT_TRUE(allocate_expansion_memory(memory[0]));
  }
  const std::uint8_t* stream = file.data() + header_size;
  const std::size_t size = file.size() - header_size;
  test::offset_source scan(stream, size, 0, fail_read_at);
  const bytes& later = read_by_workers != nullptr ? *read_by_workers : file;
  test::offset_source_maker sources(later.data() + header_size, later.size() - header_size,
                                    fail_read_at);
  auto run = std::make_unique<parallel_run>(limit, kind);
  run->result = expand_in_segments(header_of(file), scan, sources, run->sink(), memory, least);
  return run;
}

// The bytes written are those of the one-thread expansion, up to `size`.
void expect_written(const parallel_run& run, const bytes& expected, std::size_t size,
                    const std::string& what) {
  const bytes& written = run.written();
  ASSERT_EQ(written.size(), size) << what;
  EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin())) << what;
}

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
}  // namespace vostrel
