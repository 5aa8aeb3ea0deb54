// A game-42 engine over the kovent2 fixture folder, for the command tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/graphics/draw.h"
#include "core/vorn/kovent2.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"
#include "fixtures/variant_kovent2.h"

namespace kv2test {

using namespace tessel3;
using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::Operand;
using fixtures::PageAsm;

// Any 16-bit value as a constant expression.
inline Expr value(uint32_t v) {
  if (v <= 16383) return Expr::num(v);
  return Expr::num(v / 16383) * Expr::num(16383) + Expr::num(v % 16383);
}

// A variable operand (what cali2 reads).
inline PageAsm& ref(PageAsm& p, uint16_t v) {
  if (v < 64) return p.u8(uint8_t(0x80 | v)).u8(0x7F);
  return p.u8(uint8_t(0xC0 | (v >> 8))).u8(uint8_t(v & 0xFF)).u8(0x7F);
}

// A second-generation page; every test page ends with 'C', which this
// generation does not know, so a run stops there.
inline PageAsm page() { return PageAsm(ExprGen::Tes2); }

// The Y 20 captures of the four tile runs, then the screen cleared to 0.
inline PageAsm& load_tiles(PageAsm& p) {
  for (int k = 0; k < 4; ++k) p.cmd('G', {fixtures::kKv2TileCg[k]}).cmd('Y', {20, k});
  return p.cmd('Y', {7, 2});
}

struct Kv2Game {
  fixtures::TempDir dir;
  fixtures::TempDir saves;
  std::unique_ptr<Interpreter> ctx;
  fixtures::FakeHost host;

  explicit Kv2Game(const std::vector<Bytes>& pages, bool trace = true) {
    EXPECT_TRUE(fixtures::write_kovent2_game(dir.path(), pages));
    GameConfig config = config_default();
    config.trace = trace;
    config.savedir = saves.path();
    GameIdentity id;
    id.game = 42;
    id.generation = 2;
    id.id = "kovent2";
    auto r = interpreter_build(std::move(config), id, gamefs_new(dir.path()), 7);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (!r) return;
    ctx = std::move(*r);
    ctx->sound = std::make_unique<RecordingSoundManager>();
  }
  Kovent2State& st() { return *ctx->kovent2; }
  Interpreter& c() { return *ctx; }
  VmResult step() { return interpreter_step(*ctx, host); }
  // Runs to the closing 'C' (or the quit flag); the error of any other
  // failing step is returned.
  std::optional<std::string> run() {
    for (int i = 0; i < 100000; ++i) {
      VmResult r = step();
      if (!r) {
        if (r.error().message.find("'C'") != std::string::npos) return std::nullopt;
        return r.error().message;
      }
      if (ctx->quit) return std::nullopt;
    }
    return std::string("the page did not end");
  }
  // Steps until the next command byte is `letter`.
  void run_to(char letter) {
    for (int i = 0; i < 100000; ++i) {
      const Scenario& s = ctx->scenario;
      const Bytes& pg = s.pages[size_t(s.page)];
      if (s.addr < pg.size() && pg[s.addr] == uint8_t(letter)) return;
      VmResult r = step();
      ASSERT_TRUE(r.has_value()) << r.error().message;
    }
    FAIL() << "command not reached";
  }
  bool logged(const std::string& line) const {
    return std::find(host.logs.begin(), host.logs.end(), line) != host.logs.end();
  }
  uint8_t px(int x, int y) const { return get_pixel(*ctx->graphics, 0, x, y); }
  uint16_t var(size_t i) const { return ctx->variables[i]; }
  // Tile t's pixel (x, y) of the fixture, as the bank holds it.
  static uint8_t tile_px(int t, int x, int y) { return fixtures::kv2_tile_pixel(t, x, y); }
};

}  // namespace kv2test
