// listing.h - the one-row description of a compressed file.
#pragma once

#include <cstdint>
#include <string>

namespace vostrel {

// A moment broken down into calendar fields, in UTC.
struct utc_fields {
  std::int64_t year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;   // 0-23
  int minute = 0;
  int second = 0;
};

// Any count of seconds since 1970-01-01 00:00:00 UTC, before 1970 and far
// beyond 2038 included (proleptic Gregorian calendar).
utc_fields utc_from_seconds(std::int64_t seconds);

// The listing is a table: its heading (two lines, printed before the first
// row), a row per file with the file's modification date and time, its
// size and `output_name`, and a closing rule after the last row.
std::string listing_heading();
std::string listing_row(std::int64_t mtime, std::int64_t size, const std::string& output_name);
std::string listing_footer();

// A row for a stream that has no date or size to show (a pipe): those
// columns are left blank.
std::string listing_row_without_status(const std::string& output_name);

// The table of one file: heading, its row and the closing rule.
std::string listing_text(std::int64_t mtime, std::int64_t size, const std::string& output_name);

}  // namespace vostrel
