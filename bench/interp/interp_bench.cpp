// Commands per second of a tight scenario loop: assignments with
// expressions, a conditional block and a page restart, as a busy scenario
// computes between waits.
#include <benchmark/benchmark.h>

#include "core/config.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;
using fixtures::Expr;
using fixtures::ExprGen;

namespace {

void run_loop(benchmark::State& state, uint8_t game, uint8_t generation) {
  // Generation 1 selects Tes1 and 2 selects Tes2. Any other value uses Tes3.
  const ExprGen gen = generation == 1 ? ExprGen::Tes1 : generation == 2 ? ExprGen::Tes2 : ExprGen::Tes3;
  fixtures::PageAsm p(gen);
  // Variable 1 counts up and feeds variable 300. The conditional block resets variable 1, variable
  // 2 accumulates, and the page restarts.
  p.assign(1, Expr::var(1) + Expr::num(1));
  p.assign(300, Expr::var(1) * Expr::num(3) - Expr::var(2));
  p.if_(Expr::bin(Expr::var(1), Expr::Op::Gt, Expr::num(100)), "end");
  p.assign(1, Expr::num(0));
  p.end_if().label("end");
  p.assign(2, Expr::var(2) + Expr::var(300));
  p.restart_page();
  fixtures::TempDir dir;
  fixtures::write_scenario(dir, {p.build()});
  GameIdentity id;
  id.game = game;
  id.generation = generation;
  // A build failure skips the benchmark with its message instead of timing a missing interpreter.
  auto ctx = interpreter_build(config_default(), id, gamefs_new(dir.path()), 1);
  if (!ctx) {
    state.SkipWithError(ctx.error().message.c_str());
    return;
  }
  fixtures::FakeHost host;
  Interpreter& c = **ctx;
  // One iteration runs exactly one command, so iterations per second equals commands per second.
  for (auto _ : state) {
    VmResult r = interpreter_step(c, host);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
  state.counters["commands/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The two runs differ only in game number and generation, which also selects the expression
// encoding above.
void BM_Tessel3Loop(benchmark::State& state) { run_loop(state, 50, 3); }
void BM_Tessel1Loop(benchmark::State& state) { run_loop(state, 2, 1); }

BENCHMARK(BM_Tessel3Loop);
BENCHMARK(BM_Tessel1Loop);

}  // namespace

BENCHMARK_MAIN();
