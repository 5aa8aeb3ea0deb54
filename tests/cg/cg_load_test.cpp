// CGs by number: archive and bitmap-file lookup, the decoder choice per
// generation and game, palette effects of the flag bits, drawing, the
// censored-CG list and pixelation. Archives are built with the sector-archive
// writer; expected pictures come from calling the chosen decoder directly.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "cg_test_util.h"
#include "core/dri.h"
#include "core/gamefs.h"
#include "core/graphics/bmp.h"
#include "core/graphics/cg.h"
#include "core/graphics/draw.h"
#include "core/graphics/gl3.h"
#include "core/graphics/graphics.h"
#include "core/graphics/pms.h"
#include "core/graphics/vsp.h"
#include "core/graphics/vsp2l.h"
#include "fixtures/cg_encoders.h"
#include "fixtures/dri_writer.h"
#include "fixtures/hostile_files.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;
using namespace cgtest;

namespace {

// ---- entries

Bytes vsp_entry(uint8_t seed = 1) {
  // A fixed seed makes each call repeatable, while different seeds give different pictures, so
  // SecondArchiveForNumbersFrom1000 can tell entries 1 to 4 apart by their pixels alone.
  std::mt19937_64 rng(seed);
  fixtures::VspHeader h;
  h.x0 = 1;
  h.y0 = 2;
  h.x1 = 3;
  h.y1 = 6;
  h.bank = 1;
  // Each of the 48 palette bytes is masked to 4 bits, and the seed shifts the values: seed 1 at i
  // = 3 gives (15 + 1) & 0x0F = 0.
  for (size_t i = 0; i < 48; ++i) h.palette_brg[i] = uint8_t((i * 5 + seed) & 0x0F);
  return fixtures::vsp_file(h, fixtures::vsp_encode_planes(fixtures::cg_random_planes(rng, 4, 4, 2), rng));
}

// The corners are inclusive, so a width and height become last coordinates: (5, 6, 10, 4) gives x1
// = 14 and y1 = 9.
fixtures::PmsHeader pms_header(uint16_t x0, uint16_t y0, int w, int h) {
  fixtures::PmsHeader hd;
  hd.x0 = x0;
  hd.y0 = y0;
  hd.x1 = uint16_t(x0 + w - 1);
  hd.y1 = uint16_t(y0 + h - 1);
  for (int i = 0; i < 256; ++i) {
    // Entry i is (i, 255 - i, i / 2), so no two entries match and the file palette differs from
    // the i * 3 fill the palette tests give cg_palette; at index 0 that is (0, 255, 0) against (0,
    // 3, 6).
    hd.palette_rgb[size_t(i) * 3] = uint8_t(i);
    hd.palette_rgb[size_t(i) * 3 + 1] = uint8_t(255 - i);
    hd.palette_rgb[size_t(i) * 3 + 2] = uint8_t(i / 2);
  }
  return hd;
}

// Ten columns by four rows, row by row. Colour 7 is scattered through rows 0 and 2 so that
// LoadAndDraw can show see-through pixels, and the last value, index 39, is 0.
const Bytes kPmsPixels = {7, 1, 2, 3, 7, 7, 4, 5, 6, 7, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                          1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The fixed seed makes every call return the same bytes, so tests that call this separately still
// compare equal pictures.
Bytes pms_entry() {
  std::mt19937_64 rng(2);
  return fixtures::pms_file(pms_header(5, 6, 10, 4), fixtures::pms_encode_pixels(kPmsPixels, 10, 4, rng));
}

// GL3 pictures. Palette bytes all 15 or less is what one game tests to tell
// the format apart. `pms_head` also makes bytes 0 to 8 a valid 256-colour
// header (x0, y0, x1, y1, byte 8 set) and the entry long enough for one;
// `big_first` puts 0x1F into byte 0.
Bytes gl3_entry(bool pms_head = false, bool big_first = false) {
  // Every default palette byte is (i * 7 + 3) & 0x0F, so at most 15, which is the small form that
  // the format test accepts.
  std::mt19937_64 rng(3);
  fixtures::Gl3Header h;
  for (size_t i = 0; i < 48; ++i) h.palette_brg[i] = uint8_t((i * 7 + 3) & 0x0F);
  if (pms_head) {
    // Only bytes 0, 4, 6 and 8 are nonzero. With big_first, byte 0 is 0x1F and byte 4 is 0x25;
    // 0x1F breaks the all-15-or-less rule, so DecoderChoiceByGenerationAndGame uses this variant
    // to push generation 2 game 28 to PMS.
    const uint8_t head[9] = {uint8_t(big_first ? 0x1F : 0x01), 0, 0, 0, uint8_t(big_first ? 0x25 : 0x09), 0, 0x03, 0, 0x05};
    for (size_t i = 0; i < 9; ++i) h.palette_brg[i] = head[i];
  }
  h.address = 0x8051;
  h.cols = 2;
  h.rows = 3;
  Bytes body = fixtures::gl3_encode_planes(fixtures::cg_random_planes(rng, 4, 3, 2), rng);
  Bytes f = fixtures::gl3_file(h, body);
  // Trailing 0x42 bytes bring the entry to 1000 bytes, which is the length the 256-colour reading
  // needs.
  if (pms_head) f.resize(1000, 0x42);
  return f;
}

Bytes vsp2l_entry() {
  std::mt19937_64 rng(4);
  fixtures::Vsp2lHeader h;
  h.x0 = 2;
  h.y0 = 3;
  h.x1 = 4;
  h.y1 = 5;
  return fixtures::vsp2l_file(h, fixtures::vsp_encode_planes(fixtures::cg_random_planes(rng, 3, 2, 2), rng));
}

// ---- a game folder with a Graphics for it

struct World {
  // Members are destroyed in reverse order, so gfx and fs go before the temporary folder they were
  // built on.
  fixtures::TempDir dir;
  std::unique_ptr<GameFs> fs;
  std::unique_ptr<Graphics> gfx;

  // Files must be written (through `setup`) before the folder is listed.
  World(uint8_t generation, uint8_t game, const std::function<void(const fixtures::TempDir&)>& setup) {
    // setup runs before gamefs_new, so the listing of the folder includes every file it wrote.
    setup(dir);
    fs = gamefs_new(dir.path());
    GameIdentity id;
    id.generation = generation;
    id.game = game;
    gfx = graphics_new_blank(id);
    // The result is not checked; NumberListFiles and the list-limit test build a World whose setup
    // writes no ACG.DAT.
    dri_open(gfx->cg_archive, *fs, "ACG.DAT");
  }
  // Loading state to observe the palette-load effects against.
  void quiet() {
    // All of these are reset so that effects_seen and untouched judge only the load that comes
    // after.
    gfx->palette_changed = false;
    gfx->dirty = false;
    gfx->dirty_x = gfx->dirty_y = gfx->dirty_w = gfx->dirty_h = 0;
    // Set to true so that a later false can only come from the load.
    gfx->font.blend_valid = true;
  }
  // A full palette load must show all four signs: palette changed, dirty set, the dirty rectangle
  // covering the whole screen from (0, 0), and the font blend invalidated.
  bool effects_seen() const {
    return gfx->palette_changed && gfx->dirty && gfx->dirty_x == 0 && gfx->dirty_y == 0 &&
           gfx->dirty_w == gfx->screen_width && gfx->dirty_h == gfx->screen_height && !gfx->font.blend_valid;
  }
  // dirty_w == 0 shows the rectangle is still as quiet left it.
  bool untouched() const { return !gfx->palette_changed && !gfx->dirty && gfx->dirty_w == 0 && gfx->font.blend_valid; }
};

std::function<void(const fixtures::TempDir&)> archive_with(std::vector<std::pair<int, Bytes>> entries) {
  // The entries are captured by value, so the returned setup does not depend on the caller's
  // vector staying alive.
  return [entries](const fixtures::TempDir& d) {
    fixtures::DriWriter w("ACG.DAT");
    for (const auto& [n, data] : entries) w.set(n, data);
    w.write(d);
  };
}

// What an entry of `data` reads as: padded to whole sectors.
Bytes padded(const Bytes& data) {
  Bytes b = data;
  // Rounds up to a multiple of 256: 300 bytes become 512, 256 stays 256 and 0 stays 0.
  b.resize((b.size() + 255) / 256 * 256, 0);
  return b;
}

std::optional<Image> decode_with(CgDecoder d, const Bytes& data, int32_t game) {
  // Each call uses a fresh Pals, so the decoders never see palette state left by an earlier
  // decode.
  Pals pals;
  auto refs = pals.refs();
  CgDecodeParams p = params(game);
  switch (d) {
    case CgDecoder::Vsp: return decode_vsp(data, p, refs);
    case CgDecoder::Pms: return decode_pms(data, p, refs);
    case CgDecoder::Gl3: return decode_gl3(data, p, refs);
    case CgDecoder::Vsp2l: return decode_vsp2l(data, p, refs);
  }
  // Reached only for a value outside the four enumerators.
  return std::nullopt;
}

// Two empty results count as equal. The palette is not compared, so pictures that differ only in
// palette match.
bool same_picture(const std::optional<Image>& a, const std::optional<Image>& b) {
  if (bool(a) != bool(b)) return false;
  if (!a) return true;
  return a->pixels == b->pixels && a->x == b->x && a->y == b->y && a->w == b->w && a->h == b->h &&
         a->transparent == b->transparent && a->transparent_colour == b->transparent_colour;
}

const char* decoder_name(CgDecoder d) {
  switch (d) {
    case CgDecoder::Vsp: return "VSP";
    case CgDecoder::Pms: return "PMS";
    case CgDecoder::Gl3: return "GL3";
    case CgDecoder::Vsp2l: return "VSP2L";
  }
  return "?";
}

}  // namespace

TEST(CgLoad, DecoderChoiceByGenerationAndGame) {
  enum Entry { kVsp, kPms, kGl3Small, kGl3Big, kGl3SmallLong, kVsp2l };
  const Bytes entries[] = {vsp_entry(),          pms_entry(),          gl3_entry(),
                           gl3_entry(true, true), gl3_entry(true, false), vsp2l_entry()};
  struct Case {
    uint8_t generation, game;
    Entry entry;
    CgDecoder expect;
  };
  // The bytes alone do not decide. For example, generation 1 game 22 reads even the VSP entry with
  // VSP2L, generation 2 game 27 reads PMS bytes as VSP, and generation 3 game 28 sends the small
  // GL3 entry to PMS.
  const Case cases[] = {
      {1, 2, kVsp, CgDecoder::Vsp},          {1, 15, kVsp, CgDecoder::Vsp},       {1, 24, kVsp, CgDecoder::Vsp},
      {1, 22, kVsp2l, CgDecoder::Vsp2l},     {1, 22, kVsp, CgDecoder::Vsp2l},     {1, 1, kGl3Small, CgDecoder::Gl3},
      {1, 30, kGl3Small, CgDecoder::Gl3},    {1, 30, kGl3Big, CgDecoder::Gl3},       {2, 26, kVsp, CgDecoder::Vsp},
      {2, 27, kPms, CgDecoder::Vsp},         {2, 28, kGl3Small, CgDecoder::Gl3},       {2, 28, kGl3SmallLong, CgDecoder::Gl3},  {2, 28, kGl3Big, CgDecoder::Pms},
      {2, 28, kPms, CgDecoder::Pms},         {2, 29, kPms, CgDecoder::Pms},       {2, 39, kPms, CgDecoder::Pms},
      {2, 40, kGl3Big, CgDecoder::Pms},         {2, 41, kPms, CgDecoder::Pms},       {2, 30, kPms, CgDecoder::Pms},
      {2, 30, kVsp, CgDecoder::Vsp},         {2, 30, kGl3Big, CgDecoder::Pms},    {3, 50, kPms, CgDecoder::Pms},
      {3, 50, kVsp, CgDecoder::Vsp},         {3, 28, kGl3SmallLong, CgDecoder::Pms},  {0, 50, kPms, CgDecoder::Pms},
      {7, 50, kVsp, CgDecoder::Vsp},         {3, 47, kPms, CgDecoder::Pms},       {3, 48, kVsp, CgDecoder::Vsp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "generation " << int(c.generation) << " game " << int(c.game) << " entry "
                                    << int(c.entry) << " expects " << decoder_name(c.expect));
    const Bytes& data = entries[c.entry];
    World w(c.generation, c.game, archive_with({{3, data}}));
    auto got = load_cg(*w.gfx, *w.fs, 3, -1, 0);
    // The archive hands back whole sectors, so the expected picture is decoded from the padded
    // bytes.
    const Bytes stored = padded(data);
    auto want = decode_with(c.expect, stored, c.game);
    EXPECT_TRUE(same_picture(got, want));
    // The fixture must tell the decoders apart.
    for (CgDecoder other : {CgDecoder::Vsp, CgDecoder::Pms, CgDecoder::Gl3, CgDecoder::Vsp2l}) {
      if (other != c.expect) {
        EXPECT_FALSE(same_picture(want, decode_with(other, stored, c.game))) << "also " << decoder_name(other);
      }
    }
  }
}

TEST(CgLoad, DecoderChoiceOnShortEntries) {
  GameIdentity id;
  id.generation = 3;
  id.game = 50;
  const Bytes eight(8, 1), nine = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Eight bytes of 1 go to VSP, while nine bytes with byte 8 set go to PMS, so byte 8 decides
  // here.
  EXPECT_EQ(choose_cg_decoder(id, eight, false, false).decoder, CgDecoder::Vsp);
  EXPECT_EQ(choose_cg_decoder(id, nine, false, false).decoder, CgDecoder::Pms);
  id.generation = 2;
  id.game = 28;
  // 47 bytes are one short of the 48-byte palette test, so even values of 1 go to PMS. 48 bytes of
  // 15 pass the test, and one byte of 16 fails it.
  EXPECT_EQ(choose_cg_decoder(id, Bytes(47, 1), false, false).decoder, CgDecoder::Pms);
  EXPECT_EQ(choose_cg_decoder(id, Bytes(48, 15), false, false).decoder, CgDecoder::Gl3);
  Bytes one_big(48, 15);
  one_big[47] = 16;
  EXPECT_EQ(choose_cg_decoder(id, one_big, false, false).decoder, CgDecoder::Pms);
}

TEST(CgLoad, SecondArchiveForNumbersFrom1000) {
  const Bytes a = vsp_entry(1), b = vsp_entry(2), c = vsp_entry(3), d = vsp_entry(4);
  // Entry 1001 of ACG.DAT holds d, which the second archive hides once it is open.
  auto setup = [&](const fixtures::TempDir& dir) {
    fixtures::DriWriter acg("ACG.DAT");
    acg.set(999, a);
    acg.set(1000, b);
    acg.set(1001, d);
    acg.write(dir);
    fixtures::DriWriter high("ACG2.DAT");
    high.set(1, c);
    high.write(dir);
  };
  // Decodes with game 50, the same game as the Worlds below.
  auto pic = [](const Bytes& e) { return decode_with(CgDecoder::Vsp, padded(e), 50); };
  {
    World w(3, 50, setup);
    EXPECT_TRUE(same_picture(load_cg(*w.gfx, *w.fs, 999, -1, 0), pic(a)));
    // Without a second archive, numbers from 1000 up are plain entries of ACG.DAT.
    EXPECT_TRUE(same_picture(load_cg(*w.gfx, *w.fs, 1000, -1, 0), pic(b))) << "no second archive: entry 1000";
  }
  World w(3, 50, setup);
  // The optional is filled before dri_open writes the archive into it.
  w.gfx->cg_archive_high.emplace();
  dri_open(*w.gfx->cg_archive_high, *w.fs, "ACG2.DAT");
  EXPECT_TRUE(same_picture(load_cg(*w.gfx, *w.fs, 999, -1, 0), pic(a)));
  // 1000 maps to entry 0 of ACG2.DAT, and 1001 maps to its entry 1, which holds c.
  EXPECT_FALSE(load_cg(*w.gfx, *w.fs, 1000, -1, 0)) << "entry 0 of the second archive is no entry";
  EXPECT_TRUE(same_picture(load_cg(*w.gfx, *w.fs, 1001, -1, 0), pic(c)));
  EXPECT_FALSE(load_cg(*w.gfx, *w.fs, 0, -1, 0));
  EXPECT_FALSE(load_cg(*w.gfx, *w.fs, -5, -1, 0));
  EXPECT_FALSE(load_cg(*w.gfx, *w.fs, 1002, -1, 0));
}

namespace {

// An 8-bit bitmap of one row whose single pixel tells which file was read.
Bytes marker_bmp(uint8_t marker) {
  Bytes out = {'B', 'M'};
  put_u32_le(out, 0);
  put_u32_le(out, 0);
  // The pixel offset is the 14-byte file header plus the 40-byte info header plus one 4-byte
  // palette entry, so 58.
  put_u32_le(out, 14 + 40 + 4);
  put_u32_le(out, 40);
  put_u32_le(out, 1);
  put_u32_le(out, 1);
  put_u16_le(out, 1);
  put_u16_le(out, 8);
  // These are compression, image size and the two resolutions, all zero.
  for (int i = 0; i < 4; ++i) put_u32_le(out, 0);
  put_u32_le(out, 1);  // one colour
  put_u32_le(out, 0);
  // Palette entries are stored blue, green, red, then a pad byte, so this colour 0 reads as (0x30,
  // 0x20, 0x10).
  out.insert(out.end(), {0x10, 0x20, 0x30, 0});  // colour 0: (0x30, 0x20, 0x10)
  // The one-pixel row is padded to 4 bytes, since bitmap rows occupy multiples of 4 bytes.
  out.insert(out.end(), {marker, 0, 0, 0});
  return out;
}

}  // namespace

TEST(CgLoad, BitmapFileMode) {
  auto setup = [](const fixtures::TempDir& d) {
    d.write("cga007.bmp", marker_bmp(7));     // lower case on disk
    d.write("CGA0005.BMP", marker_bmp(5));    // only the 4-digit name
    d.write("CGA1234.BMP", marker_bmp(34));
    d.write("CGA012.BMP", marker_bmp(12));
    d.write("CGA0012.BMP", marker_bmp(120));  // the 3-digit name wins
    d.write("CGB000.BMP", marker_bmp(200));
    d.write("CGA009.BMP", "BM not a bitmap");
  };
  World w(3, 60, setup);
  // The mixed-case name still gives the upper-case prefix "CGA".
  set_cg_archive(*w.gfx, *w.fs, "CgA000.bmp");
  ASSERT_EQ(w.gfx->bmp_prefix, std::optional<std::string>("CGA"));
  struct Case {
    int32_t n;
    int marker;  // -1: no image
  };
  // 0 fails because only CGB000 exists, 8 because neither name exists, and 9 because its file does
  // not parse as a bitmap.
  const Case cases[] = {{7, 7}, {5, 5}, {1234, 34}, {12, 12}, {0, -1}, {8, -1}, {9, -1}, {-1, -1}};
  for (const Case& c : cases) {
    auto img = load_cg(*w.gfx, *w.fs, c.n, -1, 0);
    if (c.marker < 0) {
      EXPECT_FALSE(img) << c.n;
    } else {
      ASSERT_TRUE(img) << c.n;
      EXPECT_EQ(img->pixels, Bytes{uint8_t(c.marker)}) << c.n;
    }
  }
  set_cg_archive(*w.gfx, *w.fs, "cgb0000.BMP");
  ASSERT_EQ(w.gfx->bmp_prefix, std::optional<std::string>("CGB"));
  auto img = load_cg(*w.gfx, *w.fs, 0, -1, 0);
  ASSERT_TRUE(img) << "CG 0 exists in bitmap-file mode";
  EXPECT_EQ(img->pixels, Bytes{200});

  // Palette effects: only after a successful decode.
  w.quiet();
  // Two failures in turn: CGB009 is missing under prefix CGB, and CGA009 is not a bitmap under
  // CGA. Neither one changes any state.
  EXPECT_FALSE(load_cg(*w.gfx, *w.fs, 9, -1, kCgFlagApplyPalette | kCgFlagReadPalette));  // (CGB009 missing)
  set_cg_archive(*w.gfx, *w.fs, "cga000.bmp");
  EXPECT_FALSE(load_cg(*w.gfx, *w.fs, 9, -1, kCgFlagApplyPalette | kCgFlagReadPalette));
  EXPECT_TRUE(w.untouched());
  ASSERT_TRUE(load_cg(*w.gfx, *w.fs, 7, -1, kCgFlagApplyPalette | kCgFlagReadPalette));
  EXPECT_TRUE(w.effects_seen());
  // Colour 0 of the screen palette is the bitmap's colour with its stored blue-green-red order
  // reversed.
  EXPECT_EQ(entry(w.gfx->palette.get(), 0), (std::array<uint8_t, 3>{0x30, 0x20, 0x10}));
}

TEST(CgLoad, SetCgArchive) {
  auto setup = [](const fixtures::TempDir& d) {
    fixtures::DriWriter a("ACG.DAT");
    a.set(1, vsp_entry(1));
    a.write(d);
    // An archive that happens to have a bitmap's name: its map is read from
    // that file and disk 1 from the name with the first byte made 'A'.
    fixtures::DriWriter b("CGA000.BMP");
    b.set(1, vsp_entry(2));
    auto files = b.build();
    files["AGA000.BMP"] = files["CGA000.BMP"];
    fixtures::DriWriter::write_files(d, files);
    fixtures::DriWriter c("ACGE.DAT");
    c.set(1, vsp_entry(3));
    c.write(d);
  };
  {
    World w(2, 30, setup);
    set_cg_archive(*w.gfx, *w.fs, "CGA000.BMP");
    EXPECT_FALSE(w.gfx->bmp_prefix) << "only generation 3 has bitmap-file mode";
    EXPECT_EQ(w.gfx->cg_archive.name, "CGA000.BMP");
    // In generation 2 the bitmap name is only an archive name, so entry 1 comes from the archive
    // whose second picture is vsp_entry(2).
    EXPECT_TRUE(same_picture(load_cg(*w.gfx, *w.fs, 1, -1, 0), decode_with(CgDecoder::Vsp, padded(vsp_entry(2)), 30)));
  }
  World w(3, 50, setup);
  // Prefix CGA or CGB, three or four digits and any letter case all enter bitmap-file mode.
  for (const char* name : {"cga000.bmp", "CGA0000.BMP", "cgb000.bmp", "CgB0000.bMp"}) {
    set_cg_archive(*w.gfx, *w.fs, name);
    EXPECT_TRUE(w.gfx->bmp_prefix) << name;
    EXPECT_EQ(w.gfx->cg_archive.name, "ACG.DAT") << "the archive stays as it was";
  }
  // Two digits, a suffix after .bmp, prefix CGC and a leading extra letter all fail, so the name
  // is taken as an archive name.
  for (const char* name : {"cga00.bmp", "cga000.bmpx", "cgc000.bmp", "xcga000.bmp"}) {
    // Entering bitmap-file mode first shows that each bad name also clears bmp_prefix.
    set_cg_archive(*w.gfx, *w.fs, "cga000.bmp");
    set_cg_archive(*w.gfx, *w.fs, name);
    EXPECT_FALSE(w.gfx->bmp_prefix) << name;
    EXPECT_EQ(w.gfx->cg_archive.name, name);
  }
  set_cg_archive(*w.gfx, *w.fs, "ACGE.DAT");
  // After leaving bitmap-file mode, numbers are read from the newly named archive.
  EXPECT_TRUE(same_picture(load_cg(*w.gfx, *w.fs, 1, -1, 0), decode_with(CgDecoder::Vsp, padded(vsp_entry(3)), 50)));
}

TEST(CgLoad, PaletteEffectsPerFlagBit) {
  const Bytes pms = pms_entry();
  fixtures::PmsHeader hd = pms_header(5, 6, 10, 4);
  enum Pal { kOld, kOldCg, kFile };
  struct Case {
    uint8_t flags;
    bool skip;
    bool cg_from_file;
    Pal palette;
    bool effects;
  };
  // ReadPalette alone fills cg_palette from the file without touching the screen. ApplyPalette
  // alone installs the old cg_palette. Both together install the file's palette. A skipped CG
  // still reads, but nothing is applied.
  const Case cases[] = {
      {0, false, false, kOld, false},
      {kCgFlagDraw, false, false, kOld, false},
      {kCgFlagReadPalette, false, true, kOld, false},
      {kCgFlagApplyPalette, false, false, kOldCg, true},
      {kCgFlagApplyPalette | kCgFlagReadPalette, false, true, kFile, true},
      {kCgFlagApplyPalette | kCgFlagReadPalette, true, true, kOld, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " skip " << c.skip);
    World w(3, 50, archive_with({{4, pms}}));
    // i * 3 wraps modulo 256, which gives a palette that cannot be mistaken for the file's.
    for (int i = 0; i < 768; ++i) w.gfx->cg_palette[size_t(i)] = uint8_t(i * 3);
    if (c.skip) w.gfx->palette_skip_cgs.insert(4);
    const Palette old_pal = w.gfx->palette.get(), old_cg = w.gfx->cg_palette;
    w.quiet();
    auto img = load_cg(*w.gfx, *w.fs, 4, -1, c.flags);
    ASSERT_TRUE(img);
    const Palette& file = hd.palette_rgb;
    EXPECT_EQ(w.gfx->cg_palette, c.cg_from_file ? file : old_cg);
    EXPECT_EQ(w.gfx->palette.get(), c.palette == kOld ? old_pal : c.palette == kOldCg ? old_cg : file);
    ASSERT_TRUE(img->palette);
    // Holds in every row, whether or not the screen palette changed.
    EXPECT_EQ(*img->palette, w.gfx->palette.get()) << "the picture carries the palette after decoding";
    EXPECT_EQ(w.effects_seen(), c.effects);
    if (!c.effects) {
      EXPECT_TRUE(w.untouched());
    }
  }
}

TEST(CgLoad, PaletteEffectsOfRejectedAndMissingEntries) {
  fixtures::PmsHeader bad = pms_header(5, 6, 10, 4);
  // With x1 = 4 below x0 = 5 the header has no valid width.
  bad.x1 = 4;  // x1 < x0: rejected
  World w(3, 50, archive_with({{1, fixtures::pms_file(bad, {})}}));
  w.quiet();
  EXPECT_FALSE(load_cg(*w.gfx, *w.fs, 1, -1, kCgFlagApplyPalette));
  EXPECT_TRUE(w.effects_seen()) << "a rejected entry still counts as a palette load";
  w.quiet();
  EXPECT_FALSE(load_cg(*w.gfx, *w.fs, 2, -1, kCgFlagApplyPalette));
  EXPECT_TRUE(w.untouched()) << "a missing entry loads nothing";
  w.quiet();
  EXPECT_FALSE(load_cg(*w.gfx, *w.fs, 1, -1, 0));
  EXPECT_TRUE(w.untouched());
}

TEST(CgLoad, GamesThatForceThePaletteDecision) {
  struct Case {
    uint8_t game;
    bool pms;
    uint8_t flags;
    bool skip;
    bool applied;
  };
  const Case cases[] = {
      {47, true, 0, false, true},  {47, true, 0, true, true},   {47, false, 0, false, true},
      {47, false, kCgFlagApplyPalette, true, false},            {48, true, 0, false, false},
      {48, false, 0, false, true}, {48, false, 0, true, false}, {50, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "game " << int(c.game) << (c.pms ? " PMS" : " VSP") << " flags "
                                    << int(c.flags) << " skip " << c.skip);
    World w(3, c.game, archive_with({{6, c.pms ? pms_entry() : vsp_entry()}}));
    for (int i = 0; i < 768; ++i) w.gfx->cg_palette[size_t(i)] = uint8_t(i * 3);
    if (c.skip) w.gfx->palette_skip_cgs.insert(6);
    const Palette old_pal = w.gfx->palette.get();
    w.quiet();
    ASSERT_TRUE(load_cg(*w.gfx, *w.fs, 6, -1, c.flags));
    EXPECT_EQ(w.effects_seen(), c.applied);
    // Bank 1 (the VSP entry's bank) is in every applied set.
    EXPECT_EQ(entry(w.gfx->palette.get(), 20), c.applied ? entry(w.gfx->cg_palette, 20) : entry(old_pal, 20));
  }
}

TEST(CgLoad, EightColourPictureInstallsItsColoursWithoutMarkingDirty) {
  World w(1, 22, archive_with({{2, vsp2l_entry()}}));
  // With the override at 3 the checked colour is 48 + 6, that is 3 × 16 plus colour 6.
  w.gfx->bank_override = 3;
  const Palette old_cg = w.gfx->cg_palette;
  w.quiet();
  ASSERT_TRUE(load_cg(*w.gfx, *w.fs, 2, -1, 0));
  EXPECT_TRUE(w.gfx->palette_changed);
  EXPECT_FALSE(w.gfx->font.blend_valid);
  EXPECT_FALSE(w.gfx->dirty);
  EXPECT_EQ(w.gfx->dirty_w, 0);
  // The eight colours go straight to the screen palette, and cg_palette keeps its old value.
  EXPECT_EQ(w.gfx->cg_palette, old_cg);
  EXPECT_EQ(entry(w.gfx->palette.get(), 48 + 6), (std::array<uint8_t, 3>{255, 255, 0}));
}

TEST(CgLoad, Mosaic) {
  Image img;
  img.w = img.h = 20;
  // Values are i % 251, so every pixel of a block's top-left corner can be told from the rest.
  for (int i = 0; i < 400; ++i) img.pixels.push_back(uint8_t(i % 251));
  mosaic(img);
  auto at = [](int x, int y) { return uint8_t((y * 20 + x) % 251); };
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      // Each 10 × 10 quarter takes the value of its own top-left pixel.
      ASSERT_EQ(img.pixels[size_t(y * 20 + x)], at(x < 10 ? 0 : 10, y < 10 ? 0 : 10)) << x << "," << y;
    }
  }
  // 33 x 3: cw = 3 blocks over 33 columns (0-10, 11-21, 22-32), ch = 1.
  Image wide;
  wide.w = 33;
  wide.h = 3;
  for (int i = 0; i < 99; ++i) wide.pixels.push_back(uint8_t(i));
  mosaic(wide);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 33; ++x) ASSERT_EQ(wide.pixels[size_t(y * 33 + x)], x / 11 * 11) << x << "," << y;
  Image empty;
  // An image with no pixels is left empty by mosaic.
  mosaic(empty);
  EXPECT_TRUE(empty.pixels.empty());
}

