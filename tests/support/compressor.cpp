// compressor: greedy LZW over a directly indexed string table, emitting through code_writer.
#include "compressor.h"

#include <stdexcept>
#include <string>

#include "code_writer.h"

namespace vostrel::test {
namespace {

constexpr int reset_code = 256;

// Input bytes between two looks at the ratio once the dictionary is full.
constexpr std::size_t check_gap = 10000;

// Maps (prefix code, next byte) to the code of the longer string, indexed
// directly by byte and then prefix: a run of one byte walks consecutive
// prefixes, so its lookups stay in a few cache lines. Slot value 0 means
// absent (no entry is numbered below 256). A reset clears only the slots
// that were filled.
class string_table {
 public:
  // Prefixes are codes below 1 << max_width.
  explicit string_table(int max_width)
      : prefix_bits_(max_width), codes_(std::size_t{256} << max_width, 0) {
    filled_.reserve(std::size_t{1} << max_width);
  }

  // The code for (prefix, byte), or 0 when there is none.
  int find(int prefix, std::uint8_t byte) const { return codes_[index(prefix, byte)]; }

  void insert(int prefix, std::uint8_t byte, int code) {
    const std::size_t at = index(prefix, byte);
    codes_[at] = static_cast<std::uint16_t>(code);
    filled_.push_back(static_cast<std::uint32_t>(at));
  }

  void clear() {
    for (std::uint32_t at : filled_) {
      codes_[at] = 0;
    }
    filled_.clear();
  }

 private:
  std::size_t index(int prefix, std::uint8_t byte) const {
    return (static_cast<std::size_t>(byte) << prefix_bits_) | static_cast<std::size_t>(prefix);
  }

  int prefix_bits_;
  std::vector<std::uint16_t> codes_;
  std::vector<std::uint32_t> filled_;
};

}  // namespace

std::vector<std::uint8_t> compress(const std::uint8_t* data, std::size_t size,
                                   const compress_options& options) {
  if (options.max_width < 9 || options.max_width > 16) {
    throw std::invalid_argument("maximum code width " + std::to_string(options.max_width) +
                                " is outside 9..16");
  }
  code_writer writer((options.block_mode ? 0x80 : 0) | options.max_width);
  if (size == 0) {
    return writer.finish();
  }

  // The expansion makes its first entry from the second code, into slot 257
  // (256 without block mode), the same slot the first entry here takes when
  // the first code goes out. After a reset it makes a throwaway entry 256
  // from the code after the reset and then continues at 257, so a fresh
  // dictionary here starts at 257 again.
  const int first_entry = options.block_mode ? 257 : 256;
  const int code_space = 1 << options.max_width;
  const bool use_resets = options.block_mode && options.resets;

  string_table table(options.max_width);
  int next_code = first_entry;

  // Ratio bookkeeping for a full dictionary: input offset and codes sent at
  // the last check, and the best stretch since it filled. The width no longer
  // changes while the dictionary is full, so bytes per code is the ratio.
  std::size_t check_pos = 0;
  std::uint64_t codes_sent = 0;
  std::uint64_t check_codes = 0;
  std::uint64_t best_bytes = 0;
  std::uint64_t best_codes = 0;  // 0: no stretch measured yet
  unsigned codes_since_reset = 0;

  int prefix = data[0];
  for (std::size_t pos = 1; pos < size; ++pos) {
    const std::uint8_t byte = data[pos];
    const int longer = table.find(prefix, byte);
    if (longer != 0) {
      prefix = longer;
      continue;
    }

    // The longest known string ends before pos. The code sent may be the
    // entry made with the previous code; the expansion handles that as a
    // code equal to its next free code.
    writer.put(prefix);
    ++codes_sent;

    if (options.block_mode && options.reset_every != 0 &&
        ++codes_since_reset == options.reset_every) {
      writer.put(reset_code);
      table.clear();
      next_code = first_entry;
      codes_since_reset = 0;
    } else if (next_code < code_space) {
      table.insert(prefix, byte, next_code);
      ++next_code;
      if (next_code == code_space) {
        check_pos = pos;
        check_codes = codes_sent;
        best_bytes = 0;
        best_codes = 0;
      }
    } else if (use_resets && pos - check_pos >= check_gap) {
      const std::uint64_t bytes = pos - check_pos;
      const std::uint64_t codes = codes_sent - check_codes;
      // bytes / codes against best_bytes / best_codes, without division.
      if (best_codes == 0 || bytes * best_codes > best_bytes * codes) {
        best_bytes = bytes;
        best_codes = codes;
      } else if (bytes * best_codes < best_bytes * codes) {
        writer.put(reset_code);
        table.clear();
        next_code = first_entry;
      }
      check_pos = pos;
      check_codes = codes_sent;
    }

    prefix = byte;
  }
  writer.put(prefix);
  return writer.finish();
}

}  // namespace vostrel::test
