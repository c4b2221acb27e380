// segment_queue.h - what the threads of an expansion in segments share: the
// segments found and not yet written, the blocks handed to the writer, and
// the first failure.
//
// Three kinds of thread meet here, each through its own calls: the scan
// (offer, scan_ended), the workers (claim, next_start, hand_over,
// finish_segment, wait_for_segments), and the writer,
// the thread that called expand_in_segments (write_all). Every field below
// says which of them writes it and under which lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "base/wait_primitives.h"
#include "decoder/byte_io.h"
#include "decoder/expansion.h"
#include "decoder/header.h"
#include "decoder/segment_scan.h"

namespace vostrel {

// No segment.
constexpr std::uint64_t no_segment = std::numeric_limits<std::uint64_t>::max();

// A block a worker handed over, and the segment it was handed for: the
// worker may use its memory again only once the queue says so.
struct handed_block {
  std::uint64_t segment = no_segment;
  const std::uint8_t* data = nullptr;  // null: none
};

// Segments, numbered in stream order (0 is the stream's own start), from
// the one being written (the head) on: their starts, the block each one's
// worker has handed over, and how each ended. The scan waits while too many
// lie ahead of the head, so they fit in a ring taken once, when the queue is
// made: nothing is allocated once the threads run.
class segment_queue {
 public:
  // Throws std::bad_alloc when the ring cannot be had.
  segment_queue(const header_result& header, std::size_t workers);

  // The scan: hands over the next start, once there is room for it. False
  // when nothing more will be written, so further starts are of no use.
  bool offer(const segment_start& start);
  // The scan: no start follows.
  void scan_ended();

  // A worker: waits for the next segment to expand, and claims it; false
  // when there is none left (or a failure has made the rest useless).
  bool claim(std::uint64_t& index, segment_start& start);
  // A worker without its memory, `turn` the order it was started in: waits
  // until more than `turn` segments are found, so that no more workers take
  // memory than there are segments for them, while those that do take it
  // at once; false when that many will never be found (or none is of use).
  bool wait_for_segments(std::size_t turn);
  // A worker of segment `index`, at its first reset: waits until the start
  // of segment `index` + 1 is known, and gives it; false when there is none
  // (the rest of the stream is this segment) or nothing more is written.
  bool next_start(std::uint64_t index, segment_start& next);
  // A worker of segment `index`: hands over a block for the writer at once,
  // behind the one its worker handed before (so that the writer finds it
  // waiting as it finishes that one), and returns once `before`, the block
  // the worker handed before this one (of this segment or an earlier one),
  // is the worker's again: written, and no longer read by the sink (a sink
  // may read a block until its next call returns, see byte_sink), or never
  // to be written. False when the segment's bytes are of no use any more;
  // `error` is then the writer's, or 0 when a failure elsewhere stopped it.
  bool hand_over(std::uint64_t index, const std::uint8_t* data, std::size_t size,
                 const handed_block& before, int& error);
  // A worker, after segment `index`, its last block handed over: its status
  // and error code, and whether it ran to the end of the input rather than
  // to the next segment's start. A failure stops every later segment at
  // once; the result is told by the writer, which reaches it in order.
  void finish_segment(std::uint64_t index, expand_status status, int error, bool ends_stream);
  // Whether a segment before `index` is known to fail: then segment `index`
  // is of no use. Read without the lock by the workers' sinks.
  bool failed_before(std::uint64_t index) const {
    return first_failed_.load(std::memory_order_relaxed) < index;
  }

  // Held by a worker while it calls the source maker, which may not expect
  // calls from several threads at once.
  wait_lock& maker_mutex() { return maker_mutex_; }

  // The writer: writes the segments' blocks to `sink` in stream order until
  // the segment that ends the stream has ended or a failure has been
  // reached, and finishes the sink unless it refused a write (as the
  // one-thread expansion does); then stops every other thread's work.
  // Returns the verdict, with the system's error code behind it in
  // `error`.
  expand_status write_all(byte_sink& sink, int& error);

