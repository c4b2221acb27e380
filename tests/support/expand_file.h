// expand_file.h - "read the header, then expand the rest": the one harness
// that every engine test, the benchmark and the fuzz target go through.
#pragma once

#include "decoder/decoder_state.h"
#include "decoder/expansion.h"
#include "decoder/header.h"

namespace vostrel::test {

struct file_expansion {
  header_result header;                      // as read_header found it
  expand_status status = expand_status::ok;  // the expansion's, when the header passed
  decoder_state state;                       // as the expansion left it
};

// Reads the header from `in` and, when it passes, hands a fresh
// decoder_state to `expand(state)`, which expands the rest of `in`.
template <typename Expand>
file_expansion after_header(byte_source& in, Expand&& expand) {
  file_expansion r;
  r.header = read_header(in);
  if (r.header.status != header_status::ok) return r;
  r.state = decoder_state_from_header(r.header);
  r.status = expand(r.state);
  return r;
}

// A whole file from `in` through the engine, with `memory`, into `out`.
inline file_expansion expand_file(byte_source& in, expansion_memory& memory, byte_sink& out) {
  return after_header(in, [&](decoder_state& s) { return expand_codes(s, memory, in, out); });
}

}  // namespace vostrel::test
