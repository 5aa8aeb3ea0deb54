// The runtime's hot paths: one step round trip (grant, wake, the worker's
// sleep, wait) over an idle scripted engine, and present_frame of a
// 640 x 400 screen (render, convert, hash, publish).
#include <benchmark/benchmark.h>

#include "core/graphics/graphics.h"
#include "fixtures/fake_engine/fake_engine.h"
#include "host/runtime/runtime.h"
#include "host/runtime/worker_host.h"

using namespace tessel3;

static void BM_StepRoundTrip(benchmark::State& state) {
  auto record = std::make_shared<fixtures::FakeRecord>();
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
    return std::vector<fixtures::FakeStep>{fixtures::sleep_step(16)};
  });
  runtime_start(rt.get());
  for (auto _ : state) benchmark::DoNotOptimize(runtime_step(rt.get(), 1.0 / 60.0));
  runtime_stop(rt.get());
}
BENCHMARK(BM_StepRoundTrip)->UseRealTime();

static void BM_PresentFrame640x400(benchmark::State& state) {
  auto shared = std::make_shared<WorkerShared>();
  shared->log = std::make_shared<RuntimeLog>();
  WorkerHost host(shared);
  GameIdentity id;
  auto gfx = graphics_new_blank(id);
  uint8_t colour = 0;
  for (auto _ : state) {
    // A changed picture each time, so the publish copies the frame.
    gfx->layers[0][0] = colour++;
    host.present_frame(*gfx);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PresentFrame640x400);

BENCHMARK_MAIN();
