// The fervane2 picture sheet and its regions, the six panel menus with their
// buttons and item boxes, and command I.
#include <algorithm>

#include "core/graphics/cg.h"
#include "core/graphics/draw.h"
#include "core/vorn/fervane2.h"

namespace tessel3 {

namespace {

// One row of the region table. Unused rows keep used false and an empty rectangle.
struct RegionRow {
  bool used;
  Fervane2Region r;
};

// Numbered as fervane2_show_panel uses them: panel p's main area is region p - 1, with extra areas
// p + 9 and p + 19. K copies region 9, the pad picture. For panel 1, region 10 is unused.
constexpr std::array<RegionRow, 30> kRegions = [] {
  std::array<RegionRow, 30> t{};
  auto set = [&](int k, int32_t x, int32_t y, int32_t w, int32_t h) { t[size_t(k)] = {true, {x, y, w, h}}; };
  set(0, 0, 304, 624, 95);
  set(1, 384, 304, 240, 80);
  set(2, 0, 0, 216, 96);
  set(4, 0, 304, 432, 80);
  set(5, 0, 304, 432, 80);
  set(9, 0, 304, 640, 88);
  set(11, 384, 8, 240, 223);
  set(12, 368, 8, 264, 288);
  set(13, 376, 8, 248, 288);
  set(14, 112, 8, 512, 280);
  set(15, 112, 8, 512, 280);
  set(20, 16, 8, 352, 288);
  set(21, 384, 240, 240, 56);
  set(24, 16, 8, 88, 280);
  set(25, 16, 8, 88, 280);
  return t;
}();

using Pts = std::array<Fervane2Point, 9>;

// Box corners are inclusive. The up, down, left and right fields name entry numbers, with 0
// meaning no neighbour.
constexpr Fervane2Entry entry(int x1, int y1, int x2, int y2, int up, int down, int left, int right) {
  return Fervane2Entry{int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2),
                       uint8_t(up),  uint8_t(down), uint8_t(left), uint8_t(right)};
}

// A grid of rows x cols entries numbered from `first`, with neighbours inside
// the grid (0 at the edges).
constexpr void grid(Fervane2Panel& p, int first, int rows, int cols, int x0, int y0, int dx, int dy, int w, int h) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // For example, grid(p, 10, 5, 7, ...) puts entry 10 at row 0, column 0 and entry 18 at row
      // 1, column 1; entry 18 has up 11 and left 17.
      const int e = first + cols * r + c;
      p.entries[size_t(e - 1)] =
          entry(x0 + dx * c, y0 + dy * r, x0 + dx * c + w - 1, y0 + dy * r + h - 1, r > 0 ? e - cols : 0,
                r < rows - 1 ? e + cols : 0, c > 0 ? e - 1 : 0, c < cols - 1 ? e + 1 : 0);
    }
  }
}

// Points are filled in list order, and unlisted ones stay (0, 0).
constexpr Pts pts(std::initializer_list<std::pair<int, int>> l) {
  Pts out{};
  size_t i = 0;
  for (auto [x, y] : l) out[i++] = Fervane2Point{int16_t(x), int16_t(y)};
  return out;
}

