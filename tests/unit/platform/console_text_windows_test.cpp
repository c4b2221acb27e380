// console_text_windows_test.cpp - the UTF-16 text that a message line
// reaches a Windows console as, in one write (Wine gives the unit tests no
// console, so the write itself is tested by the whole-program suite).
#include <gtest/gtest.h>

#include <string>

#include "platform/windows_detail.h"

namespace vostrel::platform {
namespace {

TEST(console_text, each_newline_as_cr_lf_in_one_buffer) {
  EXPECT_EQ(detail::console_text("ab: corrupt input\n"), L"ab: corrupt input\r\n");
  EXPECT_EQ(detail::console_text("a\nb\n"), L"a\r\nb\r\n");
  EXPECT_EQ(detail::console_text("ab (y or n)? "), L"ab (y or n)? ");
  EXPECT_EQ(detail::console_text(""), L"");
}

TEST(console_text, ansi_characters_become_their_utf16_form) {
  // Both bytes of a double-byte character go to the console together, as
  // the one character they are.
  switch (GetACP()) {
    case 1252: EXPECT_EQ(detail::console_text("caf\xe9.txt\n"), L"caf\u00e9.txt\r\n"); break;
    case 932: EXPECT_EQ(detail::console_text("\x83\x5c.txt\n"), L"\u30bd.txt\r\n"); break;
    default: GTEST_SKIP() << "ANSI code page " << GetACP() << " has no case here";
  }
}

}  // namespace
}  // namespace vostrel::platform
