// Whole picture files written out byte by byte, headers included, with the
// expected pixels and palette entries worked out by hand from the format
// layouts. They do not go through the fixture encoders or header writers, so
// a layout misread in both the writers and the decoders still shows here.
#include <gtest/gtest.h>

#include "cg_test_util.h"
#include "core/graphics/gl3.h"
#include "core/graphics/pms.h"
#include "core/graphics/vsp.h"
#include "core/graphics/vsp2l.h"

using namespace tessel3;
using namespace cgtest;

namespace {

using Rgb = std::array<uint8_t, 3>;

}  // namespace

TEST(RawBytes, Vsp) {
  Bytes file = {
      0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x04, 0x00,  // x0 1, y0 2, x1 2, y1 4: 8 x 2
      0x00, 0x03,                                      // VSP marker, bank 3
  };
  Bytes palette(48, 0);
  palette[0] = 0x21;   // entry 0 blue 1 (high nibble ignored)
  palette[1] = 0x32;   // red 2
  palette[2] = 0x43;   // green 3
  palette[45] = 0x0F;  // entry 15 blue 15
  palette[46] = 0x00;  // red 0
  palette[47] = 0x0A;  // green 10
  file = cat(file, palette);
  ASSERT_EQ(file.size(), 58u);
  file = cat(file, {
                       0x01, 0x01, 0xC0,        // plane 0: two rows 0xC0
                       0x07, 0x03, 0x80,        // plane 1: 0x03 (escaped), then 0x80
                       0x06, 0x03, 0x01,        // plane 2: mask on, plane 0 inverted: 0x3F 0x3F
                       0x02, 0x00, 0x81, 0x18,  // plane 3: one pair 0x81, 0x18
                   });
  Pals pals, before;
  auto refs = pals.refs();
  auto img = decode_vsp(file, params(0, 5, kCgFlagReadPalette, true), refs);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->x, 8);
  EXPECT_EQ(img->y, 2);
  EXPECT_EQ(img->w, 8);
  EXPECT_EQ(img->h, 2);
  EXPECT_TRUE(img->transparent);
  EXPECT_EQ(img->transparent_colour, 0x35);
  EXPECT_EQ(img->pixels, (Bytes{0x39, 0x31, 0x34, 0x34, 0x34, 0x34, 0x36, 0x3E,    //
                                0x33, 0x31, 0x34, 0x3C, 0x3C, 0x34, 0x34, 0x34}));
  EXPECT_EQ(entry(pals.cg, 48), (Rgb{34, 51, 17}));
  EXPECT_EQ(entry(pals.cg, 49), (Rgb{0, 0, 0}));
  EXPECT_EQ(entry(pals.cg, 63), (Rgb{0, 170, 255}));
  EXPECT_EQ(entry(pals.cg, 47), entry(before.cg, 47));
  EXPECT_EQ(entry(pals.cg, 64), entry(before.cg, 64));
  EXPECT_EQ(entry(pals.pal, 48), (Rgb{34, 51, 17}));
  EXPECT_EQ(entry(pals.pal, 63), (Rgb{0, 170, 255}));
  EXPECT_EQ(entry(pals.pal, 64), entry(before.pal, 64));

  // The smallest file: no plane data, 8 pixels of the bank base colour.
  Bytes bare(58, 0);
  bare[4] = 1;
  bare[6] = 1;
  bare[9] = 2;
  auto b = decode_vsp(bare, params(), refs);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->pixels, Bytes(8, 0x20));
}

TEST(RawBytes, Pms) {
  Bytes file(800, 0);
  file[0] = 2;     // x0
  file[2] = 3;     // y0
  file[4] = 4;     // x1 (inclusive): 3 wide
  file[6] = 4;     // y1 (inclusive): 2 high
  file[8] = 1;     // 256-colour marker
  file[10] = 0x02; // bank mask 0x8002: banks 1 and 15 are left alone
  file[11] = 0x80;
  auto put = [&](size_t e, uint8_t r, uint8_t g, uint8_t b) {
    file[32 + e * 3] = r;
    file[33 + e * 3] = g;
    file[34 + e * 3] = b;
  };
  put(0, 1, 2, 3);
  put(16, 4, 5, 6);
  put(32, 10, 11, 12);
  put(255, 7, 8, 9);
  file = cat(file, {
                       0xFD, 0x00, 0x07,  // row 0: four 7s, cut to three
                       0xF9, 0xFF,        // row 1: one 0xFF
                       0xFF, 0x00,        // three from the row above, cut to two
                   });
  {
    Pals pals, before;
    auto refs = pals.refs();
    auto img = decode_pms(file, params(0, 9, kCgFlagReadPalette, true), refs);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->x, 2);
    EXPECT_EQ(img->y, 3);
    EXPECT_EQ(img->w, 3);
    EXPECT_EQ(img->h, 2);
    EXPECT_TRUE(img->transparent);
    EXPECT_EQ(img->transparent_colour, 9);
    EXPECT_EQ(img->pixels, (Bytes{7, 7, 7, 0xFF, 7, 7}));
    for (Palette* p : {&pals.cg, &pals.pal}) {
      EXPECT_EQ(entry(*p, 0), (Rgb{1, 2, 3}));
      EXPECT_EQ(entry(*p, 32), (Rgb{10, 11, 12}));
    }
    EXPECT_EQ(entry(pals.cg, 16), entry(before.cg, 16));
    EXPECT_EQ(entry(pals.cg, 255), entry(before.cg, 255));
    EXPECT_EQ(entry(pals.pal, 16), entry(before.pal, 16));
    EXPECT_EQ(entry(pals.pal, 255), entry(before.pal, 255));
  }
  {  // One game keeps banks 0, 1, 14 and 15 for pictures with a colour key.
    Pals pals, before;
    auto refs = pals.refs();
    ASSERT_TRUE(decode_pms(file, params(66, 9, kCgFlagReadPalette, true), refs));
    EXPECT_EQ(entry(pals.cg, 0), entry(before.cg, 0));
    EXPECT_EQ(entry(pals.cg, 32), (Rgb{10, 11, 12}));
  }
}

