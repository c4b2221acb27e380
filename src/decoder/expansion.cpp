// expansion.cpp - dictionary expansion with the corrupt-stream checks.
//
// The result is that of the literal method (one code at a time from the
// reader, each string built on a stack by walking its prefix chain), and
// the rare codes that need it still take that way, but most codes go
// faster:
//
// * Groups are taken in place. While the input block holds a whole group and
//   a little more, the group's eight codes come straight out of the block.
//   The reader's state (width, group_buffer, bit_pos, bit_limit) is kept
//   exactly as read_next_code would leave it, so the last bytes of the
//   input, where short groups and their quirks live, go through
//   read_next_code itself. Every code makes an entry until the width grows,
//   so the code that ends a group early is known when the group starts.
// * Strings are copied, not walked. The output is gathered in a block; at
//   every flush the block goes to the sink, its last window_size bytes are
//   carried to the start of the other block, and the expansion goes on
//   there, so a sink may write one block while the next fills. string_table
//   holds, for each entry, where its string was last written and how long it
//   is: a string still in the window is copied from there (one 16-byte move
//   for most), one that has slid out is written back to front by walking its
//   chain straight into the output. A new entry's string is the previous
//   string and one byte, which already stand together in the output, so its
//   string_table entry is the previous one with the length one more.
// * A group of eight codes goes through an unrolled fast path made for its
//   width (fast_codes), which takes every code that is such a short copy and
//   leaves any other to the general loop, then takes up the rest again; it
//   goes on by itself through the following groups while they can go the
//   same way, and the reader's record of a group is written for the last.
// * string_table is trusted only where a chain cannot change under it (see
//   "stable" below); every other string takes the literal way.
#include "decoder/expansion.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "decoder/code_reader.h"

// A hint that a test is almost always true, and one that a small function
// must be inlined (so that the locals it updates stay in registers), where
// the compiler takes them.
#if defined(__GNUC__) || defined(__clang__)
#define VOSTREL_LIKELY(x) __builtin_expect(!!(x), 1)
#define VOSTREL_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VOSTREL_LIKELY(x) (x)
#define VOSTREL_ALWAYS_INLINE inline
#endif

namespace vostrel {

namespace {

constexpr std::size_t input_block_size = std::size_t{256} << 10;

// Output that stays behind for copies: more than the longest string, so that
// the previous string is always at hand. In a text, nearly every string was
// last written less than 256 KiB before it is needed again.
constexpr std::size_t window_size = std::size_t{256} << 10;
// Fresh output gathered between two writes (each write is at least this).
constexpr std::size_t flush_size = std::size_t{1} << 20;
// No string is longer (a sound one is at most decode_stack_size bytes).
constexpr std::size_t longest_string = 65536;
// Room checked once per group: eight strings.
constexpr std::size_t group_room = 8 * longest_string;
// Short strings are copied in 16-byte steps that may run this far past their end.
constexpr std::size_t copy_slack = 16;
constexpr std::size_t output_block_size = window_size + flush_size + group_room + copy_slack;
// Each output block is then one large page (see takes_large_pages).
static_assert(takes_large_pages(output_block_size) &&
                  large_page_span(output_block_size) == large_page_size,
              "an output block fills one large page");

// A string_table entry:
//   bits 0-20   where the string was last written in the block being filled;
//   bits 21-30  its length, or long_length when length_table holds it; 0 for
//               an entry that is not stable (the other bits then mean nothing);
//   bit 31      set once that place has slid out of the window.
// A string of 1 to 16 bytes still in the window, the common case, is then an
// entry e with e - one_byte_longer < fast_span.
constexpr int length_shift = 21;
constexpr std::uint32_t position_mask = (std::uint32_t{1} << length_shift) - 1;
constexpr std::uint32_t one_byte_longer = std::uint32_t{1} << length_shift;
constexpr std::uint32_t long_length = 1023;
constexpr std::uint32_t slid_out = std::uint32_t{1} << 31;
constexpr std::uint32_t fast_span = 16 * one_byte_longer;

inline bool is_stable(std::uint32_t e) { return (e & ~slid_out) >= one_byte_longer; }
static_assert(output_block_size <= position_mask, "positions must fit in 21 bits");

inline std::uint32_t string_entry(std::size_t position, std::size_t length) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(length, long_length)) << length_shift |
         static_cast<std::uint32_t>(position);
}

