// segment_scan.cpp - the reader's walk with string lengths instead of strings.
#include "decoder/segment_scan.h"

#include <new>

#include "decoder/code_limits.h"
#include "decoder/code_reader.h"
#include "decoder/fast_path.h"

namespace vostrel {

namespace {

// An ordinary code whose string is `length` bytes long: the entry it makes,
// while there is room, is the previous string and one byte more.
VOSTREL_ALWAYS_INLINE void follow(std::uint16_t* lengths, unsigned& next_free,
                                  unsigned code_space, std::uint32_t length,
                                  std::uint64_t& output, std::uint32_t& previous) {
  if (next_free < code_space) lengths[next_free++] = static_cast<std::uint16_t>(previous + 1);
  output += length;
  previous = length;
}

}  // namespace

segment_scan::segment_scan(const header_result& header, byte_source& source,
                           std::uint64_t least_segment_output)
    : state_(decoder_state_from_header(header)), least_(least_segment_output) {
  // Without block mode there are no resets; below 9 bits no entry is ever
  // made and a reset does not leave the dictionary as a fresh one starts.
  if (!header.block_mode || header.max_width < 9) {
    over_ = true;
    return;
  }
  // Without its memory the scan offers nothing: one segment, still exact.
  lengths_.reset(new (std::nothrow) std::uint16_t[table_entries]);
  block_.reset(new (std::nothrow) std::uint8_t[block_size]);
  if (lengths_ == nullptr || block_ == nullptr) {
    over_ = true;
    return;
  }
  input_.emplace(source, block_.get(), block_size);
  for (int c = 0; c < 256; ++c) lengths_[c] = 1;
  state_.next_free_code = 257;
  const int first = read_next_code(state_, *input_);
  if (first < 0) {
    over_ = true;
    followed_to_end_ = input_->read_error() == 0;
    return;
  }
  if (first >= 256) {
    over_ = true;
    return;
  }
  output_ = 1;
  previous_length_ = 1;
}

bool segment_scan::take_code(int code) {
  unsigned next_free = static_cast<unsigned>(state_.next_free_code);
  const unsigned code_space = static_cast<unsigned>(state_.code_space);
  const unsigned c = static_cast<unsigned>(code);
  std::uint32_t length = 0;
  if (c < next_free) {
    length = lengths_[c];
  } else if (c == next_free && next_free < code_space) {
    length = previous_length_ + 1;  // the string this very code defines
  } else {
    return false;  // corrupt, or a repeat with no entry made: not followed
  }
  follow(lengths_.get(), next_free, code_space, length, output_, previous_length_);
  state_.next_free_code = static_cast<int>(next_free);
  return true;
}

void segment_scan::take(int code) {
  if (code < 0) {
    followed_to_end_ = input_->read_error() == 0;
    over_ = true;
  } else if (after_reset_) {
    // c1. 256 walks the old dictionary, above it is corrupt: no start there
    // or after it. A byte makes entry 256 from the string before the reset
    // (code_space is at least 512 here), which nothing reads again.
    after_reset_ = false;
    if (code >= 256) {
      over_ = true;
      return;
    }
    lengths_[256] = static_cast<std::uint16_t>(previous_length_ + 1);
    state_.next_free_code = 257;
    output_ += 1;
    previous_length_ = 1;
    if (candidate_.output_offset - last_start_ >= least_) {
      last_start_ = candidate_.output_offset;
      found_start_ = candidate_;  // a later reset in this group takes candidate_
      found_ = true;
    }
  } else if (code == 256) {
    // A reset: the reader's state is left as the expansion leaves it after
    // a reset code, and is a start if the code after it allows.
    ++resets_;
    state_.next_free_code = 256;
    state_.reset_pending = 1;
    after_reset_ = true;
    candidate_.state = state_;
    candidate_.input_offset = input_->position();
    candidate_.output_offset = output_;
    candidate_.resets = resets_;
  } else if (!take_code(code)) {
    over_ = true;
  }
}

// Starts the group that lies at the input block's next bytes, as
// read_next_code would.
VOSTREL_ALWAYS_INLINE const std::uint8_t* open_group(decoder_state& s, byte_input& input) {
  const int width = s.code_width;
  const std::uint8_t* const g = input.next_bytes();
  keep_group_bytes(s, g, width);
  input.consume(static_cast<std::size_t>(width));
  s.bit_pos = 0;
  return g;
}

// The codes of whole groups from code `k` of `g` on while each is an
// ordinary one: below next_free_code, no reset, not c1, no width step due;
// a group that ends so is followed at once by the next, of the same width,
// while the input block holds it. Kept in locals so that they stay in
// registers; returns the code where it stopped (8 when its group is done),
// `g` then its group, and the reader's state as read_next_code leaves it.
template <int width>
VOSTREL_ALWAYS_INLINE unsigned take_ordinary(const std::uint8_t*& g, unsigned k,
                                             byte_input& input, std::uint16_t* lengths,
                                             decoder_state& s, std::uint64_t& output,
                                             std::uint32_t& previous) {
  unsigned next_free = static_cast<unsigned>(s.next_free_code);
  const unsigned code_space = static_cast<unsigned>(s.code_space);
  const unsigned width_limit = static_cast<unsigned>(s.width_limit);
  std::uint64_t out = output;
  std::uint32_t prev = previous;
  for (;;) {
    // A whole group with no width step in it (room for eight entries below
    // the step, or a full dictionary, which makes none): eight steps spelled
    // out, each with its own constant shift, left at the first code that is
    // not ordinary.
    if (k == 0 && (next_free + 8 <= width_limit + 1 ||
                   (next_free >= code_space && next_free <= width_limit))) {
      bool whole = true;
#pragma GCC unroll 8
      for (unsigned j = 0; j < 8; ++j) {
        const unsigned code = code_at(g, j, width);
        if (code >= next_free || code == 256) {
          k = j;
          whole = false;
          break;
        }
        follow(lengths, next_free, code_space, lengths[code], out, prev);
      }
      if (whole) k = 8;
    }
    for (; k < 8 && next_free <= width_limit; ++k) {
      const unsigned code = code_at(g, k, width);
      if (code >= next_free || code == 256) break;
      follow(lengths, next_free, code_space, lengths[code], out, prev);
    }
    if (k < 8 || next_free > width_limit || !input_guard(input)) break;
    g = open_group(s, input);
    k = 0;
  }
  s.next_free_code = static_cast<int>(next_free);
  s.bit_pos = static_cast<int>(k) * width;
  output = out;
  previous = prev;
  return k;
}

// Whole groups where they lie in the input block, read as read_next_code
// reads them: the same bytes in group_buffer, the same bit_pos and bit_limit
// after each code, and the same end (eight codes, a reset, or a width step).
// Ordinary codes go through take_ordinary, the others through take().
void segment_scan::take_group() {
  set_group_width(state_);
  const int width = state_.code_width;
  const std::uint8_t* g = open_group(state_, *input_);
  std::uint16_t* const lengths = lengths_.get();
  unsigned k = 0;
  for (;;) {
    if (!after_reset_) {
      switch (width) {
        case 9: k = take_ordinary<9>(g, k, *input_, lengths, state_, output_, previous_length_); break;
        case 10: k = take_ordinary<10>(g, k, *input_, lengths, state_, output_, previous_length_); break;
        case 11: k = take_ordinary<11>(g, k, *input_, lengths, state_, output_, previous_length_); break;
        case 12: k = take_ordinary<12>(g, k, *input_, lengths, state_, output_, previous_length_); break;
        case 13: k = take_ordinary<13>(g, k, *input_, lengths, state_, output_, previous_length_); break;
        case 14: k = take_ordinary<14>(g, k, *input_, lengths, state_, output_, previous_length_); break;
        case 15: k = take_ordinary<15>(g, k, *input_, lengths, state_, output_, previous_length_); break;
        default: k = take_ordinary<16>(g, k, *input_, lengths, state_, output_, previous_length_); break;
      }
    }
    if (group_ends(state_)) return;
    const unsigned code = code_at(g, k++, width);
    state_.bit_pos += width;
    take(static_cast<int>(code));
    if (over_ || group_ends(state_)) return;
  }
}

bool segment_scan::next(segment_start& start) {
  while (!over_) {
    if (group_ends(state_) && input_guard(*input_)) {
      take_group();
    } else {
      take(read_next_code(state_, *input_));
    }
    // A start comes only from the first code of a group: one per group.
    if (found_) {
      found_ = false;
      start = found_start_;
      return true;
    }
  }
  return false;
}

}  // namespace vostrel
