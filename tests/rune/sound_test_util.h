// Helpers of the sound tests: game folders with sound archives, an FM piece
// with one sine voice, libsndfile-written tones, and pulling the mixer.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/game_id.h"
#include "core/gamefs.h"
#include "core/rune/mixer.h"
#include "core/rune/sound_engine.h"
#include "fixtures/dri_writer.h"
#include "fixtures/fm_music.h"
#include "fixtures/temp_dir.h"

namespace soundtest {

using namespace tessel3;

// One sine carrier on FM channel 0 playing A (439.26 Hz on the chip) for
// 8,192 ticks, looping.
inline std::vector<uint8_t> sine_piece() {
  fixtures::FmPiece piece;
  piece.voices.push_back(fixtures::fm_voice(7, 0,
                                            {fixtures::FmOp{0, 1, 0, 0, 31, 0, 0, 0, 0, 15},
                                             fixtures::FmOp{0, 1, 127}, fixtures::FmOp{0, 1, 127},
                                             fixtures::FmOp{0, 1, 127}},
                                            0x1));
  piece.parts[0] = fixtures::FmPart{{{0xF5, 0, 0xF2, 7, 0xF0, 4, 0x17, 0x00, 0x20}}, 0};
  return fixtures::build_fm_music(piece);
}

// A game folder; archives are written by the test before `open()`.
struct SoundGame {
  fixtures::TempDir dir;
  std::unique_ptr<GameFs> fs;
  GameIdentity identity;
  GameConfig config = config_default();
  std::unique_ptr<EngineSoundManager> sound;

  explicit SoundGame(uint8_t game = 50) {
    identity.game = game;
    config.fm = true;
  }
  void write(const fixtures::DriWriter& w) { w.write(dir); }
  EngineSoundManager& open() {
    fs = gamefs_new(dir.path());
    sound = std::make_unique<EngineSoundManager>(identity, config, *fs);
    return *sound;
  }
  // Pulls `frames` stereo frames from the mixer in 10 ms blocks.
  std::vector<int16_t> pull(size_t frames, size_t block = 480) {
    SharedMixer m = sound->mixer();
    std::vector<int16_t> out(2 * frames);
    for (size_t done = 0; done < frames;) {
      const size_t n = std::min(block, frames - done);
      mixer_pull(m, out.data() + 2 * done, n);
      done += n;
    }
    return out;
  }
};

using Clock = std::chrono::steady_clock;

// Renders during which a thread waited in the mixer's lock().
struct WaitCount {
  std::atomic<bool> counted{false};  // the render in progress is counted
  std::atomic<uint64_t> renders{0};
};

// A silent synthesizer for the mixer's synth slot. It renders under the
// mixer's lock for the puller; a render during which a thread waits in
// lock() counts once, as a render that thread waited through.
class WaiterWatch final : public SoftSynth {
 public:
  WaiterWatch(const YieldingMutex& mutex, std::shared_ptr<WaitCount> count) : mutex_(mutex), count_(std::move(count)) {}
  int32_t send(std::span<const uint8_t>) override { return 0; }
  void render(int16_t*, size_t) override {
    if (mutex_.waiters() > 0 && !count_->counted.exchange(true)) ++count_->renders;
  }

 private:
  const YieldingMutex& mutex_;
  std::shared_ptr<WaitCount> count_;
};

// Pulls 480-frame blocks without a pause until stopped. It also stops by
// itself at `deadline`, so that a worker starved of the lock gets it in the
// end and the test fails instead of hanging; and when a call of the game's
// thread has waited through more renders than it may (see begin_call).
class Puller {
 public:
  Puller(SharedMixer mixer, Clock::duration deadline)
      : mixer_(std::move(mixer)), thread_([this, end = Clock::now() + deadline] {
          std::vector<int16_t> block(2 * 480);
          while (!stop_.load()) {
            if (Clock::now() >= end) {
              timed_out_ = true;
              break;
            }
            waits_->counted = false;
            if (mixer_pull(mixer_, block.data(), 480)) {
              ++rendered_;
              if (std::any_of(block.begin(), block.end(), [](int16_t v) { return v != 0; })) ++sounding_;
              if (open_call_past_its_bound()) {
                overran_ = true;
                break;
              }
            }
            ++pulls_;
          }
        }) {}
  ~Puller() { stop(); }

