#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "core/graphics/draw.h"
#include "core/graphics/graphics.h"
#include "core/graphics/pixel_kernels.h"
#include "core/graphics/render.h"
#include "core/graphics/text_layout.h"
#include "fixtures/png_writer.h"
#include "fixtures/vector_target.h"
#include "gfx_test_util.h"
#include "fixtures/test_paths.h"

using namespace tessel3;
using gfxtest::make_gfx;

namespace {

void set_entry(Graphics& g, int i, uint8_t r, uint8_t gr, uint8_t b) {
  uint8_t rgb[3] = {r, gr, b};
  set_palette_entries(g, size_t(i), rgb);
}

std::vector<uint32_t> render(Graphics& g) {
  std::vector<uint32_t> out(size_t(std::max(g.screen_width, 0)) * size_t(std::max(g.screen_height, 0)));
  render_frame_argb(g, out);
  return out;
}

TEST(Render, FadeAndScanlineValues) {
  struct Case {
    uint8_t r, gr, b;
    int32_t fade_level;
    uint8_t fade_target;
    bool scanline;
    uint32_t row0, row1;
  } cases[] = {
      {255, 255, 255, 0, 0, true, 0xFFFFFFFF, 0xFFC7C7C7},
      {255, 255, 255, 0, 0, false, 0xFFFFFFFF, 0xFFFFFFFF},
      {200, 200, 200, 128, 0, false, 0xFF636363, 0xFF636363},  // (200 * 127) / 255 = 99
      {10, 20, 30, 255, 255, false, 0xFFFFFFFF, 0xFFFFFFFF},
      {10, 20, 30, 255, 0, false, 0xFF000000, 0xFF000000},
      {10, 20, 30, 1000, 255, false, 0xFFFFFFFF, 0xFFFFFFFF},   // levels above 255 act as 255
      {10, 20, 30, -5, 255, false, 0xFF0A141E, 0xFF0A141E},      // no fade
      // Fade first, then darkening: 128 towards white: (255*128 + 0*127)/255 = 128; * 199 / 255 = 99.
      {0, 0, 0, 128, 255, true, 0xFF808080, 0xFF636363},
      {0x10, 0x20, 0x30, 0, 0, false, 0xFF102030, 0xFF102030},
  };
  for (const auto& c : cases) {
    auto g = make_gfx(28, 2);
    set_entry(*g, 0, c.r, c.gr, c.b);
    g->fade_level = c.fade_level;
    g->fade_target = c.fade_target;
    g->scanline = c.scanline;
    auto out = render(*g);
    EXPECT_EQ(out[5], c.row0) << std::hex << c.row0;
    EXPECT_EQ(out[640 + 5], c.row1) << std::hex << c.row1;
  }
}

TEST(Render, ScrollAndOutsidePixels) {
  auto g = make_gfx(50, 3);  // 640 x 400
  set_entry(*g, 1, 0, 0, 255);
  for (int y = 0; y < 480; ++y) set_pixel(*g, 0, 0, y, uint8_t(y == 0 ? 1 : 0));
  fill_rect(*g, 0, 0, 399, 639, 479, 1);
  g->scroll_y = 10;
  auto out = render(*g);
  // Row r shows layer row r + 10 while that row is below the screen height.
  EXPECT_EQ(out[389 * 640], 0xFF0000FFu);   // layer row 399
  EXPECT_EQ(out[390 * 640], 0xFF000000u);   // would be layer row 400: outside
  g->scroll_y = -3;
  g->fade_level = 255;
  g->fade_target = 255;
  out = render(*g);
  EXPECT_EQ(out[0], 0xFFFFFFFFu);  // outside pixels are faded too
  g->fade_level = 0;
  out = render(*g);
  EXPECT_EQ(out[0], 0xFF000000u);
  EXPECT_EQ(out[3 * 640], 0xFF0000FFu);  // layer row 0 lands on frame row 3
  // Extreme scroll offsets blank the frame instead of wrapping.
  for (int32_t s : {INT32_MAX, INT32_MIN}) {
    g->scroll_y = s;
    out = render(*g);
    for (uint32_t w : out) ASSERT_EQ(w, 0xFF000000u);
  }
}

TEST(Render, Game24ShowsTheTopLeft512x424) {
  auto g = make_gfx(24, 1);
  set_entry(*g, 2, 1, 2, 3);
  fill_rect(*g, 0, 511, 423, 639, 479, 2);
  std::vector<uint32_t> out(512 * 424);
  FrameSize s = render_frame_argb(*g, out);
  EXPECT_EQ(s.width, 512u);
  EXPECT_EQ(s.height, 424u);
  EXPECT_EQ(out[423 * 512 + 511], 0xFF010203u);
  EXPECT_EQ(out[423 * 512 + 510], 0xFF000000u);
}

TEST(Render, ShortBufferWritesNothing) {
  auto g = make_gfx();
  g->overlays[0].push_back(TextOverlay{"dialogue-0", 'A', 0, 0, 16, 16, 0});
  std::vector<uint32_t> out(640 * 400 - 1, 0x12345678u);
  FrameSize s = render_frame_argb(*g, out);
  EXPECT_EQ(s.width, 640u);
  EXPECT_EQ(s.height, 400u);
  for (uint32_t w : out) ASSERT_EQ(w, 0x12345678u);
  EXPECT_EQ(g->layout_store->sequence, 0u);  // layout left alone
  std::vector<uint8_t> bytes(640 * 400 * 4 - 1);
  render_frame_rgba(*g, bytes);
  EXPECT_EQ(g->layout_store->sequence, 0u);
  g->screen_width = -1;
  s = render_frame_argb(*g, out);
  EXPECT_EQ(s.width, 0u);
}

TEST(Render, RgbaMatchesArgbConversion) {
  EXPECT_EQ(argb_to_rgba(std::vector<uint32_t>{0xFF102030}), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xFF}));
  EXPECT_TRUE(argb_to_rgba({}).empty());
  auto g = make_gfx(28, 2);
  gfxtest::pattern_layer(*g, 0);
  g->scanline = true;
  g->fade_level = 77;
  g->fade_target = 200;
  g->scroll_y = 7;
  auto words = render(*g);
  std::vector<uint8_t> bytes(words.size() * 4);
  render_frame_rgba(*g, bytes);
  EXPECT_TRUE(bytes == argb_to_rgba(words));
}

