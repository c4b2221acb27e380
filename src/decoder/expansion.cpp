// expansion.cpp - the dictionary expansion: a fast path for whole groups of
// short strings, and a careful step for every other code.
//
// The result is that of the literal method (one code at a time from the
// reader, each string built on a stack by walking its prefix chain), and the
// rare codes that need it still take that way; most go faster. Strings are
// copied from where they were last written rather than walked, and a whole
// group of such codes goes through the fast path (fast_path.h). The reader's
// state is kept exactly as read_next_code would leave it, so the last bytes
// of the input, where short groups and their quirks live, go through
// read_next_code itself.
//
// Terms:
//   group       the codes read at one width: eight from `width` bytes, fewer
//               when the width grows or a reset comes before its end. A
//               group is taken in place when its bytes lie in the input block.
//   window      the last window_size bytes of output, kept in the output
//               block for copies across a flush (output_window.h).
//   slid out    said of a string whose last copy has left the window: it is
//               written back to front by walking its chain into the output.
//   stable      an entry whose string can be trusted to stay as it was made:
//               every entry on its chain was made since the last reset, each
//               from codes then below next_free_code. Entry 256 made right
//               after a reset takes as its prefix the code read before the
//               reset, whose slot, and those on its chain, are made anew as
//               the dictionary fills again: its string may change, and so may
//               that of every entry made from it. Slots never made (at or
//               above code_space, or 256 before a first reset in block mode)
//               are not stable either, and in block mode entry 256 never is,
//               so that code 256 always reaches the step that tells a reset.
//               Only a stable entry's string_table entry is used; every other
//               string takes the literal way.
//   short       a stable string of 1 to 16 bytes still in the window: one move.
//   next entry  the entry the next code will make from the previous one: the
//               previous string and one byte more, where the previous string
//               starts (it ends at `at`), with length 0 when it is not stable.
//   filling     a group in which every code makes an entry; its opposite on
//               the fast path is a full dictionary, where none does.
//   reset       code 256 in block mode, unless it is the code right after a
//               reset. Every code writes at least one byte, so the code after
//               a reset is the one met while `at` is still reset_at.
#include "decoder/expansion.h"

#include <algorithm>
#include <cstring>

#include "decoder/byte_input.h"
#include "decoder/code_reader.h"
#include "decoder/expansion_state.h"
#include "decoder/fast_path.h"
#include "decoder/output_window.h"
#include "decoder/primitives.h"
#include "decoder/string_entry.h"

