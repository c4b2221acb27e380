// expansion.h - turns the code stream into the expanded bytes.
//
// The dictionary lives in two parallel tables: an entry c (c >= 256) stands
// for the string of prefix_table[c] followed by the byte suffix_table[c].
// Each code after the first makes one entry from the previous code and the
// first byte of the current string, while there is room below code_space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "decoder/byte_io.h"
#include "decoder/decoder_state.h"

namespace vostrel {

// Entries of each table: every code of up to 16 bits has its slot, so no
// stream, however small or however broken, can index past the tables.
constexpr int table_entries = 65536;

// The longest prefix chain a sound dictionary can have visits each entry at
// or above 256 at most once; a string is that chain, its first byte and the
// one extra byte of a code that names the entry being made.
constexpr std::size_t decode_stack_size = table_entries - 256 + 2;

// The large page of the systems the program runs on.
constexpr std::size_t large_page_size = std::size_t{2} << 20;

// A block of at least half a large page is allocated as whole large pages,
// aligned to one: the system can then back it with a few large pages, each
// one fault when first touched, instead of hundreds of small ones.
constexpr bool takes_large_pages(std::size_t bytes) { return bytes >= large_page_size / 2; }
constexpr std::size_t large_page_span(std::size_t bytes) {
  return (bytes + large_page_size - 1) / large_page_size * large_page_size;
}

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
        ::operator new(large_page_span(n * sizeof(T)), std::align_val_t{large_page_size}));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (!takes_large_pages(n * sizeof(T))) return std::allocator<T>::deallocate(p, n);
    ::operator delete(p, std::align_val_t{large_page_size});
  }
};
using byte_block = std::vector<std::uint8_t, uninitialized_allocator<std::uint8_t>>;

// All memory one expansion uses, taken once before it starts.
struct code_tables {
  std::vector<std::uint16_t> prefix_table;  // entry c: code of its string without the last byte
  std::vector<std::uint8_t> suffix_table;   // entry c: last byte of its string (c itself below 256)
  byte_block decode_stack;                  // a string is built here back to front
  byte_block input_block;                   // compressed bytes read ahead in one block
  byte_block output_block;                  // expanded bytes gathered for large writes; its
                                            // last part stays as a window of recent output
  byte_block spare_block;                   // where the expansion goes on while the sink
                                            // may still read output_block; the two swap
  std::vector<std::uint32_t> string_table;  // entry c: where in the block being filled
                                            // its string was last written, and its length;
                                            // 0 when it must be built the literal way (see
                                            // expansion.cpp)
  std::vector<std::uint16_t> length_table;  // entry c: length of a string too long for
                                            // string_table to hold
};

// Told of each block that takes whole large pages (aligned, `size` a whole
// number of them) before anything touches it, so that it can ask the system
// for large pages there.
using large_block_hint = void (*)(void* data, std::size_t size);

// Sizes and allocates every buffer of `t`. Returns false when the memory
// cannot be had, leaving `t` empty. `hint`, when given, sees the two output
// blocks.
bool allocate_code_tables(code_tables& t, large_block_hint hint = nullptr);

enum class expand_status {
  ok,                   // the code stream ended and every byte was written
  corrupt_input,        // a code no sound stream contains (see expand_codes)
  input_read_failed,    // the source reported a read error (source.read_error())
  output_write_failed,  // the sink refused bytes (sink.write_error())
};

// Expands the code stream that follows the header. `s` comes from
// decoder_state_from_flags; `t` from allocate_code_tables (it may be reused,
// the dictionary is laid afresh). Stops at the first of: the end of the
// stream (ok), a read error, a write error, or a corrupt code: a first code of
// 256 or more, a code above next_free_code that is not a reset, or a prefix
// chain that does not reach a single byte within the table's size. On a
// corrupt code or a read error every byte expanded before it is handed to the
// sink first (a refusal then makes it output_write_failed); after a write
// error nothing more is written. Bytes written before a failure stay there.
// Before it returns, every byte handed to the sink is written: it ends with
// sink.finish(), whose failure also makes it output_write_failed.
expand_status expand_codes(decoder_state& s, code_tables& t, byte_source& source,
                           byte_sink& sink);

}  // namespace vostrel
