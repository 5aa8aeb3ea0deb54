// The SoundFont synthesizer on a busy General MIDI piece with the Debian SF2
// font at 44,100 Hz.
//
// BM_RenderGmPiece: the real-time factor of the render.
// BM_RenderAgainstFluidSynth: the same piece rendered by this synthesizer
// and by libfluidsynth (reverb and chorus off, same font file), alternately
// in every iteration of one run, render alone (font loading and instance
// creation are not timed). Reports the thread CPU time of each render and
// x_fluidsynth, FluidSynth's render time over ours (goal: at least 3), the
// mean number of voices each had sounding and the most either had at once.
// BM_LoadSf2: loading the font alone, for reference.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#if TESSEL_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

#include "fixtures/sf_piece.h"
#include "sfsynth/sfsynth.h"

namespace {

using namespace tessel3;

constexpr const char* kSf2 = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kRate = 44100;
constexpr double kSeconds = 20.0;
constexpr size_t kBlock = 16384;  // frames per render call at most

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Plays the events at their frames through `send`, rendering the frames in
// between through `render` (frames in blocks of at most kBlock); calls
// `sample_voices(frames)` after every render.
template <class Send, class Render, class Voices>
void play(const std::vector<fixtures::MidiEvent>& ev, Send send, Render render, Voices sample_voices) {
  const size_t total = size_t(kSeconds * kRate);
  size_t done = 0;
  auto upto = [&](size_t at) {
    while (done < at) {
      const size_t n = std::min(at - done, kBlock);
      render(done, n);
      sample_voices(n);
      done += n;
    }
  };
  for (const auto& e : ev) {
    upto(std::min(total, size_t(e.tick * (kRate / 1000.0))));
    send(e.bytes);
  }
  upto(total);
}

// Voices sounding after each render call: the most, and the mean over the
// frames.
struct VoiceCount {
  int peak = 0;
  double frames = 0, sum = 0;
  void add(int voices, size_t n) {
    peak = std::max(peak, voices);
    frames += double(n);
    sum += double(voices) * double(n);
  }
  double mean() const { return frames > 0 ? sum / frames : 0; }
};

// Renders the piece once with this synthesizer.
VoiceCount render_ours(SfFont* font, const std::vector<fixtures::MidiEvent>& ev, std::vector<int16_t>& out) {
  SfSynth* s = sf_synth_new(font, kRate, nullptr, 0);
  out.resize(size_t(kSeconds * kRate) * 2);
  VoiceCount count;
  play(
      ev, [&](const std::vector<uint8_t>& b) { sf_synth_midi_message(s, b.data(), b.size()); },
      [&](size_t at, size_t n) { sf_synth_render_i16(s, out.data() + 2 * at, int(n), 0); },
      [&](size_t n) { count.add(sf_synth_active_voices(s), n); });
  sf_synth_free(s);
  return count;
}

void BM_RenderGmPiece(benchmark::State& state) {
  int err = 0;
  SfFont* font = sf_load_file(kSf2, 0, &err);
  if (!font) {
    state.SkipWithError("Debian SF2 font not installed");
    return;
  }
  std::vector<fixtures::MidiEvent> ev = fixtures::sf_busy_gm_piece(kSeconds);
  std::vector<int16_t> out;
  VoiceCount count;
  for (auto _ : state) {
    count = render_ours(font, ev, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["realtime_x"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["voices_peak"] = count.peak;
  state.counters["voices_mean"] = count.mean();
  sf_font_release(font);
}
BENCHMARK(BM_RenderGmPiece)->Unit(benchmark::kMillisecond)->UseRealTime();

#if TESSEL_HAVE_FLUIDSYNTH
// One FluidSynth instance as the command line would set it up for a fast
// render: reverb and chorus off, gain 1, this rate, the font loaded.
struct Fluid {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  bool ok = false;
  Fluid() {
    settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setnum(settings, "synth.gain", 1.0);
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    synth = new_fluid_synth(settings);
    ok = synth && fluid_synth_sfload(synth, kSf2, 1) != FLUID_FAILED;
  }
  ~Fluid() {
    if (synth) delete_fluid_synth(synth);
    delete_fluid_settings(settings);
  }
  Fluid(const Fluid&) = delete;
  Fluid& operator=(const Fluid&) = delete;

  void send(const std::vector<uint8_t>& b) {
    if (b.empty()) return;
    const int ch = b[0] & 0x0F;
    const int d1 = b.size() > 1 ? b[1] : 0, d2 = b.size() > 2 ? b[2] : 0;
    switch (b[0] & 0xF0) {
      case 0x80: fluid_synth_noteoff(synth, ch, d1); break;
      case 0x90: fluid_synth_noteon(synth, ch, d1, d2); break;
      case 0xB0: fluid_synth_cc(synth, ch, d1, d2); break;
      case 0xC0: fluid_synth_program_change(synth, ch, d1); break;
      case 0xE0: fluid_synth_pitch_bend(synth, ch, d1 | (d2 << 7)); break;
      default: break;
    }
  }
};

// Renders the piece once with FluidSynth; false when it cannot load the font.
bool render_fluid(const std::vector<fixtures::MidiEvent>& ev, std::vector<int16_t>& out, double& seconds,
                  VoiceCount& count) {
  Fluid f;
  if (!f.ok) return false;
  out.resize(size_t(kSeconds * kRate) * 2);
  const double t0 = thread_cpu_seconds();
  play(
      ev, [&](const std::vector<uint8_t>& b) { f.send(b); },
      [&](size_t at, size_t n) {
        int16_t* o = out.data() + 2 * at;
        fluid_synth_write_s16(f.synth, int(n), o, 0, 2, o, 1, 2);
      },
      [&](size_t n) { count.add(fluid_synth_get_active_voice_count(f.synth), n); });
  seconds = thread_cpu_seconds() - t0;
  return true;
}

void BM_RenderAgainstFluidSynth(benchmark::State& state) {
  int err = 0;
  SfFont* font = sf_load_file(kSf2, 0, &err);
  if (!font) {
    state.SkipWithError("Debian SF2 font not installed");
    return;
  }
  fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
  fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
  std::vector<fixtures::MidiEvent> ev = fixtures::sf_busy_gm_piece(kSeconds);
  std::vector<int16_t> ours_out, fluid_out;
  double ours = 0, fluid = 0;
  VoiceCount ours_count, fluid_count;
  for (auto _ : state) {
    const double t0 = thread_cpu_seconds();
    ours_count = render_ours(font, ev, ours_out);
    ours += thread_cpu_seconds() - t0;
    double f = 0;
    fluid_count = VoiceCount{};
    if (!render_fluid(ev, fluid_out, f, fluid_count)) {
      state.SkipWithError("libfluidsynth could not load the font");
      break;
    }
    fluid += f;
    benchmark::DoNotOptimize(ours_out.data());
    benchmark::DoNotOptimize(fluid_out.data());
  }
  const double n = double(std::max<int64_t>(state.iterations(), 1));
  state.counters["ours_ms"] = 1e3 * ours / n;
  state.counters["fluid_ms"] = 1e3 * fluid / n;
  state.counters["x_fluidsynth"] = ours > 0 ? fluid / ours : 0;
  state.counters["voices_ours"] = ours_count.mean();
  state.counters["voices_fluid"] = fluid_count.mean();
  state.counters["voices_peak"] = std::max(ours_count.peak, fluid_count.peak);
  sf_font_release(font);
}
BENCHMARK(BM_RenderAgainstFluidSynth)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_LoadSf2(benchmark::State& state) {
  for (auto _ : state) {
    SfFont* f = sf_load_file(kSf2, 0, nullptr);
    if (!f) {
      state.SkipWithError("Debian SF2 font not installed");
      break;
    }
    sf_font_release(f);
  }
}
BENCHMARK(BM_LoadSf2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
