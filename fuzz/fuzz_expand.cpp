// fuzz_expand.cpp - libFuzzer target over the engine.
//
// Input: byte 0 is the header's flags byte, the rest is the code stream (a
// .Z file without its two signature bytes; an empty input is a file that
// ends after the signature). The target puts the signature back, reads the
// header as the program does and, when the program would go on, expands the
// stream several times:
//   1. into fresh tables, with every written byte checked against a plain
//      model of the expansion (tests/support/reference_model.h): the same verdict, and the
//      same bytes, all of them written, also when a corrupt code stops it;
//   2. again over the tables run 1 left, with the sink refusing bytes part-way:
//      the engine must report the write failure and stop writing;
//   3. with a read error part-way: the engine must report it (or the corrupt
//      code it met first) after writing what it expanded before, never take
//      it for the end, and never mix in bytes that the source would hand out
//      after the error.
//   4. in reset segments on three workers, every reset that can start a
//      segment starting one: the bytes and verdict of run 1, each byte
//      written once; then again with the read error of run 3, and with a
//      sink that refuses past the limit of run 2, where the earliest failure
//      must be the one reported.
// A status is a normal outcome; any broken invariant aborts, so libFuzzer
// (or the replay driver) records it as a crash.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/expansion.h"
#include "decoder/header.h"
#include "decoder/parallel_expansion.h"
#include "decoder/segment_scan.h"
#include "expand_file.h"
#include "positioned_memory_io.h"
#include "reference_model.h"

namespace vostrel::fuzz {
namespace {

using test::model_expand;
using test::model_result;
using test::model_tables;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "fuzz_expand: broken invariant: %s\n", what);
  std::abort();
}

// Serves 1F 9D and the input. With fail_at set, a read error strikes once
// that many bytes have gone out; a source asked again after that hands out
// the rest, as some devices do, so an engine that read on would be seen.
class input_source final : public byte_source {
 public:
  input_source(const std::uint8_t* data, std::size_t size, std::size_t fail_at)
      : data_(data), size_(size), fail_at_(fail_at) {}

  std::size_t read(std::uint8_t* out, std::size_t size) override {
    std::size_t n = 0;
    while (n < size && pos_ < size_ + 2) {
      if (pos_ == fail_at_ && error_ == 0) {
        error_ = EIO;
        break;
      }
      out[n++] = pos_ < 2 ? signature_[pos_] : data_[pos_ - 2];
      ++pos_;
    }
    return n;
  }
  int read_error() const override { return error_; }

 private:
  static constexpr std::uint8_t signature_[2] = {0x1F, 0x9D};
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t fail_at_;
  std::size_t pos_ = 0;
  int error_ = 0;
};

// Checks every byte written against the model's output; with limit set,
// refuses the write that would pass that many bytes.
class checking_sink final : public byte_sink {
 public:
  checking_sink(const std::vector<std::uint8_t>& expected, std::size_t limit)
      : expected_(expected), limit_(limit) {}

  bool write(const std::uint8_t* data, std::size_t size) override {
    if (error_ != 0) broken("wrote again after a refused write");
    if (size > expected_.size() - count_) broken("wrote more bytes than the model expands");
    if (size > 0 && std::memcmp(data, expected_.data() + count_, size) != 0) {
      broken("wrote bytes that differ from the model's");
    }
    if (size > limit_ - count_) {
      error_ = ENOSPC;
      return false;
    }
    count_ += size;
    return true;
  }
  int write_error() const override { return error_; }
  std::size_t count() const { return count_; }

 private:
  const std::vector<std::uint8_t>& expected_;
  std::size_t limit_;
  std::size_t count_ = 0;
  int error_ = 0;
};

constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

struct run_result {
  expand_status status;
  std::size_t written;
};

// The header decoded as the flags byte says: block mode and the width.
bool header_matches(const header_result& h, int flags) {
  return h.block_mode == ((flags & 0x80) != 0) && h.max_width == (flags & 0x1F);
}

run_result run(int flags, expansion_memory& tables, input_source& in,
               const std::vector<std::uint8_t>& expected, std::size_t limit) {
  checking_sink out(expected, limit);
  const test::file_expansion r = test::expand_file(in, tables, out);
  if (r.header.status != header_status::ok || !header_matches(r.header, flags)) {
    broken("header read differently");
  }
  if (r.state.code_width < 9 || r.state.code_width > 16) broken("code width outside 9 to 16 bits");
  return {r.status, out.count()};
}

