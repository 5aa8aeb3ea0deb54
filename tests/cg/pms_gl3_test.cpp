// The 256-colour row format and the 16-colour row-plane format.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "cg_test_util.h"
#include "core/graphics/gl3.h"
#include "core/graphics/pms.h"
#include "fixtures/cg_encoders.h"

using namespace tessel3;
using namespace cgtest;
using fixtures::CgPlanes;

namespace {

// Builds a header for a w by h picture at (x0, y0), with x1 and y1 inclusive, so x0 17 and w 2
// give x1 18. Palette bytes are 0x80 plus i mod 97, which the Pals fill (0x11 to 0x17 and 0x22 to
// 0x26) never uses. So any entry copied from the file always differs from an untouched one.
fixtures::PmsHeader pms_header_at(uint16_t x0, uint16_t y0, int w, int h) {
  fixtures::PmsHeader hd;
  hd.x0 = x0;
  hd.y0 = y0;
  hd.x1 = uint16_t(x0 + w - 1);
  hd.y1 = uint16_t(y0 + h - 1);
  for (size_t i = 0; i < 768; ++i) hd.palette_rgb[i] = uint8_t(0x80 + i % 97);
  return hd;
}

}  // namespace

// Each case is a body after a full header at (0, 0). As the cases show, a count byte of 0 gives
// three pairs after 0xFC, a run of four after 0xFD, and three copied pixels after 0xFE (two rows
// above) or 0xFF (row above). 0xF8 to 0xFB take the next byte as a literal. A command whose bytes
// run out leaves its row unwritten, so that row stays 0.
TEST(Pms, HandWrittenCommands) {
  struct Case {
    const char* name;
    int w, h;
    Bytes body;
    Bytes pixels;
  };
  const Case cases[] = {
      {"three pairs", 6, 1, {0xFC, 0x00, 0x01, 0x02}, {1, 2, 1, 2, 1, 2}},
      {"run of four", 4, 1, {0xFD, 0x00, 0x07}, {7, 7, 7, 7}},
      {"copy from above on the first row gives 0", 4, 1, {0x05, 0xFF, 0x00}, {5, 0, 0, 0}},
      {"escaped values", 4, 1, {0xF8, 0xFC, 0xF9, 0xF8, 0xFA, 0xFF, 0xFB, 0x00}, {0xFC, 0xF8, 0xFF, 0x00}},
      {"literals up to 0xF7", 2, 1, {0x00, 0xF7}, {0x00, 0xF7}},
      {"row above and two rows above", 3, 4,
       {1, 2, 3, 4, 5, 6, 0xFE, 0x00, 0xFF, 0x00},
       {1, 2, 3, 4, 5, 6, 1, 2, 3, 1, 2, 3}},
      {"runs cut at the row end; the next byte starts the next row", 5, 2,
       {0xFD, 0x05, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E},
       {9, 9, 9, 9, 9, 10, 11, 12, 13, 14}},
      {"pairs cut in the middle of a pair", 3, 1, {0xFC, 0x00, 0x04, 0x05}, {4, 5, 4}},
      {"data ends: the row in progress is dropped", 2, 3, {1, 2, 3}, {1, 2, 0, 0, 0, 0}},
      {"run with its value missing is not executed", 2, 2, {1, 2, 0xFD, 0x00}, {1, 2, 0, 0}},
      {"pairs with the last byte missing", 6, 1, {0xFC, 0x00, 0x01}, {0, 0, 0, 0, 0, 0}},
      {"escape with its value missing", 1, 1, {0xF8}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pals pals;
    auto refs = pals.refs();
    // params() means game 0, no colour key, no palette flags and no apply, so only the pixels are
    // under test.
    auto img = decode_pms(fixtures::pms_file(pms_header_at(0, 0, c.w, c.h), c.body), params(), refs);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->w, c.w);
    EXPECT_EQ(img->h, c.h);
    EXPECT_EQ(img->pixels, c.pixels);
  }
}

