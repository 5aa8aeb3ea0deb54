// Windows bitmaps: files written by independent tools (Python imaging, and
// ImageMagick for the header variants), plus hand-built headers for the
// malformed cases.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "cg_test_util.h"
#include "core/bytes.h"
#include "core/graphics/bmp.h"
#include "core/graphics/pixel_kernels.h"
#include "fixtures/temp_dir.h"
#include "fixtures/vector_target.h"

using namespace tessel3;
using namespace cgtest;

namespace {

// Output is thrown away through a POSIX shell redirection. Only an exit status of 0 counts as
// success.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The system Python that has the imaging package, or "".
std::string python_with_pil() {
  // The absolute path is tried first, then whatever python3 the PATH finds. The first one that can
  // import PIL.Image wins.
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    if (run(std::string(py) + " -c 'import PIL.Image'")) return py;
  }
  // An empty result means no usable Python. The callers then skip their test.
  return "";
}

// Runs a Python script (with PIL) that writes files into dir.
bool run_pil(const fixtures::TempDir& dir, const std::string& script) {
  std::string py = python_with_pil();
  if (py.empty()) return false;
  // The script gets the import lines and a chdir into dir in front of it, so the file names it
  // saves land in the temporary directory.
  std::string path = dir.write("gen.py", "from PIL import Image\nimport os\nos.chdir('" + dir.path() + "')\n" + script);
  // False comes back both when no Python is found and when the script fails. The callers skip in
  // either case.
  return run(py + " " + path);
}

const std::string kNoPil = "python3 with PIL (python3-pil) is not installed";

// A bitmap built by hand: rows given top to bottom as stored.
Bytes make_bmp(int32_t w, int32_t h, uint16_t bpp, const std::vector<Bytes>& stored_rows,
               const std::vector<std::array<uint8_t, 4>>& table = {}, uint32_t colours_used = 0,
               uint32_t info_size = 40) {
  Bytes out = {'B', 'M'};
  put_u32_le(out, 0);  // file size, unused
  put_u32_le(out, 0);
  // The pixel data follows the two headers and the colour table. With a 40-byte header and 256
  // entries this is 14 + 40 + 1024 = 1078.
  const uint32_t offset = 14 + info_size + uint32_t(table.size()) * 4;
  put_u32_le(out, offset);
  put_u32_le(out, info_size);
  put_u32_le(out, uint32_t(w));
  put_u32_le(out, uint32_t(h));
  put_u16_le(out, 1);
  put_u16_le(out, bpp);
  put_u32_le(out, 0);  // compression
  put_u32_le(out, 0);
  put_u32_le(out, 2835);
  put_u32_le(out, 2835);
  put_u32_le(out, colours_used);
  put_u32_le(out, 0);
  // The fields above take 40 bytes. A larger info_size leaves zeros after them; a smaller one cuts
  // the header short.
  out.resize(14 + info_size, 0);
  for (const auto& e : table) out.insert(out.end(), e.begin(), e.end());
  // Each row is padded with zeros to a multiple of 4, counted from the pixel offset. For example,
  // a 3-byte row of an 8-bit picture gets one zero.
  for (const Bytes& r : stored_rows) {
    out.insert(out.end(), r.begin(), r.end());
    while ((out.size() - offset) % 4) out.push_back(0);
  }
  return out;
}

// Each entry has blue, green and red equal to its index, so the stored byte order does not matter.
// An 8-bit table built from it maps each pixel value to grey of that value.
std::vector<std::array<uint8_t, 4>> grey_table(int n) {
  std::vector<std::array<uint8_t, 4>> t;
  for (int i = 0; i < n; ++i) t.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 0});
  return t;
}

