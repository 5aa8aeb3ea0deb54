// brisk4: the state, the two window layouts, the saved screen strips, the
// hook of the step, and the commands D K N O T.
#include "core/vorn/brisk4.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/graphics/cg.h"
#include "core/graphics/draw.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace {

// Tile positions come from 16-bit operands and can lie far off the screen;
// they are worked out in 64 bits and clamped to a range the drawing clips
// away, never wrapped.
constexpr int64_t kCoordLimit = int64_t(1) << 24;
// For example, a tile origin of 70,000,000 becomes 16,777,216, which lies off any screen.
int32_t coord(int64_t v) { return int32_t(std::clamp<int64_t>(v, -kCoordLimit, kCoordLimit)); }

// "D 1,2,3:" from a letter and the values.
std::string command_text(char letter, std::initializer_list<uint32_t> values) {
  // For example, ('D', {0, 5, 2}) gives "D 0,5,2:".
  std::string out(1, letter);
  bool first = true;
  for (uint32_t v : values) {
    out += first ? ' ' : ',';
    out += std::to_string(v);
    first = false;
  }
  out += ':';
  return out;
}

void trace(Interpreter& ctx, EngineHost& host, const std::string& text) {
  if (ctx.trace()) log_line(ctx, host, text);
}

// True while `due` lies ahead of `now` on the wrapping 32-bit clock.
bool before(uint32_t now, int32_t due) { return int32_t(now - uint32_t(due)) < 0; }

void restore_strips(Brisk4State& st, Graphics& gfx) {
  // The strips are moved out and the optional reset before drawing, so a second call draws
  // nothing; strips[0] is drawn first.
  if (!st.saved_strips) return;
  std::array<Image, 2> strips = std::move(*st.saved_strips);
  st.saved_strips.reset();
  draw_stored_image(gfx, strips[0]);
  draw_stored_image(gfx, strips[1]);
}

// One figure step's wait: 18 ms per speed unit, in 16 ms polls.
void step_wait(Interpreter& ctx, EngineHost& host, int64_t units) {
  // For example, speed 5 waits 90 ms, and zero or negative units do not wait.
  if (units <= 0) return;
  wait_ms(ctx, host, uint32_t(18 * units));
}

// Copies `src` into `dst` at (ox, oy) (dst coordinates), with the source's
// see-through colour; what falls outside dst is skipped.
void blit_into(Image& dst, const Image& src, int64_t ox, int64_t oy) {
  const int32_t rows = src.rows_present();
  // Clipping uses the destination's present rows; the source's transparent colour is skipped.
  if (rows <= 0 || dst.rows_present() <= 0) return;
  blit_rect(src.pixels, src.w, src.w, rows, std::nullopt, dst.pixels, dst.w, dst.w, dst.rows_present(), coord(ox),
            coord(oy), src.transparent, src.transparent_colour);
}

void capture_tile(Brisk4State& st, Interpreter& ctx, EngineHost& host, int64_t x, int64_t y, uint32_t direction) {
  Graphics& gfx = *ctx.graphics;
  Image under = capture_rect(gfx, coord(brisk4_tile_origin(x)), coord(brisk4_tile_origin(y)), kBrisk4TileSide,
                             kBrisk4TileSide);
  // under stays free of the figure: it is what draw_tile and the next walk frame put back.
  Image shown = under;
  // Only the low four bits choose the pattern. For example, O with m = 18 faces 2 and gets pattern
  // 1, and combined bits also get pattern 1.
  if (auto pattern = brisk4_pattern(st, brisk4_standing_pattern(direction & 15))) {
    brisk4_merge_pattern(shown, *pattern, 0, 0);
  }
  // The tile is stored and marked placed before drawing; the wait comes after the figure shows.
  st.stored_tile = std::move(under);
  st.tile_placed = 1;
  st.tile_x = int32_t(x);
  st.tile_y = int32_t(y);
  draw_stored_image(gfx, shown);
  step_wait(ctx, host, st.speed);
}

