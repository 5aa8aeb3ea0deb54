// The fervane2 map grid (B N W Z T), the map view (J) and the loading of
// tile pages and map pages (Y 50 to 53, Y 55).
#include <algorithm>

#include "core/dri.h"
#include "core/graphics/draw.h"
#include "core/vorn/fervane2.h"

namespace tessel3 {

namespace {

// Cells are stored row by row at x + side * y. With the side of 100 that the x > 99 checks and the
// 20,000-byte map page imply, cell (3, 2) is 203.
size_t cell_index(uint32_t x, uint32_t y) { return size_t(x) + kF2GridSide * size_t(y); }

// Tile page t (below 192) opaque, or colour 0 for the numbers above.
void draw_tile(Graphics& g, const Fervane2State& st, uint32_t tile, int32_t sx, int32_t sy, bool see_through) {
  if (tile < kF2TilePages) {
    std::span<const uint8_t> page(st.tile_pages.data() + tile * kF2PageBytes, kF2PageBytes);
    draw_pixels(g, 0, page, 32, 32, 32, sx, sy, see_through, 7);
  } else {
    // Tile numbers without a page, such as the 0xFF fill tile set by map loading, draw as a square
    // of colour 0.
    fill_rect(g, 0, sx, sy, sx + 31, sy + 31, 0);
  }
  mark_dirty(g, sx, sy, 32, 32);
}

}  // namespace

// Off-grid cells are never blocked. A cell blocks when either overlay holds a tile (anything but
// 0xFF) or its word has bit 0x2000, the bit B builds from variable 2.
bool fervane2_cell_blocked(const Fervane2State& st, uint32_t x, uint32_t y) {
  if (x >= kF2GridSide || y >= kF2GridSide) return false;
  const size_t i = cell_index(x, y);
  return st.overlay_b[i] != 0xFF || st.overlay_a[i] != 0xFF || (st.cells[i] & 0x2000) != 0;
}

// Packs bit 0 of variable 1 into bit 14, bit 0 of variable 2 into bit 13, the low five bits of
// variable 4 into bits 8 to 12, and the low byte of variable 3 into bits 0 to 7. For example,
// variables 1, 0, 7, 3 give 0x4000 | 0x0300 | 0x07 = 0x4307. Off-grid coordinates are traced and
// ignored.
VmResult fervane2_cmd_b(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  auto v = read_cali_values<2>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, y] = *v;
  fervane2_trace(ctx, host, fervane2_text("B ", {x, y}, ":"));
  if (x > 99 || y > 99) return {};
  const auto& V = ctx.variables;
  st.cells[cell_index(x, y)] =
      uint16_t((V[1] & 1) << 14 | (V[2] & 1) << 13 | (V[4] & 31) << 8 | (V[3] & 255));
  return {};
}

// Writes four values to variables 1 to 4. A cell under overlay b gives 1, 1, that tile and 64, and
// a cell under overlay a gives 1, 1, that tile and 32. Otherwise the values are the word's two
// flag bits, its low byte and its low five bits. Off-grid coordinates give four zeros.
VmResult fervane2_cmd_n(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  auto v = read_cali_values<2>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, y] = *v;
  std::array<uint16_t, 4> out{};
  if (x <= 99 && y <= 99) {
    const size_t i = cell_index(x, y);
    if (st.overlay_b[i] != 0xFF) {
      out = {1, 1, st.overlay_b[i], 64};
    } else if (st.overlay_a[i] != 0xFF) {
      out = {1, 1, st.overlay_a[i], 32};
    } else {
      const uint16_t w = st.cells[i];
      // The fourth value takes the low five bits of the tile number, not the
      // attribute bits that B writes.
      out = {uint16_t((w >> 14) & 1), uint16_t((w >> 13) & 1), uint16_t(w & 255), uint16_t(w & 31)};
    }
  }
  for (size_t k = 0; k < 4; ++k) ctx.variables[1 + k] = out[k];
  if (ctx.trace()) {
    log_line(ctx, host,
             fervane2_text("N ", {x, y}, ": [") + std::to_string(out[0]) + ", " + std::to_string(out[1]) + ", " +
                 std::to_string(out[2]) + ", " + std::to_string(out[3]) + "]");
  }
  return {};
}