// True-colour test pixels and their places in the 6x6x6 cube.
struct CubeCase {
  uint8_t r, g, b;
  uint8_t index;
};
// Each channel goes to the nearest multiple of 51, and the index is 16 + 36r + 6g + b. For
// example, (0, 128, 255) gives 0, 3 (128 is 25 from 153 but 26 from 102) and 5, so 16 + 18 + 5 =
// 39. 25 rounds down and 26 up.
const CubeCase kCube[] = {
    {0, 128, 255, 39},   {255, 255, 255, 231}, {0, 0, 0, 16},    {51, 102, 153, 67},
    {25, 25, 25, 16},    {26, 26, 26, 59},     {255, 0, 0, 196}, {0, 255, 0, 46},
};

}  // namespace

TEST(Bmp, EightBitFilesFromPil) {
  fixtures::TempDir dir;
  if (!run_pil(dir, R"(
im = Image.new('P', (5, 3))
im.putpalette([v for i in range(256) for v in (i, (i * 7) % 256, 255 - i)])
im.putdata([(x * 37 + y * 101) % 256 for y in range(3) for x in range(5)])
im.save('p256.bmp')
im = Image.new('P', (3, 2))
im.putpalette([v for i in range(16) for v in (200 + i, i, 100)])
im.putdata([0, 5, 15, 15, 1, 2])
im.save('p16.bmp')
)")) {
    GTEST_SKIP() << kNoPil;
  }
  {
    Bytes file = fixtures::read_file(dir.join("p256.bmp"));
    Pals pals;
    auto refs = pals.refs();
    // With these arguments the image comes back transparent with colour 9, and the file's table is
    // written into both the cg store and the palette.
    auto img = decode_bmp(file, params(0, 9, kCgFlagReadPalette, true), refs);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->w, 5);
    ASSERT_EQ(img->h, 3);
    EXPECT_EQ(img->x, 0);
    EXPECT_EQ(img->y, 0);
    EXPECT_TRUE(img->transparent);
    EXPECT_EQ(img->transparent_colour, 9);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(img->pixels[size_t(y * 5 + x)], (x * 37 + y * 101) % 256);
    for (int i = 0; i < 256; ++i) {
      std::array<uint8_t, 3> want = {uint8_t(i), uint8_t((i * 7) % 256), uint8_t(255 - i)};
      EXPECT_EQ(entry(pals.cg, i), want) << i;
      EXPECT_EQ(entry(pals.pal, i), want) << i;
    }
  }
  {  // A 16-entry table (colours used = 16): entries from 16 on stay.
    Bytes file = fixtures::read_file(dir.join("p16.bmp"));
    // Offset 46 is the colours-used field (14 + 32). The test depends on the tool writing 16
    // there.
    ASSERT_EQ(*get_u32_le(file, 46), 16u) << "the tool wrote another table size";
    Pals pals, before;
    auto refs = pals.refs();
    auto img = decode_bmp(file, params(0, -1, kCgFlagReadPalette, false), refs);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixels, (Bytes{0, 5, 15, 15, 1, 2}));
    EXPECT_FALSE(img->transparent);
    for (int i = 0; i < 256; ++i) {
      const std::array<uint8_t, 3> from_file = {uint8_t(200 + i), uint8_t(i), 100};
      // Only the 16 entries in the file are read; the cg store keeps its own values from 16 on.
      EXPECT_EQ(entry(pals.cg, i), i < 16 ? from_file : entry(before.cg, i));
    }
    EXPECT_EQ(pals.pal, before.pal);  // not applied

    Pals p2, b2;  // apply without reading: the first 16 entries of the cg store
    auto r2 = p2.refs();
    ASSERT_TRUE(decode_bmp(file, params(0, -1, 0, true), r2));
    EXPECT_EQ(p2.cg, b2.cg);
    // Applying without reading copies the cg store's first 16 entries, not the file's, into the
    // palette.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(entry(p2.pal, i), i < 16 ? entry(b2.cg, i) : entry(b2.pal, i)) << i;
  }
}

