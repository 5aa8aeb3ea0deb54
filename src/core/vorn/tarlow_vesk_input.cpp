// tarlow_vesk: the input panels. The direction pad of K (walking, or a
// direction choice), the slot panel of I, the wait-mark choice of A and the
// transfer panel of Y 12. Each polls the host in 16 ms steps and ends its
// loops when the quit flag is set.
#include <cstdlib>

#include "core/graphics/draw.h"
#include "core/vorn/tarlow_vesk_internal.h"

namespace tessel3 {

using namespace tarlow;

namespace {

// True for exactly one of the four direction bits: 1 up, 2 down, 4 left, 8 right.
bool single_direction(uint32_t a) { return a == 1 || a == 2 || a == 4 || a == 8; }

// Moves the host pointer only when pointer warping is enabled; otherwise every warp in the panels
// does nothing.
void warp(Interpreter& ctx, EngineHost& host, int32_t x, int32_t y) {
  if (ctx.pointer_warp) host.warp_pointer(x, y);
}

// The 88 x 88 pad square (16,304)-(103,391) on screen.
bool inside_pad(const PointerPosition& p) { return p.x >= 16 && p.x <= 103 && p.y >= 304 && p.y <= 391; }

// The direction of cell c seen from the figure when c is its neighbour; 0
// otherwise.
uint32_t neighbour_direction(const TarlowVeskState& st, uint32_t c) {
  // Returns 0 when the figure is off the grid or c lies past the last cell.
  if (st.pos_x >= 100 || st.pos_y >= 100 || c >= kTarlowCellCount) return 0;
  const int32_t cx = int32_t(c % 100), cy = int32_t(c / 100);
  const int32_t dx = cx - st.pos_x, dy = cy - st.pos_y;
  if (dx == 0 && dy == -1) return 1;
  if (dx == 0 && dy == 1) return 2;
  if (dx == -1 && dy == 0) return 4;
  if (dx == 1 && dy == 0) return 8;
  return 0;
}

// The random pick of A and I: r below `limit` gives (r x 100) / 65536 + 1,
// anything else `otherwise`.
uint32_t random_pick(Interpreter& ctx, uint32_t limit, uint32_t otherwise) {
  const uint32_t r = xorshift_step(ctx) & 0xFFFF;
  return r < limit ? r * 100 / 65536 + 1 : otherwise;
}

// Stores the result of a direction taken from the path or a click.
void direction_result(TarlowVeskState& st, Interpreter& ctx, uint32_t d) {
  // Passing d through pad_filter lights it on the pad. skip_release_wait lets this K end, and the
  // next K begin, without waiting for the button to be released.
  ctx.variables[1] = uint16_t(tarlow_vesk_pad_filter(st, ctx, d) & 15);
  st.pad_last = st.pad_pressed;
  st.skip_release_wait = 1;
}

}  // namespace

// Copies the released pad picture from layer 1 (x 104 + offset) over the pad square of layer 0.
// For d 1, 2, 4 or 8 it then pastes the lit top, bottom, left or right part over it; any other d
// shows only the released pad. The offset is 0 for walking and 264 for a direction choice.
void tarlow_vesk_draw_pad(Interpreter& ctx, uint32_t offset, uint32_t d) {
  Graphics& g = *ctx.graphics;
  const int32_t o = int32_t(offset);
  copy_rect(g, 1, 0, o + 104, 304, o + 191, 391, 16, 304, kOpaque);
  switch (d) {
    case 1: copy_rect(g, 1, 0, o + 192, 304, o + 279, 343, 16, 304, kOpaque); break;
    case 2: copy_rect(g, 1, 0, o + 192, 352, o + 279, 391, 16, 352, kOpaque); break;
    case 4: copy_rect(g, 1, 0, o + 280, 304, o + 319, 391, 16, 304, kOpaque); break;
    case 8: copy_rect(g, 1, 0, o + 328, 304, o + 367, 391, 64, 304, kOpaque); break;
    default: break;
  }
}

// pad_pressed is the direction in force and pad_shown is the one pictured. The pad is redrawn only
// when the shown direction changes, and keys is returned with its direction bits possibly
// replaced.
uint32_t tarlow_vesk_pad_filter(TarlowVeskState& st, Interpreter& ctx, uint32_t keys) {
  uint32_t a = keys & 15;
  if (single_direction(a)) {
    st.pad_pressed = uint8_t(a);
    if (a != st.pad_shown) {
      st.pad_shown = uint8_t(a);
      tarlow_vesk_draw_pad(ctx, st.pad_offset, a);
    }
    return keys;
  }
  if (a == 0) return keys;
  // With several directions held, c isolates the one added to the direction already in force.
  // Example: with up (1) in force and right also pressed, a = 9 and c = 8. The result is 8 if the
  // cell right of the figure is passable, else it stays 1. When c is not a single direction, such
  // as with three held, a keeps the mixed value.
  const uint32_t c = a ^ st.pad_pressed;
  if (single_direction(c)) {
    // The newly pressed direction wins when the figure can step that way; a
    // step off the grid is blocked.
    int32_t x = st.pos_x, y = st.pos_y;
    if (c == 1) --y;
    if (c == 2) ++y;
    if (c == 4) --x;
    if (c == 8) ++x;
    const bool on_grid = x >= 0 && x < kTarlowGridSide && y >= 0 && y < kTarlowGridSide;
    a = on_grid && tarlow_vesk_cell_passable(st, uint32_t(x + 100 * y)) ? c : st.pad_pressed;
    keys = (keys & ~15u) | a;
  }
  if (a != st.pad_shown) {
    st.pad_shown = uint8_t(a);
    tarlow_vesk_draw_pad(ctx, st.pad_offset, a);
  }
  return keys;
}

// Icon i occupies 64 bytes: 16 little-endian pattern words, then 16 mask words, with bit 15 at the
// left. Only mask bits draw: colour 15 where the pattern bit is set and 0 elsewhere, clipped to
// the layer. An i above 5 draws nothing.
void tarlow_vesk_draw_icon(TarlowVeskState& st, Interpreter& ctx, uint32_t i, int32_t x, int32_t y) {
  if (i > 5) return;
  Graphics& g = *ctx.graphics;
  const uint8_t* icon = st.icons.data() + 64 * i;
  for (int32_t r = 0; r < 16; ++r) {
    const uint32_t pattern = icon[2 * r] | (icon[2 * r + 1] << 8);
    const uint32_t mask = icon[32 + 2 * r] | (icon[32 + 2 * r + 1] << 8);
    for (int32_t c = 0; c < 16; ++c) {
      const uint32_t bit = 0x8000u >> c;
      if ((mask & bit) == 0) continue;
      const int32_t px = x + c, py = y + r;
      if (px < 0 || px >= kLayerWidth || py < 0 || py >= kLayerHeight) continue;
      g.layers[0][size_t(py) * kLayerWidth + size_t(px)] = (pattern & bit) ? 15 : 0;
    }
  }
  mark_dirty(g, x, y, 16, 16);
}

// ---- K --------------------------------------------------------------------------

namespace {

// Mode 2 lets the player pick a direction by pointer or keys. Confirming (0x10) stores pad_pressed
// in variable 1, and cancelling (0x20) stores 32. When the previous K left pad_pointer set, the
// pointer is warped to the pad centre and put back afterwards.
void k_choose_direction(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  st.path.clear();
  if (!st.skip_release_wait) wait_release(ctx, host, 0xF0);
  st.skip_release_wait = 0;
  std::optional<PointerPosition> remembered;
  if (st.pad_pointer) {
    st.pad_pointer = 0;
    remembered = poll_pointer(ctx, host);
    warp(ctx, host, 60, 348);
  }
  while (!ctx.quit) {
    const PointerPosition p = poll_pointer(ctx, host);
    if (inside_pad(p)) {
      const int32_t u = p.x - 16, v = p.y - 304;
      // The pad's diagonals split it into four triangles, with u and v counted from its top-left
      // corner. Example: pointer (60, 310) gives u 44 and v 6; v <= u and u + v = 50 < 89, so the
      // direction is up.
      const uint32_t d = v <= u ? (u + v < 89 ? 1 : 8) : (u + v < 89 ? 4 : 2);
      tarlow_vesk_pad_filter(st, ctx, d);
    }
    // The pointer's direction is applied first, so keys polled afterwards can still replace it
    // through pad_filter.
    const uint32_t keys = tarlow_vesk_pad_filter(st, ctx, poll_input_keys(ctx, host, true));
    if (keys & 0x20) {
      ctx.variables[1] = 32;
      break;
    }
    if (keys & 0x10) {
      ctx.variables[1] = st.pad_pressed;
      break;
    }
    tarlow_vesk_blink(st, ctx, host);
    pump(ctx, host);
  }
  if (remembered) warp(ctx, host, remembered->x, remembered->y);
}

// The direction of a click seen from the view centre (192, 152).
uint32_t click_direction(int32_t x, int32_t y) {
  const int32_t ay = std::abs(y - 152);
  if (x < 192 && ay < 192 - x) return 4;
  if (x >= 192 && ay < x - 192) return 8;
  return y < 152 ? 1 : 2;
}

// Mode 1 takes a pending path step first, without polling. Otherwise it waits and stores in
// variable 1 a direction, a raw key value above 63, or a button code. Button codes are 16 or 32
// from the keyboard; 32 with pad_pointer set for a pad click or a right click in the view; and 16
// or 64 for a left or right click outside the view.
void k_walk(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  if (!st.skip_release_wait) wait_release(ctx, host, 0xF0);
  st.skip_release_wait = 0;
  if (!st.path.empty()) {
    const uint16_t c = st.path.back();
    st.path.pop_back();
    if (const uint32_t d = neighbour_direction(st, c)) {
      direction_result(st, ctx, d);
      return;
    }
    // A stored cell that no longer borders the figure drops the whole path, and the code falls
    // through to waiting for input.
    st.path.clear();
  }
  while (!ctx.quit) {
    const uint32_t keys = poll_input_keys(ctx, host, true);
    if (keys & 15) {
      ctx.variables[1] = uint16_t(tarlow_vesk_pad_filter(st, ctx, keys) & 15);
      st.pad_last = st.pad_pressed;
      return;
    }
    if (keys > 63) {
      ctx.variables[1] = uint16_t(keys);
      return;
    }
    if (keys != 0) {
      // The buttons are read before and after the pointer poll, and a button seen down in either
      // read counts.
      const MouseButtons b1 = host.mouse_buttons();
      const PointerPosition p = poll_pointer(ctx, host);
      const MouseButtons b2 = host.mouse_buttons();
      const bool left = b1.left || b2.left, right = b1.right || b2.right;
      if (!left && !right) {
        ctx.variables[1] = (keys & 0x10) ? 16 : 32;
        return;
      }
      if (inside_pad(p)) {
        ctx.variables[1] = 32;
        st.pad_pointer = 1;
        return;
      }
      if (p.x < 16 || p.x > 367 || p.y < 8 || p.y > 295) {
        ctx.variables[1] = left ? 16 : 64;
        return;
      }
      if (right) {
        ctx.variables[1] = 32;
        st.pad_pointer = 1;
        return;
      }
      // Tiles are 32 pixels, the view starts at (16, 8), and view_x, view_y lie 5 columns and 4
      // rows in from its corner. Example: a click at (200, 100) with view (50, 50) gives tile (5 +
      // 45, 2 + 46) = (50, 48).
      const int32_t tx = (p.x - 16) / 32 + int32_t(st.view_x) - 5;
      const int32_t ty = (p.y - 8) / 32 + int32_t(st.view_y) - 4;
      uint32_t d = 0;
      // A reachable tile gives the first step of its path. An unreachable one falls back to the
      // click's direction from the view centre. A direction of 0 is still stored.
      if (tx >= 0 && ty >= 0 && tarlow_vesk_find_path(st, uint32_t(tx), uint32_t(ty))) {
        if (!st.path.empty()) {
          const uint16_t c = st.path.back();
          st.path.pop_back();
          d = neighbour_direction(st, c);
          if (d == 0) st.path.clear();
        }
      } else {
        d = click_direction(p.x, p.y);
      }
      direction_result(st, ctx, d);
      return;
    }
    tarlow_vesk_blink(st, ctx, host);
    pump(ctx, host);
  }
}

}  // namespace

// The pad picture and state are reset only when the mode changes; pad_mode starts at 0xFFFFFFFF,
// so the first K always draws. Mode 1 shows the last walked direction again, and mode 2 starts
// with up lit. Any other mode warns and runs as mode 2.
VmResult tarlow_vesk_cmd_k(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  const uint8_t m = ctx.scenario.read_u8();
  trace(ctx, host, "K", {m});
  if (m != 1 && m != 2) warn(ctx, "K " + std::to_string(m) + ": unsupported mode");
  st.pad_offset = m == 1 ? 0 : 264;
  if (m != st.pad_mode) {
    st.pad_mode = m;
    st.pad_shown = 0;
    st.pad_pressed = 0;
    tarlow_vesk_draw_pad(ctx, st.pad_offset, 0);
    if (m == 1) {
      tarlow_vesk_pad_filter(st, ctx, st.pad_last);
    } else {
      st.pad_pressed = 1;
      st.pad_shown = 1;
      tarlow_vesk_draw_pad(ctx, st.pad_offset, 1);
    }
  }
  if (m == 1) {
    k_walk(st, ctx, host);
  } else {
    k_choose_direction(st, ctx, host);
  }
  // Skipped after a path or click step, since direction_result set skip_release_wait.
  if (!st.skip_release_wait) wait_release(ctx, host, 0xF0);
  return {};
}

// ---- I --------------------------------------------------------------------------

namespace {

// Layout of a slot grid. form indexes the remembered cursor, cell_w is the column width, top and
// bottom_extent bound each row's rectangle, and the origin is the cursor position of slot 1.
struct SlotForm {
  int32_t form;  // 0 narrow, 1 wide
  int32_t columns;
  int32_t cell_w;
  int32_t slots;
  int32_t top;  // y of row 0
  int32_t bottom_extent;
  int32_t origin_x;
  int32_t origin_y;
};

// Narrow: 7 columns of 32 pixels, 63 slots in 9 rows. Wide: 2 columns of 112 pixels, 18 slots in 9
// rows.
constexpr SlotForm kNarrow{0, 7, 32, 63, 7, 32, 392, 23};
constexpr SlotForm kWide{1, 2, 112, 18, 8, 31, 432, 22};

// Draws the panel from CG `cg` in layer 1, blanking slots marked 0 and framing slots marked 2 with
// three nested colour-15 boxes, then copies it to layer 0. Variable 0 receives the chosen slot
// number, counted from 1, or 80 on cancel or quit.
void choose_slot(TarlowVeskState& st, Interpreter& ctx, EngineHost& host, const SlotForm& f, uint16_t cg) {
  Graphics& g = *ctx.graphics;
  load_cg_into_layer1(ctx, cg);
  for (int32_t i = 0; i < f.slots; ++i) {
    const int32_t col = i % f.columns, row = i / f.columns;
    const int32_t x1 = 376 + f.cell_w * col, y1 = f.top + 32 * row;
    const int32_t x2 = x1 + f.cell_w - 1, y2 = y1 + f.bottom_extent;
    if (st.slots[size_t(i)] == 0) {
      fill_rect(g, 1, x1, y1, x2, y2, 0);
    } else if (st.slots[size_t(i)] == 2) {
      for (int32_t k = 0; k < 3; ++k) draw_box(g, 1, x1 + k, y1 + k, x2 - k, y2 - k, 15);
    }
  }
  copy_rect(g, 1, 0, 368, 0, 631, 303, 368, 0, kOpaque);
  const uint32_t icon = st.fixed_marks ? 5 : random_pick(ctx, 2622, 1);

  int32_t cx = int32_t(st.cursor_x[size_t(f.form)]), cy = int32_t(st.cursor_y[size_t(f.form)]);
  warp(ctx, host, cx, cy);
  host.set_wait_state(0);
  tarlow_vesk_draw_icon(st, ctx, icon, cx, cy);
  bool shown = true;
  // Hiding restores the 16 x 16 area under the icon from layer 1 and sets the host wait state.
  auto hide = [&] {
    if (!shown) return;
    host.set_wait_state(1);
    copy_rect(g, 1, 0, cx, cy, cx + 15, cy + 15, cx, cy, kOpaque);
    shown = false;
  };
  PointerPosition last = host.pointer_position();
  std::optional<int32_t> chosen;  // the slot number, once selected
  bool cancelled = false;
  while (!ctx.quit && !chosen && !cancelled) {
    const uint32_t keys = poll_input_keys(ctx, host, true);
    const PointerPosition p = poll_pointer(ctx, host);
    // Moving the pointer more than one pixel away from the icon hides it, so the next 0x10 goes by
    // pointer rather than by cursor.
    if ((p.x != last.x || p.y != last.y) && (std::abs(p.x - cx) > 1 || std::abs(p.y - cy) > 1)) hide();
    last = p;
    if (keys & 0xA0) {
      hide();
      wait_release(ctx, host, 0xFF);
      cancelled = true;
    } else if ((keys & 0x10) && shown) {
      // Example, narrow form: cursor (424, 55) gives column 1, row 1, so slot 1 + 7 + 1 = 9.
      const int32_t col = (cx - f.origin_x) / f.cell_w, row = (cy - f.origin_y) / 32;
      hide();
      chosen = col + row * f.columns + 1;
    } else if ((keys & 0x10) && p.x >= 376 && p.x <= 599 && p.y >= 7 && p.y <= 294) {
      // Example, wide form: pointer (500, 100) gives column 1, row 2, so slot 1 + 2 x 2 + 1 = 6.
      // The cursor snaps to that cell.
      const int32_t col = (p.x - 376) / f.cell_w, row = (p.y - f.top) / 32;
      cx = f.origin_x + f.cell_w * col;
      cy = f.origin_y + 32 * row;
      warp(ctx, host, cx, cy);
      chosen = col + row * f.columns + 1;
    } else if (keys & 0x10) {
      wait_release(ctx, host, 0xFF);
      shown = false;
    } else if (keys & 15) {
      hide();
      const bool narrow = f.form == 0;
      // The bounds keep the cursor inside the grid: rows 0 to 8, and columns 0 to 6 (narrow) or 0
      // and 1 (wide). wait_release(15) makes each press move one cell.
      if ((keys & 1) && cy >= (narrow ? 55 : 54)) cy -= 32;
      if ((keys & 2) && cy < (narrow ? 248 : 247)) cy += 32;
      if ((keys & 4) && cx >= (narrow ? 424 : 544)) cx -= f.cell_w;
      if ((keys & 8) && cx < (narrow ? 553 : 433)) cx += f.cell_w;
      warp(ctx, host, cx, cy);
      host.set_wait_state(0);
      tarlow_vesk_draw_icon(st, ctx, icon, cx, cy);
      shown = true;
      wait_release(ctx, host, 15);
    } else {
      pump(ctx, host);
    }
  }
  if (chosen) {
    if (!ctx.quit) wait_release(ctx, host, 0xFF);
    ctx.variables[0] = uint16_t(*chosen);
  } else {
    hide();
    ctx.variables[0] = 80;
  }
  // The cursor cell is kept per form for the next I.
  st.cursor_x[size_t(f.form)] = uint32_t(cx);
  st.cursor_y[size_t(f.form)] = uint32_t(cy);
}

}  // namespace

VmResult tarlow_vesk_cmd_i(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<3>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [a, b, c] = *v;
  trace(ctx, host, "I", {a, b, c});
  // With a = 1, slot marks are set to b: c 255 sets all 63, and c 1 to 63 sets one. With a = 2 the
  // chooser opens, using the wide form when b is 2 and c as the panel CG. Other values of a do
  // nothing.
  if (a == 1) {
    if (c == 255) {
      st.slots.fill(uint8_t(b & 0xFF));
    } else if (c >= 1 && c <= 63) {
      st.slots[size_t(c - 1)] = uint8_t(b & 0xFF);
    }
  } else if (a == 2) {
    choose_slot(st, ctx, host, b == 2 ? kWide : kNarrow, c);
  }
  return {};
}

// ---- A --------------------------------------------------------------------------

VmResult tarlow_vesk_wait_key_hook(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  // The record lies from 0 to 3. fixed_marks turns the custom mark off for the generic wait.
  const uint32_t record = random_pick(ctx, 1967, 0);
  if (!st.fixed_marks) {
    ctx.custom_wait_mark = 1;
    ctx.custom_wait_mark_glyph = st.wait_marks[record];
  } else {
    ctx.custom_wait_mark = 0;
    ctx.custom_wait_mark_glyph.fill(0);
  }
  // The map view is marked for redraw whatever the wait returned.
  VmResult r = cmd_wait_key_generic(ctx, host);
  st.redraw = 1;
  return r;
}

// ---- Transfer panel -------------------------------------------------------------

namespace {

struct TransferButton {
  int32_t x;
  int32_t y;
  int32_t amount;
};
// The top row adds 100, 10 or 1 to variable 60, and the bottom row takes them away.
constexpr TransferButton kButtons[6] = {{24, 212, 100}, {56, 212, 10}, {88, 212, 1},
                                        {24, 264, -100}, {56, 264, -10}, {88, 264, -1}};

int button_at(const PointerPosition& p) {
  for (int i = 0; i < 6; ++i) {
    const TransferButton& b = kButtons[i];
    // The hit box is 24 wide and 18 tall, starting one row below the button's y.
    if (p.x >= b.x && p.x < b.x + 24 && p.y >= b.y + 1 && p.y < b.y + 19) return i;
  }
  return -1;
}

// Picture column: 0 normal, 1 hovered, 2 pressed.
void draw_button(Interpreter& ctx, int i, int look) {
  const TransferButton& b = kButtons[i];
  // Pictures come from layer 1 at column 480 + 24 x look. The adding buttons use rows from 4, the
  // taking buttons rows from 24.
  const int32_t sx = 480 + 24 * look, sy = b.amount > 0 ? 4 : 24;
  copy_rect(*ctx.graphics, 1, 0, sx, sy, sx + 23, sy + 19, b.x, b.y, kOpaque);
}

void draw_transfer_values(TarlowVeskState& st, Interpreter& ctx) {
  const auto& var = ctx.variables;
  tarlow_vesk_draw_number(st, ctx, var[59], 3, 256, 96, 0);
  tarlow_vesk_draw_number(st, ctx, var[60], 3, 296, 96, 0);
  uint32_t v = var[62];
  // Variable 62 is drawn as five 48 x 48 digit pictures taken from layer 1 at x 48 d, lowest digit
  // at the right. Example: 123 shows 0 0 1 2 3.
  for (int k = 4; k >= 0; --k) {
    const int32_t d = int32_t(v % 10);
    v /= 10;
    copy_rect(*ctx.graphics, 1, 0, 48 * d, 0, 48 * d + 47, 47, 120 + 48 * k, 232, kOpaque);
  }
}

uint16_t clamp16(int32_t v) { return uint16_t(std::clamp<int32_t>(v, 0, 65535)); }

}  // namespace

// Example: variables 60, 61, 62 = 5, 10, 20 with +100. t = 20 is cut to 10 - 5 = 5, giving 10 and
// 15. With -10 instead, t = 5 gives 0 and 25; variable 60 is then raised to 1 and variable 62
// becomes 24. Variable 59 then mirrors variable 60.
void tarlow_vesk_transfer_move(Interpreter& ctx, int32_t amount) {
  auto& var = ctx.variables;
  int32_t v60 = var[60], v61 = var[61], v62 = var[62];
  const int32_t m = std::abs(amount);
  if (amount < 0) {
    const int32_t t = std::min(v60, m);
    v60 -= t;
    v62 += t;
  } else {
    int32_t t = std::min(v62, m);
    if (v60 + t >= v61) t = v61 - v60;
    v62 -= t;
    v60 += t;
  }
  if (v60 <= 0) {
    v60 = 1;
    v62 -= 1;
  }
  var[60] = clamp16(v60);
  var[62] = clamp16(v62);
  var[59] = var[60];
}

// Draws status screen 1, loads CG 230 into layer 1, and keeps the area (16,192)-(367,294) of layer
// 0 at (0,48) of layer 1. It then draws CG 208 as the panel and starts variable 60 from variable
// 59. Cancel (0x20) ends the loop, and the kept area is copied back.
void tarlow_vesk_transfer_panel(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  Graphics& g = *ctx.graphics;
  tarlow_vesk_draw_status(st, ctx, 1);
  load_cg_into_layer1(ctx, 230);
  copy_rect(g, 0, 1, 16, 192, 367, 294, 0, 48, kOpaque);
  load_cg_into_current(ctx, 208);
  ctx.variables[60] = ctx.variables[59];
  draw_transfer_values(st, ctx);
  warp(ctx, host, 99, 223);
  int hovered = -1;
  while (!ctx.quit) {
    const PointerPosition p = poll_pointer(ctx, host);
    const uint32_t keys = poll_input_keys(ctx, host, true);
    const int over = button_at(p);
    if (over != hovered) {
      if (hovered >= 0) draw_button(ctx, hovered, 0);
      if (over >= 0) draw_button(ctx, over, 1);
      hovered = over;
    }
    if (keys & 0x20) {
      wait_release(ctx, host, 0x20);
      break;
    }
    // Direction keys move the pointer by one button, 32 across or 48 down, clamped to the span of
    // the button grid.
    if (keys != 0 && !(keys & 0x10)) {
      int32_t x = p.x, y = p.y;
      if (keys & 1) y -= 48;
      if (keys & 2) y += 48;
      if (keys & 4) x -= 32;
      if (keys & 8) x += 32;
      warp(ctx, host, std::clamp(x, 35, 99), std::clamp(y, 223, 271));
      wait_release(ctx, host, 15);
    } else if ((keys & 0x10) && over >= 0) {
      // A press shows the pressed picture, applies the amount and redraws the values, then waits
      // 166 ms. It waits for release afterwards, so a held button moves the values once.
      draw_button(ctx, over, 2);
      tarlow_vesk_transfer_move(ctx, kButtons[over].amount);
      draw_transfer_values(st, ctx);
      wait_ms(ctx, host, 166);
      draw_button(ctx, over, 1);
      wait_release(ctx, host, 0x10);
    } else {
      pump(ctx, host);
    }
  }
  copy_rect(g, 1, 0, 0, 48, 351, 150, 16, 192, kOpaque);
}

}  // namespace tessel3
