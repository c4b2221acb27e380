// listing.cpp - listing row and the UTC calendar.
#include "frontend/listing.h"

#include <cstdio>

namespace vostrel {

namespace {

// Floor division, so that moments before 1970 fall on the right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

utc_fields utc_from_seconds(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, 86400);
  const std::int64_t in_day = seconds - days * 86400;

  // Days to a civil date by 400-year eras counted from 0000-03-01, so that
  // the leap day falls at the end of each counted year.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t day_of_era = z - era * 146097;  // 0-146096
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // from March 1
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;           // 0-11

  utc_fields f;
  f.day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  f.month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  f.year = year_of_era + era * 400 + (f.month <= 2 ? 1 : 0);
  f.hour = static_cast<int>(in_day / 3600);
  f.minute = static_cast<int>(in_day / 60 % 60);
  f.second = static_cast<int>(in_day % 60);
  return f;
}

std::string listing_heading() {
  return "Date       Time           Size Name\n"
         "===============================================================\n";
}

std::string listing_row(std::int64_t mtime, std::int64_t size, const std::string& output_name) {
  const utc_fields t = utc_from_seconds(mtime);
  char row[128];
  std::snprintf(row, sizeof row, "%02d/%02d/%04lld %02d:%02d:%02d %10lld ", t.day, t.month,
                static_cast<long long>(t.year), t.hour, t.minute, t.second,
                static_cast<long long>(size));
  return row + output_name + "\n";
}

std::string listing_row_without_status(const std::string& output_name) {
  return std::string(31, ' ') + output_name + "\n";
}

std::string listing_footer() {
  return "---------------------------------------------------------------\n";
}

std::string listing_text(std::int64_t mtime, std::int64_t size, const std::string& output_name) {
  return listing_heading() + listing_row(mtime, size, output_name) + listing_footer();
}

}  // namespace vostrel
