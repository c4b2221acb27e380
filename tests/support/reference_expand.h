// reference_expand.h - the literal engine, kept as an oracle for the fast one.
//
// One code at a time from read_next_code, each string built on a stack by
// walking its prefix chain: the expansion exactly as it stood before the
// fast path, with its corrupt-stream checks. The only change is that every
// string goes to the sink as soon as it is built, so that after a failure
// the sink holds every byte expanded before it.
#pragma once

#include "decoder/byte_io.h"
#include "decoder/decoder_state.h"
#include "decoder/expansion.h"

namespace vostrel::test {

// Expands the code stream after the header, as expand_codes does, with
// tables of its own; `s` comes from decoder_state_from_header and ends as the
// reader left it.
expand_status reference_expand(decoder_state& s, byte_source& in, byte_sink& out);

}  // namespace vostrel::test
