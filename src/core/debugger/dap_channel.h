// The channel that carries the protocol client's messages from the thread
// that reads them to the interpreter's worker thread. Each message is one
// JSON text, or a message without text: the client's input has ended. It is
// bounded (at most kDapChannelCapacity texts wait in it; a sender blocks when
// it is full), or a rendezvous channel (capacity 0: a send waits until the
// message was taken). The worker only receives, in three forms: without
// waiting, until a deadline, or without limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tessel3 {

inline constexpr size_t kDapChannelCapacity = 1024;

// A channel message: a JSON text, or nothing for the end of input.
using DapMessage = std::optional<std::string>;

namespace dap_detail {
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable readable;  // a message arrived or the senders left
  std::condition_variable writable;  // a message was taken or the receiver left
  std::deque<DapMessage> queue;
  size_t capacity = kDapChannelCapacity;
  size_t senders = 0;
  bool receiver_alive = true;
  bool sending_closed = false;
  uint64_t taken = 0;  // messages taken so far (rendezvous sends wait on it)
  uint64_t sent = 0;
};
}  // namespace dap_detail

// The sending end; copies share the channel, which counts as closed for the
// receiver once every copy is gone.
class DapSender {
 public:
  DapSender() = default;
  explicit DapSender(std::shared_ptr<dap_detail::ChannelCore> core);
  DapSender(const DapSender& other);
  DapSender& operator=(const DapSender& other);
  DapSender(DapSender&& other) noexcept;
  DapSender& operator=(DapSender&& other) noexcept;
  ~DapSender();

  // Blocks while the channel is full. False when the receiver is gone (the
  // message is dropped then).
  bool send(DapMessage message);
  // Drops this end now.
  void reset();
  // Refuses every send from now on, through any copy, and wakes a sender
  // blocked on a full channel (a reader thread being stopped). What is
  // already queued stays for the receiver. Safe from any thread.
  void close_sending();

 private:
  std::shared_ptr<dap_detail::ChannelCore> core_;
};

enum class DapReceiveStatus { Message, Empty, TimedOut, Disconnected };

struct DapReceived {
  DapReceiveStatus status = DapReceiveStatus::Empty;
  DapMessage message;  // set when status is Message
};

// The receiving end; dropping it wakes and refuses every sender.
class DapReceiver {
 public:
  DapReceiver() = default;
  explicit DapReceiver(std::shared_ptr<dap_detail::ChannelCore> core) : core_(std::move(core)) {}
  DapReceiver(const DapReceiver&) = delete;
  DapReceiver& operator=(const DapReceiver&) = delete;
  DapReceiver(DapReceiver&& other) noexcept = default;
  DapReceiver& operator=(DapReceiver&& other) noexcept;
  ~DapReceiver();

  // Message, Empty, or Disconnected (empty and every sender gone).
  DapReceived try_receive();
  // Message, TimedOut, or Disconnected.
  DapReceived receive_until(std::chrono::steady_clock::time_point deadline);
  // Message or Disconnected.
  DapReceived receive();
  bool valid() const { return core_ != nullptr; }

 private:
  std::shared_ptr<dap_detail::ChannelCore> core_;
  DapReceived take_locked(std::unique_lock<std::mutex>& lock);
  void close();
};

struct DapChannel {
  DapSender sender;
  DapReceiver receiver;
};

// capacity 0 makes a rendezvous channel; larger values are clamped to
// kDapChannelCapacity.
DapChannel dap_channel(size_t capacity = kDapChannelCapacity);

}  // namespace tessel3
