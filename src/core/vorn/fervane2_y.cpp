// Command Y of the fervane2 set: every sub-command number is answered here;
// numbers without an effect of their own are noted once.
#include <algorithm>

#include "core/graphics/draw.h"
#include "core/vorn/fervane2.h"

namespace tessel3 {

namespace {

// Inclusive pixel rectangle.
struct Rect {
  int32_t x1, y1, x2, y2;
};

// Indexed by m in Y 25 (message window) and Y 26 (menu window). Values past the table are ignored
// by those cases.
constexpr Rect kMessagePresets[4] = {{112, 310, 624, 388}, {48, 308, 592, 397}, {0, 0, 639, 399}, {48, 350, 592, 397}};
constexpr Rect kMenuPresets[5] = {
    {416, 24, 592, 248}, {32, 16, 192, 216}, {448, 16, 608, 216}, {32, 256, 192, 400}, {448, 256, 608, 400}};

// Moves the text cursor and the line-start column to the window's top-left corner.
void home_text_cursor(Interpreter& ctx, const WindowRecord& w) {
  ctx.text_x = w.x1;
  ctx.text_y = w.y1;
  ctx.line_start_x = w.x1;
}

// Text waits unless text_mode is 1. The delay is text_speed * 1000 / 56 ms, with speed 0 counted
// as 1: speed 56 gives 1000 ms and speed 1 gives 17 ms.
void apply_text_timing(Interpreter& ctx, const Fervane2State& st) {
  ctx.text_wait = st.text_mode != 1;
  ctx.text_delay_ms = uint32_t(std::max<uint32_t>(st.text_speed, 1)) * 1000 / 56;
}

void clear_pad_area(Interpreter& ctx, Fervane2State& st) {
  fill_rect(*ctx.graphics, 0, 16, 304, 103, 391, 1);
  st.pad_shown = 0;
}

// Loops until bits 0x10, 0x20 and 0x40 (left button, right button and one more key bit) are held
// together, then quits with code 0. It returns at once if quit is already set.
void end_game_on_keys(Interpreter& ctx, EngineHost& host) {
  while (!ctx.quit) {
    const uint32_t keys = poll_input_keys(ctx, host, true);
    if ((keys & 0x70) == 0x70) {
      ctx.exit_code = 0;
      ctx.quit = true;
      return;
    }
    fervane2_pump(ctx, host);
  }
}

}  // namespace

// Waits m * 1000 / 56 ms, so m 112 gives 2000 ms. The product is formed in 64 bits, and the
// unsigned elapsed time survives a wrap of now_ms. Unless uninterruptible is set, any key ends the
// wait.
void fervane2_timed_wait(Interpreter& ctx, EngineHost& host, Fervane2State& st, uint32_t m) {
  const uint32_t length = uint32_t(uint64_t(m) * 1000 / 56);
  const uint32_t t0 = host.now_ms();
  while (!ctx.quit && uint32_t(host.now_ms() - t0) < length) {
    fervane2_pump(ctx, host);
    if (st.uninterruptible == 0 && poll_input_keys(ctx, host, true) != 0) return;
  }
}

// Reads n and m, where n picks the action. Only a failed read returns an error; unknown n values
// are noted once and still succeed.
VmResult fervane2_cmd_y(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  uint16_t v[2] = {0, 0};
  for (uint16_t& x : v) {
    auto r = cali(ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    x = *r;
  }
  const uint16_t n = v[0], m = v[1];
  fervane2_trace(ctx, host, fervane2_text("Y ", {n, m}, ":"));
  Graphics& g = *ctx.graphics;
  auto& V = ctx.variables;
  switch (n) {
    case 1: {
      const uint8_t c = uint8_t(V[776] & 0xFF);
      const WindowRecord& w = ctx.windows[0];
      fill_rect(g, 0, w.x1, w.y1, w.x2, w.y2, c);
      ctx.window_bg_colour = c;
      home_text_cursor(ctx, w);
      return {};
    }
    case 2: {
      // m 0, 1 and 2 zero variables 1-20, 21-40 and 41-56. Any other m gives first 0, so nothing
      // is cleared.
      const size_t first = m == 0 ? 1 : m == 1 ? 21 : m == 2 ? 41 : 0;
      const size_t last = m == 0 ? 20 : m == 1 ? 40 : m == 2 ? 56 : 0;
      for (size_t i = first; first != 0 && i <= last; ++i) V[i] = 0;
      return {};
    }
    case 3:
      if (m == 10000) {
        st.uninterruptible = 1;
      } else if (m == 10001) {
        st.uninterruptible = 0;
      } else {
        fervane2_timed_wait(ctx, host, st, m);
      }
      return {};
    case 4:
      // V[0] receives random_1_to(m), or 0 when m is 0.
      V[0] = m == 0 ? 0 : random_1_to(ctx, m);
      return {};
    case 7:
      if (m <= 2) {
        // m 0 clears the whole 640 by 400 screen, and m 1 and 2 clear fixed areas; all three mark
        // the view not ready.
        const Rect r = m == 0 ? Rect{0, 0, 639, 399} : m == 1 ? Rect{16, 8, 367, 295} : Rect{40, 0, 599, 298};
        fill_rect(g, 0, r.x1, r.y1, r.x2, r.y2, 0);
        st.view_ready = 0;
      } else if (m == 10) {
        if (st.view_mode == 0) fill_rect(g, 0, 384, 8, 623, 231, 0);
        clear_pad_area(ctx, st);
      }
      return {};
    case 8:
      // m 100*a + b with b under 30 copies slot b into slot a, so 512 copies slot 12 into slot 5.
      if (m >= 1 && m <= 30) {
        st.string_target = m;
      } else if (m >= 100 && m <= 2999 && m % 100 < 30) {
        st.string_slots[m / 100] = st.string_slots[m % 100];
      }
      return {};
    case 11:
      fervane2_status_y11(ctx, st, m);
      return {};
    case 13:
      st.text_mode = m & 3;
      apply_text_timing(ctx, st);
      return {};
    case 14:
      st.text_speed = m;
      apply_text_timing(ctx, st);
      return {};
    // Accepted silently, without the once-only note.
    case 15: case 16: case 71: case 72: case 73: case 116:
    case 83: case 84: case 85: case 86: case 87: case 88: case 89:
      return {};
    case 25:
      if (m <= 3) {
        const Rect r = kMessagePresets[m];
        window_set_rect(ctx.windows[0], r.x1, r.y1, r.x2, r.y2, false, false);
        V[774] = V[776] = m == 0 ? 1 : 0;
        ctx.window_bg_colour = m == 0 ? 1 : 0;
        home_text_cursor(ctx, ctx.windows[0]);
      }
      return {};
    case 26:
      if (m <= 4) {
        const Rect r = kMenuPresets[m];
        window_set_rect(ctx.menu_windows[0], r.x1, r.y1, r.x2, r.y2, true, true);
        if (m >= 1) V[774] = 0;
      }
      return {};
    case 28:
      ctx.line_spacing = m == 1 ? 0 : 2;
      return {};
    case 40: case 42: {
      // The length is m * 16000 / 56 ms, with m 0 counted as 1: m 7 gives 2000 ms. Y 40 fades
      // toward 0 and Y 42 toward 255.
      g.fade_target = n == 40 ? 0 : 255;
      g.dirty = true;
      fade_in(ctx, host, std::max<uint32_t>(m, 1) * 16000 / 56);
      return {};
    }
    case 41: case 43:
      fade_out(ctx, host, std::max<uint32_t>(m, 1) * 16000 / 56, n == 43);
      return {};
    case 50: case 51: case 52: case 53:
      fervane2_load_tiles(ctx, st, n, m);
      return {};
    case 55:
      // m 0 clears the pad area, 255 does nothing, and any other m loads that map page.
      if (m == 0) {
        clear_pad_area(ctx, st);
      } else if (m != 255) {
        fervane2_load_map_page(ctx, st, m);
      }
      return {};
    case 58:
      st.fill_tile = uint8_t(m & 0xFF);
      return {};
    case 70:
      if (m == 1) st.view_ready = 0;
      return {};
    case 111:
      st.pad_cg = m;
      st.pad_shown = 0;
      st.view_ready = 0;
      st.input_state = 0;
      return {};
    case 112:
      st.tile_set = m;
      return {};
    case 113:
      st.view_mode = m;
      return {};
    case 114:
      if (m > 0) {
        // Cells are numbered from 1 in an 11-column grid of 32-pixel squares: m 13 gives column 1,
        // row 1, and clears (48,40)-(79,71).
        const int32_t c = (m - 1) % 11, r = (m - 1) / 11;
        fill_rect(g, 0, 16 + 32 * c, 8 + 32 * r, 47 + 32 * c, 39 + 32 * r, 0);
      }
      return {};
    case 115:
      st.pad_shown = 0;
      st.panel_cgs = {};
      st.panel_cgs_shown = {};
      st.panel_arg_shown = 0;
      st.panel_shown = 0;
      return {};
    case 118:
      ctx.text_x = m;
      return {};
    case 119:
      ctx.text_y = m;
      return {};
    case 252:
      V[0] = 1;
      return {};
    case 255:
      // A nonzero m quits at once with code 0; m 0 first waits for the key combination.
      if (m != 0) {
        ctx.exit_code = 0;
        ctx.quit = true;
      } else {
        end_game_on_keys(ctx, host);
      }
      return {};
    default:
      fervane2_note_once(ctx, host, st, fervane2_text("Y ", {n, m}, ""));
      return {};
  }
}

}  // namespace tessel3
