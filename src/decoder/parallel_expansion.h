// parallel_expansion.h - expands a stream's reset segments on several
// threads at once, and writes their bytes in order.
//
// A scan (segment_scan.h) runs ahead on a thread of its own and finds where
// the segments start in the input; each worker takes the next segment in
// stream order, reads its input from where it starts and expands it with
// tables of its own until the reset where the next segment starts. The
// calling thread writes the segments' blocks to the sink one segment after
// the other, as they come: the writing, which more threads do not speed up,
// goes on without a pause while the workers expand ahead of it. The bytes
// are those of the one-thread expansion, and so is the verdict.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/byte_io.h"
#include "decoder/expansion.h"
#include "decoder/expansion_memory.h"
#include "decoder/header.h"

namespace vostrel {

// Expands the stream after `header` in its reset segments into `sink`, one
// worker thread per entry of `memory`. memory[0] must be allocated (so that
// a shortage is told before any output exists; out_of_memory otherwise); an
// empty entry is allocated by its own worker, without the large-page hint
// (a fresh large page is cleared whole at its first touch, and several
// workers faulting theirs in at once cost the runs on all CPUs more than
// the faults saved), and a worker that cannot have it, or a source from
// `sources`, takes no segment. `scan` reads
// the code stream once from its start for the scan, which runs ahead on a
// thread of its own; segment 0 starts at once. A segment that would take
// fewer than `least_segment_input` bytes of the code stream is joined to the
// one after it (0: every reset that can start a segment does).
//
// The result is the failure of the earliest segment that fails: the bytes
// before it are all handed to the sink, later segments stop as soon as they
// can, and their stopping is not reported. A segment whose input ends (or no
// longer shows its reset where the scan saw it: the file changed) before
// the next segment's start runs on to the end of its input, and nothing
// after it is written, so the bytes and the verdict are those of one thread
// reading the input as it then was. No thread outlives the call, and no
// shortage of memory or threads escapes it: with fewer workers, or none to
// be had, the calling thread expands the stream alone through `scan`.
// `sink` is written from the calling thread only, and a worker uses a block
// again only once the sink may no longer read it (byte_sink); `sources` is
// called from the workers' threads, one call at a time.
expansion_result expand_in_segments(const header_result& header, byte_source& scan,
                                    positioned_source_maker& sources, byte_sink& sink,
                                    std::vector<expansion_memory>& memory,
                                    std::uint64_t least_segment_input);

}  // namespace vostrel