void draw_tile(Brisk4State& st, Interpreter& ctx, int64_t x, int64_t y) {
  // tile_placed is cleared even when no background is stored.
  st.tile_placed = 0;
  if (!st.stored_tile) return;
  // Drawing the stored background at the tile origin erases the figure.
  draw_image(*ctx.graphics, 0, *st.stored_tile, std::nullopt, coord(brisk4_tile_origin(x)),
             coord(brisk4_tile_origin(y)));
}

// O with m from 1 to 15: the figure walks one tile in four frames of 16
// pixels, each frame putting the screen under the previous frame back.
void walk(Brisk4State& st, Interpreter& ctx, EngineHost& host, int64_t x, int64_t y, uint16_t m) {
  Graphics& gfx = *ctx.graphics;
  int64_t dx = 0, dy = 0;
  // Left wins over right, right over up, and anything else moves down; for example, m = 5 moves
  // left and m = 3 moves up.
  if (m & 4) {
    dx = -16;
  } else if (m & 8) {
    dx = 16;
  } else if (m & 1) {
    dy = -16;
  } else {
    dy = 16;
  }
  // For example, m = 8 gives p = 10 and frames 9, 10, 11, 10; m = 2 gives frames 0, 1, 2, 1.
  const int p = (m == 1 || m == 2 || m == 4 || m == 8) ? brisk4_standing_pattern(m) : 1;
  const int frames[4] = {p - 1, p, p + 1, p};
  int64_t cx = brisk4_tile_origin(x), cy = brisk4_tile_origin(y);
  const int64_t s = st.speed;
  for (int k = 0; k < 4; ++k) {
    const int64_t nx = cx + dx, ny = cy + dy;
    const int64_t fx = std::min(cx, nx), fy = std::min(cy, ny);
    // The capture spans the old and the new position; moving right, it is 16 pixels wider than a
    // tile.
    Image frame = capture_rect(gfx, coord(fx), coord(fy), int32_t(kBrisk4TileSide + std::abs(dx)),
                               int32_t(kBrisk4TileSide + std::abs(dy)));
    // The previous frame's figure goes: the screen kept under it comes back.
    if (st.stored_tile) blit_into(frame, *st.stored_tile, cx - fx, cy - fy);
    // under is cut from the frame after the old background went back, so it holds the screen at
    // the new position without any figure.
    Image under;
    under.w = kBrisk4TileSide;
    under.h = kBrisk4TileSide;
    // Zeros stand where the frame has no rows.
    under.pixels.assign(size_t(kBrisk4TileSide) * kBrisk4TileSide, 0);
    under.palette = frame.palette;
    under.x = coord(nx);
    under.y = coord(ny);
    if (frame.rows_present() > 0) {
      blit_rect(frame.pixels, frame.w, frame.w, frame.rows_present(),
                ImageRect{int32_t(nx - fx), int32_t(ny - fy), kBrisk4TileSide, kBrisk4TileSide}, under.pixels,
                kBrisk4TileSide, kBrisk4TileSide, kBrisk4TileSide, 0, 0, false, 0);
    }
    st.stored_tile = std::move(under);
    // The pattern is merged only after under was copied out, so under keeps no figure.
    if (auto pattern = brisk4_pattern(st, frames[k])) brisk4_merge_pattern(frame, *pattern, nx - fx, ny - fy);
    draw_stored_image(gfx, frame);
    // The last frame waits two units less, never below zero; speed 5 gives 90, 90, 90 and 54 ms.
    step_wait(ctx, host, k < 3 ? s : std::max<int64_t>(s - 2, 0));
    cx = nx;
    cy = ny;
  }
  st.tile_placed = 1;
  // Each walk moves the recorded tile by one grid step, since dx / 16 is -1, 0 or 1.
  st.tile_x = coord(x + dx / 16);
  st.tile_y = coord(y + dy / 16);
}