// Checks which 16-entry banks of the file's palette reach each store. Game 0, and game 66 without
// a key, take all 16 banks; games 53, 54 and 60 take banks 1 to 14; game 66 with any key (5 or
// 300) takes banks 2 to 13. Each set bit of the header's bank mask drops that bank, so 0x8011
// drops banks 0, 4 and 15.
TEST(Pms, PaletteBanksPerGameMaskAndFlags) {
  struct Case {
    int32_t game, transparent;
    uint16_t mask;
    std::set<int> banks;
  };
  // Inclusive bank range a to b, with the listed banks removed.
  auto range = [](int a, int b, std::set<int> minus = {}) {
    std::set<int> s;
    for (int i = a; i <= b; ++i)
      if (!minus.count(i)) s.insert(i);
    return s;
  };
  const Case cases[] = {
      {0, -1, 0, range(0, 15)},          {53, -1, 0, range(1, 14)},  {54, 3, 0, range(1, 14)},
      {60, -1, 0, range(1, 14)},         {66, -1, 0, range(0, 15)},  {66, 5, 0, range(2, 13)},
      {66, 300, 0, range(2, 13)},        {0, -1, 0x8011, range(0, 15, {0, 4, 15})},
      {53, -1, 0x0006, range(3, 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "game " << c.game << " transparent " << c.transparent << " mask "
                                    << c.mask);
    // A 1 by 1 picture, since only the palette matters here; the body byte 0 fills the single
    // pixel.
    auto hd = pms_header_at(0, 0, 1, 1);
    hd.bank_mask = c.mask;
    const Bytes file = fixtures::pms_file(hd, {0});
    {  // read and apply
      Pals pals, before;
      auto refs = pals.refs();
      ASSERT_TRUE(decode_pms(file, params(c.game, c.transparent, kCgFlagReadPalette, true), refs));
      for (int e = 0; e < 256; ++e) {
        // Entry e lies in bank e / 16, so entry 37 is in bank 2.
        bool in = c.banks.count(e / 16);
        std::array<uint8_t, 3> file_entry = {hd.palette_rgb[size_t(e) * 3], hd.palette_rgb[size_t(e) * 3 + 1],
                                             hd.palette_rgb[size_t(e) * 3 + 2]};
        EXPECT_EQ(entry(pals.cg, e), in ? file_entry : entry(before.cg, e)) << e;
        EXPECT_EQ(entry(pals.pal, e), in ? file_entry : entry(before.pal, e)) << e;
      }
    }
    {  // apply without reading copies the cg store's banks
      Pals pals, before;
      auto refs = pals.refs();
      // Without kCgFlagReadPalette the file's palette is ignored. The cg store stays as it was,
      // and the pal store takes the cg store's entries, in the chosen banks only.
      ASSERT_TRUE(decode_pms(file, params(c.game, c.transparent, 0, true), refs));
      EXPECT_EQ(pals.cg, before.cg);
      for (int e = 0; e < 256; ++e) {
        EXPECT_EQ(entry(pals.pal, e), c.banks.count(e / 16) ? entry(before.cg, e) : entry(before.pal, e)) << e;
      }
    }
    {  // read without applying leaves the palette alone
      Pals pals, before;
      auto refs = pals.refs();
      // Reading into the cg store without apply must not touch the pal store; the cg store is not
      // checked here.
      ASSERT_TRUE(decode_pms(file, params(c.game, c.transparent, kCgFlagReadPalette, false), refs));
      EXPECT_EQ(pals.pal, before.pal);
    }
  }
}

// The header's x0 and y0 become the picture's position unchanged. The key 5 is kept as given, with
// no bank base added, unlike the GL3 key below, which becomes base | 3.
TEST(Pms, PlacementKeyAndHeaders) {
  Pals pals;
  auto refs = pals.refs();
  auto img = decode_pms(fixtures::pms_file(pms_header_at(17, 33, 2, 1), {1, 2}), params(0, 5), refs);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->x, 17);
  EXPECT_EQ(img->y, 33);
  EXPECT_TRUE(img->transparent);
  EXPECT_EQ(img->transparent_colour, 5);  // no bank added

  // A header with the default palette and no body, for checking which corner values the decoder
  // accepts.
  auto file = [](uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    fixtures::PmsHeader hd;
    hd.x0 = x0;
    hd.y0 = y0;
    hd.x1 = x1;
    hd.y1 = y1;
    return fixtures::pms_file(hd, {});
  };
  // One byte short of a full header.
  Bytes short_file = file(0, 0, 0, 0);
  short_file.pop_back();
  // These must be rejected: a short file, x1 below x0, y1 below y0, and a corner at 4096 or beyond
  // in either axis. Each is decoded with read and apply on, and neither store may change.
  const Bytes bad[] = {short_file, file(5, 0, 4, 0), file(0, 5, 0, 4), file(0, 0, 4096, 0), file(0, 0, 0, 4096),
                       file(0, 0, 0xFFFF, 0xFFFF)};
  for (const Bytes& b : bad) {
    Pals p2, before;
    auto r2 = p2.refs();
    EXPECT_FALSE(decode_pms(b, params(0, -1, kCgFlagReadPalette, true), r2));
    EXPECT_EQ(p2.cg, before.cg);
    EXPECT_EQ(p2.pal, before.pal);
  }
  // A one-pixel picture (x1 == x0), the widest allowed, and a header with no
  // pixel data at all (a full-size picture of zeros).
  for (const Bytes& good : {file(3, 3, 3, 3), file(0, 0, 4095, 0), file(0, 0, 99, 99)}) {
    Pals p2;
    auto r2 = p2.refs();
    // These must be accepted: width 1, width 4096 (x1 4095) and a 100 by 100 picture. With no
    // body, every pixel must be 0.
    auto im = decode_pms(good, params(), r2);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->pixels, Bytes(size_t(im->w) * size_t(im->h), 0));
  }
}

