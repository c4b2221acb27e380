// progress.cpp - the progress line's text and its drawing.
#include "frontend/progress.h"

#include <cstdio>
#include <new>
#include <utility>

#include "frontend/report.h"

namespace vostrel {

namespace {

// A file that takes less than this shows no line at all.
constexpr auto first_draw = std::chrono::seconds(1);
// Redrawn this often: fast enough to follow, slow enough to read.
constexpr auto redraw = std::chrono::milliseconds(250);
// A longer name is left out, so that the line fits a screen's width.
constexpr std::size_t longest_name_shown = 32;

// "12.3 MiB" and the like.
std::string amount(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

}  // namespace

progress_line::progress_line(std::string name, std::int64_t input_size,
                             const std::atomic<std::uint64_t>& input_read)
    : name_(std::move(name)),
      input_size_(input_size),
      input_read_(input_read),
      start_(clock::now()),
      next_draw_(start_ + first_draw) {}

std::string progress_line::text(const std::string& name, std::int64_t input_size,
                                std::uint64_t input_read, std::uint64_t written, double seconds) {
  std::string line = name.size() <= longest_name_shown ? name + ": " : std::string();
  if (input_size > 0) {
    const double share = 100.0 * static_cast<double>(input_read) / static_cast<double>(input_size);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.0f%%", share > 100 ? 100.0 : share);
    line += percent;
  } else {
    line += amount(static_cast<double>(input_read));
  }
  line += " read, " + amount(static_cast<double>(written)) + " written";
  if (seconds > 0) line += ", " + amount(static_cast<double>(written) / seconds) + "/s";
  return line;
}

void progress_line::wrote(std::size_t bytes) {
  written_ += bytes;
  const clock::time_point now = clock::now();
  if (now < next_draw_) return;
  next_draw_ = now + redraw;
  try {
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line =
        text(name_, input_size_, input_read_.load(std::memory_order_relaxed), written_, seconds);
    const std::size_t width = line.size();
    // Blanks over what a longer line before left.
    if (width < shown_) line.append(shown_ - width, ' ');
    say(stderr, "\r" + line + "\r");
    shown_ = width;
  } catch (const std::bad_alloc&) {
    // Only a picture of the run: without memory for it there is none.
  }
}

void progress_line::erase() {
  if (shown_ == 0) return;
  try {
    say(stderr, "\r" + std::string(shown_, ' ') + "\r");
  } catch (const std::bad_alloc&) {
  }
  shown_ = 0;
}

}  // namespace vostrel
