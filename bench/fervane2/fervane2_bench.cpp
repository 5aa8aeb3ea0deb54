// The fervane2 map view (J over a full grid with overlays and a figure) and
// the drawing of panel menu 1 (regions, buttons, status numbers).
#include <benchmark/benchmark.h>

#include "core/config.h"
#include "core/vorn/fervane2.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"
#include "fixtures/variant_fervane2.h"

using namespace tessel3;

namespace {

// dir is declared before ctx, so the game files outlive the interpreter built over them.
struct Engine {
  fixtures::TempDir dir;
  std::unique_ptr<Interpreter> ctx;
  fixtures::FakeHost host;
  Engine() {
    // The scenario is a single page built from the raw command "C".
    fixtures::write_fervane2_game(dir.path(), {fixtures::PageAsm(fixtures::ExprGen::Tes3).raw("C").build()});
    GameIdentity id;
    id.game = 67;
    id.generation = 3;
    id.id = "crumbet";
    ctx = std::move(*interpreter_build(config_default(), id, gamefs_new(dir.path()), 1));
    ctx->sound = std::make_unique<RecordingSoundManager>();
    Fervane2State& st = *ctx->fervane2;
    // Cell values cycle through 0..191. Overlay B is set on every third cell and overlay A on
    // every seventh, so the view draws a mix.
    for (size_t i = 0; i < st.cells.size(); ++i) st.cells[i] = uint16_t(i % 192);
    for (size_t i = 0; i < st.cells.size(); i += 3) st.overlay_b[i] = uint8_t(i % 190);
    for (size_t i = 0; i < st.cells.size(); i += 7) st.overlay_a[i] = uint8_t(i % 180);
    st.pos_x = 50;
    st.pos_y = 50;
    st.facing = 2;
    st.view_mode = 1;
  }
};

void BM_MapView(benchmark::State& state) {
  Engine e;
  Fervane2State& st = *e.ctx->fervane2;
  uint16_t x = 10;
  for (auto _ : state) {
    fervane2_draw_view(*e.ctx, e.host, st, x, 50);
    // x steps through 10..90 and then wraps to 10, so consecutive frames draw 81 different
    // positions.
    x = uint16_t(x == 90 ? 10 : x + 1);
    benchmark::DoNotOptimize(e.ctx->graphics->layers[0].data());
  }
}
BENCHMARK(BM_MapView);

void BM_Panel1Draw(benchmark::State& state) {
  Engine e;
  Fervane2State& st = *e.ctx->fervane2;
  // Panel 1 is given the fixture boxes picture, and pointer warping is turned off, before drawing
  // it repeatedly.
  st.panel_cgs[1] = fixtures::kF2BoxesCg;
  e.ctx->pointer_warp = false;
  for (auto _ : state) {
    fervane2_show_panel(*e.ctx, e.host, st, 1, fixtures::kF2ButtonsCg);
    benchmark::DoNotOptimize(e.ctx->graphics->layers[0].data());
  }
}
BENCHMARK(BM_Panel1Draw);

}  // namespace

BENCHMARK_MAIN();
