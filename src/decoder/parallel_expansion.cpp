// parallel_expansion.cpp - the scan's thread, the workers, the writer, and
// what they share: the segments not yet written, and the first failure.
#include "decoder/parallel_expansion.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <mutex>
#include <thread>
#include <utility>

#include "decoder/segment_scan.h"

namespace vostrel {

namespace {

constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

// Segments, numbered in stream order (0 is the stream's own start), from
// the one being written (the head) on: their starts, the block each one's
// worker has handed over, and how each ended. The scan waits while too many
// lie ahead of the head, so they fit in a ring taken once, here: nothing is
// allocated once the threads run.
class coordinator {
 public:
  coordinator(const header_result& header, std::size_t workers)
      : most_ahead_(2 * static_cast<std::uint64_t>(workers) + 2),
        segments_(static_cast<std::size_t>(most_ahead_)) {
    at(0).start.state = decoder_state_from_header(header);
    produced_ = 1;
  }

  // The scan: hands over the next start, once there is room for it. False
  // when a failure makes further starts useless.
  bool offer(const segment_start& start) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return over() || produced() - head_ < most_ahead_; });
    if (over()) return false;
    at(produced_) = segment{};
    at(produced_).start = start;
    ++produced_;
    changed_.notify_all();
    return true;
  }

  // The scan: no start follows.
  void scan_over() {
    std::lock_guard<std::mutex> lock(mutex_);
    scan_over_ = true;
    changed_.notify_all();
  }

  // A worker: the next segment to expand, or false when there is none left
  // (or a failure has made the rest useless).
  bool take(std::uint64_t& index, segment_start& start) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!segment_to_take(lock)) return false;
    index = next_taken_++;
    start = at(index).start;
    return true;
  }

  // A worker of segment `index`, at a reset: whether the next segment starts
  // there. `resets` counts the stream's resets up to it, `input_offset` is
  // where the group after it starts. The reset where the scan found the next
  // start, seen elsewhere in the input, means the file has changed since:
  // the segment then goes on to the end of its input, and ends the stream.
  bool segment_ends(std::uint64_t index, std::uint64_t resets, std::uint64_t input_offset) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return index + 1 < produced() || scan_over_ || over(); });
    if (index + 1 >= produced()) return false;
    const segment_start& next = at(index + 1).start;
    return next.resets == resets && next.input_offset == input_offset;
  }

  // A worker of segment `index`: hands over a block for the writer, once the
  // one before it is written. False when the segment's bytes are of no use
  // any more; `error` is then the writer's, or 0 when a failure elsewhere
  // stopped it.
  bool hand_over(std::uint64_t index, const std::uint8_t* data, std::size_t size, int& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!written(lock, index, error)) return false;
    segment& s = at(index);
    s.block = data;
    s.block_size = size;
    s.block_queued = true;
    changed_.notify_all();
    return true;
  }

  // A worker: waits until the writer is done with the blocks of segment
  // `index` (they are the worker's memory, which it is about to use again),
  // or will never write them.
  void wait_until_written(std::uint64_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return over() || failed_before(index) || index < head_; });
  }

  // A worker, after segment `index`, its last block handed over: its status
  // and error code, and whether it ran to the end of the input rather than
  // to the next segment's start. A failure stops every later segment at
  // once; the result is told by the writer, which reaches it in order.
  void end(std::uint64_t index, expand_status status, int error, bool ends_stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (over() || index < head_) return;
    segment& s = at(index);
    s.ended = true;
    s.ends_stream = ends_stream;
    s.status = status;
    s.error = error;
    if (status != expand_status::ok && index < first_failed_.load(std::memory_order_relaxed)) {
      first_failed_.store(index, std::memory_order_relaxed);
    }
    changed_.notify_all();
  }

  // Whether a segment before `index` is known to fail: then segment `index`
  // is of no use. Read without the lock by the workers' sinks.
  bool failed_before(std::uint64_t index) const {
    return first_failed_.load(std::memory_order_relaxed) < index;
  }

  // The calling thread: writes the segments' blocks to `sink` in stream
  // order until the last segment has ended or a failure has been reached.
  parallel_result write_all(byte_sink& sink) {
    std::unique_lock<std::mutex> lock(mutex_);
    parallel_result result;
    for (;;) {
      changed_.wait(lock, [&] {
        return (head_ < produced() && (at(head_).block_queued || at(head_).ended)) ||
               (scan_over_ && head_ >= produced());
      });
      if (head_ >= produced()) break;  // the scan is over and every segment written
      const segment& s = at(head_);
      if (s.block_queued) {
        const std::uint8_t* const data = s.block;
        const std::size_t size = s.block_size;
        lock.unlock();
        const bool ok = sink.write(data, size);
        lock.lock();
        at(head_).block_queued = false;
        if (!ok) {
          result = {expand_status::output_write_failed, sink.write_error()};
          break;
        }
        changed_.notify_all();
        continue;
      }
      if (s.status != expand_status::ok) {
        result = {s.status, s.error};
        break;
      }
      // Whatever the scan found after it, one thread would end there too.
      if (s.ends_stream) break;
      ++head_;
      changed_.notify_all();
    }
    if (result.status == expand_status::ok) {
      lock.unlock();
      if (!sink.finish()) result = {expand_status::output_write_failed, sink.write_error()};
      lock.lock();
    }
    // Whatever is still under way is of no use now.
    over_ = true;
    write_error_ = result.status == expand_status::output_write_failed ? result.error : 0;
    first_failed_.store(head_, std::memory_order_relaxed);
    changed_.notify_all();
    return result;
  }

  // A worker, `turn` the order it was started in: waits until the workers
  // before it have their memory, so that those that take it themselves do
  // so one after the other (memory touched for the first time costs most
  // when several threads touch it at once).
  void wait_for_memory_turn(std::size_t turn) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return over() || memory_turn_ >= turn; });
  }
  // A worker without memory, in its turn: waits until a segment is there
  // for it to take; false when none will come.
  bool segment_waiting() {
    std::unique_lock<std::mutex> lock(mutex_);
    return segment_to_take(lock);
  }
  void memory_taken(std::size_t turn) {
    std::lock_guard<std::mutex> lock(mutex_);
    memory_turn_ = turn + 1;
    changed_.notify_all();
  }

  // Makers may not expect calls from several threads at once.
  std::mutex& maker_mutex() { return maker_mutex_; }

 private:
  struct segment {
    segment_start start;
    const std::uint8_t* block = nullptr;  // handed over by the worker, not yet written
    std::size_t block_size = 0;
    bool block_queued = false;            // block is waiting for the writer or being written
    bool ended = false;                   // the worker is done with the segment
    bool ends_stream = false;             // it ran to the end of its input
    expand_status status = expand_status::ok;  // how it ended
    int error = 0;
  };

  // Waits until a segment is there to take, or none of use will come;
  // true for the first.
  bool segment_to_take(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] {
      return over() || failed_before(next_taken_) || next_taken_ < produced() || scan_over_;
    });
    return !over() && !failed_before(next_taken_) && next_taken_ < produced();
  }

  // Waits until segment `index` has no block waiting; false when it never
  // will be written (the writer has stopped, or a segment before it fails).
  bool written(std::unique_lock<std::mutex>& lock, std::uint64_t index, int& error) {
    changed_.wait(lock, [&] {
      return over() || failed_before(index) || index < head_ || !at(index).block_queued;
    });
    error = 0;
    if (over() && index == head_) error = write_error_;
    return !over() && !failed_before(index) && index >= head_;
  }

  bool over() const { return over_; }
  std::uint64_t produced() const { return produced_; }
  segment& at(std::uint64_t index) { return segments_[index % most_ahead_]; }

  const std::uint64_t most_ahead_;   // segments the scan may find beyond the head
  std::mutex mutex_;
  std::condition_variable changed_;  // anything below changed
  std::vector<segment> segments_;    // a ring: segment i at i % most_ahead_, from the head on
  std::uint64_t produced_ = 0;       // segments found so far, the stream's start included
  std::uint64_t head_ = 0;           // the segment being written
  std::uint64_t next_taken_ = 0;     // the next segment a worker takes
  bool scan_over_ = false;
  bool over_ = false;                // the writer has stopped: nothing more is written
  int write_error_ = 0;              // why the writer stopped, when a write failed
  std::atomic<std::uint64_t> first_failed_{none};
  std::size_t memory_turn_ = 0;      // the next worker to take its memory
  std::mutex maker_mutex_;
};

