// The column-plane formats: 16 colours with a palette bank, and the 8-colour
// double-line variant.
#include <gtest/gtest.h>

#include <random>

#include "cg_test_util.h"
#include "core/graphics/vsp.h"
#include "core/graphics/vsp2l.h"
#include "fixtures/cg_encoders.h"

using namespace tessel3;
using namespace cgtest;
using fixtures::CgPlanes;

namespace {

// Builds a header whose x0 and x1 count 8-pixel columns (decoded width is (x1 - x0) * 8) and whose
// y0 and y1 count rows, with x1 and y1 one past the last. The bank defaults to 0, so pixels start
// at colour 0.
fixtures::VspHeader header(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint8_t bank = 0) {
  fixtures::VspHeader h;
  h.x0 = x0;
  h.y0 = y0;
  h.x1 = x1;
  h.y1 = y1;
  h.bank = bank;
  return h;
}

// Planes given as plane bytes per column: cols[c][p] = rows bytes.
CgPlanes planes_of(const std::vector<std::vector<std::vector<uint8_t>>>& cols) {
  // Takes the plane and row counts from column 0, so every column must have the same number of
  // planes and rows as the first.
  int np = int(cols[0].size()), rows = int(cols[0][0].size());
  CgPlanes pl(np, rows, int(cols.size()));
  for (int c = 0; c < pl.cols; ++c)
    for (int p = 0; p < np; ++p)
      for (int r = 0; r < rows; ++r) pl.at(p, r, c) = cols[size_t(c)][size_t(p)][size_t(r)];
  return pl;
}

}  // namespace

