// console_text_windows_test.cpp - the UTF-16 text that a message line
// reaches a Windows console as, in one write (Wine gives the unit tests no
// console, so the write itself is tested by the whole-program suite).
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows_detail.h"

namespace vostrel::platform {
namespace {

TEST(console_text, each_newline_as_cr_lf_in_one_buffer) {
  EXPECT_EQ(detail::console_text("ab: corrupt input\n"), L"ab: corrupt input\r\n");
  EXPECT_EQ(detail::console_text("a\nb\n"), L"a\r\nb\r\n");
  EXPECT_EQ(detail::console_text("ab (y or n)? "), L"ab (y or n)? ");
  EXPECT_EQ(detail::console_text(""), L"");
}

TEST(console_text, names_reach_the_console_as_they_are) {
  // Whatever the code page: the console is given the characters themselves.
  EXPECT_EQ(detail::console_text("caf\xC3\xA9 \xCE\xA9 \xE3\x82\xBD\n"),
            L"caf\u00e9 \u03a9 \u30bd\r\n");
}

TEST(code_page_text, each_character_the_code_page_lacks_is_a_question_mark) {
  // Omega is no letter of code page 1252, whose best fit would be O; katakana
  // SO is 0x83 0x5C in code page 932, which lacks e acute.
  switch (GetACP()) {
    case 1252:
      EXPECT_EQ(detail::code_page_text("caf\xC3\xA9 \xCE\xA9 \xE3\x82\xBD\n"), "caf\xE9 ? ?\n");
      break;
    case 932:
      EXPECT_EQ(detail::code_page_text("\xE3\x82\xBD.txt \xC3\xA9\n"), "\x83\x5C.txt ?\n");
      break;
    default: GTEST_SKIP() << "ANSI code page " << GetACP() << " has no case here";
  }
}

TEST(code_page_spelling, exact_or_refused) {
  std::string bytes;
  EXPECT_TRUE(code_page_spelling("ab.txt.Z", bytes));
  EXPECT_EQ(bytes, "ab.txt.Z");
  if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP() << " has no case here";
  EXPECT_TRUE(code_page_spelling("\xC3\xA9.Z", bytes));
  EXPECT_EQ(bytes, "\xE9.Z");
  EXPECT_EQ(from_code_page(bytes), "\xC3\xA9.Z");
  EXPECT_FALSE(code_page_spelling("\xCE\xA9.Z", bytes));  // Omega: never read as O
}

}  // namespace
}  // namespace vostrel::platform
