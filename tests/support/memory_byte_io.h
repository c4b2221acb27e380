// memory_byte_io.h - byte sources and sinks over memory, with injected faults.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "decoder/byte_io.h"

namespace vostrel::test {

// Serves `data`; with fail_at set, a read error (EIO) strikes once that many
// bytes have been delivered.
class memory_source final : public byte_source {
 public:
  explicit memory_source(std::vector<std::uint8_t> data,
                         std::size_t fail_at = static_cast<std::size_t>(-1))
      : data_(std::move(data)), fail_at_(fail_at) {}

  std::size_t read(std::uint8_t* out, std::size_t size) override {
    std::size_t n = std::min(size, data_.size() - pos_);
    if (pos_ + n > fail_at_) {
      n = fail_at_ - pos_;
      error_ = EIO;
    }
    if (n > 0) std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  int read_error() const override { return error_; }
  std::size_t position() const { return pos_; }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t fail_at_;
  std::size_t pos_ = 0;
  int error_ = 0;
};

// Collects what is written; with limit set, a write that would pass that many
// bytes fails with ENOSPC.
class memory_sink final : public byte_sink {
 public:
  explicit memory_sink(std::size_t limit = static_cast<std::size_t>(-1)) : limit_(limit) {}

  bool write(const std::uint8_t* data, std::size_t size) override {
    if (bytes.size() + size > limit_) {
      error_ = ENOSPC;
      return false;
    }
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  int write_error() const override { return error_; }
  bool reads_after_write() const override { return false; }

  std::vector<std::uint8_t> bytes;

 private:
  std::size_t limit_;
  int error_ = 0;
};

// Sleeps `pause` for every piece of `piece_size` bytes a sink takes (once
// at least), as a sink slowed by its device would: long enough for a thread
// that does not wait for it to change the bytes before they are taken.
constexpr std::size_t piece_size = std::size_t{64} << 10;
inline void take_time(std::chrono::microseconds pause) {
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

// Takes the bytes of a write only at the next write() or finish(), as a
// sink that writes in the background reads them late: a caller that changes
// them before then shows up as wrong output. With `pause`, it first sleeps
// that long at each of those calls.
class deferred_sink final : public byte_sink {
 public:
  explicit deferred_sink(std::chrono::microseconds pause = std::chrono::microseconds{0})
      : pause_(pause) {}

  bool write(const std::uint8_t* data, std::size_t size) override {
    take_pending();
    pending_ = data;
    pending_size_ = size;
    return true;
  }
  bool finish() override {
    take_pending();
    return true;
  }
  int write_error() const override { return 0; }

  std::vector<std::uint8_t> bytes;

 private:
  void take_pending() {
    take_time(pause_);
    if (pending_ != nullptr) bytes.insert(bytes.end(), pending_, pending_ + pending_size_);
    pending_ = nullptr;
  }

  std::chrono::microseconds pause_;

  const std::uint8_t* pending_ = nullptr;
  std::size_t pending_size_ = 0;
};

// Collects what is written before write() returns, but slowly: it sleeps
// `pause` before each piece of piece_size bytes it copies, so that a caller
// that changes a block while it is being written shows up as wrong output.
class slow_sink final : public byte_sink {
 public:
  explicit slow_sink(std::chrono::microseconds pause) : pause_(pause) {}

  bool write(const std::uint8_t* data, std::size_t size) override {
    std::size_t done = 0;
    do {
      take_time(pause_);
      const std::size_t n = std::min(piece_size, size - done);
      bytes.insert(bytes.end(), data + done, data + done + n);
      done += n;
    } while (done < size);
    return true;
  }
  int write_error() const override { return 0; }
  bool reads_after_write() const override { return false; }

  std::vector<std::uint8_t> bytes;

 private:
  std::chrono::microseconds pause_;
};

// Counts what is written and keeps nothing, so it allocates no memory and
// costs next to no time.
class counting_sink final : public byte_sink {
 public:
  bool write(const std::uint8_t*, std::size_t size) override {
    count += size;
    return true;
  }
  int write_error() const override { return 0; }
  bool reads_after_write() const override { return false; }

  std::uint64_t count = 0;
};

}  // namespace vostrel::test
