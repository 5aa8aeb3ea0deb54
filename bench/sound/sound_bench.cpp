// One 10 ms pull (480 frames at 48 kHz) of a mixer holding an FM piece, a
// looping effect and a synth slot with 16 notes sounding on the Debian SF2
// font; the same with an MP3 stream at 44,100 Hz converted to 48,000 Hz
// added (the worst pull, the one that decodes, reported apart as worst_us);
// the same with the MIDI-mode player stepping a piece on every music
// channel; and, reported apart, the pull in which a note of a compressed
// font first decodes its sample. Goal: at most 1 ms per pull.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/rune/midi_player.h"
#include "core/rune/mixer.h"
#include "fixtures/busy_midi_piece.h"
#include "fixtures/early_music.h"
#include "fixtures/fm_music.h"
#include "fixtures/stream_files.h"
#include "sfsynth/sfsynth.h"

namespace {

using namespace tessel3;

constexpr const char* kSf2 = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr uint32_t kRate = 48000;

class SfSoftSynth final : public SoftSynth {
 public:
  explicit SfSoftSynth(SfSynth* s) : s_(s) {}
  ~SfSoftSynth() override { sf_synth_free(s_); }
  int32_t send(std::span<const uint8_t> m) override { return sf_synth_midi_message(s_, m.data(), m.size()); }
  void render(int16_t* out, size_t n) override { sf_synth_render_i16(s_, out, int(n / 2), 0); }

