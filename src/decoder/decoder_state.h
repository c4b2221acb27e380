// decoder_state.h - everything the code reader and the expansion share.
//
// One decoder_state serves one expansion; make a fresh one for the next. The
// numbers are plain signed ints on purpose: the reader compares them signed,
// and a one-byte final group drives bit_limit to zero or below.
#pragma once

#include <cstdint>

#include "decoder/header.h"

namespace vostrel {

struct decoder_state {
  // From the header, fixed for the stream.
  int max_width = 0;        // largest code width (0 to 16 once accepted)
  int code_space = 0;       // 1 << max_width; entries are made only below it
  bool block_mode = false;  // code 256 resets the dictionary

  // The reader's width schedule and the dictionary's fill, moved by every code.
  int code_width = 9;      // width in bits of the codes of the current group
  int width_limit = 511;   // largest next_free_code before the width must grow
  int next_free_code = 0;  // the dictionary slot the next new entry takes
  int reset_pending = 0;   // > 0 after a reset code until the reader has acted on it

  // The current group.
  // Room for the widest group; never cleared, so a short group leaves
  // older bytes behind it.
  std::uint8_t group_buffer[largest_code_width] = {};
  int bit_pos = 0;    // bit of group_buffer where the next code starts
  int bit_limit = 0;  // a new group starts once bit_pos >= bit_limit
};

// A state ready for expansion, with the header's fields. The width is that
// of an accepted header (at most 16), so that code_space is defined.
inline decoder_state decoder_state_from_header(const header_result& h) {
  decoder_state s;
  s.block_mode = h.block_mode;
  s.max_width = h.max_width;
  s.code_space = 1 << h.max_width;
  return s;
}

}  // namespace vostrel
