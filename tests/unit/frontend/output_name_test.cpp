// output_name_test.cpp - the derived name, single- and double-byte.
#include "frontend/output_name.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

bool no_lead_bytes(unsigned char) { return false; }

// Shift-JIS: 0x81-0x9F and 0xE0-0xFC open a two-byte character whose trail
// byte may be 0x5C (a backslash) or 0x2E-like values in other code pages.
bool shift_jis_lead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

TEST(derive_output_name, single_byte_paths) {
  const std::pair<const char*, const char*> rows[] = {
      {"C:\\data\\notes.txt.Z", "notes.txt"},
      {"archive.Z", "archive"},
      {"old.dir/readme", "readme"},
      {"plain", "plain"},
      {".Z", ""},
      {"dir/.Z", ""},
      {"name.", "name"},
      {"C:x.Z", "x"},             // drive without a separator
      {"a/b\\c.tar.Z", "c.tar"},  // both slash kinds
      {"dir/", ""},
      {"..", "."},
      {"", ""},
      {"x:", ""},
      {"ab:c.Z", "ab:c"},  // only the second character marks a drive
  };
  for (const auto& [path, expected] : rows) {
    EXPECT_EQ(derive_output_name(path, no_lead_bytes), expected) << path;
  }
}

TEST(derive_output_name, double_byte_trail_bytes_are_not_separators) {
  // 0x83 0x5C is katakana SO; its trail byte is a backslash.
  const std::string so = "\x83\x5C";
  EXPECT_EQ(derive_output_name(so + ".txt.Z", shift_jis_lead), so + ".txt");
  EXPECT_EQ(derive_output_name("dir\\" + so + so + ".Z", shift_jis_lead), so + so);
  // Without the code page the same bytes split at the backslash.
  EXPECT_EQ(derive_output_name(so + ".txt.Z", no_lead_bytes), ".txt");
  // A lead byte at the very end has no trail byte: an ordinary byte.
  EXPECT_EQ(derive_output_name("ab\x83", shift_jis_lead), "ab\x83");
}

TEST(derive_output_name, base_name_is_cut_to_255_bytes) {
  const std::string long_name(300, 'n');
  EXPECT_EQ(derive_output_name("dir/" + long_name + ".Z", no_lead_bytes), std::string(255, 'n'));
  // 254 single bytes and then a double-byte character: the character would
  // lose its trail byte to the cut, so it goes whole.
  const std::string mixed = std::string(254, 'n') + "\x83\x40" + "tail";
  EXPECT_EQ(derive_output_name(mixed + ".Z", shift_jis_lead), std::string(254, 'n'));
  EXPECT_EQ(derive_output_name(mixed + ".Z", no_lead_bytes), std::string(254, 'n') + "\x83");
  // Long paths keep their whole base name.
  const std::string deep = std::string(500, 'd') + "/" + std::string(200, 'b') + ".txt.Z";
  EXPECT_EQ(derive_output_name(deep, no_lead_bytes), std::string(200, 'b') + ".txt");
}

TEST(derive_output_name, utf16_units_by_the_same_rules) {
  // A name the code page cannot spell: Omega and katakana SO are single
  // units, U+1F600 a surrogate pair, which neither the cut nor the scan
  // splits.
  const std::u16string pair = u"\U0001F600";
  const std::pair<std::u16string, std::u16string> rows[] = {
      {u"C:\\data\\\u03A9.txt.Z", u"\u03A9.txt"},
      {u"dir/\u30BD\u30BD.Z", u"\u30BD\u30BD"},
      {pair + u".Z", pair},
      {u"a.b/" + pair + pair, pair + pair},
      {std::u16string(300, u'\u03A9') + u".Z", std::u16string(255, u'\u03A9')},
      {std::u16string(254, u'n') + pair + u".Z", std::u16string(254, u'n')},
      {std::u16string(253, u'n') + pair + u".Z", std::u16string(253, u'n') + pair},
      // A high surrogate without its partner stands alone.
      {u"x\xD800.Z", u"x\xD800"},
  };
  for (const auto& [path, expected] : rows) {
    EXPECT_EQ(derive_output_name(path), expected) << path.size();
  }
}

}  // namespace
}  // namespace vostrel