TEST(Render, LayoutFollowsTheFrame) {
  auto g = make_gfx();
  g->overlays[0] = {TextOverlay{"dialogue-0", 0x3042, 10, 20, 16, 16, 0},
                    TextOverlay{"dialogue-0", 'B', 700, 20, 16, 16, 0},   // right of the canvas
                    TextOverlay{"choice-1", 'C', -15, 30, 1, 0, 2}};     // box below 2 given as 1
  g->scroll_y = 5;
  render(*g);
  auto& st = *g->layout_store;
  ASSERT_EQ(st.blocks.size(), 1u);
  EXPECT_EQ(st.blocks[0].utf8_text, "\xE3\x81\x82");
  EXPECT_EQ(st.blocks[0].clusters[0].y, 15.0f);
  g->overlays[0][2].x = 0;
  render(*g);
  ASSERT_EQ(st.blocks.size(), 2u);
  EXPECT_EQ(st.blocks[1].block_id, "choice-1");
  EXPECT_EQ(st.blocks[1].role, 2);
  EXPECT_EQ(st.blocks[1].clusters[0].w, 1.0f);
  EXPECT_EQ(st.blocks[1].clusters[0].h, 1.0f);
  g->fade_level = 255;
  render(*g);
  EXPECT_TRUE(st.blocks.empty());
}

// Tracking off: rendering builds and publishes nothing and the store empties
// with a new sequence; back on, the next frame publishes every visible overlay.
TEST(Render, LayoutTrackingOffAndOn) {
  auto g = make_gfx();
  g->overlays[0] = {TextOverlay{"dialogue-0", 'A', 10, 20, 16, 16, 0}};
  render(*g);
  auto& st = *g->layout_store;
  std::vector<char> buf(4096);
  uint64_t on_seq = 0;
  ASSERT_GT(copy_text_layout(st, &on_seq, buf.data(), buf.size()), 0);

  set_text_layout_tracking(st, false);
  uint64_t off_seq = 0;
  EXPECT_EQ(copy_text_layout(st, &off_seq, buf.data(), buf.size()), 0);
  EXPECT_GT(off_seq, on_seq);
  g->overlays[0].push_back(TextOverlay{"dialogue-0", 'B', 26, 20, 16, 16, 0});
  render(*g);
  EXPECT_TRUE(st.blocks.empty());
  EXPECT_TRUE(g->overlay_layout.layout.blocks.empty());  // nothing built either
  uint64_t seq = 0;
  EXPECT_EQ(copy_text_layout(st, &seq, buf.data(), buf.size()), 0);
  EXPECT_EQ(seq, off_seq);
  // Switching off twice moves nothing.
  set_text_layout_tracking(st, false);
  EXPECT_EQ(copy_text_layout(st, &seq, buf.data(), buf.size()), 0);
  EXPECT_EQ(seq, off_seq);

  set_text_layout_tracking(st, true);
  EXPECT_EQ(copy_text_layout(st, &seq, buf.data(), buf.size()), 0);  // not before a frame
  render(*g);
  ASSERT_GT(copy_text_layout(st, &seq, buf.data(), buf.size()), 0);
  EXPECT_GT(seq, off_seq);
  ASSERT_EQ(st.blocks.size(), 1u);
  EXPECT_EQ(st.blocks[0].utf8_text, "AB");
}