TEST(Bmp, TrueColourFilesFromPilOntoTheCube) {
  fixtures::TempDir dir;
  // The test colours are written out as a Python list of tuples, so PIL gets exactly the pixels of
  // kCube.
  std::string colours = "[";
  for (const CubeCase& c : kCube) {
    char t[32];
    std::snprintf(t, sizeof t, "(%d,%d,%d),", c.r, c.g, c.b);
    colours += t;
  }
  colours += "]";
  if (!run_pil(dir, "cs = " + colours + R"(
im = Image.new('RGB', (4, 2)); im.putdata(cs); im.save('rgb.bmp')
im = Image.new('RGBA', (4, 2)); im.putdata([c + (i * 30,) for i, c in enumerate(cs)]); im.save('rgba.bmp')
)")) {
    GTEST_SKIP() << kNoPil;
  }
  for (const char* name : {"rgb.bmp", "rgba.bmp"}) {
    SCOPED_TRACE(name);
    Bytes file = fixtures::read_file(dir.join(name));
    // Offset 28 holds the bits per pixel: 24 for RGB and 32 for RGBA.
    ASSERT_EQ(*get_u16_le(file, 28), std::string(name) == "rgb.bmp" ? 24 : 32);
    Pals pals, before;
    auto refs = pals.refs();
    auto img = decode_bmp(file, params(0, -1, kCgFlagReadPalette, true), refs);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->pixels.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(img->pixels[i], kCube[i].index) << i;
    for (int e = 0; e < 256; ++e) {
      // Reading true colour fills entries 16 to 231 with the cube, entry 16 + v taking v / 36, v /
      // 6 % 6 and v % 6 times 51. Entries outside the cube stay as they were.
      if (e >= 16 && e < 232) {
        int v = e - 16;
        std::array<uint8_t, 3> want = {uint8_t(v / 36 * 51), uint8_t(v / 6 % 6 * 51), uint8_t(v % 6 * 51)};
        EXPECT_EQ(entry(pals.cg, e), want) << e;
        EXPECT_EQ(entry(pals.pal, e), want) << e;
      } else {
        EXPECT_EQ(entry(pals.cg, e), entry(before.cg, e)) << e;
        EXPECT_EQ(entry(pals.pal, e), entry(before.pal, e)) << e;
      }
    }
  }
}

