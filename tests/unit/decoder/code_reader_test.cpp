// code_reader_test.cpp - groups, width steps, resets and the short-group quirks.
#include "decoder/code_reader.h"

#include <gtest/gtest.h>

#include "decoder/header.h"
#include "memory_byte_io.h"

namespace vostrel {
namespace {

using test::memory_source;

// The reader over `bytes` (the code stream alone), with a small block so that
// groups straddle block refills too.
struct reader {
  explicit reader(std::vector<std::uint8_t> bytes, int flags = 0x90,
                  std::size_t fail_at = static_cast<std::size_t>(-1))
      : source(std::move(bytes), fail_at),
        input(source, block, sizeof block),
        state(decoder_state_from_header(
            {header_status::ok, (flags & flags_block_mode) != 0, flags & flags_max_width})) {
    state.next_free_code = state.block_mode ? 257 : 256;
  }
  int next() { return read_next_code(state, input); }

  memory_source source;
  std::uint8_t block[5];
  byte_input input;
  decoder_state state;
};

TEST(read_next_code, worked_example_then_end_for_good) {
  reader r({0x41, 0x84, 0x04, 0x1C, 0x08});
  EXPECT_EQ(r.next(), 65);
  // The expansion makes an entry for every code after the first.
  for (const int expected : {66, 257, 259}) {
    EXPECT_EQ(r.next(), expected);
    r.state.next_free_code += 1;
  }
  EXPECT_EQ(r.state.bit_limit, 32);
  EXPECT_EQ(r.next(), -1);
  EXPECT_EQ(r.next(), -1);
  EXPECT_EQ(r.input.read_error(), 0);
}

TEST(read_next_code, full_group_is_eight_codes_then_a_new_group) {
  // Two groups of 9 bytes: the first holds codes 1..8, the second starts
  // with code 0x1FF.
  std::vector<std::uint8_t> bytes = {0x01, 0x04, 0x0C, 0x20, 0x50, 0xC0, 0xC0, 0x01, 0x04,
                                     0xFF, 0x01, 0,    0,    0,    0,    0,    0,    0};
  reader r(bytes);
  for (int code = 1; code <= 8; ++code) EXPECT_EQ(r.next(), code);
  EXPECT_EQ(r.state.bit_limit, 7 * 9 + 1);
  EXPECT_EQ(r.next(), 0x1FF);
  EXPECT_EQ(r.source.position(), bytes.size());
}

TEST(read_next_code, width_schedule) {
  struct row {
    int flags, code_width, width_limit, next_free_code;
    int new_width, new_limit;
  };
  const row rows[] = {
      {0x90, 9, 511, 512, 10, 1023},        // grows one bit
      {0x90, 15, 32767, 32768, 16, 65536},  // at the maximum the limit is the code space
      {0x8C, 11, 2047, 2048, 12, 4096},
      {0x89, 9, 511, 512, 10, 1023},  // width 9 still grows, to 10: 10 is not the maximum
      {0x90, 9, 511, 511, 9, 511},    // not past the limit yet
  };
  for (const row& w : rows) {
    reader r(std::vector<std::uint8_t>(32, 0), w.flags);
    r.state.code_width = w.code_width;
    r.state.width_limit = w.width_limit;
    r.state.next_free_code = w.next_free_code;
    EXPECT_EQ(r.next(), 0);
    EXPECT_EQ(r.state.code_width, w.new_width);
    EXPECT_EQ(r.state.width_limit, w.new_limit);
  }
}

TEST(read_next_code, width_step_abandons_the_rest_of_the_group) {
  // A 9-byte group of which one code is used, then a 10-bit group whose
  // first code is 1023.
  std::vector<std::uint8_t> bytes(9, 0x55);
  bytes[0] = 0x41;
  bytes[1] = 0x00;
  bytes.insert(bytes.end(), {0xFF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0});
  reader r(bytes);
  r.state.next_free_code = 511;
  EXPECT_EQ(r.next(), 0x41);
  r.state.next_free_code = 512;
  EXPECT_EQ(r.next(), 1023);
  EXPECT_EQ(r.state.code_width, 10);
}

TEST(read_next_code, reset_returns_to_nine_bits_in_a_fresh_group) {
  std::vector<std::uint8_t> bytes(16, 0);  // one 16-bit group, first code 0x0100
  bytes[1] = 0x01;
  bytes.insert(bytes.end(), {0x43, 0x00, 0, 0, 0, 0, 0, 0, 0});  // 9-bit group: 'C'
  reader r(bytes);
  r.state.code_width = 16;
  r.state.width_limit = 65536;
  r.state.next_free_code = 40000;
  EXPECT_EQ(r.next(), 256);
  r.state.reset_pending = 1;
  r.state.next_free_code = 256;
  EXPECT_EQ(r.next(), 'C');
  EXPECT_EQ(r.state.code_width, 9);
  EXPECT_EQ(r.state.width_limit, 511);
  EXPECT_EQ(r.state.reset_pending, 0);
}

TEST(read_next_code, short_final_group_yields_its_whole_codes) {
  // Three bytes at 9 bits: two whole codes (18 of 24 bits), no third.
  reader r({0x41, 0x84, 0x00});
  EXPECT_EQ(r.next(), 0x41);
  EXPECT_EQ(r.next(), 0x42);
  EXPECT_EQ(r.next(), -1);
}

TEST(read_next_code, one_byte_group_takes_high_bits_from_the_stale_buffer) {
  // A full 16-bit group whose byte 1 is 0xAB, then a single byte 0x12: the
  // lone code is 0x12 with 0xAB above it, and bit_limit goes negative.
  std::vector<std::uint8_t> bytes(16, 0);
  bytes[1] = 0xAB;
  bytes.push_back(0x12);
  reader r(bytes);
  r.state.code_width = 16;
  r.state.width_limit = 65536;
  r.state.next_free_code = 65536;
  EXPECT_EQ(r.next(), 0xAB00);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(r.next(), 0);
  EXPECT_EQ(r.next(), 0xAB12);
  EXPECT_EQ(r.state.bit_limit, 9 - 16);
  EXPECT_EQ(r.next(), -1);
}

TEST(read_next_code, one_byte_first_group_reads_zero_high_bits) {
  reader r({0xC1});
  EXPECT_EQ(r.next(), 0xC1);
  EXPECT_EQ(r.state.bit_limit, 0);
  EXPECT_EQ(r.next(), -1);
}

TEST(read_next_code, read_error_ends_the_codes_and_is_told) {
  reader r({0x41, 0x84, 0x04, 0x1C, 0x08, 0, 0, 0, 0, 0x41, 0}, 0x90, 9);
  int codes = 0;
  while (r.next() >= 0) ++codes;
  EXPECT_EQ(codes, 8);
  EXPECT_EQ(r.input.read_error(), EIO);
}

}  // namespace
}  // namespace vostrel
