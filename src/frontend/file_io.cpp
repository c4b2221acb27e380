// file_io.cpp - the engine's file source and sink.
#include "frontend/file_io.h"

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
    const bool written = platform::write_file(handle_, b.data, b.size, error);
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

bool file_sink::write(const std::uint8_t* data, std::size_t size) {
  if (!thread_.joinable()) {
    return error_ == 0 && platform::write_file(handle_, data, size, error_);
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
  return error_ == 0;
}

int file_sink::write_error() const {
  const std::lock_guard<wait_lock> lock(mutex_);
  return error_;
}

}  // namespace vostrel