// Small pictures written byte by byte from the format description; the
// expected pixels come from the plane bytes worked out by hand.
TEST(Vsp, HandWrittenCommands) {
  // Each case gives the command bytes that follow the header and the plane bytes the decoder
  // should produce for them, indexed [col][plane][row].
  struct Case {
    const char* name;
    int cols, rows;
    uint8_t bank;
    Bytes body;
    std::vector<std::vector<std::vector<uint8_t>>> planes;  // [col][plane][row]
  };
  // Cases with a body shorter than the picture show the decoder's fallbacks: missing rows keep the
  // previous column's bytes, and a first column with no data reads as zero.
  const Case cases[] = {
      {"no data: bank base colour", 1, 1, 2, {}, {{{0}, {0}, {0}, {0}}}},
      {"all planes set", 1, 1, 2, {0xFF, 0xFF, 0xFF, 0xFF}, {{{0xFF}, {0xFF}, {0xFF}, {0xFF}}}},
      {"inverted then plain plane copy", 1, 1, 0,
       {0xA5, 0x06, 0x03, 0x00, 0x03, 0x00, 0x07, 0x00},
       {{{0xA5}, {0x5A}, {0xA5}, {0x00}}}},
      {"runs, pairs, first-column copy, runs cut at the bottom", 1, 5, 0,
       {0x01, 0x02, 0x80, 0x02, 0x00, 0x40, 0x20,  // plane 0: 3 x 0x80, pair 0x40 0x20
        0x02, 0x05, 0x01, 0x02,                     // plane 1: 6 pairs cut to 5 rows
        0x00, 0x09,                                 // plane 2: previous column (none: 0)
        0x04, 0x04},                                // plane 3: plane 1 of this column
       {{{0x80, 0x80, 0x80, 0x40, 0x20},
         {0x01, 0x02, 0x01, 0x02, 0x01},
         {0, 0, 0, 0, 0},
         {0x01, 0x02, 0x01, 0x02, 0x01}}}},
      {"previous column copy", 2, 1, 0,
       {0x55, 0x33, 0x0F, 0x99, 0x00, 0x00, 0x00, 0x00, 0x07, 0x01, 0x00, 0x00},
       {{{0x55}, {0x33}, {0x0F}, {0x99}}, {{0x55}, {0x33}, {0x01}, {0x99}}}},
      {"mask survives planes and columns until a plane copy", 2, 1, 0,
       {0x06, 0xC3, 0x3C, 0x07, 0x00, 0x07, 0x00,  // column 0, mask set at the start
        0x81, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00},  // column 1: inverted, then plain copy
       {{{0xC3}, {0x3C}, {0}, {0}}, {{0x81}, {0x7E}, {0x81}, {0}}}},
      {"copy of a plane not decoded yet reads the previous column", 2, 1, 0,
       {0x11, 0x22, 0x33, 0x44, 0x05, 0x00, 0x03, 0x00, 0x09, 0x00, 0x00},
       {{{0x11}, {0x22}, {0x33}, {0x44}}, {{0x33}, {0x33}, {0x09}, {0x44}}}},
      {"command with a missing operand is not executed; rows keep the previous column", 2, 2, 0,
       {0x01, 0x01, 0xF0, 0x10, 0x20, 0x07, 0x00, 0x07, 0x00, 0x08, 0x08, 0x0F, 0x01, 0x05},
       {{{0xF0, 0xF0}, {0x10, 0x20}, {0, 0}, {0x08, 0x08}},
        {{0x0F, 0xF0}, {0x10, 0x20}, {0, 0}, {0x08, 0x08}}}},
      {"data ends in the first column: zeros, later columns repeat it", 3, 2, 1, {0x77},
       {{{0x77, 0}, {0, 0}, {0, 0}, {0, 0}},
        {{0x77, 0}, {0, 0}, {0, 0}, {0, 0}},
        {{0x77, 0}, {0, 0}, {0, 0}, {0, 0}}}},
      {"pair command with the fourth byte missing", 1, 2, 0, {0x02, 0x00, 0x10},
       {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}},
  };
  // Each case starts from fresh palettes, so no case can see palette writes from an earlier one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pals pals;
    auto refs = pals.refs();
    Bytes file = fixtures::vsp_file(header(0, 0, uint16_t(c.cols), uint16_t(c.rows), c.bank), c.body);
    auto img = decode_vsp(file, params(), refs);
    ASSERT_TRUE(img);
    // Each column byte holds 8 pixels, so the width is cols * 8; the height is the row count
    // unchanged.
    EXPECT_EQ(img->w, c.cols * 8);
    EXPECT_EQ(img->h, c.rows);
    // Expected pixels add bank * 16 to the 4-bit plane value, so the empty body with bank 2 must
    // give 0x20 everywhere.
    EXPECT_EQ(img->pixels, fixtures::cg_planes_to_pixels(planes_of(c.planes), uint8_t(c.bank * 16)));
  }
}

TEST(Vsp, PixelsFromPlaneBitsByHand) {
  Pals pals;
  auto refs = pals.refs();
  // This body is the one from "inverted then plain plane copy", so the planes are 0xA5, 0x5A, 0xA5
  // and 0x00.
  Bytes file = fixtures::vsp_file(header(0, 0, 1, 1), {0xA5, 0x06, 0x03, 0x00, 0x03, 0x00, 0x07, 0x00});
  auto img = decode_vsp(file, params(), refs);
  ASSERT_TRUE(img);
  // Pixel x reads bit 7 - x of each plane, and plane p gives value bit p. For pixel 0: bit 7 of
  // 0xA5 is 1, of 0x5A is 0, of 0xA5 is 1, giving 1 + 4 = 5. For pixel 1: only 0x5A has bit 6 set,
  // giving 2.
  EXPECT_EQ(img->pixels, (Bytes{5, 2, 5, 2, 2, 5, 2, 5}));
}