// The entry the next code will make from a stable string of `length` bytes
// at `at`, one byte longer. The entry of this code is made at next_free_code
// (when there is room), so the next one goes one slot further; a length
// too long for the entry goes to length_table there at once (a slot that is
// not made after all never reads it).
inline std::uint32_t make_longer(std::size_t at, std::size_t length, unsigned next_free_code,
                                 unsigned code_space, std::uint16_t* length_table) {
  const std::size_t made_length = length + 1;
  if (made_length >= long_length && next_free_code + 1 < code_space) {
    length_table[next_free_code + 1] = static_cast<std::uint16_t>(made_length);
  }
  return string_entry(at, made_length);
}

// A group is taken in place when this many bytes are at hand: up to 16 for
// the group, and the 32-bit load of its last code reaches 2 bytes past it.
constexpr std::size_t in_place_bytes = 20;

// The four bytes at p as a little-endian number, without alignment.
inline std::uint32_t load_le32(const std::uint8_t* p) {
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
#else
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
#endif
}

// Code k of a whole group of `width` bytes, which starts at bit k * width.
inline unsigned code_at(const std::uint8_t* g, unsigned k, int width) {
  const unsigned bit = k * static_cast<unsigned>(width);
  return (load_le32(g + (bit >> 3)) >> (bit & 7)) & ((std::uint32_t{1} << width) - 1);
}

// 16 bytes, the two ranges possibly overlapping: both halves are loaded
// before either is stored.
inline void copy16(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, src, 8);
  std::memcpy(&high, src + 8, 8);
  std::memcpy(dst, &low, 8);
  std::memcpy(dst + 8, &high, 8);
}

// Copies n bytes (n >= 1) from src to dst, where src + n <= dst. Up to 32
// bytes go in whole 16-byte steps that may write up to 15 bytes past dst + n
// and read as far past src + n; the output block has copy_slack behind
// every string, and the next string overwrites what lands there. The bytes
// read past src + n may be the ones this copy writes: they are not part of
// the string.
inline void copy_string(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  if (n <= 16) {
    copy16(dst, src);
  } else if (n <= 32) {
    copy16(dst, src);
    copy16(dst + 16, src + 16);
  } else {
    std::memcpy(dst, src, n);
  }
}

// The fast path for code k of a whole group taken in place: a code below
// next_free_code whose entry is a string of 1 to 16 bytes in the window.
// With the width and k fixed, taking the code is one load, a shift and a
// mask. `filling`: the code makes an entry (the dictionary has room for the
// whole group), else none (it is full). Returns false, having changed
// nothing, for any other code.
template <int width, unsigned k, bool filling>
VOSTREL_ALWAYS_INLINE bool fast_code(const std::uint8_t* g, std::uint8_t* out,
                                     std::uint32_t* string_table, std::uint16_t* prefix_table,
                                     std::uint8_t* suffix_table, std::size_t& at,
                                     unsigned& next_free_code, unsigned& previous_code,
                                     std::uint32_t& made) {
  constexpr unsigned bit = k * width;
  const unsigned code =
      (load_le32(g + bit / 8) >> bit % 8) & ((std::uint32_t{1} << width) - 1);
  if (code >= next_free_code) return false;
  std::uint32_t entry = string_table[code];
  if (entry - one_byte_longer >= fast_span) return false;
  const std::uint8_t* const from = out + (entry & position_mask);
  const std::uint8_t first_byte = *from;
  copy16(out + at, from);
  entry = (entry & ~position_mask) | static_cast<std::uint32_t>(at);
  string_table[code] = entry;
  if (filling) {
    // The new entry: the previous string and this one's first byte, which
    // stand together where the previous string starts.
    prefix_table[next_free_code] = static_cast<std::uint16_t>(previous_code);
    suffix_table[next_free_code] = first_byte;
    string_table[next_free_code] = made;
    next_free_code += 1;
  }
  previous_code = code;
  made = entry + one_byte_longer;
  at += entry >> length_shift;
  return true;
}

