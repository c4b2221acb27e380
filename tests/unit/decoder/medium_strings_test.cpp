// medium_strings_test.cpp - strings of 17 to 32 bytes, which the fast path
// copies in two 16-byte moves: streams made mostly of them come back byte
// for byte at every width, filling and full, across resets and with the
// window sliding, next to strings just shorter and just longer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "compressor.h"
#include "decoder/expansion.h"
#include "decoder/expansion_memory.h"
#include "expand_file.h"
#include "memory_byte_io.h"

namespace vostrel {
namespace {

using bytes = std::vector<std::uint8_t>;

// `size` bytes of phrases of the given lengths, drawn at random from a
// vocabulary of `words` of each length: repeated often enough that the
// dictionary holds entries of every length up to theirs.
bytes phrases(std::size_t size, std::initializer_list<std::size_t> lengths, unsigned words,
              unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<bytes> vocabulary;
  for (const std::size_t length : lengths) {
    for (unsigned w = 0; w < words; ++w) {
      bytes word(length);
      for (auto& b : word) b = static_cast<std::uint8_t>(rng());
      vocabulary.push_back(word);
    }
  }
  bytes data;
  while (data.size() < size) {
    const bytes& word = vocabulary[rng() % vocabulary.size()];
    data.insert(data.end(), word.begin(), word.end());
  }
  data.resize(size);
  return data;
}

TEST(medium_strings, come_back_whole_at_every_width_and_around_the_lengths) {
  const struct {
    const char* what;
    bytes data;
  } inputs[] = {
      {"17 to 32", phrases(600000, {17, 20, 24, 28, 32}, 8, 1)},
      {"16, 17, 32, 33", phrases(600000, {16, 17, 32, 33}, 6, 2)},
      {"a few long ones among them", phrases(900000, {19, 23, 31, 40, 64}, 12, 3)},
  };
  const test::compress_options settings[] = {
      {16, true, true}, {16, true, false},  {16, false, false},     {12, true, true},
      {9, true, true},  {10, false, false}, {16, true, false, 5000}};
  expansion_memory memory;
  ASSERT_TRUE(allocate_expansion_memory(memory));
  for (const auto& in : inputs) {
    for (const auto& o : settings) {
      test::memory_source source(test::compress(in.data.data(), in.data.size(), o));
      test::memory_sink sink;
      const test::file_expansion r = test::expand_file(source, memory, sink);
      EXPECT_EQ(r.status, expand_status::ok) << in.what;
      EXPECT_TRUE(sink.bytes == in.data)
          << in.what << ", width " << o.max_width << " block " << o.block_mode << " resets "
          << o.resets << " every " << o.reset_every << ": " << sink.bytes.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace vostrel