TEST(Bmp, TrueColourNearestColourOfThePalette) {
  // (0, 0, 0) against red 40 away, green 30 away and blue 60 away: the
  // weights make blue (11 * 3600) nearer than red (30 * 1600) and green (59 * 900).
  auto setup = [](Pals& p) {
    // Entries not set below are all grey 128, the exact match for the stored grey pixel.
    for (int i = 0; i < 256; ++i) {
      p.pal[size_t(i) * 3] = 128;
      p.pal[size_t(i) * 3 + 1] = 128;
      p.pal[size_t(i) * 3 + 2] = 128;
    }
    auto set = [&](int e, uint8_t r, uint8_t g, uint8_t b) {
      p.pal[size_t(e) * 3] = r;
      p.pal[size_t(e) * 3 + 1] = g;
      p.pal[size_t(e) * 3 + 2] = b;
    };
    set(10, 0, 30, 0);
    set(20, 40, 0, 0);
    set(30, 0, 0, 60);
    set(5, 10, 200, 30);
    set(9, 10, 200, 30);  // same colour: the lower index wins
    set(7, 250, 0, 0);
  };
  // Stored bottom-up: the second stored row is the top image row.
  Bytes file = make_bmp(4, 2, 24, {{30, 200, 12, 5, 10, 240, 0, 0, 0, 128, 128, 128}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  for (bool apply : {false, true}) {
    Pals pals;
    setup(pals);
    Pals before = pals;
    auto refs = pals.refs();
    auto img = decode_bmp(file, params(0, -1, 0, apply), refs);
    ASSERT_TRUE(img);
    // The top image row is all black, so it maps to 30. The bottom row is stored as BGR: (12, 200,
    // 30) maps to 5 (a tie with 9), (240, 10, 5) to 7, black to 30, and grey 128 to 0, the lowest
    // grey entry.
    EXPECT_EQ(img->pixels, (Bytes{30, 30, 30, 30, 5, 7, 30, 0}));
    // Without the read flag, neither store changes, whether or not the palette is applied.
    EXPECT_EQ(pals.cg, before.cg);
    EXPECT_EQ(pals.pal, before.pal);
  }
  // Reading without applying: the cube goes into the cg store only, and the
  // pixels still take the nearest colour of the palette in effect.
  Pals pals;
  setup(pals);
  Pals before = pals;
  auto refs = pals.refs();
  auto img = decode_bmp(file, params(0, -1, kCgFlagReadPalette, false), refs);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, (Bytes{30, 30, 30, 30, 5, 7, 30, 0}));
  EXPECT_EQ(pals.pal, before.pal);
  // Entry 39 of the cube is (0, 153, 255).
  EXPECT_EQ(entry(pals.cg, 39), (std::array<uint8_t, 3>{0, 153, 255}));
  // Entry 15 lies below the cube and is not written.
  EXPECT_EQ(entry(pals.cg, 15), entry(before.cg, 15));
  // The search over the palette alone gives the same 30 for black as the decoded pixels.
  EXPECT_EQ(uint8_t(bmp_nearest_colour(pals.pal, 0, 0, 0)), 30);
}

TEST(Bmp, ImageMagickRleRefusedAndV5HeaderRead) {
  if (!run("convert -version")) GTEST_SKIP() << "ImageMagick (convert) is not installed";
  fixtures::TempDir dir;
  const std::string rle = dir.join("rle.bmp"), v5 = dir.join("v5.bmp");
  ASSERT_TRUE(run("convert -size 8x4 xc:red -fill blue -draw 'point 1,1' -type Palette -compress RLE BMP3:" + rle));
  ASSERT_TRUE(run("convert -size 7x3 xc:red -fill '#00FF00' -draw 'point 1,1' -type TrueColor BMP:" + v5));
  Bytes rle_file = fixtures::read_file(rle), v5_file = fixtures::read_file(v5);
  // Offset 30 is the compression field, where 1 marks RLE8. Offset 14 is the information header
  // size, and 124 is the V5 header.
  ASSERT_EQ(*get_u32_le(rle_file, 30), 1u) << "expected an RLE8 file";
  ASSERT_EQ(*get_u32_le(v5_file, 14), 124u) << "expected a V5 header";

  Pals pals, before;
  auto refs = pals.refs();
  // The refused RLE file leaves both stores untouched even though reading and applying were asked
  // for.
  EXPECT_FALSE(decode_bmp(rle_file, params(0, -1, kCgFlagReadPalette, true), refs));
  EXPECT_EQ(pals.cg, before.cg);
  EXPECT_EQ(pals.pal, before.pal);

  auto img = decode_bmp(v5_file, params(0, -1, kCgFlagReadPalette, true), refs);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->w, 7);
  ASSERT_EQ(img->h, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(img->pixels[size_t(y * 7 + x)], x == 1 && y == 1 ? 46 : 196) << x << "," << y;
}

TEST(Bmp, RowOrderAndShortPixelData) {
  const std::vector<Bytes> rows = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  struct Case {
    const char* name;
    int32_t h;
    size_t cut;  // bytes removed from the end
    Bytes pixels;
  };
  // The 3-byte rows are padded to 4 bytes, so a cut of 1 removes only padding, a cut of 2 one
  // pixel byte, and a cut of 12 all three rows. With positive height the cut row is the top one,
  // and the whole picture stays zero.
  const Case cases[] = {
      {"positive height: last stored row on top", 3, 0, {7, 8, 9, 4, 5, 6, 1, 2, 3}},
      {"negative height: stored order", -3, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"padding of the last row may be missing", -3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"negative height, last row short: it stays 0", -3, 2, {1, 2, 3, 4, 5, 6, 0, 0, 0}},
      {"positive height, top row short: filling stops at once", 3, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"no pixel data at all", -3, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The full grey table puts the pixel data at a fixed offset and keeps pixel values as stored.
    Bytes file = make_bmp(3, c.h, 8, rows, grey_table(256));
    file.resize(file.size() - c.cut);
    Pals pals;
    auto refs = pals.refs();
    auto img = decode_bmp(file, params(), refs);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->h, 3);
    EXPECT_EQ(img->pixels, c.pixels);
  }
  // A pixel-data offset past the end gives a picture of zeros.
  Bytes file = make_bmp(3, 1, 8, {{1, 2, 3}}, grey_table(256));
  // Offset 10 is the pixel-data offset. Pointing it far past the end still decodes, but with
  // zeros.
  set_u32_le(file, 10, 0xFFFFFFF0u);
  Pals pals;
  auto refs = pals.refs();
  auto img = decode_bmp(file, params(), refs);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, (Bytes{0, 0, 0}));
}