// Keys of K with a click turned into a direction around the figure's tile.
uint32_t keys_with_click(Brisk4State& st, Interpreter& ctx, EngineHost& host) {
  uint32_t keys = poll_input_keys(ctx, host, true) & 0xFF;
  // A click counts only with the left button down and a placed tile.
  if (!host.mouse_buttons().left || st.tile_placed != 1) return keys;
  const PointerPosition p = poll_pointer(ctx, host);
  const int64_t left = brisk4_tile_origin(st.tile_x), top = brisk4_tile_origin(st.tile_y);
  uint32_t code;
  // A click inside the tile gives 0x10. Outside, the axis with the larger distance from the point
  // 32 pixels in from the tile's corner decides, and ties go horizontal. For example, 100 right
  // and 20 below gives 8.
  if (p.x >= left && p.x < left + kBrisk4TileSide && p.y >= top && p.y < top + kBrisk4TileSide) {
    code = 0x10;
  } else {
    const int64_t ex = p.x - (left + 32), ey = p.y - (top + 32);
    if (std::abs(ex) < std::abs(ey)) {
      code = ey > 0 ? 2 : 1;
    } else {
      code = ex > 0 ? 8 : 4;
    }
  }
  // The key's own 0x10 bit is replaced by the click's code.
  return (keys & ~uint32_t(0x10)) | code;
}

using Command = VmResult (*)(Brisk4State&, Interpreter&, EngineHost&);

HookResult lend(Interpreter& ctx, EngineHost& host, Command cmd) {
  // Without the state the byte is left unclaimed.
  if (!ctx.brisk4) return std::nullopt;
  return cmd(*ctx.brisk4, ctx, host);
}

}  // namespace

// ---- State and layouts -------------------------------------------------------

std::unique_ptr<Brisk4State> brisk4_state_new() { return std::make_unique<Brisk4State>(); }

void brisk4_set_layout_mode(Interpreter& ctx, uint16_t mode) {
  if (!ctx.brisk4) return;
  Brisk4State& st = *ctx.brisk4;
  static constexpr Brisk4Rect kLayouts[4] = {
      {103, 295, 631, 391}, {8, 324, 631, 391}, {8, 328, 631, 374}, {103, 295, 551, 391}};
  // A mode above 3 uses the fourth layout, but layout_mode keeps the value given.
  const Brisk4Rect r = kLayouts[std::min<size_t>(mode, 3)];
  // The windows start two rows above the text.
  for (WindowRecord& w : ctx.windows) window_set_rect(w, r.x0, r.y0 - 2, r.x1, r.y1, false, false);
  // The text cursor restarts at the layout's top-left, with no line height carried over.
  ctx.text_x = r.x0;
  ctx.line_start_x = r.x0;
  ctx.text_y = r.y0;
  ctx.line_height_max = 0;
  st.layout_mode = mode;
  st.layout_rect = r;
  // Strips saved under the old layout are discarded, so a later restore draws nothing.
  st.saved_strips.reset();
}

void brisk4_set_menu_windows(Interpreter& ctx, uint8_t flag) {
  if (flag != 0) {
    // The screen height minus one is clamped like a tile coordinate.
    const int32_t bottom = coord(int64_t(ctx.graphics->screen_height) - 1);
    for (WindowRecord& w : ctx.menu_windows) window_set_rect(w, 16, 342, 631, bottom, false, true);
    ctx.menu_text_size = 20;
  } else {
    for (WindowRecord& w : ctx.menu_windows) window_set_rect(w, 432, 32, 576, 292, true, true);
    ctx.menu_text_size = 16;
  }
}

void brisk4_restore_tiles(Interpreter& ctx) {
  if (ctx.brisk4) restore_strips(*ctx.brisk4, *ctx.graphics);
}

// ---- Tiles and patterns ------------------------------------------------------

int brisk4_standing_pattern(uint32_t direction) {
  // Single-bit directions map to their standing frames; anything else faces as direction 2 does.
  switch (direction) {
    case 1: return 7;
    case 2: return 1;
    case 4: return 4;
    case 8: return 10;
    default: return 1;
  }
}

