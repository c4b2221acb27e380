// wait_primitives_windows.cpp - the Windows lock and condition of
// wait_primitives.h, over the system's slim lock and condition variable.
#include "base/wait_primitives.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <new>

namespace vostrel {

namespace {

// The header keeps one word for each system object, made here in place.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && alignof(SRWLOCK) <= alignof(void*));
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*) &&
              alignof(CONDITION_VARIABLE) <= alignof(void*));

template <typename System>
System* system_object(unsigned char* storage) {
  return std::launder(reinterpret_cast<System*>(storage));
}

}  // namespace

wait_lock::wait_lock() { new (system_) SRWLOCK(SRWLOCK_INIT); }

void wait_lock::lock() { AcquireSRWLockExclusive(system_object<SRWLOCK>(system_)); }

bool wait_lock::try_lock() {
  return TryAcquireSRWLockExclusive(system_object<SRWLOCK>(system_)) != 0;
}

void wait_lock::unlock() { ReleaseSRWLockExclusive(system_object<SRWLOCK>(system_)); }

wait_condition::wait_condition() { new (system_) CONDITION_VARIABLE(CONDITION_VARIABLE_INIT); }

void wait_condition::sleep(wait_lock& lock) {
  // Without a time limit it fails only on a misuse of the lock.
  SleepConditionVariableSRW(system_object<CONDITION_VARIABLE>(system_),
                            system_object<SRWLOCK>(lock.system_), INFINITE, 0);
}

void wait_condition::notify_one() {
  WakeConditionVariable(system_object<CONDITION_VARIABLE>(system_));
}

void wait_condition::notify_all() {
  WakeAllConditionVariable(system_object<CONDITION_VARIABLE>(system_));
}

}  // namespace vostrel
