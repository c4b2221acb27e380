// output_window.h - the output block's flush, which hands it to the sink and
// keeps its last part as a window for later copies (its sizes are in
// block_sizes.h).
//
// The expansion writes each string into the block being filled. Once fewer
// than group_room bytes are left there, flush_and_slide writes the fresh
// bytes out, carries the last window_size bytes to the start of the other
// block and marks the strings that fell out of the window; the expansion
// goes on in that block, so the sink may write one block while the next fills.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/block_sizes.h"
#include "decoder/byte_io.h"
#include "decoder/code_limits.h"
#include "decoder/string_entry.h"

namespace vostrel {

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
