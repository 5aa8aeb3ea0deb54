// tarlow_vesk: the map view of command J (composed off-screen, scrolled by
// one cell at a time), the minimap and its blinking figure dot, and the CG
// resources they draw from.
#include <cstdlib>

#include "core/graphics/cg.h"
#include "core/graphics/draw.h"
#include "core/graphics/overlay.h"
#include "core/vorn/tarlow_vesk_internal.h"

namespace tessel3 {

using namespace tarlow;

namespace {

// Palette index used as the colour key for map CGs, tiles, swatches and the sprite.
constexpr uint8_t kSeeThrough = 7;

std::string rect_error(int32_t x, int32_t y, int32_t w, int32_t h, const Image& cg) {
  return "map resource error: (" + std::to_string(x) + "," + std::to_string(y) + ")+" + std::to_string(w) + "x" +
         std::to_string(h) + " outside CG " + std::to_string(cg.w) + "x" + std::to_string(cg.h);
}

// Tiles 0 to 191 fall into three banks of 64; tile 130 uses bank 2. Returns null past 191 or when
// that bank is not loaded.
Image* sheet_of(TarlowVeskState& st, uint32_t t) {
  if (t >= 192) return nullptr;
  std::optional<Image>& s = st.tile_cgs[t / 64];
  return s ? &*s : nullptr;
}

// Each tile has a 2×2 minimap swatch below y 256 of its sheet; tile 75 maps to (6, 258).
int32_t swatch_x(uint32_t u) { return int32_t(2 * (u % 8)); }
int32_t swatch_y(uint32_t u) { return int32_t(256 + 2 * ((u / 8) % 8)); }

// Each bitmap row is 14 bytes, most significant bit first; cell (10, 2) is byte 29, mask 0x20.
void set_block_bit(TarlowMapBlock& block, int32_t x, int32_t y) {
  block[size_t(14 * y + x / 8)] |= uint8_t(0x80 >> (x % 8));
}

bool block_bit(const TarlowMapBlock& block, int32_t x, int32_t y) {
  return (block[size_t(14 * y + x / 8)] & (0x80 >> (x % 8))) != 0;
}

// The object shown for a cell on the minimap: overlay B, else overlay A, else
// the tile; 255 when none.
uint32_t minimap_object(const TarlowVeskState& st, size_t i) {
  if (st.overlay_b[i] != 0xFF) return st.overlay_b[i];
  if (st.overlay_a[i] != 0xFF) return st.overlay_a[i];
  return st.cells[i] & 0xFF;
}

// Every explored cell of the current map as its swatch.
void redraw_minimap(TarlowVeskState& st, Interpreter& ctx) {
  // Copies each swatch's raw pixels straight into layer 0 at (392 + 2x, 24 + 2y), so no colour key
  // applies even though the sheet's flags are set.
  Graphics& g = *ctx.graphics;
  clear_minimap(ctx);
  const TarlowMapBlock& block = tarlow_vesk_current_map_block(st);
  uint8_t* layer = g.layer(0);
  for (int32_t y = 0; y < kTarlowGridSide; ++y) {
    for (int32_t x = 0; x < kTarlowGridSide; ++x) {
      if (!block_bit(block, x, y)) continue;
      const uint32_t u = minimap_object(st, size_t(x + 100 * y));
      if (u > 191) continue;
      Image* sheet = sheet_of(st, u);
      if (!sheet) continue;
      const int32_t sx = swatch_x(u), sy = swatch_y(u);
      // rows_present can be smaller than h, so the swatch rows must also be decoded.
      if (sheet->w < sx + 2 || sheet->h < sy + 2 || sheet->rows_present() < sy + 2) {
        warn(ctx, rect_error(sx, sy, 2, 2, *sheet));
        continue;
      }
      sheet->transparent = false;
      sheet->transparent_colour = kSeeThrough;
      const int32_t dx = 392 + 2 * x, dy = 24 + 2 * y;
      for (int32_t r = 0; r < 2; ++r) {
        for (int32_t c = 0; c < 2; ++c) {
          layer[size_t(dy + r) * kLayerWidth + size_t(dx + c)] = sheet->pixels[size_t(sy + r) * sheet->w + size_t(sx + c)];
        }
      }
      // Text overlays under the new 2×2 dot are removed so they do not cover it.
      if (!g.overlays[0].empty()) remove_text_overlays_in_rect(g, 0, dx, dy, 2, 2);
    }
  }
  mark_dirty(g, 392, 24, 200, 200);
}

// Blacks out a 32×32 block of the view, clipped to the view image.
void fill_view_block(Image& view, int32_t x, int32_t y) {
  for (int32_t r = 0; r < 32; ++r) {
    const int32_t yy = y + r;
    if (yy < 0 || yy >= view.h) continue;
    for (int32_t c = 0; c < 32; ++c) {
      const int32_t xx = x + c;
      if (xx >= 0 && xx < view.w) view.pixels[size_t(yy) * view.w + size_t(xx)] = 0;
    }
  }
}

// Truncation makes negative shifts mirror positive ones: -64 / 5 gives -12, not -13.
int32_t trunc_div(int32_t a, int32_t b) { return a / b; }  // C++ truncates toward zero

}  // namespace

// CG 0 gives an empty result without an error; a missing CG page is a VmError.
std::expected<std::optional<Image>, VmError> tarlow_vesk_load_map_cg(Interpreter& ctx, int32_t n) {
  if (n == 0) return std::optional<Image>{};
  std::optional<Image> img = load_cg(*ctx.graphics, *ctx.fs, n, kSeeThrough, ctx.cg_flags);
  if (!img) return vm_fail("map resource error: CG page " + std::to_string(n) + " not available");
  return img;
}

// The sums use 64-bit arithmetic so that large sizes cannot overflow. A passing check also sets
// the sheet's transparency flags, so it must run before each draw.
bool tarlow_vesk_check_cg_rect(Interpreter& ctx, Image& cg, int32_t x, int32_t y, int32_t w, int32_t h,
                               bool see_through) {
  const bool inside = x >= 0 && y >= 0 && int64_t(x) + w <= cg.w && int64_t(y) + h <= cg.h;
  if (!inside) {
    warn(ctx, rect_error(x, y, w, h, cg));
    return false;
  }
  cg.transparent = see_through;
  cg.transparent_colour = kSeeThrough;
  return true;
}

void tarlow_vesk_draw_map_tile(TarlowVeskState& st, Interpreter& ctx, uint32_t t, int32_t x, int32_t y,
                               bool see_through) {
  Image* sheet = sheet_of(st, t);
  if (!sheet) {
    warn(ctx, "map tile " + std::to_string(t) + " has no loaded bank");
    return;
  }
  // Tile 75 is read from (96, 32) of its bank's sheet.
  const int32_t sx = int32_t(32 * (t % 8)), sy = int32_t(32 * ((t / 8) % 8));
  if (!tarlow_vesk_check_cg_rect(ctx, *sheet, sx, sy, 32, 32, see_through)) return;
  if (sheet->pixels.empty()) return;
  Image& view = st.view_image;
  blit_rect(sheet->pixels, sheet->w, sheet->w, sheet->rows_present(), ImageRect{sx, sy, 32, 32}, view.pixels,
            view.w, view.w, view.h, x, y, see_through, kSeeThrough);
}

// Takes the new view centre, composes the visible cells into view_image, updates the minimap, then
// shows n frames over about h ms. Finally it records the view and figure positions that the next
// call compares against.
VmResult tarlow_vesk_cmd_j(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<2>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, y] = *v;
  trace(ctx, host, "J", {x, y});
  Graphics& g = *ctx.graphics;

