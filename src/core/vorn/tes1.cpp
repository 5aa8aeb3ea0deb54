// Command table of Tessel 1: the seven letters of this generation's own
// command set (G L P Q U Y Z). Much of Y and Z belongs to single games, so
// both dispatch by game number to small functions and fall back to the
// generic Y table where a game keeps it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "core/graphics/draw.h"
#include "core/vorn/save_slot.h"
#include "core/vorn/shapes.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace {

constexpr uint32_t kNoKey = 0x100;  // copy_rect without a colour key
constexpr int32_t kOpaque = -1;

// The operands of a letter, read with the letter's skipper shape so that the
// handler and the block skipper of '{' always consume the same bytes.
struct Operands {
  // At most two operands are kept. Any further bytes are consumed but not stored.
  std::array<uint16_t, 2> v{};
};

// A letter with no shape reads nothing and returns two zero operands. Unknown shape characters
// also consume nothing. For example, shape "be" stores one byte in v[0] and one expression in
// v[1]. An expression error returns after the bytes before it have already been consumed.
std::expected<Operands, VmError> read_operands(Interpreter& ctx, uint8_t letter) {
  const char* shape = tes1_operand_shapes()[letter];
  Operands out;
  size_t i = 0;
  Scenario& s = ctx.scenario;
  for (const char* p = shape ? shape : ""; *p; ++p) {
    switch (*p) {
      case 'b':
        if (i < out.v.size()) out.v[i++] = s.read_u8();
        else s.advance(1);
        break;
      case 'w':
        // Two raw bytes: two operands of one byte each.
        for (int k = 0; k < 2; ++k) {
          const uint8_t b = s.read_u8();
          if (i < out.v.size()) out.v[i++] = b;
        }
        break;
      case 'e': {
        auto e = tes1_cali(ctx);
        if (!e) return std::unexpected(std::move(e.error()));
        if (i < out.v.size()) out.v[i++] = *e;
        break;
      }
      default:
        break;
    }
  }
  return out;
}

std::string fmt1(const char* letter, unsigned a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %u:", letter, a);
  return buf;
}

// form must take exactly two unsigned values, and the output is cut off at 95 characters.
std::string fmt2(const char* form, unsigned a, unsigned b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, form, a, b);
  return buf;
}

void trace(Interpreter& ctx, EngineHost& host, const std::string& line) {
  if (ctx.trace()) log_line(ctx, host, line);
}

void warn_unimplemented_y(Interpreter& ctx, uint16_t n, uint16_t v) {
  warn(ctx, fmt2("Unimplemented command: Y %u, %u", n, v));
}

// The game number selects the per-game branches of G, U, Y and Z.
uint8_t game_of(const Interpreter& ctx) { return ctx.identity.game; }

// A wait that reports whether the sequence it belongs to may go on.
bool wait_ok(Interpreter& ctx, EngineHost& host, uint32_t ms) {
  // Returns false once a quit is set, so callers abandon the rest of their sequence.
  wait_ms(ctx, host, ms);
  return !ctx.quit;
}

void draw_cg(Interpreter& ctx, EngineHost& host, int32_t n, int32_t transparent = kOpaque) {
  draw_cg_with_report(ctx, host, n, transparent);
}

// v = 0 or 1 always gives 0. Larger values give random_1_to(ctx, v).
void random_to_var0(Interpreter& ctx, uint16_t v) { ctx.variables[0] = v < 2 ? 0 : random_1_to(ctx, v); }

void clear_variables(Interpreter& ctx, size_t first, size_t last) {
  // last is clamped to the final variable, and the range is inclusive: (0, 16) clears 17
  // variables.
  last = std::min(last, ctx.variables.size() - 1);
  for (size_t i = first; i <= last; ++i) ctx.variables[i] = 0;
}

// v in decimal without leading zeros, drawn as message text.
void print_decimal(Interpreter& ctx, EngineHost& host, uint16_t v) { print_number(ctx, host, 0, v, false); }

