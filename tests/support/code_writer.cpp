// code_writer: mirrors the reader's width and group state to place every code where it will be
// read.
#include "code_writer.h"

#include <stdexcept>
#include <string>

namespace vostrel::test {

code_writer::code_writer(int flags)
    : max_width_(flags & 0x1F),
      code_space_(std::int64_t{1} << (flags & 0x1F)),
      block_mode_((flags & 0x80) != 0),
      next_free_code_((flags & 0x80) != 0 ? 257 : 256) {
  if (flags < 0 || flags > 0xFF) {
    throw std::invalid_argument("flags " + std::to_string(flags) + " is not a byte value");
  }
  out_ = {0x1F, 0x9D, static_cast<std::uint8_t>(flags)};
}

void code_writer::put(int code) {
  if (code < 0 || code > 65535) {
    throw std::invalid_argument("code " + std::to_string(code) + " is outside 0..65535");
  }

  // The reader's test before every code, on the state the previous code left.
  const bool new_group =
      !group_open_ || reset_pending_ > 0 || group_codes_ == 8 || next_free_code_ > width_limit_;
  int width = code_width_;
  std::int64_t limit = width_limit_;
  if (new_group) {
    // Width step first, then the reset, in the reader's order: a reset
    // overrides a step made for the same group.
    if (next_free_code_ > limit) {
      ++width;
      limit = width == max_width_ ? code_space_ : (std::int64_t{1} << width) - 1;
    }
    if (reset_pending_ > 0) {
      width = 9;
      limit = 511;
    }
  }
  if (code >= (std::int64_t{1} << width)) {
    throw std::invalid_argument("code " + std::to_string(code) + " does not fit in " +
                                std::to_string(width) + " bits");
  }

  // Checked; from here on the state changes.
  if (new_group) {
    // An open group was laid out at full size when it started, so leaving it
    // early already gives the zero padding the reader skips over.
    code_width_ = width;
    width_limit_ = limit;
    reset_pending_ = 0;
    group_open_ = true;
    group_start_ = out_.size();
    group_width_ = width;
    group_codes_ = 0;
    out_.resize(out_.size() + static_cast<std::size_t>(width), 0);
  }

  // Least significant bit first: code i of the group starts at bit i * width.
  const std::size_t bit =
      static_cast<std::size_t>(group_codes_) * static_cast<std::size_t>(group_width_);
  std::uint64_t bits = static_cast<std::uint64_t>(code) << (bit % 8);
  for (std::size_t at = group_start_ + bit / 8; bits != 0; ++at, bits >>= 8) {
    out_[at] |= static_cast<std::uint8_t>(bits & 0xFF);
  }
  ++group_codes_;

  // The expansion's side: which codes make an entry, and which reset.
  if (!first_code_done_) {
    first_code_done_ = true;
  } else if (block_mode_ && code == 256 && !after_reset_) {
    next_free_code_ = 256;
    reset_pending_ = 1;
    after_reset_ = true;
  } else {
    after_reset_ = false;
    if (next_free_code_ < code_space_) {
      ++next_free_code_;
    }
  }
}

void code_writer::put_raw(std::uint8_t byte) {
  close_group();
  out_.push_back(byte);
}

std::vector<std::uint8_t> code_writer::finish() {
  close_group();
  return out_;
}

void code_writer::close_group() {
  if (!group_open_) {
    return;
  }
  // A last group holds only whole bytes for its codes; fewer than 8 bits of
  // padding can never be mistaken for another code of 9 bits or more.
  const std::size_t used_bits =
      static_cast<std::size_t>(group_codes_) * static_cast<std::size_t>(group_width_);
  out_.resize(group_start_ + (used_bits + 7) / 8);
  group_open_ = false;
}

std::vector<std::uint8_t> lay_out(int flags, const std::vector<code_token>& tokens) {
  code_writer writer(flags);
  for (const code_token& t : tokens) {
    if (t.raw) {
      writer.put_raw(static_cast<std::uint8_t>(t.value));
    } else {
      writer.put(t.value);
    }
  }
  return writer.finish();
}

}  // namespace vostrel::test
