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
#include <vector>

#include "decoder/block_sizes.h"

namespace vostrel {

// Makes a vector's bytes without zeroing them: a byte_block's pages are then
// touched only when the expansion first writes there (and each byte is
// written before it counts), instead of all at once before it starts.
template <typename T>
struct uninitialized_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = uninitialized_allocator<U>;
  };
  uninitialized_allocator() = default;
  template <typename U>
  explicit uninitialized_allocator(const uninitialized_allocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  T* allocate(std::size_t n) {
    if (!takes_large_pages(n * sizeof(T))) return std::allocator<T>::allocate(n);
    return static_cast<T*>(
        ::operator new (large_page_span(n * sizeof(T)), std::align_val_t{large_page_size}));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (!takes_large_pages(n * sizeof(T))) return std::allocator<T>::deallocate(p, n);
    ::operator delete (p, std::align_val_t{large_page_size});
  }
};
using byte_block = std::vector<std::uint8_t, uninitialized_allocator<std::uint8_t>>;

// The expansion's memory.
struct expansion_memory {
  // The dictionary: entry c (c >= 256) is the string of prefix_table[c]
  // followed by the byte suffix_table[c].
  std::vector<std::uint16_t> prefix_table;  // entry c: code of its string without the last byte
  std::vector<std::uint8_t> suffix_table;   // entry c: last byte of its string (c itself below 256)
  byte_block decode_stack;                  // a string is built here back to front

  // Where each entry's string was last written (string_entry.h).
  std::vector<std::uint32_t> string_table;  // entry c: its place and length, or 0 when
                                            // it must be built by walking its chain
  std::vector<std::uint16_t> length_table;  // entry c: length of a string too long for
                                            // string_table to hold

  // The bytes on their way in and out (block_sizes.h, output_window.h).
  byte_block input_block;   // compressed bytes read ahead in one block
  byte_block output_block;  // expanded bytes gathered for large writes; its
                            // last part stays as a window of recent output
  byte_block spare_block;   // where the expansion goes on while the sink
                            // may still read output_block; the two swap
};

// Told of each block that takes whole large pages (aligned, `size` a whole
// number of them) before anything touches it, so that it can ask the system
// for large pages there.
using large_block_hint = void (*)(void* data, std::size_t size);

// Sizes and allocates every part of `m`. Returns false when the memory
// cannot be had, leaving `m` empty. `hint`, when given, sees the two output
// blocks.
bool allocate_expansion_memory(expansion_memory& m, large_block_hint hint = nullptr);

}  // namespace vostrel