std::optional<std::span<const uint8_t>> brisk4_pattern(const Brisk4State& st, int k) {
  const std::optional<std::vector<uint8_t>>& bank = st.pattern_banks[0];
  // The k-th pattern occupies kPatternSize bytes of bank 0. A missing bank, a negative k, or a
  // pattern past the bank's end gives nothing.
  if (!bank || k < 0) return std::nullopt;
  const size_t at = size_t(k) * Brisk4State::kPatternSize;
  if (at + Brisk4State::kPatternSize > bank->size()) return std::nullopt;
  return std::span<const uint8_t>(bank->data() + at, Brisk4State::kPatternSize);
}

void brisk4_merge_pattern(Image& image, std::span<const uint8_t> pattern, int64_t ox, int64_t oy) {
  const int64_t rows = image.rows_present();
  // Pattern cells falling outside the image are skipped, not wrapped.
  for (int64_t r = 0; r < kBrisk4TileSide; ++r) {
    const int64_t ty = oy + r;
    if (ty < 0 || ty >= rows) continue;
    for (int64_t c = 0; c < kBrisk4TileSide; ++c) {
      const int64_t tx = ox + c;
      if (tx < 0 || tx >= image.w) continue;
      const size_t from = size_t(r * kBrisk4TileSide + c);
      // A pattern shorter than a tile ends the merge there.
      if (from >= pattern.size()) return;
      const uint8_t v = pattern[from] & 15;
      // Value 7 is see-through. Other values replace only the low four bits of the pixel; its high
      // four bits stay.
      if (v == 7) continue;
      uint8_t& px = image.pixels[size_t(ty * image.w + tx)];
      px = uint8_t((px & 0xF0) | v);
    }
  }
}

void brisk4_capture_tile(Interpreter& ctx, EngineHost& host, uint16_t x, uint16_t y, uint16_t direction) {
  if (ctx.brisk4) capture_tile(*ctx.brisk4, ctx, host, x, y, direction);
}

void brisk4_draw_tile(Interpreter& ctx, uint16_t x, uint16_t y) {
  if (ctx.brisk4) draw_tile(*ctx.brisk4, ctx, x, y);
}

// ---- Commands ----------------------------------------------------------------

VmResult brisk4_cmd_d(Brisk4State& st, Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<3>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, a, b] = *v;
  trace(ctx, host, command_text('D', {x, a, b}));
  Graphics& gfx = *ctx.graphics;
  switch (x) {
    case 0: {
      // The CG is only decoded for its place and size; the screen there is
      // what the slot keeps.
      const std::optional<Image> cg = load_cg(gfx, *ctx.fs, a, -1, 0);
      // A CG that fails to load leaves the slot unchanged.
      if (!cg) return {};
      // A position set by D 3 replaces the CG's own position and stays set for later commands.
      const int32_t px = gfx.position_override ? gfx.position_override->x : cg->x;
      const int32_t py = gfx.position_override ? gfx.position_override->y : cg->y;
      // A slot number beyond the slots is ignored, after the CG was still loaded.
      if (b < st.cg_slots.size()) st.cg_slots[b] = capture_rect(gfx, px, py, cg->w, cg->h);
      return {};
    }
    case 1:
      // An empty slot draws nothing.
      if (b < st.cg_slots.size() && st.cg_slots[b]) draw_stored_image(gfx, *st.cg_slots[b]);
      return {};
    case 3:
      gfx.position_override = ScreenPosition{a, b};
      return {};
    default:
      return {};
  }
}

VmResult brisk4_cmd_t(Brisk4State& st, Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<3>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, y, value] = *v;
  trace(ctx, host, command_text('T', {x, y, value}));
  // Only the low byte of the value counts; 254 clears every mark and 255 clears one.
  const uint8_t t = uint8_t(value & 0xFF);
  if (t == 254) {
    st.marks.fill(Brisk4State::kNoMark);
    return {};
  }
  // The bounds check comes after 254, so clearing all marks works with any x and y.
  if (x >= kBrisk4GridWidth || y >= kBrisk4GridHeight) return {};
  // Marks are stored row by row, kBrisk4GridWidth to a row.
  st.marks[size_t(x + kBrisk4GridWidth * y)] = t == 255 ? Brisk4State::kNoMark : t;
  return {};
}

