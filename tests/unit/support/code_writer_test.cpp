// Tests of the test encoder on its own: code layout, width steps, resets and the compressor's
// framing.
#include "code_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "compressor.h"

namespace vostrel::test {
namespace {

using bytes = std::vector<std::uint8_t>;

// One call on a code_writer: a code, or a raw byte.
using step = code_token;
step code(int value) { return {value, false}; }
step raw(int value) { return {value, true}; }

bytes repeated(std::size_t count, std::uint8_t value) { return bytes(count, value); }

struct layout_case {
  const char* name;
  int flags;
  std::vector<step> steps;
  bytes expected;  // the whole file, header included
};

TEST(CodeWriter, LaysOutShortStreams) {
  const std::vector<layout_case> cases = {
      // A, B, AB, ABA: one short group of five bytes, 32 bits for four codes.
      {"worked example",
       0x90,
       {code(65), code(66), code(257), code(259)},
       {0x1F, 0x9D, 0x90, 0x41, 0x84, 0x04, 0x1C, 0x08}},
      // Bits 5 and 6 of the flags change nothing but the header byte.
      {"flags bits 5 and 6",
       0xF0,
       {code(65), code(66), code(257), code(259)},
       {0x1F, 0x9D, 0xF0, 0x41, 0x84, 0x04, 0x1C, 0x08}},
      {"header only", 0x90, {}, {0x1F, 0x9D, 0x90}},
      // The first code is never a reset: 65 stays in the same group.
      {"first code 256", 0x90, {code(256), code(65)}, {0x1F, 0x9D, 0x90, 0x00, 0x83, 0x00}},
      // Without block mode 256 is ordinary: three codes, one group.
      {"256 without block mode",
       0x10,
       {code(65), code(256), code(66)},
       {0x1F, 0x9D, 0x10, 0x41, 0x00, 0x0A, 0x01}},
      // The reset's group is cut short and padded to 9 bytes; 67 opens a new one.
      {"reset mid-group",
       0x90,
       {code(65), code(66), code(256), code(67), code(68)},
       {0x1F, 0x9D, 0x90, 0x41, 0x84, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,  //
        0x43, 0x88, 0x00}},
      // The code after a reset is ordinary even when it is 256, so 66 shares its group.
      {"256 right after a reset",
       0x90,
       {code(65), code(256), code(256), code(66)},
       {0x1F, 0x9D, 0x90, 0x41, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
        0x00, 0x85, 0x00}},
      // One ordinary code after a reset, and 256 is a reset again.
      {"second reset",
       0x90,
       {code(65), code(256), code(66), code(256), code(67)},
       {0x1F, 0x9D, 0x90, 0x41, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
        0x42, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                    //
        0x43, 0x00}},
      // Eight codes fill a group exactly; the ninth starts the next.
      {"full group",
       0x90,
       {code(65), code(66), code(67), code(68), code(69), code(70), code(71), code(72), code(73)},
       {0x1F, 0x9D, 0x90, 0x41, 0x84, 0x0C, 0x21, 0x52, 0xC4, 0xC8, 0x11, 0x24,  //
        0x49, 0x00}},
      // The group before a raw byte keeps only the bytes its codes need.
      {"raw tail",
       0x90,
       {code(65), code(66), raw(0x41)},
       {0x1F, 0x9D, 0x90, 0x41, 0x84, 0x00, 0x41}},
      {"raw only", 0x90, {raw(0x41)}, {0x1F, 0x9D, 0x90, 0x41}},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lay_out(c.flags, c.steps), c.expected);
  }
}

struct width_case {
  const char* name;
  int flags;
  int codes_before;  // codes of 65 put first
  int widest;        // the next code may be this large...
  std::size_t size;  // ...and the file is then this long
};

// Sizes count 256 codes at 9 bits, 512 at 10, 1024 at 11 and so on with block
// mode on (without it the 9-bit stretch holds 257 codes, the last group short).
TEST(CodeWriter, WidensWhereTheReaderDoes) {
  const std::vector<width_case> cases = {
      // next_free_code 511 is not past the limit yet: still 9 bits, 8th code of a group.
      {"last 9-bit code", 0x90, 255, 511, 3 + 288},
      {"first 10-bit code", 0x90, 256, 1023, 3 + 288 + 2},
      // Maximum 9: the width still grows to 10 at 512 and then stays there.
      {"max 9 stays 10", 0x89, 256 + 1000, 1023, 3 + 288 + 1250 + 2},
      // Maximum 12: the limit becomes 4096 and is never passed.
      {"max 12 stays 12", 0x8C, 256 + 512 + 1024 + 4096, 4095, 3 + 288 + 640 + 1408 + 6144 + 2},
      {"max 16 reaches 16", 0x90, 70000, 65535,
       3 + 288 + 640 + 1408 + 3072 + 6656 + 14336 + 30720 + 37488 * 2 + 2},
      // Block mode off: the 33rd 9-bit group holds one code and is padded to 9 bytes.
      {"no block mode", 0x0C, 257 + 512 + 1024 + 8, 4095, 3 + 297 + 640 + 1408 + 12 + 2},
  };
  for (const width_case& c : cases) {
    SCOPED_TRACE(c.name);
    code_writer writer(c.flags);
    for (int i = 0; i < c.codes_before; ++i) {
      writer.put(65);
    }
    if (c.widest < 65535) {
      EXPECT_THROW(writer.put(c.widest + 1), std::invalid_argument);
    }
    writer.put(c.widest);
    EXPECT_EQ(writer.finish().size(), c.size);
  }
}

TEST(CodeWriter, PadsAGroupLeftAtAWidthStep) {
  // Block mode off: 257 codes at 9 bits, then the width steps to 10.
  code_writer writer(0x10);
  for (int i = 0; i < 257; ++i) {
    writer.put(511);
  }
  writer.put(1023);

  bytes expected = {0x1F, 0x9D, 0x10};
  const bytes full_groups = repeated(32 * 9, 0xFF);
  expected.insert(expected.end(), full_groups.begin(), full_groups.end());
  // The 33rd group: one code, then zeros to its full 9 bytes.
  const bytes left_group = {0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0};
  expected.insert(expected.end(), left_group.begin(), left_group.end());
  // First 10-bit group, short as the last group.
  expected.push_back(0xFF);
  expected.push_back(0x03);
  EXPECT_EQ(writer.finish(), expected);
}

TEST(CodeWriter, ResetReturnsToNineBitsInAFreshGroup) {
  code_writer writer(0x90);
  for (int i = 0; i < 256; ++i) {
    writer.put(65);
  }
  writer.put(256);  // reset, first code of a 10-bit group at offset 3 + 288
  EXPECT_THROW(writer.put(512), std::invalid_argument);  // back to 9 bits
  writer.put(256);  // follows a reset: ordinary, opens a 9-bit group at 3 + 298
  writer.put(1);    // same group
  for (int i = 0; i < 254; ++i) {
    writer.put(65);  // 256 codes since the reset fill 32 groups of 9 bits
  }
  EXPECT_THROW(writer.put(1024), std::invalid_argument);
  writer.put(1023);  // and the width has grown from 9 again
  const bytes out = writer.finish();

  ASSERT_EQ(out.size(), 3u + 288 + 10 + 288 + 2);
  const bytes reset_group(out.begin() + 291, out.begin() + 301);
  EXPECT_EQ(reset_group, (bytes{0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
  const bytes fresh_group_start(out.begin() + 301, out.begin() + 304);
  EXPECT_EQ(fresh_group_start, (bytes{0x00, 0x03, 0x04}));  // 256, 1, then 65 from bit 18
  const bytes last_group(out.end() - 2, out.end());
  EXPECT_EQ(last_group, (bytes{0xFF, 0x03}));
}

TEST(CodeWriter, RejectsCodesTooWideAndStaysUnchanged) {
  struct reject_case {
    const char* name;
    int flags;
    int codes_before;
    int bad_code;
  };
  const std::vector<reject_case> cases = {
      {"9 bits", 0x90, 3, 512},
      {"negative", 0x90, 0, -1},
      {"beyond 16 bits", 0x90, 0, 65536},
      {"10 bits under maximum 9", 0x89, 300, 1024},
  };
  for (const reject_case& c : cases) {
    SCOPED_TRACE(c.name);
    code_writer tried(c.flags);
    code_writer untouched(c.flags);
    for (int i = 0; i < c.codes_before; ++i) {
      tried.put(66);
      untouched.put(66);
    }
    EXPECT_THROW(tried.put(c.bad_code), std::invalid_argument);
    tried.put(67);
    untouched.put(67);
    EXPECT_EQ(tried.finish(), untouched.finish());
  }
  EXPECT_THROW(code_writer(0x100), std::invalid_argument);
}

struct framing_case {
  const char* name;
  compress_options options;
  std::string input;
  bytes expected;
};

TEST(Compressor, FramesSmallInputs) {
  const std::vector<framing_case> cases = {
      {"empty", {}, "", {0x1F, 0x9D, 0x90}},
      {"empty, 12 bits, no block mode", {12, false, true}, "", {0x1F, 0x9D, 0x0C}},
      {"one byte", {}, "Z", {0x1F, 0x9D, 0x90, 0x5A, 0x00}},
      // A, B, AB (257), ABA (259, made just before it is sent).
      {"worked example", {}, "ABABABA", {0x1F, 0x9D, 0x90, 0x41, 0x84, 0x04, 0x1C, 0x08}},
      {"maximum 9", {9, true, true}, "ABABABA", {0x1F, 0x9D, 0x89, 0x41, 0x84, 0x04, 0x1C, 0x08}},
      // Without block mode the entries start at 256: A, B, AB (256), ABA (258).
      {"no block mode",
       {16, false, true},
       "ABABABA",
       {0x1F, 0x9D, 0x10, 0x41, 0x84, 0x00, 0x14, 0x08}},
  };
  for (const framing_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.input.data());
    EXPECT_EQ(compress(data, c.input.size(), c.options), c.expected);
  }
}

TEST(Compressor, RejectsWidthsOutsideNineToSixteen) {
  const std::uint8_t byte = 'a';
  for (int width : {0, 8, 17}) {
    SCOPED_TRACE(width);
    EXPECT_THROW(compress(&byte, 1, {width, true, true}), std::invalid_argument);
  }
}

// A run of one byte is sent as strings of length 1, 2, 3, ...: the byte, then
// each entry right after it is made. Once the dictionary is full the longest
// string repeats, and a steady ratio never triggers a reset.
TEST(Compressor, NumbersARunOfOneByteLikeTheExpansion) {
  struct run_case {
    const char* name;
    compress_options options;
    int lengths;  // strings of length 1..lengths
    int repeats;  // then this many of the longest
  };
  const std::vector<run_case> cases = {
      {"block mode", {16, true, true}, 1200, 0},
      {"no block mode", {16, false, true}, 1200, 0},
      {"maximum 9, full", {9, true, true}, 256, 100},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int first_entry = c.options.block_mode ? 257 : 256;
    code_writer expected((c.options.block_mode ? 0x80 : 0) | c.options.max_width);
    expected.put('a');
    for (int length = 2; length <= c.lengths; ++length) {
      expected.put(first_entry + length - 2);
    }
    for (int i = 0; i < c.repeats; ++i) {
      expected.put(first_entry + c.lengths - 2);
    }
    const auto lengths = static_cast<std::size_t>(c.lengths);
    const std::size_t size =
        lengths * (lengths + 1) / 2 + static_cast<std::size_t>(c.repeats) * lengths;
    const bytes input = repeated(size, 'a');
    EXPECT_EQ(compress(input.data(), input.size(), c.options), expected.finish());
  }
}

TEST(Compressor, ResetsWhenTheFullDictionaryStopsPaying) {
  // Fill the 9-bit dictionary with runs of 'a', then switch to 'b': with no
  // reset every 'b' is a literal; with one, the 'b' run gets its own strings.
  bytes input = repeated(256 * 257 / 2 + 256 * 50, 'a');
  const bytes tail = repeated(100000, 'b');
  input.insert(input.end(), tail.begin(), tail.end());

  const bytes with_resets = compress(input.data(), input.size(), {9, true, true});
  const bytes without = compress(input.data(), input.size(), {9, true, false});
  EXPECT_LT(with_resets.size() * 5, without.size());
}

}  // namespace
}  // namespace vostrel::test