void quit_with(Interpreter& ctx, int32_t code) {
  ctx.exit_code = code;
  ctx.quit = true;
}

// ---- G L P Q U --------------------------------------------------------------

VmResult cmd_g(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'G');
  if (!ops) return std::unexpected(std::move(ops.error()));
  int32_t n = ops->v[0];
  trace(ctx, host, fmt1("G", unsigned(n)));
  switch (game_of(ctx)) {
    case 17:
    case 18:
      draw_cg(ctx, host, n);
      // Setting -1 marks "no previous fill point", so the next Z in these games skips undoing an
      // earlier fill.
      ctx.fill_x = -1;
      ctx.fill_y = -1;
      break;
    case 15:
      // Game 15 renumbers first, so the checks below see the new numbers: 98 becomes 97 and does
      // not match 81, 82 or 94.
      if (n == 97) n = 96;
      else if (n == 98) n = 97;
      draw_cg(ctx, host, n);
      if (n == 94) wait_ms(ctx, host, 400);
      // z_game15 redraws this remembered map picture.
      if (n == 81 || n == 82) ctx.last_map_cg = n;
      break;
    case 24:
      if (n == 3) n = 94;
      // cg_display_on is controlled by Y 5 in game 24.
      if (ctx.cg_display_on) draw_cg(ctx, host, n);
      break;
    default:
      draw_cg(ctx, host, n);
      break;
  }
  return {};
}

VmResult cmd_l(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'L');
  if (!ops) return std::unexpected(std::move(ops.error()));
  const uint16_t n = ops->v[0];
  trace(ctx, host, fmt1("L", n));
  // The scenario has no way to learn the outcome: a slot that cannot be
  // loaded simply leaves the game where it is.
  if (n >= 1 && n <= 26) (void)load_save_slot(ctx, n);
  return {};
}

VmResult cmd_p(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'P');
  if (!ops) return std::unexpected(std::move(ops.error()));
  const uint16_t c = ops->v[0];
  trace(ctx, host, fmt1("P", c));
  // Only the low three bits are used, giving colours 16..23: c = 10 gives 2 + 16 = 18.
  ctx.text_colour = uint8_t((c & 7) + 16);
  return {};
}

VmResult cmd_q(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'Q');
  if (!ops) return std::unexpected(std::move(ops.error()));
  const uint16_t n = ops->v[0];
  trace(ctx, host, fmt1("Q", n));
  // The writer warns about a failed write itself; variable 0 stays as it is.
  if (n >= 1 && n <= 26) (void)write_save_slot(ctx, n, save_slot_header(1));
  return {};
}

VmResult cmd_u(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'U');
  if (!ops) return std::unexpected(std::move(ops.error()));
  const uint16_t n = ops->v[0];
  const uint16_t c = ops->v[1];
  trace(ctx, host, fmt2("U %u,%u:", n, c));
  if (game_of(ctx) == 15) {
    // Game 15 ignores c and always uses colour 11 as transparent.
    draw_cg(ctx, host, n, 11);
    if (n == 5) wait_ms(ctx, host, 400);
  } else {
    draw_cg(ctx, host, n, c);
  }
  return {};
}

// ---- Y --------------------------------------------------------------------

void y_generic(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  switch (n) {
    // In the generic table, Y 3 counts v in sixtieths of a second (v = 30 waits 500 ms). Y 253
    // exits with code 0, Y 255 with -1, and Y 254 zeroes variable 0.
    case 0: window_clear(ctx, host, ctx.current_window, true); break;
    case 1: print_decimal(ctx, host, v); break;
    case 2: clear_variables(ctx, 0, 16); break;
    case 3: wait_ms(ctx, host, uint32_t(v) * 1000 / 60); break;
    case 4: random_to_var0(ctx, v); break;
    case 240: ctx.half_width_text = (v == 1); break;
    case 253: quit_with(ctx, 0); break;
    case 254: ctx.variables[0] = 0; break;
    case 255: quit_with(ctx, -1); break;
    default: warn_unimplemented_y(ctx, n, v); break;
  }
}

