// What kovent2 draws and how it reads directions: the map window (J), the
// lower picture slots (E), the automap grid, the cell highlight, the compass,
// lines, and the direction wait (K).
#include <algorithm>
#include <cstdlib>

#include "core/graphics/cg.h"
#include "core/graphics/draw.h"
#include "core/vorn/kovent2.h"

namespace tessel3 {

// Copies tile n from byte 1,024 n of the bank, so the see-through pass rewrites the copy and not
// the bank. Each replacement pixel is read from layer 0 at its own screen position before the blit
// covers it.
void kovent2_draw_tile(Interpreter& ctx, const Kovent2State& st, int64_t n, int64_t x, int64_t y, bool see_through) {
  if (n < 0 || n >= int64_t(Kovent2State::kTileCount)) return;
  // Anything wholly off the screen draws nothing; this also keeps the
  // coordinates inside 32 bits below.
  if (x <= -32 || y <= -32 || x >= kLayerWidth || y >= kLayerHeight) return;
  Graphics& g = *ctx.graphics;
  std::array<uint8_t, Kovent2State::kTileSize> tile;
  std::copy_n(st.tile_bank.begin() + n * int64_t(Kovent2State::kTileSize), tile.size(), tile.begin());
  if (see_through) {
    for (int64_t ty = 0; ty < 32; ++ty) {
      for (int64_t tx = 0; tx < 32; ++tx) {
        uint8_t& p = tile[size_t(ty * 32 + tx)];
        if ((p & 15) == 14) p = get_pixel(g, 0, int32_t(x + tx), int32_t(y + ty));
      }
    }
  }
  blit_rect(tile, 32, 32, 32, std::nullopt, g.layers[0], kLayerWidth, kLayerWidth, kLayerHeight, int32_t(x),
            int32_t(y), false, 0);
  mark_dirty(g, int32_t(x), int32_t(y), 32, 32);
  g.dirty = true;
}

// Inverts bit 3 of every pixel in the 32 x 32 block of 0-based grid cell (c, r), clipped to the
// layer. The same call twice restores the screen, and choose_cell uses this as its highlight.
void kovent2_draw_map_cell(Interpreter& ctx, int32_t c, int32_t r) {
  if (c < 0 || r < 0) return;
  Graphics& g = *ctx.graphics;
  const int64_t left = kKovent2AreaX + 32 * int64_t(c), top = kKovent2AreaY + 32 * int64_t(r);
  if (left >= kLayerWidth || top >= kLayerHeight) return;
  for (int64_t y = top; y < top + 32 && y < kLayerHeight; ++y) {
    for (int64_t x = left; x < left + 32 && x < kLayerWidth; ++x) g.layers[0][size_t(y * kLayerWidth + x)] ^= 8;
  }
  mark_dirty(g, int32_t(left), int32_t(top), 32, 32);
  g.dirty = true;
}

// Draws a Bresenham line on layer 0 with both ends included. err tracks the offset from the true
// line, so each step moves in x, y or both. Pixels off the layer are skipped while the walk goes
// on.
void draw_line(Interpreter& ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t colour) {
  Graphics& g = *ctx.graphics;
  const int64_t dx = std::abs(int64_t(x1) - x0), dy = std::abs(int64_t(y1) - y0);
  const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx - dy;
  int64_t x = x0, y = y0;
  for (;;) {
    if (x >= 0 && y >= 0 && x < kLayerWidth && y < kLayerHeight) {
      g.layers[0][size_t(y * kLayerWidth + x)] = colour;
      mark_dirty(g, int32_t(x), int32_t(y), 1, 1);
      g.dirty = true;
    }
    if (x == x1 && y == y1) break;
    const int64_t e2 = 2 * err;
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
  }
}

// Draws the box (510, 20) to (610, 120), split by its diagonals into four triangles. The triangle
// for facing is filled in colour 4: 1 top, 2 bottom, 4 left, 8 right, matching pointer_direction.
// A small diamond around the centre (560, 70) is drawn last.
void kovent2_draw_compass(Interpreter& ctx, const Kovent2State& st) {
  Graphics& g = *ctx.graphics;
  fill_rect(g, 0, 510, 20, 610, 120, 1);
  draw_box(g, 0, 510, 20, 610, 120, 2);
  draw_line(ctx, 510, 20, 610, 120, 2);
  draw_line(ctx, 610, 20, 510, 120, 2);
  switch (st.facing) {
    case 1:
      // The rows narrow toward the centre, staying one pixel inside the border and the diagonals:
      // row 21 runs from x 512 to 608, and row 68 only from 559 to 561.
      for (int32_t y = 21; y <= 68; ++y) draw_line(ctx, y + 491, y, 629 - y, y, 4);
      break;
    case 2:
      for (int32_t y = 119; y >= 72; --y) draw_line(ctx, 631 - y, y, y + 489, y, 4);
      break;
    case 4:
      // Columns 511 to 558 fill the left triangle the same way; column 511 runs from y 22 to 118.
      for (int32_t x = 511; x <= 558; ++x) draw_line(ctx, x, x - 489, x, 629 - x, 4);
      break;
    case 8:
      for (int32_t x = 609; x >= 562; --x) draw_line(ctx, x, 631 - x, x, x - 491, 4);
      break;
    default:
      break;
  }
  draw_line(ctx, 560, 61, 551, 70, 2);
  draw_line(ctx, 551, 70, 560, 79, 2);
  draw_line(ctx, 560, 79, 569, 70, 2);
  draw_line(ctx, 569, 70, 560, 61, 2);
}

// Gives every cell without a reach bit room tile 8 + fog, then draws each active-list unit
// see-through with tile 45 + value. Normally unit cells are skipped in the first pass; with
// reach_stale set, all 66 cells are redrawn. cursor ends at (10, 5), and step_value at the last
// unit's tile.
void kovent2_update_automap(Kovent2State& st, Interpreter& ctx, uint16_t fog) {
  st.reach.fill(0);
  const std::vector<Kovent2Object> units = kovent2_object_list(st);
  if (st.reach_stale == 0) {
    for (const Kovent2Object& o : units) kovent2_set_reach_bit(st, o.x, o.y, true);
  }
  st.reach_stale = 0;
  for (int32_t y = 1; y <= kKovent2GridH; ++y) {
    for (int32_t x = 1; x <= kKovent2GridW; ++x) {
      if (kovent2_reach_bit(st, x, y)) continue;
      kovent2_draw_tile(ctx, st, 8 + int64_t(fog), kKovent2AreaX + 32 * (x - 1), kKovent2AreaY + 32 * (y - 1), false);
    }
  }
  const auto& list = kovent2_active_list(st);
  for (int32_t r = 0; r < kKovent2GridH; ++r) {
    for (int32_t c = 0; c < kKovent2GridW; ++c) {
      st.cursor_x = c;
      st.cursor_y = r;
      const Kovent2Object* o = kovent2_find_object(list, c + 1, r + 1);
      if (!o) continue;
      st.step_value = uint16_t(o->value + 45);
      kovent2_draw_tile(ctx, st, 45 + int64_t(o->value), kKovent2AreaX + 32 * c, kKovent2AreaY + 32 * r, true);
    }
  }
}

// ---- J ------------------------------------------------------------------------------

HookResult kovent2_cmd_j(Interpreter& ctx, EngineHost& host) {
  if (!ctx.kovent2) return std::nullopt;
  auto v = read_cali_values<2>(ctx);
  if (!v) return VmResult(std::unexpected(std::move(v.error())));
  const auto [x, y] = *v;
  kovent2_trace(ctx, host, "J " + kovent2_join({x, y}) + ":");
  Kovent2State& st = *ctx.kovent2;
  st.sel_x = x;
  st.sel_y = y;
  st.view_set = 1;
  st.view_x = x;
  st.view_y = y;
  // Shows the 11 x 9 window of map columns x - 5 to x + 5 and rows y - 4 to y + 4, using list A.
  // Cells off the 100 x 100 map show fill_cell. The two buffers alternate, so only cells whose
  // byte differs from the previous J are redrawn.
  st.use_grid_list = 0;
  st.window_parity = st.window_parity == 0 ? 1 : 0;
  auto& fresh = st.window_parity == 0 ? st.window_a : st.window_b;
  const auto& old = st.window_parity == 0 ? st.window_b : st.window_a;
  for (int64_t m = 0; m < 9; ++m) {
    for (int64_t k = 0; k < 11; ++k) {
      const int64_t mx = int64_t(x) - 5 + k, my = int64_t(y) - 4 + m;
      const bool on_map = mx >= 0 && mx <= 99 && my >= 0 && my <= 99;
      fresh[size_t(11 * m + k)] = on_map ? st.cells[size_t(mx + 100 * my)] : st.fill_cell;
    }
  }
  for (int64_t m = 0; m < 9; ++m) {
    for (int64_t k = 0; k < 11; ++k) {
      const size_t i = size_t(11 * m + k);
      const int64_t sx = kKovent2AreaX + 32 * k, sy = kKovent2AreaY + 32 * m;
      const int64_t mx = int64_t(x) - 5 + k, my = int64_t(y) - 4 + m;
      if (st.no_explore == 0) {
        // n is (mx + 5) + 110 (my + 4); for a J at (50, 50), window cell (k, m) sets bit 50 + k +
        // 110 (50 + m). Bits past the 1,514 bytes are dropped.
        const int64_t n = (int64_t(x) + k) + 110 * (int64_t(y) + m);
        if (n / 8 < int64_t(st.explored.size())) st.explored[size_t(n / 8)] |= uint8_t(0x80 >> (n % 8));
      }
      // Redraws only changed bytes, with tile 8 + the room code in bits 0 to 4.
      if (fresh[i] != old[i]) kovent2_draw_tile(ctx, st, 8 + (fresh[i] & 31), sx, sy, false);
      if (mx >= 0 && my >= 0) {
        if (const Kovent2Object* o = kovent2_find_object(st.map_objects, mx, my)) {
          // Storing 229 makes the next J's comparison redraw this cell, removing the overlay,
          // unless the map byte is also 229.
          fresh[i] = 229;
          kovent2_draw_tile(ctx, st, 8 + (o->value & 31), sx, sy, true);
        }
      }
      // Compares the cursor in map coordinates here and draws step_value as its tile;
      // kovent2_draw_tile ignores a value past the bank.
      if (mx == st.cursor_x && my == st.cursor_y) {
        fresh[i] = 229;
        kovent2_draw_tile(ctx, st, st.step_value, sx, sy, true);
      }
    }
  }
  report_palette_change(ctx);
  return VmResult{};
}

// ---- E ------------------------------------------------------------------------------

HookResult kovent2_cmd_e(Interpreter& ctx, EngineHost& host) {
  // A nonzero c first draws picture c with key -1 at (144 or, for nonzero s, 400, 201). Then t 1
  // to 99 draws object tile 45 + t see-through at (176 + 256 s, 251), and t 100 or more draws
  // picture t with key 14.
  if (!ctx.kovent2) return std::nullopt;
  auto v = read_cali_values<3>(ctx);
  if (!v) return VmResult(std::unexpected(std::move(v.error())));
  const auto [t, c, s] = *v;
  kovent2_trace(ctx, host, "E " + kovent2_join({t, c, s}) + ":");
  Kovent2State& st = *ctx.kovent2;
  Graphics& g = *ctx.graphics;
  const int32_t slot_x = s != 0 ? 400 : 144;
  auto draw_cg = [&](uint16_t n, int32_t key) {
    if (std::optional<Image> img = load_cg(g, *ctx.fs, n, key, 1)) draw_image(g, 0, *img, std::nullopt, slot_x, 201);
    report_palette_change(ctx);
  };
  if (c != 0) draw_cg(c, -1);
  if (t < 100) {
    if (t != 0) kovent2_draw_tile(ctx, st, 45 + int64_t(t), 176 + 256 * int64_t(s), 251, true);
  } else {
    draw_cg(t, 14);
  }
  return VmResult{};
}

// ---- K ------------------------------------------------------------------------------

namespace {

// Inside the window, with a view set and the cursor within the view's 11 x 9 cells, this points
// from the centre of the cursor's cell to the pointer; the view centre cell is (320, 152). The
// larger of |dx| and |dy| decides, ties go left or right, and the exact centre gives 0.
uint16_t pointer_direction(const Kovent2State& st, const PointerPosition& p) {
  const bool in_window = p.x >= 144 && p.x <= 495 && p.y >= 8 && p.y <= 295;
  const int64_t ox = int64_t(st.cursor_x) - st.view_x, oy = int64_t(st.cursor_y) - st.view_y;
  if (in_window && st.view_set == 1 && std::abs(ox) <= 5 && std::abs(oy) <= 4) {
    const int64_t dx = p.x - (320 + 32 * ox), dy = p.y - (152 + 32 * oy);
    if (dx == 0 && dy == 0) return 0;
    if (std::abs(dy) > std::abs(dx)) return dy > 0 ? 2 : 1;
    return dx > 0 ? 8 : 4;
  }
  const int64_t u = int64_t(p.x) - 510;
  const bool below_a = u < int64_t(p.y) - 20, above_b = u < 120 - int64_t(p.y);
  // Elsewhere on the screen the compass diagonals decide. A point left of both is 4; below the
  // (510, 20)-(610, 120) line only is 2; above the other line only is 1; otherwise 8. For example,
  // (520, 70) gives u 10, under both 50 and 50, so 4.
  if (below_a && above_b) return 4;
  if (below_a) return 2;
  if (above_b) return 1;
  return 8;
}

}  // namespace

// Waits 18 x k_delay ms, then polls until a code is taken and stores it in variable 1. The codes
// are 1, 2, 4 or 8 from keys or a left click, 32 for the right button and 48 for both. The compass
// block is saved and drawn on the first K and redrawn whenever the direction changes.
HookResult kovent2_cmd_k(Interpreter& ctx, EngineHost& host) {
  if (!ctx.kovent2) return std::nullopt;
  Kovent2State& st = *ctx.kovent2;
  wait_ms(ctx, host, 18u * st.k_delay);
  if (!st.compass_under) {
    st.compass_under = capture_rect(*ctx.graphics, 504, 20, 112, 101);
    kovent2_draw_compass(ctx, st);
  }
  uint16_t result = 0;
  while (!ctx.quit) {
    const PointerPosition p = poll_pointer(ctx, host);
    const uint16_t m = pointer_direction(st, p);
    if (m != st.facing) {
      st.facing = m;
      kovent2_draw_compass(ctx, st);
    }
    const MouseButtons mb = host.mouse_buttons();
    uint32_t code = 0;
    if (mb.left && mb.right) {
      code = 48;
    } else if (mb.right) {
      code = 32;
    } else if (mb.left) {
      code = m;
    } else {
      const uint32_t keys = poll_input_keys(ctx, host, true) & 0xFF;
      // These four exact key states count as no input.
      code = (keys == 0x10 || keys == 0x70 || keys == 0x90 || keys == 0xF0) ? 0 : keys & 0x7F;
    }
    const uint32_t now = host.now_ms();
    if (code == 0) {
      st.k_repeating = 0;
    } else if (!(st.k_repeating && int32_t(now - uint32_t(st.k_repeat_due)) < 0)) {
      // Codes under 16 keep only their lowest set bit, so 6 becomes 2; larger codes lose their low
      // four bits, so 0x23 becomes 0x20.
      uint32_t w = code < 16 ? (code & (~code + 1)) : (code & 0xFFF0);
      if (w == 64) w = 48;
      // Codes from 16 to 31 are refused, and so are codes with none of the low six bits set, such
      // as 0 from a left click on the cursor's centre.
      if (!((w >= 16 && w <= 31) || (w & 0x3F) == 0)) {
        st.k_repeat_due = int32_t(now + (st.k_repeating ? 120 : 300));
        st.k_repeating = 1;
        result = uint16_t(w & 0x3F);
        ctx.variables[1] = result;
        break;
      }
    }
    pump_and_wait(ctx, host, 16);
  }
  kovent2_trace(ctx, host, "K: " + std::to_string(result));
  return VmResult{};
}

}  // namespace tessel3
