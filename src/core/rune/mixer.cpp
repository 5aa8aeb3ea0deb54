/*
 * Mixes every sound source into interleaved stereo 16-bit output and guards the shared mixer with
 * a poison flag. The worker installs sources under MixerLock, which poisons the mixer if an
 * exception escapes the locked section. The audio thread calls mixer_pull, which only try-locks
 * and renders in bounded blocks. The synth slot steps its MIDI player once per 64-frame slice, and
 * that slice position carries across pulls.
 */
#include "core/rune/mixer.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace tessel3 {

namespace {

// Clamped per-sample sum, so 30000 + 5000 gives 32767 instead of wrapping negative.
void add_block(int16_t* out, const int16_t* src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int32_t s = int32_t(out[i]) + int32_t(src[i]);
    out[i] = int16_t(std::clamp(s, -32768, 32767));
  }
}

// Stops mid-buffer when the last play ends, leaving the rest of out untouched; plays of -1 never
// reaches zero because only positive counts are decremented.
void render_pcm(PcmVoice& v, int16_t* out, size_t frames) {
  const size_t count = v.frames.size();
  if (count == 0 || v.plays == 0) return;
  // Covers a frames vector that shrank since position was saved.
  if (v.position >= count) v.position = 0;
  for (size_t i = 0; i < frames; ++i) {
    uint32_t frame = v.frames[size_t(v.position)];
    out[2 * i] = saturating_add(out[2 * i], int16_t(uint16_t(frame & 0xFFFF)));
    out[2 * i + 1] = saturating_add(out[2 * i + 1], int16_t(uint16_t(frame >> 16)));
    if (++v.position >= count) {
      v.position = 0;
      if (v.plays > 0 && --v.plays == 0) return;
    }
  }
}

void render_synth(SynthSlot& slot, uint32_t rate, int16_t* out, size_t frames) {
  if (!slot.synth) return;
  if (slot.slice_buffer.size() < 2 * kSynthSliceFrames) slot.slice_buffer.resize(2 * kSynthSliceFrames);
  // Milliseconds per slice, about 1.451 at 44,100 Hz (1000 / 44100 × 64); the max guards a zero
  // rate.
  const float slice_ms = (1000.0f / float(std::max<uint32_t>(rate, 1))) * float(kSynthSliceFrames);
  SynthSink sink(*slot.synth);
  size_t done = 0;
  while (done < frames) {
    // The player steps only at slice starts, so MIDI events land on 64-frame boundaries even when
    // a pull ends mid-slice.
    if (slot.slice_left == 0) {
      slot.slice_left = kSynthSliceFrames;
      if (slot.player && !slot.player->step(sink, slot.loop_count, slot.marker, slice_ms)) {
        // Freed by the worker at its next locked section, not here.
        slot.finished_player = std::move(slot.player);
      }
    }
    // With 100 frames wanted and a fresh slice, the first piece is 64 and the next 36, leaving 28
    // of the second slice for the next call.
    size_t piece = std::min<uint64_t>(frames - done, slot.slice_left);
    int16_t* buf = slot.slice_buffer.data();
    std::memset(buf, 0, 2 * piece * sizeof(int16_t));
    slot.synth->render(buf, 2 * piece);
    add_block(out + 2 * done, buf, 2 * piece);
    slot.slice_left -= piece;
    done += piece;
  }
}

}  // namespace

AudioMixer::AudioMixer(uint32_t output_rate) : rate(output_rate == 0 ? 44100 : output_rate) {
  scratch.reserve(kMixerScratchSamples);
}

SharedMixer mixer_new(uint32_t rate) {
  auto shared = std::make_shared<MixerShared>();
  shared->mixer = AudioMixer(rate);
  return shared;
}

// The count of exceptions in flight at construction lets the destructor tell normal exit from
// unwinding through the guarded section.
MixerLock::MixerLock(const SharedMixer& shared) : exceptions_(std::uncaught_exceptions()) {
  if (!shared) return;
  shared_ = shared.get();
  shared_->mutex.lock();
  // The lock is still held when the mixer is broken; only get() turns null.
  if (!shared_->broken.load(std::memory_order_relaxed)) mixer_ = &shared_->mixer;
}

