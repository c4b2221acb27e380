// progress.h - the line that shows a long expansion's progress at a
// terminal: how much of the input is read, the bytes written and the speed.
//
// Drawn on standard error only when it is a terminal (a console on
// Windows), not before a file has taken about a second, then a few times a
// second, each time over the last; erased before anything else is said.
// It is redrawn from the writing thread only, at a block's write, so it
// costs a clock reading per block.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "decoder/byte_io.h"

namespace vostrel {

class progress_line {
 public:
  using clock = std::chrono::steady_clock;

  // For the file `name` of `input_size` bytes (-1: not known), whose bytes
  // read so far `input_read` counts.
  progress_line(std::string name, std::int64_t input_size,
                const std::atomic<std::uint64_t>& input_read);
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  ~progress_line() { erase(); }

  // `bytes` more are written; redraws the line when it is due.
  void wrote(std::size_t bytes);

  // Clears the line, if it is shown.
  void erase();

  // The text of the line for these counts, after `seconds`.
  static std::string text(const std::string& name, std::int64_t input_size,
                          std::uint64_t input_read, std::uint64_t written, double seconds);

 private:
  std::string name_;
  std::int64_t input_size_;
  const std::atomic<std::uint64_t>& input_read_;
  std::uint64_t written_ = 0;
  clock::time_point start_;
  clock::time_point next_draw_;
  std::size_t shown_ = 0;  // the width of the line on the screen, 0 when none
};

// A sink that tells a progress line of every write it passes on.
class progress_sink final : public byte_sink {
 public:
  progress_sink(byte_sink& sink, progress_line& line) : sink_(sink), line_(line) {}
  bool write(const std::uint8_t* data, std::size_t size) override {
    const bool written = sink_.write(data, size);
    line_.wrote(size);
    return written;
  }
  bool reads_after_write() const override { return sink_.reads_after_write(); }
  bool finish() override { return sink_.finish(); }
  int write_error() const override { return sink_.write_error(); }

 private:
  byte_sink& sink_;
  progress_line& line_;
};

// A source that counts what it reads, for a progress line.
class counting_source final : public byte_source {
 public:
  counting_source(byte_source& source, std::atomic<std::uint64_t>& count)
      : source_(source), count_(count) {}
  std::size_t read(std::uint8_t* data, std::size_t size) override {
    const std::size_t got = source_.read(data, size);
    count_.fetch_add(got, std::memory_order_relaxed);
    return got;
  }
  int read_error() const override { return source_.read_error(); }

 private:
  byte_source& source_;
  std::atomic<std::uint64_t>& count_;
};

}  // namespace vostrel