// A frame with nothing new to lay out leaves the store alone, but never when
// the store was given something else since: the next frame puts the screen's
// layout back, whoever replaced it (another publication, tracking switched
// off and on, a store of its own).
TEST(Render, LayoutComesBackAfterTheStoreWasReplaced) {
  auto g = make_gfx();
  g->overlays[0] = {TextOverlay{"dialogue-0", 'A', 10, 20, 16, 16, 0}};
  render(*g);
  auto& st = *g->layout_store;
  ASSERT_EQ(st.blocks.size(), 1u);
  const uint64_t first = st.sequence;
  render(*g);
  EXPECT_EQ(st.sequence, first);

  TextLayout other = new_text_layout(640, 400);
  add_glyph_cluster(other, "choice-1", 2, 0, "x", 1, 2, 3, 4);
  publish_text_layout(st, std::move(other));
  EXPECT_EQ(st.blocks[0].block_id, "choice-1");
  render(*g);
  ASSERT_EQ(st.blocks.size(), 1u);
  EXPECT_EQ(st.blocks[0].utf8_text, "A");
  EXPECT_EQ(st.sequence, first + 2);

  set_text_layout_tracking(st, false);
  set_text_layout_tracking(st, true);
  render(*g);
  ASSERT_EQ(st.blocks.size(), 1u);
  EXPECT_EQ(st.blocks[0].utf8_text, "A");

  g->layout_store = std::make_shared<TextLayoutStore>();
  render(*g);
  ASSERT_EQ(g->layout_store->blocks.size(), 1u);
  EXPECT_EQ(g->layout_store->blocks[0].utf8_text, "A");
}

// A frame a person can look at: palette ramps, shapes, window box, mesh,
// scanlines and a light fade.
TEST(Render, WritesFramePng) {
  auto g = make_gfx(28, 2);
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 8; ++j) fill_rect(*g, 0, j * 80, k * 30, j * 80 + 79, k * 30 + 29, uint8_t(192 + 8 * k + j));
  draw_window_box(*g, 40, 260, 600, 460, true, 15, 1);
  mesh_rect(*g, 60, 280, 200, 160);
  for (int i = 0; i < 16; ++i) fill_rect(*g, 0, 300 + i * 18, 300, 315 + i * 18, 420, uint8_t(i));
  g->scanline = true;
  g->fade_level = 40;
  g->fade_target = 0;
  std::vector<uint8_t> rgba(640 * 480 * 4);
  FrameSize s = render_frame_rgba(*g, rgba);
  ASSERT_EQ(s.width * s.height * 4, rgba.size());
  std::string path = fixtures::artifact_path(TESSEL_ARTIFACT_DIR, "graphics_frame.png");
  EXPECT_TRUE(fixtures::write_png_rgba(path, rgba, s.width, s.height)) << path;
}

}  // namespace

// The vector row conversion, on every vector target this processor runs,
// must give the same bytes as the per-pixel loop: random layer and palette,
// odd widths that leave a tail, scroll, fade and scanlines, both word orders.
TEST(Render, VectorRowsEqualThePortableLoop) {
  struct Case {
    int32_t width;
    int32_t scroll;
    int32_t fade;
    bool scanline;
  };
  const Case cases[] = {{640, 0, 0, false}, {640, 13, 90, true}, {583, -5, 0, true}, {63, 0, 255, false},
                        {129, 400, 30, true}};
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const Case& c : cases) {
    auto g = make_gfx(28, 2);
    std::vector<uint8_t> pal(768);
    for (uint8_t& b : pal) b = uint8_t(next() >> 24);
    set_palette_entries(*g, 0, pal);
    for (size_t i = 0; i < size_t(kLayerWidth) * kLayerHeight; ++i) g->layer(0)[i] = uint8_t(next() >> 24);
    g->screen_width = c.width;
    g->scroll_y = c.scroll;
    g->fade_level = c.fade;
    g->fade_target = 255;
    g->scanline = c.scanline;
    const size_t n = size_t(c.width) * size_t(g->screen_height);
    std::vector<uint32_t> fast(n), slow(n);
    std::vector<uint8_t> fast_b(n * 4), slow_b(n * 4);
    render_force_portable_rows(true);
    render_frame_argb(*g, slow);
    render_frame_rgba(*g, slow_b);
    render_force_portable_rows(false);
    for (const VectorTarget& t : vector_targets()) {
      const fixtures::OnlyVectorTarget only(t.id);
      render_frame_argb(*g, fast);
      render_frame_rgba(*g, fast_b);
      EXPECT_TRUE(fast == slow) << "width " << c.width << " on " << t.name;
      EXPECT_TRUE(fast_b == slow_b) << "width " << c.width << " on " << t.name;
    }
  }
}
