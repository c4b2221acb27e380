// parallel_expansion.cpp - the scan's thread, the workers, and what they
// share: the segment starts not yet done with, and the earliest failure.
#include "decoder/parallel_expansion.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "decoder/segment_scan.h"

namespace vostrel {

namespace {

constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

// Segment starts, numbered in stream order (0 is the stream's own start),
// and the outcome so far. Starts are kept from the lowest segment not yet
// done on; the scan waits while too many lie ahead of it, so the memory
// stays bounded whatever the stream's size.
class coordinator {
 public:
  coordinator(const header_result& header, std::size_t workers)
      : most_ahead_(2 * static_cast<std::uint64_t>(workers) + 2) {
    segment_start first;
    first.state = decoder_state_from_header(header);
    starts_.push_back(first);
    done_.push_back(false);
  }

  // The scan: hands over the next start, once there is room for it. False
  // when a failure makes further starts useless.
  bool offer(const segment_start& start) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return failed() || produced() - first_kept_ < most_ahead_; });
    if (failed()) return false;
    starts_.push_back(start);
    done_.push_back(false);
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
    changed_.wait(lock, [&] { return failed() || next_taken_ < produced() || scan_over_; });
    if (failed_before(next_taken_) || next_taken_ >= produced()) return false;
    index = next_taken_++;
    start = starts_[index - first_kept_];
    return true;
  }

  // A worker of segment `index`, at a reset: whether the next segment starts
  // there. `resets` counts the stream's resets up to it.
  bool segment_ends(std::uint64_t index, std::uint64_t resets) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return index + 1 < produced() || scan_over_ || failed(); });
    return index + 1 < produced() && starts_[index + 1 - first_kept_].resets == resets;
  }

  // A worker, after segment `index`: its status and error code, unless it
  // stopped only because an earlier segment had failed.
  void finish(std::uint64_t index, expand_status status, int error, bool stopped_by_others) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_[index - first_kept_] = true;
    while (!done_.empty() && done_.front()) {
      done_.pop_front();
      starts_.pop_front();
      ++first_kept_;
    }
    if (!stopped_by_others && status != expand_status::ok &&
        index < earliest_failure_.load(std::memory_order_relaxed)) {
      earliest_failure_.store(index, std::memory_order_relaxed);
      result_ = {status, error};
    }
    changed_.notify_all();
    room_.notify_all();
  }

  // Whether a segment before `index` has failed: then segment `index` is of
  // no use. Read without the lock by the workers' sinks.
  bool failed_before(std::uint64_t index) const {
    return earliest_failure_.load(std::memory_order_relaxed) < index;
  }

  // Makers may not expect calls from several threads at once.
  std::mutex& maker_mutex() { return maker_mutex_; }

  parallel_result result() {
    std::lock_guard<std::mutex> lock(mutex_);
    return result_;
  }

 private:
  bool failed() const { return earliest_failure_.load(std::memory_order_relaxed) != none; }
  std::uint64_t produced() const { return first_kept_ + starts_.size(); }

  const std::uint64_t most_ahead_;  // starts the scan may hold beyond the lowest open segment
  std::mutex mutex_;
  std::condition_variable changed_;  // a start arrived, the scan ended, or a segment is done
  std::condition_variable room_;     // a segment is done: the scan may go on
  std::deque<segment_start> starts_;  // from segment first_kept_ on
  std::deque<bool> done_;             // the same segments: expanded
  std::uint64_t first_kept_ = 0;  // the lowest segment not yet done
  std::uint64_t next_taken_ = 0;   // the next segment a worker takes
  bool scan_over_ = false;
  std::atomic<std::uint64_t> earliest_failure_{none};
  parallel_result result_;
  std::mutex maker_mutex_;
};

// A segment's sink: refuses bytes once an earlier segment has failed, so
// that its worker stops, and remembers that it did.
class segment_sink final : public byte_sink {
 public:
  segment_sink(byte_sink& sink, const coordinator& c, std::uint64_t index)
      : sink_(sink), coordinator_(c), index_(index) {}

  bool write(const std::uint8_t* data, std::size_t size) override {
    if (coordinator_.failed_before(index_)) {
      stopped_ = true;
      return false;
    }
    return sink_.write(data, size);
  }
  bool finish() override { return sink_.finish(); }
  int write_error() const override { return stopped_ ? 0 : sink_.write_error(); }
  bool stopped() const { return stopped_; }

 private:
  byte_sink& sink_;
  const coordinator& coordinator_;
  std::uint64_t index_;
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
                     positioned_sink_maker& sinks, expansion_memory& memory) {
  std::uint64_t index = 0;
  segment_start start;
  while (c.take(index, start)) {
    std::unique_ptr<byte_source> source;
    std::unique_ptr<byte_sink> sink;
    try {
      std::lock_guard<std::mutex> lock(c.maker_mutex());
      source = sources.at(start.input_offset);
      sink = sinks.at(start.output_offset);
    } catch (const std::bad_alloc&) {
      c.finish(index, expand_status::output_write_failed, ENOMEM, false);
      continue;
    }
    segment_sink out(*sink, c, index);
    segment_end end(c, index, start.resets);
    decoder_state s = start.state;
    const expand_status status = expand_codes_until(s, memory, *source, out, end);
    int error = 0;
    if (status == expand_status::input_read_failed) error = source->read_error();
    if (status == expand_status::output_write_failed) error = out.write_error();
    c.finish(index, status, error, out.stopped());
  }
}

void scan_ahead(coordinator& c, const header_result& header, byte_source& source,
                std::uint64_t least_segment_output) {
  segment_scan scan(header, source, least_segment_output);
  segment_start start;
  while (scan.next(start) && c.offer(start)) {
  }
  c.scan_over();
}

}  // namespace

parallel_result expand_in_segments(const header_result& header, byte_source& scan,
                                   positioned_source_maker& sources, positioned_sink_maker& sinks,
                                   std::vector<expansion_memory>& memory,
                                   std::uint64_t least_segment_output) {
  if (memory.empty()) return {expand_status::output_write_failed, ENOMEM};
  coordinator c(header, memory.size());
  std::thread scanner;
  try {
    scanner = std::thread(scan_ahead, std::ref(c), std::cref(header), std::ref(scan),
                          least_segment_output);
  } catch (const std::system_error&) {
    c.scan_over();
  }
  std::vector<std::thread> workers;
  for (std::size_t w = 1; w < memory.size(); ++w) {
    try {
      workers.emplace_back(expand_segments, std::ref(c), std::ref(sources), std::ref(sinks),
                           std::ref(memory[w]));
    } catch (const std::system_error&) {
      break;
    }
  }
  expand_segments(c, sources, sinks, memory[0]);
  for (std::thread& t : workers) t.join();
  if (scanner.joinable()) scanner.join();
  return c.result();
}

}  // namespace vostrel
