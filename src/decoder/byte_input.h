// byte_input.h - the compressed bytes after the header, read ahead in blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/byte_io.h"

namespace vostrel {

// Takes the source's bytes in large blocks, so that a group costs a copy,
// not a read call, and so that a whole group can be read where it lies.
class byte_input {
 public:
  byte_input(byte_source& source, std::uint8_t* block, std::size_t block_size)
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
  bool make_available(std::size_t size) { return end_ - pos_ >= size || refill(size); }
  const std::uint8_t* next_bytes() const { return block_ + pos_; }
  std::size_t available() const { return end_ - pos_; }  // unread bytes in the block
  void consume(std::size_t size) { pos_ += size; }

  // Bytes handed out so far (by read() or consume()), counted from where the
  // source stood when this input was made.
  std::uint64_t position() const { return bytes_read_ - (end_ - pos_); }

 private:
  bool refill(std::size_t size);  // make_available() when too few are left

  byte_source& source_;
  std::uint8_t* block_;           // bytes read from the source, not yet handed out
  std::size_t block_size_;        // capacity of block_
  std::size_t pos_ = 0;           // next byte of block_ to hand out
  std::size_t end_ = 0;           // bytes of block_ that hold data
  bool source_done_ = false;      // the source came back short: end of input or error
  std::uint64_t bytes_read_ = 0;  // bytes read from the source so far
};

}  // namespace vostrel