void y_game3(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  // Clears variables 39..48 first, then falls through to the generic clear of 0..16.
  if (n == 2) clear_variables(ctx, 39, 48);
  y_generic(ctx, host, n, v);
}

void y_games4_13(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  switch (n) {
    // In these games, 255 exits with 0 instead of -1, and Y 2 clears variables 0..20.
    case 255: quit_with(ctx, 0); break;
    case 7:
      if (v == 1) fill_rect(*ctx.graphics, 0, 40, 8, 598, 270, 0);
      break;
    case 2: clear_variables(ctx, 0, 20); break;
    default: y_generic(ctx, host, n, v); break;
  }
}

// Skipping needs both flags: the message has been read and skip is active.
bool skipping(const Interpreter& ctx) { return ctx.msgskip.message_read && ctx.msgskip.skip_active; }

// Only the low eight bits of the key mask count as a press.
bool key_down(Interpreter& ctx, EngineHost& host) { return (poll_input_keys(ctx, host, true) & 0xFF) != 0; }

// Game 15's click wait: like the common one, but with its own timings.
void game15_click_wait(Interpreter& ctx, EngineHost& host) {
  // While skipping, a key press with option bit 8 set cancels the skip and reports the change.
  // When not skipping, the wait mark is drawn if it is enabled.
  if (skipping(ctx)) {
    if ((ctx.msgskip.options & 8) != 0 && key_down(ctx, host) && ctx.msgskip.skip_active) {
      ctx.msgskip.skip_active = false;
      host.report_skip(ctx.msgskip.message_read, false);
    }
  } else if (ctx.wait_mark) {
    draw_wait_mark(ctx, host, ctx.current_window);
  }
  // The loop ends on a skip or a key press. A quit returns at once, without clearing the window.
  for (;;) {
    if (skipping(ctx)) break;
    if (ctx.quit) return;
    if (key_down(ctx, host)) break;
    pump_and_wait(ctx, host, 16);
  }
  // After the loop the pause is 30 ms when skipping. Otherwise it is 100 ms followed by a wait for
  // keys 0x1F to be released. The window is cleared only if no quit happened.
  if (skipping(ctx)) {
    if (!wait_ok(ctx, host, 30)) return;
  } else {
    if (!wait_ok(ctx, host, 100)) return;
    wait_input_release(ctx, host, 0x1F);
    if (ctx.quit) return;
  }
  window_clear(ctx, host, ctx.current_window, true);
}

void y_game15(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  switch (n) {
    case 0: window_clear(ctx, host, ctx.current_window, true); break;
    case 1: game15_click_wait(ctx, host); break;
    case 2:
      // In game 15, Y 2 with v == 0 exits with -1. Y 3 counts whole seconds rather than sixtieths.
      if (v == 0) quit_with(ctx, -1);
      else wait_ms(ctx, host, 100);
      break;
    case 3: wait_ms(ctx, host, uint32_t(v) * 1000); break;
    case 255: quit_with(ctx, -1); break;
    default: warn_unimplemented_y(ctx, n, v); break;
  }
}

void y_games17_18(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  switch (n) {
    // In games 17 and 18, Y 12 and Y 13 are ignored. Y 7 with v = 6 clears a narrower area than v
    // = 7.
    case 12:
    case 13: break;
    case 7:
      if (v == 6) fill_rect(*ctx.graphics, 0, 0, 0, 424, 276, 0);
      else if (v == 7) fill_rect(*ctx.graphics, 0, 0, 0, 640, 276, 0);
      break;
    case 20: draw_cg(ctx, host, v); break;
    default: y_generic(ctx, host, n, v); break;
  }
}

