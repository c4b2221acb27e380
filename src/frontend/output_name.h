// output_name.h - the name an input expands to.
#pragma once

#include <cstddef>
#include <string>

namespace vostrel {

// Tells whether a byte opens a double-byte character.
using lead_byte_test = bool (*)(unsigned char);

// The longest base name kept, in bytes of the system's code page (or, for a
// name the code page cannot spell, in UTF-16 units).
constexpr std::size_t max_output_name = 255;

// The longest output name in the program's text (UTF-8): max_output_name
// units, each at most three bytes.
constexpr std::size_t max_output_name_text = 3 * max_output_name;

// The base name of `input_path` without its last extension, by Windows path
// rules: a drive prefix ("C:") is dropped, both slash kinds separate
// directories, and a double-byte character is stepped over whole, so its
// trail byte is never taken for a slash or a dot. The result is cut to
// max_output_name bytes without splitting a double-byte character.
// Examples: C:\data\notes.txt.Z -> notes.txt; old.dir/readme -> readme;
// .Z -> (empty); name. -> name
std::string derive_output_name(const std::string& input_path, lead_byte_test is_lead_byte);

// The same over UTF-16 units, where a surrogate pair is the character of
// two units that is stepped over whole and never split by the cut (a
// surrogate without its partner is a unit like any other).
std::u16string derive_output_name(const std::u16string& input_path);

// The output name of `input_path` (the program's text), derived as the
// system's code page spells it, with its lead bytes; a name that code page
// cannot spell (only on Windows) over its UTF-16 units instead.
std::string output_name_for(const std::string& input_path);

// The folder part of `path` by Windows path rules (through its last slash
// or backslash, or its drive's colon), empty when it has none. In UTF-8 a
// byte of a longer character is never a slash.
std::string folder_of(const std::string& path);

}  // namespace vostrel
