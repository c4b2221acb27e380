// file_io.cpp - file source and sink.
#include "frontend/file_io.h"

#include "platform/platform.h"

namespace vostrel {

std::size_t file_source::read(std::uint8_t* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size && error_ == 0) {
    const std::ptrdiff_t n = platform::read_file(handle_, data + got, size - got, error_);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool file_sink::write(const std::uint8_t* data, std::size_t size) {
  return error_ == 0 && platform::write_file(handle_, data, size, error_);
}

}  // namespace vostrel
