// expansion_test.cpp - round trips, legal oddities, corrupt streams and faults.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "code_writer.h"
#include "compressor.h"
#include "decoder/expansion.h"
#include "decoder/header.h"
#include "memory_byte_io.h"

namespace vostrel {
namespace {

using test::code_writer;
using test::compress_options;
using test::memory_sink;
using test::memory_source;

struct outcome {
  expand_status status;
  std::vector<std::uint8_t> bytes;
};

// Expands a whole file (header included) in memory.
outcome expand(const std::vector<std::uint8_t>& file, memory_sink sink = memory_sink{},
               std::size_t fail_read_at = static_cast<std::size_t>(-1)) {
  memory_source in(file, fail_read_at);
  const header_result h = read_header(in);
  EXPECT_EQ(h.status, header_status::ok);
  expansion_memory tables;
  EXPECT_TRUE(allocate_expansion_memory(tables));
  decoder_state s = decoder_state_from_header(h);
  const expand_status status = expand_codes(s, tables, in, sink);
  return {status, sink.bytes};
}

std::vector<std::uint8_t> laid_out(int flags, std::initializer_list<int> codes) {
  code_writer w(flags);
  for (const int c : codes) w.put(c);
  return w.finish();
}

std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::vector<std::uint8_t> sample_text(std::size_t size) {
  static const char* const words[] = {"the ", "code ", "table ", "of ", "entries\n",
                                      "width ", "group ", "reset, ", "\r\n", "\x1a"};
  std::mt19937 rng(5);
  std::string s;
  while (s.size() < size) s += words[rng() % 10];
  s.resize(size);
  return bytes_of(s);
}

std::vector<std::uint8_t> random_bytes(std::size_t size) {
  std::mt19937 rng(9);
  std::vector<std::uint8_t> v(size);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(expand_codes, round_trips_through_the_test_encoder) {
  const std::vector<std::uint8_t> inputs[] = {
      {}, {'x'}, sample_text(300000), random_bytes(200000),
      std::vector<std::uint8_t>(100000, 'a')};
  const compress_options settings[] = {
      {16, true, true}, {16, true, false}, {16, false, false}, {12, true, true},
      {9, true, true},  {9, false, false}, {10, true, true},   {13, false, false}};
  for (const auto& data : inputs) {
    for (const auto& o : settings) {
      const outcome r = expand(test::compress(data.data(), data.size(), o));
      EXPECT_EQ(r.status, expand_status::ok);
      EXPECT_TRUE(r.bytes == data) << "size " << data.size() << " width " << o.max_width
                                   << " block " << o.block_mode << " resets " << o.resets;
    }
  }
}

TEST(expand_codes, strings_far_longer_than_a_small_stack) {
  // 34 MB of one byte: the dictionary holds strings of up to some 8000+
  // bytes before it fills, and the reset-free run keeps using them.
  const std::vector<std::uint8_t> data(34u << 20, 'q');
  const outcome r = expand(test::compress(data.data(), data.size(), {16, true, false}));
  EXPECT_EQ(r.status, expand_status::ok);
  EXPECT_TRUE(r.bytes == data);
}

TEST(expand_codes, legal_oddities) {
  struct row {
    const char* what;
    int flags;
    std::initializer_list<int> codes;
    std::string expected;
  };
  const row rows[] = {
      {"worked example", 0x90, {65, 66, 257, 259}, "ABABABA"},
      {"header only", 0x90, {}, ""},
      {"single code", 0x90, {65}, "A"},
      {"code equal to next free code", 0x90, {97, 257, 258}, "aaaaaa"},
      {"reset then more codes", 0x90, {65, 66, 256, 67, 68}, "ABCD"},
      {"reset as the last code", 0x90, {65, 66, 256}, "AB"},
      // The code after a reset is no reset; 256 then equals next_free_code.
      {"two resets in a row", 0x90, {65, 66, 256, 256}, "ABBB"},
      {"block mode off: 256 is an entry", 0x10, {65, 66, 256}, "ABAB"},
      {"width 8: no entries, 257 repeats", 0x88, {65, 66, 257}, "ABBB"},
      {"width 8: reset still resets", 0x88, {65, 256, 66}, "AB"},
      {"width 0, block off: 256 repeats", 0x00, {65, 256}, "AAA"},
  };
  for (const row& r : rows) {
    const outcome o = expand(laid_out(r.flags, r.codes));
    EXPECT_EQ(o.status, expand_status::ok) << r.what;
    EXPECT_EQ(std::string(o.bytes.begin(), o.bytes.end()), r.expected) << r.what;
  }
}

TEST(expand_codes, width_nine_dictionary_stays_full_at_ten_bits) {
  // 255 entries fill slots 257..511; the width then grows to 10 and 512,
  // equal to next_free_code, still decodes (as the previous string plus its
  // first byte) while no further entry is made.
  code_writer w(0x89);
  w.put('a');
  for (int i = 0; i < 255; ++i) w.put('b');
  w.put(512);
  w.put('c');
  const outcome o = expand(w.finish());
  EXPECT_EQ(o.status, expand_status::ok);
  EXPECT_EQ(std::string(o.bytes.begin(), o.bytes.end()),
            "a" + std::string(255, 'b') + "bb" + "c");
}

TEST(expand_codes, corrupt_streams) {
  struct row {
    const char* what;
    int flags;
    std::initializer_list<int> codes;
  };
  const row rows[] = {
      {"first code 256 in block mode", 0x90, {256}},
      {"first code above 255", 0x10, {300}},
      {"code beyond next free code", 0x90, {65, 66, 259}},
      {"code after a reset beyond 256", 0x90, {65, 66, 256, 257}},
      {"width 8: 258 never exists", 0x88, {65, 258}},
      // 257 = "AA" before the reset; after it 256 gets 257 as its prefix and
      // the next 257 gets 256: the chain of 257 then never ends.
      {"looping prefix chain", 0x90, {65, 257, 256, 256, 257, 257}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(expand(laid_out(r.flags, r.codes)).status, expand_status::corrupt_input)
        << r.what;
  }
}

TEST(expand_codes, corrupt_code_beyond_the_dictionary_at_ten_bits) {
  code_writer w(0x89);
  w.put('a');
  for (int i = 0; i < 255; ++i) w.put('b');
  w.put(513);
  EXPECT_EQ(expand(w.finish()).status, expand_status::corrupt_input);
}

TEST(expand_codes, read_error_is_reported_not_taken_for_the_end) {
  const std::vector<std::uint8_t> data = sample_text(200000);
  const auto file = test::compress(data.data(), data.size(), {});
  const outcome r = expand(file, memory_sink{}, file.size() / 2);
  EXPECT_EQ(r.status, expand_status::input_read_failed);
  EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), data.begin()));
}

TEST(expand_codes, write_error_stops_the_expansion) {
  const std::vector<std::uint8_t> data = sample_text(2000000);
  const auto file = test::compress(data.data(), data.size(), {});
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1000}, std::size_t{1500000}}) {
    const outcome r = expand(file, memory_sink{limit});
    EXPECT_EQ(r.status, expand_status::output_write_failed) << limit;
    EXPECT_LE(r.bytes.size(), limit);
  }
}

TEST(expand_codes, tables_can_serve_a_second_expansion) {
  // Entries left by the first stream must not leak into the second. With a
  // width of 8 nothing is ever added, so the second 257 (the previous code,
  // itself 257) walks slot 257 as the tables were laid: suffix 0, prefix 0.
  const auto first = test::compress(sample_text(50000).data(), 50000, {});
  const auto second = laid_out(0x88, {65, 257, 257});
  expansion_memory tables;
  ASSERT_TRUE(allocate_expansion_memory(tables));
  std::vector<std::uint8_t> result;
  for (const auto* file : {&first, &second}) {
    memory_source in(*file);
    memory_sink out;
    decoder_state s = decoder_state_from_header(read_header(in));
    ASSERT_EQ(expand_codes(s, tables, in, out), expand_status::ok);
    result = out.bytes;
  }
  EXPECT_EQ(result, bytes_of(std::string("AAA\0\0A", 6)));
}

}  // namespace
}  // namespace vostrel