// Each panel lists its entries, then m leading button entries, the cancel entry, the bevel colours
// c1 and c2, and each button's sheet position for looks 0 to 2.
constexpr std::array<Fervane2Panel, 6> kPanels = [] {
  std::array<Fervane2Panel, 6> t{};
  // Panel 1: nine buttons.
  {
    Fervane2Panel& p = t[0];
    p.count = 9, p.m = 9, p.g = 9, p.cancel = 9, p.c1 = 3, p.c2 = 15;
    // Four stacked buttons 56 pixels apart: entry k + 1 links up and left to k and down and right
    // to k + 2. Entry 1 therefore has up 0 and down 2, and entry 4 leads down to entry 5 in the
    // bottom row.
    for (int k = 0; k < 4; ++k) p.entries[size_t(k)] = entry(32, 24 + 56 * k, 79, 55 + 56 * k, k, k + 2, k, k + 2);
    for (int k = 0; k < 5; ++k) {
      const int e = 5 + k;
      p.entries[size_t(e - 1)] =
          entry(40 + 64 * k, 248, 87 + 64 * k, 287, e - 1, e < 9 ? e + 1 : 0, e - 1, e < 9 ? e + 1 : 0);
    }
    p.sources[0] = pts({{0, 304}, {48, 304}, {96, 304}, {144, 304}, {192, 304}, {192, 344}, {336, 304}, {336, 344},
                        {480, 304}});
    p.sources[1] = pts({{0, 336}, {48, 336}, {96, 336}, {144, 336}, {240, 304}, {240, 344}, {384, 304}, {384, 344},
                        {528, 304}});
    p.sources[2] = pts({{0, 368}, {48, 368}, {96, 368}, {144, 368}, {288, 304}, {288, 344}, {432, 304}, {432, 344},
                        {576, 304}});
  }
  // Panel 2: three buttons, a row of six and a 7 x 5 grid.
  {
    Fervane2Panel& p = t[1];
    p.count = 44, p.m = 4, p.g = 3, p.cancel = 3, p.c1 = 3, p.c2 = 15;
    // Entries 1 to 3 are the bottom buttons, 4 to 9 the top row and 10 to 44 the 7 x 5 grid. The
    // loops after grid link the grid's first row up to the top row and its last row down to the
    // buttons.
    p.entries[0] = entry(408, 248, 455, 287, 39, 0, 0, 2);
    p.entries[1] = entry(480, 248, 527, 287, 41, 0, 1, 3);
    p.entries[2] = entry(552, 248, 599, 287, 43, 0, 2, 0);
    p.entries[3] = entry(392, 24, 455, 55, 0, 10, 0, 5);
    for (int k = 0; k < 5; ++k) {
      const int e = 5 + k;
      p.entries[size_t(e - 1)] = entry(456 + 32 * k, 24, 487 + 32 * k, 55, 0, 12 + k, e - 1, e < 9 ? e + 1 : 0);
    }
    grid(p, 10, 5, 7, 392, 56, 32, 32, 32, 32);
    constexpr int row0_up[7] = {4, 4, 5, 6, 7, 8, 9};
    constexpr int row4_down[7] = {1, 1, 2, 2, 2, 3, 3};
    for (int c = 0; c < 7; ++c) {
      p.entries[size_t(10 + c - 1)].up = uint8_t(row0_up[c]);
      p.entries[size_t(38 + c - 1)].down = uint8_t(row4_down[c]);
    }
    p.sources[0] = pts({{384, 304}, {480, 304}, {528, 304}, {0, 0}, {72, 0}, {144, 0}, {0, 48}, {72, 48}, {144, 48}});
    p.sources[1] = pts({{432, 304}, {480, 344}, {576, 304}, {24, 0}, {96, 0}, {168, 0}, {24, 48}, {96, 48}, {168, 48}});
    p.sources[2] =
        pts({{432, 344}, {528, 344}, {576, 344}, {48, 0}, {120, 0}, {192, 0}, {48, 48}, {120, 48}, {192, 48}});
  }
  // Panel 3: six buttons on the right of a 7 x 9 grid.
  {
    Fervane2Panel& p = t[2];
    // Cancel 76 is above count 69. draw_panel turns it into item 80 and draws no box for it.
    p.count = 69, p.m = 6, p.g = 6, p.cancel = 76, p.c1 = 3, p.c2 = 15;
    constexpr int left[6] = {13, 27, 34, 48, 55, 69};
    // Six narrow buttons at x 600 to 623. Their left links point into the grid's right column (13,
    // 20 and so on up to 69), and that column's right links point back at them.
    for (int k = 0; k < 6; ++k) {
      p.entries[size_t(k)] =
          entry(600, 8 + 48 * k, 623, 55 + 48 * k, k > 0 ? k : 0, k < 5 ? k + 2 : 0, left[k], 0);
    }
    grid(p, 7, 9, 7, 376, 8, 32, 32, 32, 32);
    constexpr int right[9] = {1, 1, 2, 3, 3, 4, 5, 5, 6};
    for (int r = 0; r < 9; ++r) p.entries[size_t(7 + 7 * r + 6 - 1)].right = uint8_t(right[r]);
    p.sources[0] = pts({{0, 0}, {72, 0}, {144, 0}, {0, 48}, {72, 48}, {144, 48}, {0, 0}, {0, 304}, {0, 344}});
    p.sources[1] = pts({{24, 0}, {96, 0}, {168, 0}, {24, 48}, {96, 48}, {168, 48}, {0, 0}, {48, 304}, {48, 344}});
    p.sources[2] = pts({{48, 0}, {120, 0}, {192, 0}, {48, 48}, {120, 48}, {192, 48}, {0, 0}, {96, 304}, {96, 344}});
  }
  // Panel 4: two columns of nine, no buttons.
  {
    Fervane2Panel& p = t[3];
    // With m 0, every entry is a box: fervane2_draw_panel turns entry e into item e + 10, and
    // cancel 70 becomes item 80.
    p.count = 18, p.m = 0, p.g = 0, p.cancel = 70, p.c1 = 5, p.c2 = 6;
    grid(p, 1, 9, 2, 376, 8, 112, 32, 112, 32);
  }
  // Panels 5 and 6: five buttons on the left of a grid.
  constexpr Pts s0 = pts({{0, 304}, {0, 344}, {144, 304}, {144, 344}, {288, 304}, {24, 238}, {168, 238}, {216, 238},
                          {312, 238}});
  constexpr Pts s1 = pts({{48, 304}, {48, 344}, {192, 304}, {192, 344}, {336, 304}, {0, 0}, {0, 0}, {0, 0}, {0, 304}});
  constexpr Pts s2 = pts({{96, 304}, {96, 344}, {240, 304}, {240, 344}, {384, 304}, {184, 237}, {328, 237},
                          {376, 237}, {472, 237}});
  for (int which = 0; which < 2; ++which) {
    Fervane2Panel& p = t[size_t(4 + which)];
    // Buttons 1 to 5 are stacked at x 32 to 79, and their right links point into the grid's first
    // column. That column links left back to them. Panel 6 has only four grid rows, so buttons 4
    // and 5 both lead to entry 15.
    p.m = 5, p.g = 5, p.cancel = 5, p.c1 = 3, p.c2 = 15;
    constexpr int right5[5] = {6, 10, 14, 18, 22};
    constexpr int right6[5] = {6, 9, 12, 15, 15};
    for (int k = 0; k < 5; ++k) {
      p.entries[size_t(k)] = entry(32, 48 + 48 * k, 79, 87 + 48 * k, k > 0 ? k : 0, k < 4 ? k + 2 : 0, 0,
                                   which == 0 ? right5[k] : right6[k]);
    }
    if (which == 0) {
      p.count = 25;
      grid(p, 6, 5, 4, 112, 8, 128, 56, 128, 56);
      for (int r = 0; r < 5; ++r) p.entries[size_t(6 + 4 * r - 1)].left = uint8_t(r + 1);
    } else {
      p.count = 17;
      grid(p, 6, 4, 3, 144, 24, 160, 64, 128, 56);
      for (int r = 0; r < 4; ++r) p.entries[size_t(6 + 3 * r - 1)].left = uint8_t(r + 1);
    }
    p.sources = {s0, s1, s2};
  }
  return t;
}();

