// allocation_test.cpp - the engine's memory, under an allocator that fails on
// request and counts what is live.
//
// This file replaces the global operator new and delete, so it is a test
// program of its own (vostrel_allocation_tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "compressor.h"
#include "decoder/expansion.h"
#include "decoder/header.h"
#include "decoder/parallel_expansion.h"
#include "decoder/segment_scan.h"
#include "expand_file.h"
#include "frontend/run.h"
#include "memory_byte_io.h"
#include "positioned_memory_io.h"
#include "sample_data.h"

namespace {

// Atomic: the segment expansion allocates on several threads.
std::atomic<long> allocations_until_failure{-1};  // -1: never fail; 0: the next one fails
std::atomic<bool> fail_once{false};               // after that failure, never fail again
std::atomic<long> allocations{0};                 // operator new calls that succeeded
std::atomic<long long> live_bytes{0};             // allocated and not yet deleted

// Counts the allocation down to its failure; true when it is the one to
// fail (and, unless fail_once, so is every one after it).
bool allocation_fails() {
  long n = allocations_until_failure.load();
  while (n > 0 && !allocations_until_failure.compare_exchange_weak(n, n - 1)) {
  }
  if (n != 0) return false;
  if (fail_once) allocations_until_failure = -1;
  return true;
}

// Each block carries its size in front of it, so that every form of delete
// can take it off the live count.
constexpr std::size_t size_field = alignof(std::max_align_t);

void* allocate(std::size_t size) {
  if (allocation_fails()) throw std::bad_alloc();
  auto* block = static_cast<unsigned char*>(std::malloc(size_field + size));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  ++allocations;
  live_bytes += static_cast<long long>(size);
  return block + size_field;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - size_field;
  live_bytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

// The last over-aligned blocks handed out while fill_aligned_blocks is on,
// and a fill for their bytes that shows whether anything wrote there since.
// Only a test that allocates on one thread turns it on: the workers of a
// segment expansion allocate at once, and would share the record.
struct aligned_record {
  const void* data;
  std::size_t size;
};
aligned_record aligned_blocks[8];
int aligned_count = 0;
bool fill_aligned_blocks = false;
constexpr unsigned char untouched_fill = 0xA5;

// Over-aligned blocks come from plain malloc with room to align them by hand
// (not every C library has aligned_alloc); the words just below each block
// hold its size and where malloc's block starts.
struct aligned_header {
  std::size_t size;
  void* raw;
};

aligned_header* header_of(void* p) { return static_cast<aligned_header*>(p) - 1; }

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  if (allocation_fails()) throw std::bad_alloc();
  void* raw = std::malloc(sizeof(aligned_header) + a - 1 + size);
  if (raw == nullptr) throw std::bad_alloc();
  const auto first = reinterpret_cast<std::uintptr_t>(raw) + sizeof(aligned_header);
  auto* data = reinterpret_cast<unsigned char*>((first + a - 1) / a * a);
  *header_of(data) = {size, raw};
  ++allocations;
  live_bytes += static_cast<long long>(size);
  if (fill_aligned_blocks) {
    std::memset(data, untouched_fill, size);
    aligned_blocks[aligned_count++ % 8] = {data, size};
  }
  return data;
}

void release_aligned(void* p, std::align_val_t) noexcept {
  if (p == nullptr) return;
  const aligned_header header = *header_of(p);
  live_bytes -= static_cast<long long>(header.size);
  std::free(header.raw);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void operator delete(void* p, std::align_val_t a) noexcept { release_aligned(p, a); }
void operator delete[](void* p, std::align_val_t a) noexcept { release_aligned(p, a); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { release_aligned(p, a); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { release_aligned(p, a); }

namespace vostrel {
namespace {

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

TEST(allocation, segments_come_out_whole_whatever_allocation_fails) {
  // Every allocation the segment expansion makes after it starts fails in
  // turn, alone or with all after it (the memory is gone), on several
  // numbers of workers: the bytes are still those of one thread, with no
  // escaped exception and nothing kept.
  // Small enough to run a few hundred times under the sanitizers, with a
  // dozen segments or more.
  const std::vector<std::uint8_t> data = test::mixed(150000, 1);
  const std::vector<std::uint8_t> file = test::compress(data.data(), data.size(), {9, true, true});
  test::memory_source whole(file);
  const header_result header = read_header(whole);
  ASSERT_EQ(header.status, header_status::ok);
  const std::uint8_t* stream = file.data() + header_size;
  const std::size_t stream_size = file.size() - header_size;
  {
    test::offset_source probe(stream, stream_size, 0);
    segment_scan scan(header, probe, 0);
    segment_start start;
    int starts = 0;
    while (scan.next(start)) ++starts;
    ASSERT_GE(starts, 3) << "too few segments to share out";
  }
  for (const bool once : {true, false}) {
    for (const std::size_t workers : {2u, 5u}) {
      bool struck = true;
      for (long k = 0; struck; ++k) {
        SCOPED_TRACE(testing::Message()
                     << "fail once " << once << " workers " << workers << " from allocation " << k);
        const long long live_before = live_bytes;
        expansion_result r;
        test::memory_sink out;
        out.bytes.reserve(data.size());  // the sink itself allocates nothing
        {
          std::vector<expansion_memory> memory(workers);
          ASSERT_TRUE(allocate_expansion_memory(memory[0]));
          test::offset_source scan(stream, stream_size, 0);
          test::offset_source_maker sources(stream, stream_size);
          fail_once = once;
          allocations_until_failure = k;
          r = expand_in_segments(header, scan, sources, out, memory, 0);
          // Still counting down: the run needed fewer allocations than k.
          struck = allocations_until_failure <= 0;
          allocations_until_failure = -1;
        }
        EXPECT_EQ(r.status, expand_status::ok);
        EXPECT_TRUE(out.bytes == data);
        EXPECT_EQ(live_bytes, live_before + static_cast<long long>(out.bytes.capacity()));
      }
    }
  }
}

TEST(allocation, a_run_that_names_its_output_reports_success_whatever_allocation_fails) {
  // Every allocation of a whole run fails from the k-th on: the run either
  // fails and leaves no output, or names the whole output and says so.
  // Nothing after the naming may turn it into a failure.
  namespace fs = std::filesystem;
  const fs::path home = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / "vostrel_allocation_run";
  fs::remove_all(dir);
  fs::create_directory(dir);
  fs::current_path(dir);
  const std::string text = "naming is the end of the run, ";
  const std::vector<std::uint8_t> data(text.begin(), text.end());
  {
    const std::vector<std::uint8_t> file =
        test::compress(data.data(), data.size(), {16, true, false});
    std::ofstream("ab.Z", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }
  char program[] = "vostrel";
  char input[] = "ab.Z";
  char* argv[] = {program, input, nullptr};
  bool struck = true;
  for (long k = 0; struck; ++k) {
    SCOPED_TRACE(k);
    fs::remove("ab");
    allocations_until_failure = k;
    const int status = run(2, argv);
    struck = allocations_until_failure <= 0;
    allocations_until_failure = -1;
    if (status == 0) {
      std::ifstream out("ab", std::ios::binary);
      const std::string got{std::istreambuf_iterator<char>(out), {}};
      EXPECT_EQ(got, text);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_FALSE(fs::exists("ab"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()),
              status == 0 ? 2 : 1);
  }
  fs::current_path(home);
  fs::remove_all(dir);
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
