// A game-67 engine over the fervane2 fixture folder, for the command tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/vorn/fervane2.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"
#include "fixtures/variant_fervane2.h"

namespace f2test {

using namespace tessel3;
using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::Operand;
using fixtures::PageAsm;

// Any 16-bit value as a constant expression.
inline Expr value(uint32_t v) {
  // Values up to 16383 are one literal. A larger one becomes quotient times 16383 plus remainder,
  // so 40000 is built as 2 * 16383 + 7234 and no literal goes above 16383.
  if (v <= 16383) return Expr::num(v);
  return Expr::num(v / 16383) * Expr::num(16383) + Expr::num(v % 16383);
}

inline PageAsm& y(PageAsm& a, uint32_t n, uint32_t m) { return a.raw("Y").expr(value(n)).expr(value(m)); }

// Holds the game folder, the save folder and the interpreter. dir and saves are declared before
// ctx, so they are destroyed after it.
struct F2Game {
  fixtures::TempDir dir;
  fixtures::TempDir saves;
  std::unique_ptr<Interpreter> ctx;
  fixtures::FakeHost host;
  RecordingSoundManager* sound = nullptr;

  // With write_folder false, only the scenario pages are written, as ADISK.PAT. A failed folder
  // write is only reported, and build still runs.
  explicit F2Game(const std::vector<Bytes>& pages, bool trace = true, bool write_folder = true) {
    if (write_folder) {
      EXPECT_TRUE(fixtures::write_fervane2_game(dir.path(), pages));
    } else {
      fixtures::write_scenario(dir, pages, "ADISK.PAT");
    }
    build(trace);
  }
  // On a build error ctx stays null and the method returns, so tests check ctx before use. The
  // recording manager replaces the built sound manager, and sound points into ctx without owning
  // it.
  void build(bool trace) {
    GameConfig config = config_default();
    config.trace = trace;
    config.savedir = saves.path();
    GameIdentity id;
    id.game = 67;
    id.generation = 3;
    id.id = "crumbet";
    auto r = interpreter_build(std::move(config), id, gamefs_new(dir.path()), 7);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (!r) return;
    ctx = std::move(*r);
    auto s = std::make_unique<RecordingSoundManager>();
    sound = s.get();
    ctx->sound = std::move(s);
  }
  Fervane2State& st() { return *ctx->fervane2; }
  Interpreter& c() { return *ctx; }
  // Stops early once the engine quits. ASSERT in a void helper returns only from this helper, not
  // from the test.
  void steps(size_t n) {
    for (size_t i = 0; i < n && !ctx->quit; ++i) {
      VmResult r = interpreter_step(*ctx, host);
      ASSERT_TRUE(r.has_value()) << r.error().message;
    }
  }
  bool logged(const std::string& line) const {
    for (const auto& l : host.logs) {
      if (l == line) return true;
    }
    return false;
  }
  size_t count_logs_containing(const std::string& part) const {
    size_t n = 0;
    for (const auto& l : host.logs) n += l.find(part) != std::string::npos;
    return n;
  }
  // Reads layer 0 as rows of 640 bytes, so x must be below 640.
  uint8_t px(int x, int y) const { return ctx->graphics->layers[0][size_t(y) * 640 + size_t(x)]; }
  uint16_t var(size_t i) const { return ctx->variables[i]; }
};

}  // namespace f2test
