// segment_scan.cpp - the reader's walk, looking at each code only for what
// changes the walk.
#include "decoder/segment_scan.h"

#include <cstring>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VOSTREL_WIDE_WALK 1
#endif

#include "decoder/code_reader.h"

namespace vostrel {

segment_scan::segment_scan(const header_result& header, byte_source& source,
                           std::uint64_t least_segment_input, bool vector_walk)
    : state_(decoder_state_from_header(header)), least_(least_segment_input) {
  // Without block mode there are no resets; below 9 bits no entry is ever
  // made and a reset does not leave the dictionary as a fresh one starts.
  if (!header.block_mode || header.max_width < 9) {
    no_more_starts_ = true;
    return;
  }
  // Without its block the scan offers nothing: one segment, still exact.
  block_.reset(new (std::nothrow) std::uint8_t[block_size]);
  if (block_ == nullptr) {
    no_more_starts_ = true;
    return;
  }
  input_.emplace(source, block_.get(), block_size);
#ifdef VOSTREL_WIDE_WALK
  wide_ = vector_walk && __builtin_cpu_supports("avx2");
#else
  (void)vector_walk;
#endif
  state_.next_free_code = 257;
  const int first = read_next_code(state_, *input_);
  if (first < 0) {
    no_more_starts_ = true;
    followed_to_end_ = input_->read_error() == 0;
    return;
  }
  if (first >= 256) no_more_starts_ = true;
}

void segment_scan::follow(int code) {
  if (code < 0) {
    followed_to_end_ = input_->read_error() == 0;
    no_more_starts_ = true;
  } else if (after_reset_) {
    // c1. 256 walks the old dictionary, above it is corrupt: no start there
    // or after it. A byte makes entry 256 (code_space is at least 512 here).
    after_reset_ = false;
    if (code >= 256) {
      no_more_starts_ = true;
      return;
    }
    state_.next_free_code = 257;
    if (candidate_.input_offset - last_start_ >= least_) {
      last_start_ = candidate_.input_offset;
      ready_start_ = candidate_;  // a later reset in this group takes candidate_
      start_ready_ = true;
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
    candidate_.resets = resets_;
  } else if (code < state_.next_free_code ||
             (code == state_.next_free_code && code < state_.code_space)) {
    // An ordinary code, the one being defined included: it makes an entry
    // while there is room.
    if (state_.next_free_code < state_.code_space) ++state_.next_free_code;
  } else {
    no_more_starts_ = true;  // corrupt, or a repeat with no entry made: not followed
  }
}

}  // namespace vostrel

// The walk over ordinary codes, once for any processor and once, where the
// compiler can build it, with vector instructions that only some have.
#define VOSTREL_WALK plain
#define VOSTREL_WALK_WIDE 0
#include "decoder/segment_walk.inc"
#undef VOSTREL_WALK
#undef VOSTREL_WALK_WIDE

#ifdef VOSTREL_WIDE_WALK
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define VOSTREL_WALK wide
#define VOSTREL_WALK_WIDE 1
#include "decoder/segment_walk.inc"
#undef VOSTREL_WALK
#undef VOSTREL_WALK_WIDE
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace vostrel {

// The walk over ordinary codes that `wide` asks for.
template <int width, bool wide>
VOSTREL_ALWAYS_INLINE unsigned follow_ordinary(const std::uint8_t*& g, unsigned k,
                                               byte_input& input, decoder_state& s) {
#ifdef VOSTREL_WIDE_WALK
  if constexpr (wide) return wide::follow_ordinary<width>(g, k, input, s);
#endif
  return plain::follow_ordinary<width>(g, k, input, s);
}

// Whole groups where they lie in the input block, read as read_next_code
// reads them (code_reader.h): the same bytes in group_buffer, the same
// bit_pos and bit_limit after each code, and the same end (eight codes, a
// reset, or a width step). The state is kept from the group's start on, as
// follow() may copy it at a reset. Ordinary codes go through follow_ordinary,
// the others through follow().
template <bool wide>
VOSTREL_ALWAYS_INLINE void segment_scan::walk_group() {
  set_group_width(state_);
  const int width = state_.code_width;
  const std::uint8_t* g = consume_and_keep_group(state_, *input_);
  unsigned k = 0;
  for (;;) {
    if (!after_reset_) {
      switch (width) {
        case 9: k = follow_ordinary<9, wide>(g, k, *input_, state_); break;
        case 10: k = follow_ordinary<10, wide>(g, k, *input_, state_); break;
        case 11: k = follow_ordinary<11, wide>(g, k, *input_, state_); break;
        case 12: k = follow_ordinary<12, wide>(g, k, *input_, state_); break;
        case 13: k = follow_ordinary<13, wide>(g, k, *input_, state_); break;
        case 14: k = follow_ordinary<14, wide>(g, k, *input_, state_); break;
        case 15: k = follow_ordinary<15, wide>(g, k, *input_, state_); break;
        default: k = follow_ordinary<16, wide>(g, k, *input_, state_); break;
      }
    }
    if (group_ends(state_)) return;
    const unsigned code = code_at(g, k++, width);
    state_.bit_pos += width;
    follow(static_cast<int>(code));
    if (no_more_starts_ || group_ends(state_)) return;
  }
}

void segment_scan::follow_group() {
  if (wide_) {
    walk_group<true>();
  } else {
    walk_group<false>();
  }
}

bool segment_scan::next(segment_start& start) {
  while (!no_more_starts_) {
    if (group_ends(state_) && input_guard(*input_)) {
      follow_group();
    } else {
      follow(read_next_code(state_, *input_));
    }
    // A start comes only from the first code of a group: one per group.
    if (start_ready_) {
      start_ready_ = false;
      start = ready_start_;
      return true;
    }
  }
  return false;
}

}  // namespace vostrel
