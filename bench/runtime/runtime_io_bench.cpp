// The audio pull of 1,024 frames against the fake engine's mixer (one
// constant PCM source): the cost of the pull itself, which runs on the
// host's audio thread and must not allocate or block.
#include <benchmark/benchmark.h>

#include <vector>

#include "fixtures/fake_engine/fake_engine.h"
#include "host/runtime/runtime.h"

using namespace tessel3;

static void BM_RenderAudio1024(benchmark::State& state) {
  auto record = std::make_shared<fixtures::FakeRecord>();
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
    return std::vector<fixtures::FakeStep>{fixtures::sleep_step(16)};
  });
  runtime_start(rt.get());
  std::vector<int16_t> out(2 * 1024);
  for (auto _ : state) {
    runtime_render_audio(rt.get(), out.data(), 1024);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1024);
  runtime_stop(rt.get());
}
BENCHMARK(BM_RenderAudio1024);

BENCHMARK_MAIN();
