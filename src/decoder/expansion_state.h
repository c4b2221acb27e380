// expansion_state.h - the expansion loop's state, and the steps that the
// fast path and the careful step both take.
//
// The state is one struct, passed by reference only to force-inlined
// functions: it then never leaves the expansion's frame and its moving
// fields stay in registers. Out-of-line helpers get plain values from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/primitives.h"
#include "decoder/string_entry.h"

namespace vostrel {

struct expansion_state {
  // Fixed for the stream.
  std::uint16_t* prefix_table;  // entry c: code of its string without the last byte
  std::uint8_t* suffix_table;   // entry c: last byte of its string
  std::uint32_t* string_table;  // entry c: where its string was last written (string_entry.h)
  std::uint16_t* length_table;  // entry c: the length of a long stable string
  std::uint8_t* stack_end;      // end of the decode stack, where a walked string ends
  unsigned code_space;          // entries are made only below it
  unsigned reset_code;          // 256 in block mode, else a code no stream holds

  // Moved by every code.
  std::uint8_t* out;         // the output block being filled
  std::size_t at;            // where in `out` the next string goes
  unsigned next_free_code;   // the slot the next entry takes
  unsigned previous_code;    // the code handled last
  std::uint32_t next_entry;  // the entry the next code makes (see "next entry")

  // Moved at a flush or a reset.
  std::uint8_t* spare;   // the other block, which the sink may still read
  std::size_t flushed;   // out[0, flushed) is with the sink
  std::size_t reset_at;  // `at` at the last reset (see "reset")
};

// The string of a short entry: one 16-byte move from the window to `at`.
// Returns its first byte; `entry` now names the new copy, for the entry the
// next code makes from it. string_table[code] keeps naming the older copy,
// which is in the window and holds the same bytes: a store per code saved,
// and once that copy slides out, the careful step writes the string anew
// and names the new copy.
VOSTREL_ALWAYS_INLINE std::uint8_t copy_short(expansion_state& st, std::uint32_t& entry) {
  const std::uint8_t* const from = st.out + position_of(entry);
  const std::uint8_t first_byte = *from;
  copy16(st.out + st.at, from);
  entry = (entry & ~position_mask) | static_cast<std::uint32_t>(st.at);
  return first_byte;
}

// The same for a medium entry: two 16-byte moves.
VOSTREL_ALWAYS_INLINE std::uint8_t copy_medium(expansion_state& st, std::uint32_t& entry) {
  const std::uint8_t* const from = st.out + position_of(entry);
  const std::uint8_t first_byte = *from;
  copy16(st.out + st.at, from);
  copy16(st.out + st.at + 16, from + 16);
  entry = (entry & ~position_mask) | static_cast<std::uint32_t>(st.at);
  return first_byte;
}

// Ends a code whose `length` bytes stand at `at`, the first of them
// `first_byte`: makes the new entry when `makes_entry` (the previous string
// and this first byte, which stand together where the previous string
// starts: next_entry), and moves on; `entry_after` is the entry the code
// after this one will make.
VOSTREL_ALWAYS_INLINE void end_code(expansion_state& st, unsigned code, std::uint8_t first_byte,
                                    std::uint32_t entry_after, std::size_t length,
                                    bool makes_entry) {
  if (VOSTREL_LIKELY(makes_entry)) {
    st.prefix_table[st.next_free_code] = static_cast<std::uint16_t>(st.previous_code);
    st.suffix_table[st.next_free_code] = first_byte;
    st.string_table[st.next_free_code] = st.next_entry;
    st.next_free_code += 1;
  }
  st.previous_code = code;
  st.next_entry = entry_after;
  st.at += length;
}

// A code below next_free_code whose entry is short: the whole of the common
// case, for both paths.
VOSTREL_ALWAYS_INLINE void emit_short(expansion_state& st, unsigned code, std::uint32_t entry,
                                      bool makes_entry) {
  const std::uint8_t first_byte = copy_short(st, entry);
  end_code(st, code, first_byte, entry + one_byte_longer, entry >> length_shift, makes_entry);
}

// The same for a medium entry, which the fast path takes too. Its entry
// one byte longer, at most 33 bytes, needs no length_table (see make_longer).
VOSTREL_ALWAYS_INLINE void emit_medium(expansion_state& st, unsigned code, std::uint32_t entry,
                                       bool makes_entry) {
  const std::uint8_t first_byte = copy_medium(st, entry);
  end_code(st, code, first_byte, entry + one_byte_longer, entry >> length_shift, makes_entry);
}

}  // namespace vostrel
