// output_name.cpp - output-name derivation.
#include "frontend/output_name.h"

#include "base/utf16_text.h"
#include "platform/platform.h"

namespace vostrel {

namespace {

// The derivation over units of either kind; `pair_at(path, i)` tells
// whether the units at i and i + 1 (which exists) are one character of two.
template <typename String, typename Pair_test>
String derive(const String& input_path, Pair_test pair_at) {
  const std::size_t length = input_path.size();
  std::size_t start = 0;
  if (length >= 2 && input_path[1] == ':') start = 2;

  std::size_t base = start;
  std::size_t last_dot = String::npos;
  for (std::size_t i = start; i < length; ++i) {
    const auto unit = input_path[i];
    // The two units go together; an opening unit in the last place has no
    // second one and counts as an ordinary unit.
    if (i + 1 < length && pair_at(input_path, i)) {
      ++i;
    } else if (unit == '/' || unit == '\\') {
      base = i + 1;
    } else if (unit == '.') {
      last_dot = i;
    }
  }
  const std::size_t end = last_dot != String::npos && last_dot >= base ? last_dot : length;

  // Cut at a character boundary: a character that would lose its second
  // unit to the cut loses its first too.
  std::size_t kept = base;
  while (kept < end) {
    const std::size_t step = kept + 1 < end && pair_at(input_path, kept) ? 2 : 1;
    if (kept - base + step > max_output_name) break;
    kept += step;
  }
  return input_path.substr(base, kept - base);
}

}  // namespace

std::string derive_output_name(const std::string& input_path, lead_byte_test is_lead_byte) {
  // Any byte after a lead byte is its trail byte.
  return derive(input_path, [is_lead_byte](const std::string& path, std::size_t i) {
    return is_lead_byte(static_cast<unsigned char>(path[i]));
  });
}

std::u16string derive_output_name(const std::u16string& input_path) {
  return derive(input_path, [](const std::u16string& path, std::size_t i) {
    return is_high_surrogate(path[i]) && is_low_surrogate(path[i + 1]);
  });
}

std::string output_name_for(const std::string& input_path) {
  std::string spelled;
  if (platform::code_page_spelling(input_path, spelled)) {
    return platform::from_code_page(derive_output_name(spelled, platform::is_lead_byte));
  }
  return text_from_utf16(derive_output_name(utf16_from_text<std::u16string>(input_path)));
}

std::string folder_of(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos) return path.substr(0, separator + 1);
  return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string();
}

}  // namespace vostrel