  st.view_x = x;
  st.view_y = y;
  // After a full redraw, the pixel saved under the blinking dot is stale, so blink must not
  // restore it.
  if (st.redraw) st.blink_unsaved = 1;

  // The figure's step counts only when the sprite was shown both last time and now.
  int32_t dx = int32_t(st.view_x) - st.prev_view_x, dy = int32_t(st.view_y) - st.prev_view_y;
  int32_t px = 0, py = 0;
  if (st.had_sprite && st.facing != 255) {
    px = int32_t(st.pos_x) - st.prev_pos_x;
    py = int32_t(st.pos_y) - st.prev_pos_y;
  }
  auto small = [](int32_t a) { return a >= -1 && a <= 1; };
  // Scrolling is smooth only for steps of at most one cell, when smooth_ok is set and no redraw is
  // pending; otherwise the view jumps.
  if (!(small(dx) && small(dy) && small(px) && small(py) && st.smooth_ok && !st.redraw)) dx = dy = px = py = 0;

  // One extra column or row is composed on the side being left. With dx = 1 there are 12 columns
  // from view_x - 6, which covers both the old and the new window.
  const int32_t cols = 11 + std::abs(dx), rows = 9 + std::abs(dy);
  const int32_t first_col = int32_t(st.view_x) - 5 - std::max(dx, 0);
  const int32_t first_row = int32_t(st.view_y) - 4 - std::max(dy, 0);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t cx = first_col + c, cy = first_row + r;
      // Cells outside the grid show fill_tile and no overlays.
      uint32_t tile = st.fill_tile, a = 255, b = 255;
      if (cx >= 0 && cx < kTarlowGridSide && cy >= 0 && cy < kTarlowGridSide) {
        const size_t i = size_t(cx + 100 * cy);
        tile = st.cells[i] & 0xFF;
        a = st.overlay_a[i];
        b = st.overlay_b[i];
      }
      const int32_t ix = 32 * c, iy = 32 * r;
      // The base tile and overlay A are drawn opaque and overlay B uses the colour key; a tile of
      // 255, or hidden tiles, give a black block.
      if (tile != 255 && st.tiles_visible) {
        tarlow_vesk_draw_map_tile(st, ctx, tile, ix, iy, false);
      } else {
        fill_view_block(st.view_image, ix, iy);
      }
      if (a != 255) tarlow_vesk_draw_map_tile(st, ctx, a, ix, iy, false);
      if (b != 255) tarlow_vesk_draw_map_tile(st, ctx, b, ix, iy, true);
    }
  }

  if (st.minimap_on) {
    if (st.redraw) redraw_minimap(st, ctx);
    st.blink_x = st.view_x;
    st.blink_y = st.view_y;
    TarlowMapBlock& block = tarlow_vesk_current_map_block(st);
    for (int32_t cy = int32_t(st.view_y) - 4; cy <= int32_t(st.view_y) + 4; ++cy) {
      for (int32_t cx = int32_t(st.view_x) - 5; cx <= int32_t(st.view_x) + 5; ++cx) {
        if (cx < 0 || cx >= kTarlowGridSide || cy < 0 || cy >= kTarlowGridSide) continue;
        const size_t i = size_t(cx + 100 * cy);
        uint32_t u = st.overlay_b[i];
        if (u == 255) {
          // Without show_unmarked, cells that have no overlay B are neither marked explored nor
          // drawn.
          if (!st.show_unmarked) continue;
          u = st.overlay_a[i];
          if (u == 255) u = st.cells[i] & 0xFF;
        }
        set_block_bit(block, cx, cy);
        Image* sheet = u < 192 ? sheet_of(st, u) : nullptr;
        if (!sheet) continue;
        const int32_t sx = swatch_x(u), sy = swatch_y(u);
        if (tarlow_vesk_check_cg_rect(ctx, *sheet, sx, sy, 2, 2, false)) {
          draw_image(g, 0, *sheet, ImageRect{sx, sy, 2, 2}, 392 + 2 * cx, 24 + 2 * cy);
        }
      }
    }
  }

  // h is the scroll time in ms and n is the frame count, h / 16 clamped to 2 to 32; speed 6 gives
  // h = 100 and n = 6.
  const uint32_t h = uint32_t(uint64_t(st.speed) * 1000 / 60);
  const int32_t n = std::clamp<int32_t>(int32_t(h / 16), 2, 32);
  // Offset of the 352×288 (11 × 9 cell) window inside view_image; it is 0 when nothing moves,
  // because first_col is then view_x - 5.
  const int32_t ox = 32 * (int32_t(st.view_x) - first_col) - 160;
  const int32_t oy = 32 * (int32_t(st.view_y) - first_row) - 128;
  // Screen position of the figure, which sits 16, 8 inside the window.
  const int32_t fx = 32 * (int32_t(st.pos_x) - first_col) + 16 - ox;
  const int32_t fy = 32 * (int32_t(st.pos_y) - first_row) + 8 - oy;
  const uint32_t t0 = now32(host);
  for (int32_t k = 0; k < n && !ctx.quit; ++k) {
    const int32_t m = n - 1 - k;
    // Frame k lags by m / n of a cell and the last frame has m = 0; with dx = 1 and n = 4 the
    // first frame reads from ox - 24.
    draw_image(g, 0, st.view_image, ImageRect{ox - trunc_div(32 * dx * m, n), oy - trunc_div(32 * dy * m, n), 352, 288},
               16, 8);
    if (st.facing != 255) {
      if (st.facing > 7 || !st.sprite_cg) {
        warn(ctx, "map sprite frame " + std::to_string(st.facing) + " has no loaded CG");
      } else {
        // The sprite follows the view's lag minus its own step, so it glides by its own movement.
        const int32_t sx = fx + trunc_div(32 * dx * m, n) - trunc_div(32 * px * m, n);
        const int32_t sy = fy + trunc_div(32 * dy * m, n) - trunc_div(32 * py * m, n);
        // Clipped to the view area on screen, from 16 to 367 and 8 to 295; facing selects a
        // 32-pixel column of the sprite CG.
        const int32_t x0 = std::max(sx, 16), y0 = std::max(sy, 8);
        const int32_t x1 = std::min(sx + 31, 367), y1 = std::min(sy + 31, 295);
        if (x0 <= x1 && y0 <= y1) {
          const int32_t fx0 = 32 * st.facing + (x0 - sx), fy0 = y0 - sy;
          if (tarlow_vesk_check_cg_rect(ctx, *st.sprite_cg, fx0, fy0, x1 - x0 + 1, y1 - y0 + 1, true)) {
            draw_image(g, 0, *st.sprite_cg, ImageRect{fx0, fy0, x1 - x0 + 1, y1 - y0 + 1}, x0, y0);
          }
        }
      }
    }
    // Deadlines are measured from t0, so delays do not add up; a late frame does not wait.
    const uint32_t due = t0 + uint32_t((uint64_t(k) + 1) * h / uint32_t(n));
    const uint32_t now = now32(host);
    if (before(now, due)) pump_and_wait(ctx, host, due - now);
  }

  st.redraw = 0;
  st.prev_view_x = st.view_x;
  st.prev_view_y = st.view_y;
  st.prev_pos_x = st.pos_x;
  st.prev_pos_y = st.pos_y;
  st.had_sprite = st.facing != 255 ? 1 : 0;
  st.smooth_ok = 1;
  return {};
}

