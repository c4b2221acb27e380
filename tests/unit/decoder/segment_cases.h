// segment_cases.h - what the tests of the scan's starts and of the segments
// on several workers share: the streams, the one-thread expansion they are
// held against, and a run in segments with its sink.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compressor.h"
#include "decoder/expansion.h"
#include "decoder/parallel_expansion.h"
#include "decoder/segment_scan.h"
#include "edge_streams.h"
#include "expand_file.h"
#include "memory_byte_io.h"
#include "positioned_memory_io.h"
#include "sample_data.h"

namespace vostrel::segment_cases {

using test::bytes;
using test::no_fault;

struct stream_case {
  std::string name;
  bytes file;  // header first
};

// Encoder output with frequent resets (small dictionaries, data whose ratio
// changes), with none, and without block mode.
inline std::vector<stream_case> encoder_cases() {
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

inline std::vector<stream_case> all_cases() {
  std::vector<stream_case> cases = encoder_cases();
  for (const test::edge_stream& e : test::edge_streams())
    cases.push_back({e.name, test::file_of(e)});
  return cases;
}

inline header_result header_of(const bytes& file) {
  test::memory_source in(file);
  return read_header(in);
}

struct outcome {
  expand_status status;
  test::bytes bytes;
};

// The one-thread expansion, with a read error at `fail_read_at` (an offset in
// the code stream).
inline outcome one_thread(const bytes& file, std::uint64_t fail_read_at = no_fault) {
  test::memory_source in(
      file, fail_read_at == no_fault ? static_cast<std::size_t>(-1) : header_size + fail_read_at);
  expansion_memory memory;
  EXPECT_TRUE(allocate_expansion_memory(memory));
  test::memory_sink out;
  const test::file_expansion r = test::expand_file(in, memory, out);
  return {r.status, out.bytes};
}

inline std::vector<segment_start> starts_of(const bytes& file, std::uint64_t least = 0,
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
inline std::unique_ptr<parallel_run> in_segments(const bytes& file, std::size_t workers,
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
inline void expect_written(const parallel_run& run, const bytes& expected, std::size_t size,
                           const std::string& what) {
  const bytes& written = run.written();
  ASSERT_EQ(written.size(), size) << what;
  EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin())) << what;
}

}  // namespace vostrel::segment_cases
