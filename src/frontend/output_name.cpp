// output_name.cpp - output-name derivation.
#include "frontend/output_name.h"

namespace vostrel {

std::string derive_output_name(const std::string& input_path, lead_byte_test is_lead_byte) {
  const std::size_t length = input_path.size();
  std::size_t start = 0;
  if (length >= 2 && input_path[1] == ':') start = 2;

  std::size_t base = start;
  std::size_t last_dot = std::string::npos;
  for (std::size_t i = start; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(input_path[i]);
    // A lead byte and its trail byte go together; a lead byte in the last
    // place has no trail byte and counts as an ordinary byte.
    if (is_lead_byte(byte) && i + 1 < length) {
      ++i;
    } else if (byte == '/' || byte == '\\') {
      base = i + 1;
    } else if (byte == '.') {
      last_dot = i;
    }
  }
  const std::size_t end = last_dot != std::string::npos && last_dot >= base ? last_dot : length;

  // Cut at a character boundary: a double-byte character that would lose its
  // trail byte to the cut loses its lead byte too.
  std::size_t kept = base;
  while (kept < end) {
    const auto byte = static_cast<unsigned char>(input_path[kept]);
    const std::size_t step = is_lead_byte(byte) && kept + 1 < end ? 2 : 1;
    if (kept - base + step > max_output_name) break;
    kept += step;
  }
  return input_path.substr(base, kept - base);
}

}  // namespace vostrel
