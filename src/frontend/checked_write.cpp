// checked_write.cpp - two expansions of one input: into nothing, then over
// the old file.
#include "frontend/checked_write.h"

#include <cerrno>
#include <cstdint>

#include "frontend/file_io.h"
#include "frontend/thread_plan.h"

namespace vostrel {

namespace {

// Counts what it is given and keeps none of it.
class counting_sink final : public byte_sink {
 public:
  bool write(const std::uint8_t*, std::size_t size) override {
    count_ += size;
    return true;
  }
  int write_error() const override { return 0; }
  bool reads_after_write() const override { return false; }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

// Where a sink that writes a file has got to.
class counted_sink final : public byte_sink {
 public:
  explicit counted_sink(byte_sink& to) : to_(to) {}
  bool write(const std::uint8_t* data, std::size_t size) override {
    count_ += size;
    return to_.write(data, size);
  }
  bool finish() override { return to_.finish(); }
  int write_error() const override { return to_.write_error(); }
  bool reads_after_write() const override { return to_.reads_after_write(); }
  std::uint64_t count() const { return count_; }

 private:
  byte_sink& to_;
  std::uint64_t count_ = 0;
};

}  // namespace

expansion_result expand_checked_first(output_file& output, int input, const header_result& header,
                                      std::vector<expansion_memory>& memory, byte_sink& sink) {
  // Both passes read by offset from the end of the header, so that neither
  // depends on where the other left the handle.
  counting_sink nowhere;
  file_source first(input, static_cast<std::int64_t>(header_size));
  expansion_result result = expand_file(input, first, header, memory, nowhere);
  if (result.status != expand_status::ok) return result;
  int error = 0;
  if (!output.reserve_size(nowhere.count(), error))
    return {expand_status::output_write_failed, error};

  counted_sink over_old(sink);
  file_source second(input, static_cast<std::int64_t>(header_size));
  result = expand_file(input, second, header, memory, over_old);
  // An input that changed between the two passes cannot be trusted.
  if (result.status == expand_status::ok && over_old.count() != nowhere.count()) {
    return {expand_status::input_read_failed, EIO};
  }
  return result;
}

}  // namespace vostrel