// When the dot moves, the saved colour is put back at its old place and the colour under the new
// place is saved. The dot then flips colour (XOR 15) once per period; speed 6 gives (6000 + 10000)
// / 60 = 266 ms.
void tarlow_vesk_blink(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  if (!st.blink_on || st.blink_x > 99 || st.blink_y > 99) return;
  Graphics& g = *ctx.graphics;
  auto dot = [](uint16_t c, int32_t base) { return base + 2 * int32_t(c); };
  if (st.blink_x != st.blink_drawn_x || st.blink_y != st.blink_drawn_y) {
    if (!st.blink_unsaved) {
      const int32_t ox = dot(st.blink_drawn_x, 392), oy = dot(st.blink_drawn_y, 24);
      fill_rect(g, 0, ox, oy, ox + 1, oy + 1, st.blink_saved_colour);
    }
    st.blink_drawn_x = st.blink_x;
    st.blink_drawn_y = st.blink_y;
    st.blink_saved_colour = get_pixel(g, 0, dot(st.blink_x, 392), dot(st.blink_y, 24));
    st.blink_unsaved = 0;
  }
  const uint32_t t = now32(host);
  // The first call after blink_armed is cleared draws at once instead of waiting.
  if (st.blink_armed && before(t, uint32_t(st.blink_due))) return;
  st.blink_armed = 1;
  const uint32_t period = uint32_t((uint64_t(st.speed) * 1000 + 10000) / 60);
  st.blink_due = int32_t(period < 1 ? t : t + period);
  st.blink_colour ^= 15;
  const int32_t x = dot(st.blink_x, 392), y = dot(st.blink_y, 24);
  fill_rect(g, 0, x, y, x + 1, y + 1, st.blink_colour);
}

}  // namespace tessel3
