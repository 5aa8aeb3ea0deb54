// The lock between the worker, which waits for it, and the host's audio
// thread, which only tries it. Threaded: run under TSan too (label tsan).
#include "core/rune/yielding_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "fixtures/bounded_wait.h"

using fixtures::kWaitBound;
using fixtures::wait_within;
using tessel3::YieldingMutex;

namespace {

// One round's lock and flags, shared with its threads so that a thread left
// stuck in the lock by a fault can be let go of without dangling references.
struct Round {
  YieldingMutex mutex;
  std::atomic<bool> waiter_has_it{false}, waiter_done{false};
  std::atomic<bool> third_trying{false}, third_through{false}, third_done{false};
  std::atomic<int> tries_won_first{0};

  // Tries until the waiter is through, the way a host pulls block after
  // block, counting the tries that won the lock before the waiter had it.
  // False when the waiter is not through within the bound.
  bool try_until_the_waiter_is_through() {
    return wait_within([&] {
      if (mutex.try_lock()) {
        if (!waiter_has_it.load()) ++tries_won_first;
        mutex.unlock();
      }
      return waiter_done.load();
    });
  }
};

// Joins a thread that finished its work within the bound; one still stuck
// in the lock is detached (it holds the round alive itself).
void finish(std::thread& thread, const std::atomic<bool>& done) {
  if (!thread.joinable()) return;
  if (wait_within([&] { return done.load(); })) {
    thread.join();
  } else {
    thread.detach();
  }
}

// One thread holds the lock and a second blocks in lock(), where it must be
// counted as waiting. A third thread starts trying; then the holder lets go
// and tries too. The lock must be the waiter's before any try wins it. With
// a plain mutex a try lands in the moment between the unlock and the woken
// waiter's run; the rounds are there in case the waiter happens to be
// quicker once. Every wait is bounded, so a fault fails within seconds.
TEST(YieldingMutex, ATryIsRefusedWhileAThreadWaitsAndTheWaiterGetsTheLockFirst) {
  constexpr int kRounds = 50;
  std::shared_ptr<Round> s;
  for (int round = 0; round < kRounds; ++round) {
    s = std::make_shared<Round>();
    s->mutex.lock();
    std::thread waiter([s] {
      s->mutex.lock();
      s->waiter_has_it = true;
      s->mutex.unlock();
      s->waiter_done = true;
    });
    const bool counted = wait_within([&] { return s->mutex.waiters() != 0; });
    std::thread third;
    bool third_started = false;
    if (counted) {
      third = std::thread([s] {
        s->third_trying = true;
        s->third_through = s->try_until_the_waiter_is_through();
        s->third_done = true;
      });
      third_started = wait_within([&] { return s->third_trying.load(); });
    }
    s->mutex.unlock();
    const bool through = s->try_until_the_waiter_is_through();
    finish(third, s->third_done);
    finish(waiter, s->waiter_done);

    ASSERT_TRUE(counted) << "round " << round << ": a thread blocked in lock() was not counted as waiting within "
                         << kWaitBound.count() << " s, so a try could take the lock from under it";
    ASSERT_TRUE(third_started) << "round " << round << ": the trying thread did not start";
    ASSERT_TRUE(through) << "round " << round << ": the waiter did not get the lock within " << kWaitBound.count()
                         << " s of its release";
    EXPECT_TRUE(s->third_through.load()) << "round " << round << ": the trying thread did not see the waiter through";
    EXPECT_EQ(s->tries_won_first.load(), 0) << "round " << round << ": a try took the lock the waiter waited for";
    EXPECT_EQ(s->mutex.waiters(), 0u) << "round " << round << ": the waiter was not withdrawn";
    if (::testing::Test::HasFailure()) return;
  }
  // Nobody waits: a try takes the lock.
  ASSERT_TRUE(s->mutex.try_lock());
  s->mutex.unlock();
}

}  // namespace
