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
//
// This header includes no system header, so that the layers above stay
// free of them: the Windows calls are made in wait_primitives_windows.cpp,
// over storage of the system objects' size kept here.
#pragma once

#include <mutex>
#ifndef _WIN32
#include <condition_variable>
#endif

namespace vostrel {

#ifdef _WIN32

// An exclusive, not recursive lock over an SRWLOCK, which needs no freeing.
class wait_lock {
 public:
  wait_lock();
  wait_lock(const wait_lock&) = delete;
  wait_lock& operator=(const wait_lock&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  friend class wait_condition;
  alignas(void*) unsigned char system_[sizeof(void*)];  // the SRWLOCK: one word
};

// A condition over a CONDITION_VARIABLE, which needs no freeing either.
class wait_condition {
 public:
  wait_condition();
  wait_condition(const wait_condition&) = delete;
  wait_condition& operator=(const wait_condition&) = delete;

  // `lock` holds its lock, and holds it again on return. The system may
  // wake a waiter with nothing changed, so the predicate is checked again
  // after every wake.
  template <typename Predicate>
  void wait(std::unique_lock<wait_lock>& lock, Predicate pred) {
    while (!pred()) sleep(*lock.mutex());
  }
  void notify_one();
  void notify_all();

 private:
  void sleep(wait_lock& lock);                          // until woken, `lock` let go meanwhile
  alignas(void*) unsigned char system_[sizeof(void*)];  // the CONDITION_VARIABLE: one word
};

#else

using wait_lock = std::mutex;
using wait_condition = std::condition_variable;

#endif

}  // namespace vostrel
