// utf16_text.h - the program's text and the UTF-16 that Windows holds names
// and console text in. Portable (no system call), so that the Windows files
// of the platform layer, the Windows entry point and the output-name
// derivation share it, and the tests run it anywhere.
//
// The program's text is UTF-8. A Windows name may hold a surrogate that has
// no partner (the system takes any 16-bit units); it is carried as the
// three bytes UTF-8 would give its value, so that every name converts to the
// program's text and back to the very same units, and so opens the very
// same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vostrel {

constexpr bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The program's text of `count` UTF-16 units at `units` (char16_t, or
// wchar_t on Windows).
template <typename Unit>
std::string text_from_utf16(const Unit* units, std::size_t count) {
  std::string text;
  text.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(units[i]) & 0xFFFF;
    if (is_high_surrogate(c) && i + 1 < count) {
      const std::uint32_t low = static_cast<std::uint32_t>(units[i + 1]) & 0xFFFF;
      if (is_low_surrogate(low)) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | c >> 6);
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | c >> 12);
      text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | c >> 18);
      text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

template <typename String>
std::string text_from_utf16(const String& units) {
  return text_from_utf16(units.data(), units.size());
}

// The bytes of the UTF-8 character that `lead` opens, or 0 for a byte that
// opens none.
constexpr std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The UTF-16 units of the program's text, in a std::u16string or (on
// Windows) a std::wstring. A byte that opens no character, or a character
// cut short, is taken as the character of that byte's own value (as the
// Latin-1 code page reads it), so that nothing is dropped.
template <typename String>
String utf16_from_text(const std::string& text) {
  String units;
  units.reserve(text.size());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_length(lead);
    std::uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    bool whole = length > 0 && i + length <= size;
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    // The shortest form only, and nothing past the last character.
    whole = whole && !(length == 3 && c < 0x800) && !(length == 4 && (c < 0x10000 || c > 0x10FFFF));
    if (!whole) {
      units += static_cast<typename String::value_type>(lead);
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      units += static_cast<typename String::value_type>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<typename String::value_type>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<typename String::value_type>(c);
    }
    i += length;
  }
  return units;
}

}  // namespace vostrel