// Game 19's closing animation: pictures, piecewise copies from the back
// layer, a plane copy, a capped key wait, then box v.
void game19_animation(Interpreter& ctx, EngineHost& host, uint16_t v) {
  Graphics& g = *ctx.graphics;
  // Any wait ended by a quit stops the animation partway, and the box is not drawn.
  if (!wait_ok(ctx, host, 2000)) return;
  draw_cg(ctx, host, 180);
  if (!wait_ok(ctx, host, 2000)) return;

  // Clears the current destination layer, then draws picture 173 into layer 1. dst_layer is left
  // at 0 afterwards, whatever it was before.
  fill_rect(g, g.dst_layer, 0, 0, 639, 479, 0);
  g.dst_layer = 1;
  draw_cg(ctx, host, 173);
  g.dst_layer = 0;

  copy_rect(g, 1, 0, 360, 98, 423, 157, 80, 186, kNoKey);
  if (!wait_ok(ctx, host, 667)) return;
  copy_rect(g, 1, 0, 424, 87, 487, 146, 112, 122, kNoKey);
  copy_rect(g, 1, 0, 424, 147, 479, 155, 112, 182, kNoKey);
  if (!wait_ok(ctx, host, 667)) return;
  copy_rect(g, 1, 0, 160, 80, 223, 142, 160, 80, kNoKey);
  if (!wait_ok(ctx, host, 667)) return;
  copy_rect(g, 1, 0, 224, 77, 279, 126, 224, 77, kNoKey);
  if (!wait_ok(ctx, host, 667)) return;
  copy_rect(g, 1, 1, 0, 0, 255, 59, 360, 98, kNoKey);
  if (!wait_ok(ctx, host, 667)) return;

  for (int32_t a = 8978; a <= 9023; ++a) copy_vram_rect(g, a, a, 1, 165, 3);

  // A press and its release, but never longer than six seconds in all.
  const uint32_t start = host.now_ms();
  bool pressed = false;
  // The unsigned difference stays correct even if now_ms wraps. The loop ends on the first release
  // after a press, on a quit, or after 6000 ms.
  while (!ctx.quit && uint32_t(host.now_ms() - start) < 6000) {
    const bool down = key_down(ctx, host);
    if (!pressed) pressed = down;
    else if (!down) break;
    pump_and_wait(ctx, host, 16);
  }
  // The box is also drawn after the time limit, but never after a quit.
  if (!ctx.quit) draw_numbered_box(ctx, v);
}

void y_game19(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  if (n == 130) game19_animation(ctx, host, v);
  else y_generic(ctx, host, n, v);
}

void y_game24(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  switch (n) {
    case 1: random_to_var0(ctx, v); break;
    // Game 24 numbers its Y commands differently from the generic table. Y 2 clears variables 0..v
    // inclusive, and Y 4 plays music 1 for v == 0 and stops music for any other v.
    case 2: clear_variables(ctx, 0, v); break;
    case 3: print_decimal(ctx, host, v); break;
    case 4:
      if (v == 0) sound_play_music(*ctx.sound, 1, *ctx.fs);
      else sound_stop_music(*ctx.sound);
      break;
    // This flag gates picture drawing in G and in Z's default branch.
    case 5: ctx.cg_display_on = (v == 0); break;
    case 6:
    case 7: break;
    default: warn_unimplemented_y(ctx, n, v); break;
  }
}

void run_y(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  const uint8_t game = game_of(ctx);
  // Games 4..13 share one table, so the range is checked before the switch. Any game not listed
  // uses the generic table.
  if (game >= 4 && game <= 13) return y_games4_13(ctx, host, n, v);
  switch (game) {
    case 3: return y_game3(ctx, host, n, v);
    case 15: return y_game15(ctx, host, n, v);
    case 17:
    case 18: return y_games17_18(ctx, host, n, v);
    case 19: return y_game19(ctx, host, n, v);
    case 24: return y_game24(ctx, host, n, v);
    default: return y_generic(ctx, host, n, v);
  }
}