  // Puts a WaiterWatch into the mixer's synth slot (in place of its
  // synthesizer: for tests that play no MIDI), so that calls can be bounded.
  void watch_waiters() {
    MixerLock lock(mixer_);
    if (AudioMixer* m = lock.get())
      m->synth_slot = synth_slot_new(std::make_unique<WaiterWatch>(mixer_->mutex, waits_));
  }
  // A call of the game's thread begins, which may wait through at most
  // `most_renders` renders (counted by the watch). The lock lets at most one
  // render go on while a thread waits in lock(), the one in progress when it
  // came, so a call waits through at most one per lock it takes, however the
  // threads are scheduled. Past the bound the puller stops for good: the call
  // gets the lock and returns, and the test fails at once.
  void begin_call(uint64_t most_renders) {
    call_most_ = most_renders;
    call_from_ = waits_->renders.load();
  }
  // The call ends; answers the renders it waited through.
  uint64_t end_call() {
    const uint64_t waited = waits_->renders.load() - call_from_.load();
    call_from_ = kNoCall;
    return waited;
  }
  // Still pulling: not stopped, not past its deadline nor a call's bound.
  bool pulling() const { return !stop_.load() && !timed_out_.load() && !overran_.load(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Waits (at most until the deadline) for a pull that rendered sound.
  bool wait_for_sound() const {
    while (sounding_.load() == 0 && !timed_out_.load()) std::this_thread::yield();
    return sounding_.load() > 0;
  }
  uint64_t pulls() const { return pulls_.load(); }
  uint64_t rendered() const { return rendered_.load(); }
  bool timed_out() const { return timed_out_.load(); }

 private:
  static constexpr uint64_t kNoCall = ~uint64_t{0};
  // Only this thread counts (inside its renders), so the count read here is
  // the newest and never behind the open call's start.
  bool open_call_past_its_bound() const {
    const uint64_t waited = waits_->renders.load();
    const uint64_t from = call_from_.load();
    return from != kNoCall && waited - from > call_most_.load();
  }

  SharedMixer mixer_;
  std::shared_ptr<WaitCount> waits_ = std::make_shared<WaitCount>();
  std::atomic<bool> stop_{false}, timed_out_{false}, overran_{false};
  std::atomic<uint64_t> pulls_{0}, rendered_{0}, sounding_{0};
  std::atomic<uint64_t> call_from_{kNoCall}, call_most_{0};
  std::thread thread_;
};

inline std::vector<double> left_of(const std::vector<int16_t>& s, size_t from_frame = 0) {
  std::vector<double> x;
  for (size_t i = 2 * from_frame; i < s.size(); i += 2) x.push_back(s[i]);
  return x;
}

// A tone written by libsndfile into memory in the given WAVE subformat.
struct MemWriter {
  std::vector<uint8_t> bytes;
  sf_count_t pos = 0;
};
inline sf_count_t mw_len(void* u) { return sf_count_t(static_cast<MemWriter*>(u)->bytes.size()); }
inline sf_count_t mw_seek(sf_count_t off, int whence, void* u) {
  auto* m = static_cast<MemWriter*>(u);
  sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : sf_count_t(m->bytes.size());
  m->pos = base + off;
  return m->pos;
}
inline sf_count_t mw_read(void* p, sf_count_t n, void* u) {
  auto* m = static_cast<MemWriter*>(u);
  sf_count_t avail = std::max<sf_count_t>(0, sf_count_t(m->bytes.size()) - m->pos);
  n = std::min(n, avail);
  std::memcpy(p, m->bytes.data() + m->pos, size_t(n));
  m->pos += n;
  return n;
}
inline sf_count_t mw_write(const void* p, sf_count_t n, void* u) {
  auto* m = static_cast<MemWriter*>(u);
  if (size_t(m->pos + n) > m->bytes.size()) m->bytes.resize(size_t(m->pos + n));
  std::memcpy(m->bytes.data() + m->pos, p, size_t(n));
  m->pos += n;
  return n;
}
inline sf_count_t mw_tell(void* u) { return static_cast<MemWriter*>(u)->pos; }

inline std::vector<int16_t> tone(double freq, int rate, double seconds, double amplitude) {
  std::vector<int16_t> s(size_t(rate * seconds));
  const double pi = std::acos(-1.0);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = int16_t(std::lround(amplitude * 32767.0 * std::sin(2 * pi * freq * double(i) / rate)));
  return s;
}

inline std::vector<uint8_t> sndfile_wave(const std::vector<int16_t>& mono, int rate, int subformat) {
  MemWriter mem;
  SF_VIRTUAL_IO io{mw_len, mw_seek, mw_read, mw_write, mw_tell};
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | subformat;
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &mem);
  if (!f) return {};
  sf_writef_short(f, mono.data(), sf_count_t(mono.size()));
  sf_close(f);
  return mem.bytes;
}

}  // namespace soundtest
