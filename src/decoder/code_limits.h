// code_limits.h - the sizes that follow from the widest code, tied together.
#pragma once

#include <cstddef>

namespace vostrel {

// The widest code this decoder takes; a header asking for more is refused.
constexpr int largest_code_width = 16;

// Entries of each code table: every code of up to largest_code_width bits
// has its slot, so no stream, however small or broken, can index past them.
constexpr int table_entries = 1 << largest_code_width;

// The longest prefix chain a sound dictionary can have visits each entry at
// or above 256 at most once; a string is that chain, its first byte and the
// one extra byte of a code that names the entry being made.
constexpr std::size_t decode_stack_size = table_entries - 256 + 2;

// No string the expansion writes is longer: a sound one is at most
// decode_stack_size bytes, and a chain found to be longer is refused.
constexpr std::size_t longest_string = table_entries;

static_assert(table_entries == 65536, "codes of 16 bits name 65536 entries");
static_assert(decode_stack_size <= longest_string, "the stack's string fits in the room for one");

}  // namespace vostrel
