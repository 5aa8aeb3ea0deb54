// tarlow_vesk: one J with a one-cell scroll and a full minimap redraw (every
// cell explored), and the path search of the direction pad.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/config.h"
#include "core/vorn/tarlow_vesk.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"
#include "fixtures/variant_tarlow_vesk.h"

using namespace tessel3;

namespace {

struct World {
  fixtures::TempDir dir;
  std::unique_ptr<Interpreter> ctx;
  fixtures::FakeHost host;
  World() {
    fixtures::PageAsm a(fixtures::ExprGen::Tes3);
    a.raw("C");
    fixtures::write_tarlow_vesk_game(dir.path(), {a.build()});
    GameIdentity id;
    id.game = 68;
    id.generation = 3;
    auto r = interpreter_build(config_default(), id, gamefs_new(dir.path()), 1);
    if (!r) std::abort();
    ctx = std::move(*r);
    ctx->sound = std::make_unique<RecordingSoundManager>();
    TarlowVeskState& st = *ctx->tarlow_vesk;
    for (int s = 0; s < 3; ++s) {
      if (!tarlow_vesk_y_subcommand(st, *ctx, host, uint16_t(51 + s), uint16_t(fixtures::kTarlowSheetCg[s]))) std::abort();
    }
    if (!tarlow_vesk_y_subcommand(st, *ctx, host, 50, fixtures::kTarlowFigureCg)) std::abort();
    if (!tarlow_vesk_select_map(st, *ctx, 2)) std::abort();
  }
};

// J x, y as a page of its own.
Bytes j_page(uint16_t x, uint16_t y) {
  fixtures::PageAsm a(fixtures::ExprGen::Tes3);
  a.cmd('J', {x, y});
  return a.build();
}

void BM_JScrollWithFullMinimap(benchmark::State& state) {
  static World w;
  TarlowVeskState& st = *w.ctx->tarlow_vesk;
  const Bytes left = j_page(50, 50), right = j_page(51, 50);
  bool flip = false;
  for (auto _ : state) {
    st.map_blocks[2].fill(0xFF);
    st.redraw = 1;  // the minimap is drawn whole, then the view scrolls
    w.ctx->scenario.pages = {flip ? right : left};
    w.ctx->scenario.page = 0;
    w.ctx->scenario.jump(2);
    if (!interpreter_step(*w.ctx, w.host)) std::abort();
    flip = !flip;
  }
}
BENCHMARK(BM_JScrollWithFullMinimap);

void BM_FindPath(benchmark::State& state) {
  TarlowVeskState st;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      if ((x % 4 == 2 && y % 10 != 0) || (y % 6 == 3 && x % 7 == 0)) st.cells[size_t(x + 100 * y)] = 0x2000;
    }
  }
  st.pos_x = 40;
  st.pos_y = 40;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarlow_vesk_find_path(st, 44, 46));
    benchmark::DoNotOptimize(tarlow_vesk_find_path(st, 99, 99));  // out of reach: the whole search
  }
}
BENCHMARK(BM_FindPath);

}  // namespace

BENCHMARK_MAIN();
