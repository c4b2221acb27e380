// expansion.h - turns the code stream into the expanded bytes.
//
// The dictionary lives in two parallel tables: an entry c (c >= 256) stands
// for the string of prefix_table[c] followed by the byte suffix_table[c].
// Each code after the first makes one entry from the previous code and the
// first byte of the current string, while there is room below code_space.
#pragma once

#include "decoder/byte_io.h"
#include "decoder/code_limits.h"
#include "decoder/decoder_state.h"
#include "decoder/expansion_memory.h"

namespace vostrel {

enum class expand_status {
  ok,                   // the code stream ended and every byte was written
  corrupt_input,        // a code no sound stream contains (see expand_codes)
  input_read_failed,    // the source reported a read error (source.read_error())
  output_write_failed,  // the sink refused bytes (sink.write_error())
  out_of_memory,        // the memory to expand with could not be had
};

// What an expansion came to, on one thread or several.
struct expansion_result {
  expand_status status = expand_status::ok;  // for several threads: the failure met
                                             // earliest in the stream
  int error = 0;                             // the system's error code behind input_read_failed or
                                             // output_write_failed, else 0
};

// The system's error code behind `status`: the source's for a read error,
// the sink's for a write error, else 0.
inline int error_behind(expand_status status, const byte_source& source, const byte_sink& sink) {
  if (status == expand_status::input_read_failed) return source.read_error();
  if (status == expand_status::output_write_failed) return sink.write_error();
  return 0;
}

// Expands the code stream that follows the header. `s` comes from
// decoder_state_from_header; `m` from allocate_expansion_memory (it may be
// reused, the dictionary is laid afresh). Stops at the first of: the end of
// the stream (ok), a read error, a write error, or a corrupt code: a first
// code of 256 or more, a code above next_free_code that is not a reset, or a
// prefix chain that does not reach a single byte within the table's size.
// On a corrupt code or a read error every byte expanded before it is handed
// to the sink first (a refusal then makes it output_write_failed); after a
// write error nothing more is written. Bytes written before a failure stay
// there. Before it returns, every byte handed to the sink is written: it
// ends with sink.finish(), whose failure also makes it output_write_failed.
expand_status expand_codes(decoder_state& s, expansion_memory& m, byte_source& source,
                           byte_sink& sink);

// Asked at the resets the expansion meets whether to stop there.
class reset_stop {
 public:
  virtual ~reset_stop() = default;
  // stop_at is asked only from the reset counted this (1: the first) on; a
  // stop that knows where it will stop raises it, so that the resets before
  // cost no call.
  std::uint64_t ask_from = 1;
  // `resets` counts the resets met so far, this one included (1 for the
  // first); `input_offset` is where the group after it starts, in bytes of
  // the source taken since the expansion began.
  virtual bool stop_at(std::uint64_t resets, std::uint64_t input_offset) = 0;
};

// expand_codes, but `s` may also be a reader's state taken right after a
// reset code (reset_pending set; `source` then reads from the group after
// it): the dictionary starts afresh and the first code read is taken as a
// first code. At a reset for which `stop` says so, every byte expanded
// before it is handed over, the sink finished, and ok returned; `s` is then
// as read_next_code leaves it after that reset code.
expand_status expand_codes_until(decoder_state& s, expansion_memory& m, byte_source& source,
                                 byte_sink& sink, reset_stop& stop);

}  // namespace vostrel