// The item number of entry e (looks 0 and 1).
int32_t item_of_entry(const Fervane2Panel& p, int32_t panel, int32_t e) {
  // Entries up to m keep their number, and later entries become items from 11 upward. In panel 2
  // (m 4), entry 10 is item 16, and entry 4 shares item 1 with entry 1.
  int32_t l = e <= p.m ? e : e - p.m + 10;
  if (panel == 2 && l == 4) l = 1;
  return l;
}

// The entry of item number r.
int32_t entry_of_item(const Fervane2Panel& p, int32_t r) { return r <= p.m ? r : r + p.m - 10; }

const Fervane2Entry& entry_at(const Fervane2Panel& p, int32_t e) { return p.entries[size_t(e - 1)]; }

bool in_box(const Fervane2Entry& b, int32_t x, int32_t y) { return x >= b.x1 && x <= b.x2 && y >= b.y1 && y <= b.y2; }

// The integer centre of a box, marked valid; x 32 to 79 gives 55.
Fervane2PanelPointer middle(const Fervane2Entry& b) { return {true, (b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2}; }

// The number v in five right-aligned 8 x 8 digit cells ending at (x2, y2).
void draw_box_number(Graphics& g, int32_t x2, int32_t y2, int32_t v) {
  const std::string digits = std::to_string(v);
  // Digits fill the rightmost cells: v 123 leaves two empty cells and then draws 1, 2 and 3 ending
  // at x2. A number longer than five digits keeps only its first five. Pixels are set to colour 0
  // and clipped to the layer.
  const size_t pad = digits.size() < 5 ? 5 - digits.size() : 0;
  for (size_t k = 0; k < 5; ++k) {
    if (k < pad) continue;
    const size_t idx = k - pad;
    if (idx >= digits.size()) break;
    const auto& glyph = kFervane2Digits[size_t(digits[idx] - '0')];
    const int32_t cx = x2 - 40 + 8 * int32_t(k), cy = y2 - 7;
    for (int32_t r = 0; r < 8; ++r) {
      for (int32_t c = 0; c < 8; ++c) {
        if (glyph[size_t(r)] & (0x80 >> c)) {
          const int32_t px = cx + c, py = cy + r;
          if (px >= 0 && px < kLayerWidth && py >= 0 && py < kLayerHeight) {
            g.layers[0][size_t(py) * kLayerWidth + size_t(px)] = 0;
          }
        }
      }
    }
    mark_dirty(g, cx, cy, 8, 8);
  }
}

}  // namespace

