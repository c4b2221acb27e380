// output_name.h - the name an input expands to.
#pragma once

#include <string>

namespace vostrel {

// Tells whether a byte opens a double-byte character.
using lead_byte_test = bool (*)(unsigned char);

// The longest base name kept, in bytes.
constexpr std::size_t max_output_name = 255;

// The base name of `input_path` without its last extension, by Windows path
// rules: a drive prefix ("C:") is dropped, both slash kinds separate
// directories, and a double-byte character is stepped over whole, so its
// trail byte is never taken for a slash or a dot. The result is cut to
// max_output_name bytes without splitting a double-byte character.
// Examples: C:\data\notes.txt.Z -> notes.txt; old.dir/readme -> readme;
// .Z -> (empty); name. -> name.
std::string derive_output_name(const std::string& input_path, lead_byte_test is_lead_byte);

}  // namespace vostrel