VmResult brisk4_cmd_n(Brisk4State& st, Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<2>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, y] = *v;
  // A cell outside the grid answers 0, 1, 0.
  uint16_t r1 = 0, r2 = 1, r3 = 0;
  if (x < kBrisk4GridWidth && y < kBrisk4GridHeight) {
    const size_t i = size_t(x + kBrisk4GridWidth * y);
    // A mark wins over the area map, and r2 then stays 1.
    if (st.marks[i] != Brisk4State::kNoMark) {
      r1 = st.marks[i];
      r3 = 1;
    } else {
      // The area word gives its low byte, bit 8 and bit 9.
      const uint16_t w = st.area_map[i];
      r1 = w & 0xFF;
      r2 = (w >> 8) & 1;
      r3 = (w >> 9) & 1;
    }
  }
  // The three results go to variables 1 to 3.
  ctx.variables[1] = r1;
  ctx.variables[2] = r2;
  ctx.variables[3] = r3;
  if (ctx.trace()) {
    log_line(ctx, host,
             "N " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(r1) + "," +
                 std::to_string(r2) + "," + std::to_string(r3));
  }
  return {};
}

VmResult brisk4_cmd_o(Brisk4State& st, Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<3>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, y, m] = *v;
  trace(ctx, host, command_text('O', {x, y, m}));
  // m = 0 places the figure facing as direction 2, and 100 does nothing. 1 to 15 walk, 16 to 31
  // place it facing m & 15, and 32 to 47 set speed 0 to 15. 48 to 63 copy the speed into variable
  // 0, and every other value takes the figure down.
  if (m == 0) {
    capture_tile(st, ctx, host, x, y, 2);
  } else if (m == 100) {
    // nothing
  } else if (m <= 15) {
    walk(st, ctx, host, x, y, m);
  } else if (m <= 31) {
    capture_tile(st, ctx, host, x, y, m);
  } else if (m <= 47) {
    st.speed = uint16_t(m - 32);
  } else if (m <= 63) {
    ctx.variables[0] = st.speed;
  } else {
    draw_tile(st, ctx, x, y);
  }
  return {};
}

VmResult brisk4_cmd_k(Brisk4State& st, Interpreter& ctx, EngineHost& host) {
  // Strips are put back once on entry, before the wait for keys.
  restore_strips(st, *ctx.graphics);
  while (!ctx.quit) {
    const uint32_t keys = keys_with_click(st, ctx, host);
    const uint32_t now = host.now_ms();
    // Releasing every key ends the repeat, so the next press answers at once.
    if (keys == 0) {
      st.repeating = 0;
      pump_and_wait(ctx, host, 16);
      continue;
    }
    // While the repeat time lies ahead, a held key is polled again without answering.
    if (st.repeating && before(now, st.repeat_due)) {
      pump_and_wait(ctx, host, 16);
      continue;
    }
    // A held key answers at once, again after 300 ms, then every 120 ms.
    st.repeat_due = int32_t(now + (st.repeating ? 120u : 300u));
    st.repeating = 1;
    // The answering keys go to variable 1.
    ctx.variables[1] = uint16_t(keys);
    if (ctx.trace()) log_line(ctx, host, "K: " + std::to_string(keys));
    return {};
  }
  // When quit is set, the command returns without setting variable 1.
  return {};
}

// ---- Hook of the step ----------------------------------------------------------

HookResult brisk4_try_command(Interpreter& ctx, EngineHost& host, uint8_t byte) {
  // Other bytes return nothing, so the step does not take them as brisk4 commands.
  switch (byte) {
    case 'D': return lend(ctx, host, brisk4_cmd_d);
    case 'K': return lend(ctx, host, brisk4_cmd_k);
    case 'N': return lend(ctx, host, brisk4_cmd_n);
    case 'O': return lend(ctx, host, brisk4_cmd_o);
    case 'T': return lend(ctx, host, brisk4_cmd_t);
    default: return std::nullopt;
  }
}

}  // namespace tessel3
