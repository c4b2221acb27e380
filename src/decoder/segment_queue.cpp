// segment_queue.cpp - the hand-overs between the scan, the workers and the
// writer, each a wait under one lock, polled briefly first, on a condition
// that only the changes it waits for notify: the writer's, the scan's, the
// workers' for segments, and one per ring slot for a block let go.
#include "decoder/segment_queue.h"

#include <algorithm>
#include <chrono>

namespace vostrel {

namespace {

// How long a thread polls for a change before it sleeps: longer than the
// wake-up of a sleeping thread (tens of microseconds), so that a block or a
// start due within that long is met at once, yet short enough that a thread
// with nothing coming soon spends next to nothing.
constexpr std::chrono::microseconds poll_time{60};
// A worker waiting for the scan polls longer: the scan finds the starts at a
// steady pace, and a worker has a processor of its own.
constexpr std::chrono::microseconds found_poll_time{500};

// Lets the other thread of the core run while this one polls.
inline void relax() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#endif
}

// Starts the scan may find beyond the head at least, whatever the workers:
// enough that the scan never waits for the writer while the workers are
// busy, and only a few kilobytes.
constexpr std::uint64_t least_ahead = 256;

}  // namespace

segment_queue::segment_queue(const header_result& header, std::size_t workers)
    : most_ahead_(std::max(least_ahead, 2 * static_cast<std::uint64_t>(workers) + 2)),
      segments_(static_cast<std::size_t>(most_ahead_)),
      slots_(static_cast<std::size_t>(most_ahead_)) {
  at(0).start.state = decoder_state_from_header(header);
  segments_found_ = 1;
}

bool segment_queue::offer(const segment_start& start) {
  std::unique_lock<wait_lock> lock(mutex_);
  await(lock, scan_waits_,
        [&] { return writing_stopped_ || segments_found_ - head_ < most_ahead_; });
  if (writing_stopped_) return false;
  at(segments_found_) = segment{};
  at(segments_found_).start = start;
  ++segments_found_;
  announce_found();
  return true;
}

void segment_queue::scan_ended() {
  std::lock_guard<wait_lock> lock(mutex_);
  scan_done_ = true;
  announce_found();
  // The writer may be waiting past the last segment found.
  writer_waits_.notify_one();
}

bool segment_queue::claim(std::uint64_t& index, segment_start& start) {
  std::unique_lock<wait_lock> lock(mutex_);
  if (!segment_to_claim(lock)) return false;
  index = next_claimed_++;
  start = at(index).start;
  return true;
}

bool segment_queue::wait_for_segments(std::size_t turn) {
  std::unique_lock<wait_lock> lock(mutex_);
  const auto of_use = [&] { return !writing_stopped_ && !failed_before(next_claimed_); };
  await(lock, workers_wait_, [&] { return !of_use() || segments_found_ > turn || scan_done_; });
  return of_use() && segments_found_ > turn;
}

bool segment_queue::next_start(std::uint64_t index, segment_start& next) {
  std::unique_lock<wait_lock> lock(mutex_);
  await(lock, workers_wait_,
        [&] { return index + 1 < segments_found_ || scan_done_ || writing_stopped_; });
  if (writing_stopped_ || index + 1 >= segments_found_) return false;
  next = at(index + 1).start;
  return true;
}

bool segment_queue::hand_over(std::uint64_t index, const std::uint8_t* data, std::size_t size,
                              const handed_block& before, int& error) {
  std::unique_lock<wait_lock> lock(mutex_);
  // The worker's previous call returned once the block before that one was
  // written, so one block at most is waiting here.
  if (!of_no_use(index)) {
    segment& s = at(index);
    s.blocks[s.queued] = handed{data, size};
    s.queued += 1;
    announce_to_writer(index);
    // `before` is let go under its own segment's slot (announce_freed).
    await(lock, slots_[before.segment % most_ahead_].freed,
          [&] { return of_no_use(index) || released(before); });
  }
  error = writing_stopped_ && index == head_ ? write_error_ : 0;
  return !of_no_use(index);
}

void segment_queue::finish_segment(std::uint64_t index, expand_status status, int error,
                                   bool ends_stream) {
  std::lock_guard<wait_lock> lock(mutex_);
  if (writing_stopped_ || index < head_) return;
  segment& s = at(index);
  s.ended = true;
  s.ends_stream = ends_stream;
  s.status = status;
  s.error = error;
  if (status != expand_status::ok && index < first_failed_.load(std::memory_order_relaxed)) {
    first_failed_.store(index, std::memory_order_relaxed);
    announce_all();  // every later segment is of no use now
  }
  announce_to_writer(index);
}

