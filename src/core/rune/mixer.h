// The one mixing state through which all sound leaves the engine. The sound
// manager puts sources in and takes them out on the worker thread; the host's
// audio thread pulls interleaved stereo 16-bit samples through mixer_pull,
// which only ever try-locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/rune/music_decoder.h"
#include "core/rune/soft_synth.h"
#include "core/rune/yielding_mutex.h"
#include "fm/rune_opna.h"

namespace tessel3 {

// The one PCM effect voice. Frames: left sample in bits 0-15, right in 16-31.
struct PcmVoice {
  std::vector<uint32_t> frames;
  uint64_t position = 0;  // next frame
  int32_t plays = 0;      // plays left; -1 endless, 0 finished
};

// The MIDI synthesizer and the music player that drives it.
struct SynthSlot {
  std::vector<int16_t> slice_buffer;  // made with room for one 64-frame slice
  std::unique_ptr<SoftSynth> synth;
  std::unique_ptr<MidiMusicPlayer> player;
  uint64_t slice_left = 0;  // frames left in the current 64-frame slice
  uint32_t loop_count = 0;
  uint32_t marker = 0;
  // A player that finished during a render waits here so that the worker,
  // not the audio thread, frees it.
  std::unique_ptr<MidiMusicPlayer> finished_player;
};

// Samples in the render's blocks: buffers made with this much room never grow
// while pulls stay within kMixerBlockFrames per block.
inline constexpr size_t kMixerScratchSamples = 8192;
inline constexpr size_t kMixerBlockFrames = 4096;
inline constexpr size_t kSynthSliceFrames = 64;

struct AudioMixer {
  AudioMixer() : AudioMixer(44100) {}
  explicit AudioMixer(uint32_t output_rate);

  std::vector<int16_t> scratch;  // FM work buffer
  std::unique_ptr<FmMusicPlayer> fm_player;
  std::unique_ptr<MusicStream> stream;
  std::unique_ptr<PcmVoice> pcm_voice;
  std::unique_ptr<SynthSlot> synth_slot;
  uint32_t rate = 44100;
};

// An AudioMixer behind its mutex. `broken` is the poisoned state: set when an
// exception leaves a locked section (or by a test); a broken mixer is never
// rendered and the sound manager treats it as holding no source. The audio
// thread's pull gives way to a worker that waits for the lock.
struct MixerShared {
  YieldingMutex mutex;
  AudioMixer mixer;
  std::atomic<bool> broken{false};
};
using SharedMixer = std::shared_ptr<MixerShared>;

// A fresh mixer at rate (0 means 44,100) with no sources.
SharedMixer mixer_new(uint32_t rate = 44100);

// Worker-side lock. get() is null when the mixer is poisoned (or absent). An
// exception that leaves the guarded section poisons the mixer.
class MixerLock {
 public:
  explicit MixerLock(const SharedMixer& shared);
  ~MixerLock();
  MixerLock(const MixerLock&) = delete;
  MixerLock& operator=(const MixerLock&) = delete;

  AudioMixer* get() const { return mixer_; }
  bool poisoned() const { return mixer_ == nullptr; }

 private:
  MixerShared* shared_ = nullptr;
  AudioMixer* mixer_ = nullptr;
  int exceptions_ = 0;
};

// Marks the mixer poisoned (tests and fault paths).
void mixer_poison(const SharedMixer& shared);
bool mixer_poisoned(const SharedMixer& shared);

// Adds every source into out: n interleaved stereo samples (an odd n leaves
// the last sample alone). The caller holds the lock and zeroed out.
void mixer_render(AudioMixer& mixer, int16_t* out, size_t n);

// The audio thread's entry: fills `frames` stereo frames (2 * frames
// samples). Only tries the lock: when it is busy (or the worker waits for
// it), the mixer is poisoned or absent, the buffer is zeroed at once and the
// answer is false. Renders in blocks of at most kMixerBlockFrames, so it does
// not allocate. Never throws; an exception inside the render poisons the
// mixer.
bool mixer_pull(SharedMixer& shared, int16_t* out, size_t frames) noexcept;

// Installs a player into the slot (under the lock). Answers the player it
// replaced, to be dropped after the lock is released.
std::unique_ptr<MidiMusicPlayer> mixer_start_midi_player(SynthSlot& slot, std::unique_ptr<MidiMusicPlayer> player);

// A synth slot around a synthesizer, with its slice buffer made.
std::unique_ptr<SynthSlot> synth_slot_new(std::unique_ptr<SoftSynth> synth);

// The MidiSink over a synthesizer; results of send are ignored.
class SynthSink final : public MidiSink {
 public:
  explicit SynthSink(SoftSynth& synth) : synth_(synth) {}
  void send(std::span<const uint8_t> message) override { synth_.send(message); }

 private:
  SoftSynth& synth_;
};
void synth_sink_send(SoftSynth& synth, std::span<const uint8_t> message);

// Signed 16-bit addition clamped to -32,768 .. 32,767.
inline int16_t saturating_add(int16_t a, int16_t b) {
  int32_t s = int32_t(a) + int32_t(b);
  return int16_t(s < -32768 ? -32768 : (s > 32767 ? 32767 : s));
}

}  // namespace tessel3