// The stream in segments on three workers, every reset that can split
// splitting, with a read error at `fail_read_at` (an offset in the code
// stream) and writes refused past `limit` bytes. Checks that the bytes
// written are the model's, in order, and that none is missing before
// `expected_written`; returns the verdict.
expansion_result run_in_segments(const header_result& h, const std::uint8_t* stream,
                                 std::size_t stream_size, const std::vector<std::uint8_t>& expected,
                                 std::size_t expected_written, std::uint64_t fail_read_at,
                                 std::size_t limit) {
  // Allocated once, by the workers themselves but for the first.
  static std::vector<expansion_memory> memory(3);
  if (memory[0].output_block.empty() && !allocate_expansion_memory(memory[0])) {
    broken("tables could not be allocated");
  }
  test::offset_source scan(stream, stream_size, 0, fail_read_at);
  test::offset_source_maker sources(stream, stream_size, fail_read_at);
  checking_sink output(expected, limit);
  const expansion_result r = expand_in_segments(h, scan, sources, output, memory, 0);
  if (output.count() < expected_written) broken("segments left bytes unwritten");
  return r;
}

// The scan's two walks, whole groups checked at once or one code at a time,
// find the same starts.
void check_walks_agree(const header_result& h, const std::uint8_t* stream,
                       std::size_t stream_size) {
  test::offset_source wide_in(stream, stream_size, 0);
  test::offset_source plain_in(stream, stream_size, 0);
  segment_scan wide(h, wide_in, 0, true);
  segment_scan plain(h, plain_in, 0, false);
  segment_start a;
  segment_start b;
  for (;;) {
    const bool more = wide.next(a);
    if (more != plain.next(b)) broken("the scan's walks found different numbers of starts");
    if (!more) break;
    if (a.input_offset != b.input_offset || a.resets != b.resets ||
        a.state.bit_pos != b.state.bit_pos || a.state.next_free_code != b.state.next_free_code ||
        a.state.code_width != b.state.code_width) {
      broken("the scan's walks found different starts");
    }
  }
  if (wide.followed_to_end() != plain.followed_to_end()) broken("the scan's walks ended apart");
}