TEST(RawBytes, Gl3) {
  Bytes file(48, 0);
  file[0] = 0x03;  // entry 0 blue 3
  file[1] = 0x1C;  // red 12 (high nibble ignored)
  file[2] = 0x05;  // green 5
  file = cat(file, {0x51, 0x80, 0x02, 0x00, 0x03, 0x00});  // A 0x8051, W 2, H 3
  file = cat(file, {
                       // row 0
                       0x02, 0xF0,        // plane 0: two columns 0xF0
                       0x11, 0x22,        // plane 1: literals
                       0x00, 0x02, 0x0F,  // plane 2: two columns 0x0F
                       0x0F, 0x02,        // plane 3: plane 0 of this row
                       // row 1
                       0x01, 0x05, 0x33,  // plane 0: 0x05 (escaped), 0x33
                       0x0F, 0x82,        // plane 1: copies itself, keeps row 0
                       0x0E, 0x02,        // plane 2: the same
                       0x44, 0x55,        // plane 3
                       // row 2
                       0x08,              // plane 0: two columns of row 0's column 1 byte (0xF0)
                       0x00, 0x81, 0x66,  // plane 1: row 0's column 1 (0x22), then 0x66
                       0x00, 0x00, 0x99,  // plane 2: nothing; the data ends, planes 2 and 3 repeat row 1
                   });
  Pals pals, before;
  auto refs = pals.refs();
  auto img = decode_gl3(file, params(0, 4, kCgFlagReadPalette, true, 1), refs);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->x, 8);
  EXPECT_EQ(img->y, 1);
  EXPECT_EQ(img->w, 16);
  EXPECT_EQ(img->h, 3);
  EXPECT_TRUE(img->transparent);
  EXPECT_EQ(img->transparent_colour, 0x14);
  EXPECT_EQ(img->pixels,
            (Bytes{0x19, 0x19, 0x19, 0x1B, 0x14, 0x14, 0x14, 0x16, 0x19, 0x19, 0x1B, 0x19, 0x14, 0x14, 0x16, 0x14,
                   0x10, 0x18, 0x10, 0x12, 0x14, 0x1D, 0x14, 0x17, 0x10, 0x18, 0x13, 0x19, 0x14, 0x1C, 0x17, 0x1D,
                   0x11, 0x19, 0x13, 0x11, 0x14, 0x1C, 0x16, 0x14, 0x11, 0x1B, 0x13, 0x19, 0x14, 0x1E, 0x16, 0x1C}));
  EXPECT_EQ(entry(pals.cg, 16), (Rgb{204, 85, 51}));
  EXPECT_EQ(entry(pals.cg, 31), (Rgb{0, 0, 0}));
  EXPECT_EQ(entry(pals.cg, 15), entry(before.cg, 15));
  EXPECT_EQ(entry(pals.cg, 32), entry(before.cg, 32));
  EXPECT_EQ(entry(pals.pal, 16), (Rgb{204, 85, 51}));
  EXPECT_EQ(entry(pals.pal, 32), entry(before.pal, 32));
}

TEST(RawBytes, Vsp2l) {
  Bytes file = {0x01, 0x00, 0x0A, 0x00, 0x02, 0x00, 0x0B, 0x00};  // x0 1, y0 10, x1 2, y1 11
  file.resize(26, 0xEE);                                          // bytes 8 to 25 are not read
  file = cat(file, {0x55, 0x33, 0x0F});                           // planes 0, 1, 2: pixels 0..7
  Pals pals, before;
  auto refs = pals.refs();
  auto img = decode_vsp2l(file, params(0, 3, 0, false, 2), refs);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->x, 8);
  EXPECT_EQ(img->y, 20);
  EXPECT_EQ(img->w, 8);
  EXPECT_EQ(img->h, 2);
  EXPECT_EQ(img->transparent_colour, 0x23);
  EXPECT_EQ(img->pixels, (Bytes{32, 33, 34, 35, 36, 37, 38, 39, 32, 33, 34, 35, 36, 37, 38, 39}));
  EXPECT_EQ(entry(pals.pal, 33), (Rgb{0, 0, 0xFF}));
  EXPECT_EQ(entry(pals.pal, 34), (Rgb{0xFF, 0, 0}));
  EXPECT_EQ(entry(pals.pal, 36), (Rgb{0, 0xFF, 0}));
  EXPECT_EQ(entry(pals.pal, 40), entry(before.pal, 40));
  EXPECT_EQ(pals.cg, before.cg);
  EXPECT_TRUE(refs.palette_changed);
}
