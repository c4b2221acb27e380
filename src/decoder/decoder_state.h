// decoder_state.h - everything the code reader and the expansion share.
//
// One decoder_state serves one expansion; make a fresh one for the next. The
// fields are plain signed ints on purpose: the reader compares them signed,
// and a one-byte final group drives bit_limit to zero or below.
#pragma once

#include <cstdint>

namespace vostrel {

struct decoder_state {
  int max_width = 0;       // largest code width: flags & 0x1F (0 to 16 once accepted)
  int code_space = 0;      // 1 << max_width; entries are made only below it
  int block_mode = 0;      // flags & 0x80: 0x80 when code 256 resets the dictionary
  int code_width = 9;      // width in bits of the codes of the current group
  int width_limit = 511;   // largest next_free_code before the width must grow
  int next_free_code = 0;  // the dictionary slot the next new entry takes
  int reset_pending = 0;   // > 0 after a reset code until the reader has acted on it
  std::uint8_t group_buffer[16] = {};  // the current group; never cleared, so a
                                       // short group leaves older bytes behind it
  int bit_pos = 0;         // bit of group_buffer where the next code starts
  int bit_limit = 0;       // a new group starts once bit_pos >= bit_limit
};

// A state ready for expansion, with the header fields taken from `flags`
// (the third byte of the file, or -1 when the file ended before it).
inline decoder_state decoder_state_from_flags(int flags) {
  decoder_state s;
  s.block_mode = flags & 0x80;
  s.max_width = flags & 0x1F;
  s.code_space = 1 << s.max_width;
  return s;
}

}  // namespace vostrel
