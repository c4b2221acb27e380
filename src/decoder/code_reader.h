// code_reader.h - delivers the code stream one code at a time.
//
// Codes are packed least significant bit first in groups: a group is read at
// the width in force when it starts and holds that many bytes, eight codes.
// A group is abandoned, its unread codes skipped, whenever the width grows or
// a reset is pending; the next code then opens a fresh group.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/byte_io.h"
#include "decoder/decoder_state.h"

namespace vostrel {

// The compressed bytes after the header, taken from the source in large
// blocks so that a group costs a copy, not a read call.
class code_input {
 public:
  code_input(byte_source& source, std::uint8_t* block, std::size_t block_size)
      : source_(source), block_(block), block_size_(block_size) {}

  // Copies up to `size` bytes into `data`. Fewer arrive only at the end of the
  // input or after a read error (see read_error()).
  std::size_t read(std::uint8_t* data, std::size_t size);

  // The system's error code of a failed read of the source, or 0.
  int read_error() const { return source_.read_error(); }

 private:
  byte_source& source_;
  std::uint8_t* block_;        // bytes read from the source, not yet handed out
  std::size_t block_size_;     // capacity of block_
  std::size_t pos_ = 0;        // next byte of block_ to hand out
  std::size_t end_ = 0;        // bytes of block_ that hold data
  bool source_done_ = false;   // the source came back short: end of input or error
};

// Returns the next code (0 to 65535), or -1 when the code stream has ended,
// be it at the end of the input or at a read error (in.read_error() tells).
// Reads next_free_code, width_limit, reset_pending, max_width and code_space
// from `s`; updates code_width, width_limit, reset_pending, group_buffer,
// bit_pos and bit_limit.
int read_next_code(decoder_state& s, code_input& in);

}  // namespace vostrel
