// reference_model.h - a plain, slow expansion to hold the engine against,
// sharing no code with it.
//
// Written from the format's rules alone, for clarity rather than speed: the
// code stream is one byte array, a code is gathered one bit at a time, and a
// loop in a prefix chain is found by marking the entries a walk has visited.
// The engine finds a loop by counting instead; both see one exactly when the
// chain repeats an entry, since a chain without repeats has at most one
// visit for each of the 65280 entries above 255.
//
// Why there are two references: this one shares nothing with the engine, so
// that a fault in the engine's own reader cannot hide in both; the fuzz
// target holds every input against it. reference_expand.h, beside it, uses
// the engine's reader and its streams, so that the unit tests can compare
// the reader's state and the handling of read errors and refused writes as
// well as the bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vostrel::test {

struct model_result {
  bool corrupt = false;             // the stream holds a code no sound stream has
  std::vector<std::uint8_t> bytes;  // everything expanded before the end or the bad code
};

// The dictionary's memory, kept from one call to the next so that a fuzz run
// does not spend its time allocating.
struct model_tables {
  std::vector<int> prefix = std::vector<int>(65536, 0);
  std::vector<std::uint8_t> suffix = std::vector<std::uint8_t>(65536, 0);
  std::vector<std::uint64_t> visited =
      std::vector<std::uint64_t>(65536, 0);  // walk that last passed
  std::uint64_t walk = 0;
  // One string, built back to front: a chain without repeats, the extra byte
  // of a code equal to next_free_code, and the first byte.
  std::vector<std::uint8_t> string = std::vector<std::uint8_t>(65280 + 2, 0);
};

// Expands the code stream `stream` (everything after the flags byte) as the
// program does, into `r`; a header the program refuses (width above 16) is
// not asked for.
inline void model_expand(int flags, const std::uint8_t* stream, std::size_t size, model_tables& t,
                         model_result& r) {
  const int max_width = flags & 0x1F;
  const int code_space = 1 << max_width;
  const bool block_mode = (flags & 0x80) != 0;

  // The reader: a group of code_width bytes at a time, never cleared.
  int code_width = 9;
  int width_limit = 511;
  int next_free_code = block_mode ? 257 : 256;
  bool reset_pending = false;
  std::uint8_t group[16] = {};
  int bit_pos = 0;
  int bit_limit = 0;
  std::size_t pos = 0;

  const auto read_code = [&]() -> int {
    if (reset_pending || bit_pos >= bit_limit || next_free_code > width_limit) {
      if (next_free_code > width_limit) {
        ++code_width;
        width_limit = code_width == max_width ? code_space : (1 << code_width) - 1;
      }
      if (reset_pending) {
        reset_pending = false;
        code_width = 9;
        width_limit = 511;
      }
      if (code_width > 16) {
        std::fprintf(stderr, "model: width %d\n", code_width);
        std::abort();
      }
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(code_width), size - pos);
      std::copy(stream + pos, stream + pos + n, group);
      pos += n;
      if (n == 0) {
        bit_limit = 0;
        return -1;
      }
      bit_pos = 0;
      bit_limit = 8 * static_cast<int>(n) - (code_width - 1);
    }
    int value = 0;
    for (int j = 0; j < code_width; ++j) {
      const int bit = bit_pos + j;
      value |= ((group[bit / 8] >> (bit % 8)) & 1) << j;
    }
    bit_pos += code_width;
    return value;
  };

  // Zeroed tables, as the expansion starts with.
  std::memset(t.prefix.data(), 0, t.prefix.size() * sizeof(int));
  std::memset(t.suffix.data(), 0, t.suffix.size());
  for (int c = 0; c < 256; ++c) t.suffix[c] = static_cast<std::uint8_t>(c);
  r.corrupt = false;
  r.bytes.clear();
  int code = read_code();
  if (code < 0) return;
  if (code >= 256) {
    r.corrupt = true;
    return;
  }
  int previous = code;
  std::uint8_t first = static_cast<std::uint8_t>(code);
  r.bytes.push_back(first);

  std::uint8_t* const string_end = t.string.data() + t.string.size();
  for (;;) {
    code = read_code();
    if (code < 0) break;
    if (block_mode && code == 256) {
      reset_pending = true;
      next_free_code = 256;
      code = read_code();
      if (code < 0) break;
    }
    if (code > next_free_code) {
      r.corrupt = true;
      return;
    }
    std::uint8_t* top = string_end;
    int c = code;
    if (c == next_free_code) {
      *--top = first;
      c = previous;
    }
    ++t.walk;
    while (c >= 256) {
      if (t.visited[c] == t.walk) {  // the chain came back to an entry: a loop
        r.corrupt = true;
        return;
      }
      t.visited[c] = t.walk;
      *--top = t.suffix[c];
      c = t.prefix[c];
    }
    first = t.suffix[c];
    *--top = first;
    r.bytes.insert(r.bytes.end(), top, string_end);
    if (next_free_code < code_space) {
      t.prefix[next_free_code] = previous;
      t.suffix[next_free_code] = first;
      ++next_free_code;
    }
    previous = code;
  }
}

}  // namespace vostrel::test
