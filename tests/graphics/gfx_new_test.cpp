/*
 * Checks graphics setup against a temporary game folder: the options passed in, the game number
 * and the files found there (a gaiji glyph file, a censor list, a cursor sheet inside an archive)
 * decide the state of the returned Graphics, and a font file that cannot be opened makes setup
 * fail with a message.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/gamefs.h"
#include "core/graphics/cursor.h"
#include "core/graphics/graphics.h"
#include "fixtures/cg_encoders.h"
#include "fixtures/dri_writer.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;

namespace {

// Builds a GameIdentity from plain ints so each test can name its game number and generation
// inline.
GameIdentity identity(int game, int generation) {
  GameIdentity id;
  id.game = uint8_t(game);
  id.generation = uint8_t(generation);
  return id;
}

// With no files at all, setup still succeeds with a main font, an empty CG link map, no censored
// CGs and all-zero gaiji; game 24 gives a 512-pixel screen width.
TEST(GraphicsNew, EmptyGameFolder) {
  fixtures::TempDir dir;
  auto fs = gamefs_new(dir.path());
  GraphicsOptions o;
  o.scanline = true;
  o.noantialias = true;
  auto g = graphics_new(o, identity(24, 1), *fs);
  ASSERT_TRUE(g) << g.error();
  Graphics& gfx = **g;
  EXPECT_TRUE(gfx.font.main_font);
  EXPECT_TRUE(gfx.scanline);
  EXPECT_FALSE(gfx.antialias);
  EXPECT_TRUE(gfx.cg_archive.link_map.empty());
  EXPECT_EQ(gfx.screen_width, 512);
  EXPECT_TRUE(gfx.censored_cgs.empty());
  for (uint8_t b : gfx.gaiji_glyphs) ASSERT_EQ(b, 0);
}

TEST(GraphicsNew, ReadsGaijiAndCensorList) {
  fixtures::TempDir dir;
  // Record header: cell 0x21 of row 0x77, followed by one 32-byte glyph.
  std::string gaiji = {0x21, 0x77};
  gaiji += std::string(32, '\x5A');
  dir.write("gaiji.dat", gaiji);  // found whatever its letter case
  // The expected set {12, 13, 15} shows that '#' ends the line's list and that a token that is not
  // a number is skipped.
  dir.write("censor.txt", "12 13 # 14\nx 15\n");
  auto fs = gamefs_new(dir.path());
  GraphicsOptions o;
  o.censor = "censor.txt";
  auto g = graphics_new(o, identity(50, 3), *fs);
  ASSERT_TRUE(g) << g.error();
  // Row 0x76 holds cells 0x21..0x7E in slots 0..93, so row 0x77's first cell is slot 94, at byte
  // 94 * 32.
  EXPECT_EQ((*g)->gaiji_glyphs[94 * 32], 0x5A);
  EXPECT_EQ((*g)->censored_cgs, (std::set<int32_t>{12, 13, 15}));
}

TEST(GraphicsNew, MissingFontFails) {
  fixtures::TempDir dir;
  auto fs = gamefs_new(dir.path());
  GraphicsOptions o;
  o.fontfile = "nofont.ttf";
  auto g = graphics_new(o, identity(50, 3), *fs);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "Cannot open font file nofont.ttf");
}

TEST(GraphicsNew, CursorSheetFromArchive) {
  fixtures::TempDir dir;
  // Ten 16x16 cells: cell c has one shape pixel at (c, c); colour 0x10 counts
  // as empty (low bits 0).
  std::vector<uint8_t> sheet(160 * 16, 0x10);
  // Cell c starts at column 16 * c, so its pixel (c, c) lies at row c * 160 plus column 16 * c +
  // c.
  for (int c = 0; c < 10; ++c) sheet[size_t(c * 160 + 16 * c + c)] = 0x23;
  std::mt19937_64 rng(5);
  fixtures::PmsHeader h;
  h.x1 = 159;
  h.y1 = 15;
  fixtures::DriWriter w("ACG.DAT");
  w.add(fixtures::pms_file(h, fixtures::pms_encode_pixels(sheet, 160, 16, rng)));
  w.write(dir);
  auto fs = gamefs_new(dir.path());
  auto g = graphics_new(GraphicsOptions{}, identity(50, 3), *fs);
  ASSERT_TRUE(g) << g.error();
  Graphics& gfx = **g;
  // Loading cursors must hand back the position override and destination layer exactly as it found
  // them.
  gfx.position_override = ScreenPosition{7, 9};
  gfx.dst_layer = 0;
  load_cursor_images(gfx, *fs, 1, 1);
  ASSERT_TRUE(gfx.position_override);
  EXPECT_EQ(gfx.position_override->x, 7);
  EXPECT_EQ(gfx.position_override->y, 9);
  EXPECT_EQ(gfx.dst_layer, 0);
  // Cell 3's pixel at (51, 3) lands at the same place on layer 1, so the sheet is drawn there at
  // the origin.
  EXPECT_EQ(gfx.layers[1][3 * 640 + 48 + 3], 0x23);
  for (int c = 0; c < 10; ++c) {
    ASSERT_TRUE(gfx.cursor_images[size_t(c)]);
    const CursorImage& img = *gfx.cursor_images[size_t(c)];
    // Each slot is 32 pixels wide, with a 2x2 block per sheet pixel, so pixel (c, c) becomes four
    // white pixels starting at (2c, 2c).
    EXPECT_EQ(img.pixels[size_t(2 * c * 32 + 2 * c)], kCursorWhite) << c;
    int white = 0;
    for (uint32_t p : img.pixels) white += p == kCursorWhite;
    EXPECT_EQ(white, 4) << c;
  }
  // A CG that does not exist still rebuilds the slots from layer 1.
  gfx.layers[1].assign(kLayerSize, 0);
  load_cursor_images(gfx, *fs, 99, 1);
  for (uint32_t p : gfx.cursor_images[0]->pixels) ASSERT_EQ(p, 0u);
}

}  // namespace
