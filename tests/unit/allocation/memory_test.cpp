// memory_test.cpp - the engine's memory under an allocator that fails on
// request and counts what is live: a failure leaves nothing held, the
// large-page hint sees the one untouched area the parts lie apart in, the
// expansion takes no memory of its own, and in the sanitizer build an
// overrun from one part into the next and a leak are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "compressor.h"
#include "decoder/expansion.h"
#include "decoder/header.h"
#include "expand_file.h"
#include "failing_allocator.h"
#include "memory_byte_io.h"

namespace vostrel {
namespace {

using namespace failing_allocator;  // NOLINT: the counters are the tests' own

TEST(allocation, every_failure_leaves_the_tables_empty_and_nothing_held) {
  // Fails the first allocation, then the second, and so on, until the
  // tables no longer need as many as are allowed.
  long k = 0;
  for (;; ++k) {
    SCOPED_TRACE(k);
    expansion_memory t;
    const long long live_before = live_bytes;
    allocations_until_failure = k;
    const bool ok = allocate_expansion_memory(t);
    allocations_until_failure = -1;
    if (ok) {
      EXPECT_EQ(t.prefix_table.size(), static_cast<std::size_t>(table_entries));
      EXPECT_EQ(t.suffix_table.size(), static_cast<std::size_t>(table_entries));
      EXPECT_GE(t.decode_stack.size(), decode_stack_size);
      EXPECT_FALSE(t.input_block.empty());
      EXPECT_FALSE(t.output_block.empty());
      EXPECT_EQ(t.spare_block.size(), t.output_block.size());
      break;
    }
    EXPECT_TRUE(t.prefix_table.empty() && t.suffix_table.empty() && t.decode_stack.empty() &&
                t.input_block.empty() && t.output_block.empty() && t.spare_block.empty());
    // Whatever was taken before the failure has been given back, in every
    // member of the tables, named above or not.
    EXPECT_EQ(live_bytes, live_before);
  }
  EXPECT_GT(k, 0) << "the tables take no memory at all";
}

// What the large-page hint was shown, and whether the block was still
// untouched by then.
struct hinted_block {
  const void* data;
  std::size_t size;
  bool untouched;
};
std::vector<hinted_block> hinted;

void record_hint(void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  bool untouched = true;
  for (std::size_t i = 0; i < size; ++i) untouched = untouched && bytes[i] == untouched_fill;
  hinted.push_back({data, size, untouched});
}

TEST(allocation, the_memory_is_shown_to_the_hint_as_untouched_large_pages_of_its_own) {
  // Large pages must be asked for before the first touch, over whole large
  // pages, and only over memory that belongs to the expansion.
  hinted.clear();
  hinted.reserve(4);
  aligned_count = 0;
  fill_aligned_blocks = true;
  expansion_memory t;
  const bool ok = allocate_expansion_memory(t, record_hint);
  fill_aligned_blocks = false;
  ASSERT_TRUE(ok);
  ASSERT_EQ(hinted.size(), 1u);
  EXPECT_EQ(hinted[0].data, t.area.get());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(hinted[0].data) % large_page_size, 0u);
  EXPECT_EQ(hinted[0].size % large_page_size, 0u);
  EXPECT_TRUE(hinted[0].untouched);
  bool own = false;
  for (int j = 0; j < std::min(aligned_count, 8); ++j) {
    own = own ||
          (aligned_blocks[j].data == hinted[0].data && aligned_blocks[j].size >= hinted[0].size);
  }
  EXPECT_TRUE(own) << "the hint reaches past the memory's own allocation";
}

TEST(allocation, the_parts_lie_apart_within_the_hinted_area) {
  // Each table, the stack and every block are wholly inside the one area
  // shown to the hint, no two of them share a byte, and each output block
  // has a large page to itself.
  hinted.clear();
  hinted.reserve(4);
  expansion_memory t;
  ASSERT_TRUE(allocate_expansion_memory(t, record_hint));
  ASSERT_EQ(hinted.size(), 1u);
  const auto* area = static_cast<const std::uint8_t*>(hinted[0].data);
  struct range {
    const char* name;
    const std::uint8_t* first;
    std::size_t bytes;
  };
  const auto bytes_of = [](const char* name, const auto& part) {
    return range{name, reinterpret_cast<const std::uint8_t*>(part.data()),
                 part.size() * sizeof(part[0])};
  };
  const range parts[] = {bytes_of("output", t.output_block), bytes_of("spare", t.spare_block),
                         bytes_of("prefix", t.prefix_table), bytes_of("suffix", t.suffix_table),
                         bytes_of("stack", t.decode_stack),  bytes_of("string", t.string_table),
                         bytes_of("length", t.length_table), bytes_of("input", t.input_block)};
  for (const range& r : parts) {
    SCOPED_TRACE(r.name);
    EXPECT_GT(r.bytes, 0u);
    EXPECT_GE(r.first, area);
    EXPECT_LE(r.first + r.bytes, area + hinted[0].size);
    for (const range& o : parts) {
      if (&o == &r) continue;
      EXPECT_TRUE(r.first + r.bytes <= o.first || o.first + o.bytes <= r.first) << o.name;
    }
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(parts[i].name);
    const std::size_t page = static_cast<std::size_t>(parts[i].first - area) / large_page_size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(parts[i].first) % large_page_size, 0u);
    for (const range& o : parts) {
      if (&o == &parts[i]) continue;
      const auto first = static_cast<std::size_t>(o.first - area) / large_page_size;
      const auto last = static_cast<std::size_t>(o.first + o.bytes - 1 - area) / large_page_size;
      EXPECT_TRUE(page < first || page > last) << o.name;
    }
  }
  // Moved, the memory goes with its parts: the one moved from holds none.
  expansion_memory moved = std::move(t);
  EXPECT_EQ(moved.output_block.data(), parts[0].first);
  EXPECT_TRUE(t.output_block.empty() && t.prefix_table.empty() && t.input_block.empty() &&
              t.area == nullptr);
}

