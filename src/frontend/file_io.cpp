// file_io.cpp - the engine's file source and sink.
#include "frontend/file_io.h"

#include <cstring>

#include "platform/platform.h"

namespace vostrel {

std::size_t file_source::read(std::uint8_t* data, std::size_t size) {
  if (error_ != 0) return 0;  // nothing follows a failure
  if (offset_ == at_handle_position) {
    // A failed read transfers nothing and leaves the position where it was,
    // so the next piece is read from the handle's position as it stands.
    return read_up_to_failure(
        [this](std::uint8_t* piece, std::size_t count, std::size_t, int& error) {
          return platform::read_file(handle_, piece, count, error);
        },
        data, size, error_);
  }
  const std::uint64_t start = static_cast<std::uint64_t>(offset_);
  const std::size_t got = read_up_to_failure(
      [this, start](std::uint8_t* piece, std::size_t count, std::size_t done, int& error) {
        return platform::read_file_at(handle_, piece, count, start + done, error);
      },
      data, size, error_);
  offset_ += static_cast<std::int64_t>(got);
  return got;
}

bool file_sink::write(const std::uint8_t* data, std::size_t size) {
  if (error_ != 0) return false;  // nothing follows a failure
  if (kept_ > 0) {
    const std::size_t fill = std::min(size, page_size - kept_);
    std::memcpy(page_ + kept_, data, fill);
    kept_ += fill;
    data += fill;
    size -= fill;
    if (kept_ < page_size) return true;
    if (!put_out(page_, page_size)) return false;
    kept_ = 0;
  }
  const std::size_t whole = size - size % page_size;
  if (whole > 0 && !put_out(data, whole)) return false;
  // Copied, since the caller may reuse the block once this returns.
  if (size > whole) std::memcpy(page_, data + whole, size - whole);
  kept_ = size - whole;
  return true;
}

bool file_sink::put_out(const std::uint8_t* data, std::size_t size) {
  allocate_ahead(written_ + size);
  if (!platform::write_file(handle_, data, size, error_)) return false;
  written_ += size;
  return true;
}

void file_sink::allocate_ahead(std::uint64_t end) {
  if (!allocating_ || end < allocation_start || end + allocation_least <= allocated_) return;
  const std::uint64_t from = std::max(allocated_, written_);
  const std::uint64_t to = end + allocation_most;
  any_allocated_ = true;  // a refusal may still have set some aside
  if (platform::preallocate(handle_, from, to - from)) {
    allocated_ = to;
    return;
  }
  // Whatever the reason, the writes go on without; what a refusal part-way
  // set aside goes back at once, lest it take the room they need. No write
  // is under way, so the file's size is that of what is written.
  allocating_ = false;
  platform::release_preallocation(handle_);
  any_allocated_ = false;
}

bool file_sink::finish() {
  if (error_ != 0) return false;
  if (kept_ > 0) {
    if (!platform::write_file(handle_, page_, kept_, error_)) return false;
    written_ += kept_;
    kept_ = 0;
  }
  if (any_allocated_) platform::release_preallocation(handle_);
  any_allocated_ = false;
  return true;
}

}  // namespace vostrel
