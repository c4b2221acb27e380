// memory_byte_io.h - byte sources and sinks over memory, with injected faults.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

  std::vector<std::uint8_t> bytes;

 private:
  std::size_t limit_;
  int error_ = 0;
};

// Takes the bytes of a write only at the next write() or finish(), as a
// sink that writes in the background reads them late: a caller that changes
// them before then shows up as wrong output.
class deferred_sink final : public byte_sink {
 public:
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
    if (pending_ != nullptr) bytes.insert(bytes.end(), pending_, pending_ + pending_size_);
    pending_ = nullptr;
  }

  const std::uint8_t* pending_ = nullptr;
  std::size_t pending_size_ = 0;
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

  std::uint64_t count = 0;
};

}  // namespace vostrel::test