TEST(allocation, expansion_takes_no_memory_of_its_own) {
  // All the memory an expansion uses is in its tables: however large the
  // stream, expand_codes allocates nothing.
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 3000000; ++i) {
    data.push_back(static_cast<std::uint8_t>((i % 7 == 0) ? i * 13 : 'a' + i % 5));
  }
  const test::compress_options settings[] = {{16, true, true}, {9, true, true}, {12, false, false}};
  expansion_memory tables;
  ASSERT_TRUE(allocate_expansion_memory(tables));
  for (const test::compress_options& o : settings) {
    SCOPED_TRACE(o.max_width);
    test::memory_source in(test::compress(data.data(), data.size(), o));
    test::counting_sink out;
    const long before = allocations;
    const test::file_expansion r = test::expand_file(in, tables, out);
    ASSERT_EQ(r.header.status, header_status::ok);
    EXPECT_EQ(r.status, expand_status::ok);
    EXPECT_EQ(allocations, before);
    EXPECT_EQ(out.count, data.size());
  }
}

#if !defined(_WIN32)
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

void* volatile last_block = nullptr;

[[noreturn]] void leak_and_exit() {
  // Each block's only pointer is overwritten by the next.
  for (int i = 0; i < 16; ++i) last_block = std::malloc(100);
  last_block = nullptr;
  std::exit(0);
}

// Writes the first byte past the end of `part`.
template <typename T>
void overrun(const vostrel::memory_part<T>& part) {
  auto* past = reinterpret_cast<volatile std::uint8_t*>(part.data() + part.size());
  *past = 1;
}

TEST(allocation, an_overrun_from_one_part_of_the_memory_into_the_next_is_reported) {
  // The parts share one area; the sanitizer build guards each from the
  // next, so that a byte written past a part's end is no quiet write into
  // another part.
  if (!address_sanitizer) GTEST_SKIP() << "not an AddressSanitizer build";
  using vostrel::expansion_memory;
  expansion_memory m;
  ASSERT_TRUE(vostrel::allocate_expansion_memory(m));
  const std::pair<const char*, void (*)(const expansion_memory&)> parts[] = {
      {"output block", [](const expansion_memory& e) { overrun(e.output_block); }},
      {"spare block", [](const expansion_memory& e) { overrun(e.spare_block); }},
      {"string table", [](const expansion_memory& e) { overrun(e.string_table); }},
      {"prefix table", [](const expansion_memory& e) { overrun(e.prefix_table); }},
      {"suffix table", [](const expansion_memory& e) { overrun(e.suffix_table); }},
      {"length table", [](const expansion_memory& e) { overrun(e.length_table); }},
      {"decode stack", [](const expansion_memory& e) { overrun(e.decode_stack); }},
      {"input block", [](const expansion_memory& e) { overrun(e.input_block); }},
  };
  for (const auto& [name, write_past] : parts) {
    SCOPED_TRACE(name);
    EXPECT_DEATH(write_past(m), "use-after-poison");
  }
}

TEST(allocation, leak_detection_is_on) {
  // The sanitizer build must report a leak at exit (scripts/check.sh turns
  // detect_leaks on): a lost block makes a child process fail.
  if (!address_sanitizer) GTEST_SKIP() << "not an AddressSanitizer build";
  EXPECT_EXIT(
      leak_and_exit(), [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); },
      "LeakSanitizer: detected memory leaks");
}
#endif

}  // namespace
}  // namespace vostrel