const std::array<std::array<uint8_t, 8>, 10> kFervane2Digits = {{
    {0x38, 0x44, 0x4C, 0x54, 0x64, 0x44, 0x38, 0x00},
    {0x10, 0x30, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00},
    {0x38, 0x44, 0x04, 0x18, 0x20, 0x40, 0x7C, 0x00},
    {0x38, 0x44, 0x04, 0x18, 0x04, 0x44, 0x38, 0x00},
    {0x08, 0x18, 0x28, 0x48, 0x7C, 0x08, 0x08, 0x00},
    {0x7C, 0x40, 0x78, 0x04, 0x04, 0x44, 0x38, 0x00},
    {0x18, 0x20, 0x40, 0x78, 0x44, 0x44, 0x38, 0x00},
    {0x7C, 0x04, 0x08, 0x10, 0x20, 0x20, 0x20, 0x00},
    {0x38, 0x44, 0x44, 0x38, 0x44, 0x44, 0x38, 0x00},
    {0x38, 0x44, 0x44, 0x3C, 0x04, 0x08, 0x30, 0x00},
}};

std::optional<Fervane2Region> fervane2_region(int32_t k) {
  if (k < 0 || k >= 30 || !kRegions[size_t(k)].used) return std::nullopt;
  return kRegions[size_t(k)].r;
}

// An out-of-range p is clamped, so 0 gives panel 1 and 9 gives panel 6.
const Fervane2Panel& fervane2_panel(int32_t p) { return kPanels[size_t(std::clamp(p, 1, 6) - 1)]; }

// The CG is placed at its own position in a blank sheet-sized picture, and parts outside the sheet
// are dropped. When asked, the first 48 bytes of the CG palette go to colours, even for a missing
// CG. g.cg_palette is put back as it was in every case.
std::optional<std::vector<uint8_t>> fervane2_load_sheet_cg(Interpreter& ctx, int32_t cg,
                                                           std::array<uint8_t, 48>* colours) {
  Graphics& g = *ctx.graphics;
  const Palette saved = g.cg_palette;
  std::optional<Image> img = load_cg(g, *ctx.fs, cg, -1, kCgFlagReadPalette);
  if (colours) std::copy_n(g.cg_palette.begin(), 48, colours->begin());
  g.cg_palette = saved;
  if (!img) return std::nullopt;
  std::vector<uint8_t> pic(size_t(kF2SheetWidth) * kF2SheetHeight, 0);
  const int32_t rows = img->rows_present();
  for (int32_t r = 0; r < rows; ++r) {
    const int64_t y = int64_t(img->y) + r;
    if (y < 0 || y >= kF2SheetHeight) continue;
    for (int32_t c = 0; c < img->w; ++c) {
      const int64_t x = int64_t(img->x) + c;
      if (x < 0 || x >= kF2SheetWidth) continue;
      pic[size_t(y) * kF2SheetWidth + size_t(x)] = img->pixels[size_t(r) * size_t(img->w) + size_t(c)];
    }
  }
  return pic;
}

// Copies rectangle k to the same place on the sheet, cut at the sheet edges. An unknown k or a
// picture smaller than the sheet changes nothing.
void fervane2_copy_region(Fervane2State& st, std::span<const uint8_t> picture, int32_t k) {
  const auto reg = fervane2_region(k);
  if (!reg || picture.size() < st.sheet.size()) return;
  const int32_t y_end = std::min(reg->y + reg->h, kF2SheetHeight);
  const int32_t x_end = std::min(reg->x + reg->w, kF2SheetWidth);
  for (int32_t y = reg->y; y < y_end; ++y) {
    const size_t at = size_t(y) * kF2SheetWidth + size_t(reg->x);
    std::copy_n(picture.begin() + long(at), x_end - reg->x, st.sheet.begin() + long(at));
  }
}

