// sample_data.h - the bytes the tests, the benchmark and the fuzz corpus
// compress: text of several kinds, noise, and mixtures. Every generator is
// seeded, so the same call gives the same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vostrel::test {

using bytes = std::vector<std::uint8_t>;

// Ten short words (line ends and a DOS end-of-file byte among them) in an
// even mix: a dictionary of many short strings.
bytes word_text(std::size_t size);

// Words of a made-up language, picked with a skew, so that the dictionary
// fills with strings of many lengths.
bytes text_like(std::size_t size, unsigned seed);

// Bytes of std::mt19937 seeded with `seed`: nothing to compress.
bytes random_bytes(std::size_t size, unsigned seed);

// Text, noise, a run and text again: the ratio changes, so resets come.
bytes mixed(std::size_t size, unsigned seed);

// Words picked by a fixed 64-bit linear congruential generator, and bytes
// of the same generator: the fuzz corpus's samples (make_corpus.py takes
// them from the test encoder), the same on any platform.
bytes lcg_text(std::size_t size, std::uint64_t seed);
bytes lcg_noise(std::size_t size, std::uint64_t seed);

}  // namespace vostrel::test
