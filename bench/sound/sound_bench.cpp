// One 10 ms pull (480 frames at 48 kHz) of a mixer holding an FM piece, a
// looping effect and a synth slot with 16 notes sounding on the Debian SF2
// font. Goal: at most 1 ms per pull.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/rune/mixer.h"
#include "fixtures/fm_music.h"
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

void BM_MixerPull10ms(benchmark::State& state) {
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
    for (int k = 0; k < 16; ++k) {
      const uint8_t ch = uint8_t(k % 9);
      const uint8_t prog[2] = {uint8_t(0xC0 | ch), uint8_t(k * 5)};
      const uint8_t on[3] = {uint8_t(0x90 | ch), uint8_t(48 + 2 * k), 100};
      m.synth_slot->synth->send(prog);
      m.synth_slot->synth->send(on);
    }
  }
  std::vector<int16_t> out(2 * 480);
  for (auto _ : state) {
    mixer_pull(mixer, out.data(), 480);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["goal_ms"] = 1.0;
}
BENCHMARK(BM_MixerPull10ms)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