// Except for panel 2, the CG's colours are written to the palette from entry 0 when they differ
// from the current ones, and the whole screen is marked for redraw. A missing CG changes nothing.
void fervane2_load_region(Interpreter& ctx, Fervane2State& st, int32_t panel, int32_t cg, int32_t k) {
  std::array<uint8_t, 48> colours{};
  std::optional<std::vector<uint8_t>> pic = fervane2_load_sheet_cg(ctx, cg, &colours);
  if (!pic) return;
  Graphics& g = *ctx.graphics;
  if (panel != 2 && !std::equal(colours.begin(), colours.end(), g.palette.begin())) {
    set_palette_entries(g, 0, colours);
    mark_dirty(g, 0, 0, g.screen_width, g.screen_height);
    g.dirty = true;
    g.palette_changed = true;
    report_palette_change(ctx);
  }
  fervane2_copy_region(st, *pic, k);
}

// Only the source is clipped here, to the sheet's right and bottom edges. A negative start, or
// nothing left to copy, draws nothing. The copy is opaque.
void fervane2_sheet_blit(Interpreter& ctx, const Fervane2State& st, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                         int32_t w, int32_t h) {
  const int32_t w2 = std::min(kF2SheetWidth - sx, w);
  const int32_t h2 = std::min(kF2SheetHeight - sy, h);
  if (sx < 0 || sy < 0 || w2 <= 0 || h2 <= 0) return;
  std::span<const uint8_t> src(st.sheet.data() + size_t(sy) * kF2SheetWidth + size_t(sx),
                               st.sheet.size() - (size_t(sy) * kF2SheetWidth + size_t(sx)));
  draw_pixels(*ctx.graphics, 0, src, kF2SheetWidth, w2, h2, dx, dy, false, 0);
}

// Looks 0 and 1 take a button number d up to g and use entry d, checking the flag of its item.
// Look 2 takes an item up to 9 (or g if higher), uses entry_of_item, and checks the flag at that
// entry number. Nothing is drawn for a zero flag or an entry outside 1 to count.
void fervane2_draw_button(Interpreter& ctx, Fervane2State& st, int32_t panel, int32_t d, int32_t look) {
  if (d <= 0 || panel < 1 || panel > 6 || look < 0 || look > 2) return;
  const Fervane2Panel& p = fervane2_panel(panel);
  int32_t l = 0, e = 0;
  if (look < 2) {
    if (d > p.g) return;
    l = item_of_entry(p, panel, d);
    e = d;
  } else {
    if (d > std::max<int32_t>(p.g, 9)) return;
    e = entry_of_item(p, d);
    l = e;
  }
  if (l > 95 || l < 0 || st.item_flags[size_t(l)] == 0 || e < 1 || e > p.count) return;
  const Fervane2Point src = p.sources[size_t(look)][size_t(d - 1)];
  int32_t w = 48, h = 40;
  // Buttons are 48 x 40, except panel 1's first four at 48 x 32 and panel 3's at 24 x 48. The
  // screen x is rounded down to a multiple of 8, so x1 476 draws at 472.
  if (panel == 1 && d <= 4) {
    h = 32;
  } else if (panel == 3) {
    w = 24;
    h = 48;
  }
  const Fervane2Entry& box = entry_at(p, e);
  fervane2_sheet_blit(ctx, st, src.x, src.y, box.x1 & ~7, box.y1, w, h);
}

// The old selection is unlit and entry j lit only when j changes. selected_item then becomes j
// only if its item flag is set, so pointing at an empty box clears the selection.
void fervane2_highlight_entry(Interpreter& ctx, Fervane2State& st, int32_t panel, int32_t j) {
  if (j != st.selected_item) {
    fervane2_draw_button(ctx, st, panel, st.selected_item, 0);
    fervane2_draw_button(ctx, st, panel, j, 1);
  }
  const Fervane2Panel& p = fervane2_panel(panel);
  const int32_t l = j > 0 ? item_of_entry(p, panel, j) : -1;
  st.selected_item = (l >= 0 && l <= 95 && st.item_flags[size_t(l)] != 0) ? uint16_t(j) : 0;
}

