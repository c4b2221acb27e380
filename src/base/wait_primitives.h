// wait_primitives.h - the lock and the condition the expansion's threads
// wait on. On Windows they are the system's slim lock and condition
// variable, which wait inside the process; the thread library's own, behind
// std::mutex and std::condition_variable there, make each wait a call out
// of it (under Wine, a call to the Wine server). Elsewhere they are
// std::mutex and std::condition_variable themselves.
//
// Both take the lock through std::lock_guard<wait_lock> and
// std::unique_lock<wait_lock>, and a condition is waited on with the
// unique_lock that holds its lock: wait(lock, pred), notify_all().
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace vostrel {

#ifdef _WIN32

// An exclusive, not recursive lock over an SRWLOCK, which needs no freeing.
class wait_lock {
 public:
  wait_lock() = default;
  wait_lock(const wait_lock&) = delete;
  wait_lock& operator=(const wait_lock&) = delete;

  void lock() { AcquireSRWLockExclusive(&lock_); }
  bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// A condition over a CONDITION_VARIABLE, which needs no freeing either.
class wait_condition {
 public:
  wait_condition() = default;
  wait_condition(const wait_condition&) = delete;
  wait_condition& operator=(const wait_condition&) = delete;

  // `lock` holds its lock, and holds it again on return. The system may
  // wake a waiter with nothing changed, so the predicate is checked again
  // after every wake.
  template <typename Predicate>
  void wait(std::unique_lock<wait_lock>& lock, Predicate pred) {
    while (!pred()) {
      // Without a time limit it fails only on a misuse of the lock.
      SleepConditionVariableSRW(&condition_, lock.mutex()->native(), INFINITE, 0);
    }
  }
  void notify_one() { WakeConditionVariable(&condition_); }
  void notify_all() { WakeAllConditionVariable(&condition_); }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

#else

using wait_lock = std::mutex;
using wait_condition = std::condition_variable;

#endif

}  // namespace vostrel