TEST(CgLoad, CensoredPicturesArePixelated) {
  World w(3, 50, archive_with({{4, pms_entry()}}));
  w.gfx->censored_cgs.insert(4);
  auto img = load_cg(*w.gfx, *w.fs, 4, -1, 0);
  ASSERT_TRUE(img);
  Image want;
  want.w = 10;
  want.h = 4;
  want.pixels = kPmsPixels;
  mosaic(want);
  EXPECT_EQ(img->pixels, want.pixels);
  // Shows that mosaic really changes this picture, so the equality above is not trivially true.
  EXPECT_NE(img->pixels, kPmsPixels);
}

TEST(CgLoad, LoadAndDraw) {
  World w(3, 50, archive_with({{4, pms_entry()}}));
  Graphics& g = *w.gfx;
  // Filling layer 1 with 0xEE shows which pixels the draw leaves alone.
  std::fill(g.layers[1].begin(), g.layers[1].end(), uint8_t(0xEE));
  g.dst_layer = 1;
  load_and_draw_cg(g, *w.fs, 4, 7, kCgFlagDraw);  // colour 7 is see-through
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 10; ++x) {
      uint8_t p = kPmsPixels[size_t(y * 10 + x)];
      // The picture sits at its header corner (5, 6) with a row stride of 640; pixels of colour 7
      // keep the 0xEE fill.
      EXPECT_EQ(g.layers[1][size_t((6 + y) * 640 + 5 + x)], p == 7 ? 0xEE : p) << x << "," << y;
    }
  }
  // The pixel just left of the picture is untouched.
  EXPECT_EQ(g.layers[1][size_t(6 * 640 + 4)], 0xEE);
  // Only dst_layer is drawn; layer 0 stays zero.
  EXPECT_TRUE(std::all_of(g.layers[0].begin(), g.layers[0].end(), [](uint8_t v) { return v == 0; }));

  // The one-shot position: kept while nothing loads, used (and dropped) by the
  // next picture that loads even when it is not drawn.
  g.position_override = ScreenPosition{100, 50};
  // CG 99 does not exist, so the override survives.
  load_and_draw_cg(g, *w.fs, 99, -1, kCgFlagDraw);
  ASSERT_TRUE(g.position_override);
  // Loading without kCgFlagDraw still uses up the override, and nothing appears at (100, 50).
  load_and_draw_cg(g, *w.fs, 4, -1, 0);
  EXPECT_FALSE(g.position_override);
  EXPECT_EQ(g.layers[1][size_t(50 * 640 + 100)], 0xEE);
  g.position_override = ScreenPosition{100, 50};
  load_and_draw_cg(g, *w.fs, 4, -1, kCgFlagDraw);
  EXPECT_EQ(g.layers[1][size_t(50 * 640 + 100)], kPmsPixels[0]);
  // The last pixel lands at (100 + 9, 50 + 3).
  EXPECT_EQ(g.layers[1][size_t(53 * 640 + 109)], kPmsPixels[39]);
}

