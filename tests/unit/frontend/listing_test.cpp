// listing_test.cpp - the listing's lines and the UTC calendar behind them.
#include "frontend/listing.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

// Each expected text is this heading, one row and the closing rule, so a change to either
// constant's text shows up in both listing_text tests.
const std::string heading =
    "Date       Time           Size Name\n"
    "===============================================================\n";
const std::string rule = "---------------------------------------------------------------\n";

TEST(listing_text, row_lines_up_under_the_heading) {
  // 2000-08-15 13:05:09 UTC, 812 bytes.
  EXPECT_EQ(listing_text(966344709, 812, "readme.txt"),
            heading + "15/08/2000 13:05:09        812 readme.txt\n" + rule);
  // An empty name still leaves the space that follows the size, so the row ends in a blank.
  EXPECT_EQ(listing_text(0, 0, ""), heading + "01/01/1970 00:00:00          0 \n" + rule);
}

TEST(listing_text, real_sizes_beyond_32_bits) {
  // Ten digits fill the size column exactly; the value is above 2147483647, so a signed 32-bit
  // size could not hold it.
  EXPECT_EQ(listing_text(0, 3221225472LL, "big"),
            heading + "01/01/1970 00:00:00 3221225472 big\n" + rule);
  // Eleven digits overrun the column: the size is printed whole and the name moves one place
  // right.
  EXPECT_EQ(listing_text(0, 12345678901LL, "huge"),
            heading + "01/01/1970 00:00:00 12345678901 huge\n" + rule);
}

TEST(utc_from_seconds, dates_before_1970_and_after_2038) {
  struct row {
    std::int64_t seconds;
    std::int64_t year;
    int month, day, hour, minute, second;
  };
  // Negative counts must round down to the day: -1 is day -1 plus 86399 seconds, hence 23:59:59,
  // while -86400 is exactly the start of that day.
  const row rows[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {-1, 1969, 12, 31, 23, 59, 59},
      {-86400, 1969, 12, 31, 0, 0, 0},
      {951782400, 2000, 2, 29, 0, 0, 0},    // leap day of a 400-year leap year
      {2147483647, 2038, 1, 19, 3, 14, 7},  // last second of a signed 32-bit count
      {2147483648LL, 2038, 1, 19, 3, 14, 8},
      {4107542400LL, 2100, 3, 1, 0, 0, 0},  // 2100 is no leap year
      {-2208988800LL, 1900, 1, 1, 0, 0, 0},
      {-62135596800LL, 1, 1, 1, 0, 0, 0},
      {253402300799LL, 9999, 12, 31, 23, 59, 59},
  };
  for (const row& r : rows) {
    const utc_fields f = utc_from_seconds(r.seconds);
    EXPECT_EQ(f.year, r.year) << r.seconds;
    EXPECT_EQ(f.month, r.month) << r.seconds;
    EXPECT_EQ(f.day, r.day) << r.seconds;
    EXPECT_EQ(f.hour, r.hour) << r.seconds;
    EXPECT_EQ(f.minute, r.minute) << r.seconds;
    EXPECT_EQ(f.second, r.second) << r.seconds;
  }
}

}  // namespace
}  // namespace vostrel
