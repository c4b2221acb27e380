// file_io.cpp - the engine's file source and sink.
#include "frontend/file_io.h"

#include <cstring>
#include <new>
#include <system_error>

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

file_sink::file_sink(int handle, bool in_background) : handle_(handle) {
  if (!in_background) return;
  try {
    thread_ = std::thread([this] { write_blocks(); });
  } catch (const std::system_error&) {
    // No thread to be had: the blocks are written at once.
  } catch (const std::bad_alloc&) {
    // Nor memory for one.
  }
}

file_sink::~file_sink() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock<wait_lock> lock(mutex_);
    changed_.wait(lock, [this] { return queued_ == 0; });
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void file_sink::write_blocks() {
  std::unique_lock<wait_lock> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return queued_ > 0 || stopping_; });
    if (queued_ == 0) return;
    // The engine leaves the block alone until it has seen it done, so it
    // is read without the lock.
    const block b = queue_[0];
    lock.unlock();
    int error = 0;
    const bool written = put(b.data, b.size, error);
    lock.lock();
    if (written) {
      queue_[0] = queue_[1];
      queued_ -= 1;
    } else {
      // The block waiting behind it is dropped: nothing follows a failure.
      error_ = error;
      queued_ = 0;
    }
    changed_.notify_all();
  }
}

bool file_sink::put(const std::uint8_t* data, std::size_t size, int& error) {
  if (kept_ > 0) {
    const std::size_t fill = std::min(size, page_size - kept_);
    std::memcpy(page_ + kept_, data, fill);
    kept_ += fill;
    data += fill;
    size -= fill;
    if (kept_ < page_size) return true;
    if (!put_out(page_, page_size, error)) return false;
    kept_ = 0;
  }
  const std::size_t whole = size - size % page_size;
  if (whole > 0 && !put_out(data, whole, error)) return false;
  // Copied, since the caller may reuse the block once the next call returns.
  if (size > whole) std::memcpy(page_, data + whole, size - whole);
  kept_ = size - whole;
  return true;
}

bool file_sink::put_out(const std::uint8_t* data, std::size_t size, int& error) {
  allocate_ahead(written_ + size);
  if (!platform::write_file(handle_, data, size, error)) return false;
  written_ += size;
  return true;
}

void file_sink::allocate_ahead(std::uint64_t end) {
  if (!allocating_ || end + allocation_least <= allocated_) return;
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

bool file_sink::put_last(int& error) {
  if (kept_ > 0) {
    if (!platform::write_file(handle_, page_, kept_, error)) return false;
    written_ += kept_;
    kept_ = 0;
  }
  if (any_allocated_) platform::release_preallocation(handle_);
  any_allocated_ = false;
  return true;
}

bool file_sink::write(const std::uint8_t* data, std::size_t size) {
  if (!thread_.joinable()) {
    return error_ == 0 && put(data, size, error_);
  }
  std::unique_lock<wait_lock> lock(mutex_);
  if (error_ != 0) return false;
  // At most one block is under way here: the previous call waited for the
  // one before it.
  int behind = 0;  // blocks that may stay queued when this returns
  if (size > 0) {
    queue_[queued_] = block{data, size};
    queued_ += 1;
    behind = 1;
    changed_.notify_all();
  }
  // The caller may reuse the previous block once this returns.
  changed_.wait(lock, [this, behind] { return queued_ <= behind || error_ != 0; });
  return error_ == 0;
}

bool file_sink::finish() {
  std::unique_lock<wait_lock> lock(mutex_);
  changed_.wait(lock, [this] { return queued_ == 0; });
  // The thread is idle until the next block, so the kept bytes are this
  // thread's to write.
  if (error_ != 0) return false;
  int error = 0;
  if (!put_last(error)) error_ = error;
  return error_ == 0;
}

int file_sink::write_error() const {
  const std::lock_guard<wait_lock> lock(mutex_);
  return error_;
}

}  // namespace vostrel
