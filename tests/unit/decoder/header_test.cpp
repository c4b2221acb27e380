// header_test.cpp - the signature and flags check, and how far it reads.
#include "decoder/header.h"

#include <gtest/gtest.h>

#include "decoder/decoder_state.h"
#include "memory_byte_io.h"

namespace vostrel {
namespace {

using test::memory_source;

TEST(read_header, verdicts_and_bytes_consumed) {
  struct row {
    std::vector<std::uint8_t> bytes;
    header_status status;
    // Compared only when the signature matched; the 0 in the not_compressed rows is a filler.
    int max_width;
    std::size_t consumed;  // the second byte is read only after a good first
  };
  // The width is the low five bits of the flags byte: 0x90 & 0x1F is 16, the widest accepted, and
  // 0x91 gives 17, one too many. 0x60 has only bits above that field, so its width is 0 and it
  // still passes.
  const row rows[] = {
      {{0x1F, 0x9D, 0x90, 0x41}, header_status::ok, 16, 3},
      {{0x1F, 0x9D, 0x8C}, header_status::ok, 12, 3},
      {{0x1F, 0x9D, 0x60}, header_status::ok, 0, 3},
      {{0x1F, 0x9D, 0x91}, header_status::too_many_bits, 17, 3},
      {{0x1F, 0x9D}, header_status::too_many_bits, 31, 2},  // missing flags read as -1
      {{0x1E, 0x9D, 0x90}, header_status::not_compressed, 0, 1},
      {{0x1F, 0x9E, 0x90}, header_status::not_compressed, 0, 2},
      {{0x1F}, header_status::not_compressed, 0, 1},
      {{}, header_status::not_compressed, 0, 0},
  };
  for (const row& r : rows) {
    memory_source in(r.bytes);
    const header_result h = read_header(in);
    EXPECT_EQ(h.status, r.status) << testing::PrintToString(r.bytes);
    if (r.status != header_status::not_compressed) {
      EXPECT_EQ(h.max_width, r.max_width) << testing::PrintToString(r.bytes);
    }
    // In the four-byte row the position must stay at 3, so that the first byte of the code stream
    // is left for the expansion.
    EXPECT_EQ(in.position(), r.consumed) << testing::PrintToString(r.bytes);
  }
}

// A missing byte read as -1 has every bit set: the 0x80 bit turns block mode on and the low five
// bits give 31.
TEST(read_header, missing_flags_byte_sets_block_mode_and_width_31) {
  memory_source in({0x1F, 0x9D});
  const header_result h = read_header(in);
  EXPECT_EQ(h.status, header_status::too_many_bits);
  EXPECT_TRUE(h.block_mode);
  EXPECT_EQ(h.max_width, 31);
}

TEST(read_header, read_error_is_not_a_short_file) {
  // The offsets 0, 1 and 2 fail each header byte in turn. The same bytes merely missing would give
  // not_compressed for the first two and too_many_bits for the third.
  for (std::size_t fail_at = 0; fail_at < 3; ++fail_at) {
    memory_source in({0x1F, 0x9D, 0x90}, fail_at);
    EXPECT_EQ(read_header(in).status, header_status::read_failed) << fail_at;
  }
}

}  // namespace
}  // namespace vostrel
