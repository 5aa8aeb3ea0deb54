/*
 * Carries commands from one producing thread to a consumer thread that drives an external MIDI
 * output. The handle owns the shared queue and the consumer thread; push appends under the mutex
 * and wakes the consumer, which takes commands in order through midi_device_next. Shutdown pushes
 * Quit, joins the thread and only then releases the queue.
 */
#include "core/rune/midi_device.h"

#include <utility>

namespace tessel3 {

namespace {

// Pushes a command unless the queue is poisoned; a refused command (and its
// player) is dropped after the lock is released.
void push(MidiDeviceQueue& q, MidiCommand command) {
  // Declared before the lock guard, so it is destroyed after the guard and outside the lock.
  MidiCommand refused;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.broken.load()) {
      refused = std::move(command);
    } else {
      q.commands.push_back(std::move(command));
      q.wake.fetch_add(1);
      q.wake_signal.notify_one();
    }
  }
}

}  // namespace

MidiDeviceHandle& MidiDeviceHandle::operator=(MidiDeviceHandle&& other) noexcept {
  if (this != &other) {
    // Joins the old consumer first, since assigning to a std::thread that is still joinable calls
    // std::terminate.
    midi_device_shutdown(*this);
    queue = std::move(other.queue);
    consumer = std::move(other.consumer);
  }
  return *this;
}

MidiDeviceHandle::~MidiDeviceHandle() { midi_device_shutdown(*this); }

MidiDeviceHandle midi_device_new(std::function<void(MidiDeviceQueue&)> consume) {
  MidiDeviceHandle handle;
  handle.queue = std::make_shared<MidiDeviceQueue>();
  // The thread holds its own copy of the shared pointer, so the queue stays alive after a detached
  // handle releases it.
  handle.consumer = std::thread([queue = handle.queue, consume = std::move(consume)] {
    try {
      if (consume) consume(*queue);
    } catch (...) {
      // A failing device ends quietly; the engine keeps running.
    }
  });
  return handle;
}

MidiCommand midi_device_next(MidiDeviceQueue& q) {
  std::unique_lock<std::mutex> lock(q.mutex);
  q.wake_signal.wait(lock, [&] { return q.broken.load() || !q.commands.empty(); });
  if (q.broken.load()) return MidiCommand{};
  MidiCommand command = std::move(q.commands.front());
  q.commands.pop_front();
  return command;
}

bool midi_device_play(MidiDeviceHandle& handle, std::unique_ptr<MidiMusicPlayer> player) {
  if (!handle.queue) return false;
  // Stored before the push, so the play-number query answers for the new player at once; a null
  // player stores 0.
  handle.queue->play_number.store(player ? player->play_number() : 0);
  push(*handle.queue, MidiCommand{MidiCommandTag::Play, std::move(player)});
  return true;
}

void midi_device_stop(MidiDeviceHandle& handle) {
  if (!handle.queue) return;
  handle.queue->play_number.store(0);
  push(*handle.queue, MidiCommand{MidiCommandTag::Stop, nullptr});
}

void midi_device_shutdown(MidiDeviceHandle& handle) {
  if (handle.queue) push(*handle.queue, MidiCommand{MidiCommandTag::Quit, nullptr});
  if (handle.consumer.joinable()) {
    // Joining from the consumer's own thread would throw, so the thread is detached instead.
    if (handle.consumer.get_id() == std::this_thread::get_id()) {
      handle.consumer.detach();  // the consumer released its own handle
    } else {
      handle.consumer.join();
    }
  }
  handle.queue.reset();
}

uint32_t midi_device_play_number(const MidiDeviceHandle& handle) {
  return handle.queue ? handle.queue->play_number.load() : 0;
}
uint32_t midi_device_loop_count(const MidiDeviceHandle& handle) {
  return handle.queue ? handle.queue->loop_count.load() : 0;
}
uint32_t midi_device_marker(const MidiDeviceHandle& handle) { return handle.queue ? handle.queue->marker.load() : 0; }

void midi_device_poison(const MidiDeviceHandle& handle) {
  if (!handle.queue) return;
  {
    // Set under the mutex so that a consumer between its predicate check and its wait cannot miss
    // the notify_all.
    std::lock_guard<std::mutex> lock(handle.queue->mutex);
    handle.queue->broken.store(true);
  }
  handle.queue->wake_signal.notify_all();
}

}  // namespace tessel3