// The last block a worker handed over, which the writer may still be
// reading: one of the worker's two output blocks.
struct handed_block {
  std::uint64_t segment = none;
  const std::uint8_t* data = nullptr;
};

// A segment's sink: hands each block to the writer and returns at once, so
// that the expansion goes on into its other block; the next write() waits
// until the writer has written the block handed before, as byte_sink allows,
// be it of this segment or of the worker's previous one. finish() does not
// wait for the last block: the writer learns that the segment has ended
// without a further exchange, and the worker goes on with its next segment
// in its other block. It refuses bytes once they are of no use, so that its
// worker stops, and remembers whether that was for a failure of its own.
class segment_sink final : public byte_sink {
 public:
  segment_sink(coordinator& c, std::uint64_t index, handed_block& last)
      : coordinator_(c), index_(index), last_(last) {}

  bool write(const std::uint8_t* data, std::size_t size) override {
    if (last_.segment != index_ && last_.segment != none) {
      coordinator_.wait_until_written(last_.segment);
    }
    if (coordinator_.failed_before(index_) || !coordinator_.hand_over(index_, data, size, error_)) {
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
  coordinator& coordinator_;
  std::uint64_t index_;
  handed_block& last_;
  int error_ = 0;
  bool stopped_ = false;
};

// Stops a segment's expansion at the reset where the next segment starts,
// and remembers whether it did.
class segment_end final : public reset_stop {
 public:
  segment_end(coordinator& c, std::uint64_t index, const segment_start& start)
      : coordinator_(c), index_(index), start_(start) {}
  bool stop_at(std::uint64_t resets, std::uint64_t input_offset) override {
    reached_ = coordinator_.segment_ends(index_, start_.resets + resets,
                                         start_.input_offset + input_offset);
    return reached_;
  }
  // False when the expansion ended otherwise: at the end of its input, say.
  bool reached() const { return reached_; }

 private:
  coordinator& coordinator_;
  std::uint64_t index_;
  const segment_start& start_;
  bool reached_ = false;
};

// What one worker expands with: its memory and its source, both kept for
// all its segments. Either is taken by the worker itself, in its turn,
// unless it came ready.
struct worker_kit {
  expansion_memory* memory = nullptr;
  std::unique_ptr<positioned_source> source;
};

// Takes what the worker lacks; false when it cannot have it.
bool complete_kit(worker_kit& kit, coordinator& c, positioned_source_maker& sources,
                  large_block_hint hint) {
  if (kit.memory->output_block.empty() && !allocate_expansion_memory(*kit.memory, hint)) {
    return false;
  }
  if (kit.source != nullptr) return true;
  try {
    std::lock_guard<std::mutex> lock(c.maker_mutex());
    kit.source = sources.make();
  } catch (const std::bad_alloc&) {
  }
  return kit.source != nullptr;
}

void run_worker(coordinator& c, worker_kit& kit, positioned_source_maker& sources,
                large_block_hint hint, std::size_t turn) {
  // Memory is taken only once there is a segment to expand with it: a
  // stream without resets leaves every worker but the first without any.
  c.wait_for_memory_turn(turn);
  const bool ready = c.segment_waiting() && complete_kit(kit, c, sources, hint);
  c.memory_taken(turn);
  if (!ready) return;
  expansion_memory& memory = *kit.memory;
  handed_block last;
  std::uint64_t index = 0;
  segment_start start;
  while (c.take(index, start)) {
    // A segment's expansion starts in output_block: never in a block the
    // writer may still be reading.
    const std::uint8_t* const first = memory.output_block.data();
    if (last.data >= first && last.data < first + memory.output_block.size()) {
      std::swap(memory.output_block, memory.spare_block);
    }
    kit.source->move_to(start.input_offset);
    segment_sink out(c, index, last);
    segment_end end(c, index, start);
    decoder_state s = start.state;
    const expand_status status = expand_codes_until(s, memory, *kit.source, out, end);
    int error = 0;
    if (status == expand_status::input_read_failed) error = kit.source->read_error();
    if (status == expand_status::output_write_failed) error = out.write_error();
    // A segment stopped for a failure elsewhere is told by that failure.
    if (!out.stopped()) c.end(index, status, error, !end.reached());
  }
}

void scan_ahead(coordinator& c, const header_result& header, byte_source& source,
                std::uint64_t least_segment_input) {
  segment_scan scan(header, source, least_segment_input);
  segment_start start;
  while (scan.next(start) && c.offer(start)) {
  }
  c.scan_over();
}

// The whole stream on the calling thread, as the one-thread expansion, from
// a source that nothing has read yet.
parallel_result expand_alone(const header_result& header, byte_source& source, byte_sink& sink,
                             expansion_memory& memory) {
  decoder_state s = decoder_state_from_header(header);
  const expand_status status = expand_codes(s, memory, source, sink);
  if (status == expand_status::input_read_failed) return {status, source.read_error()};
  if (status == expand_status::output_write_failed) return {status, sink.write_error()};
  return {status, 0};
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

parallel_result expand_in_segments(const header_result& header, byte_source& scan,
                                   positioned_source_maker& sources, byte_sink& sink,
                                   std::vector<expansion_memory>& memory, large_block_hint hint,
                                   std::uint64_t least_segment_input) {
  if (memory.empty() || memory[0].output_block.empty()) return {expand_status::out_of_memory, 0};
  // Everything the threads share is taken here, before any starts; what
  // cannot be had leaves the stream to this thread alone.
  std::optional<coordinator> c;
  std::vector<worker_kit> kits;
  std::vector<std::thread> workers;
  try {
    c.emplace(header, memory.size());
    kits.resize(memory.size());
    workers.resize(memory.size());
    kits[0].source = sources.make();
  } catch (const std::bad_alloc&) {
  }
  if (kits.empty() || kits[0].source == nullptr) return expand_alone(header, scan, sink, memory[0]);
  for (std::size_t w = 0; w < memory.size(); ++w) kits[w].memory = &memory[w];
  const auto start_worker = [&](std::size_t w) {
    return start_thread(workers[w], [&c, &kits, &sources, hint, w] {
      run_worker(*c, kits[w], sources, hint, w);
    });
  };
  // The first worker comes ready, so that some worker takes every segment.
  if (!start_worker(0)) return expand_alone(header, scan, sink, memory[0]);
  // The scan next: the first worker needs it at the first reset already.
  std::thread scanner;
  if (!start_thread(scanner, [&c, &header, &scan, least_segment_input] {
        scan_ahead(*c, header, scan, least_segment_input);
      })) {
    c->scan_over();
  }
  for (std::size_t w = 1; w < memory.size() && start_worker(w); ++w) {
  }
  const parallel_result result = c->write_all(sink);
  for (std::thread& t : workers) {
    if (t.joinable()) t.join();
  }
  if (scanner.joinable()) scanner.join();
  return result;
}

}  // namespace vostrel
