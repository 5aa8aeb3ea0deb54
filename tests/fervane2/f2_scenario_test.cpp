// A headless fervane2 scenario over the fixture folder: map page and tile
// pages, the four view layers, the pad, two panel menus chosen by keys and by
// the pointer, and the status panel. Every presented frame is rendered,
// written as PNG and read back; the points worked out by hand are checked on
// the frame read back.

#include <cstring>

#include "core/graphics/render.h"
#include "f2_game.h"
#include "fixtures/png_writer.h"
#include "fixtures/test_paths.h"

using namespace f2test;

namespace {

struct Rgba {
  std::vector<uint8_t> px;
  uint32_t w = 0, h = 0;
};

std::optional<Rgba> read_png(const std::string& path) {
  Rgba out;
  if (!fixtures::read_png_rgba(path, out.px, out.w, out.h)) return std::nullopt;
  return out;
}

struct Frames {
  Graphics* gfx = nullptr;
  Rgba last;
  size_t count = 0;
  bool failed = false;

  void capture() {
    std::vector<uint32_t> argb(size_t(kLayerWidth) * kLayerHeight);
    const FrameSize size = render_frame_argb(*gfx, argb);
    std::vector<uint8_t> rgba(size_t(size.width) * size.height * 4);
    for (size_t i = 0; i < size_t(size.width) * size.height; ++i) {
      rgba[4 * i] = uint8_t(argb[i] >> 16);
      rgba[4 * i + 1] = uint8_t(argb[i] >> 8);
      rgba[4 * i + 2] = uint8_t(argb[i]);
      rgba[4 * i + 3] = 255;
    }
    const std::string path = fixtures::artifact_path(TESSEL_ARTIFACT_DIR, "fervane2-frame.png");
    if (!fixtures::write_png_rgba(path, rgba, size.width, size.height)) {
      failed = true;
      return;
    }
    auto back = read_png(path);
    if (!back || back->px != rgba) {
      failed = true;
      return;
    }
    last = std::move(*back);
    ++count;
  }
  std::array<uint8_t, 3> at(int x, int y) const {
    const size_t i = (size_t(y) * last.w + size_t(x)) * 4;
    return {last.px[i], last.px[i + 1], last.px[i + 2]};
  }
};

std::array<uint8_t, 3> colour(const std::array<uint8_t, 48>& pal, int i) {
  return {pal[size_t(3 * i)], pal[size_t(3 * i + 1)], pal[size_t(3 * i + 2)]};
}

PageAsm& cell(PageAsm& p, uint32_t x, uint32_t yv, uint32_t tile) {
  p.assign(1, Expr::num(0)).assign(2, Expr::num(0)).assign(4, Expr::num(0)).assign(3, Expr::num(tile));
  return p.cmd('B', {x, yv});
}

PageAsm scenario() {
  PageAsm p(ExprGen::Tes3);
  y(p, 55, 1);
  y(p, 51, fixtures::kF2TileCgA);
  y(p, 52, fixtures::kF2TileCgB);
  y(p, 53, fixtures::kF2TileCgC);
  y(p, 50, fixtures::kF2SpriteCg);
  p.cmd('G', {fixtures::kF2OtherCg});  // other colours: J must put the tile colours back
  y(p, 58, 6);
  cell(p, 1, 1, 10);
  cell(p, 2, 1, 21).cmd('Z', {2, 1, 30});
  cell(p, 3, 1, 21).cmd('W', {3, 1, 4});
  cell(p, 4, 1, 21).cmd('W', {4, 1, 10});
  cell(p, 1, 0, 200);
  p.cmd('T', {1, 1, 2});
  y(p, 113, 1);
  p.cmd('J', {1, 1});
  p.label("view");
  p.raw("K").u8(1);
  p.label("pad");
  p.cmd('I', {3, 1, fixtures::kF2BackCg});
  p.cmd('I', {3, 2, fixtures::kF2BoxesCg});
  p.cmd('I', {2, 1, fixtures::kF2ButtonsCg});
  p.label("panel1");
  p.cmd('I', {3, 3, fixtures::kF2BoxesCg});
  p.cmd('I', {1, 0x8C, 11});
  p.cmd('I', {2, 3, fixtures::kF2Panel3Cg});
  p.label("panel3");
  y(p, 8, 2);
  p.cmd('M', {Operand::str("\x82\xA0")});
  y(p, 11, 1);
  p.label("status");
  p.raw("C");
  return p;
}

TEST(F2Scenario, FramesAtHandWorkedPoints) {
  const PageAsm script = scenario();
  F2Game g({script.build()}, false);
  ASSERT_TRUE(g.ctx);
  Frames frames;
  frames.gfx = g.c().graphics.get();
  g.host.on_present = [&](fixtures::FakeHost&) { frames.capture(); };
  // Runs up to a label, then presents the frame so that it is captured.
  auto run_until = [&](const char* label) {
    const uint64_t addr = script.address_of(label);
    for (int i = 0; i < 200 && g.c().scenario.addr != addr && !g.c().quit; ++i) {
      VmResult r = interpreter_step(g.c(), g.host);
      ASSERT_TRUE(r.has_value()) << r.error().message;
    }
    ASSERT_EQ(g.c().scenario.addr, addr);
    g.host.present_frame(*g.c().graphics);
    ASSERT_FALSE(frames.failed);
  };
  const auto tiles = fixtures::f2_tile_palette();
  const auto other = fixtures::f2_other_palette();

  // ---- the map view ----
  run_until("view");
  auto view_cell = [](int cx, int cy, int ix, int iy) {
    // J 1,1: map cell (cx, cy) at view cell (cx + 4, cy + 3).
    return std::pair<int, int>{16 + 32 * (cx + 4) + ix, 8 + 32 * (cy + 3) + iy};
  };
  auto expect_at = [&](std::pair<int, int> xy, std::array<uint8_t, 3> want, const char* what) {
    EXPECT_EQ(frames.at(xy.first, xy.second), want) << what << " at " << xy.first << "," << xy.second;
  };
  // Layer 1: the tile (tile 10) under the figure's see-through border, the
  // figure's middle (sprite page 3).
  expect_at(view_cell(1, 1, 2, 2), colour(tiles, fixtures::f2_tile_colour(10)), "tile under the figure's border");
  // T 1,1,2 from no figure (0xFF, odd phase) gives facing 2.
  expect_at(view_cell(1, 1, 16, 16), colour(tiles, fixtures::f2_sprite_colour(2)), "figure");
  // Layer 2: the replacement tile 30 hides tile 21.
  expect_at(view_cell(2, 1, 10, 10), colour(tiles, fixtures::f2_tile_colour(30)), "replacement tile");
  // Layer 3: object tile 4 is all colour 7 (see-through), tile 10 is not.
  ASSERT_EQ(fixtures::f2_tile_colour(4), 7);
  expect_at(view_cell(3, 1, 10, 10), colour(tiles, fixtures::f2_tile_colour(21)), "see-through object");
  expect_at(view_cell(4, 1, 10, 10), colour(tiles, fixtures::f2_tile_colour(10)), "object tile");
  // Tile numbers from 192 show colour 0; cells outside the grid show fill_tile.
  expect_at(view_cell(1, 0, 10, 10), colour(tiles, 0), "tile 200");
  expect_at(view_cell(-1, 0, 3, 3), colour(tiles, fixtures::f2_tile_colour(6)), "fill_tile");
  expect_at(view_cell(-4, -3, 0, 0), colour(tiles, fixtures::f2_tile_colour(6)), "fill_tile corner");
  expect_at(view_cell(0, 0, 31, 31), colour(tiles, fixtures::f2_tile_colour(fixtures::f2_amap_word(0) & 0xFF)),
            "map page cell");

  // ---- the pad: right held gives the lit right arrow ----
  g.host.keys = {{0, 0}, {g.host.clock + 50, 8}, {g.host.clock + 200, 0}};
  run_until("pad");
  EXPECT_EQ(g.var(1), 8);
  expect_at({20, 320}, colour(tiles, fixtures::kF2PadUnlit1), "unlit left arrow");
  expect_at({80, 320}, colour(tiles, fixtures::kF2PadLitLr1), "lit right arrow");
  expect_at({60, 380}, colour(tiles, fixtures::kF2PadUnlit1), "unlit down arrow");

  // ---- panel 1 by keys: down selects entry 1, then 2; confirm chooses 2 ----
  const uint32_t t = g.host.clock;
  g.host.pointer = {{0, {620, 390}}};
  g.host.keys = {{0, 0}, {t + 50, 2}, {t + 100, 0}, {t + 150, 2}, {t + 200, 0}, {t + 250, 0x10}, {t + 300, 0}};
  run_until("panel1");
  EXPECT_EQ(g.var(0), 2);
  // The region CG's colours are the other palette.
  expect_at({34, 82}, colour(other, fixtures::kF2Look2), "chosen button 2");
  expect_at({34, 26}, colour(other, fixtures::kF2Look0), "button 1");
  expect_at({5, 5}, colour(other, 14), "panel background");
  // The status numbers (V58 = 0 at (112, 48)): its last cell holds ink.
  bool ink = false;
  for (int x = 144; x < 152; ++x) {
    for (int yy = 48; yy < 64; ++yy) ink |= frames.at(x, yy) != colour(other, 4);
  }
  EXPECT_TRUE(ink) << "status digit";
  expect_at({120, 50}, colour(other, 4), "blank digit cells over region 20");

  // ---- panel 3 by the pointer: button 1, then confirm ----
  const uint32_t t3 = g.host.clock;
  g.host.pointer = {{0, {611, 30}}};
  g.host.keys = {{0, 0}, {t3 + 100, 0x10}, {t3 + 150, 0}};
  run_until("panel3");
  EXPECT_EQ(g.var(0), 1);
  const Fervane2Entry box = fervane2_panel(3).entries[6];
  expect_at({box.x2, box.y2}, colour(other, 3), "bevel outer colour");
  expect_at({box.x1, box.y1}, colour(other, 15), "bevel inner colour");
  expect_at({box.x1 + 10, box.y1 + 10}, colour(other, 4), "box inside");
  // The number 2 in the 8 x 8 digits: top row 0x38 in the last cell (its
  // two rightmost columns lie on the bevel).
  for (int c = 0; c < 6; ++c) {
    const bool set = (0x38 & (0x80 >> c)) != 0;
    expect_at({box.x2 - 8 + c, box.y2 - 7}, set ? colour(other, 0) : colour(other, 4), "digit row");
  }
  expect_at({605, 20}, colour(other, fixtures::kF2Look2), "chosen button of panel 3");

  // ---- the status panel over CG 290, with a narrow text in slot 2 ----
  run_until("status");
  bool narrow = false;
  for (int x = 58; x < 66; ++x) {
    for (int yy = 56; yy < 72; ++yy) narrow |= frames.at(x, yy) == colour(other, 0);
  }
  EXPECT_TRUE(narrow) << "narrow text pixels";
  for (int x = 66; x < 90; ++x) {
    for (int yy = 56; yy < 72; ++yy) ASSERT_EQ(frames.at(x, yy), colour(other, 15)) << x << "," << yy;
  }
  EXPECT_GT(frames.count, 5u);
}

}  // namespace