// The bank comes from the header unless a bank override of 0 or more is given. Games 44 and 45
// ignore the override and game 46 uses it. The bank wraps to 8 bits of base: override 17 gives
// 0x10 and header bank 20 gives 0x40.
TEST(Vsp, BankChoice) {
  struct Case {
    int32_t game, bank_override;
    uint8_t header_bank, base;
  };
  const Case cases[] = {
      {0, -1, 2, 0x20}, {0, 3, 2, 0x30}, {44, 3, 2, 0x20}, {45, 3, 2, 0x20},
      {46, 3, 2, 0x30}, {0, 17, 0, 0x10}, {0, -1, 20, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "game " << c.game << " override " << c.bank_override);
    Pals pals;
    auto refs = pals.refs();
    // Every plane is 0x08, so only pixel 4 has all four bits set. Key 5 is passed so the case also
    // checks that the key follows the chosen bank.
    auto img = decode_vsp(fixtures::vsp_file(header(0, 0, 1, 1, c.header_bank), {0x08, 0x08, 0x08, 0x08}),
                          params(c.game, 5, 0, false, c.bank_override), refs);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixels[4], c.base | 0x0F);  // bit 3 of 0x08 is pixel 4
    EXPECT_EQ(img->pixels[0], c.base);
    EXPECT_TRUE(img->transparent);
    EXPECT_EQ(img->transparent_colour, c.base | 5);
  }
}

TEST(Vsp, ColourKey) {
  struct Case {
    int32_t transparent;
    bool keyed;
    uint8_t key;
  };
  // Keys from 0 to 255 are ORed with the bank-3 base 0x30: 5 gives 0x35, 0 gives 0x30 and 255
  // stays 0xFF. Keys of -1 or 256 leave the picture without a key. Key 101 is also ORed, giving
  // 0x75.
  const Case cases[] = {{5, true, 0x35}, {0, true, 0x30}, {255, true, 0xFF}, {-1, false, 0}, {256, false, 0},
                        {101, true, 0x35 | 101}};
  for (const Case& c : cases) {
    Pals pals;
    auto refs = pals.refs();
    auto img = decode_vsp(fixtures::vsp_file(header(0, 0, 1, 1, 3), {}), params(0, c.transparent), refs);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->transparent, c.keyed) << c.transparent;
    if (c.keyed) {
      EXPECT_EQ(img->transparent_colour, c.key) << c.transparent;
    }
  }
}

