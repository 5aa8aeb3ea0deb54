// The lock between threads that wait for it (the worker) and the host's audio
// thread, which must never wait and so only tries it.
//
// With a plain mutex the audio thread can starve a waiter: a host that pulls
// block after block lets the lock go and tries it again within nanoseconds,
// long before the woken waiter runs, so the waiter finds it taken, sleeps
// again, and the game's thread freezes for as long as the host keeps pulling.
// Here a waiter says so before it waits, and try_lock refuses while anyone
// does: once the audio thread lets go, the lock is the waiter's. A waiter thus
// waits for at most the one render that holds the lock, and the audio thread
// still never waits (a refused try gives its caller silence).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tessel3 {

class YieldingMutex {
 public:
  void lock() {
    waiting_.fetch_add(1);
    // Takes this thread off the waiters when lock() returns or throws.
    struct WithdrawWaiter {
      std::atomic<uint32_t>& waiting;
      ~WithdrawWaiter() { waiting.fetch_sub(1); }
    } withdraw{waiting_};
    mutex_.lock();
  }
  // False while the lock is held or a thread waits for it.
  bool try_lock() { return waiting_.load() == 0 && mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }
  // Threads inside lock(): waiting, or just taking the lock.
  uint32_t waiters() const { return waiting_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<uint32_t> waiting_{0};
};

}  // namespace tessel3
