// A running brisk4 game for the tests: the synthetic folder of game 36, an
// interpreter with the recording sound manager and a separate save folder,
// the fake host, and a digest of the variant state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/graphics/draw.h"
#include "core/vorn/brisk4.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"
#include "fixtures/variant_brisk4.h"

namespace b4 {

using fixtures::ExprGen;
using fixtures::Operand;
using fixtures::PageAsm;
using tessel3::Bytes;

inline tessel3::GameIdentity identity(uint8_t game = 36) {
  tessel3::GameIdentity id;
  id.game = game;
  id.generation = 2;
  id.id = game == 36 ? "brisk4" : "brisk4_opt";
  return id;
}

// Any 16-bit value as an operand (constants above 16,383 as a sum).
inline Operand value(uint32_t v) {
  using fixtures::Expr;
  if (v <= 16383) return Expr::num(v);
  return Expr::num(v / 16383) * Expr::num(16383) + Expr::num(v % 16383);
}

// A page of commands ended by 'C', which stops Game::run.
inline Bytes page(const std::function<void(PageAsm&)>& body) {
  PageAsm p(ExprGen::Tes2);
  body(p);
  p.raw("C");
  return p.build();
}

struct Game {
  fixtures::TempDir dir;
  fixtures::TempDir saves;
  std::unique_ptr<tessel3::Interpreter> ctx;
  fixtures::FakeHost host;

  explicit Game(const std::vector<Bytes>& pages, uint8_t game = 36, bool trace = true) {
    fixtures::write_brisk4_game(dir.path(), pages);
    tessel3::GameConfig config = tessel3::config_default();
    config.savedir = saves.path();
    config.trace = trace;
    auto r = tessel3::interpreter_build(std::move(config), identity(game), tessel3::gamefs_new(dir.path()), 7);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (!r) return;
    ctx = std::move(*r);
    ctx->sound = std::make_unique<tessel3::RecordingSoundManager>();
  }

  tessel3::Interpreter& c() { return *ctx; }
  tessel3::Brisk4State& st() { return *ctx->brisk4; }
  tessel3::VmResult step() { return tessel3::interpreter_step(*ctx, host); }
  void steps(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      tessel3::VmResult r = step();
      ASSERT_TRUE(r.has_value()) << r.error().message;
    }
  }
  // Runs to the 'C' that ends every test page.
  void run() {
    for (int i = 0; i < 10000; ++i) {
      tessel3::VmResult r = step();
      if (!r) {
        EXPECT_EQ(r.error().message.rfind("Unknown Command: 'C'", 0), 0u) << r.error().message;
        return;
      }
      if (ctx->quit) return;
    }
    ADD_FAILURE() << "the page did not end";
  }
  bool logged(const std::string& line) const {
    return std::find(host.logs.begin(), host.logs.end(), line) != host.logs.end();
  }
  uint8_t px(int x, int y) const { return tessel3::get_pixel(*ctx->graphics, 0, x, y); }
  // Layer 0 filled with a pattern that differs at every pixel of a row.
  void pattern_screen() {
    auto& l = ctx->graphics->layers[0];
    for (size_t y = 0; y < size_t(tessel3::kLayerHeight); ++y)
      for (size_t x = 0; x < size_t(tessel3::kLayerWidth); ++x)
        l[y * tessel3::kLayerWidth + x] = uint8_t((x * 7 + y * 13) & 0xFF);
  }
};

// FNV-1a over every field of the state, images with their placement.
inline uint64_t digest(const tessel3::Brisk4State& st) {
  uint64_t h = 1469598103934665603ull;
  auto bytes = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  auto word = [&](int64_t v) { bytes(&v, sizeof v); };
  auto image = [&](const std::optional<tessel3::Image>& img) {
    word(img.has_value());
    if (!img) return;
    for (int64_t v : {int64_t(img->x), int64_t(img->y), int64_t(img->w), int64_t(img->h), int64_t(img->transparent),
                      int64_t(img->transparent_colour)})
      word(v);
    bytes(img->pixels.data(), img->pixels.size());
    word(img->palette.has_value());
    if (img->palette) bytes(img->palette->data(), img->palette->size());
  };
  for (const auto& s : st.cg_slots) image(s);
  for (const auto& b : st.pattern_banks) {
    word(b.has_value());
    if (b) bytes(b->data(), b->size());
  }
  image(st.stored_tile);
  word(st.saved_strips.has_value());
  if (st.saved_strips)
    for (const auto& s : *st.saved_strips) image(s);
  bytes(st.area_map.data(), sizeof st.area_map);
  bytes(st.marks.data(), sizeof st.marks);
  for (int64_t v : {int64_t(st.layout_rect.x0), int64_t(st.layout_rect.y0), int64_t(st.layout_rect.x1),
                    int64_t(st.layout_rect.y1), int64_t(st.tile_placed), int64_t(st.tile_x), int64_t(st.tile_y),
                    int64_t(st.repeat_due), int64_t(st.speed), int64_t(st.layout_mode), int64_t(st.repeating)})
    word(v);
  return h;
}

}  // namespace b4