TEST(Vsp, PaletteReadAndApply) {
  // Bank 2 places the file's 16 palette entries at colours 32 to 47 of the cg store.
  auto h = header(0, 0, 1, 1, 2);
  for (int i = 0; i < 16; ++i) {
    // Each entry is three bytes in blue, red, green order; only the low nibble counts and is
    // scaled by 17, so 15 becomes 255.
    h.palette_brg[size_t(3 * i)] = uint8_t(0xF0 | (i & 0x0F));         // blue, high nibble ignored
    h.palette_brg[size_t(3 * i + 1)] = uint8_t(0xA0 | ((15 - i) & 0x0F));  // red
    h.palette_brg[size_t(3 * i + 2)] = uint8_t(3);                       // green
  }
  // A black entry 0 lets the game 24 case below show whether black entries are written.
  h.palette_brg[0] = h.palette_brg[1] = h.palette_brg[2] = 0;  // entry 0 black
  const Bytes file = fixtures::vsp_file(h, {});

  {  // read only: cg store bank 2 written, palette untouched
    Pals pals, before;
    auto refs = pals.refs();
    ASSERT_TRUE(decode_vsp(file, params(0, -1, kCgFlagReadPalette, false), refs));
    EXPECT_EQ(entry(pals.cg, 32), (std::array<uint8_t, 3>{0, 0, 0}));
    // Entry 33 comes from i = 1: red 15 - 1 = 14, green 3, blue 1, each times 17.
    EXPECT_EQ(entry(pals.cg, 33), (std::array<uint8_t, 3>{14 * 17, 3 * 17, 1 * 17}));
    // Entry 47 comes from i = 15: red 0, green 3, blue 15.
    EXPECT_EQ(entry(pals.cg, 47), (std::array<uint8_t, 3>{0, 3 * 17, 15 * 17}));
    EXPECT_EQ(entry(pals.cg, 31), entry(before.cg, 31));
    EXPECT_EQ(entry(pals.cg, 48), entry(before.cg, 48));
    EXPECT_EQ(pals.pal, before.pal);
  }
  {  // read and apply: bank copied into the palette, nothing else
    Pals pals, before;
    auto refs = pals.refs();
    // The last params argument asks for the read bank to be applied. Only colours 32 to 47 of the
    // palette change, and they take the cg store's new values.
    ASSERT_TRUE(decode_vsp(file, params(0, -1, kCgFlagReadPalette, true), refs));
    for (int e = 0; e < 256; ++e) {
      EXPECT_EQ(entry(pals.pal, e), e >= 32 && e < 48 ? entry(pals.cg, e) : entry(before.pal, e)) << e;
    }
  }
  {  // one game leaves black entries of the file alone
    Pals pals, before;
    auto refs = pals.refs();
    // Under game 24, entry 32 keeps its earlier value because the file's entry 0 is black, while
    // non-black entries are still read.
    ASSERT_TRUE(decode_vsp(file, params(24, -1, kCgFlagReadPalette, false), refs));
    EXPECT_EQ(entry(pals.cg, 32), entry(before.cg, 32));
    EXPECT_EQ(entry(pals.cg, 33), (std::array<uint8_t, 3>{14 * 17, 3 * 17, 1 * 17}));
  }
  {  // transparent 101 suppresses reading; apply still copies the current bank
    Pals pals, before;
    auto refs = pals.refs();
    // Key 101 stops the palette from being read, so the cg store stays as it was. Applying still
    // copies that unchanged bank into colours 32 to 47.
    ASSERT_TRUE(decode_vsp(file, params(0, 101, kCgFlagReadPalette, true), refs));
    EXPECT_EQ(pals.cg, before.cg);
    for (int e = 32; e < 48; ++e) EXPECT_EQ(entry(pals.pal, e), entry(before.cg, e)) << e;
  }
}

// For game 24, x0 is used as a pixel position, not as columns, and the decoded width depends on
// where the picture sits. For example, 27 columns (216 pixels) at 289,92 are cut to 190. A
// 20-column picture is widened to 212 with zero pixels. Game 23 multiplies x0 by 8 and keeps the
// full width.
TEST(Vsp, Game24PlacementAndWidthCuts) {
  struct Case {
    int32_t game;
    uint16_t x0, y0, cols;
    int32_t x, w;
  };
  const Case cases[] = {
      {24, 278, 208, 27, 278, 212}, {24, 289, 92, 27, 289, 190}, {24, 289, 26, 27, 289, 188},
      {24, 289, 93, 27, 289, 216},  {24, 278, 208, 20, 278, 212},  // narrower: widened with zeros
      {23, 278, 208, 27, 278 * 8, 216},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "game " << c.game << " at " << c.x0 << "," << c.y0);
    Bytes body;
    for (int col = 0; col < c.cols; ++col) {
      // Each column paints plane 0 of row 0 and leaves every other plane and row zero, so a
      // painted pixel reads exactly 1.
      body = cat(body, {0xFF, 0x07, 0x00});  // plane 0: row 0 set, row 1 clear
      for (int p = 1; p < 4; ++p) body = cat(body, {0x01, 0x01, 0x00});
    }
    Pals pals;
    auto refs = pals.refs();
    auto img = decode_vsp(fixtures::vsp_file(header(c.x0, c.y0, uint16_t(c.x0 + c.cols), uint16_t(c.y0 + 2)), body),
                          params(c.game), refs);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->x, c.x);
    EXPECT_EQ(img->y, c.y0);
    ASSERT_EQ(img->w, c.w);
    ASSERT_EQ(img->h, 2);
    ASSERT_EQ(img->pixels.size(), size_t(c.w) * 2);
    // Pixels beyond the encoded columns, or beyond the cut, must be 0. Row 1 is 0 in every case.
    const int painted = std::min(c.w, c.cols * 8);
    for (int x = 0; x < c.w; ++x) {
      EXPECT_EQ(img->pixels[size_t(x)], x < painted ? 1 : 0) << x;
      EXPECT_EQ(img->pixels[size_t(c.w + x)], 0) << x;
    }
  }
}

