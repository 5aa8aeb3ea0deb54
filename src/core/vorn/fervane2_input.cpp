// The fervane2 direction pad and command K: key bits and pointer positions
// turned into direction codes, the pad pictures, the walking repeat and the
// choosing wait.
#include <cstdlib>

#include "core/graphics/draw.h"
#include "core/vorn/fervane2.h"

namespace tessel3 {

namespace {

// A w by h rectangle taken from the sheet at (sx, sy) and drawn on the screen at (dx, dy).
struct Piece {
  int32_t sx, sy, dx, dy, w, h;
};

// Left edge on the sheet of the pad pictures: mode 2 uses the set at x 368, and every other mode
// the set at 104.
int32_t pad_x0(const Fervane2State& st) { return st.pad_mode == 2 ? 368 : 104; }

// The unlit or lit piece of one arrow.
std::optional<Piece> arrow_piece(const Fervane2State& st, uint16_t code, bool lit) {
  const int32_t x0 = pad_x0(st);
  switch (code) {
    // Codes 1 and 2 are 88 x 40 strips at screen rows 304 and 352, while 4 and 8 are 40 x 88
    // strips at columns 16 and 64. Each lit picture lies 88 pixels (for 1 and 2) or 176 pixels
    // (for 4 and 8) to the right of its unlit one on the sheet. Any other code, including 0, has
    // no piece.
    case 1: return Piece{x0 + (lit ? 88 : 0), 304, 16, 304, 88, 40};
    case 2: return Piece{x0 + (lit ? 88 : 0), 352, 16, 352, 88, 40};
    case 4: return Piece{x0 + (lit ? 176 : 0), 304, 16, 304, 40, 88};
    case 8: return Piece{x0 + (lit ? 224 : 48), 304, 64, 304, 40, 88};
    default: return std::nullopt;
  }
}

void show_piece(Interpreter& ctx, const Fervane2State& st, const Piece& p) {
  fervane2_sheet_blit(ctx, st, p.sx, p.sy, p.dx, p.dy, p.w, p.h);
}

// The map view counts as active only while the figure's x is on the grid. Its centre is the middle
// of view cell (5, 4): 16 + 32 * 5 + 16 = 192 and 8 + 32 * 4 + 16 = 152.
Fervane2View view_of(const Fervane2State& st) { return Fervane2View{st.pos_x <= 99, 192, 152}; }

// Read keys once; while they are not 0, pump until they change.
void release_wait(Interpreter& ctx, EngineHost& host) {
  const uint32_t first = poll_input_keys(ctx, host, true);
  if (first == 0) return;
  while (!ctx.quit) {
    fervane2_pump(ctx, host);
    // Any change ends the wait, including pressing a further key, not only release.
    if (poll_input_keys(ctx, host, true) != first) return;
  }
}

// A code with any of the low four bits is a direction; 0x20 and 0x80 are not.
bool is_direction(uint16_t c) { return (c & 0x0F) != 0; }

}  // namespace

// The low four key bits map to codes 1 and 2 (vertical) and 4 and 8 (horizontal). With none of
// them set, the result is 0x20 if that bit is set, 0x80 only when it is the sole bit, and 0
// otherwise. A single direction is remembered in last_direction.
uint16_t fervane2_keys_to_direction(Fervane2State& st, uint32_t keys) {
  const uint32_t d = keys & 0x0F;
  switch (d) {
    case 0:
      if (keys & 0x20) return 0x20;
      return keys == 0x80 ? 0x80 : 0;
    case 1: case 2: case 4: case 8:
      st.last_direction = uint16_t(d);
      return uint16_t(d);
    // For a diagonal such as 5 (1 + 4), the axis other than the last single direction is tried
    // first, falling back to the other axis when the target cell is blocked. Off-grid targets are
    // not checked, so the tried axis wins. For instance, pos_y 0 with v 1 wraps ty to 65535, and v
    // is returned.
    case 5: case 6: case 9: case 10: {
      const uint16_t v = uint16_t(d & 3);
      const uint16_t h = uint16_t(d & 12);
      if (st.last_direction == h) {
        const uint16_t ty = uint16_t(v == 1 ? st.pos_y - 1 : st.pos_y + 1);
        if (st.pos_x > 99 || ty > 99) return v;
        return fervane2_cell_blocked(st, st.pos_x, ty) ? h : v;
      }
      const uint16_t tx = uint16_t(h == 4 ? st.pos_x - 1 : st.pos_x + 1);
      if (tx > 99 || st.pos_y > 99) return h;
      return fervane2_cell_blocked(st, tx, st.pos_y) ? v : h;
    }
    // Three or four direction bits at once, such as 3 or 7, give no direction and forget the last
    // one.
    default:
      st.last_direction = 0;
      return 0;
  }
}

// The pad area is tested first, measured from its centre (60, 348). The map view is tested next,
// and only when it is active. In both areas a tie between the axes goes vertical.
uint16_t fervane2_pointer_direction(int32_t x, int32_t y, const Fervane2View& view) {
  if (x >= 16 && x < 104 && y >= 304 && y < 392) {
    const int32_t dx = x - 60, dy = y - 348;
    // A square of 13 pixels each way around the pad centre answers no direction.
    if (std::abs(dx) < 14 && std::abs(dy) < 14) return 0;
    if (std::abs(dy) >= std::abs(dx)) return y < 348 ? 1 : 2;
    return x < 60 ? 4 : 8;
  }
  if (view.active && x >= 16 && x < 368 && y >= 8 && y < 296) {
    const int32_t dx = x - view.centre_x, dy = y - view.centre_y;
    if (std::abs(dy) <= 15 && std::abs(dx) < 16) return 0;
    if (std::abs(dy) >= std::abs(dx)) return dy < 0 ? 1 : 2;
    return dx < 0 ? 4 : 8;
  }
  // Outside both areas, a vertical code needs y below 185 or above 215, and a horizontal one needs
  // x below 305 or above 335. Distances are measured from (300, 200). When both apply, the larger
  // distance wins and a tie goes horizontal: (400, 100) gives hd 100 and vd 100, so the answer is
  // 8.
  uint16_t vc = 0, hc = 0;
  int32_t vd = 0, hd = 0;
  if (y < 185) {
    vc = 1;
    vd = 200 - y;
  } else if (y > 215) {
    vc = 2;
    vd = y - 200;
  }
  if (x < 305) {
    hc = 4;
    hd = 300 - x;
  } else if (x > 335) {
    hc = 8;
    hd = x - 300;
  }
  if (vc && hc) return hd >= vd ? hc : vc;
  return vc ? vc : hc;
}

// Only single directions light an arrow; any other code leaves the pad unchanged. The previously
// lit arrow is drawn unlit before the new one is lit, and pad_highlight records which arrow is lit
// (0 for none).
void fervane2_highlight_pad(Interpreter& ctx, Fervane2State& st, uint16_t code) {
  if (code != 1 && code != 2 && code != 4 && code != 8) return;
  if (code == st.pad_highlight) return;
  if (auto p = arrow_piece(st, st.pad_highlight, false)) show_piece(ctx, st, *p);
  if (auto p = arrow_piece(st, code, true)) show_piece(ctx, st, *p);
  st.pad_highlight = code;
}

// The whole 88 x 88 pad is redrawn only when the mode changes. Mode 2 starts with arrow 1 lit, and
// other modes relight the arrow lit before. pad_highlight is cleared first because
// fervane2_highlight_pad skips a code equal to it, and the fresh background has nothing lit.
void fervane2_draw_pad(Interpreter& ctx, Fervane2State& st, uint16_t mode) {
  if (st.pad_shown == mode) return;
  const int32_t x0 = mode == 2 ? 368 : 104;
  fervane2_sheet_blit(ctx, st, x0, 304, 16, 304, 88, 88);
  mark_dirty(*ctx.graphics, 16, 304, 88, 88);
  ctx.graphics->dirty = true;
  const uint16_t h = mode == 2 ? 1 : st.pad_highlight;
  st.pad_highlight = 0;
  st.pad_shown = mode;
  fervane2_highlight_pad(ctx, st, h);
}

// Unless the previous wait left input_state 2, it first waits for the held keys to change. After
// that, only keys newly pressed since the previous poll count. 0x20 answers at once, and 0x10
// answers with the lit arrow unless the left button is down. A left click in a direction zone
// answers with that direction, and the right button answers 0x20. Quitting returns 0.
uint16_t fervane2_wait_input(Interpreter& ctx, EngineHost& host, Fervane2State& st, uint16_t mode) {
  if (st.input_state != 2) {
    release_wait(ctx, host);
    if (ctx.quit) return 0;
  }
  uint32_t prev = 0;
  uint16_t answer = 0;
  for (;;) {
    const uint32_t keys = poll_input_keys(ctx, host, true);
    const uint32_t fresh = keys & ~prev;
    // The mask 0x2F keeps the four directions and 0x20, so 0x10 and 0x80 never become codes here.
    const uint16_t c = fervane2_keys_to_direction(st, fresh & 0x2F);
    fervane2_highlight_pad(ctx, st, c);
    if (c == 0x20) {
      answer = 0x20;
      break;
    }
    if (fresh & 0x10) {
      if (!host.mouse_buttons().left) {
        answer = st.pad_highlight;
        break;
      }
    }
    const PointerPosition p = poll_pointer(ctx, host);
    const MouseButtons mb = host.mouse_buttons();
    if (mb.left && !mb.right) {
      const uint16_t d = fervane2_pointer_direction(p.x, p.y, view_of(st));
      if (d != 0) {
        fervane2_highlight_pad(ctx, st, d);
        answer = d;
        break;
      }
    } else if (mb.right) {
      answer = 0x20;
      break;
    }
    fervane2_pump(ctx, host);
    if (ctx.quit) return 0;
    prev = keys;
  }
  // Mode 3 leaves input_state for the caller to set.
  if (mode != 3) st.input_state = 2;
  return answer;
}

// K 0 only clears panel_arg_shown. Mode 1 walks with key repeat, and modes 2 and 3 use the
// choosing wait. The answer goes to variable 1, and the command then waits until neither 0x20 nor
// the right button is held.
VmResult fervane2_cmd_k(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  const uint8_t m = ctx.scenario.read_u8();
  fervane2_trace(ctx, host, fervane2_text("K ", {m}, ":"));
  st.panel_arg_shown = 0;
  if (m == 0) return {};
  if (st.pad_shown == 0) {
    if (auto pic = fervane2_load_sheet_cg(ctx, st.pad_cg, nullptr)) fervane2_copy_region(st, *pic, 9);
    // 0xFF matches no pad mode, so fervane2_draw_pad below always draws after this load.
    st.pad_shown = 0xFF;
  }
  uint16_t result = 0;
  if (m == 1) {
    st.pad_mode = 1;
    fervane2_draw_pad(ctx, st, 1);
    // Only a fresh walk (input_state not 1) resets the repeat and waits for the held keys to
    // change. A continuing walk skips this, so a held direction keeps stepping.
    if (st.input_state != 1) {
      st.repeat_count = 0;
      release_wait(ctx, host);
      if (ctx.quit) return {};
    }
    for (;;) {
      const uint32_t keys = poll_input_keys(ctx, host, true);
      // Letting go of all directions and the left button restarts the repeat count.
      if ((keys & 0x0F) == 0 && !host.mouse_buttons().left) st.repeat_count = 0;
      // The mask 0xEF drops bit 0x10, so it has no effect on walking.
      uint16_t c = fervane2_keys_to_direction(st, keys & 0xEF);
      if (c == 0) {
        const PointerPosition p = poll_pointer(ctx, host);
        const MouseButtons mb = host.mouse_buttons();
        if (mb.left && !mb.right) {
          c = fervane2_pointer_direction(p.x, p.y, view_of(st));
        } else if (mb.right) {
          c = 0x20;
        }
      }
      // A held direction waits 300 ms after the first step and 120 ms after each later one. With
      // the first step at 1000 ms, it answers again at 1300, then at 1420, 1540 and so on, because
      // repeat_time is reset on every step.
      if (is_direction(c) && st.repeat_count != 0) {
        const uint32_t since = host.now_ms() - uint32_t(st.repeat_time);
        const bool due = st.repeat_count == 1 ? since >= 300 : since >= 120;
        if (!due) {
          fervane2_pump(ctx, host);
          if (ctx.quit) return {};
          continue;
        }
      }
      fervane2_highlight_pad(ctx, st, c);
      if (c == 0) {
        fervane2_pump(ctx, host);
        if (ctx.quit) return {};
        continue;
      }
      if (is_direction(c)) {
        // The count stays at 255 or below. A count of 0 would mean no delay at all.
        if (st.repeat_count < 255) st.repeat_count += 1;
      } else {
        st.repeat_count = 0;
      }
      st.repeat_time = int32_t(host.now_ms());
      st.input_state = 1;
      result = c;
      break;
    }
  } else if (m == 2) {
    st.pad_mode = 2;
    fervane2_draw_pad(ctx, st, 2);
    result = fervane2_wait_input(ctx, host, st, 2);
  } else {
    st.pad_mode = 1;
    fervane2_draw_pad(ctx, st, 1);
    // Arrow 1 is lit only when the previous K was not also mode 3, so a repeated choice keeps
    // whichever arrow was left lit.
    if (st.input_state != 3) fervane2_highlight_pad(ctx, st, 1);
    result = fervane2_wait_input(ctx, host, st, 3);
    st.input_state = 3;
  }
  if (ctx.quit) return {};
  // Variable 1 is not written when the interpreter is quitting.
  ctx.variables[1] = result;
  // Waits for the cancel key and the right button to be released, so they do not carry into the
  // next command.
  while (!ctx.quit) {
    const uint32_t keys = poll_input_keys(ctx, host, true);
    if ((keys & 0x20) == 0 && !host.mouse_buttons().right) break;
    fervane2_pump(ctx, host);
  }
  return {};
}

}  // namespace tessel3
