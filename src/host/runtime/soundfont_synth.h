// The SoundFont synthesizer binding: the factory that loads a SoundFont and
// makes a synthesizer for a sample rate, the SoftSynth around one
// synthesizer, the process-wide slot in which the host side registers the
// factory, and the path of the SoundFont loaded last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/runtime/mixer_ref.h"
#include "sfsynth/sfsynth.h"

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

// The text for an error code of the SoundFont synthesizer (1..5; anything
// else is "unknown error").
const char* soundfont_error_message(int code);

// The path of the SoundFont loaded last, if any.
std::optional<std::string> soundfont_last_path();
// Forgets it (tests).
void soundfont_clear_last_path();

// One synthesizer instance as a SoftSynth; dropping it frees the instance.
class SoundFontSynth final : public SoftSynth {
 public:
  SoundFontSynth(std::string path, SfSynth* synth, int32_t rate);
  ~SoundFontSynth() override;
  SoundFontSynth(const SoundFontSynth&) = delete;
  SoundFontSynth& operator=(const SoundFontSynth&) = delete;

  int32_t send(std::span<const uint8_t> message) override;
  void render(int16_t* out, size_t n) override;

  const std::string& path() const { return path_; }
  SfSynth* synth() const { return synth_; }
  int32_t rate() const { return rate_; }

 private:
  std::string path_;
  SfSynth* synth_ = nullptr;
  int32_t rate_ = 0;
};

// Slices of the renderer: at most this many samples per call.
inline constexpr size_t kSoundFontRenderSlice = 32768;
using SoundFontRenderFn = void (*)(SfSynth*, int16_t*, int, int) noexcept;
// Renders n interleaved samples through `render` in slices, replacing them.
void soundfont_render(SfSynth* synth, int16_t* out, size_t n, SoundFontRenderFn render = sf_synth_render_i16);

// The factory: loads the file (cache budget 0: the default), makes one
// instance at gain 0 dB and remembers the path. Failures write one warning
// line to the standard error stream and give none.
std::unique_ptr<SoftSynth> open_soundfont_synth(const std::string& path, int32_t rate);

}  // namespace tessel3