// 300 random pictures up to 90 by 20 go through the fixture encoder and must decode exactly. Each
// body is then cut to a random prefix, from 0 bytes up to all of it. The leading rows that still
// match the original count as complete, and every pixel after them must be 0.
TEST(Pms, RandomRoundTripsUseEveryCommand) {
  std::mt19937_64 rng(0x5eed03);
  fixtures::CgCodeStats stats;
  for (int iter = 0; iter < 300; ++iter) {
    const int w = 1 + int(rng() % 90), h = 1 + int(rng() % 20);
    Bytes px = fixtures::cg_random_pixels(rng, w, h);
    Bytes body = fixtures::pms_encode_pixels(px, w, h, rng, &stats);
    Pals pals;
    auto refs = pals.refs();
    auto img = decode_pms(fixtures::pms_file(pms_header_at(0, 0, w, h), body), params(), refs);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->pixels, px) << "iteration " << iter;
    // Cut anywhere: complete rows survive, the rest is 0.
    Bytes cut(body.begin(), body.begin() + ptrdiff_t(rng() % (body.size() + 1)));
    auto part = decode_pms(fixtures::pms_file(pms_header_at(0, 0, w, h), cut), params(), refs);
    ASSERT_TRUE(part);
    int y = 0;
    while (y < h && std::equal(px.begin() + y * w, px.begin() + (y + 1) * w, part->pixels.begin() + y * w)) ++y;
    for (size_t i = size_t(y) * w; i < px.size(); ++i) {
      ASSERT_EQ(part->pixels[i], 0) << "iteration " << iter << " pixel " << i;
    }
  }
  // Over all iterations the stats passed to the encoder must show each of 0xF8 to 0xFF, plus the
  // kLiteral and kOvershoot entries, at least once. That way the round trips are known to reach
  // every command.
  for (int code : {0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, fixtures::CgCodeStats::kLiteral,
                   fixtures::CgCodeStats::kOvershoot}) {
    EXPECT_GT(stats.count[size_t(code)], 0) << "code " << code;
  }
}

// A 320 by 200 picture of 16 columns of 20 pixels and 16 bands of 13 rows. Pixel index is (x / 20)
// * 16 + y / 13, so x 45, y 30 gives 2 * 16 + 2 = 34. Bank b gets red b * 17, blue 255 minus that,
// and green by its place in the bank, so the PNG from the pal store shows whether each entry
// landed where it should.
TEST(Pms, ArtifactPicture) {
  std::mt19937_64 rng(9);
  const int w = 320, h = 200;
  Bytes px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = uint8_t((x / 20) * 16 + (y / 13));
  auto hd = pms_header_at(0, 0, w, h);
  for (int i = 0; i < 256; ++i) {
    hd.palette_rgb[size_t(i) * 3] = uint8_t((i / 16) * 17);
    hd.palette_rgb[size_t(i) * 3 + 1] = uint8_t((i % 16) * 17);
    hd.palette_rgb[size_t(i) * 3 + 2] = uint8_t(255 - (i / 16) * 17);
  }
  Pals pals;
  auto refs = pals.refs();
  auto img = decode_pms(fixtures::pms_file(hd, fixtures::pms_encode_pixels(px, w, h, rng)),
                        params(0, -1, kCgFlagReadPalette, true), refs);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, px);
  write_artifact("cg_pms.png", *img, pals.pal);
}