std::uint64_t hash_of(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// One input and what every run needs of it.
struct fuzz_case {
  const std::uint8_t* data;  // the flags byte, then the code stream
  std::size_t size;
  int flags;
  header_result header;
  const std::uint8_t* stream;  // the code stream
  std::size_t stream_size;
  std::uint64_t hash;  // picks the places where faults strike
  // Where a read error strikes in the code stream (runs 3 and 4).
  std::size_t delivered() const { return static_cast<std::size_t>((hash >> 20) % stream_size); }
  // Where writes are refused, within `written` bytes (runs 2 and 4).
  std::size_t limit(std::size_t written) const { return static_cast<std::size_t>(hash % written); }
};

// The header as the program reads it; false when the program would not go
// on to expand.
bool header_verdict_holds(const std::uint8_t* data, std::size_t size, header_result& h) {
  input_source header_in(data, size, no_limit);
  h = read_header(header_in);
  if (size == 0) {
    if (h.status != header_status::too_many_bits || h.max_width != 31 || !h.block_mode) {
      broken("a missing flags byte is not read as width 31");
    }
    return false;
  }
  const int flags = data[0];
  const bool accepted = (flags & 0x1F) <= largest_code_width;
  if (!header_matches(h, flags) ||
      h.status != (accepted ? header_status::ok : header_status::too_many_bits)) {
    broken("header verdict");
  }
  return accepted;
}

// Gives `to`, allocated as `from` is, the same contents, part by part.
void copy_memory(const expansion_memory& from, expansion_memory& to) {
  const auto copy = [](const auto& part, auto& into) {
    std::copy(part.begin(), part.end(), into.begin());
  };
  copy(from.prefix_table, to.prefix_table);
  copy(from.suffix_table, to.suffix_table);
  copy(from.decode_stack, to.decode_stack);
  copy(from.string_table, to.string_table);
  copy(from.length_table, to.length_table);
  copy(from.input_block, to.input_block);
  copy(from.output_block, to.output_block);
  copy(from.spare_block, to.spare_block);
}

// 1. Fresh tables: the model's verdict and bytes.
run_result expand_fresh(const fuzz_case& c, expansion_memory& tables, const model_result& model) {
  input_source in(c.data, c.size, no_limit);
  const run_result first = run(c.flags, tables, in, model.bytes, no_limit);
  if (first.status != (model.corrupt ? expand_status::corrupt_input : expand_status::ok)) {
    broken("verdict differs from the model's");
  }
  // Everything expanded before the end, or before a corrupt code, reaches
  // the sink.
  if (first.written != model.bytes.size()) broken("expanded bytes were not all written");
  return first;
}

// 2. The tables as run 1 left them, and the sink refusing part-way through
// what run 1 wrote.
void expand_refused(const fuzz_case& c, expansion_memory& tables, const model_result& model,
                    const run_result& first) {
  input_source in(c.data, c.size, no_limit);
  if (first.written > 0) {
    const std::size_t limit = c.limit(first.written);
    const run_result second = run(c.flags, tables, in, model.bytes, limit);
    if (second.status != expand_status::output_write_failed) {
      broken("a refused write was not reported");
    }
    if (second.written > limit) broken("bytes past the limit");
  } else {
    const run_result second = run(c.flags, tables, in, model.bytes, no_limit);
    if (second.status != first.status || second.written != first.written) {
      broken("used tables changed the result");
    }
  }
}

// 3. A read error part-way through the code stream; `cut` is the model's
// expansion of what comes before it.
void expand_read_error(const fuzz_case& c, expansion_memory& tables, const model_result& cut) {
  input_source in(c.data, c.size, 3 + c.delivered());
  const run_result third = run(c.flags, tables, in, cut.bytes, no_limit);
  const expand_status expected =
      cut.corrupt ? expand_status::corrupt_input : expand_status::input_read_failed;
  if (third.status != expected) broken("a read error was taken for something else");
  if (third.written != cut.bytes.size()) {
    broken("bytes expanded before a read error were not written");
  }
}

// 4. In reset segments: clean, with the read error of run 3 (`cut`, when
// the stream has bytes), and with a refused write.
void expand_segments(const fuzz_case& c, const model_result& model, const model_result* cut,
                     const run_result& first) {
  const expansion_result clean = run_in_segments(c.header, c.stream, c.stream_size, model.bytes,
                                                 model.bytes.size(), test::no_fault, no_limit);
  if (clean.status != first.status || clean.error != 0) broken("segments changed the verdict");
  if (cut != nullptr) {
    const expansion_result cut_short = run_in_segments(
        c.header, c.stream, c.stream_size, cut->bytes, cut->bytes.size(), c.delivered(), no_limit);
    const expand_status expected =
        cut->corrupt ? expand_status::corrupt_input : expand_status::input_read_failed;
    if (cut_short.status != expected) broken("segments took a read error for something else");
    if (expected == expand_status::input_read_failed && cut_short.error != EIO) {
      broken("segments lost the read error's code");
    }
  }
  if (first.written > 0) {
    const expansion_result refused = run_in_segments(c.header, c.stream, c.stream_size, model.bytes,
                                                     0, test::no_fault, c.limit(first.written));
    if (refused.status != expand_status::output_write_failed || refused.error != ENOSPC) {
      broken("segments did not report the refused write");
    }
  }
}

}  // namespace
}  // namespace vostrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostrel;
  using namespace vostrel::fuzz;

  header_result h;
  if (!header_verdict_holds(data, size, h)) return 0;
  const fuzz_case c{data, size, data[0], h, data + 1, size - 1, hash_of(data, size)};
  static model_tables model_memory;
  static model_result model;
  static model_result cut;
  model_expand(c.flags, c.stream, c.stream_size, model_memory, model);

  // A sound string is at most decode_stack_size bytes, and every code costs
  // at least nine bits: the output is bounded by the input's size.
  if (model.bytes.size() > (c.stream_size * 8 / 9 + 2) * decode_stack_size) {
    broken("output beyond the bound of the input's size");
  }

  // Every input's run 1 starts from exactly what allocate_expansion_memory gives.
  // Those tables are made once and copied for each input: a copy into
  // buffers of the same sizes takes no new memory, where fresh allocations
  // would spend most of the fuzzing time in page faults.
  static expansion_memory fresh;
  static expansion_memory tables;
  static const bool allocated =
      allocate_expansion_memory(fresh) && allocate_expansion_memory(tables);
  if (!allocated) broken("tables could not be allocated");
  copy_memory(fresh, tables);

  const run_result first = expand_fresh(c, tables, model);
  expand_refused(c, tables, model, first);
  if (c.stream_size > 0) {
    model_expand(c.flags, c.stream, c.delivered(), model_memory, cut);
    expand_read_error(c, tables, cut);
  }
  check_walks_agree(h, c.stream, c.stream_size);
  expand_segments(c, model, c.stream_size > 0 ? &cut : nullptr, first);
  return 0;
}