expand_status segment_queue::write_all(byte_sink& sink, int& error) {
  std::unique_lock<wait_lock> lock(mutex_);
  expand_status status = expand_status::ok;
  error = 0;
  const bool reads_late = sink.reads_after_write();
  for (;;) {
    await(lock, writer_waits_, [&] {
      return (head_ < segments_found_ && (at(head_).queued > 0 || at(head_).ended)) ||
             (scan_done_ && head_ >= segments_found_);
    });
    if (head_ >= segments_found_) break;  // the scan is over and every segment written
    const segment& s = at(head_);
    if (s.queued > 0) {
      const handed b = s.blocks[0];
      lock.unlock();
      const bool ok = sink.write(b.data, b.size);
      lock.lock();
      segment& done = at(head_);
      done.blocks[0] = done.blocks[1];
      done.queued -= 1;
      // The sink has let go of the block written before, and of this one
      // too unless it may still read it.
      const handed_block let_go = held_;
      held_ = reads_late ? handed_block{head_, b.data} : handed_block{};
      if (!ok) {
        status = expand_status::output_write_failed;
        error = sink.write_error();
        break;
      }
      announce_freed(head_);
      if (let_go.data != nullptr && let_go.segment != head_) announce_freed(let_go.segment);
      continue;
    }
    if (s.status != expand_status::ok) {
      status = s.status;
      error = s.error;
      break;
    }
    // Whatever the scan found after it, one thread would end there too.
    if (s.ends_stream) break;
    ++head_;
    announce_head_moved();
  }
  // After a failure of the input too, so that the sink holds every byte
  // before it and reads no block any more (a failure to finish is then the
  // verdict, as on one thread).
  if (status != expand_status::output_write_failed) {
    lock.unlock();
    if (!sink.finish()) {
      status = expand_status::output_write_failed;
      error = sink.write_error();
    }
    lock.lock();
  }
  // Whatever is still under way is of no use now.
  held_ = handed_block{};
  writing_stopped_ = true;
  write_error_ = status == expand_status::output_write_failed ? error : 0;
  first_failed_.store(head_, std::memory_order_relaxed);
  announce_all();
  return status;
}

bool segment_queue::segment_to_claim(std::unique_lock<wait_lock>& lock) {
  await(lock, workers_wait_, [&] {
    return writing_stopped_ || failed_before(next_claimed_) || next_claimed_ < segments_found_ ||
           scan_done_;
  });
  return !writing_stopped_ && !failed_before(next_claimed_) && next_claimed_ < segments_found_;
}

void segment_queue::announce_found() {
  note_change();
  workers_wait_.notify_all();
}

void segment_queue::announce_to_writer(std::uint64_t index) {
  note_change();
  // The writer waits for the head alone; it looks at the next segment
  // itself once it moves on.
  if (index == head_) writer_waits_.notify_one();
}

void segment_queue::announce_freed(std::uint64_t index) {
  note_change();
  slots_[index % most_ahead_].freed.notify_all();
}

void segment_queue::announce_head_moved() {
  note_change();
  // Its worker needs no word: each of the old head's blocks was let go, with
  // a notification, once written, or is held_ until the next write.
  scan_waits_.notify_one();
}

void segment_queue::announce_all() {
  note_change();
  writer_waits_.notify_all();
  scan_waits_.notify_all();
  workers_wait_.notify_all();
  for (slot_conditions& slot : slots_) slot.freed.notify_all();
}

template <typename Predicate>
void segment_queue::await(std::unique_lock<wait_lock>& lock, wait_condition& condition,
                          Predicate pred) {
  if (pred()) return;
  // Polled without the lock: the count only tells when to look again, and
  // the lock then shows what changed.
  const auto until = std::chrono::steady_clock::now() +
                     (&condition == &workers_wait_ ? found_poll_time : poll_time);
  bool changed = true;
  while (changed) {
    const std::uint32_t seen = changes_.load(std::memory_order_relaxed);
    lock.unlock();
    changed = false;
    while (!changed && std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 64 && !changed; ++i) {
        relax();
        changed = changes_.load(std::memory_order_relaxed) != seen;
      }
    }
    lock.lock();
    if (pred()) return;
  }
  condition.wait(lock, pred);
}

bool segment_queue::released(const handed_block& b) const {
  // A block beyond a failure, or handed once writing has stopped, is never
  // written.
  if (b.data == nullptr || writing_stopped_ || failed_before(b.segment)) return true;
  if (b.segment > head_ || (b.segment == held_.segment && b.data == held_.data)) return false;
  if (b.segment < head_) return true;
  const segment& s = at(head_);
  for (int k = 0; k < s.queued; ++k) {
    if (s.blocks[k].data == b.data) return false;
  }
  return true;
}

}  // namespace vostrel
