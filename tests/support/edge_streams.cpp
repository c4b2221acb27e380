// edge_streams.cpp - the table of hand-laid streams (see the header).
#include "edge_streams.h"

#include <algorithm>
#include <initializer_list>

namespace vostrel::test {

namespace {

using tokens = std::vector<code_token>;

code_token raw(int byte) { return {byte, true}; }

tokens operator+(tokens a, const tokens& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

tokens repeated(int code, int count) { return tokens(static_cast<std::size_t>(count), {code}); }

// 97 and then every code equal to the next free code: each string one byte
// longer than the one before.
tokens run_of_one_byte(int last) {
  tokens t = {{97}};
  for (int c = 257; c <= last; ++c) t.push_back({c});
  return t;
}

tokens letters(const char* text) {
  tokens t;
  for (const char* p = text; *p != '\0'; ++p) t.push_back({*p});
  return t;
}

// 65280 literals fill the 16-bit dictionary and end exactly at a group
// boundary. The group after them starts with 0x1234, so byte 1 of the group
// buffer, which the lone byte after that group reuses, is 0x12.
tokens sixteen_bits_full_then_one_byte_group() {
  tokens t;
  for (int i = 0; i < 65280; ++i) t.push_back({(i * 37) % 256});
  return t + tokens{{0x1234}} + repeated(1000, 7) + tokens{raw(0xAB)};
}

// A 16-bit dictionary filled by codes that point all over it, then resets
// and codes that name entries made before them.
tokens wide_then_reset() {
  tokens t;
  for (int i = 0; i < 70000; ++i)
    t.push_back({i < 2 ? 'w' : 257 + (i * 7919) % std::min(i - 1, 65000)});
  return t + tokens{{256}, {70}, {257}, {256}, {256}, {258}};
}

// Entries 257 to 1456 spell "a" 2 to 1201 times (each code names the entry
// being made); 300 uses of the longest then write 360 KB, so that 1300 (1045
// bytes, longer than an entry's own length field holds) and 1200 (945 bytes)
// have slid out of any window when they come again.
tokens long_and_old() {
  return run_of_one_byte(1456) + repeated(1456, 300) +
         tokens{{1300}, {1200}, {1300}, {'b'}, {1456}};
}

// After a reset, a group of bytes the fast path takes whole, and then a
// group that opens with a reset: only the first code after a reset is
// spared from being one.
tokens reset_after_fast_group() {
  return letters("abcdefghabcdefghabcdefgh") + tokens{{256}} + letters("abcdefgh") +
         tokens{{256}, {'x'}, {257}, {258}} + repeated('y', 40);
}

// Eight literals and 257, then seven 'B': the group ends exactly, and the
// lone byte after it takes its ninth bit from byte 1 of that group.
tokens stale_bit() {
  return letters("ABCDEFGH") + tokens{{257}} + repeated(66, 7) + tokens{raw(0x01)};
}

// 255 entries fill slots 257..511 of a 9-bit dictionary; the width then
// grows to 10 bits, while no entry is made any more.
tokens width_nine_full() { return tokens{{'a'}} + repeated('b', 255); }

std::vector<edge_stream> make_table() {
  using v = edge_verdict;
  return {
      // The reader: groups, widths, short and lone final groups.
      {"header-only", 0x90, {}, v::ok, ""},
      {"single-code", 0x90, {{65}}, v::ok, "A"},
      {"worked-example", 0x90, {{65}, {66}, {257}, {259}}, v::ok, "ABABABA"},
      {"flags-bits-5-and-6", 0xF0, {{65}, {66}, {257}, {259}}},
      {"group-ends-exactly", 0x90, letters("ABCDEFGH")},
      {"one-byte-group-first", 0x90, {raw(0x41)}},
      {"one-byte-group-first-c1", 0x90, {raw(0xC1)}},
      {"one-byte-group-stale-bit", 0x90, stale_bit()},
      {"one-byte-group-at-10-bits", 0x90, run_of_one_byte(519) + tokens{raw(0xC3)}},
      {"width-step-mid-group", 0x90, run_of_one_byte(530)},
      {"width-11-full", 0x8B, run_of_one_byte(2047) + tokens{{65}, {2047}, {2000}}},
      {"width-16-full-then-one-byte-group", 0x90, sixteen_bits_full_then_one_byte_group()},
      {"garbage-tail", 0x90, {{65}, {66}, {257}, {259}, raw(0xFF), raw(0x00), raw(0xFF)}},
      {"garbage-after-last-group", 0x90, letters("ABCDEFGH") + tokens{raw(0x5A), raw(0xFF)}},
      {"misaligned-after-raw", 0x90, {{65}, raw(0xFF), {66}, {67}, {300}}},

      // Small and odd maximum widths.
      {"max-width-9-grows-to-10", 0x89,
       run_of_one_byte(511) + tokens{{512}, {512}, {98}, {300}, {99}}},
      // 512, equal to next_free_code, still decodes (as the previous string
      // plus its first byte) while no further entry is made.
      {"max-width-9-full-at-10-bits", 0x89, width_nine_full() + tokens{{512}, {'c'}}, v::ok,
       "a" + std::string(255, 'b') + "bb" + "c"},
      {"max-width-9-repeats-slot-512", 0x89,
       width_nine_full() + tokens{{512}, {512}, {'c'}, {512}, {300}, {513}}},
      {"max-width-9-code-beyond-at-10", 0x89, run_of_one_byte(511) + tokens{{512}, {513}}},
      {"max-width-9-full-code-beyond", 0x89, width_nine_full() + tokens{{513}}, v::corrupt},
      {"max-width-8-block", 0x88, {{65}, {66}, {257}, {256}, {67}, {257}, {68}}},
      {"max-width-8-repeats-257", 0x88, {{65}, {66}, {257}}, v::ok, "ABBB"},
      {"max-width-8-repeats-257-thrice", 0x88, {{65}, {66}, {257}, {257}, {257}}},
      {"max-width-8-reset", 0x88, {{65}, {256}, {66}}, v::ok, "AB"},
      {"max-width-8-reset-then-257", 0x88, {{65}, {256}, {66}, {257}}},
      // next_free_code stays 256 after the reset: the second 256 still resets.
      {"max-width-8-reset-at-next-free",
       0x88,
       {{65}, {256}, {66}, {256}, {67}, {256}, {256}, {68}}},
      {"max-width-8-code-beyond", 0x88, {{65}, {66}, {258}}},
      {"max-width-8-258-never-exists", 0x88, {{65}, {258}}, v::corrupt},
      {"max-width-8-plain", 0x08, {{65}, {256}, {256}, {257}}},
      {"max-width-0-block", 0x80, {{65}, {256}, {66}, {257}}},
      {"max-width-0-plain", 0x00, {{65}, {66}, {256}, {256}, {67}}},
      {"max-width-0-plain-256-repeats", 0x00, {{65}, {256}}, v::ok, "AAA"},
      {"max-width-0-plain-256-twice", 0x00, {{65}, {256}, {256}}},

      // Resets.
      {"reset", 0x90, {{65}, {66}, {257}, {256}, {67}, {68}, {258}, {256}, {69}}},
      {"reset-then-more", 0x90, {{65}, {66}, {256}, {67}, {68}}, v::ok, "ABCD"},
      {"reset-then-more-twice", 0x90, {{65}, {66}, {256}, {67}, {68}, {256}, {257}}},
      {"reset-last", 0x90, {{65}, {66}, {256}}, v::ok, "AB"},
      {"reset-after-first-code", 0x90, {{65}, {256}, {66}, {256}, {67}}},
      // The code after a reset is no reset; 256 then equals next_free_code.
      {"reset-twice", 0x90, {{65}, {66}, {256}, {256}}, v::ok, "ABBB"},
      {"reset-twice-then-more", 0x90, {{65}, {66}, {256}, {256}, {257}, {258}}},
      {"reset-twice-in-a-row", 0x90, {{65}, {66}, {256}, {256}, {257}, {256}, {256}}},
      {"resets-and-literals", 0x90,
       [] {
         tokens t;
         for (int i = 0; i < 40; ++i) t = t + tokens{{65 + i}, {256}};
         return t;
       }()},
      {"self-loop-after-resets", 0x90, {{65}, {256}, {256}, {256}, {256}, {256}, {256}}},
      {"reset-after-fast-group", 0x90, reset_after_fast_group()},
      {"wide-then-reset", 0x90, wide_then_reset()},
      // Entry 256 takes 258 ("BA") as its prefix after the reset; 258 is then
      // made anew as "CD", so 257 (256 plus 'C') reads "CDBC", not "BABC".
      {"chain-through-slot-made-anew",
       0x90,
       {{65}, {66}, {257}, {259}, {258}, {256}, {256}, {67}, {68}, {257}, {258}}},

      // Resets where the stream splits into segments, or must not.
      {"segments-back-to-back", 0x90, {{65}, {256}, {66}, {256}, {67}, {256}, {68}}, v::ok, "ABCD"},
      {"segments-reset-in-last-group",
       0x90,
       {{65}, {66}, {256}, {67}, {68}, {69}, {256}},
       v::ok,
       "ABCDE"},
      {"segments-corrupt-late",
       0x90,
       {{65}, {66}, {256}, {67}, {68}, {256}, {69}, {70}, {256}, {71}, {300}},
       v::corrupt},
      // The reset ends a whole group, and the group after it is one byte:
      // its code takes bit 8 from the reset's group, here the top bit of 65,
      // so it is 'C'.
      {"segments-one-byte-group-after-reset",
       0x90,
       {{65}, {66}, {67}, {68}, {69}, {70}, {71}, {256}, {0x43, true}},
       v::ok,
       "ABCDEFGC"},
      // Here that bit is the top bit of 258, which makes the code 0x143,
      // beyond next_free_code.
      // Laid out by hand: one code per line would hide the stream's shape.
      // clang-format off
      {"segments-one-byte-group-after-reset-high-bit", 0x90,
       {{65}, {66}, {67}, {68}, {69}, {70}, {71}, {72}, {258}, {66}, {67}, {68}, {69}, {70}, {71},
        {256}, {0x43, true}},
       v::corrupt},
      // clang-format on

      // Codes that name the entry being made, and strings long and old.
      {"code-equal-next-free", 0x90, run_of_one_byte(300)},
      {"code-equal-next-free-short", 0x90, {{97}, {257}, {258}}, v::ok, "aaaaaa"},
      {"code-equal-next-free-five", 0x90, {{97}, {257}, {258}, {259}, {260}}},
      {"long-strings-slid-out", 0x90, long_and_old()},

      // Block mode off.
      {"block-mode-off", 0x10, {{65}, {66}, {256}, {257}, {258}, {256}}},
      {"block-mode-off-256-is-an-entry", 0x10, {{65}, {66}, {256}}, v::ok, "ABAB"},
      {"block-mode-off-256-and-257", 0x10, {{65}, {66}, {256}, {257}, {256}}},

      // Corrupt streams.
      {"first-code-256-block", 0x90, {{256}}, v::corrupt},
      {"first-code-256-block-then-more", 0x90, {{256}, {65}}},
      {"first-code-256-plain", 0x10, {{256}, {65}}},
      {"first-code-300-plain", 0x10, {{300}}, v::corrupt},
      {"first-code-511", 0x90, {{511}}},
      {"code-beyond-next-free", 0x90, {{65}, {66}, {259}}, v::corrupt},
      {"code-beyond-after-reset", 0x90, {{65}, {66}, {256}, {257}}, v::corrupt},
      {"code-beyond-after-second-reset", 0x90, {{65}, {66}, {256}, {67}, {256}, {257}}},
      // 257 = "AA" before the reset; after it 256 gets 257 as its prefix and
      // the next 257 gets 256: the chain of 257 then never ends.
      {"looping-chain", 0x90, {{65}, {257}, {256}, {256}, {257}, {257}}, v::corrupt},
  };
}

}  // namespace

const std::vector<edge_stream>& edge_streams() {
  static const std::vector<edge_stream> table = make_table();
  return table;
}

}  // namespace vostrel::test
