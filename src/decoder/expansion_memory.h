// expansion_memory.h - all the memory one expansion uses: its parts, and
// large pages for the big blocks (their sizes are in block_sizes.h).
//
// Everything is taken once, before the expansion starts, and may serve any
// number of expansions after it: each lays out what it needs afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "decoder/block_sizes.h"

namespace vostrel {

// One part of the area below: where it starts and how many elements it
// holds. It owns nothing; moved from, it is empty, as the
// memory it was moved with now belongs elsewhere.
template <typename T>
class memory_part {
 public:
  memory_part() = default;
  memory_part(T* data, std::size_t size) : data_(data), size_(size) {}
  memory_part(memory_part&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  memory_part& operator=(memory_part&& other) noexcept {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

// Gives back an area taken whole and aligned to a large page.
struct large_page_area_release {
  void operator()(std::uint8_t* p) const noexcept;
};

// The expansion's memory: one area of whole large pages, aligned to one,
// carved into the parts below, so that the system can back it with a few
// large pages (one fault each when first touched) and it is taken and given
// back in one piece. Each output block has a large page of its own; the
// tables, the decode stack and the input block share the last one. Under
// the address sanitizer the bytes between the parts are poisoned, so that
// an overrun from one into the next is reported.
struct expansion_memory {
  // The dictionary: entry c (c >= 256) is the string of prefix_table[c]
  // followed by the byte suffix_table[c].
  memory_part<std::uint16_t> prefix_table;  // entry c: code of its string without the last byte
  memory_part<std::uint8_t> suffix_table;   // entry c: last byte of its string (c itself below 256)
  memory_part<std::uint8_t> decode_stack;   // a string is built here back to front

  // Where each entry's string was last written (string_entry.h).
  memory_part<std::uint32_t> string_table;  // entry c: its place and length, or 0 when
                                            // it must be built by walking its chain
  memory_part<std::uint16_t> length_table;  // entry c: length of a string too long for
                                            // string_table to hold

  // The bytes on their way in and out (block_sizes.h, output_window.h).
  memory_part<std::uint8_t> input_block;   // compressed bytes read ahead in one block
  memory_part<std::uint8_t> output_block;  // expanded bytes gathered for large writes; its
                                           // last part stays as a window of recent output
  memory_part<std::uint8_t> spare_block;   // where the expansion goes on while the sink
                                           // may still read output_block; the two swap

  // The area that holds every part above. Only the length table starts
  // zeroed (no expansion lays it); every expansion lays the other tables
  // afresh, and every other part is written before it is read.
  std::unique_ptr<std::uint8_t[], large_page_area_release> area;
};

// Told of each block that takes whole large pages (aligned, `size` a whole
// number of them) before anything touches it, so that it can ask the system
// for large pages there.
using large_block_hint = void (*)(void* data, std::size_t size);

// Sizes and allocates every part of `m`. Returns false when the memory
// cannot be had, leaving `m` empty. `hint`, when given, sees the whole area.
bool allocate_expansion_memory(expansion_memory& m, large_block_hint hint = nullptr);

}  // namespace vostrel