MixerLock::~MixerLock() {
  if (!shared_) return;
  if (std::uncaught_exceptions() > exceptions_) shared_->broken.store(true);
  shared_->mutex.unlock();
}

void mixer_poison(const SharedMixer& shared) {
  if (shared) shared->broken.store(true);
}

bool mixer_poisoned(const SharedMixer& shared) { return !shared || shared->broken.load(); }

void mixer_render(AudioMixer& mixer, int16_t* out, size_t n) {
  // An odd count drops its last sample: n = 5 renders 4 samples, which is 2 frames.
  const size_t m = n & ~size_t(1);
  if (m == 0) return;
  const size_t f = m / 2;

  // FM output goes through the scratch buffer and is added with saturation; the other sources add
  // into out themselves.
  if (mixer.fm_player) {
    if (mixer.scratch.size() < m) mixer.scratch.resize(m, 0);
    std::memset(mixer.scratch.data(), 0, m * sizeof(int16_t));
    fm_player_render(*mixer.fm_player, mixer.scratch.data(), m);
    add_block(out, mixer.scratch.data(), m);
  }
  if (mixer.stream) music_stream_mix(*mixer.stream, out, m);
  if (mixer.synth_slot) render_synth(*mixer.synth_slot, mixer.rate, out, f);
  if (mixer.pcm_voice) render_pcm(*mixer.pcm_voice, out, f);
}

bool mixer_pull(SharedMixer& shared, int16_t* out, size_t frames) noexcept {
  const size_t samples = 2 * frames;
  // Zeroed first, so every false return leaves silence.
  if (samples) std::memset(out, 0, samples * sizeof(int16_t));
  MixerShared* s = shared.get();
  // A relaxed check skips the lock when the mixer is already broken; it is checked again after
  // locking because it may be set meanwhile.
  if (!s || s->broken.load(std::memory_order_relaxed)) return false;
  std::unique_lock lock(s->mutex, std::try_to_lock);
  if (!lock.owns_lock() || s->broken.load(std::memory_order_relaxed)) return false;
  try {
    for (size_t done = 0; done < frames;) {
      // Blocks of at most 4096 frames are 8192 samples, the scratch reserve, so scratch never
      // grows here; 10000 frames render as 4096, 4096 and 1808.
      size_t block = std::min(frames - done, kMixerBlockFrames);
      mixer_render(s->mixer, out + 2 * done, 2 * block);
      done += block;
    }
  } catch (...) {
    s->broken.store(true);
    // A partial render may have written samples before throwing.
    if (samples) std::memset(out, 0, samples * sizeof(int16_t));
    return false;
  }
  return true;
}

std::unique_ptr<MidiMusicPlayer> mixer_start_midi_player(SynthSlot& slot, std::unique_ptr<MidiMusicPlayer> player) {
  std::unique_ptr<MidiMusicPlayer> old = std::move(slot.player);
  if (slot.synth) {
    SynthSink sink(*slot.synth);
    // Notes are silenced only when a player is being replaced; the new player is reset before it
    // is installed.
    if (old) midi_all_off(sink);
    if (player) player->reset(sink);
  }
  slot.loop_count = 0;
  slot.marker = 0;
  // Zero makes the next render step the new player at once.
  slot.slice_left = 0;
  slot.player = std::move(player);
  return old;
}

std::unique_ptr<SynthSlot> synth_slot_new(std::unique_ptr<SoftSynth> synth) {
  auto slot = std::make_unique<SynthSlot>();
  slot->slice_buffer.assign(2 * kSynthSliceFrames, 0);
  slot->synth = std::move(synth);
  return slot;
}

void synth_sink_send(SoftSynth& synth, std::span<const uint8_t> message) { synth.send(message); }

void midi_all_off(MidiSink& sink) {
  // Channels 0 to 9 get controller 120 first, then controller 121.
  for (uint8_t c = 0; c < 10; ++c) {
    const uint8_t msg[3] = {uint8_t(0xB0 + c), 120, 0};
    sink.send(msg);
  }
  for (uint8_t c = 0; c < 10; ++c) {
    const uint8_t msg[3] = {uint8_t(0xB0 + c), 121, 0};
    sink.send(msg);
  }
}

}  // namespace tessel3