TEST(CgLoad, NumberListParsing) {
  struct Case {
    const char* text;
    std::set<int32_t> want;
  };
  // Only plain decimal tokens with at most one leading sign that fit in 32 bits count. A '#' ends
  // the token it touches and starts a comment to the end of the line, and Unicode spaces separate
  // tokens.
  const Case cases[] = {
      {"12 13 # 14\nx 15", {12, 13, 15}},
      {"1\r\n2\r\n3\r", {1, 2, 3}},
      {"+7 -3 --5 + - 0x10 1,2 4.0", {7, -3}},
      {"2147483647 2147483648 -2147483648 -2147483649 99999999999999999999", {2147483647, -2147483648}},
      {"\t5\v6\f7 \xE3\x80\x80" "8\xC2\xA0" "9\xE2\x80\x83" "10", {5, 6, 7, 8, 9, 10}},
      {"#all comment\n\n   \n", {}},
      {"", {}},
      {"\xD9\xA1\xD9\xA2 3", {3}},  // Arabic-Indic digits are not decimal digits here
      {"20#21\n22", {20, 22}},
      {"007 -0", {7, 0}},
  };
  for (const Case& c : cases) {
    // The preset 999 shows that parsing replaces the set rather than adding to it.
    std::set<int32_t> s = {999};
    parse_number_list(s, c.text);
    EXPECT_EQ(s, c.want) << c.text;
  }
}