// ---------------------------------------------------------------- GL3

namespace {

// Wraps a body in a GL3 header with the given size in 8-pixel columns and in rows. Address 0x8000
// places the picture at (0, 0), as the Placement cases show.
Bytes gl3(uint16_t cols, uint16_t rows, const Bytes& body, uint16_t address = 0x8000) {
  fixtures::Gl3Header hd;
  hd.cols = cols;
  hd.rows = rows;
  hd.address = address;
  return fixtures::gl3_file(hd, body);
}

// Expected planes: rows[r][p] = W bytes.
CgPlanes planes_of_rows(const std::vector<std::vector<std::vector<uint8_t>>>& rows) {
  // The width comes from row 0's plane 0, and every row must hold four planes of that many bytes.
  int W = int(rows[0][0].size());
  CgPlanes pl(4, int(rows.size()), W);
  for (int r = 0; r < pl.rows; ++r)
    for (int p = 0; p < 4; ++p)
      for (int k = 0; k < W; ++k) pl.at(p, r, k) = rows[size_t(r)][size_t(p)][size_t(k)];
  return pl;
}

}  // namespace

// The cases fit this rule: take (address - 0x8000) mod 65536, divide by 80 for y, and multiply the
// remainder by 8 for x. So 0x8051 gives 81 = 1 * 80 + 1, which is (8, 1). And 0x0000 gives 32768 =
// 409 * 80 + 48, which is (384, 409).
TEST(Gl3, Placement) {
  struct Case {
    uint16_t address;
    int32_t x, y;
  };
  const Case cases[] = {{0x8000, 0, 0}, {0x8051, 8, 1}, {0x0000, 384, 409}, {0x804F, 79 * 8, 0}, {0xFFFF, 47 * 8, 409}};
  for (const Case& c : cases) {
    Pals pals;
    auto refs = pals.refs();
    auto img = decode_gl3(gl3(1, 1, {}, c.address), params(), refs);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->x, c.x) << std::hex << c.address;
    EXPECT_EQ(img->y, c.y) << std::hex << c.address;
  }
}

