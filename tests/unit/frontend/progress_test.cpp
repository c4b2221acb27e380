// progress_test.cpp - the progress line's text, and its silence before
// its first second.
#include "frontend/progress.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

TEST(progress_line, text_by_what_is_known) {
  EXPECT_EQ(progress_line::text("a.Z", 1000, 500, 2048, 2.0),
            "a.Z: 50% read, 2.0 KiB written, 1.0 KiB/s");
  // The size of a pipe is not known: the bytes read instead.
  EXPECT_EQ(progress_line::text("stdin", -1, 3 << 20, 5ull << 30, 0.5),
            "stdin: 3.0 MiB read, 5.0 GiB written, 10.0 GiB/s");
  // Never past the whole, even where the file grew meanwhile.
  EXPECT_EQ(progress_line::text("a.Z", 10, 20, 100, 1.0), "a.Z: 100% read, 100 B written, 100 B/s");
  // A long name is left out, so that the line fits the screen.
  EXPECT_EQ(progress_line::text(std::string(40, 'n'), 100, 1, 0, 0), "1% read, 0 B written");
}

}  // namespace
}  // namespace vostrel
