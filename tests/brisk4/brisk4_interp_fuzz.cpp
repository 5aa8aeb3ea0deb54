// The brisk4 commands on fuzzed operands: each group of input bytes becomes
// one of D, K, N, O, T, a brisk4 Y entry or a key wait (which starts a new
// page in the current layout), with 16-bit operands. The game runs with a
// filled figure bank and whatever the earlier inputs left in the state;
// every run must end cleanly without touching memory outside the layers,
// the slots or the grids.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/config.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"
#include "fixtures/variant_brisk4.h"

using namespace tessel3;
using fixtures::Expr;

namespace {

struct World {
  fixtures::TempDir dir;
  fixtures::TempDir saves;
  std::unique_ptr<Interpreter> ctx;
  World() {
    fixtures::PageAsm setup(fixtures::ExprGen::Tes2);
    setup.cmd('G', {fixtures::kBrisk4MapCg}).cmd('G', {fixtures::kBrisk4SheetCg}).cmd('Y', {20, 0});
    setup.cmd('G', {fixtures::kBrisk4MapCg}).cmd('O', {1, 1, 32}).raw("C");
    fixtures::write_brisk4_game(dir.path(), {setup.build()});
    GameIdentity id;
    id.game = 36;
    id.generation = 2;
    id.id = "brisk4";
    GameConfig config = config_default();
    config.savedir = saves.path();
    auto r = interpreter_build(std::move(config), id, gamefs_new(dir.path()), 1);
    if (!r) std::abort();
    ctx = std::move(*r);
    fixtures::FakeHost host;
    for (int i = 0; i < 5; ++i)
      if (!interpreter_step(*ctx, host)) std::abort();
  }
};

Expr value(uint32_t v) {
  if (v <= 16383) return Expr::num(v);
  return Expr::num(v / 16383) * Expr::num(16383) + Expr::num(v % 16383);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  Interpreter& c = *world.ctx;
  if (size < 4) return 0;
  fixtures::PageAsm p(fixtures::ExprGen::Tes2);
  // Small values are the interesting ones; the top bit of a selector byte
  // asks for a full 16-bit operand instead.
  size_t at = 4;
  auto operand = [&]() -> uint32_t {
    if (at >= size) return 0;
    const uint8_t b = data[at++];
    if ((b & 0x80) == 0 || at + 1 >= size) return b & 0x7F;
    const uint32_t v = uint32_t(data[at]) | (uint32_t(data[at + 1]) << 8);
    at += 2;
    return v;
  };
  static constexpr uint16_t kYEntries[] = {7, 16, 20, 25, 26, 30, 2, 9};
  while (at < size) {
    const uint8_t sel = data[at++];
    switch (sel % 8) {
      case 0: p.u8('D').expr(value(sel / 8 % 5)).expr(value(operand())).expr(value(operand())); break;
      case 1: p.u8('K'); break;
      case 2: p.u8('N').expr(value(operand())).expr(value(operand())); break;
      case 3: p.u8('O').expr(value(operand())).expr(value(operand())).expr(value(operand())); break;
      case 4: p.u8('T').expr(value(operand())).expr(value(operand())).expr(value(operand())); break;
      case 5: p.u8('Y').expr(value(kYEntries[sel / 8 % 8])).expr(value(operand())); break;
      case 6: p.u8('A'); break;
      default: p.u8('O').expr(value(sel / 8 % 12 + 1)).expr(value(sel / 96 + 1)).expr(value(operand() % 16)); break;
    }
  }
  p.raw("C");
  c.scenario.pages = {p.build()};
  c.scenario.stack.clear();
  c.scenario.page = 0;
  c.scenario.jump(2);
  c.quit = false;
  c.exit_code = 0;
  c.warnings.clear();

  fixtures::FakeHost host;
  host.deadline_ms = 20000;
  host.keys = {{0, 0}, {50, data[0] & 0x1F}, {400, 0}, {500, 1}};
  host.buttons = {{0, MouseButtons{(data[1] & 1) != 0, false}}};
  host.pointer = {{0, PointerPosition{int32_t(data[2]) * 3 - 64, int32_t(data[3]) * 2 - 32}}};
  for (int i = 0; i < 2000 && !c.quit; ++i) {
    if (!interpreter_step(c, host)) break;
  }
  return 0;
}