// Each case decodes one row per plane and compares it with the fixture's plane-to-pixel conversion
// at bank base 0. The code meanings are spelled out in plain_gl3_pixels below.
TEST(Gl3, HandWrittenCommands) {
  struct Case {
    const char* name;
    uint16_t cols;
    Bytes body;
    std::vector<std::vector<std::vector<uint8_t>>> planes;  // [row][plane][col]
  };
  // 0x00 n v fills n columns with v; here that is five zero columns for one plane.
  const Bytes zero5 = {0x00, 0x05, 0x00};
  // In the zero-length case, 0x00 0x00 0xAA, 0x00 0x80, 0x0E 0x00, 0x0F 0x00 and 0x0F 0x80 write
  // nothing but still consume their bytes. So the literal 0x33 is the first byte that lands in
  // plane 0.
  const Case cases[] = {
      {"0x05 fills five columns", 5, cat(cat(cat({0x05, 0xAA}, zero5), zero5), zero5),
       {{{0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}}},
      {"0x00 n v fills n columns", 5, cat(cat(cat({0x00, 0x05, 0xAA}, zero5), zero5), zero5),
       {{{0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}}},
      {"zero-length forms consume their bytes", 1,
       {0x00, 0x00, 0xAA, 0x00, 0x80, 0x0E, 0x00, 0x0F, 0x00, 0x0F, 0x80, 0x33, 0x01, 0x01, 0x01, 0x02, 0x01, 0x03},
       {{{0x33}, {0x01}, {0x02}, {0x03}}}},
      {"plane copies: 0x0F 0x83 from plane 1, 0x0F n from plane 0", 3,
       {0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x0F, 0x02, 0x01, 0x07, 0x0F, 0x83},
       {{{0x11, 0x12, 0x13}, {0x21, 0x22, 0x23}, {0x11, 0x12, 0x07}, {0x21, 0x22, 0x23}}}},
      {"0x0E copies plane 2 into plane 3; runs cut at the last column", 3,
       {0x07, 0x40, 0x01, 0x41, 0x00, 0x7F, 0x42, 0x03, 0x43, 0x0E, 0x09},
       {{{0x40, 0x40, 0x40}, {0x41, 0x42, 0x42}, {0x43, 0x43, 0x43}, {0x43, 0x43, 0x43}}}},
      {"literal forms: 0x10 and above, 0x01 for any value", 2,
       {0x10, 0xFF, 0x01, 0x00, 0x01, 0x0F, 0x01, 0x08, 0x01, 0x0E, 0x02, 0x05, 0x02, 0x06},
       {{{0x10, 0xFF}, {0x00, 0x0F}, {0x08, 0x0E}, {0x05, 0x05}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pals pals;
    auto refs = pals.refs();
    auto img = decode_gl3(gl3(c.cols, uint16_t(c.planes.size()), c.body), params(), refs);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixels, fixtures::cg_planes_to_pixels(planes_of_rows(c.planes), 0));
  }
}

// The upper-right byte is the plane's byte one column to the right in the row two above, or 0 at
// the last column. Rows 0 and 1 see 0 because that row still holds its starting zeros. Plane bytes
// are not cleared between rows, so bytes left unwritten keep their previous row.
TEST(Gl3, UpperRightByteAndRowMemory) {
  struct Case {
    const char* name;
    uint16_t cols;
    Bytes body;
    std::vector<std::vector<std::vector<uint8_t>>> planes;
  };
  // Planes 1..3 of every row: zeros over 3 columns.
  const Bytes rest = {0x03, 0x00, 0x03, 0x00, 0x03, 0x00};
  const std::vector<uint8_t> z3 = {0, 0, 0};
  // In the third case, 0x00 0x81 at column 1 of row 2 takes row 0's column 2 (0x23). At column 2
  // there is no column to the right, so plane 1 gets 0 there. In the last case the row 1 copies
  // read planes 2 and 1 before they are rewritten: plane 0 takes 0x33 from row 0's plane 2, and
  // plane 3 takes 0x22.
  const Case cases[] = {
      {"rows 0 and 1 see 0 as the upper-right byte", 3,
       cat(cat(cat(cat({0x44, 0x44, 0x44}, rest), {0x08, 0x55}), rest), {}),
       {{{0x44, 0x44, 0x44}, z3, z3, z3}, {{0x00, 0x00, 0x55}, z3, z3, z3}}},
      {"row 2: upper-right byte read once at the start, run cut at the last column", 3,
       cat(cat(cat(cat(cat({0x21, 0x22, 0x23}, rest), {0x31, 0x32, 0x33}), rest), {0x0A}), rest),
       {{{0x21, 0x22, 0x23}, z3, z3, z3},
        {{0x31, 0x32, 0x33}, z3, z3, z3},
        {{0x22, 0x22, 0x22}, z3, z3, z3}}},
      {"0x00 0x81 takes the upper-right byte; 0 past the last column", 3,
       cat(cat(cat(cat(cat({0x21, 0x22, 0x23}, rest), {0x31, 0x32, 0x33}), rest),
               {0x41, 0x00, 0x81, 0x77}),
           {0x50, 0x51, 0x00, 0x81, 0x03, 0x00, 0x03, 0x00}),
       {{{0x21, 0x22, 0x23}, z3, z3, z3},
        {{0x31, 0x32, 0x33}, z3, z3, z3},
        {{0x41, 0x23, 0x77}, {0x50, 0x51, 0x00}, z3, z3}}},
      {"data ends: unwritten bytes keep their last row, later rows repeat", 1,
       {0x11, 0x22, 0x33, 0x44, 0x55},
       {{{0x11}, {0x22}, {0x33}, {0x44}}, {{0x55}, {0x22}, {0x33}, {0x44}}, {{0x55}, {0x22}, {0x33}, {0x44}}}},
      {"command with a missing operand is not executed", 2,
       {0x10, 0x20, 0x02, 0x00, 0x02, 0x00, 0x02, 0x00, 0x30, 0x00, 0x05},
       {{{0x10, 0x20}, {0, 0}, {0, 0}, {0, 0}}, {{0x30, 0x20}, {0, 0}, {0, 0}, {0, 0}}}},
      {"plane copy reads the row above when the source plane comes later", 1,
       {0x11, 0x22, 0x33, 0x44, 0x0E, 0x01, 0x0F, 0x81, 0x0F, 0x01, 0x0F, 0x81},
       {{{0x11}, {0x22}, {0x33}, {0x44}}, {{0x33}, {0x22}, {0x33}, {0x22}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pals pals;
    auto refs = pals.refs();
    auto img = decode_gl3(gl3(c.cols, uint16_t(c.planes.size()), c.body), params(), refs);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixels, fixtures::cg_planes_to_pixels(planes_of_rows(c.planes), 0));
  }
}

// GL3 palette entries are stored as blue, red, green, one nibble each; the high nibbles 0x50 and
// 0xA0 must be ignored. Each nibble is scaled by 17, so entry 3 becomes red 12 * 17 = 204, green
// 17 and blue 51.
TEST(Gl3, PaletteBankAndKey) {
  fixtures::Gl3Header hd;
  for (int i = 0; i < 16; ++i) {
    hd.palette_brg[size_t(3 * i)] = uint8_t(0x50 | i);             // blue
    hd.palette_brg[size_t(3 * i + 1)] = uint8_t(15 - i);           // red
    hd.palette_brg[size_t(3 * i + 2)] = uint8_t(0xA0 | (i / 2));   // green
  }
  const Bytes file = fixtures::gl3_file(hd, {0xFF, 0xFF, 0xFF, 0xFF});
  for (int32_t bank : {-1, 0, 5, 44}) {
    SCOPED_TRACE(bank);
    // The bank override picks the base: -1 means 0, otherwise bank * 16 mod 256, so 44 gives 704
    // mod 256 = 192.
    const int base = bank == -1 ? 0 : (bank * 16) % 256;
    Pals pals, before;
    auto refs = pals.refs();
    auto img = decode_gl3(file, params(44, 3, kCgFlagReadPalette, true, bank), refs);
    ASSERT_TRUE(img);
    // Four 0xFF literals set every plane bit, so every pixel is colour 15 of the bank, and the key
    // 3 gets the same base.
    EXPECT_EQ(img->pixels, Bytes(8, uint8_t(base | 0x0F)));
    EXPECT_EQ(img->transparent_colour, base | 3);
    for (int e = 0; e < 256; ++e) {
      if (e >= base && e < base + 16) {
        int i = e - base;
        std::array<uint8_t, 3> want = {uint8_t((15 - i) * 17), uint8_t((i / 2) * 17), uint8_t(i * 17)};
        EXPECT_EQ(entry(pals.cg, e), want) << e;
        EXPECT_EQ(entry(pals.pal, e), want) << e;
      } else {
        EXPECT_EQ(entry(pals.cg, e), entry(before.cg, e)) << e;
        EXPECT_EQ(entry(pals.pal, e), entry(before.pal, e)) << e;
      }
    }
  }
  // Without the read flag and without apply, neither store changes.
  Pals pals, before;
  auto refs = pals.refs();
  ASSERT_TRUE(decode_gl3(file, params(0, -1, 0, false), refs));
  EXPECT_EQ(pals.cg, before.cg);
  EXPECT_EQ(pals.pal, before.pal);
}

// These must be rejected: one byte short of the header, zero columns or rows, 513 columns, 4097
// rows, and 0xFFFF both ways. The stores must stay untouched even though read and apply are on.
TEST(Gl3, InvalidAndOversizedHeaders) {
  Bytes short_file = gl3(1, 1, {});
  short_file.pop_back();
  const Bytes bad[] = {short_file, gl3(0, 1, {}), gl3(1, 0, {}), gl3(513, 1, {}), gl3(1, 4097, {}),
                       gl3(0xFFFF, 0xFFFF, {})};
  for (const Bytes& b : bad) {
    Pals pals, before;
    auto refs = pals.refs();
    EXPECT_FALSE(decode_gl3(b, params(0, -1, kCgFlagReadPalette, true), refs));
    EXPECT_EQ(pals.cg, before.cg);
    EXPECT_EQ(pals.pal, before.pal);
  }
}

// 300 random plane sets, up to 30 rows by 20 columns, round-trip through the fixture encoder with
// a random bank override from -1 to 2, which shifts every pixel by bank * 16. Afterwards each code
// 0 to 15, plus the kLiteral, kOvershoot and kZeroLength entries, must have been counted at least
// once.
TEST(Gl3, RandomRoundTripsUseEveryCommand) {
  std::mt19937_64 rng(0x5eed04);
  fixtures::CgCodeStats stats;
  for (int iter = 0; iter < 300; ++iter) {
    const int rows = 1 + int(rng() % 30), cols = 1 + int(rng() % 20);
    CgPlanes pl = fixtures::cg_random_planes(rng, 4, rows, cols);
    Bytes body = fixtures::gl3_encode_planes(pl, rng, &stats);
    const int32_t bank = int32_t(rng() % 4) - 1;
    Pals pals;
    auto refs = pals.refs();
    auto img = decode_gl3(gl3(uint16_t(cols), uint16_t(rows), body), params(0, -1, 0, false, bank), refs);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->pixels, fixtures::cg_planes_to_pixels(pl, bank == -1 ? 0 : uint8_t(bank * 16))) << iter;
  }
  for (int code = 0; code < 16; ++code) EXPECT_GT(stats.count[size_t(code)], 0) << "code " << code;
  EXPECT_GT(stats.count[fixtures::CgCodeStats::kLiteral], 0);
  EXPECT_GT(stats.count[fixtures::CgCodeStats::kOvershoot], 0);
  EXPECT_GT(stats.count[fixtures::CgCodeStats::kZeroLength], 0);
}

namespace {

// A byte-at-a-time decoder of the row codes, kept as plain as the format's
// description: every plane byte in its own array, copies element by element,
// rows shifted down by copying. It takes any bytes, so it can judge pictures
// cut anywhere and bodies of random codes.
std::vector<uint8_t> plain_gl3_pixels(const Bytes& file, size_t cols, size_t rows) {
  using Row = std::vector<std::vector<uint8_t>>;
  // cur holds the row being built, up1 the row above and up2 the row two above, each as four
  // planes of cols bytes; all start at 0.
  Row cur(4, std::vector<uint8_t>(cols, 0)), up1 = cur, up2 = cur;
  std::vector<uint8_t> px;
  // Plane data starts after the 54-byte header.
  size_t pos = 54;
  const size_t n = file.size();
  // Once a command runs out of bytes, ended stops every later plane and row. Rows are still
  // emitted from cur as it stands.
  bool ended = false;
  for (size_t y = 0; y < rows; ++y) {
    for (size_t p = 0; p < 4 && !ended; ++p) {
      size_t k = 0;
      // fill and copy stop at the last column, so a count past it is cut off rather than spilling
      // into the next plane.
      auto fill = [&](size_t count, uint8_t v) {
        for (size_t i = 0; i < count && k < cols; ++i) cur[p][k++] = v;
      };
      // copy reads the source plane at the same column in cur. A plane not yet decoded in this row
      // still holds its previous row (0 on row 0), and a plane copying itself keeps its bytes.
      auto copy = [&](size_t count, size_t src) {
        for (size_t i = 0; i < count && k < cols; ++i, ++k) cur[p][k] = cur[src][k];
      };
      while (k < cols) {
        if (pos >= n) {
          ended = true;
          break;
        }
        const uint8_t c = file[pos];
        // Read once per command at its starting column, so a long run repeats one byte rather than
        // sliding along the row two above.
        const uint8_t ur = k + 1 < cols ? up2[p][k + 1] : 0;
        // 0x10 and above is a one-byte literal.
        if (c >= 0x10) {
          fill(1, c);
          pos += 1;
          continue;
        }
        // 0x08 to 0x0D fill 2 to 7 columns with the upper-right byte.
        if (c >= 0x08 && c <= 0x0D) {
          fill(c - 6, ur);
          pos += 1;
          continue;
        }
        // Every other code needs an operand; without one the command is not executed and decoding
        // ends.
        if (pos + 1 >= n) {
          ended = true;
          break;
        }
        const uint8_t op = file[pos + 1];
        // 0x00 n v, with n below 0x80, fills n columns with v and needs three bytes.
        if (c == 0x00 && op < 0x80) {
          if (pos + 2 >= n) {
            ended = true;
            break;
          }
          fill(op, file[pos + 2]);
          pos += 3;
          continue;
        }
        // 0x00 0x80+n fills n columns with the upper-right byte. 0x01 v writes v once, so any
        // value can be a literal. 0x0E n copies n columns of plane 2; 0x0F n copies from plane 0,
        // and 0x0F 0x80+n from plane 1. 0x02 to 0x07 fill c columns with the next byte.
        if (c == 0x00) fill(op - 0x80, ur);
        else if (c == 0x01) fill(1, op);
        else if (c == 0x0E) copy(op, 2);
        else if (c == 0x0F) copy(op < 0x80 ? op : op - 0x80, op < 0x80 ? 0 : 1);
        else fill(c, op);
        pos += 2;
      }
    }
    // Bit 7 - i of plane p's byte becomes bit p of pixel i in the column. So plane bytes 0xF0,
    // 0x11, 0x0F, 0xF0 give pixel 0 the value 1 | 8 = 9.
    for (size_t col = 0; col < cols; ++col)
      for (int i = 0; i < 8; ++i) {
        uint8_t v = 0;
        for (size_t p = 0; p < 4; ++p) v = uint8_t(v | ((cur[p][col] >> (7 - i)) & 1) << p);
        px.push_back(v);
      }
    // Shift the rows down; cur is not cleared, so unwritten bytes keep the previous row.
    up2 = up1;
    up1 = cur;
  }
  return px;
}

}  // namespace

// Pictures cut at every length, and bodies of random codes (literal runs
// that reach past a plane's last column, copies from planes not reached yet,
// runs over the edge, data ending inside a command), against the plain
// decoder.
TEST(Gl3, CutPicturesAndRandomCodesMatchThePlainDecoder) {
  // Even iterations use the encoder. Odd ones fill rows * cols * 3 random bytes, about a third of
  // them command codes 0 to 15 and the rest literals 0x10 to 0xFF. Every prefix, from the bare
  // 54-byte header to the whole file, must decode and match the plain decoder byte for byte.
  std::mt19937_64 rng(0x613c07);
  for (int iter = 0; iter < 40; ++iter) {
    const int rows = 1 + int(rng() % 12), cols = 1 + int(rng() % 24);
    Bytes body;
    if (iter % 2 == 0) {
      body = fixtures::gl3_encode_planes(fixtures::cg_random_planes(rng, 4, rows, cols), rng);
    } else {
      body.resize(size_t(rows * cols * 3));
      for (uint8_t& b : body) {
        const uint64_t r = rng();
        // Mostly literals, with every command code often enough.
        b = r % 3 == 0 ? uint8_t(r >> 8) % 16 : uint8_t(0x10 + (r >> 8) % 240);
      }
    }
    const Bytes whole = gl3(uint16_t(cols), uint16_t(rows), body);
    for (size_t len = 54; len <= whole.size(); ++len) {
      const Bytes cut(whole.begin(), whole.begin() + ptrdiff_t(len));
      Pals pals;
      auto refs = pals.refs();
      auto img = decode_gl3(cut, params(), refs);
      ASSERT_TRUE(img);
      ASSERT_EQ(img->pixels, plain_gl3_pixels(cut, size_t(cols), size_t(rows))) << iter << " cut at " << len;
    }
  }
}

// A 16-colour picture of 320 by 200 is split into four planes of 40 columns, encoded, then decoded
// with read and apply, and must come back unchanged. The PNG uses the pal store, whose palette is
// blue 15 - i, red i and green i * 7 mod 16.
TEST(Gl3, ArtifactPicture) {
  std::mt19937_64 rng(10);
  CgPlanes pl = fixtures::cg_pixels_to_planes(fixtures::cg_show_picture(320, 200, 16), 320, 200, 4);
  fixtures::Gl3Header hd;
  hd.cols = 40;
  hd.rows = 200;
  for (int i = 0; i < 16; ++i) {
    hd.palette_brg[size_t(3 * i)] = uint8_t(15 - i);
    hd.palette_brg[size_t(3 * i + 1)] = uint8_t(i);
    hd.palette_brg[size_t(3 * i + 2)] = uint8_t(i * 7 % 16);
  }
  Pals pals;
  auto refs = pals.refs();
  auto img = decode_gl3(fixtures::gl3_file(hd, fixtures::gl3_encode_planes(pl, rng)),
                        params(0, -1, kCgFlagReadPalette, true), refs);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, fixtures::cg_show_picture(320, 200, 16));
  write_artifact("cg_gl3.png", *img, pals.pal);
}