 private:
  // A block handed over to the writer.
  struct handed {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };
  // One segment. Written under mutex_: by the scan when offered (start),
  // by its worker (a block added to blocks; ended, ends_stream, status,
  // error), and by the writer (the first of blocks taken off once written).
  struct segment {
    segment_start start;
    // Handed over and not yet written, in order: the first may be being
    // written. Never more than two: before a worker hands a block over
    // again, the one it handed before the last is written.
    handed blocks[2];
    int queued = 0;                            // blocks in use in `blocks`
    bool ended = false;                        // the worker is done with the segment
    bool ends_stream = false;                  // it ran to the end of its input
    expand_status status = expand_status::ok;  // how it ended
    int error = 0;                             // the system's error code behind status
  };
  // The conditions of a ring slot, kept apart from the segment so that
  // setting a segment afresh leaves them be.
  struct slot_conditions {
    // A worker whose last block is of the segment here waits on it for the
    // writer to let that block go (hand_over). A slot serves the segments
    // most_ahead_ apart, so a wake-up may be meant for another: the waiter
    // then looks again and sleeps on.
    wait_condition freed;
  };

  // Waits until a segment is there to claim, or none of use will come;
  // true for the first.
  bool segment_to_claim(std::unique_lock<wait_lock>& lock);
  // Whether segment `index`'s blocks will never be written (or no more of
  // them): the writer has stopped, or a segment before it fails.
  bool of_no_use(std::uint64_t index) const {
    return writing_stopped_ || failed_before(index) || index < head_;
  }
  // Whether the worker may use the memory of `b` again (see hand_over).
  bool released(const handed_block& b) const;
  // Waits on `condition` until `pred` holds, polling for a few microseconds
  // first; `lock` holds mutex_.
  template <typename Predicate>
  void await(std::unique_lock<wait_lock>& lock, wait_condition& condition, Predicate pred);
  // Tell the threads whose waits a change may end, and only those (each
  // notification of a sleeping thread is a system call, and its wake-up a
  // trip through the scheduler); all under mutex_.
  void announce_found();                         // segments found, or the scan's end: the workers
  void announce_to_writer(std::uint64_t index);  // a block or the end of segment `index`
  void announce_freed(std::uint64_t index);      // a block of segment `index` let go
  void announce_head_moved();                    // the head moved on: the scan
  void announce_all();                           // a failure or the end of writing: everyone
  void note_change() { changes_.fetch_add(1, std::memory_order_relaxed); }
  segment& at(std::uint64_t index) { return segments_[index % most_ahead_]; }
  const segment& at(std::uint64_t index) const { return segments_[index % most_ahead_]; }

  const std::uint64_t most_ahead_;         // segments the scan may find beyond the head
  wait_lock mutex_;                        // guards every field below but first_failed_
  wait_condition writer_waits_;            // the writer's: the head's blocks and end
  wait_condition scan_waits_;              // the scan's: room ahead of the head
  wait_condition workers_wait_;            // the workers': segments to claim, next starts
  std::atomic<std::uint32_t> changes_{0};  // counts the changes, for the polling
  std::vector<segment> segments_;          // a ring: segment i at i % most_ahead_, from the head on
  std::vector<slot_conditions> slots_;     // beside segments_, the same slots
  std::uint64_t segments_found_ = 0;  // scan: segments found so far, the stream's start included
  std::uint64_t head_ = 0;            // writer: the segment being written
  std::uint64_t next_claimed_ = 0;    // workers: the next segment a worker claims
  handed_block held_;                 // writer: the last block written, while the sink
                                      // may still read it
  bool scan_done_ = false;            // scan: no start follows
  bool writing_stopped_ = false;      // writer: nothing more is written, whatever comes
  int write_error_ = 0;               // writer: why it stopped, when a write failed
  // The earliest segment known to fail, or no_segment. Lowered by the worker
  // that fails and set by the writer when it stops, under mutex_; read
  // without it by the workers' sinks, which only need to learn it soon.
  std::atomic<std::uint64_t> first_failed_{no_segment};
  wait_lock maker_mutex_;  // see maker_mutex()
};

}  // namespace vostrel