TEST(CgLoad, NumberListFiles) {
  fixtures::TempDir outside;
  const std::string outside_path = outside.write("list.txt", "40 41");
  World w(3, 50, [](const fixtures::TempDir& d) {
    d.write("censor.txt", "12 13 # 14\nx 15\n");
    d.write("bad.txt", "12 1\xFF" "3 14\n\xC3\n16");
  });
  // The game-folder name is matched without regard to case.
  load_cg_number_list(*w.gfx, *w.fs, "CENSOR.TXT");
  EXPECT_EQ(w.gfx->censored_cgs, (std::set<int32_t>{12, 13, 15}));
  // A path outside the game folder is read as given.
  load_cg_number_list(*w.gfx, *w.fs, outside_path);
  EXPECT_EQ(w.gfx->censored_cgs, (std::set<int32_t>{40, 41}));
  load_cg_number_list(*w.gfx, *w.fs, "bad.txt");
  // "1\xFF3" and the lone "\xC3" are dropped, and their neighbours survive.
  EXPECT_EQ(w.gfx->censored_cgs, (std::set<int32_t>{12, 14, 16})) << "invalid bytes spoil only their token";
  load_cg_number_list(*w.gfx, *w.fs, "missing.txt");
  EXPECT_TRUE(w.gfx->censored_cgs.empty());
  w.gfx->censored_cgs = {1};
  // An empty name clears the list too.
  load_cg_number_list(*w.gfx, *w.fs, "");
  EXPECT_TRUE(w.gfx->censored_cgs.empty());
}

