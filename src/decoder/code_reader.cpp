// code_reader.cpp - groups, the width schedule and bit extraction.
#include "decoder/code_reader.h"

namespace vostrel {

namespace {

// Entry k has the k low bits set.
constexpr std::uint8_t low_bit_masks[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

}  // namespace

int read_next_code(decoder_state& s, byte_input& in) {
  // All tests here are signed (see group_ends): an unsigned test would keep
  // extracting from stale bytes after a one-byte group.
  if (group_ends(s)) {
    set_group_width(s);
    // Bytes past those read keep what an earlier group left in the buffer.
    const int got =
        static_cast<int>(in.read(s.group_buffer, static_cast<std::size_t>(s.code_width)));
    if (got == 0) {
      // bit_pos stays as it is, never negative, so every later call lands
      // here again and returns -1 again.
      s.bit_limit = 0;
      return -1;
    }
    s.bit_pos = 0;
    s.bit_limit = 8 * got - (s.code_width - 1);
  }

  // The first code of a group is taken even when a one-byte group holds only
  // 8 of its bits: the rest come from byte 1 as the previous group left it.
  const std::uint8_t* b = s.group_buffer + (s.bit_pos >> 3);
  const int r = s.bit_pos & 7;
  int value = b[0] >> r;
  int shift = 8 - r;
  int bits_left = s.code_width + r - 8;
  if (bits_left >= 8) {
    value |= b[1] << shift;
    shift += 8;
    bits_left -= 8;
    ++b;
  }
  // With no bits left the third byte adds nothing; not reading it keeps a
  // 16-bit code at bit 112 inside the 16-byte buffer.
  if (bits_left > 0) value |= (b[1] & low_bit_masks[bits_left]) << shift;
  s.bit_pos += s.code_width;
  return value & 0xFFFF;
}

}  // namespace vostrel
