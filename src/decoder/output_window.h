// output_window.h - the output block: its sizes, and the flush that hands it
// to the sink and keeps its last part as a window for later copies.
//
// The expansion writes each string into the block being filled. Once fewer
// than group_room bytes are left there, flush_and_slide writes the fresh
// bytes out, carries the last window_size bytes to the start of the other
// block and marks the strings that fell out of the window; the expansion
// goes on in that block, so the sink may write one block while the next fills.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/byte_io.h"
#include "decoder/code_limits.h"
#include "decoder/expansion_memory.h"
#include "decoder/string_entry.h"

namespace vostrel {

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
static_assert(takes_large_pages(output_block_size) &&
                  large_page_span(output_block_size) == large_page_size,
              "an output block fills one large page");
static_assert(output_block_size <= position_mask, "places in the block fit a string entry");

// Writes out[flushed, used) to the sink and carries the last window_size
// bytes of out[0, used) to the start of `next`, where the expansion goes on
// while the sink may still be reading `out`; places in string_table move
// with them, and those that fell out are marked slid_out. Returns how far
// the bytes moved, or 0 when the sink refused the write (used > window_size,
// so a successful call always moves them).
std::size_t flush_and_slide(byte_sink& sink, const std::uint8_t* out, std::uint8_t* next,
                            std::size_t flushed, std::size_t used, std::uint32_t* string_table);

}  // namespace vostrel
