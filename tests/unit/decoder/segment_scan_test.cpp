// segment_scan_test.cpp - the scan's segment starts: each expands alone to
// the one-thread bytes where the expansion stops at the next one, both walks
// find the same, short segments join the next, and no start is offered
// where a fresh dictionary would read the codes after it otherwise.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "segment_cases.h"

namespace vostrel::segment_cases {
namespace {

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

// Codes a fresh dictionary reads otherwise than the stream's own: no start
// is offered before them. Each stream holds its case between runs of
// literals long enough that its resets are far enough apart to be offered
// as starts, so that the runs in segments reach it; the bytes and the
// verdict are those of one thread wherever it lies.
TEST(segment_scan, no_start_where_a_fresh_dictionary_reads_on_otherwise) {
  const auto run = [](int count, int first) {
    std::vector<test::code_token> t;
    for (int i = 0; i < count; ++i) t.push_back({'a' + (first + i * 7) % 26});
    return t;
  };
  const auto join = [](std::initializer_list<std::vector<test::code_token>> parts) {
    std::vector<test::code_token> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  using tokens = std::vector<test::code_token>;
  const struct {
    const char* name;
    int flags;
    std::vector<test::code_token> codes;
  } cases[] = {
      // 256 right after a reset names the entry the old dictionary is
      // making; a fresh one has no entry 256 yet.
      {"256 after a reset", 0x90,
       join({run(3000, 0), tokens{{256}, {256}}, run(3000, 1), tokens{{256}}, run(3000, 2)})},
      {"256 after a reset, 12 bits", 0x8C,
       join({run(3000, 0), tokens{{256}, {'q'}}, run(3000, 1), tokens{{256}, {256}}, run(3000, 2),
             tokens{{256}, {'r'}}, run(3000, 3)})},
      // Below 9 bits no entry is made, and the code after a reset may be a
      // reset again: a start there would not read the stream as it stands.
      {"8 bits, resets", 0x88,
       join({run(600, 0), tokens{{256}, {'b'}, {257}}, run(600, 1), tokens{{256}, {256}, {'c'}},
             run(600, 2), tokens{{256}, {'d'}}, run(600, 3)})},
      {"0 bits, resets", 0x80,
       join({run(600, 0), tokens{{256}, {'b'}, {257}}, run(600, 1), tokens{{256}, {'c'}},
             run(600, 2)})},
  };
  for (const auto& c : cases) {
    const bytes file = test::lay_out(c.flags, c.codes);
    const outcome whole = one_thread(file);
    for (const std::size_t workers : {2u, 5u}) {
      const std::string what = std::string(c.name) + " workers " + std::to_string(workers);
      const auto segments = in_segments(file, workers, 0);
      EXPECT_EQ(segments->result.status, whole.status) << what;
      expect_written(*segments, whole.bytes, whole.bytes.size(), what);
    }
  }
}

}  // namespace
}  // namespace vostrel::segment_cases
