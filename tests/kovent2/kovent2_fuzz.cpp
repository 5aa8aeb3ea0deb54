// Random command sequences for the kovent2 set: the input picks letters and
// operand values (small ones mostly, any 16-bit value sometimes), builds a
// well-formed page from them and runs it with scripted keys, so the
// searches, lists, drawing and waits meet odd coordinates, ranges and
// lists instead of stopping at the first malformed byte.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/config.h"
#include "core/vorn/kovent2.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"
#include "fixtures/variant_kovent2.h"

using namespace tessel3;
using fixtures::Expr;
using fixtures::PageAsm;

namespace {

struct World {
  fixtures::TempDir dir;
  fixtures::TempDir saves;
  std::unique_ptr<Interpreter> ctx;
  World() {
    if (!fixtures::write_kovent2_game(dir.path(), {PageAsm(fixtures::ExprGen::Tes2).raw("C").build()})) std::abort();
    GameIdentity id;
    id.game = 42;
    id.generation = 2;
    GameConfig config = config_default();
    config.savedir = saves.path();
    auto r = interpreter_build(std::move(config), id, gamefs_new(dir.path()), 1);
    if (!r) std::abort();
    ctx = std::move(*r);
  }
};

struct Input {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool done() const { return at >= n; }
  uint8_t byte() { return at < n ? p[at++] : 0; }
  // Mostly 0..15, sometimes near the grid and map sizes, sometimes anything.
  uint16_t value() {
    const uint8_t b = byte();
    if (b < 160) return uint16_t(b % 16);
    if (b < 230) return uint16_t(b - 160 + 90);
    // One read a statement: as operands of one expression the reads would
    // come in the compiler's order.
    const uint8_t hi = byte();
    const uint8_t lo = byte();
    return uint16_t(hi << 8 | lo);
  }
};

Expr num(uint16_t v) {
  if (v <= 16383) return Expr::num(v);
  return Expr::num(v / 16383) * Expr::num(16383) + Expr::num(v % 16383);
}

PageAsm& ref(PageAsm& p, uint16_t v) {
  v = uint16_t(v % 16384);
  if (v < 64) return p.u8(uint8_t(0x80 | v)).u8(0x7F);
  return p.u8(uint8_t(0xC0 | (v >> 8))).u8(uint8_t(v & 0xFF)).u8(0x7F);
}

PageAsm& exprs(PageAsm& p, Input& in, int k) {
  for (int i = 0; i < k; ++i) p.expr(num(in.value()));
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  Interpreter& c = *world.ctx;
  Input in{data, size};
  PageAsm p(fixtures::ExprGen::Tes2);
  for (int k = 0; k < 4; ++k) p.cmd('G', {fixtures::kKv2TileCg[k]}).cmd('Y', {20, k});
  p.cmd('Y', {30, 1});
  for (int cmds = 0; cmds < 48 && !in.done(); ++cmds) {
    switch (in.byte() % 14) {
      case 0: exprs(p.raw("N"), in, 2); break;
      case 1: exprs(p.raw("O"), in, 3); break;
      case 2: exprs(p.raw("T"), in, 3); break;
      case 3: {
        const uint16_t a = in.value(), b = in.value(), cc = in.value();
        p.raw("W").expr(num(a)).expr(num(b)).expr(num(cc));
        if (cc == 0 && a != 0) {
          ref(p, in.value());
        } else {
          p.expr(num(in.value()));
        }
        break;
      }
      case 4: exprs(p.raw("Z"), in, 2); break;
      case 5: {
        const uint8_t mode = in.byte() & 1;
        p.raw("V").u8(mode).expr(num(in.value()));
        for (int j = 0; j < 28; ++j) mode == 0 ? (void)ref(p, in.value()) : (void)p.expr(num(in.value()));
        break;
      }
      case 6: exprs(p.raw("J"), in, 2); break;
      case 7: exprs(p.raw("E"), in, 3); break;
      case 8: p.raw("K"); break;
      case 9: {
        const uint16_t e = in.byte() < 200 ? uint16_t(in.value() % 12) : in.value();
        exprs(p.raw("B"), in, 2).expr(num(e));
        for (int j = 0; j < (e >= 100 ? 2 : 4); ++j) ref(p, uint16_t(100 + j));
        if (e >= 100) p.expr(num(1)).expr(num(2));
        break;
      }
      case 10: {
        const uint16_t mode = uint16_t(in.byte() % 5);
        p.raw("D").expr(num(mode));
        if (mode == 1 || mode == 3) {
          exprs(p, in, 4);
          for (int j = 0; j < 3; ++j) ref(p, uint16_t(110 + j));
        } else if (mode == 0 || mode == 2) {
          // x, y and p come from variables the page sets first.
          for (int j = 0; j < 7; ++j) ref(p, uint16_t(120 + j));
        } else {
          exprs(p, in, 7);
        }
        break;
      }
      case 11: p.assign(120, num(in.value())).assign(121, num(in.value())).assign(122, num(uint16_t(in.value() + 10000))); break;
      case 12: {
        static constexpr uint16_t kY[] = {15, 16, 20, 30, 31, 2, 7};
        const uint16_t n = kY[in.byte() % 7];
        // Map pages past the archive only warn; keep them rare.
        p.raw("Y").expr(num(n)).expr(num(n == 30 ? uint16_t(1 + in.byte() % 2) : in.value()));
        break;
      }
      default: p.quoted("a"); break;
    }
  }
  p.raw("C");

  c.kovent2 = kovent2_state_new();
  c.scenario.pages = {p.build()};
  c.scenario.stack.clear();
  c.scenario.page = 0;
  c.scenario.jump(2);
  std::fill(c.variables.begin(), c.variables.end(), uint16_t(0));
  c.quit = false;
  c.exit_code = 0;
  c.warnings.clear();

  fixtures::FakeHost host;
  host.deadline_ms = 20000;
  host.keys = {{0, 0}, {100, 8}, {150, 0}, {300, 0x10}, {350, 0}, {600, 2}, {650, 0}, {900, 0x10}, {950, 0}};
  host.pointer = {{0, {300, 100}}, {500, {560, 110}}};
  for (int i = 0; i < 400 && !c.quit; ++i) {
    if (!interpreter_step(c, host)) break;
  }
  return 0;
}
