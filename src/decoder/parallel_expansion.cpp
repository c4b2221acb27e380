// parallel_expansion.cpp - the scan's thread and the workers' loop, over
// the queue of segments they share with the writer (segment_queue.h).
#include "decoder/parallel_expansion.h"

#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "decoder/segment_queue.h"
#include "decoder/segment_scan.h"

namespace vostrel {

namespace {

// A segment's sink: hands each block to the writer at once, then waits
// until the block handed before it, be it of this segment or of the
// worker's previous one, is the worker's again (segment_queue::hand_over),
// as byte_sink allows; the expansion then goes on into that block while the
// writer has the new one. finish() does not wait for the last block: the
// writer learns that the segment has ended without a further exchange, and
// the worker goes on with its next segment in its other block. It refuses
// bytes once they are of no use, so that its worker stops, and remembers
// whether that was for a failure of its own.
class segment_sink final : public byte_sink {
 public:
  segment_sink(segment_queue& q, std::uint64_t index, handed_block& last)
      : queue_(q), index_(index), last_(last) {}

  bool write(const std::uint8_t* data, std::size_t size) override {
    if (queue_.failed_before(index_) || !queue_.hand_over(index_, data, size, last_, error_)) {
      stopped_ = error_ == 0;
      return false;
    }
    last_ = {index_, data};
    return true;
  }
  int write_error() const override { return error_; }
  // The bytes were refused for a failure elsewhere.
  bool stopped() const { return stopped_; }

 private:
  segment_queue& queue_;
  std::uint64_t index_;
  handed_block& last_;
  int error_ = 0;
  bool stopped_ = false;
};

// Stops a segment's expansion at the reset where the next segment starts,
// and remembers whether it did. The next start is asked for once, at the
// first reset, so that dense resets cost no lock each. The reset where the
// scan found the next start, met elsewhere in the input, means the file has
// changed since: the segment then goes on to the end of its input, and ends
// the stream.
class stop_at_next_start final : public reset_stop {
 public:
  stop_at_next_start(segment_queue& q, std::uint64_t index, const segment_start& start)
      : queue_(q), index_(index), start_(start) {}
  bool stop_at(std::uint64_t resets, std::uint64_t input_offset) override {
    if (!asked_) {
      asked_ = true;
      segment_start next;
      if (queue_.next_start(index_, next)) {
        next_offset_ = next.input_offset;
        ask_from = next.resets - start_.resets;  // at least 1: the next start lies ahead
      } else {
        ask_from = never;
      }
      if (resets != ask_from) return false;
    }
    reached_ = start_.input_offset + input_offset == next_offset_;
    ask_from = never;
    return reached_;
  }
  // False when the expansion ended otherwise: at the end of its input, say.
  bool reached() const { return reached_; }

 private:
  static constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

