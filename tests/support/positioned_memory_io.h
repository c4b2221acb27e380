// positioned_memory_io.h - positioned sources and sinks over memory for the
// segment expansion, with injected faults at absolute offsets.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decoder/parallel_expansion.h"

namespace vostrel::test {

constexpr std::uint64_t no_fault = static_cast<std::uint64_t>(-1);

// Reads `data` from `offset` on; a read error (EIO) strikes at `fail_at`, an
// offset in `data`, as it would for every reader of the same file. A source
// asked again after the error hands out nothing more.
class offset_source final : public byte_source {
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
  std::unique_ptr<byte_source> at(std::uint64_t offset) override {
    return std::make_unique<offset_source>(data_, size_, offset, fail_at_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t fail_at_;
};

// The output as the sinks made by `sinks_at` leave it: every byte with the
// number of times it was written. A write that would pass `limit` bytes of
// the whole output fails with ENOSPC, as on a full disk; one that reaches
// past `room` (the size the output can have) counts as overrun.
class offset_output final : public positioned_sink_maker {
 public:
  explicit offset_output(std::size_t room, std::uint64_t limit = no_fault)
      : bytes(room), writes(room), limit_(limit) {}

  std::unique_ptr<byte_sink> at(std::uint64_t offset) override {
    return std::make_unique<sink>(*this, offset);
  }

  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> writes;   // per byte: how often it was written (capped at 255)
  std::atomic<bool> overrun{false};  // a write reached past `room`

 private:
  class sink final : public byte_sink {
   public:
    sink(offset_output& output, std::uint64_t offset) : output_(output), at_(offset) {}
    bool write(const std::uint8_t* data, std::size_t size) override {
      if (error_ != 0) return false;
      if (at_ + size > output_.limit_) {
        error_ = ENOSPC;
        return false;
      }
      if (at_ + size > output_.bytes.size()) {
        output_.overrun = true;
        error_ = EFBIG;
        return false;
      }
      if (size > 0) std::memcpy(output_.bytes.data() + at_, data, size);
      for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t& w = output_.writes[at_ + i];
        if (w < 255) ++w;
      }
      at_ += size;
      return true;
    }
    int write_error() const override { return error_; }

   private:
    offset_output& output_;
    std::uint64_t at_;
    int error_ = 0;
  };

  std::uint64_t limit_;
};

}  // namespace vostrel::test
