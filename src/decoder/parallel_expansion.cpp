// parallel_expansion.cpp - the scan's thread, the workers, the writer, and
// what they share: the segments not yet written, and the first failure.
#include "decoder/parallel_expansion.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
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
// lie ahead of the head, so the memory stays bounded whatever the stream's
// size.
class coordinator {
 public:
  coordinator(const header_result& header, std::size_t workers)
      : most_ahead_(2 * static_cast<std::uint64_t>(workers) + 2) {
    segment first;
    first.start.state = decoder_state_from_header(header);
    segments_.push_back(first);
  }

  // The scan: hands over the next start, once there is room for it. False
  // when a failure makes further starts useless.
  bool offer(const segment_start& start) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return over() || produced() - head_ < most_ahead_; });
    if (over()) return false;
    segment s;
    s.start = start;
    segments_.push_back(s);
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
  // there. `resets` counts the stream's resets up to it.
  bool segment_ends(std::uint64_t index, std::uint64_t resets) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return index + 1 < produced() || scan_over_ || over(); });
    return index + 1 < produced() && at(index + 1).start.resets == resets;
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
  // and error code. A failure stops every later segment at once; the result
  // is told by the writer, which reaches it in order.
  void end(std::uint64_t index, expand_status status, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (over() || index < head_) return;
    segment& s = at(index);
    s.ended = true;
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
      segments_.pop_front();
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
  std::uint64_t produced() const { return head_ + segments_.size(); }
  segment& at(std::uint64_t index) { return segments_[index - head_]; }

  const std::uint64_t most_ahead_;   // segments the scan may find beyond the head
  std::mutex mutex_;
  std::condition_variable changed_;  // anything below changed
  std::deque<segment> segments_;     // from the head on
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

// Stops a segment's expansion at the reset where the next segment starts.
class segment_end final : public reset_stop {
 public:
  segment_end(coordinator& c, std::uint64_t index, std::uint64_t resets_before)
      : coordinator_(c), index_(index), resets_before_(resets_before) {}
  bool stop_at(std::uint64_t resets) override {
    return coordinator_.segment_ends(index_, resets_before_ + resets);
  }

 private:
  coordinator& coordinator_;
  std::uint64_t index_;
  std::uint64_t resets_before_;
};

void expand_segments(coordinator& c, positioned_source_maker& sources,
                     expansion_memory& memory, large_block_hint hint, std::size_t turn) {
  // Memory is taken only once there is a segment to expand with it: a
  // stream without resets leaves every worker but the first without any.
  c.wait_for_memory_turn(turn);
  bool allocated = !memory.output_block.empty();
  if (!allocated && c.segment_waiting()) allocated = allocate_expansion_memory(memory, hint);
  c.memory_taken(turn);
  if (!allocated) return;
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
    std::unique_ptr<byte_source> source;
    try {
      std::lock_guard<std::mutex> lock(c.maker_mutex());
      source = sources.at(start.input_offset);
    } catch (const std::bad_alloc&) {
      c.end(index, expand_status::output_write_failed, ENOMEM);
      continue;
    }
    segment_sink out(c, index, last);
    segment_end end(c, index, start.resets);
    decoder_state s = start.state;
    const expand_status status = expand_codes_until(s, memory, *source, out, end);
    int error = 0;
    if (status == expand_status::input_read_failed) error = source->read_error();
    if (status == expand_status::output_write_failed) error = out.write_error();
    // A segment stopped for a failure elsewhere is told by that failure.
    if (!out.stopped()) c.end(index, status, error);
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

// The whole stream on the calling thread, as the one-thread expansion.
parallel_result expand_alone(const header_result& header, positioned_source_maker& sources,
                             byte_sink& sink, expansion_memory& memory) {
  std::unique_ptr<byte_source> source;
  try {
    source = sources.at(0);
  } catch (const std::bad_alloc&) {
    return {expand_status::output_write_failed, ENOMEM};
  }
  decoder_state s = decoder_state_from_header(header);
  const expand_status status = expand_codes(s, memory, *source, sink);
  if (status == expand_status::input_read_failed) return {status, source->read_error()};
  if (status == expand_status::output_write_failed) return {status, sink.write_error()};
  return {status, 0};
}

}  // namespace

parallel_result expand_in_segments(const header_result& header, byte_source& scan,
                                   positioned_source_maker& sources, byte_sink& sink,
                                   std::vector<expansion_memory>& memory, large_block_hint hint,
                                   std::uint64_t least_segment_input) {
  if (memory.empty()) return {expand_status::output_write_failed, ENOMEM};
  coordinator c(header, memory.size());
  std::vector<std::thread> workers;
  const auto start_worker = [&](std::size_t w) {
    try {
      workers.emplace_back(expand_segments, std::ref(c), std::ref(sources), std::ref(memory[w]),
                           hint, w);
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  if (!start_worker(0)) return expand_alone(header, sources, sink, memory[0]);
  // The scan next: the first worker needs it at the first reset already.
  std::thread scanner;
  try {
    scanner = std::thread(scan_ahead, std::ref(c), std::cref(header), std::ref(scan),
                          least_segment_input);
  } catch (const std::system_error&) {
    c.scan_over();
  }
  for (std::size_t w = 1; w < memory.size() && start_worker(w); ++w) {
  }
  const parallel_result result = c.write_all(sink);
  for (std::thread& t : workers) t.join();
  if (scanner.joinable()) scanner.join();
  return result;
}

}  // namespace vostrel
