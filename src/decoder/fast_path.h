// fast_path.h - whole groups of eight codes taken in place, unrolled for
// their width.
//
// The contract. The fast path takes a group whose bytes lie in the input
// block, code by code, for as long as each code is a short or medium string
// (1 to 32 bytes, still in the window, below next_free_code; those of 17 to
// 32 bytes behind a branch predicted not taken); it hands any other
// code back to the careful step (expansion.cpp) and is entered again after
// it. Inside a group it checks nothing but the code itself, because three
// guards, all checked before the group starts, hold for all eight codes:
//
// * input_guard (code_reader.h): in_place_bytes of input at hand, so that
//   every code's four-byte load lies in the block;
// * output_guard: `at` no further than room_limit, so that eight strings of
//   any length, and the slack of their 16-byte copies, fit in the block;
// * dictionary_guard: either every code makes an entry and eight more stay
//   below fill_limit, the smaller of code_space and width_limit + 1 (no
//   width step inside the group, and room in the dictionary: "filling"), or
//   the dictionary is full and none does. A reset code never passes the
//   code check (entry 256 is never stable in block mode), so the width of
//   all eight is the group's.
//
// After a whole group the same three guards are checked for the next one;
// while they hold, the fast path goes on through it without returning.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/block_sizes.h"
#include "decoder/byte_input.h"
#include "decoder/code_reader.h"
#include "decoder/expansion_state.h"
#include "decoder/primitives.h"

namespace vostrel {

VOSTREL_ALWAYS_INLINE bool output_guard(const expansion_state& st) { return st.at <= room_limit; }

template <bool filling>
VOSTREL_ALWAYS_INLINE bool dictionary_guard(const expansion_state& st, unsigned fill_limit) {
  return filling ? st.next_free_code + 8 <= fill_limit : st.next_free_code >= st.code_space;
}

// Code k of the group at g, with the width and k fixed, so that code_at is
// one load, a constant shift and a mask. Expands it and returns true when it
// is a short or medium string; returns false, having changed nothing, for
// any other code. The careful step expands a short string with the same
// emit_short, and a medium one through emit_stable: the same bytes, the
// same entry made, only string_table naming the newer copy.
template <int width, unsigned k, bool filling>
VOSTREL_ALWAYS_INLINE bool fast_code(const std::uint8_t* g, expansion_state& st) {
  const unsigned code = code_at(g, k, width);
  if (code >= st.next_free_code) return false;
  const std::uint32_t entry = st.string_table[code];
  if (VOSTREL_LIKELY(is_short(entry))) {
    emit_short(st, code, entry, filling);
    return true;
  }
  if (VOSTREL_UNLIKELY(is_medium(entry))) {
    emit_medium(st, code, entry, filling);
    return true;
  }
  return false;
}

// Codes `first` to 7 of the group at g, and the groups after it while the
// guards hold (g moves with them). Returns the index in the group at g of
// the first code it does not take, or 8 after the last whole group.
template <int width, bool filling>
VOSTREL_ALWAYS_INLINE unsigned fast_groups(unsigned first, const std::uint8_t*& g,
                                           byte_input& input, unsigned fill_limit,
                                           expansion_state& st) {
  for (;;) {
    // Entered at `first` (the codes before it are done), each case falls
    // through to the next; all eight are spelled out so that each has its
    // own constant offset and shift.
    switch (first) {
      case 0:
        if (!fast_code<width, 0, filling>(g, st)) return 0;
        [[fallthrough]];
      case 1:
        if (!fast_code<width, 1, filling>(g, st)) return 1;
        [[fallthrough]];
      case 2:
        if (!fast_code<width, 2, filling>(g, st)) return 2;
        [[fallthrough]];
      case 3:
        if (!fast_code<width, 3, filling>(g, st)) return 3;
        [[fallthrough]];
      case 4:
        if (!fast_code<width, 4, filling>(g, st)) return 4;
        [[fallthrough]];
      case 5:
        if (!fast_code<width, 5, filling>(g, st)) return 5;
        [[fallthrough]];
      case 6:
        if (!fast_code<width, 6, filling>(g, st)) return 6;
        [[fallthrough]];
      case 7:
        if (!fast_code<width, 7, filling>(g, st)) return 7;
        [[fallthrough]];
      default: break;
    }
    if (!output_guard(st) || !dictionary_guard<filling>(st, fill_limit) || !input_guard(input)) {
      return 8;
    }
    g = consume_group(input, width);
    first = 0;
  }
}

// The same for a width known only at run time, passed on as a constant.
template <bool filling>
VOSTREL_ALWAYS_INLINE unsigned fast_groups(int width, unsigned first, const std::uint8_t*& g,
                                           byte_input& input, unsigned fill_limit,
                                           expansion_state& st) {
  switch (width) {
    case 9: return fast_groups<9, filling>(first, g, input, fill_limit, st);
    case 10: return fast_groups<10, filling>(first, g, input, fill_limit, st);
    case 11: return fast_groups<11, filling>(first, g, input, fill_limit, st);
    case 12: return fast_groups<12, filling>(first, g, input, fill_limit, st);
    case 13: return fast_groups<13, filling>(first, g, input, fill_limit, st);
    case 14: return fast_groups<14, filling>(first, g, input, fill_limit, st);
    case 15: return fast_groups<15, filling>(first, g, input, fill_limit, st);
    case 16: return fast_groups<16, filling>(first, g, input, fill_limit, st);
    default: return first;
  }
}

}  // namespace vostrel