namespace vostrel {

namespace {

// What the careful step did with a code.
enum class step {
  expanded,  // expanded it, and made its entry where there is room
  reset,     // it was a reset: the dictionary starts afresh
  corrupt,   // no sound stream holds it
};

// How a group goes: the fast path where it can, for a group whose codes
// all make an entry (filling) or where the dictionary is full; the careful
// step alone otherwise.
enum class group_path { careful, filling, full };

// The group being expanded.
struct group {
  const std::uint8_t* bytes = nullptr;  // a whole group taken in place, or
  int code = -1;                        // the one code read_next_code gave
  int width = 9;                        // its width in bits
  unsigned size = 1;                    // codes to take: fewer than 8 when the width grows
  unsigned codes_done = 0;              // codes of it handled so far
  group_path path = group_path::careful;
  unsigned fill_limit = 0;  // entries below this: no width step, room left
};

// Builds the string of `code` on the stack that ends at stack_end by walking
// its chain, the literal way: for code == next_free_code (`repeat`) the
// previous string's first byte goes last and the walk starts at the previous
// code. Returns the string's length, or 0 for a chain that loops: a sound
// chain visits each entry at or above 256 at most once.
std::size_t build_on_stack(const std::uint16_t* prefix_table, const std::uint8_t* suffix_table,
                           int code, bool repeat, int previous_code,
                           std::uint8_t previous_first_byte, std::uint8_t* stack_end) {
  std::uint8_t* top = stack_end;
  if (repeat) {
    *--top = previous_first_byte;
    code = previous_code;
  }
  int chain_left = table_entries - 256;
  while (code >= 256) {
    if (chain_left-- == 0) return 0;
    *--top = suffix_table[code];
    code = prefix_table[code];
  }
  *--top = suffix_table[code];
  return static_cast<std::size_t>(stack_end - top);
}

// Lays every table afresh, so that the result of a stream never depends on
// what an earlier expansion left. Entries above 255 start as prefix 0,
// suffix 0 and string 0: never made, so walked the literal way. A byte's
// string has not been written yet: it counts as slid out.
void lay_tables(expansion_memory& m) {
  std::fill(m.prefix_table.begin(), m.prefix_table.end(), std::uint16_t{0});
  std::fill(m.suffix_table.begin(), m.suffix_table.end(), std::uint8_t{0});
  std::fill(m.string_table.begin(), m.string_table.end(), std::uint32_t{0});
  for (unsigned c = 0; c < 256; ++c) {
    m.suffix_table[c] = static_cast<std::uint8_t>(c);
    m.string_table[c] = string_entry(0, 1) | slid_out;
  }
}

// The reader at 9 bits, the tables laid, and the loop's state for a stream
// that has not yet given its first code.
VOSTREL_ALWAYS_INLINE expansion_state start_expansion(decoder_state& s, expansion_memory& m) {
  s.code_width = 9;
  s.width_limit = 511;
  lay_tables(m);
  expansion_state st{};
  st.prefix_table = m.prefix_table.data();
  st.suffix_table = m.suffix_table.data();
  st.string_table = m.string_table.data();
  st.length_table = m.length_table.data();
  st.stack_end = m.decode_stack.data() + m.decode_stack.size();
  // Codes are compared unsigned; every value here is at most 65536.
  st.code_space = static_cast<unsigned>(s.code_space);
  st.reset_code = s.block_mode ? 256 : table_entries;
  st.next_free_code = s.block_mode ? 257 : 256;
  s.next_free_code = static_cast<int>(st.next_free_code);
  st.out = m.output_block.data();
  st.spare = m.spare_block.data();
  // No reset yet: a place `at` never reaches.
  st.reset_at = static_cast<std::size_t>(-1);
  return st;
}

// The first code, a byte (the caller has made sure): it has no previous
// string to build on and makes no entry.
VOSTREL_ALWAYS_INLINE void emit_first_code(expansion_state& st, unsigned code) {
  st.out[0] = static_cast<std::uint8_t>(code);
  st.previous_code = code;
  st.string_table[code] = string_entry(0, 1);
  st.next_entry = string_entry(0, 2);
  st.at = 1;
}

// A stable string that is long or has slid out of the window.
VOSTREL_ALWAYS_INLINE void emit_stable(expansion_state& st, unsigned code, std::uint32_t entry) {
  const std::size_t length = length_of(entry, code, st.length_table);
  std::uint8_t* const to = st.out + st.at;
  if ((entry & slid_out) == 0) {
    copy_string(to, st.out + position_of(entry), length);
  } else {
    // Back to front along the chain: a stable chain has exactly `length`
    // entries, the last one a byte, and each entry on it is a string that
    // begins here.
    unsigned c = code;
    for (std::size_t i = length - 1; i > 0; --i) {
      to[i] = st.suffix_table[c];
      st.string_table[c] = string_entry(st.at, i + 1);
      c = st.prefix_table[c];
    }
    to[0] = static_cast<std::uint8_t>(c);
  }
  st.string_table[code] = string_entry(st.at, length);
  const std::uint32_t entry_after =
      make_longer(st.at, length, st.next_free_code, st.code_space, st.length_table);
  end_code(st, code, to[0], entry_after, length, st.next_free_code < st.code_space);
}

// The code equal to next_free_code, after a stable previous string: the
// string being defined by this very code, the previous string (which ends
// at `at`) and its own first byte once more. It is stable only if it is made
// as an entry.
VOSTREL_ALWAYS_INLINE void emit_repeat(expansion_state& st, unsigned code) {
  const std::size_t previous_at = position_of(st.next_entry);
  const std::size_t previous_length = st.at - previous_at;
  const std::size_t length = previous_length + 1;
  const std::uint8_t first_byte = st.out[previous_at];
  copy_string(st.out + st.at, st.out + previous_at, previous_length);
  st.out[st.at + previous_length] = first_byte;
  const bool makes_entry = st.next_free_code < st.code_space;
  const std::uint32_t entry_after =
      makes_entry ? make_longer(st.at, length, st.next_free_code, st.code_space, st.length_table)
                  : string_entry(st.at, 0);
  end_code(st, code, first_byte, entry_after, length, makes_entry);
}

// A reset: the old entries stay in the tables and are overwritten as it
// fills again; the code after it builds on the code from before it, and
// entry 256 made from that is not stable. (The reader is told by the caller.)
VOSTREL_ALWAYS_INLINE void apply_reset(expansion_state& st) {
  st.next_free_code = 256;
  st.next_entry &= position_mask;
  st.reset_at = st.at;
}

// Any other code, the literal way. Returns false for a corrupt one: beyond
// next_free_code (which itself is legal: the string being defined by this
// very code), or with a chain that loops.
VOSTREL_ALWAYS_INLINE bool emit_walked(expansion_state& st, unsigned code) {
  if (code > st.next_free_code) return false;
  const std::size_t length = build_on_stack(
      st.prefix_table, st.suffix_table, static_cast<int>(code), code == st.next_free_code,
      static_cast<int>(st.previous_code), st.out[position_of(st.next_entry)], st.stack_end);
  if (length == 0) return false;
  std::memcpy(st.out + st.at, st.stack_end - length, length);
  end_code(st, code, st.out[st.at], string_entry(st.at, 0), length,
           st.next_free_code < st.code_space);
  return true;
}

// One code, whatever it is: complete and plain, and not speed-critical but
// for its first case, the fast path's own step (emit_short), which is most
// of the codes of groups that do not go the fast path (near a width step,
// near the end of the input).
VOSTREL_ALWAYS_INLINE step careful_step(expansion_state& st, unsigned code) {
  std::uint32_t entry = 0;
  if (VOSTREL_LIKELY(code < st.next_free_code && is_short(entry = st.string_table[code]))) {
    emit_short(st, code, entry, st.next_free_code < st.code_space);
  } else if (code < st.next_free_code && is_stable(entry)) {
    emit_stable(st, code, entry);
  } else if (code == st.next_free_code && is_stable(st.next_entry) && code != st.reset_code) {
    emit_repeat(st, code);
  } else if (code == st.reset_code && st.at != st.reset_at) {
    apply_reset(st);
    return step::reset;
  } else if (!emit_walked(st, code)) {
    return step::corrupt;
  }
  return step::expanded;
}

// Room for the next group's strings: when the block is full, writes it out
// and goes on in the other one with the window. False when the sink refused.
VOSTREL_ALWAYS_INLINE bool make_room(expansion_state& st, byte_sink& sink) {
  if (output_guard(st)) return true;
  const std::size_t shift =
      flush_and_slide(sink, st.out, st.spare, st.flushed, st.at, st.string_table);
  if (shift == 0) return false;
  std::swap(st.out, st.spare);
  st.at -= shift;
  st.next_entry -= static_cast<std::uint32_t>(shift);  // the previous string is in the window
  st.reset_at -= shift;  // wraps far from `at` when the reset was long ago
  st.flushed = st.at;
  return true;
}

// Starts the next group: a whole one in place (code_reader.h), or the one
// code read_next_code gives near the end of the input. Returns false when
// the code stream has ended.
VOSTREL_ALWAYS_INLINE bool next_group(decoder_state& s, const expansion_state& st,
                                      byte_input& input, group& g) {
  if (!group_ends(s) || !input_guard(input)) {
    g.code = read_next_code(s, input);
    return g.code >= 0;
  }
  g.bytes = step_width_and_consume_group(s, input);
  g.width = s.code_width;
  // Every code but a reset makes an entry while there is room, so the code
  // after which the width must grow is known now: the group ends there. At
  // the largest width the limit is code_space, which next_free_code never
  // passes.
  g.size = 8;
  g.fill_limit = st.code_space;
  const unsigned width_limit = static_cast<unsigned>(s.width_limit);
  if (width_limit < st.code_space) {
    g.size = std::min(g.size, width_limit + 1 - st.next_free_code);
    g.fill_limit = width_limit + 1;
  }
  if (g.size == 8 && dictionary_guard<true>(st, g.fill_limit)) {
    g.path = group_path::filling;
  } else if (g.size == 8 && dictionary_guard<false>(st, g.fill_limit)) {
    g.path = group_path::full;
  }
  return true;
}

// The codes of a group: the fast path while it takes them (it may go on
// through further groups of the same width, g.bytes then the last of them),
// the careful step for each code it refuses.
VOSTREL_ALWAYS_INLINE step expand_group(expansion_state& st, byte_input& input, group& g) {
  for (;;) {
    if (g.path == group_path::filling) {
      g.codes_done = fast_groups<true>(g.width, g.codes_done, g.bytes, input, g.fill_limit, st);
    } else if (g.path == group_path::full) {
      g.codes_done = fast_groups<false>(g.width, g.codes_done, g.bytes, input, g.fill_limit, st);
    }
    if (g.codes_done == g.size) return step::expanded;
    const unsigned code = g.bytes != nullptr ? code_at(g.bytes, g.codes_done, g.width)
                                             : static_cast<unsigned>(g.code);
    ++g.codes_done;
    const step r = careful_step(st, code);
    if (r != step::expanded) return r;
  }
}

// Leaves the reader's state as read_next_code would have: for a group taken
// in place (the last one, when the fast path went on through several), what
// keep_group keeps of its codes taken so far. This is the one place where
// the reader learns next_free_code from the loop.
VOSTREL_ALWAYS_INLINE void record_group(decoder_state& s, const expansion_state& st,
                                        const group& g) {
  if (g.bytes != nullptr) keep_group(s, g.bytes, g.width, g.codes_done);
  s.next_free_code = static_cast<int>(st.next_free_code);
}

// Hands the sink what is left: also after a corrupt code or a read error, so
// that it holds every byte expanded before it.
VOSTREL_ALWAYS_INLINE expand_status finish(const expansion_state& st, byte_sink& sink,
                                           expand_status status) {
  if (status == expand_status::output_write_failed) return status;
  if (st.at > st.flushed && !sink.write(st.out + st.flushed, st.at - st.flushed)) {
    return expand_status::output_write_failed;
  }
  if (!sink.finish()) return expand_status::output_write_failed;
  return status;
}

// The loop of both entry points. With `never_stop` the question at a
// reset is not compiled in: the one-thread loop asks nothing per group.
struct never_stop {
  // cppcheck-suppress unusedStructMember ; read by expand_loop's if constexpr
  static constexpr bool can_stop = false;
};
// The count of resets and the stop's ask_from are kept here, where the
// compiler can hold them in registers: read through the stop at every
// reset, they cost a stream that resets after every code some 5 % of its
// time. ask_from is read again after each call, which may raise it.
struct asking_stop {
  static constexpr bool can_stop = true;
  reset_stop& stop;
  std::uint64_t ask_from = stop.ask_from;
  std::uint64_t resets = 0;  // met so far
  bool stop_at_reset(const byte_input& input) {
    if (++resets < ask_from) return false;
    const bool stops = stop.stop_at(resets, input.position());
    ask_from = stop.ask_from;
    return stops;
  }
};

template <typename Stop>
VOSTREL_ALWAYS_INLINE expand_status expand_loop(decoder_state& s, expansion_memory& m,
                                                byte_source& source, byte_sink& sink, Stop& stop) {
  byte_input input(source, m.input_block.data(), m.input_block.size());
  expansion_state st = start_expansion(s, m);
  const int first_code = read_next_code(s, input);
  if (first_code < 0) {
    return input.read_error() != 0 ? expand_status::input_read_failed : expand_status::ok;
  }
  if (first_code >= 256) return expand_status::corrupt_input;
  emit_first_code(st, static_cast<unsigned>(first_code));

  expand_status status = expand_status::ok;
  for (;;) {
    if (!make_room(st, sink)) {
      status = expand_status::output_write_failed;
      break;
    }
    group g;
    if (!next_group(s, st, input, g)) {
      if (input.read_error() != 0) status = expand_status::input_read_failed;
      break;
    }
    const step r = expand_group(st, input, g);
    if (r == step::reset) s.reset_pending = 1;
    record_group(s, st, g);
    if (r == step::corrupt) {
      status = expand_status::corrupt_input;
      break;
    }
    if constexpr (Stop::can_stop) {
      if (r == step::reset && stop.stop_at_reset(input)) break;
    }
  }
  return finish(st, sink, status);
}

}  // namespace

expand_status expand_codes(decoder_state& s, expansion_memory& m, byte_source& source,
                           byte_sink& sink) {
  never_stop never;
  return expand_loop(s, m, source, sink, never);
}

expand_status expand_codes_until(decoder_state& s, expansion_memory& m, byte_source& source,
                                 byte_sink& sink, reset_stop& stop) {
  asking_stop asking{stop};
  return expand_loop(s, m, source, sink, asking);
}

}  // namespace vostrel
