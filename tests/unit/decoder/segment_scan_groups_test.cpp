// segment_scan_groups_test.cpp - the scan's starts against the resets that the
// expansion itself meets, on streams that stay full at 16 bits (where the
// scan takes four groups at a time) with a reset at every place in such a
// run of groups, by both walks.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "compressor.h"
#include "decoder/expansion.h"
#include "decoder/header.h"
#include "decoder/segment_scan.h"
#include "memory_byte_io.h"
#include "positioned_memory_io.h"
#include "sample_data.h"

namespace vostrel {
namespace {

using test::bytes;

// Every reset the expansion meets: the count so far and where the input
// stood, as a worker's stop is told them. It never stops.
class every_reset final : public reset_stop {
 public:
  every_reset() { ask_from = 1; }
  bool stop_at(std::uint64_t resets, std::uint64_t input_offset) override {
    met.emplace_back(resets, input_offset);
    return false;
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> met;
};

header_result header_of(const bytes& file) {
  test::memory_source in(file);
  return read_header(in);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> resets_met(const bytes& file) {
  test::offset_source in(file.data() + header_size, file.size() - header_size, 0);
  expansion_memory memory;
  EXPECT_TRUE(allocate_expansion_memory(memory));
  test::memory_sink out;
  every_reset stop;
  decoder_state state = decoder_state_from_header(header_of(file));
  EXPECT_EQ(expand_codes_until(state, memory, in, out, stop), expand_status::ok);
  return stop.met;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> starts_found(const bytes& file,
                                                                  bool vector_walk) {
  test::offset_source in(file.data() + header_size, file.size() - header_size, 0);
  segment_scan scan(header_of(file), in, 0, vector_walk);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> starts;
  segment_start s;
  while (scan.next(s)) starts.emplace_back(s.resets, s.input_offset);
  EXPECT_TRUE(scan.followed_to_end());
  return starts;
}

TEST(segment_scan, finds_every_reset_of_a_full_dictionary_wherever_it_falls) {
  // 65279 codes fill the dictionary after a reset; a reset after 65279 + m
  // codes falls m codes into the full run, so m = 1..40 puts one at every
  // place of four groups (32 codes), and past them. Random bytes keep the
  // encoder from resetting by ratio in between.
  std::vector<std::pair<std::string, bytes>> streams;
  for (unsigned m = 1; m <= 40; ++m) {
    const bytes data = test::random_bytes(200000 + 997 * m, m);
    streams.emplace_back("reset after 65279 + " + std::to_string(m),
                         test::compress(data.data(), data.size(), {16, true, false, 65279 + m}));
  }
  const bytes noise = test::random_bytes(1500000, 41);
  streams.emplace_back("resets by ratio",
                       test::compress(noise.data(), noise.size(), {16, true, true}));
  for (const auto& [name, file] : streams) {
    const auto met = resets_met(file);
    ASSERT_FALSE(met.empty()) << name;
    for (const bool vector_walk : {true, false}) {
      EXPECT_EQ(starts_found(file, vector_walk), met) << name << ", vector walk " << vector_walk;
    }
  }
}

}  // namespace
}  // namespace vostrel
