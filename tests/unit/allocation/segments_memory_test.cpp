// segments_memory_test.cpp - the segments on several workers under an
// allocator that fails on request and counts what is live: whatever fails,
// the bytes are those of one thread and nothing is kept, and a worker takes
// its memory only once there is a segment for it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "code_writer.h"
#include "compressor.h"
#include "decoder/expansion.h"
#include "decoder/header.h"
#include "decoder/parallel_expansion.h"
#include "decoder/segment_scan.h"
#include "failing_allocator.h"
#include "memory_byte_io.h"
#include "positioned_memory_io.h"
#include "sample_data.h"

namespace vostrel {
namespace {

using namespace failing_allocator;  // NOLINT: the counters are the tests' own

TEST(allocation, segments_come_out_whole_whatever_allocation_fails) {
  // Every allocation the segment expansion makes after it starts fails in
  // turn, alone or with all after it (the memory is gone), on several
  // numbers of workers: the bytes are still those of one thread, with no
  // escaped exception and nothing kept.
  // Small enough to run a few hundred times under the sanitizers, with a
  // dozen segments or more.
  const std::vector<std::uint8_t> data = test::mixed(150000, 1);
  const std::vector<std::uint8_t> file = test::compress(data.data(), data.size(), {9, true, true});
  test::memory_source whole(file);
  const header_result header = read_header(whole);
  ASSERT_EQ(header.status, header_status::ok);
  const std::uint8_t* stream = file.data() + header_size;
  const std::size_t stream_size = file.size() - header_size;
  {
    test::offset_source probe(stream, stream_size, 0);
    segment_scan scan(header, probe, 0);
    segment_start start;
    int starts = 0;
    while (scan.next(start)) ++starts;
    ASSERT_GE(starts, 3) << "too few segments to share out";
  }
  for (const bool once : {true, false}) {
    for (const std::size_t workers : {2u, 5u}) {
      bool struck = true;
      for (long k = 0; struck; ++k) {
        SCOPED_TRACE(testing::Message()
                     << "fail once " << once << " workers " << workers << " from allocation " << k);
        const long long live_before = live_bytes;
        expansion_result r;
        test::memory_sink out;
        out.bytes.reserve(data.size());  // the sink itself allocates nothing
        {
          std::vector<expansion_memory> memory(workers);
          ASSERT_TRUE(allocate_expansion_memory(memory[0]));
          test::offset_source scan(stream, stream_size, 0);
          test::offset_source_maker sources(stream, stream_size);
          fail_once = once;
          allocations_until_failure = k;
          r = expand_in_segments(header, scan, sources, out, memory, 0);
          // Still counting down: the run needed fewer allocations than k.
          struck = allocations_until_failure <= 0;
          allocations_until_failure = -1;
        }
        EXPECT_EQ(r.status, expand_status::ok);
        EXPECT_TRUE(out.bytes == data);
        EXPECT_EQ(live_bytes, live_before + static_cast<long long>(out.bytes.capacity()));
      }
    }
  }
}

TEST(allocation, a_worker_takes_memory_only_once_there_is_a_segment_for_it) {
  // A stream without resets is one segment: the workers but the first take
  // no memory. One with a single reset far in is two: one more may take it
  // (none, where the first worker is on to the second segment already).
  long long one_worker = 0;
  {
    const long long before = live_bytes;
    expansion_memory probe;
    ASSERT_TRUE(allocate_expansion_memory(probe));
    one_worker = live_bytes - before;
  }
  std::vector<test::code_token> one_reset;
  for (int i = 0; i < 6001; ++i) one_reset.push_back({i == 3000 ? 256 : 'a' + i * 7 % 26});
  const std::vector<std::uint8_t> data = test::text_like(300000, 2);
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    long long most_others;  // the other workers' memory at most, in workers
  } cases[] = {
      {"no resets", test::compress(data.data(), data.size(), {12, true, false}), 0},
      {"one reset", test::lay_out(0x90, one_reset), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::memory_source whole(c.file);
    const header_result header = read_header(whole);
    ASSERT_EQ(header.status, header_status::ok);
    const std::uint8_t* stream = c.file.data() + header_size;
    const std::size_t stream_size = c.file.size() - header_size;
    std::vector<expansion_memory> memory(5);
    ASSERT_TRUE(allocate_expansion_memory(memory[0]));
    test::offset_source scan(stream, stream_size, 0);
    test::offset_source_maker sources(stream, stream_size);
    test::counting_sink out;
    const long long before = live_bytes;
    peak_live_bytes = before;
    const expansion_result r = expand_in_segments(header, scan, sources, out, memory, 0);
    EXPECT_EQ(r.status, expand_status::ok);
    const long long others = peak_live_bytes - before;
    EXPECT_LT(others, (c.most_others + 1) * one_worker);
  }
}

}  // namespace
}  // namespace vostrel
