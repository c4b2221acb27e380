// failing_allocator.cpp - the replaced operator new and delete (see the
// header).
#include "failing_allocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace failing_allocator {

std::atomic<long> allocations_until_failure{-1};
std::atomic<bool> fail_once{false};
std::atomic<long> allocations{0};
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_live_bytes{0};
aligned_record aligned_blocks[8];
int aligned_count = 0;
bool fill_aligned_blocks = false;

namespace {

// Counts a block of `size` bytes as live, and the peak with it.
void count_in(std::size_t size) {
  ++allocations;
  const long long now = live_bytes += static_cast<long long>(size);
  long long peak = peak_live_bytes.load();
  while (now > peak && !peak_live_bytes.compare_exchange_weak(peak, now)) {
  }
}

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
  count_in(size);
  return block + size_field;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - size_field;
  live_bytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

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
  count_in(size);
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
}  // namespace failing_allocator

using failing_allocator::allocate;
using failing_allocator::allocate_aligned;
using failing_allocator::release;
using failing_allocator::release_aligned;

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