  segment_queue& queue_;
  std::uint64_t index_;
  const segment_start& start_;
  std::uint64_t next_offset_ = 0;  // where the next segment starts, once asked for
  bool asked_ = false;             // the next start has been asked for
  bool reached_ = false;
};

// What one worker expands with: its memory and its source, both kept for
// all its segments. Either is taken by the worker itself unless it came
// ready.
struct worker_kit {
  expansion_memory* memory = nullptr;
  std::unique_ptr<positioned_source> source;
};

// Takes what the worker lacks; false when it cannot have it.
bool complete_kit(worker_kit& kit, segment_queue& q, positioned_source_maker& sources) {
  if (kit.memory->output_block.empty() && !allocate_expansion_memory(*kit.memory)) {
    return false;
  }
  if (kit.source != nullptr) return true;
  try {
    std::lock_guard<wait_lock> lock(q.maker_mutex());
    kit.source = sources.make();
  } catch (const std::bad_alloc&) {
  }
  return kit.source != nullptr;
}

void worker_loop(segment_queue& q, worker_kit& kit, positioned_source_maker& sources,
                 std::size_t turn) {
  // Memory is taken only once there may be a segment to expand with it: a
  // stream without resets leaves every worker but the first without any.
  if (!q.wait_for_segments(turn) || !complete_kit(kit, q, sources)) return;
  expansion_memory& memory = *kit.memory;
  handed_block last;
  std::uint64_t index = 0;
  segment_start start;
  while (q.claim(index, start)) {
    // A segment's expansion starts in output_block: never in a block the
    // writer may still be reading.
    const std::uint8_t* const first = memory.output_block.data();
    if (last.data >= first && last.data < first + memory.output_block.size()) {
      std::swap(memory.output_block, memory.spare_block);
    }
    kit.source->move_to(start.input_offset);
    segment_sink out(q, index, last);
    stop_at_next_start end(q, index, start);
    decoder_state s = start.state;
    const expand_status status = expand_codes_until(s, memory, *kit.source, out, end);
    // A segment stopped for a failure elsewhere is told by that failure.
    if (!out.stopped()) {
      q.finish_segment(index, status, error_behind(status, *kit.source, out), !end.reached());
    }
  }
}

// Resets closer than this many bytes of input apart, over a segment, cost
// the workers and the scan more than the segments save (a segment's worker
// meets them as one thread would, and the scan then follows every code
// alone): from there on the last segment offered runs to the end.
constexpr std::uint64_t least_input_per_reset = 24;

void scan_ahead(segment_queue& q, const header_result& header, byte_source& source,
                std::uint64_t least_segment_input) {
  segment_scan scan(header, source, least_segment_input);
  segment_start previous;  // the stream's own start: no reset, offset 0
  segment_start start;
  while (scan.next(start)) {
    const std::uint64_t resets = start.resets - previous.resets;
    if (start.input_offset - previous.input_offset < resets * least_input_per_reset) break;
    if (!q.offer(start)) break;
    previous = start;
  }
  q.scan_ended();
}

// The whole stream on the calling thread, as the one-thread expansion, from
// a source that nothing has read yet.
expansion_result expand_alone(const header_result& header, byte_source& source, byte_sink& sink,
                              expansion_memory& memory) {
  decoder_state s = decoder_state_from_header(header);
  const expand_status status = expand_codes(s, memory, source, sink);
  return {status, error_behind(status, source, sink)};
}

// Starts `f` on a thread of its own; false when no thread can be had.
template <typename F>
bool start_thread(std::thread& t, F&& f) {
  try {
    t = std::thread(std::forward<F>(f));
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

}  // namespace

expansion_result expand_in_segments(const header_result& header, byte_source& scan,
                                    positioned_source_maker& sources, byte_sink& sink,
                                    std::vector<expansion_memory>& memory,
                                    std::uint64_t least_segment_input) {
  if (memory.empty() || memory[0].output_block.empty()) return {expand_status::out_of_memory, 0};
  // Everything the threads share is taken here, before any starts; what
  // cannot be had leaves the stream to this thread alone.
  std::optional<segment_queue> q;
  std::vector<worker_kit> kits;
  std::vector<std::thread> workers;
  bool ready = false;
  try {
    q.emplace(header, memory.size());
    kits.resize(memory.size());
    workers.resize(memory.size());
    kits[0].source = sources.make();
    ready = kits[0].source != nullptr;
  } catch (const std::bad_alloc&) {
  }
  if (!ready) return expand_alone(header, scan, sink, memory[0]);
  for (std::size_t w = 0; w < memory.size(); ++w) kits[w].memory = &memory[w];
  const auto start_worker = [&](std::size_t w) {
    return start_thread(workers[w],
                        [&q, &kits, &sources, w] { worker_loop(*q, kits[w], sources, w); });
  };
  // The first worker comes ready, so that some worker takes every segment.
  if (!start_worker(0)) return expand_alone(header, scan, sink, memory[0]);
  // The scan next: the first worker needs it at the first reset already.
  std::thread scanner;
  if (!start_thread(scanner, [&q, &header, &scan, least_segment_input] {
        scan_ahead(*q, header, scan, least_segment_input);
      })) {
    q->scan_ended();
  }
  for (std::size_t w = 1; w < memory.size() && start_worker(w); ++w) {
  }
  expansion_result result;
  result.status = q->write_all(sink, result.error);
  for (std::thread& t : workers) {
    if (t.joinable()) t.join();
  }
  if (scanner.joinable()) scanner.join();
  return result;
}

}  // namespace vostrel
