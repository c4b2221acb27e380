// wait_primitives_test.cpp - the lock and condition the expansion's threads
// wait on (on Windows the system's slim lock and condition variable).
#include "base/wait_primitives.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace vostrel {
namespace {

TEST(wait_primitives, a_held_lock_is_not_taken_by_another_thread) {
  wait_lock lock;
  bool taken_while_held = true;
  bool taken_after = false;
  {
    std::lock_guard<wait_lock> held(lock);
    std::thread other([&] {
      taken_while_held = lock.try_lock();
      if (taken_while_held) lock.unlock();
    });
    other.join();
  }
  std::thread other([&] {
    taken_after = lock.try_lock();
    if (taken_after) lock.unlock();
  });
  other.join();
  EXPECT_FALSE(taken_while_held);
  EXPECT_TRUE(taken_after);
}

// Two threads take turns by the count's parity, each waiting for its own:
// every turn needs the other thread's notify to wake it, and each sees the
// count the other left.
TEST(wait_primitives, turns_pass_back_and_forth_through_the_condition) {
  constexpr int turns = 2000;
  wait_lock lock;
  wait_condition changed;
  int count = 0;
  int out_of_turn = 0;
  auto take_turns = [&](int parity) {
    std::unique_lock<wait_lock> held(lock);
    for (;;) {
      changed.wait(held, [&] { return count >= turns || count % 2 == parity; });
      if (count >= turns) return;
      if (count % 2 != parity) ++out_of_turn;
      ++count;
      changed.notify_all();
    }
  };
  std::thread odd(take_turns, 1);
  take_turns(0);
  odd.join();
  EXPECT_EQ(count, turns);
  EXPECT_EQ(out_of_turn, 0);
}

}  // namespace
}  // namespace vostrel
