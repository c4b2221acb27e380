// code_writer: lays out a .Z code stream exactly as the reader takes it apart, malformed streams
// included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vostrel::test {

// Builds the bytes of a compressed file from a list of codes.
//
// The reader decides the width of every code, and where every group starts,
// from the dictionary's next free code and a pending reset. So that any code
// list, well-formed or not, lands where the reader will look for it, the writer
// keeps its own copy of that state and advances it code by code exactly as the
// expansion does. The writer never judges a code's meaning: a code beyond the
// dictionary or a first code of 256 is laid out like any other.
class code_writer {
 public:
  // Emits the header 1F 9D flags. Block mode is flags & 0x80 and the maximum
  // width flags & 0x1F; bits 5 and 6 go out as given. Throws
  // std::invalid_argument when flags is not a byte value.
  explicit code_writer(int flags);

  // Appends one code at the width the reader will read it with, starting a
  // new group first wherever the reader would (a pending reset, a full group,
  // or a width step). Throws std::invalid_argument, leaving the writer
  // unchanged, when the code is negative, above 65535, or too wide for that
  // width: fixtures must say exactly which bits they mean.
  void put(int code);

  // Closes the current group the way the last group of a file is closed
  // (only the bytes its codes need) and appends one raw byte, for hand-made
  // tails such as a one-byte final group or trailing garbage. The reader
  // takes whole groups of code_width bytes, so a raw byte only stands alone
  // where a group ends anyway: after eight codes, or before the width step
  // or reset that the next code would bring. Elsewhere it joins the short
  // group before it. A later put() starts a new group of its own, which the
  // reader will not see either; codes after raw bytes make misaligned
  // streams on purpose.
  void put_raw(std::uint8_t byte);

  // Closes the current group as the last group of the file (only the bytes
  // its codes need) and returns the header and the code stream.
  std::vector<std::uint8_t> finish();

 private:
  void close_group();

  // Header values.
  int max_width_;            // flags & 0x1F
  std::int64_t code_space_;  // 1 << max_width_; wide to keep flags up to 31 defined
  bool block_mode_;          // flags & 0x80 set: code 256 can be a reset

  // The reader's state as it will stand before the next code.
  int code_width_ = 9;              // width of the codes in the current group
  std::int64_t width_limit_ = 511;  // next_free_code above this widens the next group
  std::int64_t next_free_code_;     // the expansion's next dictionary slot
  int reset_pending_ = 0;           // a reset code was read; the next code starts a 9-bit group

  // The expansion's view of where it is in the code stream.
  bool first_code_done_ = false;  // the first code makes no entry and is never a reset
  bool after_reset_ = false;      // the code after a reset is ordinary, even 256

  // The group being filled; its bytes already sit, zeroed, at the end of out_.
  bool group_open_ = false;
  std::size_t group_start_ = 0;  // offset of the group in out_
  int group_width_ = 9;          // width the group was started with; also its full size in bytes
  int group_codes_ = 0;          // codes placed in it so far (at most 8)

  std::vector<std::uint8_t> out_;  // header and code stream so far
};

// One entry of a hand-laid stream: a code for put(), or (raw) a byte for
// put_raw().
struct code_token {
  int value;
  bool raw = false;
};

// A whole file laid out from `tokens` in turn, header first.
std::vector<std::uint8_t> lay_out(int flags, const std::vector<code_token>& tokens);

}  // namespace vostrel::test
