/*
 * Checks the initial state and the bookkeeping helpers of a Graphics object. The default palette
 * depends on generation and game. Window, screen and dirty-rectangle sizes are set per game.
 * mark_dirty grows a rectangle clipped to the screen, with saturating sums. Palette writes clip at
 * entry 255 and always drop the font's blend cache. Gaiji records are parsed into 32-byte slots.
 * clone_image copies the pixels and the optional palette independently of the source image.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/graphics/graphics.h"
#include "gfx_test_util.h"

using namespace tessel3;
using gfxtest::make_gfx;

namespace {

// Reads entry i as its three bytes, since a Palette stores 256 entries of three bytes each, one
// after another.
std::array<uint8_t, 3> entry(const Palette& p, int i) {
  return {p[size_t(i) * 3], p[size_t(i) * 3 + 1], p[size_t(i) * 3 + 2]};
}

// Each case loads a fresh default palette, so an entry's value depends only on the generation, the
// game and the index.
TEST(GraphicsPalette, DefaultEntriesByGeneration) {
  struct Case {
    int generation, game, index;
    std::array<uint8_t, 3> rgb;
  };
  const Case cases[] = {
      {3, 50, 0, {0, 0, 0}},
      {3, 50, 1, {0, 0, 0xAA}},
      {3, 50, 4, {0, 0, 0}},  // black, not dark green
      {3, 50, 7, {0xDD, 0xDD, 0xDD}},
      {3, 50, 8, {0x77, 0x77, 0x77}},
      {3, 50, 15, {0xFF, 0xFF, 0xFF}},
      {3, 50, 16, {0, 0, 0}},
      {3, 50, 17, {0, 0, 0}},
      {3, 50, 23, {0, 0, 0}},
      {3, 50, 31, {0xFF, 0xFF, 0xFF}},
      {3, 50, 32, {0, 0, 0}},
      {3, 50, 191, {0xFF, 0xFF, 0xFF}},
      {3, 50, 190, {0, 0, 0}},
      {2, 28, 17, {0, 0, 0}},
      // Generation 1, and game 30, get two rows of eight colours at 16..31.
      {1, 2, 16, {0, 0, 0}},
      {1, 2, 17, {0, 0, 0xFF}},
      {1, 2, 18, {0xFF, 0, 0}},
      {1, 2, 19, {0xFF, 0, 0xFF}},
      {1, 2, 20, {0, 0xFF, 0}},
      {1, 2, 21, {0, 0xFF, 0xFF}},
      {1, 2, 22, {0xFF, 0xFF, 0}},
      {1, 2, 23, {0xFF, 0xFF, 0xFF}},
      {1, 2, 25, {0, 0, 0xFF}},
      {1, 2, 31, {0xFF, 0xFF, 0xFF}},
      {1, 2, 32, {0, 0, 0}},
      {3, 30, 18, {0xFF, 0, 0}},
      {2, 30, 26, {0xFF, 0, 0}},
      // Ramps: 192 + 8k + j, level 255 * j / 7 in the channels of k's bits.
      {3, 50, 192, {0, 0, 0}},
      {3, 50, 199, {0, 0, 0}},
      {3, 50, 201, {0, 0, 36}},
      {3, 50, 207, {0, 0, 255}},
      {3, 50, 211, {0, 109, 0}},
      {3, 50, 210, {0, 72, 0}},
      {3, 50, 227, {109, 0, 0}},
      {3, 50, 236, {145, 0, 145}},
      {3, 50, 245, {182, 182, 0}},
      {3, 50, 254, {218, 218, 218}},
      {3, 50, 255, {255, 255, 255}},
  };
  // For example entry 211 is 192 + 8 * 2 + 3, so k = 2 picks green and j = 3 gives 765 / 7 = 109.
  for (const auto& c : cases) {
    Palette p = default_palette(c.generation, c.game);
    EXPECT_EQ(entry(p, c.index), c.rgb) << "gen " << c.generation << " game " << c.game << " entry "
                                        << c.index;
  }
}

// The window and screen sizes can differ (game 24: a 582-pixel window and a 512-pixel screen), and
// the first dirty rectangle uses the screen width but the window height.
TEST(GraphicsState, SizesAndInitialValuesByGame) {
  struct Case {
    int game, generation, ww, wh, sw, sh;
  } cases[] = {{24, 1, 582, 424, 512, 424}, {28, 2, 640, 480, 640, 480}, {29, 2, 640, 480, 640, 480},
               {50, 3, 640, 400, 640, 400}, {2, 1, 640, 400, 640, 400}};
  for (const auto& c : cases) {
    auto g = make_gfx(c.game, c.generation);
    EXPECT_EQ(g->window_width, c.ww);
    EXPECT_EQ(g->window_height, c.wh);
    EXPECT_EQ(g->screen_width, c.sw);
    EXPECT_EQ(g->screen_height, c.sh);
    EXPECT_EQ(g->dirty_x, 0);
    EXPECT_EQ(g->dirty_y, 0);
    EXPECT_EQ(g->dirty_w, c.sw);
    EXPECT_EQ(g->dirty_h, c.wh);
    EXPECT_TRUE(g->dirty);
    EXPECT_EQ(g->layers[0].size(), kLayerSize);
    EXPECT_EQ(g->layers[1].size(), kLayerSize);
    EXPECT_EQ(g->palette.get(), g->cg_palette);
    EXPECT_EQ(g->palette.get(), default_palette(c.generation, c.game));
    EXPECT_EQ(g->layout_block_key, "dialogue-0");
    EXPECT_EQ(g->bank_override, -1);
    ASSERT_TRUE(g->layout_store);
    EXPECT_EQ(g->layout_store->sequence, 0u);
  }
}

// The new rectangle is clipped to the 640x400 screen and merged into the current one. For example,
// merging {10,20,5,5} with {0,0,2,2} covers x 0..15 and y 0..25, giving {0,0,15,25}.
TEST(GraphicsState, MarkDirty) {
  struct Case {
    int32_t cur[4];
    int32_t add[4];
    int32_t want[4];
  } cases[] = {
      {{0, 0, 0, 0}, {10, 20, 5, 5}, {10, 20, 5, 5}},
      {{10, 20, 5, 5}, {0, 0, 2, 2}, {0, 0, 15, 25}},
      {{0, 0, 0, 0}, {-10, -10, 20, 20}, {0, 0, 10, 10}},
      {{0, 0, 0, 0}, {630, 390, 100, 100}, {630, 390, 10, 10}},
      {{5, 5, 1, 1}, {700, 0, 10, 10}, {5, 5, 1, 1}},   // wholly outside: unchanged
      {{5, 5, 1, 1}, {0, 0, 0, 10}, {5, 5, 1, 1}},      // empty
      {{5, 5, -3, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},      // empty current is replaced
      // Sums beyond the 32-bit range saturate instead of wrapping.
      {{0, 0, 0, 0}, {INT32_MAX - 1, 0, INT32_MAX, 10}, {0, 0, 0, 0}},
      {{0, 0, 0, 0}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 0, 0}},
      {{0, 0, 0, 0}, {-5, -5, INT32_MAX, INT32_MAX}, {0, 0, 640, 400}},
  };
  // Each case starts from a fresh object with the dirty flag cleared, so only the rectangle values
  // are compared.
  for (const auto& c : cases) {
    auto g = make_gfx();
    g->dirty = false;
    g->dirty_x = c.cur[0];
    g->dirty_y = c.cur[1];
    g->dirty_w = c.cur[2];
    g->dirty_h = c.cur[3];
    mark_dirty(*g, c.add[0], c.add[1], c.add[2], c.add[3]);
    EXPECT_EQ(g->dirty_x, c.want[0]);
    EXPECT_EQ(g->dirty_y, c.want[1]);
    EXPECT_EQ(g->dirty_w, c.want[2]);
    EXPECT_EQ(g->dirty_h, c.want[3]);
  }
  // The dirty flag is set only by a rectangle that still reaches the screen after clipping; one
  // wholly to the right of it leaves the flag false.
  auto g = make_gfx();
  g->dirty = false;
  g->dirty_w = 0;
  mark_dirty(*g, 700, 0, 5, 5);
  EXPECT_FALSE(g->dirty);
  mark_dirty(*g, 1, 1, 5, 5);
  EXPECT_TRUE(g->dirty);
}

// Invalidating the blend cache keeps font blending in step with the palette colours after any
// write.
TEST(GraphicsState, PaletteWritesInvalidateBlendCache) {
  auto g = make_gfx();
  g->font.blend_valid = true;
  uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
  // Six bytes from entry 254 fill entries 254 and 255 exactly.
  set_palette_entries(*g, 254, rgb);
  EXPECT_FALSE(g->font.blend_valid);
  EXPECT_EQ(g->palette[254 * 3], 1);
  EXPECT_EQ(g->palette[255 * 3 + 2], 6);
  // Writes past entry 255 are cut, never out of bounds.
  g->font.blend_valid = true;
  set_palette_entries(*g, 255, rgb);
  EXPECT_EQ(g->palette[255 * 3], 1);
  EXPECT_FALSE(g->font.blend_valid);
  g->font.blend_valid = true;
  // Even a write that lands wholly past entry 255 still drops the cache.
  set_palette_entries(*g, 300, rgb);
  EXPECT_FALSE(g->font.blend_valid);

  g->font.blend_valid = true;
  g->dirty = false;
  g->dirty_w = 0;
  g->palette_changed = false;
  // Loading a palette marks the whole 640x400 screen dirty and raises palette_changed, as well as
  // dropping the cache.
  apply_palette_load_effects(*g);
  EXPECT_FALSE(g->font.blend_valid);
  EXPECT_TRUE(g->dirty);
  EXPECT_TRUE(g->palette_changed);
  EXPECT_EQ(g->dirty_w, 640);
  EXPECT_EQ(g->dirty_h, 400);
}

// A record is its cell byte, then its row byte, then 32 glyph bytes counting up from fill, so
// every byte of a kept record is nonzero here.
std::vector<uint8_t> gaiji_record(uint8_t cell, uint8_t row, uint8_t fill) {
  std::vector<uint8_t> r = {cell, row};
  for (int i = 0; i < 32; ++i) r.push_back(uint8_t(fill + i));
  return r;
}

// Row 0x76 maps cells 0x21..0x7E to slots 0..93 and row 0x77 continues from slot 94 (0x7E gives 94
// + 93 = 187). Other rows and lower cells are skipped, a repeated slot keeps the later record, and
// a cut record is dropped.
TEST(GraphicsState, GaijiRecords) {
  std::vector<uint8_t> file;
  auto add = [&](std::vector<uint8_t> r) { file.insert(file.end(), r.begin(), r.end()); };
  add(gaiji_record(0x21, 0x76, 10));   // slot 0
  add(gaiji_record(0x22, 0x75, 50));   // wrong row: skipped
  add(gaiji_record(0x7E, 0x77, 90));   // slot 187
  add(gaiji_record(0x20, 0x76, 70));   // cell below range: skipped
  add(gaiji_record(0x21, 0x76, 130));  // replaces slot 0
  auto cut = gaiji_record(0x23, 0x76, 200);
  cut.resize(20);  // file ends inside a glyph
  add(cut);
  std::array<uint8_t, kGaijiBytes> glyphs{};
  parse_gaiji(file, glyphs);
  EXPECT_EQ(glyphs[0], 130);
  EXPECT_EQ(glyphs[31], 161);
  EXPECT_EQ(glyphs[187 * 32], 90);
  EXPECT_EQ(glyphs[1 * 32], 0);
  EXPECT_EQ(glyphs[2 * 32], 0);  // the cut record leaves nothing
  size_t nonzero = 0;
  for (uint8_t b : glyphs) nonzero += b != 0;
  // Only slots 0 and 187 survive: 2 * 32 = 64 bytes.
  EXPECT_EQ(nonzero, 64u);
}

// The copy's pixels and palette are changed after cloning, and the original must keep its own
// values.
TEST(GraphicsState, CloneImageIsDeep) {
  Image a;
  a.w = 2;
  a.h = 1;
  a.pixels = {1, 2};
  a.palette = Palette{};
  (*a.palette)[5] = 9;
  Image b = clone_image(a);
  b.pixels[0] = 7;
  (*b.palette)[5] = 1;
  EXPECT_EQ(a.pixels[0], 1);
  EXPECT_EQ((*a.palette)[5], 9);
  EXPECT_EQ(b.w, 2);
}

}  // namespace
