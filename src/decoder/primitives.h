// primitives.h - compiler hints, unaligned loads and the short copies the
// expansion is built from.
//
// Everything here is small and inlined. The copies deliberately read and
// write whole 16-byte steps past the end of a string: the output block keeps
// copy_slack bytes behind every string for them (block_sizes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A hint that a test is almost always true, and one that a small function
// must be inlined (so that the state it updates stays in registers), where
// the compiler takes them.
#if defined(__GNUC__) || defined(__clang__)
#define VOSTREL_LIKELY(x) __builtin_expect(!!(x), 1)
#define VOSTREL_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VOSTREL_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VOSTREL_LIKELY(x) (x)
#define VOSTREL_UNLIKELY(x) (x)
#define VOSTREL_ALWAYS_INLINE inline
#endif

namespace vostrel {

// The four bytes at p as a little-endian number, without alignment.
inline std::uint32_t load_le32(const std::uint8_t* p) {
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
#else
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
#endif
}

// 16 bytes, the two ranges possibly overlapping: both halves are loaded
// before either is stored. Forced inline: left to the compiler, it was
// called out of line from the loops where a copy is most of a code's work.
VOSTREL_ALWAYS_INLINE void copy16(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, src, 8);
  std::memcpy(&high, src + 8, 8);
  std::memcpy(dst, &low, 8);
  std::memcpy(dst + 8, &high, 8);
}

// Copies n bytes (n >= 1) from src to dst, where src + n <= dst. Up to 32
// bytes go in whole 16-byte steps that may write up to 15 bytes past dst + n
// and read as far past src + n; the next string overwrites what lands there.
// The bytes read past src + n may be the ones this copy writes: they are not
// part of the string.
VOSTREL_ALWAYS_INLINE void copy_string(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  if (n <= 16) {
    copy16(dst, src);
  } else if (n <= 32) {
    copy16(dst, src);
    copy16(dst + 16, src + 16);
  } else {
    std::memcpy(dst, src, n);
  }
}

}  // namespace vostrel
