// Random bytes as scenario pages: whatever they hold, a bounded number of
// steps must end in a clean error, a quit or the step limit, never outside a
// page or the variable array.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/config.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;

namespace {

// Games with the shapes, start-up screens and command rules that differ:
// first-generation games with start-up screens or Y and Z rules of their
// own, ordinary and special second-generation games, third-generation games
// with and without a variant state, with grid selections, other operand
// shapes and other colour keys.
constexpr uint8_t kGames[][2] = {{2, 1},  {3, 1},  {5, 1},  {15, 1}, {17, 1}, {19, 1}, {22, 1},
                                 {24, 1}, {26, 2}, {33, 2}, {34, 2}, {35, 2}, {36, 2}, {39, 2}, {40, 2}, {42, 2}, {50, 2}, {50, 3},
                                 {67, 3}, {68, 3}, {49, 3}, {53, 3}, {58, 3}, {61, 3}, {65, 3}};

struct World {
  fixtures::TempDir dir;
  fixtures::TempDir saves;  // the save commands write here, never into the game folder
  std::unique_ptr<Interpreter> ctx[std::size(kGames)];
  World() {
    fixtures::write_scenario(dir, {fixtures::PageAsm(fixtures::ExprGen::Tes3).raw("C").build()});
    // Games that open other archive names find theirs too.
    fixtures::write_scenario(dir, {fixtures::PageAsm(fixtures::ExprGen::Tes3).raw("C").build()}, "ADISK.PAT");
    for (size_t i = 0; i < std::size(kGames); ++i) {
      GameIdentity id;
      id.game = kGames[i][0];
      id.generation = kGames[i][1];
      GameConfig config = config_default();
      config.savedir = saves.path();
      auto r = interpreter_build(std::move(config), id, gamefs_new(dir.path()), 1);
      if (!r) std::abort();
      ctx[i] = std::move(*r);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 1) return 0;
  Interpreter& c = *world.ctx[data[0] % std::size(kGames)];
  // The rest is split into two pages at the first 0xFF 0xFE pair, so page
  // calls and returns find a second page.
  Bytes all(data + 1, data + size);
  Bytes page0 = all, page1;
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    if (all[i] == 0xFF && all[i + 1] == 0xFE) {
      page0.assign(all.begin(), all.begin() + long(i));
      page1.assign(all.begin() + long(i) + 2, all.end());
      break;
    }
  }
  c.scenario.pages = {page0, page1};
  c.scenario.stack.clear();
  c.scenario.page = 0;
  c.scenario.jump(2);
  std::fill(c.variables.begin(), c.variables.end(), uint16_t(0));
  c.quit = false;
  c.exit_code = 0;
  c.auto_verb_menu = false;
  c.warnings.clear();
  c.menu_targets.clear();

  fixtures::FakeHost host;
  host.deadline_ms = 20000;  // ends every wait after 20 s of engine time
  host.keys = {{0, 0}, {100, 1}, {200, 0}, {300, 0x10}, {400, 0}};
  for (int i = 0; i < 4000 && !c.quit; ++i) {
    if (!interpreter_step(c, host)) break;
  }
  return 0;
}
