// A headless kovent2 scenario over the fixture folder: tiles captured from
// pictures, the map page, the map window with an object and the marker, the
// automap with fog and units, a cell chosen with B and its route marks, and
// the compass of K. Every presented frame is rendered, written as PNG and
// read back; the points worked out by hand are checked on frames read back.
// Like a host, the test renders a presented frame only when it changed.

#include <cstring>

#include "core/graphics/render.h"
#include "fixtures/png_writer.h"
#include "kv2_game.h"
#include "fixtures/test_paths.h"

using namespace kv2test;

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

  // A frame that changed since the last one (as a host presents them).
  void capture() {
    if (!gfx->dirty) return;
    gfx->dirty = false;
    std::vector<uint32_t> argb(size_t(kLayerWidth) * kLayerHeight);
    const FrameSize size = render_frame_argb(*gfx, argb);
    std::vector<uint8_t> rgba(size_t(size.width) * size.height * 4);
    for (size_t i = 0; i < size_t(size.width) * size.height; ++i) {
      rgba[4 * i] = uint8_t(argb[i] >> 16);
      rgba[4 * i + 1] = uint8_t(argb[i] >> 8);
      rgba[4 * i + 2] = uint8_t(argb[i]);
      rgba[4 * i + 3] = 255;
    }
    const std::string path = fixtures::artifact_path(TESSEL_ARTIFACT_DIR, "kovent2-frame.png");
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

std::array<uint8_t, 3> colour(int i) { return fixtures::kv2_colour(i); }
std::array<uint8_t, 3> tile_rgb(int t) { return colour(fixtures::kv2_tile_colour(t)); }
std::array<uint8_t, 3> room_rgb(int x, int y) { return tile_rgb(8 + (fixtures::kv2_cell(x, y) & 31)); }

PageAsm& present(PageAsm& p) { return p.cmd('Y', {3, 6}); }

}  // namespace

TEST(Kovent2Scenario, FramesAtHandWorkedPoints) {
  PageAsm p = page();
  load_tiles(p);
  p.cmd('Y', {30, 1}).cmd('T', {51, 50, 31}).cmd('O', {50, 50, 3}).cmd('J', {50, 50});
  present(p);
  p.cmd('W', {3, 2, 1, 0}).cmd('W', {6, 2, 2, 1}).cmd('W', {0, 0, 1, 0});
  present(p);
  p.raw("B").expr(Expr::num(3)).expr(Expr::num(2)).expr(Expr::num(2));
  for (uint8_t v = 70; v < 74; ++v) ref(p, uint16_t(v));
  present(p);
  p.raw("K");
  present(p);
  p.raw("C");
  Kv2Game g({p.build()});
  Frames frames;
  frames.gfx = g.c().graphics.get();
  g.host.on_present = [&](fixtures::FakeHost&) { frames.capture(); };

  // The map window: rooms, the object with its see-through hole, the marker.
  g.run_to('W');
  ASSERT_FALSE(frames.failed);
  for (int m = 0; m < 9; ++m) {
    for (int k = 0; k < 11; ++k) {
      if (m == 4 && (k == 5 || k == 6)) continue;
      ASSERT_EQ(frames.at(144 + 32 * k + 9, 8 + 32 * m + 20), room_rgb(45 + k, 46 + m)) << k << "," << m;
    }
  }
  EXPECT_EQ(frames.at(304, 136), tile_rgb(2));
  EXPECT_EQ(frames.at(304 + 31, 136 + 31), tile_rgb(2));
  EXPECT_EQ(frames.at(304 + 16, 136 + 16), room_rgb(50, 50));
  EXPECT_EQ(frames.at(336 + 1, 136 + 1), tile_rgb(39));
  EXPECT_EQ(frames.at(336 + 10, 136 + 10), room_rgb(51, 50));
  EXPECT_EQ(frames.at(336 + 21, 136 + 21), room_rgb(51, 50));
  EXPECT_EQ(frames.at(336 + 22, 136 + 22), tile_rgb(39));

  // The automap: fog tile 9 on the empty cells, unit tiles see-through.
  g.run_to('B');
  EXPECT_EQ(frames.at(144 + 5, 8 + 5), tile_rgb(9));
  EXPECT_EQ(frames.at(144 + 32 * 10 + 30, 8 + 32 * 5 + 30), tile_rgb(9));
  EXPECT_EQ(frames.at(144 + 64 + 16, 8 + 32 + 16), tile_rgb(46)) << "unit 1 at (3, 2)";
  EXPECT_EQ(frames.at(144 + 64 + 2, 8 + 32 + 2), room_rgb(47, 47)) << "its see-through border";
  EXPECT_EQ(frames.at(144 + 160 + 16, 8 + 32 + 16), tile_rgb(47)) << "unit 2 at (6, 2)";
  EXPECT_EQ(frames.at(144 + 32 * 3 + 5, 8 + 32 * 7 + 5), room_rgb(48, 53)) << "rows below the grid keep the map";

  // B: one step right and a confirm.
  const uint32_t t = g.host.clock;
  g.host.keys = {{t + 40, 8}, {t + 60, 0}, {t + 200, 0x10}, {t + 260, 0}};
  g.run_to('K');
  EXPECT_EQ(g.var(70), 8);
  // Fog mesh over the cells out of reach: pixel j of a block keeps its colour
  // when j + j / 32 is odd.
  const int fx = 144 + 32 * 9, fy = 8 + 32 * 4;  // cell (10, 5)
  EXPECT_EQ(frames.at(fx, fy), colour(1));
  EXPECT_EQ(frames.at(fx + 1, fy), tile_rgb(9));
  EXPECT_EQ(frames.at(fx, fy + 1), tile_rgb(9));
  EXPECT_EQ(frames.at(fx + 1, fy + 1), colour(1));
  EXPECT_EQ(frames.at(144 + 96 + 1, 8 + 32 + 20), tile_rgb(9)) << "cell (4, 2) is in reach: no mesh";
  // The route mark of (4, 2): the dot in colour 1 under the circled number.
  size_t dot = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) dot += frames.at(32 * 4 + 120 + x, 32 * 2 - 16 + y) == colour(1);
  }
  EXPECT_GT(dot, 20u);

  // K with the pointer low on the compass: the lower triangle and the diamond.
  g.host.pointer = {{0, {560, 110}}};
  g.host.keys = {{g.host.clock + 200, 2}, {g.host.clock + 260, 0}};
  EXPECT_EQ(g.run(), std::nullopt);
  EXPECT_EQ(g.var(1), 2);
  EXPECT_EQ(frames.at(560, 100), colour(4));
  EXPECT_EQ(frames.at(540, 110), colour(4));
  EXPECT_EQ(frames.at(560, 40), colour(1));
  EXPECT_EQ(frames.at(560, 61), colour(2));
  EXPECT_EQ(frames.at(551, 70), colour(2));
  EXPECT_EQ(frames.at(560, 69), colour(1));
  EXPECT_EQ(frames.at(510, 20), colour(2));
  EXPECT_EQ(frames.at(535, 45), colour(2)) << "a diagonal";
  EXPECT_FALSE(frames.failed);
  EXPECT_GE(frames.count, 4u);
}