// c1 is the low byte and c2 the high byte. The three c1 boxes shrink from the bottom right; the
// three c2 boxes are drawn last and cover c1 where they overlap.
void fervane2_draw_bevel(Interpreter& ctx, uint16_t colours, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Graphics& g = *ctx.graphics;
  const uint8_t c1 = uint8_t(colours & 0xFF), c2 = uint8_t(colours >> 8);
  draw_box(g, 0, x1, y1, x2, y2, c1);
  draw_box(g, 0, x1, y1, x2 - 1, y2 - 1, c1);
  draw_box(g, 0, x1, y1, x2 - 2, y2 - 2, c1);
  draw_box(g, 0, x1, y1, x2 - 2, y2 - 2, c2);
  draw_box(g, 0, x1 + 1, y1 + 1, x2 - 2, y2 - 2, c2);
  draw_box(g, 0, x1 + 2, y1 + 2, x2 - 2, y2 - 2, c2);
}

// Loads changed CGs into the panel's regions and redraws the backdrop only on a panel change. It
// then copies the regions to the screen and draws the item boxes and buttons. After that it
// completes any pending fade, draws the status for panel 1, places the pointer and clears the
// selection.
void fervane2_show_panel(Interpreter& ctx, EngineHost& host, Fervane2State& st, int32_t panel, uint16_t cg) {
  Graphics& g = *ctx.graphics;
  const Fervane2Panel& p = fervane2_panel(panel);
  // pad_shown 0 makes the next K reload region 9. The main regions of panels 1, 2, 5 and 6 overlap
  // region 9, while those of panels 3 and 4 do not.
  if (panel != 3 && panel != 4) st.pad_shown = 0;
  // Each CG is loaded only when its number differs from the one last shown; 0 only records the
  // change.
  if (cg != st.panel_arg_shown) {
    st.panel_arg_shown = cg;
    if (cg != 0) fervane2_load_region(ctx, st, panel, cg, panel - 1);
  }
  if (st.panel_cgs[2] != st.panel_cgs_shown[2]) {
    st.panel_cgs_shown[2] = st.panel_cgs[2];
    if (st.panel_cgs[2] != 0) fervane2_load_region(ctx, st, panel, st.panel_cgs[2], panel + 9);
  }
  if (st.panel_cgs[1] != st.panel_cgs_shown[1]) {
    st.panel_cgs_shown[1] = st.panel_cgs[1];
    if (st.panel_cgs[1] != 0) fervane2_load_region(ctx, st, panel, st.panel_cgs[1], panel + 19);
  }
  // Panel 2 copies the sheet-sized picture to the screen without changing the palette; other
  // panels use the regular CG draw.
  if (st.panel_shown != panel) {
    st.panel_shown = uint16_t(panel);
    if (st.panel_cgs[0] != 0) {
      if (panel == 2) {
        if (auto pic = fervane2_load_sheet_cg(ctx, st.panel_cgs[0], nullptr)) {
          draw_pixels(g, 0, *pic, kF2SheetWidth, kF2SheetWidth, kF2SheetHeight, 0, 0, false, 0);
          mark_dirty(g, 0, 0, std::min(g.screen_width, kF2SheetWidth), std::min(g.screen_height, kF2SheetHeight));
        }
      } else {
        load_and_draw_cg(g, *ctx.fs, st.panel_cgs[0], -1, ctx.cg_flags);
        report_palette_change(ctx);
      }
    }
  }
  // Area p + 19 is drawn before p + 9, so p + 9 wins where they overlap.
  for (int32_t k : {panel + 19, panel + 9}) {
    if (auto reg = fervane2_region(k)) fervane2_sheet_blit(ctx, st, reg->x, reg->y, reg->x, reg->y, reg->w, reg->h);
  }
  // Boxes start at entry m for panel 2 and at m + 1 otherwise, reading flags from index 10 or 11
  // upward. Flag 0 clears the box and 1 leaves it as it is. Flags 2 to 10 draw a bevel, 11 to 127
  // draw the number v - 10, and 128 upward draw a bevel plus v - 138 when that is not negative;
  // for example, 140 draws a bevel and 2.
  if (panel >= 2) {
    const int32_t first = panel == 2 ? p.m : p.m + 1;
    int32_t index = panel == 2 ? 10 : 11;
    const uint16_t colours = uint16_t(p.c1 | (p.c2 << 8));
    for (int32_t e = first; e <= p.count; ++e, ++index) {
      if (e < 1) continue;
      const Fervane2Entry& b = entry_at(p, e);
      const int32_t v = index <= 95 ? st.item_flags[size_t(index)] : 0;
      if (v == 0) {
        fill_rect(g, 0, b.x1, b.y1, b.x2, b.y2, 0);
      } else if (v == 1) {
      } else if (v <= 10) {
        fervane2_draw_bevel(ctx, colours, b.x1, b.y1, b.x2, b.y2);
      } else if (v <= 127) {
        draw_box_number(g, b.x2, b.y2, v - 10);
      } else {
        fervane2_draw_bevel(ctx, colours, b.x1, b.y1, b.x2, b.y2);
        if (v - 128 >= 10) draw_box_number(g, b.x2, b.y2, v - 138);
      }
    }
  }
  // Buttons are drawn from 9 down to 1, each one when flag d + 1 is set.
  for (int32_t d = 9; d >= 1; --d) {
    if (st.item_flags[size_t(d + 1)] != 0) fervane2_draw_button(ctx, st, panel, d, 0);
  }
  // A pending fade is ramped to 0 over 270 ms; at 135 ms the level is (270 - 135) * 255 / 270 =
  // 127. The frame is presented once at the end.
  if (g.fade_level != 0) {
    const uint32_t t0 = host.now_ms();
    while (!ctx.quit && g.fade_level != 0) {
      fervane2_pump(ctx, host);
      const uint32_t e = host.now_ms() - t0;
      const int32_t level = e >= 270 ? 0 : int32_t((270 - e) * 255 / 270);
      if (level != g.fade_level) {
        g.fade_level = level;
        g.dirty = true;
      }
    }
    host.present_frame(g);
  }
  if (panel == 1) fervane2_draw_status(ctx, st);
  Fervane2PanelPointer& pp = st.panel_pointer[size_t(panel - 1)];
  // The pointer returns to where it last was on this panel, or to the centre of entry 1 the first
  // time.
  if (!pp.valid) pp = middle(entry_at(p, 1));
  if (ctx.pointer_warp) host.warp_pointer(pp.x, pp.y);
  st.selected_item = 0;
}