// The fast path over codes first to 7 of a whole group at g, unrolled: it
// handles codes while fast_code takes them and returns the index of the
// first it does not. When it takes a whole group and the next one can go
// the same way (in the input block, room for it in the output, and, while
// `filling`, eight more entries below fill_limit: no width step and room in
// the dictionary), it goes on with that group, g moving with it; it returns
// 8 after the last whole group it took.
template <int width, bool filling>
VOSTREL_ALWAYS_INLINE unsigned fast_codes(unsigned first, const std::uint8_t*& g,
                                          code_input& input, std::size_t room_limit,
                                          unsigned fill_limit, std::uint8_t* out,
                                          std::uint32_t* string_table,
                                          std::uint16_t* prefix_table,
                                          std::uint8_t* suffix_table, std::size_t& at,
                                          unsigned& next_free_code, unsigned& previous_code,
                                          std::uint32_t& made) {
#define VOSTREL_FAST_CODE(k)                                                           \
  if (!fast_code<width, k, filling>(g, out, string_table, prefix_table, suffix_table, at, \
                                    next_free_code, previous_code, made)) {             \
    return k;                                                                          \
  }
  for (;;) {
    // Entered at `first` (the codes before it are done), each case falls
    // through to the next code; all eight are spelled out so that each has
    // its own constant offset and shift.
    switch (first) {
      case 0: VOSTREL_FAST_CODE(0) [[fallthrough]];
      case 1: VOSTREL_FAST_CODE(1) [[fallthrough]];
      case 2: VOSTREL_FAST_CODE(2) [[fallthrough]];
      case 3: VOSTREL_FAST_CODE(3) [[fallthrough]];
      case 4: VOSTREL_FAST_CODE(4) [[fallthrough]];
      case 5: VOSTREL_FAST_CODE(5) [[fallthrough]];
      case 6: VOSTREL_FAST_CODE(6) [[fallthrough]];
      case 7: VOSTREL_FAST_CODE(7) [[fallthrough]];
      default: break;
    }
    if (at > room_limit || (filling && next_free_code + 8 > fill_limit) ||
        !input.make_available(in_place_bytes)) {
      return 8;
    }
    g = input.next_bytes();
    input.consume(width);
    first = 0;
  }
#undef VOSTREL_FAST_CODE
}

// The same for the width of the group, which it passes on as a constant.
template <bool filling>
VOSTREL_ALWAYS_INLINE unsigned fast_codes(int width, unsigned first, const std::uint8_t*& g,
                                          code_input& input, std::size_t room_limit,
                                          unsigned fill_limit, std::uint8_t* out,
                                          std::uint32_t* string_table,
                                          std::uint16_t* prefix_table,
                                          std::uint8_t* suffix_table, std::size_t& at,
                                          unsigned& next_free_code, unsigned& previous_code,
                                          std::uint32_t& made) {
  switch (width) {
#define VOSTREL_FAST_CODES(w)                                                                \
  case w:                                                                                    \
    return fast_codes<w, filling>(first, g, input, room_limit, fill_limit, out, string_table, \
                                  prefix_table, suffix_table, at, next_free_code,             \
                                  previous_code, made);
    VOSTREL_FAST_CODES(9)
    VOSTREL_FAST_CODES(10)
    VOSTREL_FAST_CODES(11)
    VOSTREL_FAST_CODES(12)
    VOSTREL_FAST_CODES(13)
    VOSTREL_FAST_CODES(14)
    VOSTREL_FAST_CODES(15)
    VOSTREL_FAST_CODES(16)
#undef VOSTREL_FAST_CODES
  }
  return first;
}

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

// Writes out[flushed, used) to the sink and carries the last window_size
// bytes of out[0, used) to the start of `next`, where the expansion goes on
// while the sink may still be reading `out`; positions move with them, and
// those that fell out are marked slid_out. Returns how far the bytes moved,
// or 0 when the sink refused the write (used > window_size, so a successful
// call always moves them).
std::size_t flush_and_slide(byte_sink& sink, const std::uint8_t* out, std::uint8_t* next,
                            std::size_t flushed, std::size_t used,
                            std::uint32_t* string_table) {
  if (!sink.write(out + flushed, used - flushed)) return 0;
  const std::size_t shift = used - window_size;
  std::memcpy(next, out + shift, window_size);
  const std::uint32_t moved = static_cast<std::uint32_t>(shift);
  // Without branches, so that the compiler can do several entries at once.
  for (int c = 0; c < table_entries; ++c) {
    const std::uint32_t e = string_table[c];
    const bool in_window = e - one_byte_longer < slid_out - one_byte_longer;
    const std::uint32_t kept = (e & position_mask) >= moved ? e - moved : e | slid_out;
    string_table[c] = in_window ? kept : e;
  }
  return shift;
}

}  // namespace