TEST(Vsp, InvalidAndOversizedHeadersGiveNoImageAndLeavePalettesAlone) {
  struct Case {
    const char* name;
    Bytes file;
  };
  auto file = [](uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    return fixtures::vsp_file(header(x0, y0, x1, y1), {});
  };
  // A header with an empty body minus one byte is one byte short of the smallest valid file.
  Bytes short_file = file(0, 0, 1, 1);
  short_file.pop_back();
  // The limits are 4096 pixels (512 columns) of width and 4096 rows. A failed header must not
  // touch either palette, even though read and apply are both requested.
  const Case cases[] = {
      {"57 bytes", short_file},
      {"x0 == x1", file(3, 0, 3, 1)},
      {"x0 > x1", file(4, 0, 3, 1)},
      {"y0 == y1", file(0, 5, 1, 5)},
      {"width 4104", file(0, 0, 513, 1)},
      {"height 4097", file(0, 0, 1, 4097)},
      {"widest header", file(0, 0, 0xFFFF, 0xFFFF)},
  };
  for (const Case& c : cases) {
    Pals pals, before;
    auto refs = pals.refs();
    EXPECT_FALSE(decode_vsp(c.file, params(0, -1, kCgFlagReadPalette, true), refs)) << c.name;
    EXPECT_EQ(pals.cg, before.cg) << c.name;
    EXPECT_EQ(pals.pal, before.pal) << c.name;
  }
  Pals pals;
  auto refs = pals.refs();
  // Exactly 512 columns (4096 pixels) is the widest picture accepted.
  auto img = decode_vsp(file(0, 0, 512, 1), params(), refs);
  ASSERT_TRUE(img) << "4096 pixels wide is allowed";
  EXPECT_EQ(img->w, 4096);
}

TEST(Vsp, RandomRoundTripsUseEveryCommand) {
  // A fixed seed makes the random pictures, and so any failure, repeat across runs.
  std::mt19937_64 rng(0x5eed01);
  fixtures::CgCodeStats stats;
  for (int iter = 0; iter < 300; ++iter) {
    const int rows = 1 + int(rng() % 40), cols = 1 + int(rng() % 8);
    const uint8_t bank = uint8_t(rng() % 16);
    CgPlanes pl = fixtures::cg_random_planes(rng, 4, rows, cols);
    // The encoder chooses commands at random and counts each one in stats. The checks after the
    // loop then prove that all eight command codes, literals and runs cut at the bottom were each
    // decoded at least once.
    Bytes body = fixtures::vsp_encode_planes(pl, rng, &stats);
    const uint16_t x0 = uint16_t(rng() % 40), y0 = uint16_t(rng() % 300);
    Pals pals;
    auto refs = pals.refs();
    auto img = decode_vsp(
        fixtures::vsp_file(header(x0, y0, uint16_t(x0 + cols), uint16_t(y0 + rows), bank), body), params(), refs);
    ASSERT_TRUE(img);
    // Without a game-specific rule, the pixel x is x0 columns times 8.
    EXPECT_EQ(img->x, x0 * 8);
    EXPECT_EQ(img->y, y0);
    ASSERT_EQ(img->pixels, fixtures::cg_planes_to_pixels(pl, uint8_t(bank * 16))) << "iteration " << iter;
  }
  for (int code = 0; code < 8; ++code) EXPECT_GT(stats.count[size_t(code)], 0) << "code " << code;
  EXPECT_GT(stats.count[fixtures::CgCodeStats::kLiteral], 0);
  EXPECT_GT(stats.count[fixtures::CgCodeStats::kOvershoot], 0);
}

