// thread_plan.h - how one file is expanded: on the calling thread alone or
// in reset segments on several, with the memory taken for it.
//
// The plan follows from the header, the input's status and the processors
// the run may use; the bytes and the verdict are those of one thread in
// every case. doc/threads.md tells the plan and bench/README.md its numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "decoder/byte_io.h"
#include "decoder/expansion.h"
#include "decoder/expansion_memory.h"
#include "decoder/header.h"
#include "platform/platform.h"

namespace vostrel {

// The workers for a file with `header` and `input` (1: the calling thread
// alone), at most `most_workers` of them (0: no cap of the user's).
unsigned workers_for(const header_result& header, const platform::file_status& input,
                     unsigned most_workers);

// Memory for `workers` workers: the first one's taken here, the others'
// by each worker itself, at once on its own thread (a worker that cannot
// have it leaves its share to the others). Empty when not even the first
// fits.
std::vector<expansion_memory> take_memory(unsigned workers);

// Expands the code stream after `header` into `sink`: through `source`
// (the input's handle position, just past the header) on this thread when
// `memory` holds one entry, else in segments read by offset from `input`,
// whose reads `input_read` counts when given (for a progress line; the
// one thread's reads are counted by `source` itself).
expansion_result expand_file(int input, byte_source& source, const header_result& header,
                             std::vector<expansion_memory>& memory, byte_sink& sink,
                             std::atomic<std::uint64_t>* input_read = nullptr);

}  // namespace vostrel
