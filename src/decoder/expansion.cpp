// expansion.cpp - dictionary expansion with the corrupt-stream checks.
#include "decoder/expansion.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "decoder/code_reader.h"

namespace vostrel {

namespace {

constexpr std::size_t input_block_size = 64 * 1024;
constexpr std::size_t output_block_size = 256 * 1024;

// Gathers expanded bytes and hands them to the sink in large writes.
class output_writer {
 public:
  output_writer(byte_sink& sink, std::vector<std::uint8_t>& block)
      : sink_(sink), block_(block.data()), size_(block.size()) {}

  bool put(const std::uint8_t* data, std::size_t size) {
    while (size > size_ - used_) {
      const std::size_t n = size_ - used_;
      std::memcpy(block_ + used_, data, n);
      used_ += n;
      data += n;
      size -= n;
      if (!flush()) return false;
    }
    std::memcpy(block_ + used_, data, size);
    used_ += size;
    return true;
  }

  bool flush() {
    if (used_ > 0 && !sink_.write(block_, used_)) return false;
    used_ = 0;
    return true;
  }

 private:
  byte_sink& sink_;
  std::uint8_t* block_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace

bool allocate_code_tables(code_tables& t) {
  try {
    t.suffix_table.assign(table_entries, 0);
    t.prefix_table.assign(table_entries, 0);
    t.decode_stack.assign(decode_stack_size, 0);
    t.input_block.assign(input_block_size, 0);
    t.output_block.assign(output_block_size, 0);
    return true;
  } catch (const std::bad_alloc&) {
    t = code_tables{};
    return false;
  }
}

expand_status expand_codes(decoder_state& s, code_tables& t, byte_source& in,
                           byte_sink& out) {
  code_input input(in, t.input_block.data(), t.input_block.size());
  output_writer output(out, t.output_block);
  std::uint16_t* const prefix_table = t.prefix_table.data();
  std::uint8_t* const suffix_table = t.suffix_table.data();
  // The stack grows down from its end, so a finished string lies in forward
  // order at [top, stack_end) and goes out in one copy.
  std::uint8_t* const stack_end = t.decode_stack.data() + t.decode_stack.size();

  s.code_width = 9;
  s.width_limit = 511;
  // Entries above 255 start at zero so that the result of a stream never
  // depends on what an earlier expansion left in the tables.
  std::fill(t.prefix_table.begin(), t.prefix_table.end(), std::uint16_t{0});
  std::fill(t.suffix_table.begin(), t.suffix_table.end(), std::uint8_t{0});
  for (int c = 0; c < 256; ++c) suffix_table[c] = static_cast<std::uint8_t>(c);
  s.next_free_code = s.block_mode ? 257 : 256;

  const auto end_of_stream = [&] {
    return input.read_error() != 0 ? expand_status::input_read_failed
                                   : expand_status::ok;
  };

  int code = read_next_code(s, input);
  if (code < 0) return end_of_stream();
  // The first code has no previous string to build on: it must be a byte.
  if (code >= 256) return expand_status::corrupt_input;
  int previous_code = code;
  std::uint8_t first_byte = static_cast<std::uint8_t>(code);
  if (!output.put(&first_byte, 1)) return expand_status::output_write_failed;

  for (;;) {
    code = read_next_code(s, input);
    if (code < 0) break;
    if (code == 256 && s.block_mode) {
      // A reset: the reader goes back to 9 bits at its next call. The old
      // entries stay in the tables and are overwritten as it fills again;
      // the code after a reset is never itself a reset, and it builds on the
      // code from before the reset.
      s.reset_pending = 1;
      s.next_free_code = 256;
      code = read_next_code(s, input);
      if (code < 0) break;
    }
    // next_free_code itself is legal (the string being defined by this very
    // code); anything beyond it names an entry that cannot exist yet.
    if (code > s.next_free_code) return expand_status::corrupt_input;

    const int incoming_code = code;
    std::uint8_t* top = stack_end;
    if (code == s.next_free_code) {
      *--top = first_byte;
      code = previous_code;
    }
    // A sound chain visits each entry once at most; a longer one loops.
    int chain_left = table_entries - 256;
    while (code >= 256) {
      if (chain_left-- == 0) return expand_status::corrupt_input;
      *--top = suffix_table[code];
      code = prefix_table[code];
    }
    first_byte = suffix_table[code];
    *--top = first_byte;
    if (!output.put(top, static_cast<std::size_t>(stack_end - top))) {
      return expand_status::output_write_failed;
    }

    if (s.next_free_code < s.code_space) {
      prefix_table[s.next_free_code] = static_cast<std::uint16_t>(previous_code);
      suffix_table[s.next_free_code] = first_byte;
      s.next_free_code += 1;
    }
    previous_code = incoming_code;
  }

  const expand_status status = end_of_stream();
  if (status != expand_status::ok) return status;
  return output.flush() ? expand_status::ok : expand_status::output_write_failed;
}

}  // namespace vostrel