TEST(Bmp, ColourTableSize) {
  struct Case {
    uint32_t used;
    size_t table;
    bool ok;
    int read;
  };
  // A colours-used value of 0, or one above 256, asks for 256 entries, otherwise for that many. A
  // file with fewer entries is refused and the cg store keeps its old values.
  const Case cases[] = {
      {0, 256, true, 256}, {300, 256, true, 256}, {1, 1, true, 1}, {256, 256, true, 256},
      {0, 255, false, 0},  {300, 255, false, 0},  {20, 19, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "used " << c.used << " table " << c.table);
    // No rows are given, so the table's size alone decides whether the header asks for more than
    // the file holds.
    Bytes file = make_bmp(1, 1, 8, {}, grey_table(int(c.table)), c.used);
    Pals pals, before;
    auto refs = pals.refs();
    auto img = decode_bmp(file, params(0, -1, kCgFlagReadPalette, true), refs);
    EXPECT_EQ(bool(img), c.ok);
    for (int i = 0; i < 256; ++i) {
      const std::array<uint8_t, 3> grey = {uint8_t(i), uint8_t(i), uint8_t(i)};
      EXPECT_EQ(entry(pals.cg, i), i < c.read ? grey : entry(before.cg, i)) << i;
    }
  }
}

TEST(Bmp, RefusedHeaders) {
  const Bytes good = make_bmp(2, 2, 24, {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}});
  auto with = [&](size_t off, uint32_t v, int bytes = 4) {
    Bytes f = good;
    if (bytes == 4) set_u32_le(f, off, v);
    else set_u16_le(f, off, uint16_t(v));
    return f;
  };
  // These are the first 53 bytes, one less than the 14-byte file header plus the 40-byte
  // information header.
  Bytes short54(good.begin(), good.begin() + 53);
  Bytes not_bm = good;
  not_bm[1] = 'A';
  // The good file is 70 bytes: 54 of headers and two rows of 6 bytes padded to 8. A 200-byte
  // information header would need 214 bytes.
  Bytes big_info = with(14, 200);  // needs 214 bytes
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"53 bytes", short54},
      {"no BM", not_bm},
      {"information header of 39 bytes", with(14, 39)},
      {"information header longer than the data", big_info},
      {"information header size 0xFFFFFFFF", with(14, 0xFFFFFFFFu)},
      {"RLE compression", with(30, 1)},
      {"bit fields", with(30, 3)},
      {"width 0", with(18, 0)},
      {"negative width", with(18, uint32_t(-5))},
      {"height 0", with(22, 0)},
      {"height INT32_MIN", with(22, uint32_t(INT32_MIN))},
      {"width INT32_MAX", with(18, uint32_t(INT32_MAX))},
      {"width 4097", with(18, 4097)},
      {"height -4097", with(22, uint32_t(-4097))},
      {"1 bit", with(28, 1, 2)},
      {"4 bits", with(28, 4, 2)},
      {"16 bits", with(28, 16, 2)},
      {"0 bits", with(28, 0, 2)},
  };
  // Every refusal must leave both the cg store and the palette as they were.
  for (const auto& c : cases) {
    Pals pals, before;
    auto refs = pals.refs();
    EXPECT_FALSE(decode_bmp(c.file, params(0, -1, kCgFlagReadPalette, true), refs)) << c.name;
    EXPECT_EQ(pals.cg, before.cg) << c.name;
    EXPECT_EQ(pals.pal, before.pal) << c.name;
  }
  Pals pals;
  auto refs = pals.refs();
  EXPECT_TRUE(decode_bmp(good, params(), refs));
  // A width of 4096 is still accepted, unlike 4097. Its rows run past the data, so it decodes to
  // zeros.
  EXPECT_TRUE(decode_bmp(with(18, 4096), params(), refs)) << "4096 wide, short data: zeros";
}

