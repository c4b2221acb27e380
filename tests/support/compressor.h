// compressor: real LZW data for the tests, numbered and laid out the way the expansion expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vostrel::test {

struct compress_options {
  int max_width = 16;        // 9..16; goes into the header's low five bits
  bool block_mode = true;    // header bit 0x80; code 256 is then the reset code
  bool resets = true;        // in block mode, start afresh when the full dictionary stops paying
  unsigned reset_every = 0;  // in block mode, also start afresh after every this many codes
                             // (0: only by the ratio)
};

// Compresses size bytes at data into a complete file: header and code stream.
// Dictionary entries are numbered from 257 in block mode (256 otherwise) and
// added while the next number is below 1 << max_width. Empty input gives the
// header alone. With block mode and resets on, once the dictionary is full the
// ratio of input bytes to codes is checked every 10000 input bytes; when a
// stretch does worse than the best stretch since the dictionary filled, a reset
// code is sent and a fresh dictionary begins; with reset_every, so it is
// after that many codes since the last reset. The output is deterministic.
// Throws std::invalid_argument when max_width is outside 9..16.
std::vector<std::uint8_t> compress(const std::uint8_t* data, std::size_t size,
                                   const compress_options& options);

}  // namespace vostrel::test
