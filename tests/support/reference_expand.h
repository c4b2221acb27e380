// reference_expand.h - the literal engine, kept as an oracle for the fast one.
//
// One code at a time from read_next_code, each string built on a stack by
// walking its prefix chain: the expansion exactly as it stood before the
// fast path, with its corrupt-stream checks. The only change is that every
// string goes to the sink as soon as it is built, so that after a failure
// the sink holds every byte expanded before it.
//
// Why there are two references: this one takes its codes from the engine's
// own reader and works over byte sources and sinks, so that the unit tests
// can hold the fast engine's reader state, read errors and refused writes
// against it, not only its bytes. reference_model.h, beside it, shares no
// code with the engine at all, so that a fault in the reader cannot hide in
// both; the fuzz target holds every input against that one.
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