// Returns the chosen item number, or 0 on quit. The pointer selects the entry under it. Direction
// keys follow entry links from cursor_entry. The action key picks the selected lit entry, and the
// cancel key gives p.cancel.
uint16_t fervane2_draw_panel(Interpreter& ctx, EngineHost& host, Fervane2State& st, int32_t panel, uint16_t cg) {
  const Fervane2Panel& p = fervane2_panel(panel);
  fervane2_show_panel(ctx, host, st, panel, cg);
  // Every exit turns flag 3 among items 0 to 51 back to 1.
  auto finish = [&](uint16_t r) {
    for (size_t i = 0; i <= 51; ++i) {
      if (st.item_flags[i] == 3) st.item_flags[i] = 1;
    }
    return r;
  };
  uint32_t keys = poll_input_keys(ctx, host, true);
  if (ctx.quit) return finish(0);
  // Action and cancel keys already held when the panel opens count only after release, so the key
  // that opened the panel does not choose at once.
  uint32_t held = keys & 0x30;
  uint32_t last_dir = 0, due = 0;
  std::optional<PointerPosition> last_pointer;
  Fervane2PanelPointer& pp = st.panel_pointer[size_t(panel - 1)];
  int32_t v = 0;
  for (;;) {
    const PointerPosition pos = poll_pointer(ctx, host);
    if (!last_pointer || last_pointer->x != pos.x || last_pointer->y != pos.y) {
      int32_t hit = 0;
      for (int32_t e = 1; e <= p.count; ++e) {
        if (in_box(entry_at(p, e), pos.x, pos.y)) {
          hit = e;
          break;
        }
      }
      if (hit != 0) {
        st.cursor_entry = uint16_t(hit);
        fervane2_highlight_entry(ctx, st, panel, hit);
      } else if (st.selected_item != 0) {
        fervane2_draw_button(ctx, st, panel, st.selected_item, 0);
        st.selected_item = 0;
      }
      pp = {true, pos.x, pos.y};
      last_pointer = pos;
    }
    keys = poll_input_keys(ctx, host, true);
    held &= keys;
    const uint32_t fresh = keys & ~held;
    const uint32_t dir = fresh & 0x0F;
    if (dir != 0) {
      const uint32_t now = host.now_ms();
      // The same direction held down repeats after 300 ms and then every 100 ms, while a new
      // direction acts at once. Comparing the difference as int32_t keeps this right when now_ms
      // wraps.
      if (!(dir == last_dir && int32_t(now - due) < 0)) {
        const uint32_t delay = dir == last_dir ? 100 : 300;
        int32_t target = 1;
        // With no cursor yet, the first key goes to entry 1. A 0 link leaves the cursor where it
        // is.
        if (st.cursor_entry != 0 && st.cursor_entry <= p.count) {
          const Fervane2Entry& cur = entry_at(p, st.cursor_entry);
          target = dir == 2 ? cur.down : dir == 4 ? cur.left : dir == 8 ? cur.right : cur.up;
        }
        if (target != 0) {
          st.cursor_entry = uint16_t(target);
          pp = middle(entry_at(p, target));
          if (ctx.pointer_warp) host.warp_pointer(pp.x, pp.y);
          fervane2_highlight_entry(ctx, st, panel, target);
        }
        // Reading the pointer again after a warp keeps the warp from counting as a pointer move on
        // the next pass.
        last_pointer = poll_pointer(ctx, host);
        due = now + delay;
        last_dir = dir;
      }
    } else {
      last_dir = 0;
    }
    if (fresh & 0x20) {
      v = p.cancel;
      break;
    }
    // The action key chooses only while a lit entry is selected.
    if ((fresh & 0x10) && st.selected_item != 0) {
      v = st.selected_item;
      break;
    }
    fervane2_pump(ctx, host);
    if (ctx.quit) return finish(0);
  }
  // Same mapping as item_of_entry: panel 4's cancel 70 becomes item 80.
  int32_t r = v <= p.m ? v : v - p.m + 10;
  if (panel == 2 && r == 4) r = 1;
  st.selected_item = uint16_t(r);
  if (r != 0) {
    const int32_t e = entry_of_item(p, r);
    if (e >= 0 && e <= 95 && st.item_flags[size_t(e)] != 0) {
      // A chosen button up to 9 is redrawn in look 2. A chosen box gets a bevel in colours 1 and
      // 2.
      if (r <= 9) {
        fervane2_draw_button(ctx, st, panel, r, 2);
      } else if (e >= 1 && e <= p.count) {
        const Fervane2Entry& b = entry_at(p, e);
        fervane2_draw_bevel(ctx, uint16_t(1 | (2 << 8)), b.x1, b.y1, b.x2, b.y2);
      }
    }
  }
  // Waits until both the action and cancel keys are released before returning.
  while (!ctx.quit) {
    if ((poll_input_keys(ctx, host, true) & 0x30) == 0) break;
    fervane2_pump(ctx, host);
  }
  return finish(uint16_t(ctx.quit ? 0 : r));
}