TEST(Vsp, ArtifactPicture) {
  std::mt19937_64 rng(7);
  // The 320x200 picture becomes 40 columns of 4 planes, which matches header(0, 0, 40, 200).
  CgPlanes pl = fixtures::cg_pixels_to_planes(fixtures::cg_show_picture(320, 200, 16), 320, 200, 4);
  auto h = header(0, 0, 40, 200, 0);
  for (int i = 0; i < 16; ++i) {
    h.palette_brg[size_t(3 * i)] = uint8_t(i & 1 ? 15 : 3);
    h.palette_brg[size_t(3 * i + 1)] = uint8_t(i);
    h.palette_brg[size_t(3 * i + 2)] = uint8_t(15 - i);
  }
  Pals pals;
  auto refs = pals.refs();
  auto img = decode_vsp(fixtures::vsp_file(h, fixtures::vsp_encode_planes(pl, rng)),
                        params(0, -1, kCgFlagReadPalette, true), refs);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, fixtures::cg_show_picture(320, 200, 16));
  // The PNG uses pals.pal, which holds the file's palette because apply was requested.
  write_artifact("cg_vsp.png", *img, pals.pal);
}

// ---------------------------------------------------------------- 8 colours

namespace {

// Builds a file in the 8-colour double-line format from column and row corners and a body of
// command bytes.
Bytes vsp2l(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, const Bytes& body) {
  fixtures::Vsp2lHeader h;
  h.x0 = x0;
  h.y0 = y0;
  h.x1 = x1;
  h.y1 = y1;
  return fixtures::vsp2l_file(h, body);
}

}  // namespace

