// fast_path_test.cpp - the fast expansion against the literal reference: the
// same status, the same bytes and the same reader state, for sound streams
// at every setting, hand-laid oddities, random code lists and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "code_writer.h"
#include "compressor.h"
#include "decoder/expansion.h"
#include "decoder/header.h"
#include "edge_streams.h"
#include "expand_file.h"
#include "memory_byte_io.h"
#include "reference_expand.h"
#include "sample_data.h"

namespace vostrel {
namespace {

using test::bytes;
using test::code_writer;
using test::compress_options;

constexpr std::size_t no_fault = static_cast<std::size_t>(-1);

struct outcome {
  expand_status status;
  bytes output;
  decoder_state state;
};

// One file, header included, through one engine (the header must pass) into
// a Sink that keeps what it takes in `bytes`.
template <typename Sink, typename Expand>
outcome run(const bytes& file, std::size_t fail_read_at, Expand expand) {
  test::memory_source in(file, fail_read_at);
  Sink out;
  const test::file_expansion r =
      test::after_header(in, [&](decoder_state& s) { return expand(s, in, out); });
  EXPECT_EQ(r.header.status, header_status::ok);
  return {r.status, std::move(out.bytes), r.state};
}

// The fast engine, over tables kept from call to call and filled with a new
// pattern each time: nothing may depend on what they held before. (Of the
// output blocks only the start, where the small streams here write, is
// filled anew; the long ones write over what earlier runs left.) Its sink
// reads each block late, as one that writes in the background does.
outcome run_fast(const bytes& file, std::size_t fail_read_at) {
  static expansion_memory tables;
  static unsigned pattern = 0;
  if (tables.prefix_table.empty()) {
    EXPECT_TRUE(allocate_expansion_memory(tables));
  }
  pattern = (pattern + 0x3B) & 0xFF;
  std::fill(tables.suffix_table.begin(), tables.suffix_table.end(),
            static_cast<std::uint8_t>(pattern));
  for (auto* v : {&tables.decode_stack, &tables.input_block}) {
    std::fill(v->begin(), v->end(), static_cast<std::uint8_t>(pattern));
  }
  for (auto* v : {&tables.output_block, &tables.spare_block}) {
    std::fill_n(v->begin(), std::min<std::size_t>(v->size(), 256u << 10),
                static_cast<std::uint8_t>(pattern));
  }
  for (auto* v : {&tables.prefix_table, &tables.length_table}) {
    std::fill(v->begin(), v->end(), static_cast<std::uint16_t>(pattern * 0x101));
  }
  std::fill(tables.string_table.begin(), tables.string_table.end(), pattern * 0x1010101u);
  return run<test::deferred_sink>(file, fail_read_at,
                                  [](decoder_state& s, byte_source& in, byte_sink& out) {
                                    return expand_codes(s, tables, in, out);
                                  });
}

const char* name_of(expand_status s) {
  switch (s) {
    case expand_status::ok: return "ok";
    case expand_status::corrupt_input: return "corrupt_input";
    case expand_status::input_read_failed: return "input_read_failed";
    case expand_status::output_write_failed: return "output_write_failed";
    case expand_status::out_of_memory: return "out_of_memory";
  }
  return "?";
}

// Both engines over `file`; says where they part.
testing::AssertionResult same_as_reference(const bytes& file, std::size_t fail_read_at = no_fault) {
  const outcome want = run<test::memory_sink>(file, fail_read_at, test::reference_expand);
  const outcome got = run_fast(file, fail_read_at);
  if (got.status != want.status) {
    return testing::AssertionFailure()
           << "status " << name_of(got.status) << ", reference " << name_of(want.status);
  }
  if (got.output != want.output) {
    const auto diff =
        std::mismatch(got.output.begin(), got.output.end(), want.output.begin(), want.output.end());
    return testing::AssertionFailure()
           << got.output.size() << " bytes, reference " << want.output.size()
           << ", first difference at " << (diff.first - got.output.begin());
  }
  const decoder_state& a = got.state;
  const decoder_state& b = want.state;
  if (a.code_width != b.code_width || a.width_limit != b.width_limit ||
      a.next_free_code != b.next_free_code || a.reset_pending != b.reset_pending ||
      a.bit_pos != b.bit_pos || a.bit_limit != b.bit_limit ||
      std::memcmp(a.group_buffer, b.group_buffer, sizeof a.group_buffer) != 0) {
    return testing::AssertionFailure()
           << "reader state: width " << a.code_width << "/" << b.code_width << ", limit "
           << a.width_limit << "/" << b.width_limit << ", next free " << a.next_free_code << "/"
           << b.next_free_code << ", reset " << a.reset_pending << "/" << b.reset_pending
           << ", bit_pos " << a.bit_pos << "/" << b.bit_pos << ", bit_limit " << a.bit_limit << "/"
           << b.bit_limit << ", group_buffer "
           << (std::memcmp(a.group_buffer, b.group_buffer, sizeof a.group_buffer) == 0 ? "same"
                                                                                       : "differs")
           << " (fast/reference)";
  }
  return testing::AssertionSuccess();
}

using test::mixed;
using test::random_bytes;
using test::text_like;

bytes compressed(const bytes& data, const compress_options& o) {
  return test::compress(data.data(), data.size(), o);
}

// A random code list laid out as the reader takes it: mostly codes the
// dictionary holds, some entries being made (code == next_free_code), resets
// in block mode, and now and then a code beyond the dictionary or raw bytes.
bytes random_codes(std::mt19937& rng, int flags, int count) {
  code_writer w(flags);
  const bool block_mode = (flags & 0x80) != 0;
  const int code_space = 1 << (flags & 0x1F);
  const int first_entry = block_mode ? 257 : 256;
  int next_free = first_entry;
  bool first = true;
  bool after_reset = false;
  for (int i = 0; i < count; ++i) {
    const unsigned r = rng() % 1000;
    int code = static_cast<int>(rng() % 256);
    if (!first) {
      if (r < 20 && block_mode) {
        code = 256;
      } else if (r < 150) {
        code = next_free;
      } else if (r < 700 && next_free > first_entry) {
        // Mostly recent entries, as real streams use them.
        const int span = next_free - first_entry;
        const int back = static_cast<int>(rng() % static_cast<unsigned>(std::min(span, 64)));
        code = rng() % 2 ? next_free - 1 - back
                         : first_entry + static_cast<int>(rng() % static_cast<unsigned>(span));
      } else if (r >= 997) {
        code = next_free + 1 + static_cast<int>(rng() % 40);
      }
    }
    try {
      w.put(code);
    } catch (const std::invalid_argument&) {  // too wide for the width in force
      code = static_cast<int>(rng() % 256);
      w.put(code);
    }
    if (first) {
      first = false;
    } else if (block_mode && code == 256 && !after_reset) {
      next_free = 256;
      after_reset = true;
    } else {
      after_reset = false;
      if (next_free < code_space) ++next_free;
    }
  }
  if (rng() % 4 == 0) w.put_raw(static_cast<std::uint8_t>(rng()));
  return w.finish();
}

TEST(fast_path, encoder_streams_at_every_setting) {
  const bytes tiny[] = {{}, {'x'}, {'a', 'b'}, bytes(17, 'q')};
  const bytes inputs[] = {text_like(100000, 1), mixed(160000, 2), random_bytes(30000, 3),
                          bytes(60000, 0)};
  for (int width = 9; width <= 16; ++width) {
    for (const bytes& data : tiny) {
      ASSERT_TRUE(same_as_reference(compressed(data, {width, true, true})))
          << data.size() << " bytes at width " << width;
    }
    const compress_options settings[] = {
        {width, true, true}, {width, true, false}, {width, false, false}};
    for (const compress_options& o : settings) {
      for (const bytes& data : inputs) {
        const bytes file = compressed(data, o);
        ASSERT_TRUE(same_as_reference(file))
            << data.size() << " bytes at width " << width << ", block mode " << o.block_mode
            << ", resets " << o.resets;
      }
    }
  }
}

TEST(fast_path, long_outputs_slide_the_window) {
  // Megabytes of output: flushes, strings copied from the window and strings
  // walked once they have slid out of it; a full dictionary kept for long;
  // strings of thousands of bytes.
  struct row {
    const char* what;
    bytes data;
    compress_options options;
  };
  const row rows[] = {
      {"text, resets", text_like(4u << 20, 4), {16, true, true}},
      {"text, full dictionary", text_like(4u << 20, 5), {16, true, false}},
      {"mixed at 12 bits", mixed(3u << 20, 6), {12, true, true}},
      {"one byte, long strings", bytes(12u << 20, 'r'), {16, true, false}},
  };
  for (const row& r : rows) {
    EXPECT_TRUE(same_as_reference(compressed(r.data, r.options))) << r.what;
  }
}

TEST(fast_path, edge_streams) {
  for (const test::edge_stream& e : test::edge_streams()) {
    EXPECT_TRUE(same_as_reference(test::file_of(e))) << e.name;
  }
}

TEST(fast_path, random_code_lists) {
  std::mt19937 rng(11);
  for (int i = 0; i < 400; ++i) {
    // Widths 9 to 16 mostly, with the odd width below 9; block mode mostly on.
    const int width = static_cast<int>(rng() % 10 == 0 ? rng() % 9 : 9 + rng() % 8);
    const int flags = (rng() % 4 != 0 ? 0x80 : 0) | width;
    const int count = 1 + static_cast<int>(rng() % 4000);
    const bytes file = random_codes(rng, flags, count);
    ASSERT_TRUE(same_as_reference(file)) << "list " << i << ", flags " << flags;
  }
}

TEST(fast_path, mutated_streams) {
  std::mt19937 rng(12);
  std::vector<bytes> pool;
  for (int i = 0; i < 48; ++i) {
    const std::size_t size = rng() % 6000;
    const unsigned seed = static_cast<unsigned>(rng());
    const bytes data = i % 4 == 0   ? text_like(size, seed)
                       : i % 4 == 1 ? mixed(size, seed)
                       : i % 4 == 2 ? random_bytes(size, seed)
                                    : bytes(size, static_cast<std::uint8_t>(seed));
    const compress_options o = {9 + static_cast<int>(rng() % 8), rng() % 4 != 0, rng() % 2 == 0};
    pool.push_back(compressed(data, o));
    pool.push_back(random_codes(rng, 0x80 | (9 + static_cast<int>(rng() % 8)),
                                1 + static_cast<int>(rng() % 1500)));
  }
  for (int i = 0; i < 2000; ++i) {
    bytes file = pool[rng() % pool.size()];
    const int changes = 1 + static_cast<int>(rng() % 3);
    for (int c = 0; c < changes; ++c) {
      switch (rng() % 5) {
        case 0:  // flip a bit of the code stream
          if (file.size() > 3) file[3 + rng() % (file.size() - 3)] ^= 1u << (rng() % 8);
          break;
        case 1:  // cut the stream short
          file.resize(3 + rng() % (file.size() - 2));
          break;
        case 2:  // garbage after it
          for (int n = 1 + static_cast<int>(rng() % 20); n > 0; --n) {
            file.push_back(static_cast<std::uint8_t>(rng()));
          }
          break;
        case 3:  // any flags byte the header lets through
          file[2] = static_cast<std::uint8_t>((rng() & 0xE0) | (rng() % 17));
          break;
        default:  // one byte replaced
          if (file.size() > 3) {
            file[3 + rng() % (file.size() - 3)] = static_cast<std::uint8_t>(rng());
          }
          break;
      }
    }
    ASSERT_TRUE(same_as_reference(file)) << "mutation " << i;
    // A read error part-way, now and then.
    const std::size_t fail_at = 3 + rng() % (file.size() - 2);
    if (i % 3 == 0) {
      ASSERT_TRUE(same_as_reference(file, fail_at))
          << "mutation " << i << ", read error at " << fail_at;
    }
  }
}

TEST(fast_path, refused_writes_stop_the_expansion) {
  const bytes data = text_like(5u << 20, 7);
  const bytes file = compressed(data, {});
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20,
                                  std::size_t{3} << 20, data.size() - 1, data.size()}) {
    test::memory_source in(file);
    expansion_memory memory;
    ASSERT_TRUE(allocate_expansion_memory(memory));
    test::memory_sink out(limit);
    const expand_status status = test::expand_file(in, memory, out).status;
    EXPECT_EQ(status, limit < data.size() ? expand_status::output_write_failed : expand_status::ok)
        << limit;
    EXPECT_LE(out.bytes.size(), limit);
    EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), data.begin())) << limit;
  }
}

}  // namespace
}  // namespace vostrel
