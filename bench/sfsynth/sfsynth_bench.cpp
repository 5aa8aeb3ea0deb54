// Renders a General MIDI piece (16 channels, up to about 32 voices) with the
// Debian SF2 font at 44,100 Hz and reports the real-time factor, beside the
// time the fluidsynth command takes for a fast render of the same file and
// font (reverb and chorus off) when it is installed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/sf_piece.h"
#include "fixtures/sf_writer.h"
#include "sfsynth/sfsynth.h"

namespace {

using namespace tessel3;

constexpr const char* kSf2 = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kRate = 44100;
constexpr double kSeconds = 20.0;

// Renders the piece once; returns the number of frames.
size_t render_piece(SfFont* font, const std::vector<fixtures::MidiEvent>& ev, std::vector<int16_t>& out) {
  SfSynth* s = sf_synth_new(font, kRate, nullptr, 0);
  size_t total = size_t(kSeconds * kRate);
  out.resize(total * 2);
  size_t done = 0;
  for (const auto& e : ev) {
    size_t at = std::min(total, size_t(e.tick * (kRate / 1000.0)));
    while (done < at) {
      int n = int(std::min<size_t>(at - done, 16384));
      sf_synth_render_i16(s, out.data() + 2 * done, n, 0);
      done += size_t(n);
    }
    sf_synth_midi_message(s, e.bytes.data(), e.bytes.size());
  }
  while (done < total) {
    int n = int(std::min<size_t>(total - done, 16384));
    sf_synth_render_i16(s, out.data() + 2 * done, n, 0);
    done += size_t(n);
  }
  sf_synth_free(s);
  return total;
}

void BM_RenderGmPiece(benchmark::State& state) {
  int err = 0;
  SfFont* font = sf_load_file(kSf2, 0, &err);
  if (!font) {
    state.SkipWithError("Debian SF2 font not installed");
    return;
  }
  std::vector<fixtures::MidiEvent> ev = fixtures::sf_gm_piece(kSeconds);
  std::vector<int16_t> out;
  for (auto _ : state) {
    render_piece(font, ev, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["realtime_x"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
  sf_font_release(font);
}
BENCHMARK(BM_RenderGmPiece)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same piece through the fluidsynth command (process start and font
// loading included, as a user of the command would see it).
void BM_FluidsynthFastRender(benchmark::State& state) {
  if (std::system("fluidsynth --version > /dev/null 2>&1") != 0 || access(kSf2, R_OK) != 0) {
    state.SkipWithError("fluidsynth or the SF2 font not installed");
    return;
  }
  std::string dir = "/tmp/tessel3-sfbench-" + std::to_string(getpid());
  std::string mid = dir + ".mid", wav = dir + ".wav";
  std::vector<uint8_t> smf =
      fixtures::build_smf(fixtures::sf_gm_piece(kSeconds), fixtures::kSfPieceTicksPerQuarter, fixtures::kSfPieceTempo);
  std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(smf.data()), std::streamsize(smf.size()));
  std::string cmd = std::string("fluidsynth -ni -q -R 0 -C 0 -g 1 -r 44100 -F ") + wav + " " + kSf2 + " " + mid +
                    " > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("fluidsynth failed");
      break;
    }
  }
  state.counters["realtime_x"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
  std::remove(mid.c_str());
  std::remove(wav.c_str());
}
BENCHMARK(BM_FluidsynthFastRender)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loading the font alone, for reference (the command above includes it).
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
