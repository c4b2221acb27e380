// output_window.cpp - the flush and the slide of the window.
#include "decoder/output_window.h"

#include <cstring>

namespace vostrel {

std::size_t flush_and_slide(byte_sink& sink, const std::uint8_t* out, std::uint8_t* next,
                            std::size_t flushed, std::size_t used, std::uint32_t* string_table) {
  if (!sink.write(out + flushed, used - flushed)) return 0;
  const std::size_t shift = used - window_size;
  std::memcpy(next, out + shift, window_size);
  const std::uint32_t moved = static_cast<std::uint32_t>(shift);
  // Without branches, so that the compiler can do several entries at once.
  for (int c = 0; c < table_entries; ++c) {
    const std::uint32_t e = string_table[c];
    const bool in_window = e - one_byte_longer < slid_out - one_byte_longer;
    const std::uint32_t kept = (e & position_mask) >= moved ? e - moved : e | slid_out;
    string_table[c] = in_window ? kept : e;
  }
  return shift;
}

}  // namespace vostrel