TEST(Bmp, ArtifactPicture) {
  std::vector<Bytes> rows;
  for (int y = 0; y < 240; ++y) {
    Bytes r;
    for (int x = 0; x < 320; ++x) {
      // Bytes are stored blue, green, red. The green ramp divides by 558 = 319 + 239, so its
      // bottom-right corner reaches 255.
      r.push_back(uint8_t(y * 255 / 239));        // blue
      r.push_back(uint8_t((x + y) * 255 / 558));  // green
      r.push_back(uint8_t(x * 255 / 319));        // red
    }
    rows.push_back(r);
  }
  Pals pals;
  auto refs = pals.refs();
  auto img = decode_bmp(make_bmp(320, 240, 24, rows), params(0, -1, kCgFlagReadPalette, true), refs);
  ASSERT_TRUE(img);
  write_artifact("cg_bmp.png", *img, pals.pal);
}

namespace {

// The picture-wide nearest-colour search gives exactly the index of the
// full search (ties to the lowest), on random pictures over palettes with
// many ties (entries repeated), grey ramps and random colours.
TEST(BmpNearest, SameAsTheFullSearchOnRandomPictures) {
  // The six rounds run on every vector target this processor runs.
  for (const VectorTarget& t : vector_targets()) {
    const fixtures::OnlyVectorTarget only(t.id);
    for (int round = 0; round < 6; ++round) {
      std::mt19937_64 rng(33 + uint64_t(round));
      Pals pals;
      for (int i = 0; i < 256; ++i) {
        for (int ch = 0; ch < 3; ++ch) {
          // Round 0 is a grey ramp, round 1 a fixed pattern, and later rounds take random values.
          uint8_t v = round == 0 ? uint8_t(i) : round == 1 ? uint8_t((i * 7 + ch * 85) & 0xFF) : uint8_t(rng());
          if (round >= 4) v = uint8_t(v & 0xE0);  // coarse values: many equal entries and ties
          pals.pal[size_t(i) * 3 + size_t(ch)] = v;
        }
      }
      // 97 pixels make 291-byte rows, which pad to 292. The odd sizes keep rows out of step with
      // any vector width.
      const int w = 97, h = 61;
      std::vector<Bytes> rows(h);
      for (auto& row : rows) {
        // In round 5 the pixels are coarse too, so many fall exactly on palette entries and ties.
        for (int x = 0; x < w * 3; ++x) row.push_back(round == 5 ? uint8_t(rng() & 0xF0) : uint8_t(rng()));
        row.resize((size_t(w) * 3 + 3) / 4 * 4, 0);
      }
      auto refs = pals.refs();
      // A negative height keeps the stored order, so rows[y] is image row y.
      auto img = decode_bmp(make_bmp(w, -h, 24, rows), params(0, -1, 0, false), refs);
      ASSERT_TRUE(img);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = rows[size_t(y)].data() + x * 3;
          // The stored bytes are blue, green, red, so p[2] is the red value passed first.
          ASSERT_EQ(img->pixels[size_t(y) * w + size_t(x)], bmp_nearest_colour(pals.pal, p[2], p[1], p[0]))
              << t.name << " round " << round << " " << x << "," << y;
        }
      }
    }
  }
}

