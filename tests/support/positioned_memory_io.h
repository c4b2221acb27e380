// positioned_memory_io.h - positioned sources over memory for the segment
// expansion, with injected read errors at absolute offsets.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "decoder/byte_io.h"

namespace vostrel::test {

constexpr std::uint64_t no_fault = static_cast<std::uint64_t>(-1);

// Reads `data` from `offset` on; a read error (EIO) strikes at `fail_at`, an
// offset in `data`, as it would for every reader of the same file. A source
// asked again after the error hands out nothing more, until it is moved.
class offset_source final : public positioned_source {
 public:
  offset_source(const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                std::uint64_t fail_at = no_fault)
      : data_(data), size_(size), pos_(offset), fail_at_(fail_at) {}

  std::size_t read(std::uint8_t* out, std::size_t size) override {
    if (error_ != 0 || pos_ >= size_) return 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - pos_));
    if (pos_ + n > fail_at_) {
      n = static_cast<std::size_t>(fail_at_ - pos_);
      error_ = EIO;
    }
    if (n > 0) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return n;
  }
  int read_error() const override { return error_; }
  void move_to(std::uint64_t offset) override {
    pos_ = offset;
    error_ = 0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t pos_;
  std::uint64_t fail_at_;
  int error_ = 0;
};

class offset_source_maker final : public positioned_source_maker {
 public:
  offset_source_maker(const std::uint8_t* data, std::size_t size, std::uint64_t fail_at = no_fault)
      : data_(data), size_(size), fail_at_(fail_at) {}
  std::unique_ptr<positioned_source> make() override {
    return std::make_unique<offset_source>(data_, size_, 0, fail_at_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t fail_at_;
};

}  // namespace vostrel::test
