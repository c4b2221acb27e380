// expansion_memory.cpp - sizing and allocating the expansion's memory.
#include "decoder/expansion_memory.h"

#include <algorithm>

#include "decoder/block_sizes.h"
#include "decoder/code_limits.h"

// Under the address sanitizer the parts lie apart, the bytes between them
// poisoned, so that an overrun from one part into the next is reported: in
// one area the sanitizer alone would see none.
#if defined(__SANITIZE_ADDRESS__)
#define VOSTREL_GUARDED_PARTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOSTREL_GUARDED_PARTS 1
#endif
#endif
#ifdef VOSTREL_GUARDED_PARTS
#include <sanitizer/asan_interface.h>
#endif

namespace vostrel {

namespace {

constexpr std::size_t input_block_size = std::size_t{256} << 10;

// Each small part starts on a page of its own within the area, a guard
// page after it where the parts are guarded.
constexpr std::size_t part_alignment = 4096;
#ifdef VOSTREL_GUARDED_PARTS
constexpr std::size_t guard_size = part_alignment;
#else
constexpr std::size_t guard_size = 0;
#endif
constexpr std::size_t aligned_up(std::size_t bytes) {
  return (bytes + part_alignment - 1) / part_alignment * part_alignment + guard_size;
}

// The parts in the order they lie in the area: the two output blocks on a
// large page each, then the small parts, the tables (which every code
// touches) first.
constexpr std::size_t output_block_at = 0;
constexpr std::size_t spare_block_at = large_page_size;
constexpr std::size_t string_table_at = 2 * large_page_size;
constexpr std::size_t prefix_table_at =
    string_table_at + aligned_up(table_entries * sizeof(std::uint32_t));
constexpr std::size_t suffix_table_at =
    prefix_table_at + aligned_up(table_entries * sizeof(std::uint16_t));
constexpr std::size_t length_table_at = suffix_table_at + aligned_up(table_entries);
constexpr std::size_t decode_stack_at =
    length_table_at + aligned_up(table_entries * sizeof(std::uint16_t));
constexpr std::size_t input_block_at = decode_stack_at + aligned_up(decode_stack_size);
constexpr std::size_t area_size = large_page_span(input_block_at + input_block_size);

static_assert(output_block_size <= large_page_size, "an output block fits its large page");
static_assert(area_size == 3 * large_page_size, "the small parts share one large page");

// The part of `count` elements at `offset` in the area of `m`.
template <typename T>
memory_part<T> part_at(const expansion_memory& m, std::size_t offset, std::size_t count) {
  return memory_part<T>(reinterpret_cast<T*>(m.area.get() + offset), count);
}

// Where the parts are guarded, poisons the bytes of the area that belong to
// no part.
void guard_gaps(const expansion_memory& m) {
#ifdef VOSTREL_GUARDED_PARTS
  ASAN_POISON_MEMORY_REGION(m.area.get(), area_size);
  const auto open = [](const auto& part) {
    ASAN_UNPOISON_MEMORY_REGION(part.data(), part.size() * sizeof(part[0]));
  };
  open(m.output_block);
  open(m.spare_block);
  open(m.string_table);
  open(m.prefix_table);
  open(m.suffix_table);
  open(m.length_table);
  open(m.decode_stack);
  open(m.input_block);
#else
  (void)m;
#endif
}

}  // namespace

void large_page_area_release::operator()(std::uint8_t* p) const noexcept {
#ifdef VOSTREL_GUARDED_PARTS
  ASAN_UNPOISON_MEMORY_REGION(p, area_size);
#endif
  ::operator delete (p, std::align_val_t{large_page_size});
}

bool allocate_expansion_memory(expansion_memory& m, large_block_hint hint) {
  try {
    m.area.reset(
        static_cast<std::uint8_t*>(::operator new (area_size, std::align_val_t{large_page_size})));
  } catch (const std::bad_alloc&) {
    m = expansion_memory{};
    return false;
  }
  std::uint8_t* const area = m.area.get();
  if (hint != nullptr) hint(area, area_size);
  // Every expansion lays the prefix, suffix and string tables afresh
  // (lay_tables); only the length table, which it does not lay, starts
  // zeroed here. Nothing else is touched, so the output blocks' pages come
  // when the expansion first writes there.
  std::fill(area + length_table_at, area + decode_stack_at, std::uint8_t{0});
  m.output_block = part_at<std::uint8_t>(m, output_block_at, output_block_size);
  m.spare_block = part_at<std::uint8_t>(m, spare_block_at, output_block_size);
  m.string_table = part_at<std::uint32_t>(m, string_table_at, table_entries);
  m.prefix_table = part_at<std::uint16_t>(m, prefix_table_at, table_entries);
  m.suffix_table = part_at<std::uint8_t>(m, suffix_table_at, table_entries);
  m.length_table = part_at<std::uint16_t>(m, length_table_at, table_entries);
  m.decode_stack = part_at<std::uint8_t>(m, decode_stack_at, decode_stack_size);
  m.input_block = part_at<std::uint8_t>(m, input_block_at, input_block_size);
  guard_gaps(m);
  return true;
}

}  // namespace vostrel