// Bank -1 installs the colours at 0, and any other bank at bank * 16 modulo 256, so 17 gives 16.
// The flags are 0, yet the 8 fixed colours are still written into the palette and marked as
// changed, while the cg store is left alone.
TEST(Vsp2l, FixedColoursInstalledInTheBankWhateverTheFlags) {
  for (int32_t bank : {-1, 0, 2, 17}) {
    SCOPED_TRACE(bank);
    const int base = bank == -1 ? 0 : (bank * 16) % 256;
    Pals pals, before;
    auto refs = pals.refs();
    // Planes 0x55, 0x33, 0x0F give the pixels 0..7 left to right.
    auto img = decode_vsp2l(vsp2l(0, 0, 1, 1, {0x55, 0x33, 0x0F}), params(0, -1, 0, false, bank), refs);
    ASSERT_TRUE(img);
    EXPECT_TRUE(refs.palette_changed);
    EXPECT_EQ(pals.cg, before.cg);
    // Value bit 0 is blue, bit 1 red and bit 2 green, each either 0 or 255.
    const std::array<uint8_t, 3> colours[8] = {{0, 0, 0},       {0, 0, 255},   {255, 0, 0},
                                               {255, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                               {255, 255, 0},   {255, 255, 255}};
    for (int e = 0; e < 256; ++e) {
      EXPECT_EQ(entry(pals.pal, e), e >= base && e < base + 8 ? colours[e - base] : entry(before.pal, e)) << e;
    }
    Bytes row;
    for (int i = 0; i < 8; ++i) row.push_back(uint8_t(base + i));
    // Each decoded row is shown as two pixel rows, so one row of 8 pixels appears twice.
    EXPECT_EQ(img->pixels, cat(row, row));  // one decoded row shown twice
  }
}

TEST(Vsp2l, PlacementSizeAndKey) {
  Pals pals;
  auto refs = pals.refs();
  // With the key set to 4 under bank 2, the key colour becomes 0x24.
  auto img = decode_vsp2l(vsp2l(3, 10, 5, 11, {}), params(0, 4, 0, false, 2), refs);
  ASSERT_TRUE(img);
  // x is 3 columns times 8. y and the height are doubled: row 10 becomes 20, and 1 row becomes 2.
  EXPECT_EQ(img->x, 24);
  EXPECT_EQ(img->y, 20);
  EXPECT_EQ(img->w, 16);
  EXPECT_EQ(img->h, 2);
  EXPECT_TRUE(img->transparent);
  EXPECT_EQ(img->transparent_colour, 0x24);
}

TEST(Vsp2l, InvalidHeadersTouchNothing) {
  Bytes short_file = vsp2l(0, 0, 1, 1, {});
  short_file.pop_back();
  // These are a short file, x0 == x1, y0 > y1, 513 columns, and 2049 rows (4098 once doubled).
  // None may mark the palette as changed.
  const Bytes files[] = {short_file, vsp2l(1, 0, 1, 1, {}), vsp2l(0, 2, 1, 1, {}), vsp2l(0, 0, 513, 1, {}),
                         vsp2l(0, 0, 1, 2049, {})};
  for (const Bytes& f : files) {
    Pals pals, before;
    auto refs = pals.refs();
    EXPECT_FALSE(decode_vsp2l(f, params(), refs));
    EXPECT_FALSE(refs.palette_changed);
    EXPECT_EQ(pals.pal, before.pal);
  }
}

TEST(Vsp2l, RandomRoundTripsAndTruncation) {
  std::mt19937_64 rng(0x5eed02);
  fixtures::CgCodeStats stats;
  for (int iter = 0; iter < 200; ++iter) {
    const int rows = 1 + int(rng() % 30), cols = 1 + int(rng() % 6);
    // The bank is drawn from {-1, 0, 1}, so the base is 0, 0 or 16.
    const int32_t bank = int32_t(rng() % 3) - 1;
    CgPlanes pl = fixtures::cg_random_planes(rng, 3, rows, cols);
    Bytes body = fixtures::vsp_encode_planes(pl, rng, &stats);
    Pals pals;
    auto refs = pals.refs();
    auto img = decode_vsp2l(vsp2l(0, 0, uint16_t(cols), uint16_t(rows), body), params(0, -1, 0, false, bank), refs);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->pixels, fixtures::cg_planes_to_pixels(pl, bank == -1 ? 0 : uint8_t(bank * 16), true)) << iter;
  }
  for (int code = 0; code < 8; ++code) EXPECT_GT(stats.count[size_t(code)], 0) << "code " << code;

  // Data ending inside column 1, plane 0: its later rows and planes keep
  // column 0's bytes, and column 2 repeats them.
  Pals pals;
  auto refs = pals.refs();
  // The first six bytes fill column 0 (3 planes by 2 rows), and 0x3C is column 1, plane 0, row 0.
  // Everything after it falls back to column 0.
  auto img = decode_vsp2l(vsp2l(0, 0, 3, 2, {0x81, 0x42, 0x24, 0x18, 0x99, 0x66, 0x3C}), params(), refs);
  ASSERT_TRUE(img);
  CgPlanes expect = planes_of({{{0x81, 0x42}, {0x24, 0x18}, {0x99, 0x66}},
                               {{0x3C, 0x42}, {0x24, 0x18}, {0x99, 0x66}},
                               {{0x3C, 0x42}, {0x24, 0x18}, {0x99, 0x66}}});
  EXPECT_EQ(img->pixels, fixtures::cg_planes_to_pixels(expect, 0, true));
}

TEST(Vsp2l, ArtifactPicture) {
  std::mt19937_64 rng(8);
  CgPlanes pl = fixtures::cg_pixels_to_planes(fixtures::cg_show_picture(320, 100, 8), 320, 100, 3);
  Pals pals;
  auto refs = pals.refs();
  auto img = decode_vsp2l(vsp2l(0, 0, 40, 100, fixtures::vsp_encode_planes(pl, rng)), params(), refs);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, fixtures::cg_planes_to_pixels(pl, 0, true));
  write_artifact("cg_vsp2l.png", *img, pals.pal);
}
