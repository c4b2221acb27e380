// file_io.h - the engine's byte source and sink over open files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "decoder/byte_io.h"
#include "platform/platform.h"

namespace vostrel {

// Where a source reads: the handle's own position, or offsets from a given
// one on (so that several may read one file at once). A read by offset may
// move the position (read_file_at in platform.h), so a handle read by offset
// is never read by position afterwards: the one-thread run reads by position
// throughout, the run on several threads by offset from the end of the header.
constexpr std::int64_t at_handle_position = -1;

// Fills [data, data + size) by calls of `read_call(piece, count, done, error)`,
// which reads up to `count` bytes into `piece`, those `done` bytes past the
// start of this fill, and returns how many arrived, 0 at the end, or -1 with
// `error` set. A failed call delivers nothing, yet the byte that fails may lie
// anywhere in its range: the range is then read again in halves, down to a
// single byte, so that every byte before the failing one arrives, and then
// the failure is reported (in `error`). A piece that arrives lets the next be
// twice as long again. The end met straight after a failure, before any
// byte arrived again, is no end but the failure (a terminal that hangs up
// fails once, then reads as ended). Returns the count that arrived; without a failure this costs no
// call more than the reads themselves.
template <typename Read_call>
std::size_t read_up_to_failure(Read_call&& read_call, std::uint8_t* data, std::size_t size,
                               int& error) {
  std::size_t got = 0;
  std::size_t piece = size;
  int pending = 0;  // the last call's failure, until a byte arrives again
  while (got < size) {
    const std::size_t count = std::min(piece, size - got);
    int failure = 0;
    const std::ptrdiff_t n = read_call(data + got, count, got, failure);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      piece = piece < size / 2 ? piece * 2 : size;
      pending = 0;
      continue;
    }
    if (n < 0) {
      pending = failure;
      if (count > 1) {
        piece = count / 2;
        continue;
      }
    }
    if (pending != 0) error = pending;
    break;
  }
  return got;
}

// Reads an open file handle; a read comes back short only at the end of the
// file or on an error (after every byte before the one that failed), as the
// engine expects.
class file_source final : public byte_source {
 public:
  explicit file_source(int handle, std::int64_t from = at_handle_position)
      : handle_(handle), offset_(from) {}
  std::size_t read(std::uint8_t* data, std::size_t size) override;
  int read_error() const override { return error_; }

 private:
  int handle_;
  std::int64_t offset_;  // the next byte's offset, or at_handle_position
  int error_ = 0;
};

// Writes an open file handle, each block at once on the caller's thread:
// on one thread where the block was just made, still in that processor's
// cache; on several, the writing thread, which writes the workers'
// blocks. The bytes go out in order, and nothing more is written after a
// failure.
//
// A thread of the sink's own, writing one block while the engine made the
// next, was measured and dropped: on this program's machines it made a run
// 0.87x to 1.25x of the time of writing at once, by sitting, where writing
// at once is level with one CPU in every sitting (bench/README.md).
//
// Offsets count from where the handle stood when the sink began (the start,
// for an output file). The system is handed whole pages at page offsets:
// what a block leaves of a page is copied aside and put in front of the
// next block, and the last of it is written by finish(). Storage is set
// aside ahead of the writes (platform::preallocate), from allocation_least
// to allocation_most bytes past the end of each write, so that they need
// no allocation of their own; what is left of it past the end is given back
// by finish(). Where the system declines once, the sink stops asking and
// writes as it would have without. An output that ends below
// allocation_start is written without: for a few kilobytes, setting storage
// aside and giving it back costs two calls more than the writes save.
class file_sink final : public byte_sink {
 public:
  static constexpr std::size_t page_size = 4096;
  static constexpr std::uint64_t allocation_least = std::uint64_t{8} << 20;
  static constexpr std::uint64_t allocation_most = std::uint64_t{16} << 20;
  static constexpr std::uint64_t allocation_start = std::uint64_t{1} << 20;

  explicit file_sink(int handle) : handle_(handle) {}
  file_sink(const file_sink&) = delete;
  file_sink& operator=(const file_sink&) = delete;

  bool write(const std::uint8_t* data, std::size_t size) override;
  bool finish() override;
  int write_error() const override { return error_; }
  // A block is done with when write() returns.
  bool reads_after_write() const override { return false; }

 private:
  bool put_out(const std::uint8_t* data, std::size_t size);  // to the system
  void allocate_ahead(std::uint64_t end);                    // storage past `end` for what follows

  int handle_;
  int error_ = 0;                // the first failed write's error code
  std::uint64_t written_ = 0;    // bytes handed to the system
  std::uint64_t allocated_ = 0;  // storage set aside up to this offset
  bool allocating_ = true;       // the system has not declined
  bool any_allocated_ = false;   // some storage was set aside (or may be)
  std::size_t kept_ = 0;         // bytes in page_, which follow the written ones
  std::uint8_t page_[page_size] = {};
};

// The input of an expansion in segments, read by offset: each segment's
// worker reads the code stream from its own place.
class file_source_maker final : public positioned_source_maker {
 public:
  // `stream_start`: the offset of the code stream in the file (after the header).
  file_source_maker(int handle, std::uint64_t stream_start)
      : handle_(handle), stream_start_(stream_start) {}
  std::unique_ptr<positioned_source> make() override {
    return std::make_unique<stream_source>(handle_, stream_start_);
  }

 private:
  // The code stream by offset, from any place in it.
  class stream_source final : public positioned_source {
   public:
    stream_source(int handle, std::uint64_t stream_start)
        : file_(handle, static_cast<std::int64_t>(stream_start)),
          handle_(handle),
          stream_start_(stream_start) {}
    std::size_t read(std::uint8_t* data, std::size_t size) override {
      return file_.read(data, size);
    }
    int read_error() const override { return file_.read_error(); }
    void move_to(std::uint64_t offset) override {
      file_ = file_source(handle_, static_cast<std::int64_t>(stream_start_ + offset));
    }

   private:
    file_source file_;
    int handle_;
    std::uint64_t stream_start_;
  };

  int handle_;
  std::uint64_t stream_start_;
};

}  // namespace vostrel
