// file_io.h - the engine's byte source and sink over open files.
#pragma once

#include "decoder/byte_io.h"

namespace vostrel {

// Reads an open file handle; a read comes back short only at the end of the
// file or on an error, as the engine expects.
class file_source final : public byte_source {
 public:
  explicit file_source(int handle) : handle_(handle) {}
  std::size_t read(std::uint8_t* data, std::size_t size) override;
  int read_error() const override { return error_; }

 private:
  int handle_;
  int error_ = 0;
};

// Writes an open file handle straight through: the engine already gathers
// its output into large blocks.
class file_sink final : public byte_sink {
 public:
  explicit file_sink(int handle) : handle_(handle) {}
  bool write(const std::uint8_t* data, std::size_t size) override;
  int write_error() const override { return error_; }

 private:
  int handle_;
  int error_ = 0;
};

}  // namespace vostrel