bool allocate_code_tables(code_tables& t, large_block_hint hint) {
  try {
    t.suffix_table.assign(table_entries, 0);
    t.prefix_table.assign(table_entries, 0);
    t.decode_stack.resize(decode_stack_size);
    t.input_block.resize(input_block_size);
    t.output_block.resize(output_block_size);
    t.spare_block.resize(output_block_size);
    for (byte_block* b : {&t.output_block, &t.spare_block}) {
      if (hint != nullptr) hint(b->data(), large_page_span(b->size()));
    }
    t.string_table.assign(table_entries, 0);
    t.length_table.assign(table_entries, 0);
    return true;
  } catch (const std::bad_alloc&) {
    t = code_tables{};
    return false;
  }
}

expand_status expand_codes(decoder_state& s, code_tables& t, byte_source& source,
                           byte_sink& sink) {
  code_input input(source, t.input_block.data(), t.input_block.size());
  std::uint16_t* const prefix_table = t.prefix_table.data();
  std::uint8_t* const suffix_table = t.suffix_table.data();
  std::uint32_t* const string_table = t.string_table.data();
  std::uint16_t* const length_table = t.length_table.data();
  // The block being filled, and the other one, which the sink may still be
  // reading; they swap at every write.
  std::uint8_t* out = t.output_block.data();
  std::uint8_t* spare = t.spare_block.data();
  std::uint8_t* const stack_end = t.decode_stack.data() + t.decode_stack.size();
  // Up to here a whole group of strings fits, slack included.
  const std::size_t room_limit = t.output_block.size() - copy_slack - group_room;

  s.code_width = 9;
  s.width_limit = 511;
  // Every table is laid afresh, so that the result of a stream never depends
  // on what an earlier expansion left. Entries above 255 start as prefix 0,
  // suffix 0 and string 0: never made, so walked the literal way. A byte's
  // string has not been written yet: it counts as slid out.
  std::fill(t.prefix_table.begin(), t.prefix_table.end(), std::uint16_t{0});
  std::fill(t.suffix_table.begin(), t.suffix_table.end(), std::uint8_t{0});
  std::fill(t.string_table.begin(), t.string_table.end(), std::uint32_t{0});
  for (unsigned c = 0; c < 256; ++c) {
    suffix_table[c] = static_cast<std::uint8_t>(c);
    string_table[c] = string_entry(0, 1) | slid_out;
  }
  // Codes are compared unsigned below; every value here is at most 65536.
  const unsigned code_space = static_cast<unsigned>(s.code_space);
  // In block mode 256 is the reset code (unless it follows a reset); it never
  // takes the fast path, as entry 256 is never stable there.
  const unsigned reset_code = s.block_mode ? 256 : table_entries;
  unsigned next_free_code = s.block_mode ? 257 : 256;
  s.next_free_code = static_cast<int>(next_free_code);

  // out[0, flushed) is with the sink; the string of the next code goes at
  // out[at].
  std::size_t at = 0;
  std::size_t flushed = 0;

  // The previous code, and the entry the next code will make from it: the
  // previous string and one byte more, where the previous string starts (it
  // ends at `at`), with length 0 when that string is not stable.
  //
  // Stable: an entry's string can be trusted to stay as it was made while
  // every entry on its chain was made since the last reset, as each was made
  // from codes then below next_free_code. Entry 256 made right after a reset
  // takes as its prefix the code read before the reset, whose slot, and
  // those on its chain, are made anew as the dictionary fills again: its
  // string may change, and so may that of every entry made from it. Slots
  // never made (at or above code_space, or 256 before a first reset in block
  // mode) are not stable either. In block mode entry 256 is never stable, so
  // that code 256 always reaches the branch that tells a reset.
  unsigned previous_code = 0;
  std::uint32_t made = 0;
  // Where the output stood at the last reset. The code after a reset is never
  // itself a reset; as every code writes at least one byte, it is the one met
  // while `at` is still there. (No reset yet: a place `at` never reaches.)
  std::size_t reset_at = static_cast<std::size_t>(-1);

  const int first_code = read_next_code(s, input);
  if (first_code < 0) {
    return input.read_error() != 0 ? expand_status::input_read_failed : expand_status::ok;
  }
  // The first code has no previous string to build on: it must be a byte.
  if (first_code >= 256) return expand_status::corrupt_input;
  out[0] = static_cast<std::uint8_t>(first_code);
  previous_code = static_cast<unsigned>(first_code);
  string_table[previous_code] = string_entry(0, 1);
  made = string_entry(0, 2);
  at = 1;

  // Set where the loop is left before the end of the stream.
  expand_status status = expand_status::ok;
  for (;;) {
    // Room for the next group's strings: when the block is full, write it
    // out and keep the window.
    if (at > room_limit) {
      const std::size_t shift = flush_and_slide(sink, out, spare, flushed, at, string_table);
      if (shift == 0) {
        status = expand_status::output_write_failed;
        break;
      }
      std::swap(out, spare);
      at -= shift;
      made -= static_cast<std::uint32_t>(shift);  // the previous string is in the window
      reset_at -= shift;  // wraps far from `at` when the reset was long ago
      flushed = at;
    }

    // The next group.
    const std::uint8_t* g = nullptr;  // a whole group taken in place, or
    int read_code = -1;               // the one code read_next_code gave
    unsigned group_size = 1;
    int width = 9;
    // A group of eight codes that all make an entry (`filling`), or none,
    // goes the fast path wherever it can.
    bool fast = false;
    bool filling = false;
    unsigned fill_limit = 0;  // entries below this: no width step, room in the dictionary
    s.next_free_code = static_cast<int>(next_free_code);
    if (group_ends(s) && input.make_available(in_place_bytes)) {
      // A whole group: read as read_next_code does, but in place.
      set_group_width(s);
      width = s.code_width;
      g = input.next_bytes();
      input.consume(static_cast<std::size_t>(width));
      // Every code but a reset makes an entry while there is room, so the
      // code after which the width must grow is known now: the group ends
      // there. At the largest width the limit is code_space, which
      // next_free_code never passes.
      group_size = 8;
      const unsigned width_limit = static_cast<unsigned>(s.width_limit);
      fill_limit = code_space;
      if (width_limit < code_space) {
        group_size = std::min(group_size, width_limit + 1 - next_free_code);
        fill_limit = width_limit + 1;
      }
      filling = next_free_code + 8 <= code_space;
      fast = group_size == 8 && (filling || next_free_code >= code_space);
    } else {
      // The start of the stream, or its last bytes: the reader itself.
      read_code = read_next_code(s, input);
      if (read_code < 0) {
        if (input.read_error() != 0) status = expand_status::input_read_failed;
        break;
      }
    }

    unsigned k = 0;  // codes of the group at g handled
    for (;;) {
      if (fast) {
        // The fast path may go on through further groups of the same width;
        // g is then the last of them.
        k = filling ? fast_codes<true>(width, k, g, input, room_limit, fill_limit, out,
                                       string_table, prefix_table, suffix_table, at,
                                       next_free_code, previous_code, made)
                    : fast_codes<false>(width, k, g, input, room_limit, fill_limit, out,
                                        string_table, prefix_table, suffix_table, at,
                                        next_free_code, previous_code, made);
      }
      if (k == group_size) break;
      // Any code: the fast path's case once more, and all the others.
      const unsigned code = g != nullptr ? code_at(g, k, width)
                                         : static_cast<unsigned>(read_code);
      ++k;
      std::uint32_t entry;      // this code's string_table entry
      std::size_t length;       // bytes written at `at`
      std::uint8_t first_byte;  // the first of them
      std::uint32_t next_made;  // what `made` becomes
      if (VOSTREL_LIKELY(code < next_free_code &&
                         (entry = string_table[code]) - one_byte_longer < fast_span)) {
        // The common case: a string of 16 bytes or fewer in the window, one move.
        const std::uint8_t* const from = out + (entry & position_mask);
        first_byte = *from;
        copy16(out + at, from);
        length = entry >> length_shift;
        entry = (entry & ~position_mask) | static_cast<std::uint32_t>(at);
        string_table[code] = entry;
        next_made = entry + one_byte_longer;
      } else if (code < next_free_code && is_stable(entry)) {
        // A longer string, or one that has slid out of the window.
        length = entry >> length_shift & long_length;
        if (length == long_length) length = length_table[code];
        if ((entry & slid_out) == 0) {
          copy_string(out + at, out + (entry & position_mask), length);
        } else {
          // Back to front along the chain: a stable chain has exactly length
          // entries, the last one a byte, and each entry on it is a string
          // that begins here.
          unsigned c = code;
          for (std::size_t i = length - 1; i > 0; --i) {
            out[at + i] = suffix_table[c];
            string_table[c] = string_entry(at, i + 1);
            c = prefix_table[c];
          }
          out[at] = static_cast<std::uint8_t>(c);
        }
        first_byte = out[at];
        string_table[code] = string_entry(at, length);
        next_made = make_longer(at, length, next_free_code, code_space, length_table);
      } else if (code == next_free_code && is_stable(made) && code != reset_code) {
        // The string being defined by this very code: the previous string,
        // which ends right here, and its own first byte once more. It is
        // stable only if it is made as an entry, below.
        const std::size_t previous_at = made & position_mask;
        const std::size_t previous_length = at - previous_at;
        length = previous_length + 1;
        first_byte = out[previous_at];
        copy_string(out + at, out + previous_at, previous_length);
        out[at + previous_length] = first_byte;
        next_made = next_free_code < code_space
                        ? make_longer(at, length, next_free_code, code_space, length_table)
                        : string_entry(at, 0);
      } else {
        if (code == reset_code && at != reset_at) {
          // A reset: the reader goes back to 9 bits in a fresh group. The
          // old entries stay in the tables and are overwritten as it fills
          // again; the code after it builds on the code from before it, and
          // entry 256 made from that is not stable.
          s.reset_pending = 1;
          next_free_code = 256;
          made &= position_mask;
          reset_at = at;
          break;
        }
        // next_free_code itself is legal (the string being defined by this
        // very code); anything beyond it names an entry that cannot exist yet.
        if (code > next_free_code) {
          status = expand_status::corrupt_input;
          break;
        }
        length = build_on_stack(prefix_table, suffix_table, static_cast<int>(code),
                                code == next_free_code, static_cast<int>(previous_code),
                                out[made & position_mask], stack_end);
        if (length == 0) {
          status = expand_status::corrupt_input;
          break;
        }
        std::memcpy(out + at, stack_end - length, length);
        first_byte = out[at];
        next_made = string_entry(at, 0);
      }

      if (VOSTREL_LIKELY(next_free_code < code_space)) {
        // The new entry: the previous string and this one's first byte,
        // which stand together where the previous string starts.
        prefix_table[next_free_code] = static_cast<std::uint16_t>(previous_code);
        suffix_table[next_free_code] = first_byte;
        string_table[next_free_code] = made;
        next_free_code += 1;
      }
      previous_code = code;
      made = next_made;
      at += length;
    }
    if (g != nullptr) {
      // The reader's record of the group, the last one when the fast path
      // took several of the same width: group_buffer gets exactly its bytes
      // (9 to 16, as two 8-byte copies that may overlap), while bytes past
      // them keep what an earlier, wider group left there, for a one-byte
      // final group to take.
      std::memcpy(s.group_buffer, g, 8);
      std::memcpy(s.group_buffer + width - 8, g + width - 8, 8);
      s.bit_limit = 7 * width + 1;
      s.bit_pos = static_cast<int>(k) * width;
    }
    if (status != expand_status::ok) break;
  }

  // The reader's state as read_next_code would have left it.
  s.next_free_code = static_cast<int>(next_free_code);
  if (status == expand_status::output_write_failed) return status;
  // Also after a corrupt code or a read error, so that the sink holds every
  // byte expanded before it.
  if (at > flushed && !sink.write(out + flushed, at - flushed)) {
    return expand_status::output_write_failed;
  }
  if (!sink.finish()) return expand_status::output_write_failed;
  return status;
}

}  // namespace vostrel
