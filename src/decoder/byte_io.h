// byte_io.h - the byte source and sink the engine reads and writes through.
//
// The engine never touches files or streams itself: the command line hands it
// a source for the compressed bytes and a sink for the expanded ones, and the
// tests hand it memory. Both report failures as values (with the system's
// error code kept for the caller's message), never by printing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vostrel {

class byte_source {
 public:
  virtual ~byte_source() = default;

  // Reads up to `size` bytes into `data` and returns how many arrived. Fewer
  // than `size` come back only at the end of the input or after a read error;
  // read_error() tells the two apart.
  virtual std::size_t read(std::uint8_t* data, std::size_t size) = 0;

  // The system's error code of the failed read, or 0 while none has failed.
  virtual int read_error() const = 0;
};

// A source over the code stream (the bytes after the header) that can be
// moved to any offset of it: a worker of the expansion on several threads
// (parallel_expansion.h) reads all its segments through one.
class positioned_source : public byte_source {
 public:
  // The next read() starts at `offset`, with no error from before.
  virtual void move_to(std::uint64_t offset) = 0;
};

// Makes the workers' sources. It may throw std::bad_alloc: that worker then
// expands nothing.
class positioned_source_maker {
 public:
  virtual ~positioned_source_maker() = default;
  virtual std::unique_ptr<positioned_source> make() = 0;
};

class byte_sink {
 public:
  virtual ~byte_sink() = default;

  // Writes all `size` bytes of `data`. Returns false when they, or those of
  // an earlier call, could not all be written; write_error() then holds the
  // system's error code. A sink may go on reading `data` after it returns,
  // until its next write() or finish() returns, unless reads_after_write()
  // says it does not: the caller leaves those bytes alone until then. (The
  // program's own sinks write or copy a block before they return; the
  // engine still honours a sink that would write in the background.)
  virtual bool write(const std::uint8_t* data, std::size_t size) = 0;

  // Whether the sink may still read a write's bytes once write() has
  // returned, as allowed above. One that has written or copied them by then
  // says false, and its caller may change them at once: the threads of an
  // expansion in segments then reuse a block as soon as its write returns,
  // and otherwise only once the next write() or finish() has returned.
  virtual bool reads_after_write() const { return true; }

  // Returns once every byte handed over is written: false when some could
  // not be (write_error() tells why). A sink that writes at once has nothing
  // to wait for.
  virtual bool finish() { return write_error() == 0; }

  // The system's error code of the failed write, or 0 while none has failed.
  virtual int write_error() const = 0;
};

}  // namespace vostrel
