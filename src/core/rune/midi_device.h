// The queue through which the sound manager hands MIDI players to an external
// MIDI output instead of the built-in synthesizer. The worker is the only
// producer; one consumer thread takes the commands in order. Engines built by
// the interpreter get an empty handle: every operation then does nothing,
// answers false or reads as 0.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/rune/soft_synth.h"

namespace tessel3 {

enum class MidiCommandTag : uint8_t { Play = 0, Stop = 1, Quit = 2 };

struct MidiCommand {
  MidiCommandTag tag = MidiCommandTag::Quit;
  std::unique_ptr<MidiMusicPlayer> player;  // Play only
};

struct MidiDeviceQueue {
  // Guards `commands`. `broken` marks it poisoned: a poisoned queue takes no
  // more commands, and its consumer reads it as Quit.
  std::mutex mutex;
  std::condition_variable wake_signal;
  std::deque<MidiCommand> commands;
  std::atomic<bool> broken{false};
  // Incremented after every push (under the lock).
  std::atomic<uint32_t> wake{0};
  // Single words read without the lock by the sound manager's queries.
  std::atomic<uint32_t> play_number{0};  // of the player last queued; 0 after Stop
  std::atomic<uint32_t> loop_count{0};   // kept current by the consumer
  std::atomic<uint32_t> marker{0};       // kept current by the consumer
};

// An optional shared queue and the thread that consumes it. Releasing the
// handle shuts the device down (Quit, then the thread is joined).
struct MidiDeviceHandle {
  std::shared_ptr<MidiDeviceQueue> queue;
  std::thread consumer;

  MidiDeviceHandle() = default;
  MidiDeviceHandle(MidiDeviceHandle&&) noexcept = default;
  MidiDeviceHandle& operator=(MidiDeviceHandle&& other) noexcept;
  ~MidiDeviceHandle();

  bool present() const { return queue != nullptr; }
};

// A device whose consumer runs `consume` on its own thread. The consumer
// takes commands with midi_device_next and returns after Quit; an exception
// that leaves it is dropped without a message.
MidiDeviceHandle midi_device_new(std::function<void(MidiDeviceQueue&)> consume);

// Consumer side: waits for the next command and takes it. A poisoned queue
// answers Quit.
MidiCommand midi_device_next(MidiDeviceQueue& queue);

// Queues Play with the player; false (the player dropped) without a device.
// The play number is the player's own.
bool midi_device_play(MidiDeviceHandle& handle, std::unique_ptr<MidiMusicPlayer> player);
// Queues Stop; the device then reads as not playing.
void midi_device_stop(MidiDeviceHandle& handle);
// Queues Quit, joins the consumer thread and releases the queue.
void midi_device_shutdown(MidiDeviceHandle& handle);
uint32_t midi_device_play_number(const MidiDeviceHandle& handle);
uint32_t midi_device_loop_count(const MidiDeviceHandle& handle);
uint32_t midi_device_marker(const MidiDeviceHandle& handle);

// Marks the queue poisoned (tests and fault paths).
void midi_device_poison(const MidiDeviceHandle& handle);

}  // namespace tessel3
