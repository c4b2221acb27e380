// header.h - the three bytes in front of every compressed stream.
#pragma once

#include "decoder/byte_io.h"

namespace vostrel {

constexpr int largest_code_width = 16;  // widest code this decoder takes

enum class header_status {
  ok,              // signature matched and the width is one we take
  not_compressed,  // first or second byte is not the signature (or missing)
  too_many_bits,   // the flags name a width above largest_code_width
  read_failed,     // the source reported a read error (see read_error())
};

struct header_result {
  header_status status = header_status::not_compressed;
  int flags = 0;      // the flags byte; -1 when the input ended before it
  int max_width = 0;  // flags & 0x1F, also for too_many_bits (31 after a missing flags byte)
};

// Reads the header one byte at a time: the second byte is read only when the
// first matched, the flags only when both did. The source is left just after
// the bytes consumed.
header_result read_header(byte_source& in);

}  // namespace vostrel