VmResult cmd_y_with(Interpreter& ctx, EngineHost& host, uint8_t letter) {
  // letter selects the operand shape only, so game 3's Z reads Z's bytes but runs the Y handlers
  // and traces as "Y".
  auto ops = read_operands(ctx, letter);
  if (!ops) return std::unexpected(std::move(ops.error()));
  const uint16_t n = ops->v[0];
  const uint16_t v = ops->v[1];
  trace(ctx, host, fmt2("Y %u,%u:", n, v));
  run_y(ctx, host, n, v);
  return {};
}

VmResult cmd_y(Interpreter& ctx, EngineHost& host) { return cmd_y_with(ctx, host, 'Y'); }

// ---- Z --------------------------------------------------------------------

// One arrow of game 15's direction display, drawn in the map corner at a
// size of its own; the message text position and colour are kept.
void game15_arrow(Interpreter& ctx, EngineHost& host, uint16_t b) {
  // b must be 1..4; z_game15 only calls this in that range. Position and colour are restored
  // afterwards, but the text size is set to 16 rather than to its earlier value.
  static constexpr const char* kArrows[] = {"＜", "∧", "＞", "∨"};
  const std::string encoded = encode_from_utf8(kArrows[b - 1], ctx.encoding);
  const int32_t x = ctx.text_x;
  const int32_t y = ctx.text_y;
  const uint8_t colour = ctx.text_colour;
  ctx.text_x = 456;
  ctx.text_y = 103;
  ctx.text_size = 24;
  ctx.text_colour = 16;
  draw_message_text(ctx, host, Bytes(encoded.begin(), encoded.end()), false);
  ctx.text_x = x;
  ctx.text_y = y;
  ctx.text_colour = colour;
  ctx.text_size = 16;
}

void z_game15(Interpreter& ctx, EngineHost& host, uint16_t a, uint16_t b) {
  Graphics& g = *ctx.graphics;
  // a == 1 redraws the remembered map and refills the current marker with colour 18 before drawing
  // the arrow. a == 2 with b == 0 clears the screen. Any other b draws picture 74 with key 8, then
  // map 81, and remembers 81.
  if (a == 1 && b >= 1 && b <= 4) {
    if (ctx.last_map_cg != 0) {
      draw_cg(ctx, host, ctx.last_map_cg);
      if (ctx.marker_x != 0) flood_fill(g, ctx.marker_x, 2 * ctx.marker_y, 18);
    }
    game15_arrow(ctx, host, b);
  } else if (a == 2) {
    if (b == 0) {
      fill_rect(g, 0, 0, 0, 640, 400, 0);
    } else {
      draw_cg(ctx, host, 74, 8);
      draw_cg(ctx, host, 81);
      ctx.last_map_cg = 81;
    }
  } else if (a == 3) {
    random_to_var0(ctx, b);
  } else if (a >= 460 && a <= 625 && b >= 20 && b <= 55) {
    if (ctx.marker_x != 0) flood_fill(g, ctx.marker_x, 2 * ctx.marker_y, 21);
    flood_fill(g, a, 2 * int32_t(b), 18);
    ctx.marker_x = a;
    ctx.marker_y = b;
  } else {
    ctx.marker_x = 0;
  }
}

void z_games17_18(Interpreter& ctx, uint16_t a, uint16_t b) {
  Graphics& g = *ctx.graphics;
  // The previous point is filled back with 0 and the new one with 3. fill_x == -1 means there is
  // no previous point, as set by G.
  if (ctx.fill_x != -1) flood_fill(g, ctx.fill_x, ctx.fill_y, 0);
  flood_fill(g, a, b, 3);
  ctx.fill_x = a;
  ctx.fill_y = b;
}

