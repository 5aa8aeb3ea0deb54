// Time per engine-state document: building it from an interpreter whose
// rings and lists are full (64 recent commands, 40 call frames, more than 64
// non-zero variables, a long menu, unimplemented-command notes) and printing
// it compactly, as the worker does after each run and on a host's request.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/vorn/engine_state.h"
#include "core/vorn/vorn.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;

namespace {

std::unique_ptr<Interpreter> full_interpreter(fixtures::TempDir& dir) {
  fixtures::write_scenario(dir, {fixtures::PageAsm(fixtures::ExprGen::Tes3).raw("R").build()});
  GameIdentity id;
  id.game = 43;
  id.generation = 3;
  id.id = "bench";
  auto r = interpreter_build(config_default(), id, gamefs_new(dir.path()), 1);
  if (!r) return nullptr;
  Interpreter& c = **r;
  for (uint64_t i = 0; i < 100; ++i) c.recent_ops.push({i, i % 5, i * 3, uint8_t(0x21 + i % 90)});
  for (uint64_t i = 0; i < 40; ++i) c.scenario.stack.push_back({FrameKind(i % 2), i, i * 7});
  for (size_t i = 0; i < kVariableCount; i += 97) c.variables[i] = uint16_t(i + 1);
  for (uint32_t i = 0; i < 40; ++i) c.menu_targets.push_back(i * 0x10101u);
  for (int i = 0; i < 20; ++i) c.unimplemented["Y " + std::to_string(i) + ",0"] = uint64_t(i + 1);
  for (auto& s : c.string_registers) s.assign(12, 'a');
  return std::move(*r);
}

void BM_EngineStateBuildAndDump(benchmark::State& state) {
  fixtures::TempDir dir;
  auto ctx = full_interpreter(dir);
  if (!ctx) {
    state.SkipWithError("cannot build the interpreter");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = engine_state_json(*ctx).dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["doc_bytes"] = double(bytes);
}
BENCHMARK(BM_EngineStateBuildAndDump)->Unit(benchmark::kMicrosecond);

void BM_EngineStateBuildOnly(benchmark::State& state) {
  fixtures::TempDir dir;
  auto ctx = full_interpreter(dir);
  if (!ctx) {
    state.SkipWithError("cannot build the interpreter");
    return;
  }
  for (auto _ : state) {
    auto doc = engine_state_json(*ctx);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_EngineStateBuildOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
