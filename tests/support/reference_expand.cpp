// reference_expand.cpp - the literal expansion (see the header).
#include "reference_expand.h"

#include <vector>

#include "decoder/code_reader.h"

namespace vostrel::test {

namespace {

constexpr std::size_t reference_block_size = 64 * 1024;

}  // namespace

expand_status reference_expand(decoder_state& s, byte_source& source, byte_sink& out) {
  // The reader is the engine's own: it is tested on its own, and the fast
  // path keeps its state exactly as it would leave it.
  std::vector<std::uint8_t> block(reference_block_size);
  byte_input input(source, block.data(), block.size());
  // Zeroed so that a chain through an entry not yet filled still gives a definite result.
  std::vector<std::uint16_t> prefix_table(table_entries, 0);
  std::vector<std::uint8_t> suffix_table(table_entries, 0);
  std::vector<std::uint8_t> decode_stack(decode_stack_size, 0);
  std::uint8_t* const stack_end = decode_stack.data() + decode_stack.size();

  s.code_width = 9;
  s.width_limit = 511;
  for (int c = 0; c < 256; ++c) suffix_table[c] = static_cast<std::uint8_t>(c);
  s.next_free_code = s.block_mode ? 257 : 256;

  // The reader returns a negative code both at the end and on a read error; the source's error
  // number tells them apart.
  const auto end_of_stream = [&] {
    return input.read_error() != 0 ? expand_status::input_read_failed : expand_status::ok;
  };

  int code = read_next_code(s, input);
  if (code < 0) return end_of_stream();
  // The first code has no string before it to build on, so it must be a plain byte, and it adds no
  // table entry.
  if (code >= 256) return expand_status::corrupt_input;
  int previous_code = code;
  std::uint8_t first_byte = static_cast<std::uint8_t>(code);
  if (!out.write(&first_byte, 1)) return expand_status::output_write_failed;

  for (;;) {
    code = read_next_code(s, input);
    if (code < 0) break;
    if (code == 256 && s.block_mode) {
      // A reset; the code after it is never itself a reset.
      s.reset_pending = 1;
      // The old entries and previous_code survive the reset. The next string therefore fills slot
      // 256, which later codes cannot name in block mode, and useful entries start again at 257.
      s.next_free_code = 256;
      code = read_next_code(s, input);
      if (code < 0) break;
    }
    if (code > s.next_free_code) return expand_status::corrupt_input;

    const int incoming_code = code;
    std::uint8_t* top = stack_end;
    // The code names the entry about to be made: the previous string plus its own first byte. With
    // 97 before it, 257 gives "aa" when 257 is next.
    if (code == s.next_free_code) {
      *--top = first_byte;
      code = previous_code;
    }
    // Entries left from before a reset can link into a loop; a walk longer than the number of
    // entries above 255 must have repeated one.
    int chain_left = table_entries - 256;
    while (code >= 256) {
      if (chain_left-- == 0) return expand_status::corrupt_input;
      *--top = suffix_table[code];
      code = prefix_table[code];
    }
    first_byte = suffix_table[code];
    *--top = first_byte;
    if (!out.write(top, static_cast<std::size_t>(stack_end - top))) {
      return expand_status::output_write_failed;
    }

    // Once the table is full, no entries are added and decoding goes on with those it has.
    if (s.next_free_code < s.code_space) {
      prefix_table[s.next_free_code] = static_cast<std::uint16_t>(previous_code);
      suffix_table[s.next_free_code] = first_byte;
      s.next_free_code += 1;
    }
    // The code as read, since the walk has reduced code to a single byte.
    previous_code = incoming_code;
  }
  return end_of_stream();
}

}  // namespace vostrel::test