 private:
  SfSynth* s_;
};

// A 10-second MP3 tone written to a temporary file for the stream.
std::string mp3_file() {
  char name[] = "/tmp/sound_bench_XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return {};
  const auto bytes = fixtures::mp3_bytes(fixtures::two_halves(440, 660, 44100, 10.0, 0.4));
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  ::close(fd);
  return ok ? std::string(name) : std::string();
}

void pull_10ms(benchmark::State& state, bool with_stream) {
  int err = 0;
  SfFont* font = sf_load_file(kSf2, 0, &err);
  if (!font) {
    state.SkipWithError("Debian SF2 font not installed");
    return;
  }
  SfSynth* synth = sf_synth_new(font, int(kRate), &err, 0.0f);
  sf_font_release(font);
  if (!synth) {
    state.SkipWithError("no synthesizer");
    return;
  }
  SharedMixer mixer = mixer_new(kRate);
  {
    MixerLock lock(mixer);
    AudioMixer& m = *lock.get();
    const auto music = fixtures::build_fm_music(fixtures::fm_demo_piece());
    m.fm_player = fm_player_new(kRate, music);
    auto voice = std::make_unique<PcmVoice>();
    for (int i = 0; i < 4800; ++i) {
      const auto v = int16_t(8000 * std::sin(2 * 3.14159265 * 440.0 * i / kRate));
      voice->frames.push_back(uint32_t(uint16_t(v)) | (uint32_t(uint16_t(v)) << 16));
    }
    voice->plays = -1;
    m.pcm_voice = std::move(voice);
    m.synth_slot = synth_slot_new(std::make_unique<SfSoftSynth>(synth));
    if (with_stream) {
      const std::string path = mp3_file();
      m.stream = music_stream_new(path, 0, kRate);
      ::unlink(path.c_str());  // the open stream keeps reading it
    }
    for (int k = 0; k < 16; ++k) {
      const uint8_t ch = uint8_t(k % 9);
      const uint8_t prog[2] = {uint8_t(0xC0 | ch), uint8_t(k * 5)};
      const uint8_t on[3] = {uint8_t(0x90 | ch), uint8_t(48 + 2 * k), 100};
      m.synth_slot->synth->send(prog);
      m.synth_slot->synth->send(on);
    }
  }
  if (with_stream && !mixer->mixer.stream) {
    state.SkipWithError("MP3 stream could not be made");
    return;
  }
  std::vector<int16_t> out(2 * 480);
  // Thread CPU time per pull, so that the worst pull is the costliest one
  // and not one the scheduler interrupted. Pulls that decoded are counted
  // apart.
  auto cpu_us = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
  };
  // A few pulls first: the synthesizer's first notes fill its sample cache.
  for (int i = 0; i < 20; ++i) mixer_pull(mixer, out.data(), 480);
  double worst = 0, decoding_sum = 0, decoding_worst = 0;
  uint64_t decoding_pulls = 0;
  const MusicStream* stream = mixer->mixer.stream.get();  // only this thread uses the mixer
  for (auto _ : state) {
    const uint64_t decoded = stream ? stream->decoded_frames : 0;
    const double t0 = cpu_us();
    mixer_pull(mixer, out.data(), 480);
    const double t = cpu_us() - t0;
    worst = std::max(worst, t);
    if (stream && stream->decoded_frames != decoded) {
      decoding_sum += t;
      decoding_worst = std::max(decoding_worst, t);
      ++decoding_pulls;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["goal_ms"] = 1.0;
  state.counters["worst_us"] = worst;
  if (decoding_pulls) {
    state.counters["decoding_pull_us"] = decoding_sum / double(decoding_pulls);
    state.counters["decoding_worst_us"] = decoding_worst;
  }
}

void BM_MixerPull10ms(benchmark::State& state) { pull_10ms(state, false); }
BENCHMARK(BM_MixerPull10ms)->Unit(benchmark::kMicrosecond);

void BM_MixerPull10msMp3Stream(benchmark::State& state) { pull_10ms(state, true); }
BENCHMARK(BM_MixerPull10msMp3Stream)->Unit(benchmark::kMicrosecond);

// The busy piece of the fixtures on the MIDI player.
std::unique_ptr<RuneMidiPlayer> busy_player() {
  const fixtures::BusyMidiPiece busy = fixtures::busy_midi_piece();
  GameIdentity id;
  return midi_player_new(id, busy.music, busy.map, 0, 1);
}

void BM_MixerPull10msMidiPlayer(benchmark::State& state) {
  int err = 0;
  SfFont* font = sf_load_file(kSf2, 0, &err);
  if (!font) {
    state.SkipWithError("Debian SF2 font not installed");
    return;
  }
  SfSynth* synth = sf_synth_new(font, int(kRate), &err, 0.0f);
  sf_font_release(font);
  if (!synth) {
    state.SkipWithError("no synthesizer");
    return;
  }
  SharedMixer mixer = mixer_new(kRate);
  {
    MixerLock lock(mixer);
    AudioMixer& m = *lock.get();
    m.synth_slot = synth_slot_new(std::make_unique<SfSoftSynth>(synth));
    mixer_start_midi_player(*m.synth_slot, busy_player());
  }
  std::vector<int16_t> out(2 * 480);
  for (auto _ : state) {
    mixer_pull(mixer, out.data(), 480);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["goal_ms"] = 1.0;
}
BENCHMARK(BM_MixerPull10msMidiPlayer)->Unit(benchmark::kMicrosecond);

// The pull in which a note of a compressed font first sounds: its sample is
// decoded inside that pull. Each iteration loads the font afresh (untimed).
void BM_MixerPullFirstSf3Decode(benchmark::State& state) {
  constexpr const char* kSf3 = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";
  std::vector<int16_t> out(2 * 480);
  for (auto _ : state) {
    state.PauseTiming();
    int err = 0;
    SfFont* font = sf_load_file(kSf3, 0, &err);
    if (!font) {
      state.ResumeTiming();
      state.SkipWithError("compressed font not installed");
      return;
    }
    SfSynth* synth = sf_synth_new(font, int(kRate), &err, 0.0f);
    sf_font_release(font);
    SharedMixer mixer = mixer_new(kRate);
    {
      MixerLock lock(mixer);
      lock.get()->synth_slot = synth_slot_new(std::make_unique<SfSoftSynth>(synth));
      const uint8_t on[3] = {0x90, 60, 100};
      lock.get()->synth_slot->synth->send(on);
    }
    state.ResumeTiming();
    mixer_pull(mixer, out.data(), 480);
    benchmark::DoNotOptimize(out.data());
    state.PauseTiming();
    mixer.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MixerPullFirstSf3Decode)->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
