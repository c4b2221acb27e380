// parallel_expansion.h - expands a stream's reset segments on several
// threads at once, each writing its bytes at their place in the output.
//
// A scan (segment_scan.h) runs ahead on a thread of its own and finds where
// the segments start; each worker takes the next segment in stream order,
// reads its input from where it starts and expands it with tables of its
// own until the reset where the next segment starts. The bytes are those of
// the one-thread expansion, and so is the verdict.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/byte_io.h"
#include "decoder/expansion.h"
#include "decoder/expansion_memory.h"
#include "decoder/header.h"

namespace vostrel {

// Makes a byte source that reads the code stream (the bytes after the
// header) from `offset` on.
class positioned_source_maker {
 public:
  virtual ~positioned_source_maker() = default;
  virtual std::unique_ptr<byte_source> at(std::uint64_t offset) = 0;
};

// Makes a byte sink that writes the output from byte `offset` on.
class positioned_sink_maker {
 public:
  virtual ~positioned_sink_maker() = default;
  virtual std::unique_ptr<byte_sink> at(std::uint64_t offset) = 0;
};

struct parallel_result {
  expand_status status = expand_status::ok;  // as expand_codes reports it for the earliest
                                             // failing place in the stream
  int error = 0;  // the system's error code behind input_read_failed or
                  // output_write_failed, else 0
};

// Expands the stream after `header` in its reset segments, one worker per
// entry of `memory` (the calling thread is one of them; each worker has its
// own tables, taken by the caller beforehand so that a shortage is told
// before any output exists). `scan` reads the code stream once from its
// start for the scan, which runs ahead on a thread of its own; segment 0
// starts at once. A segment that would expand to fewer than
// `least_segment_output` bytes is joined to the one after it (0: every
// reset that can start a segment does).
//
// The result is the failure of the earliest segment that fails: segments
// before it still run to their end, later ones stop as soon as they can
// (their sinks refuse), and their stopping is not reported. No thread
// outlives the call. A worker that cannot be started leaves its segments to
// the others; a scan that cannot be started leaves the stream one segment.
// The makers are called from the workers' threads, one call at a time; the
// sources and sinks they make are used by one worker each. An empty
// `memory` expands nothing and reports output_write_failed with ENOMEM.
parallel_result expand_in_segments(const header_result& header, byte_source& scan,
                                   positioned_source_maker& sources, positioned_sink_maker& sinks,
                                   std::vector<expansion_memory>& memory,
                                   std::uint64_t least_segment_output);

}  // namespace vostrel
