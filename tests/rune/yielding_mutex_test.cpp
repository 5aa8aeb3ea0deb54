// The lock between the worker, which waits for it, and the host's audio
// thread, which only tries it. Threaded: run under TSan too (label tsan).
#include "core/rune/yielding_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using tessel3::YieldingMutex;

namespace {

// One thread holds the lock and a second blocks in lock(). A third thread's
// try is refused; then the holder lets go, and it and the third thread try in
// a tight loop, the way a host pulls block after block. The lock must be the
// waiter's before any try wins it. With a plain mutex a try lands in the
// moment between the unlock and the woken waiter's run; the rounds are there
// in case the waiter happens to be quicker once.
TEST(YieldingMutex, ATryIsRefusedWhileAThreadWaitsAndTheWaiterGetsTheLockFirst) {
  constexpr int kRounds = 50;
  YieldingMutex mutex;
  for (int round = 0; round < kRounds; ++round) {
    mutex.lock();
    std::atomic<bool> waiter_has_it{false}, waiter_done{false}, third_tried{false}, third_refused{false};
    std::atomic<int> tries_won_first{0};
    // Tries until the waiter is through; counts the tries that won the lock
    // before the waiter had it.
    auto try_until_the_waiter_is_through = [&] {
      while (!waiter_done.load()) {
        if (mutex.try_lock()) {
          if (!waiter_has_it.load()) ++tries_won_first;
          mutex.unlock();
        }
      }
    };
    std::thread waiter([&] {
      mutex.lock();
      waiter_has_it = true;
      mutex.unlock();
      waiter_done = true;
    });
    while (mutex.waiters() == 0) std::this_thread::yield();

    std::thread third([&] {
      if (mutex.try_lock()) {
        mutex.unlock();
      } else {
        third_refused = true;
      }
      third_tried = true;
      try_until_the_waiter_is_through();
    });
    while (!third_tried.load()) std::this_thread::yield();
    mutex.unlock();
    try_until_the_waiter_is_through();
    third.join();
    waiter.join();

    EXPECT_TRUE(third_refused.load()) << "round " << round;
    EXPECT_EQ(tries_won_first.load(), 0) << "round " << round << ": a try took the lock the waiter waited for";
    EXPECT_EQ(mutex.waiters(), 0u) << "round " << round << ": the waiter was not withdrawn";
    if (::testing::Test::HasFailure()) return;
  }
  // Nobody waits: a try takes the lock.
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