TEST(CgLoad, NumberListThatIsNotASmallRegularFileGivesAWarningAndNoList) {
  constexpr uint64_t kHuge = uint64_t(4) << 30;
  fixtures::TempDir outside;
  World w(3, 50, [](const fixtures::TempDir& d) {
    d.write("censor.txt", "12 13\n");
    // kCensorListLimit - 2 spaces plus "7\n" make exactly the limit; over.txt has one more "\n".
    d.write("full.txt", std::string(kCensorListLimit - 2, ' ') + "7\n");  // exactly the limit
    d.write("over.txt", std::string(kCensorListLimit - 2, ' ') + "7\n\n");
  });
  struct Case {
    std::string label;
    std::string name;
  };
  std::vector<Case> cases = {{"one byte over the limit", "OVER.TXT"}};
  std::vector<std::string> fifos;
  for (const auto& f : fixtures::make_hostile_files(w.dir, "list", kHuge)) {
    // Hostile files with no name in the game folder are left out of the in-folder cases.
    if (!f.name.empty()) cases.push_back({f.label + " in the game folder", f.name});
    if (f.label == "named pipe") fifos.push_back(f.path);
  }
  for (const auto& f : fixtures::make_hostile_files(outside, "list", kHuge)) {
    cases.push_back({f.label + " named by its path", f.path});
    if (f.label == "named pipe") fifos.push_back(f.path);
  }

  const uint64_t peak_before = fixtures::peak_resident_bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The preset 99 shows that a refused list still clears the set.
    w.gfx->censored_cgs = {99};
    std::optional<std::string> warning;
    ASSERT_TRUE(fixtures::finishes_within(
        std::chrono::seconds(30), [&] { warning = load_cg_number_list(*w.gfx, *w.fs, c.name); }, fifos));
    EXPECT_TRUE(w.gfx->censored_cgs.empty());
    ASSERT_TRUE(warning.has_value());
    // rfind with position 0 tests only for the prefix.
    EXPECT_EQ(warning->rfind("Ignored censor list " + c.name + ": ", 0), 0u) << *warning;
  }
  // Allowing less than 64 MiB of extra peak memory shows that no 4 GiB file was read into memory.
  EXPECT_LT(fixtures::peak_resident_bytes(), peak_before + (uint64_t(64) << 20)) << "a refused list was read";

  // Lists that are regular files up to the limit load as before, and a
  // missing one is no fault.
  EXPECT_EQ(load_cg_number_list(*w.gfx, *w.fs, "CENSOR.TXT"), std::nullopt);
  EXPECT_EQ(w.gfx->censored_cgs, (std::set<int32_t>{12, 13}));
  EXPECT_EQ(load_cg_number_list(*w.gfx, *w.fs, w.dir.join("full.txt")), std::nullopt);
  EXPECT_EQ(w.gfx->censored_cgs, (std::set<int32_t>{7}));
  EXPECT_EQ(load_cg_number_list(*w.gfx, *w.fs, "missing.txt"), std::nullopt);
  EXPECT_TRUE(w.gfx->censored_cgs.empty());
}

