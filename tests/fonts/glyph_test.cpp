// Scaling and rasterising glyphs of synthetic fonts, and the glyph cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/graphics/font.h"
#include "core/graphics/glyph.h"
#include "fonts_test_util.h"

using namespace tessel3;

namespace {

// Only main_font is set; the cache and all other state stay at their defaults.
FontState state_with(FontHandle main) {
  FontState st;
  st.main_font = std::move(main);
  return st;
}

// Coverage is row-major, width values per row, so row r is the slice [r·width, (r+1)·width).
std::vector<uint8_t> row_of(const GlyphBitmap& g, uint32_t r) {
  return {g.coverage.begin() + r * g.width, g.coverage.begin() + (r + 1) * g.width};
}

// At 64 units per pixel, 'S' spans x 64..576 → 1..9 px and its top at 512 → 8 px. So x = 1, width
// 8, and y = ascent_px 13 − 8 = 5, counted from the top of the line box.
TEST(RasterizeGlyph, SyntheticSquaresAtSize16) {
  // units per em 1024 at size 16: 64 font units per pixel; ascent 800 gives
  // ascent_px = ceil(12.5) = 13, descent -200 gives floor(-3.125) = -4.
  FontState st = state_with(fonts_test::parse_or_fail(fonts_test::test_font_spec()));

  const GlyphBitmap& s = font_rasterize_glyph(st, 16, 'S');
  EXPECT_EQ(s.x, 1);
  EXPECT_EQ(s.y, 5);
  EXPECT_EQ(s.width, 8u);
  EXPECT_EQ(s.height, 8u);
  // 544 / 64 = 8.5.
  EXPECT_EQ(s.advance, 9);  // 8.5 rounds away from zero
  EXPECT_EQ(s.low, 0);
  EXPECT_EQ(s.high, 8);
  EXPECT_EQ(s.coverage, std::vector<uint8_t>(64, 255));

  // 'H' spans 32..544 → 0.5..8.5 px. So it starts at column 0, is 9 wide, and both edge columns
  // are half covered (128).
  const GlyphBitmap& h = font_rasterize_glyph(st, 16, 'H');
  EXPECT_EQ(h.x, 0);
  EXPECT_EQ(h.width, 9u);
  EXPECT_EQ(h.advance, 8);
  EXPECT_EQ(row_of(h, 3), (std::vector<uint8_t>{128, 255, 255, 255, 255, 255, 255, 255, 128}));

  const GlyphBitmap& ring = font_rasterize_glyph(st, 16, 'O');  // 10 x 10, hole 2..7
  ASSERT_EQ(ring.width, 10u);
  EXPECT_EQ(row_of(ring, 0), std::vector<uint8_t>(10, 255));
  EXPECT_EQ(row_of(ring, 5), (std::vector<uint8_t>{255, 255, 0, 0, 0, 0, 0, 0, 255, 255}));

  // Each square is 512 units = 8 px, hence 64 values. Opposite windings ('X') cancel to 0; the
  // same winding ('D') caps at full.
  EXPECT_EQ(font_rasterize_glyph(st, 16, 'X').coverage, std::vector<uint8_t>(64, 0));
  EXPECT_EQ(font_rasterize_glyph(st, 16, 'D').coverage, std::vector<uint8_t>(64, 255));

  // With no outline the box is empty and sits at the origin, and the advance is 256 / 64 = 4. low
  // and high fall back to descent_px and ascent_px.
  const GlyphBitmap& space = font_rasterize_glyph(st, 16, ' ');
  EXPECT_EQ(space.x, 0);
  EXPECT_EQ(space.y, 0);
  EXPECT_EQ(space.width, 0u);
  EXPECT_EQ(space.height, 0u);
  EXPECT_EQ(space.advance, 4);
  EXPECT_EQ(space.low, -4);
  EXPECT_EQ(space.high, 13);
}

// Each bearing value must give the same outline, box, bitmap and advance as the checks below.
TEST(RasterizeGlyph, OutlinesKeepTheirOwnCoordinatesWhateverTheSideBearing) {
  // The hmtx left side bearing of a glyph need not equal its left edge; the
  // outline and its box stay where the glyph data puts them.
  for (int16_t bearing : {int16_t(200), int16_t(0), int16_t(-100), int16_t(64)}) {
    fixtures::TtfSpec desc = fonts_test::test_font_spec();
    desc.left_bearings = {{1, bearing}, {2, bearing}};  // 'S' (64,0)-(576,512), 'H' (32,0)-(544,512)
    FontHandle font = fonts_test::parse_or_fail(desc);
    FontGlyph raw = font->load_glyph(1);
    ASSERT_TRUE(raw.outline.has_value());
    EXPECT_EQ(raw.outline->x_min, 64) << bearing;
    EXPECT_EQ(raw.outline->x_max, 576) << bearing;
    float left = 1e9f;
    // The leftmost segment point stays at 64, which shows the outline is not shifted by the
    // bearing.
    for (const OutlineSegment& seg : raw.outline->segments) left = std::min(left, seg.x);
    EXPECT_EQ(left, 64.0f) << bearing;

    FontState st = state_with(font);
    const GlyphBitmap& s = font_rasterize_glyph(st, 16, 'S');
    EXPECT_EQ(s.x, 1) << bearing;
    EXPECT_EQ(s.width, 8u) << bearing;
    EXPECT_EQ(s.advance, 9) << bearing;
    EXPECT_EQ(s.coverage, std::vector<uint8_t>(64, 255)) << bearing;
    const GlyphBitmap& h = font_rasterize_glyph(st, 16, 'H');
    EXPECT_EQ(h.x, 0) << bearing;
    ASSERT_EQ(h.width, 9u) << bearing;
    EXPECT_EQ(row_of(h, 3), (std::vector<uint8_t>{128, 255, 255, 255, 255, 255, 255, 255, 128})) << bearing;
  }
}

// Sizes are clamped to 1..65535 before the cache lookup. 0 and −500 reuse the size-1 entry, 70000
// and INT32_MAX reuse the 65535 entry, so only two entries exist.
TEST(RasterizeGlyph, CacheKeyClampsSize) {
  FontState st = state_with(fonts_test::parse_or_fail(fonts_test::test_font_spec()));
  const GlyphBitmap* one = &font_rasterize_glyph(st, 1, 'S');
  EXPECT_EQ(&font_rasterize_glyph(st, 0, 'S'), one);
  EXPECT_EQ(&font_rasterize_glyph(st, -500, 'S'), one);
  const GlyphBitmap* top = &font_rasterize_glyph(st, 65535, 'S');
  EXPECT_EQ(&font_rasterize_glyph(st, 70000, 'S'), top);
  EXPECT_EQ(&font_rasterize_glyph(st, INT32_MAX, 'S'), top);
  EXPECT_EQ(st.glyph_cache.size(), 2u);
  EXPECT_EQ(one->advance, 1);  // 544 / 1024 = 0.53
}

// Above the raster limit a glyph keeps its metrics: advance round(units · size / 1024), and height
// greater than half the size. It gets no coverage. At exactly kMaxRasterSize pixels are still
// produced.
TEST(RasterizeGlyph, HugeSizesKeepMetricsButGetNoPixels) {
  FontHandle font = built_in_font();
  FontState st = state_with(font);
  const int32_t advance_units = font->load_glyph(font->glyph_index('A')).advance;
  for (int32_t size : {1025, 4000, 65535}) {
    const GlyphBitmap& g = font_rasterize_glyph(st, size, 'A');
    EXPECT_EQ(g.advance, int32_t(std::lround(advance_units * (size / 1024.0)))) << size;
    EXPECT_GT(g.height, uint32_t(size / 2)) << size;
    EXPECT_TRUE(g.coverage.empty()) << size;
    EXPECT_FALSE(g.has_pixels());
  }
  const GlyphBitmap& limit = font_rasterize_glyph(st, int32_t(kMaxRasterSize), 'A');
  EXPECT_TRUE(limit.has_pixels());
}

// k = size / upem when upem is present and nonzero; otherwise k = size / (ascent − descent), for
// example 16 / 1000. With upem 1024, 901 · 0.015625 = 14.08 ceils to 15 and −1.92 floors to −2. A
// zero ascent − descent gives no scale.
TEST(FontScale, UnitsPerEmOrAscentMinusDescent) {
  struct Case {
    double size;
    std::optional<uint16_t> upem;
    int32_t ascent, descent;
    std::optional<double> k;
    int32_t ascent_px, descent_px;
  } cases[] = {
      {16, 1024, 901, -123, 16.0 / 1024, 15, -2},
      {24, 1000, 800, -200, 0.024, 20, -5},
      {16, std::nullopt, 750, -250, 0.016, 12, -4},
      {16, uint16_t(0), 750, -250, 0.016, 12, -4},
      {16, std::nullopt, 500, 500, std::nullopt, 0, 0},
      {16, uint16_t(0), 0, 0, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    auto s = font_scale(c.size, c.upem, c.ascent, c.descent);
    ASSERT_EQ(s.has_value(), c.k.has_value()) << c.ascent;
    if (!s) continue;
    EXPECT_DOUBLE_EQ(s->k, *c.k);
    EXPECT_EQ(s->ascent_px, c.ascent_px);
    EXPECT_EQ(s->descent_px, c.descent_px);
  }
}

// 1e12 / 16 · 32767 is far beyond the int32 range, so the pixel metrics clamp to INT32_MAX and
// INT32_MIN. NaN saturates to 0.
TEST(FontScale, SaturatesInsteadOfOverflowing) {
  auto s = font_scale(1e12, uint16_t(16), 32767, -32768);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->ascent_px, INT32_MAX);
  EXPECT_EQ(s->descent_px, INT32_MIN);
  EXPECT_EQ(saturate_i32(1e20), INT32_MAX);
  EXPECT_EQ(saturate_i32(-1e20), INT32_MIN);
  EXPECT_EQ(saturate_i32(std::nan("")), 0);
}

}  // namespace
