// thread_plan.cpp - the threads for one file, their memory, and the
// expansion on one or several of them.
#include "frontend/thread_plan.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "decoder/parallel_expansion.h"
#include "frontend/file_io.h"

namespace vostrel {

namespace {

// Threads that expand a file at once, each a reset segment of its own (the
// dictionary starts afresh there, so what follows depends on nothing before
// it). One where segments cannot help or cannot be had: block mode off (no
// resets), an input that cannot be read again by offset (a pipe, a
// terminal), a small input, or fewer than three usable processors (the
// affinity of the run, not the machine's count: on two, the threads'
// hand-overs cost as much as a second worker saves, and a run could come
// out slower than one thread). Else a worker for every processor but one,
// which the scan and the writer share (the writer mostly waits on the
// system; measured, one more worker beats a processor of their own), up
// to max_workers (more made the runs slower here: the workers' first
// touches of their memory and the writing, which more threads do not speed
// up, are all that is left), and to the segments the input can hold. The
// numbers are measured in bench/README.md; doc/threads.md tells the plan.
constexpr unsigned max_workers = 6;
constexpr unsigned least_processors_for_segments = 3;
constexpr std::int64_t least_input_for_segments = std::int64_t{1} << 20;
// Shorter segments are joined to the next: each one costs a new source, a
// fresh dictionary and a hand-over to the writing thread.
constexpr std::uint64_t least_segment_input = std::uint64_t{384} << 10;

// The segments' sources, each counting what it reads into one total.
class counting_source_maker final : public positioned_source_maker {
 public:
  counting_source_maker(positioned_source_maker& maker, std::atomic<std::uint64_t>& count)
      : maker_(maker), count_(count) {}
  std::unique_ptr<positioned_source> make() override {
    std::unique_ptr<positioned_source> source = maker_.make();
    if (!source) return source;
    return std::make_unique<counted>(std::move(source), count_);
  }

 private:
  class counted final : public positioned_source {
   public:
    counted(std::unique_ptr<positioned_source> source, std::atomic<std::uint64_t>& count)
        : source_(std::move(source)), count_(count) {}
    std::size_t read(std::uint8_t* data, std::size_t size) override {
      const std::size_t got = source_->read(data, size);
      count_.fetch_add(got, std::memory_order_relaxed);
      return got;
    }
    int read_error() const override { return source_->read_error(); }
    void move_to(std::uint64_t offset) override { source_->move_to(offset); }

   private:
    std::unique_ptr<positioned_source> source_;
    std::atomic<std::uint64_t>& count_;
  };

  positioned_source_maker& maker_;
  std::atomic<std::uint64_t>& count_;
};

}  // namespace

unsigned workers_for(const header_result& header, const platform::file_status& input,
                     unsigned most_workers) {
  if (!header.block_mode || input.size < least_input_for_segments || !input.regular) return 1;
  const unsigned processors = platform::usable_processors();
  if (processors < least_processors_for_segments) return 1;
  const std::uint64_t segments = static_cast<std::uint64_t>(input.size) / least_segment_input;
  const unsigned cap = most_workers == 0 ? max_workers : std::min(most_workers, max_workers);
  return static_cast<unsigned>(
      std::min<std::uint64_t>({processors - 1, cap, std::max<std::uint64_t>(segments, 1)}));
}

std::vector<expansion_memory> take_memory(unsigned workers) {
  std::vector<expansion_memory> memory;
  try {
    memory.resize(workers);
  } catch (const std::bad_alloc&) {
    return memory;
  }
  if (!allocate_expansion_memory(memory[0], platform::prefer_large_pages)) memory.clear();
  return memory;
}

expansion_result expand_file(int input, byte_source& source, const header_result& header,
                             std::vector<expansion_memory>& memory, byte_sink& sink,
                             std::atomic<std::uint64_t>* input_read) {
  if (memory.size() <= 1) {
    // The code stream from where the header ended, the output in order.
    decoder_state state = decoder_state_from_header(header);
    const expand_status status = expand_codes(state, memory[0], source, sink);
    return {status, error_behind(status, source, sink)};
  }
  // Several threads, one segment each, reading the input by offset; this
  // one writes their output in order. The result is the failure met
  // earliest in the stream. Only the first worker's memory, taken in
  // take_memory, has the large-page hint (parallel_expansion.h says why).
  file_source scan(input, static_cast<std::int64_t>(header_size));
  file_source_maker sources(input, header_size);
  if (input_read == nullptr) {
    return expand_in_segments(header, scan, sources, sink, memory, least_segment_input);
  }
  counting_source_maker counted(sources, *input_read);
  return expand_in_segments(header, scan, counted, sink, memory, least_segment_input);
}

}  // namespace vostrel
