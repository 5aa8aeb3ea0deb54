// The process-wide slot of the SoundFont synthesizer factory. The worker
// looks it up when a configuration names a SoundFont; the host side
// registers the factory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/runtime/mixer_ref.h"

namespace tessel3 {

// Loads the SoundFont at path and makes a synthesizer for the rate; none on
// failure.
using SoundFontFactory = std::function<std::unique_ptr<SoftSynth>(const std::string& path, int32_t rate)>;

struct SoundFontFactorySlot {
  std::mutex mutex;
  SoundFontFactory factory;  // empty until registered
};

SoundFontFactorySlot& soundfont_factory_slot();

// A copy of the registered factory (empty when none).
inline SoundFontFactory registered_soundfont_factory() {
  SoundFontFactorySlot& slot = soundfont_factory_slot();
  std::lock_guard lock(slot.mutex);
  return slot.factory;
}

// Replaces the registered factory (an empty one clears the slot).
inline void register_soundfont_factory(SoundFontFactory factory) {
  SoundFontFactorySlot& slot = soundfont_factory_slot();
  std::lock_guard lock(slot.mutex);
  slot.factory = std::move(factory);
}

}  // namespace tessel3