namespace {

// Value 254 clears the whole layer to 0xFF whatever x and y are. Any other value stores its low
// byte in one on-grid cell, so 255 clears that cell and 300 stores 44.
VmResult overlay_cmd(Interpreter& ctx, EngineHost& host, std::vector<uint8_t>& layer, char letter) {
  auto v = read_cali_values<3>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, y, val] = *v;
  fervane2_trace(ctx, host, fervane2_text(std::string(1, letter) + " ", {x, y, val}, ":"));
  if (val == 254) {
    std::fill(layer.begin(), layer.end(), uint8_t(0xFF));
  } else if (x <= 99 && y <= 99) {
    layer[cell_index(x, y)] = uint8_t(val & 0xFF);
  }
  return {};
}

}  // namespace

VmResult fervane2_cmd_w(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  return overlay_cmd(ctx, host, st.overlay_b, 'W');
}

VmResult fervane2_cmd_z(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  return overlay_cmd(ctx, host, st.overlay_a, 'Z');
}

// Facing 0 and 255 are kept as given, and 255 is not below 8, so the view then draws no figure.
// Values 1 to 8 pick base 2 for 2, 4 for 4, 6 for 8 and 0 for the rest, plus the flipped low bit.
// Two T 4 in a row from an even facing therefore give 5 and then 4. Values above 8 give 0.
VmResult fervane2_cmd_t(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  auto v = read_cali_values<3>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, y, d] = *v;
  fervane2_trace(ctx, host, fervane2_text("T ", {x, y, d}, ":"));
  st.pos_x = x;
  st.pos_y = y;
  const uint8_t d8 = uint8_t(d & 0xFF);
  if (d8 == 0 || d8 == 255) {
    st.facing = d8;
  } else if (d8 <= 8) {
    const uint8_t base = d8 == 2 ? 2 : d8 == 4 ? 4 : d8 == 8 ? 6 : 0;
    // The step phase alternates on every T.
    st.facing = uint8_t(base + (1 - (st.facing & 1)));
  } else {
    st.facing = 0;
  }
  return {};
}

// Draws the cells x - 5 to x + 5 and y - 4 to y + 4 as 32-pixel squares starting at (16, 8). In
// each cell the base tile is drawn opaque, then overlay a opaque, then overlay b see-through. The
// figure's sprite comes last, drawn only on its own cell and only while facing is below 8. The
// first draw after view_ready is cleared reapplies the saved tile colours.
void fervane2_draw_view(Interpreter& ctx, EngineHost& host, Fervane2State& st, uint16_t x, uint16_t y) {
  Graphics& g = *ctx.graphics;
  if (st.view_ready == 0) {
    if (st.colours_saved) {
      set_palette_entries(g, 0, st.saved_colours);
      g.palette_changed = true;
      mark_dirty(g, 0, 0, g.screen_width, g.screen_height);
      g.dirty = true;
    }
    st.view_ready = 1;
  }
  const uint16_t figure = uint16_t(st.pos_y * 100 + st.pos_x);
  for (int32_t r = 0; r < 9; ++r) {
    for (int32_t c = 0; c < 11; ++c) {
      // The 16-bit wrap sends cells left of or above the grid far past 99 instead of below 0. For
      // example, x 2 at column 0 gives 65533, which then shows fill_tile with no overlays.
      const uint16_t cx = uint16_t(x - 5 + c);
      const uint16_t cy = uint16_t(y - 4 + r);
      const int32_t sx = 16 + 32 * c;
      const int32_t sy = 8 + 32 * r;
      uint32_t tile = st.fill_tile;
      uint8_t a = 0xFF, b = 0xFF;
      bool sprite = false;
      if (cx <= 99 && cy <= 99) {
        const size_t i = cell_index(cx, cy);
        tile = st.cells[i] & 0xFF;
        a = st.overlay_a[i];
        b = st.overlay_b[i];
        sprite = uint16_t(i) == figure && st.facing < 8;
      }
      draw_tile(g, st, tile, sx, sy, false);
      if (a != 0xFF) draw_tile(g, st, a, sx, sy, false);
      if (b != 0xFF) draw_tile(g, st, b, sx, sy, true);
      if (sprite) {
        std::span<const uint8_t> page(st.sprite_pages.data() + size_t(st.facing & 7) * kF2PageBytes, kF2PageBytes);
        draw_pixels(g, 0, page, 32, 32, 32, sx, sy, true, 7);
        mark_dirty(g, sx, sy, 32, 32);
      }
    }
  }
  report_palette_change(ctx);
  // The minimap of view mode 0 is not drawn; it is only noted once.
  if (st.view_mode == 0) fervane2_note_once(ctx, host, st, "J: minimap");
}

