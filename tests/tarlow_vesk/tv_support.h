// A running tarlow_vesk game for the tests: the synthetic folder, an
// interpreter with the recording sound manager and a separate save folder,
// and the fake host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/vorn/tarlow_vesk.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"
#include "fixtures/variant_tarlow_vesk.h"

namespace tv {

using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::PageAsm;

inline tessel3::GameIdentity identity(uint8_t game = 68) {
  tessel3::GameIdentity id;
  id.game = game;
  id.generation = 3;
  id.id = game == 68 ? "tarlow_vesk" : "test";
  return id;
}

// Any 16-bit value as a constant expression.
inline Expr value(uint32_t v) {
  if (v <= 16383) return Expr::num(v);
  return Expr::num(v / 16383) * Expr::num(16383) + Expr::num(v % 16383);
}

// A command letter with expression operands.
inline PageAsm& cmd(PageAsm& a, char letter, std::initializer_list<uint32_t> values) {
  a.u8(uint8_t(letter));
  for (uint32_t v : values) a.expr(value(v));
  return a;
}

struct Game {
  fixtures::TempDir dir;
  fixtures::TempDir saves;
  std::unique_ptr<tessel3::Interpreter> ctx;
  fixtures::FakeHost host;
  tessel3::RecordingSoundManager* sound = nullptr;

  explicit Game(const std::vector<tessel3::Bytes>& pages, const fixtures::TarlowGameOptions& options = {},
                uint8_t game = 68, bool trace = false) {
    fixtures::write_tarlow_vesk_game(dir, pages, options);
    tessel3::GameConfig config = tessel3::config_default();
    config.savedir = saves.path();
    config.trace = trace;
    auto r = tessel3::interpreter_build(std::move(config), identity(game), tessel3::gamefs_new(dir.path()), 77);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (!r) return;
    ctx = std::move(*r);
    auto s = std::make_unique<tessel3::RecordingSoundManager>();
    sound = s.get();
    ctx->sound = std::move(s);
  }

  tessel3::TarlowVeskState& st() { return *ctx->tarlow_vesk; }
  uint16_t& var(size_t i) { return ctx->variables[i]; }

  tessel3::VmResult step() { return tessel3::interpreter_step(*ctx, host); }
  // Runs n steps; every one must succeed.
  void steps(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      tessel3::VmResult r = step();
      ASSERT_TRUE(r.has_value()) << r.error().message;
    }
  }
  // Moves the cursor to the start of page n (read from the archive).
  void goto_page(uint64_t n) {
    tessel3::scenario_load_page(ctx->scenario, *ctx->fs, n);
    ctx->scenario.page = n;
    ctx->scenario.jump(2);
  }
  // Puts a fresh page 0 in place and the cursor at its start.
  void run_page(const tessel3::Bytes& page) {
    ctx->scenario.pages.resize(std::max<size_t>(ctx->scenario.pages.size(), 1));
    ctx->scenario.pages[0] = page;
    ctx->scenario.page = 0;
    ctx->scenario.jump(2);
  }
};

}  // namespace tv
