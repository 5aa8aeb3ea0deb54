/*
 * Implements both channel ends over one shared core guarded by a single mutex. Each DapSender
 * counts itself in the core, so the receiver reports Disconnected only after the queue drains and
 * every sender has been reset or destroyed. Senders wait on writable for room or for their message
 * to be taken; the receiver waits on readable for a message or for the last sender to leave.
 */
#include "core/debugger/dap_channel.h"

#include <algorithm>

namespace tessel3 {

using dap_detail::ChannelCore;

DapChannel dap_channel(size_t capacity) {
  auto core = std::make_shared<ChannelCore>();
  core->capacity = std::min(capacity, kDapChannelCapacity);
  DapChannel c;
  c.sender = DapSender(core);
  c.receiver = DapReceiver(core);
  return c;
}

DapSender::DapSender(std::shared_ptr<ChannelCore> core) : core_(std::move(core)) {
  if (core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
}

// Delegates to the core constructor so the copy is counted as one more sender.
DapSender::DapSender(const DapSender& other) : DapSender(other.core_) {}

DapSender& DapSender::operator=(const DapSender& other) {
  if (this != &other) {
    reset();
    *this = DapSender(other.core_);
  }
  return *this;
}

// A move hands over the existing count without changing it; the moved-from end holds no core, so
// its reset() and destructor do nothing.
DapSender::DapSender(DapSender&& other) noexcept : core_(std::move(other.core_)) {}

DapSender& DapSender::operator=(DapSender&& other) noexcept {
  if (this != &other) {
    reset();
    core_ = std::move(other.core_);
  }
  return *this;
}

DapSender::~DapSender() { reset(); }

void DapSender::reset() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    --core_->senders;
  }
  // Wakes a receiver blocked in receive() or receive_until() so it can see that the last sender
  // left.
  core_->readable.notify_all();
  core_.reset();
}

void DapSender::close_sending() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->sending_closed = true;
  }
  core_->writable.notify_all();
}

bool DapSender::send(DapMessage message) {
  if (!core_) return false;
  ChannelCore& c = *core_;
  std::unique_lock lock(c.mutex);
  // With capacity 0 one message may still sit in the queue, so room is at least 1.
  const size_t room = std::max<size_t>(c.capacity, 1);
  c.writable.wait(lock, [&] { return !c.receiver_alive || c.sending_closed || c.queue.size() < room; });
  if (!c.receiver_alive || c.sending_closed) return false;
  c.queue.push_back(std::move(message));
  // Messages are taken in FIFO order, so this message is the one that raises taken to mine; for
  // example, the fifth message sent waits until taken reaches 5.
  const uint64_t mine = ++c.sent;
  c.readable.notify_one();
  if (c.capacity == 0) {
    // A rendezvous: the send completes when the receiver has taken it.
    c.writable.wait(lock, [&] { return !c.receiver_alive || c.sending_closed || c.taken >= mine; });
    // False when the receiver left first; close() cleared the queue, so the message was not
    // delivered.
    return c.taken >= mine;
  }
  return true;
}

DapReceiver& DapReceiver::operator=(DapReceiver&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}

DapReceiver::~DapReceiver() { close(); }

void DapReceiver::close() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->queue.clear();
  }
  core_->writable.notify_all();
  core_.reset();
}

DapReceived DapReceiver::take_locked(std::unique_lock<std::mutex>& lock) {
  ChannelCore& c = *core_;
  DapReceived r;
  r.status = DapReceiveStatus::Message;
  r.message = std::move(c.queue.front());
  c.queue.pop_front();
  // Advancing taken releases a rendezvous sender waiting for this message; the lock is released
  // before the writers are woken.
  ++c.taken;
  lock.unlock();
  c.writable.notify_all();
  return r;
}

DapReceived DapReceiver::try_receive() {
  if (!core_) return {DapReceiveStatus::Disconnected, std::nullopt};
  std::unique_lock lock(core_->mutex);
  if (!core_->queue.empty()) return take_locked(lock);
  if (core_->senders == 0) return {DapReceiveStatus::Disconnected, std::nullopt};
  return {DapReceiveStatus::Empty, std::nullopt};
}

DapReceived DapReceiver::receive_until(std::chrono::steady_clock::time_point deadline) {
  if (!core_) return {DapReceiveStatus::Disconnected, std::nullopt};
  ChannelCore& c = *core_;
  std::unique_lock lock(c.mutex);
  const bool ready = c.readable.wait_until(lock, deadline, [&] { return !c.queue.empty() || c.senders == 0; });
  if (!c.queue.empty()) return take_locked(lock);
  if (c.senders == 0) return {DapReceiveStatus::Disconnected, std::nullopt};
  (void)ready;
  return {DapReceiveStatus::TimedOut, std::nullopt};
}

DapReceived DapReceiver::receive() {
  if (!core_) return {DapReceiveStatus::Disconnected, std::nullopt};
  ChannelCore& c = *core_;
  std::unique_lock lock(c.mutex);
  c.readable.wait(lock, [&] { return !c.queue.empty() || c.senders == 0; });
  if (!c.queue.empty()) return take_locked(lock);
  return {DapReceiveStatus::Disconnected, std::nullopt};
}

}  // namespace tessel3
