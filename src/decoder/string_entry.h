// string_entry.h - the bit layout of a string_table entry: where an entry's
// string was last written in the output block, and how long it is.
//
//   bits 0-20   the place in the block being filled;
//   bits 21-30  the length, or long_length when length_table holds it; 0 for
//               an entry that is not stable (the other bits then mean nothing);
//   bit 31      set once that place has slid out of the window.
//
// A string of 1 to 16 bytes still in the window, the common case, is then an
// entry e with e - one_byte_longer < short_span: one subtraction and one
// compare tell it. One of 17 to 32 bytes still in the window (medium) is
// told the same way, from 17 bytes on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vostrel {

constexpr int length_shift = 21;
constexpr std::uint32_t position_mask = (std::uint32_t{1} << length_shift) - 1;
constexpr std::uint32_t one_byte_longer = std::uint32_t{1} << length_shift;
constexpr std::uint32_t long_length = 1023;
constexpr std::uint32_t slid_out = std::uint32_t{1} << 31;
constexpr std::uint32_t short_span = 16 * one_byte_longer;
constexpr std::uint32_t medium_from = 17 * one_byte_longer;

static_assert(long_length == (slid_out >> length_shift) - 1, "the length field fills bits 21-30");

// The string's length can be trusted (see "stable" in expansion.cpp).
inline bool is_stable(std::uint32_t e) { return (e & ~slid_out) >= one_byte_longer; }

// A stable string of 1 to 16 bytes, still in the window.
inline bool is_short(std::uint32_t e) { return e - one_byte_longer < short_span; }

// A stable string of 17 to 32 bytes, still in the window.
inline bool is_medium(std::uint32_t e) { return e - medium_from < short_span; }

inline std::uint32_t string_entry(std::size_t position, std::size_t length) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(length, long_length)) << length_shift |
         static_cast<std::uint32_t>(position);
}

inline std::size_t position_of(std::uint32_t e) { return e & position_mask; }

// The length of a stable entry, from length_table when it is long.
inline std::size_t length_of(std::uint32_t e, unsigned code, const std::uint16_t* length_table) {
  const std::size_t length = e >> length_shift & long_length;
  return length == long_length ? length_table[code] : length;
}

// The entry the next code will make from a stable string of `length` bytes
// at `at`, one byte longer. The entry of this code is made at next_free_code
// (when there is room), so the next one goes one slot further; a length too
// long for the entry goes to length_table there at once (a slot that is not
// made after all never reads it).
inline std::uint32_t make_longer(std::size_t at, std::size_t length, unsigned next_free_code,
                                 unsigned code_space, std::uint16_t* length_table) {
  const std::size_t made_length = length + 1;
  if (made_length >= long_length && next_free_code + 1 < code_space) {
    length_table[next_free_code + 1] = static_cast<std::uint16_t>(made_length);
  }
  return string_entry(at, made_length);
}

}  // namespace vostrel
