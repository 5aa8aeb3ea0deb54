/*
 * Builds and maintains a game's Graphics state: screen sizes and default palette per game, a fresh
 * blank state, GAIJI glyph loading, dirty-rectangle growth and palette writes. set_palette_entries
 * is the only function here that writes the guarded palette bytes. It drops the font's
 * colour-blend cache on every call. apply_palette_load_effects adds the redraw flags that follow a
 * palette load. graphics_new_blank starts with both palettes equal and a full-width dirty
 * rectangle, so the first frame is drawn whole.
 */
#include "core/graphics/graphics.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "core/gamefs.h"

namespace tessel3 {

namespace {

int32_t clamp_i32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void put_rgb(Palette& p, int entry, uint8_t r, uint8_t g, uint8_t b) {
  // Each entry takes 3 bytes in RGB order.
  p[size_t(entry) * 3] = r;
  p[size_t(entry) * 3 + 1] = g;
  p[size_t(entry) * 3 + 2] = b;
}

}  // namespace

ScreenSizes screen_sizes_for_game(int32_t game) {
  if (game == 24) return {582, 424, 512, 424};
  if (game == 28 || game == 29) return {640, 480, 640, 480};
  return {640, 400, 640, 400};
}

Palette default_palette(int32_t generation, int32_t game) {
  Palette p{};
  static constexpr uint8_t kBase[16][3] = {
      {0, 0, 0},          {0, 0, 0xAA},       {0xAA, 0, 0},       {0xAA, 0, 0xAA},
      {0, 0, 0},          {0, 0xAA, 0xAA},    {0xAA, 0xAA, 0},    {0xDD, 0xDD, 0xDD},
      {0x77, 0x77, 0x77}, {0, 0, 0xFF},       {0xFF, 0, 0},       {0xFF, 0, 0xFF},
      {0, 0xFF, 0},       {0, 0xFF, 0xFF},    {0xFF, 0xFF, 0},    {0xFF, 0xFF, 0xFF}};
  for (int i = 0; i < 16; ++i) put_rgb(p, i, kBase[i][0], kBase[i][1], kBase[i][2]);
  // Sets the 11 entries 31, 47, ..., 191 to white.
  for (int i = 31; i <= 191; i += 16) put_rgb(p, i, 0xFF, 0xFF, 0xFF);
  // Entries 16..31 get the 8-colour set twice; entry 31 stays white, since 31 % 8 picks white.
  if (generation == 1 || game == 30) {
    static constexpr uint8_t kEight[8][3] = {{0, 0, 0},       {0, 0, 0xFF},    {0xFF, 0, 0},
                                             {0xFF, 0, 0xFF}, {0, 0xFF, 0},    {0, 0xFF, 0xFF},
                                             {0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF}};
    for (int i = 0; i < 16; ++i) put_rgb(p, 16 + i, kEight[i % 8][0], kEight[i % 8][1], kEight[i % 8][2]);
  }
  for (int k = 0; k < 8; ++k) {
    for (int j = 0; j < 8; ++j) {
      // The integer division gives the ramp 0, 36, 72, 109, 145, 182, 218, 255.
      uint8_t level = uint8_t(255 * j / 7);
      // Bit 2 of k enables red, bit 1 green, bit 0 blue; entries 192..255 form 8 ramps of 8, and k
      // 0 is all black.
      put_rgb(p, 192 + 8 * k + j, (k & 4) ? level : 0, (k & 2) ? level : 0, (k & 1) ? level : 0);
    }
  }
  return p;
}

std::unique_ptr<Graphics> graphics_new_blank(const GameIdentity& identity) {
  auto g = std::make_unique<Graphics>();
  g->identity = identity;
  ScreenSizes s = screen_sizes_for_game(int32_t(identity.game));
  g->window_width = s.window_width;
  g->window_height = s.window_height;
  g->screen_width = s.screen_width;
  g->screen_height = s.screen_height;
  g->layers[0].assign(kLayerSize, 0);
  g->layers[1].assign(kLayerSize, 0);
  g->layout_store = std::make_shared<TextLayoutStore>();
  Palette p = default_palette(int32_t(identity.generation), int32_t(identity.game));
  g->cg_palette = p;
  // set_palette also drops the font's colour-blend cache.
  set_palette(*g, p);
  g->dirty_x = 0;
  g->dirty_y = 0;
  g->dirty_w = g->screen_width;
  // The height comes from window_height, not screen_height.
  g->dirty_h = g->window_height;
  g->dirty = true;
  return g;
}

void parse_gaiji(std::span<const uint8_t> bytes, std::array<uint8_t, kGaijiBytes>& glyphs) {
  ByteReader r(bytes);
  for (;;) {
    auto cell = r.u8();
    auto row = r.u8();
    auto glyph = r.bytes(32);
    if (!cell || !row || !glyph) return;  // end of file, or a record cut short
    // Records outside the kept rows and cells are skipped, but reading goes on.
    if ((*row != 0x76 && *row != 0x77) || *cell < 0x21 || *cell > 0x7E) continue;
    // Row 0x76 fills slots 0..93 and row 0x77 slots 94..187; e.g. row 0x77, cell 0x23 gives slot
    // 96, bytes 3072..3103.
    size_t slot = size_t(*row - 0x76) * 94 + size_t(*cell - 0x21);
    std::memcpy(glyphs.data() + slot * 32, glyph->data(), 32);
  }
}

void load_gaiji(Graphics& gfx, GameFs& fs) {
  auto bytes = gamefs_read_file(fs, "GAIJI.DAT", false, kGaijiFileLimit);
  if (!bytes) return;
  parse_gaiji(*bytes, gfx.gaiji_glyphs);
}

void mark_dirty(Graphics& gfx, int32_t x, int32_t y, int32_t w, int32_t h) {
  // Empty requests, or a screen without size, leave the rectangle unchanged.
  if (w <= 0 || h <= 0 || gfx.screen_width <= 0 || gfx.screen_height <= 0) return;
  int64_t x0 = std::max<int64_t>(x, 0);
  int64_t y0 = std::max<int64_t>(y, 0);
  // Summed in 64 bits so x + w cannot overflow.
  int64_t x1 = std::min<int64_t>(int64_t(x) + w, gfx.screen_width);
  int64_t y1 = std::min<int64_t>(int64_t(y) + h, gfx.screen_height);
  if (x1 <= x0 || y1 <= y0) return;
  // A non-empty rectangle is merged with the new one; e.g. (10,10,20,20) plus (0,25,5,10) gives
  // (0,10,30,25). Otherwise the new one replaces it.
  if (gfx.dirty_w > 0 && gfx.dirty_h > 0) {
    x0 = std::min<int64_t>(x0, gfx.dirty_x);
    y0 = std::min<int64_t>(y0, gfx.dirty_y);
    x1 = std::max<int64_t>(x1, int64_t(gfx.dirty_x) + gfx.dirty_w);
    y1 = std::max<int64_t>(y1, int64_t(gfx.dirty_y) + gfx.dirty_h);
  }
  gfx.dirty_x = clamp_i32(x0);
  gfx.dirty_y = clamp_i32(y0);
  gfx.dirty_w = clamp_i32(x1 - x0);
  gfx.dirty_h = clamp_i32(y1 - y0);
  gfx.dirty = true;
}

void set_palette_entries(Graphics& gfx, size_t first_entry, std::span<const uint8_t> rgb) {
  if (first_entry < 256) {
    size_t room = (256 - first_entry) * 3;
    // A trailing partial triple is dropped and the copy stops at entry 255; e.g. first entry 250
    // with 30 bytes copies 18.
    size_t n = std::min(room, rgb.size() - rgb.size() % 3);
    if (n > 0) std::memcpy(gfx.palette.p_.data() + first_entry * 3, rgb.data(), n);
  }
  // The cache is dropped even when nothing was copied.
  font_state_invalidate_blend(gfx.font);
}

void set_palette(Graphics& gfx, const Palette& palette) {
  set_palette_entries(gfx, 0, palette);
}

void apply_palette_load_effects(Graphics& gfx) {
  font_state_invalidate_blend(gfx.font);
  // Marking the whole screen forces every pixel to be redrawn with the new colours.
  mark_dirty(gfx, 0, 0, gfx.screen_width, gfx.screen_height);
  gfx.dirty = true;
  gfx.palette_changed = true;
}

Image clone_image(const Image& image) { return image; }

}  // namespace tessel3
