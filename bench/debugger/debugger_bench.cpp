// Commands per second of a busy scenario loop: without a debugger, with one
// attached (no breakpoints), and with a breakpoint whose condition is false
// on a command of the loop (the cost of the lookup and the evaluation).
#include <benchmark/benchmark.h>

#include "core/config.h"
#include "core/debugger/scenario_debugger.h"
#include "core/vorn/debug_target.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;
using fixtures::Expr;

namespace {

// Attached installs a debugger with no breakpoints. FalseCondition also sets one conditional
// breakpoint.
enum class Mode { None, Attached, FalseCondition };

void run_loop(benchmark::State& state, Mode mode) {
  // restart_page makes the page loop forever, so every interpreter_step has a command to run.
  fixtures::PageAsm p(fixtures::ExprGen::Tes3);
  p.assign(1, Expr::var(1) + Expr::num(1));
  // The offset is taken before emitting the assignment to variable 300, so it points at that
  // command.
  const size_t watched = p.here();
  p.assign(300, Expr::var(1) * Expr::num(3) - Expr::var(2));
  p.if_(Expr::bin(Expr::var(1), Expr::Op::Gt, Expr::num(100)), "end");
  p.assign(1, Expr::num(0));
  p.end_if().label("end");
  p.assign(2, Expr::var(2) + Expr::var(300));
  p.restart_page();
  fixtures::TempDir dir;
  fixtures::write_scenario(dir, {p.build()});
  GameIdentity id;
  id.game = 43;
  id.generation = 3;
  auto ctx = interpreter_build(config_default(), id, gamefs_new(dir.path()), 1);
  if (!ctx) {
    state.SkipWithError(ctx.error().message.c_str());
    return;
  }
  Interpreter& c = **ctx;
  fixtures::FakeHost host;
  // Both debugger modes attach the same debugger type. Only FalseCondition adds the breakpoint, so
  // the two timings differ by its lookup and evaluation.
  if (mode != Mode::None) {
    auto d = std::make_unique<ScenarioDebugger>();
    if (mode == Mode::FalseCondition) {
      InterpreterDebugTarget t(c, host);
      // The condition names "counter", the second entry of this table.
      d->debug_state.variable_names = {"", "counter"};
      d->debug_state.set_breakpoint(t, 0, int32_t(watched), false, std::string("counter > 1000"));
    }
    c.debugger = std::move(d);
  }
  for (auto _ : state) {
    // Each iteration is one command. The first error marks the benchmark skipped and stops it.
    VmResult r = interpreter_step(c, host);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
  state.counters["commands/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LoopNoDebugger(benchmark::State& state) { run_loop(state, Mode::None); }
void BM_LoopDebuggerAttached(benchmark::State& state) { run_loop(state, Mode::Attached); }
void BM_LoopFalseConditionBreakpoint(benchmark::State& state) { run_loop(state, Mode::FalseCondition); }

BENCHMARK(BM_LoopNoDebugger);
BENCHMARK(BM_LoopDebuggerAttached);
BENCHMARK(BM_LoopFalseConditionBreakpoint);

}  // namespace

BENCHMARK_MAIN();
