// A first-generation test game: one assembled scenario page, a picture
// archive of small one- or two-colour pictures in the game's own format, a
// save folder of its own, and the scripted host. The page starts with '}'
// (a command that does nothing), so the first step runs the game's start-up
// screens; the constructor takes that step and then clears both layers, so
// every test starts from a black screen at a known clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/gamefs.h"
#include "core/graphics/graphics.h"
#include "core/vorn/vorn.h"
#include "fixtures/cg_encoders.h"
#include "fixtures/dri_writer.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"

namespace tes1test {

using fixtures::Bytes;

// A picture: `colour` over the whole rectangle, or `left` on the left half of
// the columns and `colour` on the right half when `left` is not negative.
// x is in 8-pixel columns, except in game 24 whose pictures place x in pixels.
struct Pic {
  int n = 0;
  int x = 0;
  int y = 0;
  int cols = 1;
  int rows = 1;
  uint8_t colour = 15;
  int left = -1;
  std::vector<uint8_t> pixels = {};  // when not empty, the picture's own pixels
};

inline std::vector<uint8_t> pic_pixels(const Pic& p) {
  if (!p.pixels.empty()) return p.pixels;
  const int w = p.cols * 8;
  std::vector<uint8_t> px(size_t(w) * size_t(p.rows), p.colour);
  if (p.left >= 0) {
    for (int y = 0; y < p.rows; ++y)
      for (int x = 0; x < (p.cols / 2) * 8; ++x) px[size_t(y) * size_t(w) + size_t(x)] = uint8_t(p.left);
  }
  return px;
}

// The palette every test picture carries: colour i has red 17 * i, green
// 255 - 17 * i, blue 0 (stored blue, red, green in the low nibbles).
inline std::array<uint8_t, 48> test_palette() {
  std::array<uint8_t, 48> pal{};
  for (int i = 0; i < 16; ++i) {
    pal[size_t(i) * 3] = 0;
    pal[size_t(i) * 3 + 1] = uint8_t(i);
    pal[size_t(i) * 3 + 2] = uint8_t(15 - i);
  }
  return pal;
}

// The picture in the decoder the game uses: VSP in games 2, 15 and 24, GL3
// in the other first-generation games.
inline Bytes encode_pic(uint8_t game, const Pic& p) {
  std::mt19937_64 rng(uint64_t(p.n) * 7919 + 3);
  const fixtures::CgPlanes planes = fixtures::cg_pixels_to_planes(pic_pixels(p), p.cols * 8, p.rows, 4);
  if (game == 2 || game == 15 || game == 24) {
    fixtures::VspHeader h;
    h.x0 = uint16_t(p.x);
    h.y0 = uint16_t(p.y);
    h.x1 = uint16_t(p.x + p.cols);
    h.y1 = uint16_t(p.y + p.rows);
    const auto pal = test_palette();
    std::copy(pal.begin(), pal.end(), h.palette_brg.begin());
    return fixtures::vsp_file(h, fixtures::vsp_encode_planes(planes, rng));
  }
  fixtures::Gl3Header h;
  h.palette_brg = test_palette();
  h.address = uint16_t(0x8000 ^ uint16_t(p.y * 80 + p.x));
  h.cols = uint16_t(p.cols);
  h.rows = uint16_t(p.rows);
  return fixtures::gl3_file(h, fixtures::gl3_encode_planes(planes, rng));
}

inline void write_pics(const fixtures::TempDir& dir, uint8_t game, const std::vector<Pic>& pics) {
  fixtures::DriWriter w("ACG.DAT");
  for (const Pic& p : pics) w.set(p.n, encode_pic(game, p));
  w.write(dir);
}

struct Tes1Game {
  fixtures::TempDir dir;
  fixtures::TempDir saves;
  std::unique_ptr<tessel3::Interpreter> ctx;
  fixtures::FakeHost host;
  uint32_t t0 = 0;  // clock after the start-up step

  // `page` is a page begun with start().
  Tes1Game(uint8_t game, const fixtures::PageAsm& page, const std::vector<Pic>& pics = {},
           tessel3::GameConfig config = tessel3::config_default()) {
    fixtures::write_scenario(dir, {page.build()});
    // The hint release of game 17 reads its scenario under a name of its own.
    if (game == 18) fixtures::write_scenario(dir, {page.build()}, "GDISK.DAT");
    if (!pics.empty()) write_pics(dir, game, pics);
    tessel3::GameIdentity id;
    id.game = game;
    id.generation = 1;
    id.id = "test";
    auto r = tessel3::interpreter_build(std::move(config), id, tessel3::gamefs_new(dir.path()), 77);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (!r) return;
    ctx = std::move(*r);
    // Sound calls are inspected through the recording manager.
    ctx->sound = std::make_unique<tessel3::RecordingSoundManager>();
    tessel3::set_save_dir(*ctx->fs, saves.path(), std::nullopt);
    EXPECT_TRUE(step().has_value());
    clear_layers();
    t0 = host.clock;
  }

  tessel3::VmResult step() { return tessel3::interpreter_step(*ctx, host); }
  // Steps n commands, expecting each to succeed.
  void steps(int n) {
    for (int i = 0; i < n; ++i) {
      tessel3::VmResult r = step();
      ASSERT_TRUE(r.has_value()) << r.error().message;
    }
  }
  void clear_layers() {
    for (auto& l : ctx->graphics->layers) std::fill(l.begin(), l.end(), uint8_t(0));
  }
  uint8_t pixel(int x, int y, uint8_t layer = 0) const {
    return ctx->graphics->layers[layer][size_t(y) * tessel3::kLayerWidth + size_t(x)];
  }
  void fill(uint8_t layer, int x0, int y0, int x1, int y1, uint8_t c) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) ctx->graphics->layers[layer][size_t(y) * tessel3::kLayerWidth + size_t(x)] = c;
  }
  uint16_t& var(size_t i) { return ctx->variables[i]; }
  uint32_t elapsed() const { return host.clock - t0; }
};

// A first-generation page that begins with the do-nothing '}'.
inline fixtures::PageAsm start() {
  fixtures::PageAsm p(fixtures::ExprGen::Tes1);
  p.raw({'}'});
  return p;
}

// Command helpers on top of the assembler: a letter followed by raw bytes,
// or by two first-generation expressions.
inline fixtures::PageAsm& letter_bytes(fixtures::PageAsm& p, char letter, std::initializer_list<uint8_t> bytes) {
  p.u8(uint8_t(letter));
  for (uint8_t b : bytes) p.u8(b);
  return p;
}

inline fixtures::PageAsm& letter_exprs(fixtures::PageAsm& p, char letter, const fixtures::Expr& a,
                                       const fixtures::Expr& b) {
  return p.u8(uint8_t(letter)).expr(a).expr(b);
}

inline fixtures::PageAsm& letter_nums(fixtures::PageAsm& p, char letter, uint32_t a, uint32_t b) {
  return letter_exprs(p, letter, fixtures::Expr::num(a), fixtures::Expr::num(b));
}

}  // namespace tes1test