// I 1,b,c sets flag c to b; a b above 255 sets bit 0x80 of the flag instead. c 255 restores the
// initial flags, and c 10 is never changed. I 2,b,c opens panel b with region CG c and puts the
// chosen item in variable 0. I 3,b,c sets panel CG b - 1 to c. Other forms are only traced.
VmResult fervane2_cmd_i(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  uint16_t v[3] = {0, 0, 0};
  for (uint16_t& x : v) {
    auto r = cali(ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    x = *r;
  }
  const auto [a, b, c] = v;
  fervane2_trace(ctx, host, fervane2_text("I ", {a, b, c}, ":"));
  if (a == 1) {
    if (c == 255) {
      st.item_flags = Fervane2State::initial_item_flags();
    } else if (c != 10 && c <= 95) {
      st.item_flags[c] = b <= 255 ? uint8_t(b) : uint8_t(st.item_flags[c] | 0x80);
    }
  } else if (a == 2) {
    if (b >= 1 && b <= 6) {
      const uint16_t r = fervane2_draw_panel(ctx, host, st, b, c);
      if (!ctx.quit) ctx.variables[0] = r;
    }
  } else if (a == 3) {
    if (b >= 1 && b <= 3) st.panel_cgs[b - 1] = c;
  }
  return {};
}

}  // namespace tessel3
