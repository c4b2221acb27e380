// byte_input.cpp - block reads of the source, and their end.
#include "decoder/byte_input.h"

#include <algorithm>
#include <cstring>

namespace vostrel {

std::size_t byte_input::read(std::uint8_t* data, std::size_t size) {
  std::size_t delivered = 0;
  while (delivered < size) {
    if (pos_ == end_) {
      // A short read means the end of input or an error: never ask again, so
      // a source that would deliver more after its end is not mixed in.
      if (source_done_) break;
      end_ = source_.read(block_, block_size_);
      bytes_read_ += end_;
      pos_ = 0;
      source_done_ = end_ < block_size_;
      if (end_ == 0) break;
    }
    const std::size_t n = std::min(size - delivered, end_ - pos_);
    std::memcpy(data + delivered, block_ + pos_, n);
    pos_ += n;
    delivered += n;
  }
  return delivered;
}

bool byte_input::refill(std::size_t size) {
  if (source_done_ || size > block_size_) return false;
  std::memmove(block_, block_ + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  // As in read(): a short read is the end, and the source is not asked again.
  const std::size_t wanted = block_size_ - end_;
  const std::size_t got = source_.read(block_ + end_, wanted);
  end_ += got;
  bytes_read_ += got;
  source_done_ = got < wanted;
  return end_ >= size;
}

}  // namespace vostrel
