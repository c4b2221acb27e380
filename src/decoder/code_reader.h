// code_reader.h - delivers the code stream one code at a time.
//
// Codes are packed least significant bit first in groups: a group is read at
// the width in force when it starts and holds that many bytes, eight codes.
// A group is abandoned, its unread codes skipped, whenever the width grows or
// a reset is pending; the next code then opens a fresh group.
#pragma once

#include <cstdint>
#include <cstring>

#include "decoder/byte_input.h"
#include "decoder/decoder_state.h"

namespace vostrel {

// Returns the next code (0 to 65535), or -1 when the code stream has ended,
// be it at the end of the input or at a read error (in.read_error() tells).
// Reads next_free_code, width_limit, reset_pending, max_width and code_space
// from `s`; updates code_width, width_limit, reset_pending, group_buffer,
// bit_pos and bit_limit.
int read_next_code(decoder_state& s, byte_input& in);

// Whether the next read_next_code starts a new group: a reset is pending,
// the group is used up, or the width must grow. The tests are signed: after
// a one-byte group bit_limit is zero or negative.
inline bool group_ends(const decoder_state& s) {
  return s.reset_pending > 0 || s.bit_pos >= s.bit_limit || s.next_free_code > s.width_limit;
}

// The width of a new group: one bit wider when next_free_code has passed
// width_limit (up to max_width, whose limit is code_space), and back to 9
// bits after a reset, which wins over a step made for the same group.
inline void set_group_width(decoder_state& s) {
  if (s.next_free_code > s.width_limit) {
    s.code_width += 1;
    s.width_limit = s.code_width == s.max_width ? s.code_space : (1 << s.code_width) - 1;
  }
  if (s.reset_pending > 0) {
    s.reset_pending = 0;
    s.code_width = 9;
    s.width_limit = 511;
  }
}

// What read_next_code leaves of a whole group of `width` bytes taken where it
// lies: group_buffer holds exactly its bytes (9 to 16, as two 8-byte copies
// that may overlap), while bytes past them keep what an earlier, wider group
// left there, for a one-byte final group to take.
inline void keep_group_bytes(decoder_state& s, const std::uint8_t* group, int width) {
  std::memcpy(s.group_buffer, group, 8);
  std::memcpy(s.group_buffer + width - 8, group + width - 8, 8);
  s.bit_limit = 7 * width + 1;
}

}  // namespace vostrel
