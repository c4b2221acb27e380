// segment_scan.h - finds where the stream's reset segments start, without
// expanding it.
//
// After a reset in block mode the code that follows (c1) makes entry 256
// from the code read before the reset. When c1 is a byte, nothing later can
// reach entry 256 (code 256 is from then on always a reset, and an entry
// built on 256 would need 256 as its previous code), so every later code
// names only entries made after the reset: the bytes from there on depend
// only on the reader's state right after the reset code and the input from
// the next group on. A segment expanded from there with a fresh dictionary,
// c1 taken as a first code, gives the bytes of the one-thread expansion.
//
// The reader's path through the input depends on nothing but the resets and
// the number of codes read since the last one (every code makes an entry
// while there is room, and the entries made set the width), so the scan
// follows it exactly while looking at each code only to tell a reset, a c1,
// or a code the expansion would refuse. It keeps no strings and no lengths:
// the segments' bytes are written in stream order, so no segment needs to
// know where its output starts. It takes whole groups where they lie in its
// input block, as the expansion does (checking the eight codes of a group
// at once, with vector instructions where the processor has them, and with
// the dictionary full at 16 bits four groups at once for a reset), and
// read_next_code near the end of the input. It offers no start past
// anything that makes the reader's path doubtful: a code above
// next_free_code, a code equal to next_free_code while no entry is made, a
// first code or a c1 of 256 or more, a width below 9 bits, or the end of
// what it could read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "decoder/byte_input.h"
#include "decoder/byte_io.h"
#include "decoder/decoder_state.h"
#include "decoder/header.h"

namespace vostrel {

// Where a segment starts.
struct segment_start {
  decoder_state state;             // the reader's state right after the reset code
  std::uint64_t input_offset = 0;  // of the group after the reset, in bytes after the header
  std::uint64_t resets = 0;        // resets in the stream up to here, this one included
};

// Reads the code stream once from its start, through a block of its own.
class segment_scan {
 public:
  // `source` reads the code stream (the bytes after the header). A start is
  // offered only where the segment before it takes at least
  // `least_segment_input` bytes of the code stream; shorter ones are joined
  // to the next.
  // With `vector_walk` false, whole groups are checked one code at a time
  // even where the processor could check them at once (the results are the
  // same).
  segment_scan(const header_result& header, byte_source& source, std::uint64_t least_segment_input,
               bool vector_walk = true);

  // The next segment start after those already given, or false when there
  // is none: the rest of the stream is one segment.
  bool next(segment_start& start);

  // Whether the scan has followed the whole stream to its end without a
  // doubt.
  bool followed_to_end() const { return followed_to_end_; }

 private:
  static constexpr std::size_t block_size = std::size_t{64} << 10;

  void follow(int code);  // any code the reader gave, or its -1
  void follow_group();    // a whole group in place, by the best walk the processor has
  template <bool wide>
  void walk_group();  // follow_group, with vector instructions when `wide`

  decoder_state state_;
  std::unique_ptr<std::uint8_t[]> block_;  // the scan's own input block
  std::optional<byte_input> input_;
  std::uint64_t least_;
  std::uint64_t last_start_ = 0;  // input offset of the last start offered (0: the stream's)
  std::uint64_t resets_ = 0;      // resets met so far
  segment_start candidate_;       // the last reset's start, offered once its c1 allows
  bool after_reset_ = false;      // the next code is c1
  segment_start ready_start_;     // the start next() is to offer
  bool start_ready_ = false;      // ready_start_ is to be offered
  bool no_more_starts_ = false;   // no further start can be offered
  bool followed_to_end_ = false;
  bool wide_ = false;  // walk_group<true> may run here
};

}  // namespace vostrel
