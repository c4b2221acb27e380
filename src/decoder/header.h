// header.h - the three bytes in front of every compressed stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/byte_io.h"
#include "decoder/code_limits.h"

namespace vostrel {

// The two signature bytes, and the fields of the flags byte that follows.
// Bits 5 and 6 of the flags are not looked at.
constexpr int signature_first = 0x1F;
constexpr int signature_second = 0x9D;
constexpr int flags_block_mode = 0x80;  // code 256 resets the dictionary
constexpr int flags_max_width = 0x1F;   // the largest code width, in bits
// The code stream starts right after them.
constexpr std::size_t header_size = 3;

enum class header_status {
  ok,              // signature matched and the width is one we take
  not_compressed,  // first or second byte is not the signature (or missing)
  too_many_bits,   // the flags name a width above largest_code_width
  read_failed,     // the source reported a read error (see read_error())
};

// The header as the expansion needs it: the flags byte is decoded here and
// nowhere else.
struct header_result {
  header_status status = header_status::not_compressed;
  bool block_mode = false;  // flags & flags_block_mode
  int max_width = 0;        // flags & flags_max_width, also for too_many_bits
};

// Reads the header one byte at a time: the second byte is read only when the
// first matched, the flags only when both did. The source is left just after
// the bytes consumed. A missing flags byte reads as all bits set (block mode
// and a width of 31, refused as too_many_bits).
header_result read_header(byte_source& in);

}  // namespace vostrel