VmResult fervane2_cmd_j(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  auto v = read_cali_values<2>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  fervane2_trace(ctx, host, fervane2_text("J ", {(*v)[0], (*v)[1]}, ":"));
  fervane2_draw_view(ctx, host, st, (*v)[0], (*v)[1]);
  return {};
}

// n 50 cuts eight 32 x 32 sprite pages from the first sheet row. n 53 with tile_set above 0
// replaces four tile pages from 124 + 4 * tile_set, so tile_set 2 replaces 132 to 135. Every other
// n, including 53 with tile_set 0, fills 64 pages in row order from 0 (for 51), 64 (for 52) or
// 128. A missing CG only warns and changes nothing.
void fervane2_load_tiles(Interpreter& ctx, Fervane2State& st, uint16_t n, uint16_t m) {
  std::array<uint8_t, 48> colours{};
  std::optional<std::vector<uint8_t>> pic = fervane2_load_sheet_cg(ctx, m, &colours);
  if (!pic) {
    warn(ctx, "Y " + std::to_string(n) + ": CG " + std::to_string(m) + " is missing");
    return;
  }
  auto cut = [&](uint8_t* dst, int32_t c, int32_t r) {
    const int32_t x0 = 16 + 32 * c, y0 = 8 + 32 * r;
    for (int32_t row = 0; row < 32; ++row) {
      std::copy_n(pic->data() + size_t(y0 + row) * kF2SheetWidth + size_t(x0), 32, dst + size_t(row) * 32);
    }
  };
  if (n == 50) {
    for (int32_t c = 0; c < 8; ++c) cut(st.sprite_pages.data() + size_t(c) * kF2PageBytes, c, 0);
  } else if (n == 53 && st.tile_set > 0) {
    for (int32_t c = 0; c < 4; ++c) {
      const uint32_t page = 124u + 4u * st.tile_set + uint32_t(c);
      if (page < kF2TilePages) cut(st.tile_pages.data() + page * kF2PageBytes, c, 0);
    }
  } else {
    const uint32_t first = n == 51 ? 0 : n == 52 ? 64 : 128;
    for (int32_t r = 0; r < 8; ++r) {
      for (int32_t c = 0; c < 8; ++c) cut(st.tile_pages.data() + (first + 8u * r + c) * kF2PageBytes, c, r);
    }
  }
  if (n != 50) {
    st.saved_colours = colours;
    st.colours_saved = 1;
  }
  st.view_ready = 0;
}

bool fervane2_cells_from_page(Fervane2State& st, std::span<const uint8_t> page) {
  for (size_t i = 0; i < kF2Cells; ++i) {
    // Each cell is a little-endian word, so bytes 0x07 and 0x43 give 0x4307. Cells past the end of
    // a short page become 0.
    st.cells[i] = 2 * i + 1 < page.size() ? uint16_t(page[2 * i] | (page[2 * i + 1] << 8)) : 0;
  }
  return page.size() >= 2 * kF2Cells;
}

// view_ready is cleared so the next view reapplies the saved colours.
void fervane2_load_map_page(Interpreter& ctx, Fervane2State& st, uint16_t m) {
  st.view_ready = 0;
  DriArchive amap;
  dri_open(amap, *ctx.fs, "AMAP.DAT");
  const Bytes page = dri_get(amap, *ctx.fs, m);
  if (!fervane2_cells_from_page(st, page)) warn(ctx, "AMAP.DAT page " + std::to_string(m) + " is missing");
  // Both overlays and the fill tile are reset even when the page is missing, so a failed load
  // leaves an empty grid.
  std::fill(st.overlay_a.begin(), st.overlay_a.end(), uint8_t(0xFF));
  std::fill(st.overlay_b.begin(), st.overlay_b.end(), uint8_t(0xFF));
  st.fill_tile = 0xFF;
  if (st.view_mode == 0) fill_rect(*ctx.graphics, 0, 384, 8, 623, 231, 0);
}

}  // namespace tessel3
