#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "core/graphics/cursor.h"
#include "core/graphics/draw.h"
#include "core/graphics/graphics.h"
#include "gfx_test_util.h"

using namespace tessel3;
using gfxtest::make_gfx;

namespace {

bool bit(const std::array<uint8_t, 128>& mask, int x, int y) {
  return mask[size_t(y * 4 + x / 8)] & (0x80 >> (x % 8));
}

TEST(Cursor, SinglePixelGivesBlockWithOutline) {
  auto g = make_gfx();
  set_pixel(*g, 1, 0, 0, 7);
  build_cursor_images(*g);
  ASSERT_TRUE(g->cursor_images[0]);
  const CursorImage& c = *g->cursor_images[0];
  EXPECT_EQ(c.width, 32);
  EXPECT_EQ(c.height, 32);
  EXPECT_EQ(c.hotspot_x, 2);
  EXPECT_EQ(c.hotspot_y, 2);
  std::set<std::pair<int, int>> white = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  std::set<std::pair<int, int>> black = {{2, 0}, {2, 1}, {0, 2}, {1, 2}};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint32_t want = white.count({x, y}) ? kCursorWhite : black.count({x, y}) ? kCursorBlack : 0u;
      EXPECT_EQ(c.pixels[size_t(y * 32 + x)], want) << x << "," << y;
      EXPECT_EQ(bit(c.shape_mask, x, y), want != 0) << x << "," << y;
      EXPECT_EQ(bit(c.outline_mask, x, y), want == kCursorBlack) << x << "," << y;
    }
  }
  // The other nine cells are empty.
  for (size_t i = 1; i < 10; ++i) {
    ASSERT_TRUE(g->cursor_images[i]);
    for (uint8_t b : g->cursor_images[i]->shape_mask) EXPECT_EQ(b, 0);
  }
  // The pixel bytes in memory are R, G, B, A.
  auto* bytes = reinterpret_cast<const uint8_t*>(&c.pixels[2]);
  EXPECT_EQ(bytes[3], 0xFF);
  EXPECT_EQ(bytes[0], 0x00);
}

TEST(Cursor, ColoursWithZeroLowBitsAreTransparent) {
  auto g = make_gfx();
  fill_rect(*g, 1, 16, 0, 31, 15, 16);  // cell 1 in colour 16
  fill_rect(*g, 1, 32, 0, 47, 15, 0x21);  // cell 2 fully shaped
  build_cursor_images(*g);
  const CursorImage& c1 = *g->cursor_images[1];
  for (uint32_t p : c1.pixels) EXPECT_EQ(p, 0u);
  for (uint8_t b : c1.shape_mask) EXPECT_EQ(b, 0);
  for (uint8_t b : c1.outline_mask) EXPECT_EQ(b, 0);
  // A full cell has no room for an outline: the grid edge gives none.
  const CursorImage& c2 = *g->cursor_images[2];
  for (uint32_t p : c2.pixels) EXPECT_EQ(p, kCursorWhite);
  for (uint8_t b : c2.outline_mask) EXPECT_EQ(b, 0);
}

TEST(Cursor, OutlineDoesNotSpread) {
  auto g = make_gfx();
  // A shape pixel in the middle of cell 9: the outline is one pixel wide.
  set_pixel(*g, 1, 9 * 16 + 8, 8, 1);
  build_cursor_images(*g);
  const CursorImage& c = *g->cursor_images[9];
  int white = 0, black = 0;
  for (uint32_t p : c.pixels) white += p == kCursorWhite, black += p == kCursorBlack;
  EXPECT_EQ(white, 4);
  EXPECT_EQ(black, 8);
  EXPECT_EQ(c.pixels[15 * 32 + 16], kCursorBlack);  // above (16, 16)
  EXPECT_EQ(c.pixels[15 * 32 + 15], 0u);            // diagonal stays clear
  CursorImage copy = clone_cursor_image(c);
  EXPECT_EQ(copy.pixels, c.pixels);
  EXPECT_EQ(copy.outline_mask, c.outline_mask);
}

}  // namespace
