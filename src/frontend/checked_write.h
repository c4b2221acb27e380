// checked_write.h - the expansion into an old file that is written over
// itself, the last way an output can be made: checked whole before a byte
// of the old file changes.
#pragma once

#include <vector>

#include "decoder/byte_io.h"
#include "decoder/expansion.h"
#include "decoder/expansion_memory.h"
#include "decoder/header.h"
#include "frontend/output_file.h"

namespace vostrel {

// For an output that needs_size_first: expands the code stream after
// `header` from `input` (a regular file, read by offset) once into nothing,
// for the verdict and the exact size, has `output` set that size aside
// (where a full disk shows), and only then expands it again into `sink`,
// over the old file. A failure of the first pass, or no room, leaves the
// old file as it was; only a failure of the second pass (the input changed
// between the two, a write failed) costs it, and the old file is then
// dropped as any failed output is.
expansion_result expand_checked_first(output_file& output, int input, const header_result& header,
                                      std::vector<expansion_memory>& memory, byte_sink& sink);

}  // namespace vostrel