TEST(CgLoad, TruncatedAndOversizedEntriesAreHandledCleanly) {
  // Every prefix of each picture (as stored in an archive, so whole sectors)
  // and headers with huge sizes: no crash, and a picture only when the header
  // is whole.
  fixtures::VspHeader big;
  big.x1 = 0xFFFF;
  big.y1 = 0xFFFF;
  fixtures::PmsHeader bigp;
  bigp.x1 = 0xFFFF;
  bigp.y1 = 0xFFFF;
  fixtures::Gl3Header bigg;
  bigg.cols = 0xFFFF;
  bigg.rows = 0xFFFF;
  // Corners of 0xFFFF with empty bodies: no picture.
  World w(3, 50, archive_with({{1, fixtures::vsp_file(big, {})}, {2, fixtures::pms_file(bigp, {})}}));
  EXPECT_FALSE(load_cg(*w.gfx, *w.fs, 1, -1, 0));
  EXPECT_FALSE(load_cg(*w.gfx, *w.fs, 2, -1, 0));
  // GL3 is tested under generation 1 game 1, which the decoder table sends to GL3.
  World w1(1, 1, archive_with({{1, fixtures::gl3_file(bigg, {})}}));
  EXPECT_FALSE(load_cg(*w1.gfx, *w1.fs, 1, -1, 0));

  const Bytes pictures[] = {vsp_entry(), pms_entry(), gl3_entry(), vsp2l_entry()};
  const CgDecoder decoders[] = {CgDecoder::Vsp, CgDecoder::Pms, CgDecoder::Gl3, CgDecoder::Vsp2l};
  const size_t headers[] = {kVspHeaderSize, kPmsHeaderSize, kGl3HeaderSize, kVsp2lHeaderSize};
  for (int k = 0; k < 4; ++k) {
    const Bytes& full = pictures[k];
    auto whole = decode_with(decoders[k], full, 50);
    ASSERT_TRUE(whole);
    // Every prefix length from 0 to the full length is decoded straight, not through an archive.
    for (size_t len = 0; len <= full.size(); ++len) {
      Bytes part(full.begin(), full.begin() + ptrdiff_t(len));
      auto img = decode_with(decoders[k], part, 50);
      // A picture appears exactly when the header is whole, and a short body still gives the full
      // size and pixel count.
      ASSERT_EQ(bool(img), len >= headers[k]) << k << " " << len;
      if (img) {
        EXPECT_EQ(img->w, whole->w);
        EXPECT_EQ(img->h, whole->h);
        EXPECT_EQ(img->pixels.size(), whole->pixels.size());
      }
    }
  }
}
