// bounds_test.cpp - the longest strings and the densest resets a stream can
// hold expand exactly, through the fixed tables and stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "code_writer.h"
#include "decoder/expansion.h"
#include "decoder/header.h"
#include "expand_file.h"
#include "memory_byte_io.h"

namespace vostrel {
namespace {

using test::code_writer;
using test::memory_source;

// Counts what is written and compares it with `pattern` repeated, without
// keeping gigabytes of output.
class pattern_sink final : public byte_sink {
 public:
  explicit pattern_sink(const std::vector<std::uint8_t>& pattern) : expected_(pattern) {
    // Whole repeats of a short pattern, so that a write is a few compares.
    while (expected_.size() < 65536)
      expected_.insert(expected_.end(), pattern.begin(), pattern.end());
  }

  bool write(const std::uint8_t* data, std::size_t size) override {
    for (std::size_t i = 0; i < size;) {
      const std::size_t at = count_ % expected_.size();
      const std::size_t n = std::min(size - i, expected_.size() - at);
      if (std::memcmp(data + i, expected_.data() + at, n) != 0) mismatch_ = true;
      i += n;
      count_ += n;
    }
    return true;
  }
  int write_error() const override { return 0; }

  std::uint64_t count() const { return count_; }
  bool mismatch() const { return mismatch_; }

 private:
  std::vector<std::uint8_t> expected_;
  std::uint64_t count_ = 0;
  bool mismatch_ = false;
};

expand_status expand(const std::vector<std::uint8_t>& file, byte_sink& sink) {
  memory_source in(file);
  expansion_memory memory;
  EXPECT_TRUE(allocate_expansion_memory(memory));
  const test::file_expansion r = test::expand_file(in, memory, sink);
  EXPECT_EQ(r.header.status, header_status::ok);
  return r.status;
}

TEST(bounds, longest_string_walks_every_entry_once) {
  // 97 and then every code equal to next_free_code up to 65535: code k
  // stands for k - 255 bytes of 'a', so the full dictionary is one run of
  // strings from 1 to 65280 bytes (2 GB of output in all). After a reset,
  // 256 (equal to next_free_code) is the string of 65535 and one more 'a';
  // then 257 walks 256 and all of 65535 down to 257 as the old tables still
  // hold them: every entry above 255 once, plus its own extra byte and the
  // first byte, the longest string there can be.
  code_writer w(0x90);
  w.put(97);
  for (int c = 257; c <= 65535; ++c) w.put(c);
  w.put(256);
  w.put(256);
  w.put(257);
  const std::uint64_t entries = 65535 - 255;              // 256 to 65535
  const std::uint64_t run = entries * (entries + 1) / 2;  // 1 + 2 + ... + 65280
  const std::uint64_t longest = entries + 2;
  EXPECT_LE(longest, decode_stack_size);

  pattern_sink sink({'a'});
  EXPECT_EQ(expand(w.finish(), sink), expand_status::ok);
  EXPECT_EQ(sink.count(), run + (longest - 1) + longest);
  EXPECT_FALSE(sink.mismatch());
}

TEST(bounds, densest_resets) {
  // A reset abandons its group, so each reset costs a whole 9-byte group:
  // the code after the reset and the next reset share it. Two patterns per
  // group: a literal, or a 256 right after the reset (no reset itself, the
  // previous string and its first byte) followed by a reset and a literal.
  constexpr int units = 300000;
  struct pattern {
    const char* what;
    bool with_256;
    int bytes_per_unit;
  };
  for (const pattern& p : {pattern{"literal then reset", false, 1},
                           pattern{"256 after a reset, then a literal", true, 3}}) {
    SCOPED_TRACE(p.what);
    code_writer w(0x90);
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < units; ++i) {
      const auto literal = static_cast<std::uint8_t>(i * 7);
      w.put(literal);
      w.put(256);
      expected.push_back(literal);
      if (p.with_256) {
        w.put(256);
        w.put(256);
        expected.push_back(literal);
        expected.push_back(literal);
      }
    }
    const std::vector<std::uint8_t> file = w.finish();
    const std::size_t resets = p.with_256 ? 2 * units : units;
    // Header, a full group for every reset but the last, and the last group
    // cut to the 18 bits of its two codes.
    ASSERT_EQ(file.size(), 3 + 9 * (resets - 1) + 3);

    pattern_sink sink(expected);
    EXPECT_EQ(expand(file, sink), expand_status::ok);
    EXPECT_EQ(sink.count(), static_cast<std::uint64_t>(units) * p.bytes_per_unit);
    EXPECT_FALSE(sink.mismatch());
  }
}

}  // namespace
}  // namespace vostrel
