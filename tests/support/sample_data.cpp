// sample_data.cpp - the sample generators (see the header).
#include "sample_data.h"

#include <random>
#include <string>

namespace vostrel::test {

namespace {

// The generator of lcg_text and lcg_noise, one step.
std::uint64_t lcg_step(std::uint64_t state) {
  // The product wraps modulo 2^64, as unsigned arithmetic does. The low bits of such a state
  // repeat after short periods, so both callers take their values from the high bits.
  return state * 6364136223846793005ull + 1442695040888963407ull;
}

}  // namespace

bytes word_text(std::size_t size) {
  static const char* const words[] = {"the ",   "code ",  "table ",  "of ",  "entries\n",
                                      "width ", "group ", "reset, ", "\r\n", "\x1a"};
  // The standard fixes the output of std::mt19937 but not that of the distributions, so draws are
  // reduced with % instead.
  std::mt19937 rng(5);
  std::string s;
  while (s.size() < size) s += words[rng() % 10];
  s.resize(size);
  return bytes(s.begin(), s.end());
}

bytes text_like(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 600; ++i) {
    std::string w;
    const int n = 1 + static_cast<int>(rng() % 9);
    for (int j = 0; j < n; ++j) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w + (i % 17 == 0 ? ",\n" : " "));
  }
  bytes out;
  while (out.size() < size) {
    const std::size_t r = rng() % words.size();
    // Squaring the draw favours the front of the list: with 600 words, 300 picks word 150 and 599
    // picks word 598, so half the draws fall in the first quarter.
    const std::string& w = words[r * r / words.size()];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(size);
  return out;
}

bytes random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

bytes mixed(std::size_t size, unsigned seed) {
  bytes out = text_like(size / 3, seed);
  const bytes noise = random_bytes(size / 4, seed + 1);
  out.insert(out.end(), noise.begin(), noise.end());
  out.insert(out.end(), size / 6, 'z');
  // The last part takes up the rounding: 100 bytes are 33 of text, 25 of noise, 16 of 'z' and 26
  // of text.
  const bytes more = text_like(size - out.size(), seed + 2);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

bytes lcg_text(std::size_t size, std::uint64_t seed) {
  // The entry that starts with a zero byte needs its length given, or it would be empty.
  static const std::string words[] = {
      "the ",      "code ",  "table ", "group ", "width ",
      "reset ",    "entry ", "\n",     "\r\n",   std::string("\x00\xff", 2),
      "0123456789"};
  std::uint64_t state = seed;
  bytes out;
  while (out.size() < size) {
    state = lcg_step(state);
    const std::string& w = words[(state >> 33) % 11];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(size);
  return out;
}

bytes lcg_noise(std::size_t size, std::uint64_t seed) {
  std::uint64_t state = seed;
  bytes out(size);
  for (auto& b : out) {
    state = lcg_step(state);
    b = static_cast<std::uint8_t>(state >> 56);
  }
  return out;
}

}  // namespace vostrel::test