// The same on rows of every width around the vector sizes, at 3 and 4 bytes a
// pixel: the cube's corners, smooth rows (neighbours share their cell), a row
// alternating between two cells, a row of two long runs of one cell each
// (runs of several vectors, the first ending inside a vector, the last at the
// row's end) and random rows, over a palette whose last
// entries repeat its first ones (ties). Odd and even heights, both row
// orders, and a last row cut short (it stays 0).
TEST(BmpNearest, EveryWidthAndPixelSizeOnEveryTarget) {
  std::mt19937_64 rng(71);
  Pals pals;
  for (size_t i = 0; i < 768; ++i) pals.pal[i] = uint8_t(rng());
  // Entries 200 to 255 repeat entries 0 to 55, so exact ties arise and the lower index must win.
  for (size_t i = 200 * 3; i < 768; ++i) pals.pal[i] = pals.pal[i - 200 * 3];
  // The widths sit on both sides of 8, 16, 32 and 64 pixels, so rows end at every position within
  // a vector.
  const int widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65};
  for (const VectorTarget& t : vector_targets()) {
    const fixtures::OnlyVectorTarget only(t.id);
    struct Shape {
      int h;
      bool bottom_up;
      bool cut;  // the last stored row lacks its last byte
    };
    for (const Shape shape : {Shape{6, false, false}, Shape{7, true, false}, Shape{7, false, true}}) {
      for (uint16_t bpp : {uint16_t(24), uint16_t(32)}) {
        for (int w : widths) {
          const int h = shape.h;
          std::vector<Bytes> rows(static_cast<size_t>(h));
          for (int y = 0; y < h; ++y) {
            Bytes& row = rows[size_t(y)];
            for (int x = 0; x < w; ++x) {
              uint8_t rgb[3];
              for (int ch = 0; ch < 3; ++ch) {
                // Row 0 takes the cube's corners from the low bits of x. Rows 1 and 2 are smooth
                // ramps. Row 3 alternates green between 31 and 32. Row 4 builds the long runs. All
                // other rows are random.
                rgb[ch] = y == 0   ? uint8_t((x >> ch) & 1 ? 255 : 0)
                          : y < 3  ? uint8_t(ch == 0 ? x * 3 + y : ch == 1 ? 100 + x : 250 - x)
                          : y == 3 ? uint8_t(ch == 0 ? 64 + x / 5 : ch == 1 ? 31 + x % 2 : 7 * x / 40)
                          // Red 101 .. 111, then from 112 (a cell boundary) on: runs of 44 pixels and the rest.
                          : y == 4 ? uint8_t(ch == 0 ? 101 + x / 4 : ch == 1 ? 36 : 70)
                                   : uint8_t(rng());
              }
              row.insert(row.end(), {rgb[2], rgb[1], rgb[0]});
              // For 32 bits a filler byte of 0x5A follows each pixel; the expected values take no
              // account of it.
              if (bpp == 32) row.push_back(0x5A);
            }
            row.resize((size_t(w) * (bpp / 8) + 3) / 4 * 4, 0);
          }
          auto refs = pals.refs();
          Bytes file = make_bmp(w, shape.bottom_up ? h : -h, bpp, rows);
          // The last row's padding goes too: then one byte of its pixels.
          if (shape.cut) file.resize(file.size() - rows.back().size() + size_t(w) * (bpp / 8) - 1);
          auto img = decode_bmp(file, params(0, -1, 0, false), refs);
          ASSERT_TRUE(img);
          for (int y = 0; y < h; ++y) {
            const size_t stored = shape.bottom_up ? size_t(h - 1 - y) : size_t(y);
            for (int x = 0; x < w; ++x) {
              const uint8_t* p = rows[stored].data() + size_t(x) * (bpp / 8);
              const uint8_t want =
                  shape.cut && stored == size_t(h - 1) ? 0 : bmp_nearest_colour(pals.pal, p[2], p[1], p[0]);
              ASSERT_EQ(img->pixels[size_t(y) * size_t(w) + size_t(x)], want)
                  << t.name << " " << bpp << " bits, width " << w << ", height " << h << " at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}

}  // namespace
