// Drawing text runs and bitmap glyphs onto the layers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/graphics/font.h"
#include "core/graphics/glyph.h"
#include "core/graphics/graphics.h"
#include "core/graphics/text_draw.h"
#include "fixtures/png_writer.h"
#include "fonts_test_util.h"
#include "fixtures/test_paths.h"

using namespace tessel3;

namespace {

std::unique_ptr<Graphics> blank_graphics() {
  auto g = graphics_new_blank(GameIdentity{});
  g->font.main_font = built_in_font();
  return g;
}

uint8_t px(const Graphics& g, uint8_t layer, int x, int y) { return g.layers[layer][size_t(y) * 640 + x]; }

std::vector<uint16_t> u16(std::u16string_view s) { return {s.begin(), s.end()}; }

// Palette for the threshold tests: 0 black, 1 white, 101..106 exactly the six
// blend levels of white over black (floor(255 L / 7)), everything else a
// magenta far from any grey.
Palette threshold_palette() {
  Palette p;
  for (int i = 0; i < 256; ++i) {
    p[i * 3] = 255;
    p[i * 3 + 1] = 0;
    p[i * 3 + 2] = 255;
  }
  auto set = [&](int i, uint8_t v) { p[i * 3] = p[i * 3 + 1] = p[i * 3 + 2] = v; };
  set(0, 0);
  set(1, 255);
  for (int level = 1; level <= 6; ++level) set(100 + level, uint8_t(255 * level / 7));
  return p;
}

// One-row glyph with the coverage values around every threshold, put into
// the cache under (16, 'q') so drawing uses it as it is.
void plant_threshold_glyph(Graphics& g) {
  GlyphBitmap b;
  b.coverage = {0, 31, 32, 127, 128, 223, 224, 255};
  b.width = 8;
  b.height = 1;
  b.advance = 8;
  g.font.glyph_cache[GlyphKey{16, 'q'}] = b;
}

int32_t line_top(int32_t y) {
  // Built-in font at 16: H = 15 + 2 = 17, so the box starts (16 - 17) / 2 = 0
  // (truncated) rows above the cell top.
  return y;
}

TEST(DrawTextRun, CoverageThresholds) {
  const uint8_t white = 1;
  struct Case {
    bool antialias;
    std::vector<uint8_t> expect;
  } cases[] = {
      {true, {0, 0, 101, 103, 104, 106, white, white}},
      {false, {0, 0, 0, 0, white, white, white, white}},
  };
  for (const Case& c : cases) {
    auto g = blank_graphics();
    set_palette(*g, threshold_palette());
    g->antialias = c.antialias;
    plant_threshold_glyph(*g);
    const uint16_t q = 'q';
    EXPECT_EQ(draw_text_run(*g, 1, 20, 30, {&q, 1}, 16, white), 28);
    std::vector<uint8_t> row(8);
    for (int i = 0; i < 8; ++i) row[i] = px(*g, 1, 20 + i, line_top(30));
    EXPECT_EQ(row, c.expect) << "antialias " << c.antialias;
  }
}

TEST(DrawTextRun, BlendSearchWeightsAndTies) {
  Palette p = threshold_palette();
  auto set = [&](int i, uint8_t r, uint8_t gr, uint8_t b) {
    p[i * 3] = r;
    p[i * 3 + 1] = gr;
    p[i * 3 + 2] = b;
  };
  // Level 1 of white over black is grey 36. Entries 101 and 50 both hold it
  // exactly: the lower index wins.
  set(50, 36, 36, 36);
  EXPECT_EQ(blend_palette_index(p, 1, 0, 1), 50);
  // Off by 10 in red (weight 30) versus off by 10 in blue (weight 11): blue
  // is closer although both are equally far in plain RGB distance.
  set(50, 0, 0, 255);
  set(101, 46, 36, 36);
  set(102, 36, 36, 46);
  EXPECT_EQ(blend_palette_index(p, 1, 0, 1), 102);
  // Green (59) weighs most: off by 6 in green (59 * 36 = 2124) loses to off
  // by 8 in red (30 * 64 = 1920).
  set(101, 36, 42, 36);
  set(102, 44, 36, 36);
  EXPECT_EQ(blend_palette_index(p, 1, 0, 1), 102);
  // Equal weighted distance: the lower index wins.
  set(101, 46, 36, 36);
  set(102, 26, 36, 36);
  EXPECT_EQ(blend_palette_index(p, 1, 0, 1), 101);
}

TEST(DrawTextRun, BlendCacheFollowsPaletteAndColour) {
  auto g = blank_graphics();
  set_palette(*g, threshold_palette());
  plant_threshold_glyph(*g);
  const uint16_t q = 'q';
  draw_text_run(*g, 1, 0, 0, {&q, 1}, 16, 1);
  EXPECT_EQ(px(*g, 1, 2, 0), 101);
  EXPECT_TRUE(g->font.blend_valid);
  EXPECT_EQ(g->font.blend_colour, 1);

  // Move the exact match of level 1 to entry 120; a stale cache would still
  // answer 101.
  const uint8_t grey36[3] = {36, 36, 36}, far[3] = {255, 0, 255};
  set_palette_entries(*g, 101, far);
  set_palette_entries(*g, 120, grey36);
  std::fill(g->layers[1].begin(), g->layers[1].end(), 0);
  draw_text_run(*g, 1, 0, 0, {&q, 1}, 16, 1);
  EXPECT_EQ(px(*g, 1, 2, 0), 120);

  // Another colour rebuilds the cache for that colour: white (1) was cached;
  // entry 15 of the palette is magenta here, so blends differ.
  draw_text_run(*g, 1, 0, 1, {&q, 1}, 16, 7);
  EXPECT_EQ(g->font.blend_colour, 7);
  EXPECT_EQ(px(*g, 1, 2, 1), blend_palette_index(g->palette.get(), 7, 0, 1));
}

TEST(DrawTextRun, OverlaysDirtyRectAndPen) {
  auto g = blank_graphics();
  g->dirty_w = g->dirty_h = 0;
  g->dirty = false;
  g->layout_block_key = "choice-3";
  g->overlay_role = 2;
  // 'A', a control code, U+0085, a bitmap glyph, 'B'.
  std::vector<uint16_t> codes = {'A', 0x01, 0x85, 0xE000, 'B'};
  const int32_t adv_a = rasterize_glyph(*g, 16, 'A').advance;
  const int32_t adv_ctl = rasterize_glyph(*g, 16, 0x01).advance;
  const int32_t adv_c1 = rasterize_glyph(*g, 16, 0x85).advance;
  const int32_t adv_b = rasterize_glyph(*g, 16, 'B').advance;
  const int32_t pen = draw_text_run(*g, 0, 100, 50, codes, 16, 15);
  EXPECT_EQ(pen, 100 + adv_a + adv_ctl + adv_c1 + 16 + adv_b);

  ASSERT_EQ(g->overlays[0].size(), 2u);
  const TextOverlay& a = g->overlays[0][0];
  const TextOverlay& b = g->overlays[0][1];
  EXPECT_EQ(a.code_point, 'A');
  EXPECT_EQ(a.x, 100);
  EXPECT_EQ(a.y, 50);  // (16 - 17) / 2 truncates to 0
  EXPECT_EQ(a.w, adv_a);
  EXPECT_EQ(a.h, 17);  // max(H, E)
  EXPECT_EQ(a.block_key, "choice-3");
  EXPECT_EQ(a.role, 2);
  EXPECT_EQ(b.code_point, 'B');
  EXPECT_EQ(b.x, 100 + adv_a + adv_ctl + adv_c1 + 16);

  EXPECT_TRUE(g->dirty);
  EXPECT_EQ(g->dirty_x, 100);
  EXPECT_EQ(g->dirty_w, pen - 100);
  EXPECT_EQ(g->dirty_y, 50);
  EXPECT_EQ(g->dirty_h, 17);
  // The overlays were laid out for the host.
  EXPECT_TRUE(g->layout_store->published);
}

TEST(DrawTextRun, EmptyRunAndBackLayer) {
  auto g = blank_graphics();
  g->dirty_x = 5;
  g->dirty_y = 6;
  g->dirty_w = 7;
  g->dirty_h = 8;
  g->dirty = false;
  g->overlays[0].push_back(TextOverlay{"dialogue-0", 'Z', 10, 10, 8, 16, 0});
  EXPECT_EQ(draw_text_run(*g, 0, 33, 44, {}, 16, 15), 33);
  EXPECT_FALSE(g->dirty);
  EXPECT_EQ(g->dirty_w, 7);
  EXPECT_TRUE(g->layout_store->published);  // laid out again all the same

  auto codes = u16(u"Hi");
  draw_text_run(*g, 1, 0, 0, codes, 16, 15);
  EXPECT_FALSE(g->dirty);
  EXPECT_EQ(g->overlays[1].size(), 2u);
  EXPECT_EQ(g->overlays[0].size(), 1u);
  // Layer numbers other than 0 and 1 draw nothing.
  EXPECT_EQ(draw_text_run(*g, 2, 0, 0, codes, 16, 15), rasterize_glyph(*g, 16, 'H').advance +
                                                          rasterize_glyph(*g, 16, 'i').advance);
}

TEST(DrawTextRun, ClipsAtEveryEdge) {
  auto g = blank_graphics();
  g->font.fallback_fonts = {fonts_test::dejavu()};
  auto codes = u16(u"W\u3042\u05D0\uE001W");
  int32_t full = 0;
  for (uint16_t c : codes) full += (c == 0xE001) ? 48 : rasterize_glyph(*g, 48, c).advance;
  g->gaiji_glyphs.fill(0xFF);
  const std::pair<int, int> places[] = {{-30, -30}, {620, 460}, {-1000, 200}, {600, -40}, {0, 470}};
  for (auto [x, y] : places) {
    for (uint8_t layer : {0, 1}) {
      EXPECT_EQ(draw_text_run(*g, layer, x, y, codes, 48, 15), x + full);
    }
  }
  EXPECT_EQ(px(*g, 0, 639, 479), 15);  // the bitmap glyph reaches the corner
  EXPECT_LE(g->dirty_x + g->dirty_w, 640);
  EXPECT_LE(g->dirty_y + g->dirty_h, g->screen_height);
}

TEST(DrawTextRun, SizesOutsideTheUsualRange) {
  auto g = blank_graphics();
  const uint16_t a = 'A';
  // Size 0 and negative sizes draw at 16.
  EXPECT_EQ(draw_text_run(*g, 1, 0, 0, {&a, 1}, 0, 15), 8);
  EXPECT_EQ(draw_text_run(*g, 1, 0, 0, {&a, 1}, -7, 15), 8);
  // Huge sizes advance exactly and allocate nothing.
  FontHandle f = built_in_font();
  const int32_t units = f->load_glyph(f->glyph_index('A')).advance;
  EXPECT_EQ(draw_text_run(*g, 0, 0, 0, {&a, 1}, 65535, 15), int32_t(std::lround(units * 65535 / 1024.0)));
  EXPECT_EQ(draw_text_run(*g, 0, 0, 0, {&a, 1}, INT32_MAX, 15), int32_t(std::lround(units * 65535 / 1024.0)));
  EXPECT_EQ(draw_text_run(*g, 0, INT32_MAX - 5, INT32_MIN, {&a, 1}, 16, 15), INT32_MAX);
  const uint16_t gaiji = 0xE000;
  g->gaiji_glyphs.fill(0xFF);
  EXPECT_EQ(draw_text_run(*g, 0, 10, 0, {&gaiji, 1}, INT32_MAX, 15), INT32_MAX);
  EXPECT_EQ(px(*g, 0, 639, 479), 15);
  EXPECT_EQ(px(*g, 0, 9, 0), 0);
}

TEST(DrawTextRun, WithoutFontsNothingBreaks) {
  auto g = graphics_new_blank(GameIdentity{});
  auto codes = u16(u"abc");
  EXPECT_EQ(draw_text_run(*g, 0, 5, 5, codes, 16, 15), 5);
}

// The top row full, then a diagonal: row r has only column r set.
std::array<uint8_t, 32> test_glyph() {
  std::array<uint8_t, 32> g{};
  g[0] = g[1] = 0xFF;
  for (int r = 1; r < 16; ++r) g[r * 2 + r / 8] |= uint8_t(0x80u >> (r % 8));
  return g;
}

bool glyph_bit(const std::array<uint8_t, 32>& g, int r, int c) {
  return g[r * 2 + c / 8] & (0x80u >> (c % 8));
}

TEST(DrawBitmapGlyph, NearestNeighbourScaling) {
  const auto glyph = test_glyph();
  for (int n : {1, 5, 8, 16, 24, 32}) {
    auto g = blank_graphics();
    draw_bitmap_glyph(*g, 1, 3, 4, glyph, n, 9);
    for (int i = -1; i <= n; ++i) {
      for (int j = -1; j <= n; ++j) {
        bool inside = i >= 0 && j >= 0 && i < n && j < n;
        bool ink = inside && glyph_bit(glyph, i * 16 / n, j * 16 / n);
        ASSERT_EQ(px(*g, 1, 3 + j, 4 + i), ink ? 9 : 0) << "size " << n << " at " << i << "," << j;
      }
    }
  }
  // Size 1 is the top-left source bit.
  auto g = blank_graphics();
  draw_bitmap_glyph(*g, 1, 0, 0, glyph, 1, 9);
  EXPECT_EQ(px(*g, 1, 0, 0), 9);
}

TEST(DrawBitmapGlyph, ClipsAndIgnoresBadSizes) {
  const auto glyph = test_glyph();
  auto g = blank_graphics();
  draw_bitmap_glyph(*g, 0, -8, -8, glyph, 16, 9);
  // Only the lower-right quarter lands: the diagonal from (0, 0) to (7, 7).
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(px(*g, 0, k, k), 9);
    EXPECT_EQ(px(*g, 0, k + 1, k), 0);
  }
  EXPECT_EQ(px(*g, 0, 8, 8), 0);
  for (int n : {0, -1, INT32_MIN}) draw_bitmap_glyph(*g, 0, 0, 0, glyph, n, 9);
  draw_bitmap_glyph(*g, 5, 0, 0, glyph, 16, 9);
  draw_bitmap_glyph(*g, 0, INT32_MAX, INT32_MAX, glyph, INT32_MAX, 9);
  draw_bitmap_glyph(*g, 0, INT32_MIN, INT32_MIN, glyph, INT32_MAX, 9);
  EXPECT_EQ(px(*g, 0, 639, 479), 0);
  draw_bitmap_glyph(*g, 0, 600, 400, glyph, 100, 9);
  EXPECT_EQ(px(*g, 0, 639, 400), 9);  // the full top row, cut at the right edge
}

