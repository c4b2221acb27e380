// header.cpp - signature and flags check.
#include "decoder/header.h"

namespace vostrel {

namespace {

// One byte as a value 0-255, or -1 at the end of input (like getc).
// A read error is told apart by the caller through read_error().
int next_byte(byte_source& in) {
  std::uint8_t b = 0;
  return in.read(&b, 1) == 1 ? b : -1;
}

}  // namespace

header_result read_header(byte_source& in) {
  header_result r;
  const auto failed = [&] {
    r.status = in.read_error() != 0 ? header_status::read_failed : header_status::not_compressed;
    return r;
  };
  if (next_byte(in) != signature_first) return failed();
  if (next_byte(in) != signature_second) return failed();

  // A missing flags byte reads as -1, all bits set: a width of 31, refused.
  const int flags = next_byte(in);
  if (flags < 0 && in.read_error() != 0) {
    r.status = header_status::read_failed;
    return r;
  }
  r.block_mode = (flags & flags_block_mode) != 0;
  r.max_width = flags & flags_max_width;
  r.status = r.max_width > largest_code_width ? header_status::too_many_bits : header_status::ok;
  return r;
}

}  // namespace vostrel