void z_game19(Interpreter& ctx, uint16_t a, uint16_t b) {
  Graphics& g = *ctx.graphics;
  // a == 10 is ignored silently. With a == 20, b == 21 copies the rectangle from layer 1 to layer
  // 0, b == 20 copies it the other way, and any other b does nothing, without a warning.
  if (a == 10) return;
  if (a == 20) {
    if (b == 21) copy_rect(g, 1, 0, 64, 0, 431, 143, 64, 0, kNoKey);
    else if (b == 20) copy_rect(g, 0, 1, 64, 0, 431, 143, 64, 0, kNoKey);
    return;
  }
  warn(ctx, fmt2("Unimplemented command: Z %u, %u", a, b));
}

// Game 24's panel pieces: picture 296 goes to the back layer and one piece
// of it is copied to the panel row at y 210.
void game24_piece(Interpreter& ctx, EngineHost& host, int32_t x0, int32_t x1, int32_t dx) {
  Graphics& g = *ctx.graphics;
  // Draws picture 296 into the back layer, copies one piece of it to the visible layer, and leaves
  // both layer selectors at 0.
  g.dst_layer = 1;
  draw_cg(ctx, host, 296);
  g.src_layer = 1;
  g.dst_layer = 0;
  copy_rect(g, g.src_layer, g.dst_layer, x0, 182, x1, 224, dx, 210, kNoKey);
  g.src_layer = 0;
}

void z_game24(Interpreter& ctx, EngineHost& host, uint16_t b) {
  if (b == 30) {
    game24_piece(ctx, host, 10, 48, 7);
  } else if (b >= 34 && b < 40) {
    // For b = 34..39 the same source column goes to dx = (39 - b) * 37 + 45: b = 39 gives 45, and
    // b = 34 gives 230.
    game24_piece(ctx, host, 269, 307, (39 - int32_t(b)) * 37 + 45);
  } else if (b >= 40 && b <= 45) {
    const int32_t k = 45 - int32_t(b);
    // k = 45 - b. b = 45 copies x 47..83 to x 45, and b = 40 copies x 232..268 to x 230.
    game24_piece(ctx, host, 37 * k + 47, 37 * k + 83, 37 * k + 45);
  } else if (b == 46) {
    // nothing
  } else if (ctx.cg_display_on) {
    // Every other b (including 31..33) draws picture b + 250, but only when CG display is on.
    draw_cg(ctx, host, int32_t(b) + 250);
  }
}

VmResult cmd_z(Interpreter& ctx, EngineHost& host) {
  const uint8_t game = game_of(ctx);
  // Game 3 reads Z as one more spelling of Y, trace included.
  if (game == 3) return cmd_y_with(ctx, host, 'Z');
  auto ops = read_operands(ctx, 'Z');
  if (!ops) return std::unexpected(std::move(ops.error()));
  const uint16_t a = ops->v[0];
  const uint16_t b = ops->v[1];
  // The line is traced only for the games handled below. Any other game passes it to
  // note_unimplemented.
  const std::string line = fmt2("Z %u,%u:", a, b);
  switch (game) {
    case 15:
      trace(ctx, host, line);
      z_game15(ctx, host, a, b);
      break;
    case 17:
    case 18:
      trace(ctx, host, line);
      z_games17_18(ctx, a, b);
      break;
    case 19:
      trace(ctx, host, line);
      z_game19(ctx, a, b);
      break;
    case 24:
      trace(ctx, host, line);
      z_game24(ctx, host, b);
      break;
    default:
      note_unimplemented(ctx, host, line);
      break;
  }
  return {};
}

CommandTable build_tes1() {
  // Only these seven letters are set. All other entries stay value-initialised.
  CommandTable t{};
  t['G'] = cmd_g;
  t['L'] = cmd_l;
  t['P'] = cmd_p;
  t['Q'] = cmd_q;
  t['U'] = cmd_u;
  t['Y'] = cmd_y;
  t['Z'] = cmd_z;
  return t;
}

}  // namespace

const CommandTable& tes1_command_table() {
  // Built once, on the first call, and shared by every later call.
  static const CommandTable t = build_tes1();
  return t;
}

}  // namespace tessel3
