// block_sizes.h - the sizes of the output block and its parts, and the large
// pages that the big blocks are laid on: what the memory allocates and the
// window fills.
#pragma once

#include <cstddef>

#include "decoder/code_limits.h"

namespace vostrel {

// The large page of the systems the program runs on.
constexpr std::size_t large_page_size = std::size_t{2} << 20;

// The expansion's memory is allocated as whole large pages, aligned to one
// (expansion_memory.h): the system can then back it with a few large pages,
// each one fault when first touched, instead of hundreds of small ones.
constexpr std::size_t large_page_span(std::size_t bytes) {
  return (bytes + large_page_size - 1) / large_page_size * large_page_size;
}

// Output that stays behind for copies: more than the longest string, so that
// the previous string is always at hand. In a text, nearly every string was
// last written less than 256 KiB before it is needed again.
constexpr std::size_t window_size = std::size_t{256} << 10;
// Fresh output gathered between two writes (each write is at least this).
constexpr std::size_t flush_size = std::size_t{1} << 20;
// Room checked once per group: eight strings.
constexpr std::size_t group_room = 8 * longest_string;
// Short strings are copied in 16-byte steps that may run this far past their end.
constexpr std::size_t copy_slack = 16;
constexpr std::size_t output_block_size = window_size + flush_size + group_room + copy_slack;
// Up to here a whole group of strings fits, slack included.
constexpr std::size_t room_limit = output_block_size - copy_slack - group_room;

static_assert(window_size > longest_string, "the previous string is always in the window");
static_assert(large_page_span(output_block_size) == large_page_size,
              "an output block fills one large page");

}  // namespace vostrel
