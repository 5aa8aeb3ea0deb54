// The kovent2 route builder: B's route with range 99 on an empty grid (the
// longest budget a scenario can ask for), a route through a maze of units,
// and the move planner of D.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/vorn/kovent2.h"

using namespace tessel3;

namespace {

std::unique_ptr<Kovent2State> filled(int n, int x, int y) {
  auto st = std::make_unique<Kovent2State>();
  st->range = uint16_t(n);
  Kovent2Best best;
  best.fill(-1);
  kovent2_search_reach(*st, n, x, y, false, best);
  st->sel_x = uint16_t(x);
  st->sel_y = uint16_t(y);
  return st;
}

void BM_RouteRange99EmptyGrid(benchmark::State& state) {
  auto base = filled(99, 1, 1);
  base->target_x = 11;
  base->target_y = 6;
  for (auto _ : state) {
    auto st = std::make_unique<Kovent2State>(*base);
    benchmark::DoNotOptimize(kovent2_build_route(*st));
  }
}
BENCHMARK(BM_RouteRange99EmptyGrid)->Unit(benchmark::kMicrosecond);

void BM_RouteThroughUnits(benchmark::State& state) {
  auto st0 = std::make_unique<Kovent2State>();
  // Walls with gaps at alternating ends.
  for (uint16_t x = 2; x <= 10; x += 2) {
    for (uint16_t y = 1; y <= 6; ++y) {
      if ((x / 2) % 2 == 1 ? y == 6 : y == 1) continue;
      st0->grid_objects.push_back(Kovent2Object{x, y, uint8_t(x), 0});
    }
  }
  st0->use_grid_list = 1;
  st0->range = 40;
  Kovent2Best best;
  best.fill(-1);
  kovent2_search_reach(*st0, 40, 1, 1, false, best);
  st0->sel_x = 1;
  st0->sel_y = 1;
  st0->target_x = 11;
  st0->target_y = 1;
  for (auto _ : state) {
    auto st = std::make_unique<Kovent2State>(*st0);
    benchmark::DoNotOptimize(kovent2_build_route(*st));
  }
}
BENCHMARK(BM_RouteThroughUnits)->Unit(benchmark::kMicrosecond);

void BM_PlanMove(benchmark::State& state) {
  auto st0 = std::make_unique<Kovent2State>();
  st0->use_grid_list = 1;
  st0->grid_objects = {{1, 1, 1, 0}, {11, 6, 2, 1}, {6, 3, 3, 1}, {6, 4, 4, 0}, {7, 3, 5, 0}};
  for (auto _ : state) {
    auto st = std::make_unique<Kovent2State>(*st0);
    benchmark::DoNotOptimize(kovent2_plan_move(*st, 1, 1, 10009, true));
  }
}
BENCHMARK(BM_PlanMove)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
