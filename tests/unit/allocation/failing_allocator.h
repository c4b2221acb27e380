// failing_allocator.h - the global operator new and delete of the
// allocation tests (vostrel_allocation_tests), which fail on request and
// count what is live. A program that links failing_allocator.cpp has them
// in place of the library's.
#pragma once

#include <atomic>
#include <cstddef>

namespace failing_allocator {

// Atomic: the segment expansion allocates on several threads.
extern std::atomic<long> allocations_until_failure;  // -1: never fail; 0: the next one fails
extern std::atomic<bool> fail_once;                  // after that failure, never fail again
extern std::atomic<long> allocations;                // operator new calls that succeeded
extern std::atomic<long long> live_bytes;            // allocated and not yet deleted
extern std::atomic<long long> peak_live_bytes;       // the most live_bytes has been

// The last over-aligned blocks handed out while fill_aligned_blocks is on,
// and a fill for their bytes that shows whether anything wrote there since.
// Only a test that allocates on one thread turns it on: the workers of a
// segment expansion allocate at once, and would share the record.
struct aligned_record {
  const void* data;
  std::size_t size;
};
extern aligned_record aligned_blocks[8];
extern int aligned_count;
extern bool fill_aligned_blocks;
constexpr unsigned char untouched_fill = 0xA5;

}  // namespace failing_allocator
