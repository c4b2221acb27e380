// code_reader.h - delivers the code stream one code at a time, and reads a
// whole group where it lies in the input block.
//
// Codes are packed least significant bit first in groups: a group is read at
// the width in force when it starts and holds that many bytes, eight codes.
// A group is abandoned, its unread codes skipped, whenever the width grows or
// a reset is pending; the next code then opens a fresh group.
//
// read_next_code (code_reader.cpp) reads one code with these rules: when a
// group ends, the width step, and what it leaves in decoder_state (the
// group's bytes, bit_pos, bit_limit). The helpers below read a whole group
// where it lies by the same rules, and these places read groups with them;
// each must change with read_next_code:
//   * expansion.cpp: next_group and record_group;
//   * fast_path.h: fast_groups, which goes on through further groups;
//   * segment_scan.cpp: walk_group, segment_scan::follow (what a reset
//     and each code leave in the reader's state) and segment_scan::next;
//   * segment_walk.inc: follow_ordinary and group_is_ordinary.
// fast_path_test.cpp and segment_scan_test.cpp hold them to read_next_code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder/byte_input.h"
#include "decoder/code_limits.h"
#include "decoder/decoder_state.h"
#include "decoder/primitives.h"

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

// A group is taken in place when this many bytes are at hand: up to 16 for
// the group, and the 32-bit load of its last code reaches 2 bytes past it.
// Fewer, near the end of the input, and read_next_code takes the codes.
constexpr std::size_t in_place_bytes = 20;
static_assert((7 * largest_code_width) / 8 + 4 <= in_place_bytes,
              "the load of a widest group's last code stays in place");

// Whether a whole group, and the loads of its codes, lie in the input block.
VOSTREL_ALWAYS_INLINE bool input_guard(byte_input& input) {
  return input.make_available(in_place_bytes);
}

// Code k of a whole group of `width` bytes at g, which starts at bit
// k * width: one load, a shift and a mask, all constant where k and the
// width are.
VOSTREL_ALWAYS_INLINE unsigned code_at(const std::uint8_t* g, unsigned k, int width) {
  const unsigned bit = k * static_cast<unsigned>(width);
  return (load_le32(g + (bit >> 3)) >> (bit & 7)) & ((std::uint32_t{1} << width) - 1);
}

// Consumes the group of `width` bytes that lies at the input's next bytes
// (input_guard true), with no width step and nothing kept in the reader's
// state: for a walk that goes on through further groups of the same width.
// Returns where its bytes lie; they stay there until the next refill.
VOSTREL_ALWAYS_INLINE const std::uint8_t* consume_group(byte_input& input, int width) {
  const std::uint8_t* const g = input.next_bytes();
  input.consume(static_cast<std::size_t>(width));
  return g;
}

// Starts a group in place where read_next_code would start one (group_ends
// and input_guard true): the width step, then consume_group at the new
// width. Nothing is kept in the reader's state: that is left to keep_group,
// after the group's last code taken.
VOSTREL_ALWAYS_INLINE const std::uint8_t* step_width_and_consume_group(decoder_state& s,
                                                                       byte_input& input) {
  set_group_width(s);
  return consume_group(input, s.code_width);
}

// Consumes the group of the width in force that lies at the input's next
// bytes (input_guard true; the width step already made), and keeps at once
// what read_next_code leaves before its first code (keep_group, below): for
// a reader whose state may be copied mid-group. Returns where its bytes
// lie.
VOSTREL_ALWAYS_INLINE const std::uint8_t* consume_and_keep_group(decoder_state& s,
                                                                 byte_input& input);

// What read_next_code leaves in the group's bytes and bit_limit for a
// whole group of `width` bytes at g: group_buffer holds exactly its bytes
// (9 to 16, as two 8-byte copies that may overlap), while bytes past them
// keep what an earlier, wider group left there, for a one-byte final group
// to take.
VOSTREL_ALWAYS_INLINE void keep_group_bytes(decoder_state& s, const std::uint8_t* g, int width) {
  std::memcpy(s.group_buffer, g, 8);
  std::memcpy(s.group_buffer + width - 8, g + width - 8, 8);
  s.bit_limit = 7 * width + 1;
}

// All that read_next_code leaves once it has read `codes_read` codes of that
// group: its bytes, bit_limit, and bit_pos after those codes.
VOSTREL_ALWAYS_INLINE void keep_group(decoder_state& s, const std::uint8_t* g, int width,
                                      unsigned codes_read) {
  keep_group_bytes(s, g, width);
  s.bit_pos = static_cast<int>(codes_read) * width;
}

VOSTREL_ALWAYS_INLINE const std::uint8_t* consume_and_keep_group(decoder_state& s,
                                                                 byte_input& input) {
  const int width = s.code_width;
  const std::uint8_t* const g = input.next_bytes();
  keep_group(s, g, width, 0);
  input.consume(static_cast<std::size_t>(width));
  return g;
}

}  // namespace vostrel
