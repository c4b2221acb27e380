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

  // Makes at least `size` unread bytes lie together in the block, moving the
  // unread rest to its start and reading more when fewer are left. Returns
  // false when the input ends (or the block is too small) before that many.
  // The bytes are then at next_bytes() until consume() or the next read.
  bool make_available(std::size_t size) {
    return end_ - pos_ >= size || refill(size);
  }
  const std::uint8_t* next_bytes() const { return block_ + pos_; }
  void consume(std::size_t size) { pos_ += size; }

 private:
  bool refill(std::size_t size);  // make_available() when too few are left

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

// Whether the next read_next_code starts a new group: a reset is pending,
// the group is used up, or the width must grow. The tests are signed: after
// a one-byte group bit_limit is zero or negative.
inline bool group_ends(const decoder_state& s) {
  return s.reset_pending > 0 || s.bit_pos >= s.bit_limit ||
         s.next_free_code > s.width_limit;
}

// The width of a new group: one bit wider when next_free_code has passed
// width_limit (up to max_width, whose limit is code_space), and back to 9
// bits after a reset, which wins over a step made for the same group.
inline void set_group_width(decoder_state& s) {
  if (s.next_free_code > s.width_limit) {
    s.code_width += 1;
    s.width_limit = s.code_width == s.max_width ? s.code_space
                                                : (1 << s.code_width) - 1;
  }
  if (s.reset_pending > 0) {
    s.reset_pending = 0;
    s.code_width = 9;
    s.width_limit = 511;
  }
}

}  // namespace vostrel