// A page of text for a person to look at: the built-in font at several sizes,
// a fallback script, antialiasing on a coloured background and off, and
// bitmap glyphs.
TEST(DrawTextRun, WritesSamplePng) {
  auto g = blank_graphics();
  g->font.fallback_fonts = {fonts_test::dejavu()};
  Palette p = default_palette(3, 0);
  // 32..63: a blue ramp for the background bands.
  for (int i = 0; i < 32; ++i) {
    p[(32 + i) * 3] = uint8_t(i * 2);
    p[(32 + i) * 3 + 1] = uint8_t(i * 3);
    p[(32 + i) * 3 + 2] = uint8_t(64 + i * 5);
  }
  set_palette(*g, p);
  for (int y = 240; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) g->layers[0][size_t(y) * 640 + x] = uint8_t(32 + x / 20);
  }
  const auto glyph = test_glyph();
  std::memcpy(g->gaiji_glyphs.data(), glyph.data(), 32);

  auto run = [&](int x, int y, std::u16string_view s, int size, uint8_t colour) {
    auto c = u16(s);
    return draw_text_run(*g, 0, x, y, c, size, colour);
  };
  run(8, 4, u"Tessel text: ABC abc 0123 \u3042\u3044\u3046\u3048\u304a \u6f22\u5b57", 16, 15);
  run(8, 28, u"\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3002Size 24", 24, 15);
  run(8, 60, u"Big 48 \u4e00\u4e8c\u4e09", 48, 14);
  run(8, 120, u"Fallback: \u05e9\u05dc\u05d5\u05dd \u0410\u0411\u0412 \u00e9\u00e8\u00ea", 24, 13);
  run(8, 160, u"Bitmap glyphs: \ue000\ue000 (16, then 32:) ", 16, 11);
  run(300, 150, u"\ue000", 32, 11);
  run(8, 250, u"Antialiased on a ramp \u3042\u3044\u3046 ABC", 32, 15);
  g->antialias = false;
  run(8, 300, u"Thresholded on a ramp \u3042\u3044\u3046 ABC", 32, 15);
  g->antialias = true;
  run(8, 350, u"Size 1, 8, 12: ", 16, 15);
  run(140, 350, u"tiny", 1, 15);
  run(180, 350, u"small text", 8, 15);
  run(240, 350, u"small text", 12, 15);

  std::string path = fixtures::artifact_path(TESSEL_ARTIFACT_DIR, "fonts_text_run.png");
  ASSERT_TRUE(fixtures::write_png_indexed(path, {g->layers[0].data(), size_t(640) * 400}, 640, 400,
                                          g->palette.get()));
}

}  // namespace

