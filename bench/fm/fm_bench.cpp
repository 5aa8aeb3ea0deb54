// Renders 60 s of a six-channel FM piece through the player at 44,100 Hz and
// reports how many times faster than real time it runs (goal: 500x on one core).
#include <benchmark/benchmark.h>

#include <vector>

#include "fixtures/fm_music.h"
#include "fm/rune_opna.h"

namespace {

// state.range(0): 0 = the six FM channels only, 1 = with a square-wave line too.
void BM_FmPlayerSixtySeconds(benchmark::State& state) {
  const auto data = fixtures::build_fm_music(fixtures::fm_demo_piece(state.range(0) != 0));
  constexpr uint32_t kRate = 44100;
  constexpr size_t kSeconds = 60;
  constexpr size_t kChunk = 1024;  // frames per pull, as an audio callback would ask
  std::vector<int16_t> buf(2 * kChunk);
  for (auto _ : state) {
    tessel3::FmMusicPlayer player(kRate, data);
    for (size_t done = 0; done < kRate * kSeconds; done += kChunk) {
      player.render(buf.data(), buf.size());
      benchmark::DoNotOptimize(buf.data());
    }
  }
  // Real-time factor: seconds of music per second of wall time.
  state.counters["realtime_x"] =
      benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FmPlayerSixtySeconds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
