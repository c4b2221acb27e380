// utf16_text_test.cpp - names between the program's UTF-8 and the UTF-16
// that Windows holds them in: every name comes back as the same units.
#include "base/utf16_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vostrel {
namespace {

TEST(utf16_text, characters_of_every_length) {
  const std::pair<std::u16string, std::string> rows[] = {
      {u"notes.txt", "notes.txt"},
      {u"\u00E9", "\xC3\xA9"},                    // two bytes
      {u"\u03A9\u30BD", "\xCE\xA9\xE3\x82\xBD"},  // two and three
      {u"\U0001F600", "\xF0\x9F\x98\x80"},        // a surrogate pair: four
      {u"\xD800", "\xED\xA0\x80"},                // a high surrogate alone
      {u"a\xDC00"
       u"b",
       "a\xED\xB0\x80"
       "b"},                                          // a low surrogate alone
      {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},  // the pair backwards
      {u"", ""},
  };
  for (const auto& [units, text] : rows) {
    EXPECT_EQ(text_from_utf16(units), text);
    EXPECT_EQ(utf16_from_text<std::u16string>(text), units);
  }
}

TEST(utf16_text, every_unit_pair_comes_back_unchanged) {
  // All 2^32 pairs would take too long; every unit before and after a
  // sample of others covers each kind of neighbour.
  for (std::uint32_t first = 0; first < 0x10000; ++first) {
    for (const char16_t second : {u'a', u'\xD800', u'\xDBFF', u'\xDC00', u'\xDFFF', u'\xFFFF'}) {
      const std::u16string units = {static_cast<char16_t>(first), second};
      const std::u16string swapped = {second, static_cast<char16_t>(first)};
      ASSERT_EQ(utf16_from_text<std::u16string>(text_from_utf16(units)), units) << first;
      ASSERT_EQ(utf16_from_text<std::u16string>(text_from_utf16(swapped)), swapped) << first;
    }
  }
}

TEST(utf16_text, bytes_that_are_not_utf8_are_kept_one_by_one) {
  // Such text never comes from a Windows command line, but nothing of it
  // may be lost: each byte stands for the character of its own value.
  const std::pair<std::string, std::u16string> rows[] = {
      {"\xE9", u"\u00E9"},            // no continuation
      {"\xC0\xAF", u"\u00C0\u00AF"},  // an overlong slash
      {"\xE0\x80\xAF", u"\u00E0\u0080\u00AF"},
      {"\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},  // past U+10FFFF
      {"\xE3\x82", u"\u00E3\u0082"},                      // cut short
  };
  for (const auto& [text, units] : rows) {
    EXPECT_EQ(utf16_from_text<std::u16string>(text), units);
  }
}

}  // namespace
}  // namespace vostrel