namespace {

// Overlays: a box wholly off the layer is not kept; a cell drawn again
// replaces the older overlays whose box it covers; a run's own characters
// never replace each other. The published layout matches a layout built
// from scratch after every change.
TEST(DrawTextRun, OverlaysStayBoundedAndTheLayoutMatches) {
  auto g = blank_graphics();
  auto codes = u16(u"AB");
  const int32_t adv_a = rasterize_glyph(*g, 16, 'A').advance;
  for (int i = 0; i < 50; ++i) draw_text_run(*g, 0, 100, 50, codes, 16, 15);
  ASSERT_EQ(g->overlays[0].size(), 2u);
  EXPECT_EQ(g->overlays[0][0].code_point, 'A');
  EXPECT_EQ(g->overlays[0][1].x, 100 + adv_a);
  // Another character in the same cell takes its place.
  auto b = u16(u"B");
  draw_text_run(*g, 0, 100, 50, b, 16, 15);
  ASSERT_EQ(g->overlays[0].size(), 2u);
  EXPECT_EQ(g->overlays[0][1].code_point, 'B');
  EXPECT_EQ(g->overlays[0][1].x, 100);

  // Wholly off the layer: right, left, below, above; on the back layer too.
  for (auto [x, y] : {std::pair{640, 0}, {-200, 0}, {0, 480}, {0, -100}}) {
    for (uint8_t layer : {0, 1}) {
      const size_t before = g->overlays[layer].size();
      draw_text_run(*g, layer, x, y, codes, 16, 15);
      EXPECT_EQ(g->overlays[layer].size(), before) << x << "," << y;
    }
  }
  // Partly on the layer counts.
  draw_text_run(*g, 0, 630, 470, codes, 16, 15);
  EXPECT_EQ(g->overlays[0].size(), 630 + adv_a < 640 ? 4u : 3u);

  // Laid out incrementally, the published layout equals a fresh one.
  uint64_t seq_incremental = 0;
  const int32_t n1 = copy_text_layout(*g->layout_store, &seq_incremental, nullptr, 0);
  std::string incremental(size_t(n1) + 1, '\0');
  copy_text_layout(*g->layout_store, nullptr, incremental.data(), incremental.size());
  g->overlay_layout.valid = false;
  rebuild_text_overlays(*g);
  uint64_t seq_fresh = 0;
  std::string fresh(size_t(n1) + 1, '\0');
  ASSERT_EQ(copy_text_layout(*g->layout_store, &seq_fresh, fresh.data(), fresh.size()), n1);
  EXPECT_EQ(fresh, incremental);
  EXPECT_EQ(seq_fresh, seq_incremental);  // same content, no new sequence
}

// A glyph whose box misses the layer is measured but not rasterised; its
// advance and metrics are those of the rasterised glyph. The cache holds
// at most its byte budget, dropping the least recently used glyphs, and
// what it returns is the same as an uncached rasterisation.
TEST(GlyphCache, OffLayerGlyphsAreNotRasterisedAndTheCacheIsBounded) {
  auto g = blank_graphics();
  auto codes = u16(u"WWWW");
  const int32_t pen = draw_text_run(*g, 0, 700, 10, codes, 300, 15);
  const GlyphBitmap* off = g->font.glyph_cache.find(GlyphKey{300, 'W'});
  ASSERT_NE(off, nullptr);
  EXPECT_FALSE(off->rasterised);
  EXPECT_TRUE(off->coverage.empty());
  const GlyphBitmap full = render_glyph(*g->font.main_font, g->font.main_font->glyph_index('W'), 300);
  EXPECT_EQ(pen, 700 + 4 * full.advance);
  EXPECT_EQ(off->x, full.x);
  EXPECT_EQ(off->y, full.y);
  EXPECT_EQ(off->width, full.width);
  EXPECT_EQ(off->height, full.height);
  EXPECT_EQ(off->low, full.low);
  EXPECT_EQ(off->high, full.high);
  // On the layer it is rasterised in place, identical to an uncached one.
  draw_text_run(*g, 0, 0, 10, codes, 300, 15);
  const GlyphBitmap& on = font_rasterize_glyph(g->font, 300, 'W');
  EXPECT_TRUE(on.rasterised);
  EXPECT_EQ(on.coverage, full.coverage);

  // A small budget: the cache never holds much more than it, keeps the most
  // recent glyph, and re-rasterises evicted glyphs identically.
  g->font.glyph_cache.clear();
  g->font.glyph_cache.budget = 64 << 10;
  for (int size = 40; size < 120; ++size) {
    font_rasterize_glyph(g->font, size, 'A');
    EXPECT_LE(g->font.glyph_cache.bytes(), (64u << 10) + size_t(size) * size_t(size) * 2) << size;
  }
  EXPECT_LT(g->font.glyph_cache.size(), 80u);
  EXPECT_NE(g->font.glyph_cache.find(GlyphKey{119, 'A'}), nullptr);
  EXPECT_EQ(g->font.glyph_cache.find(GlyphKey{40, 'A'}), nullptr);
  const GlyphBitmap again = font_rasterize_glyph(g->font, 40, 'A');
  EXPECT_EQ(again.coverage, render_glyph(*g->font.main_font, g->font.main_font->glyph_index('A'), 40).coverage);
}

// Lookups repeated over a few glyphs still mark them as used, so the least
// recently used one is the one dropped, and a dropped glyph is gone even
// right after it was looked up.
TEST(GlyphCache, RepeatedLookupsKeepTheOrderOfUse) {
  GlyphCache cache;
  auto glyph = [] {
    GlyphBitmap b;
    b.coverage.assign(100, 1);
    return b;
  };
  const GlyphKey a{16, 'a'}, b{16, 'b'}, c{16, 'c'}, d{16, 'd'};
  cache.insert(a, glyph());
  cache.insert(b, glyph());
  cache.insert(c, glyph());
  cache.budget = cache.bytes();  // room for exactly three
  for (int round = 0; round < 3; ++round) {
    ASSERT_NE(cache.find(b), nullptr);
    ASSERT_NE(cache.find(c), nullptr);
    ASSERT_NE(cache.find(a), nullptr);
  }
  cache.insert(d, glyph());  // b is the least recently used
  EXPECT_EQ(cache.find(b), nullptr);
  EXPECT_EQ(cache.size(), 3u);
  for (const GlyphKey& k : {a, c, d}) EXPECT_NE(cache.find(k), nullptr) << char(k.code);
  // Now c is the oldest; found again, it stays and a goes instead.
  EXPECT_NE(cache.find(c), nullptr);
  cache.insert(b, glyph());
  EXPECT_EQ(cache.find(a), nullptr);
  EXPECT_NE(cache.find(c), nullptr);
  cache.clear();
  EXPECT_EQ(cache.find(c), nullptr);
}

// Ink left of the pen (a negative left side bearing) is inside the dirty
// rectangle: it covers the union of the pen span and every glyph's ink box.
TEST(DrawTextRun, DirtyRectangleCoversTheInk) {
  auto g = blank_graphics();
  g->font.main_font = fonts_test::dejavu();
  ASSERT_TRUE(g->font.main_font);
  const GlyphBitmap& j = rasterize_glyph(*g, 64, 'j');
  ASSERT_LT(j.x, 0);  // DejaVu Sans 'j' reaches left of its pen
  g->dirty = false;
  g->dirty_w = g->dirty_h = 0;
  auto codes = u16(u"j");
  draw_text_run(*g, 0, 100, 100, codes, 64, 15);
  ASSERT_TRUE(g->dirty);
  EXPECT_LE(g->dirty_x, 100 + j.x);
  // Every painted pixel lies inside the dirty rectangle.
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (px(*g, 0, x, y) == 0) continue;
      ASSERT_TRUE(x >= g->dirty_x && x < g->dirty_x + g->dirty_w && y >= g->dirty_y && y < g->dirty_y + g->dirty_h)
          << x << "," << y;
    }
  }
}

}  // namespace
