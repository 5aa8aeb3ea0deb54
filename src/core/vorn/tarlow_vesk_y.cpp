// tarlow_vesk: the Y sub-commands. A fixed list of numbers goes to the
// generic third-generation set; the rest are the variant's own: map
// resources and settings, status screens drawn with the program file's digit
// glyphs, the staff roll, the dissolve, text speed and window choices.
#include <cstdio>

#include "core/graphics/cg.h"
#include "core/graphics/draw.h"
#include "core/graphics/overlay.h"
#include "core/vorn/tarlow_vesk_internal.h"

namespace tessel3 {

using namespace tarlow;

namespace {

// Returns true for the sub-command numbers that go straight to tes3_y_subcommand. Because
// tarlow_vesk_y_subcommand checks this list before its own switch, a case added below for any of
// these numbers would never run.
bool passed_to_generic(uint16_t n) {
  switch (n) {
    case 1: case 2: case 3: case 4: case 7: case 8: case 16: case 31:
    case 40: case 41: case 42: case 43: case 46: case 60:
    case 101: case 102: case 103: case 239: case 240: case 253: case 255:
      return true;
    default:
      return false;
  }
}

void log_unimplemented(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  char pos[16];
  // The command address is printed as lowercase hex padded to at least four digits: address 0x2a
  // gives "002a", and the logged line reads "Unimplemented command at <page>:002a Y n,v:".
  std::snprintf(pos, sizeof pos, "%04llx", static_cast<unsigned long long>(ctx.scenario.cmd_addr));
  log_line(ctx, host,
           "Unimplemented command at " + std::to_string(ctx.scenario.page) + ":" + pos + " Y " + std::to_string(n) +
               "," + std::to_string(v) + ":");
}

// Replaces a map CG slot; the old picture stays when the load fails.
VmResult replace_map_cg(Interpreter& ctx, std::optional<Image>& slot, uint16_t v) {
  // The slot is only assigned after a successful load. A load error is passed back to the caller
  // unchanged.
  auto cg = tarlow_vesk_load_map_cg(ctx, v);
  if (!cg) return std::unexpected(std::move(cg.error()));
  slot = std::move(*cg);
  return {};
}

}  // namespace

// Reads n first and then v. For n == 82, v is read with cali2 instead of cali, so the operand
// bytes of that one sub-command have a different form. An error from either read returns before
// the trace or any effect.
VmResult tarlow_vesk_cmd_y(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  auto n = cali(ctx);
  if (!n) return std::unexpected(std::move(n.error()));
  auto v = *n == 82 ? cali2(ctx) : cali(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  trace(ctx, host, "Y", {*n, *v});
  return tarlow_vesk_y_subcommand(st, ctx, host, *n, *v);
}

VmResult tarlow_vesk_y_subcommand(TarlowVeskState& st, Interpreter& ctx, EngineHost& host, uint16_t n,
                                  uint16_t v) {
  // Numbers on the generic list return success whatever tes3_y_subcommand does. The switch below
  // only ever sees the remaining numbers.
  if (passed_to_generic(n)) {
    tes3_y_subcommand(ctx, host, n, v);
    return {};
  }
  auto& var = ctx.variables;
  switch (n) {
    // Sub-commands 5 and 6 are accepted and ignored, without the unimplemented log that the
    // default case writes.
    case 5:
    case 6:
      return {};
    case 9:
      // A nonzero v maps every track 1..99 to itself. A zero v maps all of them to 0.
      for (int32_t i = 1; i <= 99; ++i) ctx.sound->set_cd_track(i, v != 0 ? i : 0);
      return {};
    case 11:
      tarlow_vesk_draw_status(st, ctx, v);
      return {};
    case 12:
      tarlow_vesk_transfer_panel(st, ctx, host);
      return {};
    case 13:
      // Only v == 2 gives a delay (30 ms). Every other value turns the delay off.
      ctx.text_delay_ms = v == 2 ? 30 : 0;
      return {};
    case 14:
      // The delay is 1.6 ms per unit, rounded down to a multiple of 10. For example, v = 5 gives
      // 80 / 10 * 10 = 80 ms, and v = 7 gives 112 / 10 * 10 = 110 ms.
      ctx.text_delay_ms = v == 0 ? 0 : (16 * uint32_t(v) / 10) * 10;
      return {};
    case 20:
      // Variable 0 is 1 for any v other than 2. For v == 2 it reports whether the sound playlist
      // has any entries.
      var[0] = v != 2 ? 1 : (ctx.sound->facts().playlist_size > 0 ? 1 : 0);
      return {};
    case 25: {
      // fixed_marks is written for every v, even when v > 4 leaves the windows untouched.
      st.fixed_marks = v == 1 ? 1 : 0;
      // v 0..4 selects window v + 1: current_window counts from 1, while the windows array counts
      // from 0. A frame is drawn for v = 0, 3 and 4. The frame choice is copied to the current
      // menu window only when that window's number lies in 1..10.
      if (v <= 4) {
        const bool frame = v == 0 || v == 3 || v == 4;
        ctx.current_window = v + 1;
        ctx.windows[size_t(v)].frame = frame;
        if (ctx.current_menu_window >= 1 && ctx.current_menu_window <= 10) {
          ctx.menu_windows[size_t(ctx.current_menu_window - 1)].frame = frame;
        }
        window_open(ctx, host, v + 1, true);
      }
      return {};
    }
    case 26:
      // A v above 4 keeps the current menu window. The frame is still set to v == 0, which is
      // false in that case.
      if (v <= 4) ctx.current_menu_window = v + 1;
      if (ctx.current_menu_window >= 1 && ctx.current_menu_window <= 10) {
        ctx.menu_windows[size_t(ctx.current_menu_window - 1)].frame = v == 0;
      }
      return {};
    case 50:
      // The CG number and the redraw flag are set before the load, so both change even when the
      // load fails.
      st.redraw = 1;
      st.cg_numbers[0] = v;
      return replace_map_cg(ctx, st.sprite_cg, v);
    case 51:
    case 52:
    case 53:
      st.redraw = 1;
      // Sub-commands 51..53 use cg_numbers indices 1..3 and tile_cgs indices 0..2. For example, 52
      // stores to cg_numbers[2] and tile_cgs[1].
      st.cg_numbers[n - 50] = v;
      return replace_map_cg(ctx, st.tile_cgs[n - 51], v);
    case 55:
      return tarlow_vesk_select_map(st, ctx, v);
    case 56:
      // Both flags take the same 0/1 value.
      st.tiles_visible = st.show_unmarked = v != 0 ? 1 : 0;
      return {};
    case 57:
      st.minimap_on = st.blink_on = v != 0 ? 1 : 0;
      st.redraw = 1;
      clear_minimap(ctx);
      return {};
    case 58:
      // Only the low byte of v is kept.
      st.fill_tile = uint8_t(v & 0xFF);
      return {};
    case 59:
      // Sets every byte of the current map block to 0xFF when v is nonzero, and to 0 when v is
      // zero.
      tarlow_vesk_current_map_block(st).fill(v != 0 ? 0xFF : 0);
      return {};
    case 80:
      tarlow_vesk_draw_status_piece(st, ctx, v);
      return {};
    case 81:
      tarlow_vesk_staff_roll(st, ctx, host);
      return {};
    case 82:
      tarlow_vesk_read_saved_var(ctx, v);
      return {};
    case 83:
      scenario_drop_label_frames(ctx.scenario);
      scenario_drop_page_frames(ctx.scenario);
      return {};
    case 84:
      tarlow_vesk_dissolve(ctx, host, v);
      return {};
    case 111:
      tarlow_vesk_draw_cg_quiet(ctx, v);
      return {};
    case 112:
      st.redraw = 1;
      return {};
    case 118:
      ctx.text_x = v;
      return {};
    case 119:
      ctx.text_y = v;
      return {};
    default:
      log_unimplemented(ctx, host, n, v);
      return {};
  }
}

// ---- Numbers ---------------------------------------------------------------------

void tarlow_vesk_draw_digit(TarlowVeskState& st, Interpreter& ctx, uint32_t d, int32_t x, int32_t y,
                            uint8_t colour) {
  Graphics& g = *ctx.graphics;
  // The 8x16 cell is cleared to colour 15 before d is checked. A d above 9 therefore leaves a
  // blank cell.
  fill_rect(g, 0, x, y, x + 7, y + 15, 15);
  if (d > 9) return;
  for (int32_t r = 0; r < 16; ++r) {
    // Each digit has 16 glyph bytes, one per pixel row, starting at 16 * d.
    const uint8_t row = st.digit_glyphs[size_t(16 * d + uint32_t(r))];
    for (int32_t c = 0; c < 8; ++c) {
      // Bit 7 of a row byte is the leftmost column (c = 0).
      if ((row & (0x80 >> c)) == 0) continue;
      const int32_t px = x + c, py = y + r;
      // Pixels are clipped one at a time, so a cell that crosses the layer edge is drawn in part.
      if (px < 0 || px >= kLayerWidth || py < 0 || py >= kLayerHeight) continue;
      g.layers[0][size_t(py) * kLayerWidth + size_t(px)] = colour;
      mark_dirty(g, px, py, 1, 1);
    }
  }
}

void tarlow_vesk_draw_number(TarlowVeskState& st, Interpreter& ctx, uint32_t value, uint32_t digits, int32_t x,
                             int32_t y, uint8_t colour) {
  // Only widths of 1..9 are drawn, matching the nine-entry digit array.
  if (digits == 0 || digits > 9) return;
  // Only three-digit fields are clamped. Other widths drop the high digits: 1234 with two digits
  // is drawn as "34".
  if (digits == 3 && value > 998) value = 999;
  std::array<uint32_t, 9> ds{};
  uint32_t rest = value;
  // Fills the digits from the last position backwards, so ds[0] is the most significant digit.
  for (uint32_t i = digits; i-- > 0;) {
    ds[i] = rest % 10;
    rest /= 10;
  }
  bool started = false;
  for (uint32_t i = 0; i < digits; ++i) {
    const int32_t cx = x + 8 * int32_t(i);
    // Leading zeros are blanked, but the last position is always drawn. Value 7 in three digits
    // shows two blank cells and then "7". Value 0 shows "0". Value 105 shows "105", because zeros
    // after the first nonzero digit are drawn.
    if (!started && ds[i] == 0 && i + 1 < digits) {
      fill_rect(*ctx.graphics, 0, cx, y, cx + 7, y + 15, 15);
      continue;
    }
    started = true;
    tarlow_vesk_draw_digit(st, ctx, ds[i], cx, y, colour);
  }
}

// ---- Status screens ------------------------------------------------------------------

void tarlow_vesk_draw_status(TarlowVeskState& st, Interpreter& ctx, uint16_t v) {
  const auto& var = ctx.variables;
  // Draws variable i in the given width and position, always in colour 0.
  auto num = [&](size_t i, uint32_t digits, int32_t x, int32_t y) {
    tarlow_vesk_draw_number(st, ctx, var[i], digits, x, y, 0);
  };
  if (v == 1) {
    num(57, 3, 72, 120);
    // When variable 58 is exactly 1000, its field is not drawn, and whatever was there before
    // stays.
    if (var[58] != 1000) num(58, 3, 88, 168);
    num(59, 3, 256, 96);
    num(60, 3, 296, 96);
    num(61, 3, 304, 128);
    num(63, 3, 304, 152);
    num(64, 3, 304, 176);
    num(65, 2, 312, 200);
    num(67, 2, 88, 200);
    num(68, 2, 88, 224);
    num(69, 2, 88, 248);
    num(70, 2, 88, 272);
  } else if (v == 0) {
    num(57, 3, 432, 248);
    num(59, 3, 544, 248);
    num(60, 3, 584, 248);
    num(71, 5, 464, 272);
    num(65, 2, 594, 272);
  } else {
    // Any v other than 0 and 1 draws no numbers. It only copies an 88x88 block from layer 1 to
    // layer 0 at (16, 304).
    copy_rect(*ctx.graphics, 1, 0, 104, 304, 191, 391, 16, 304, kOpaque);
  }
}

void tarlow_vesk_draw_status_piece(TarlowVeskState& st, Interpreter& ctx, uint16_t v) {
  Graphics& g = *ctx.graphics;
  const auto& var = ctx.variables;
  // pad_mode is cleared on every call, whatever v is.
  st.pad_mode = 0;
  // Every v of 3 or more draws the numbers, including values above 8, which then copy nothing.
  if (v >= 3) {
    auto num = [&](uint32_t value, uint32_t digits, int32_t x, int32_t y, uint8_t colour) {
      tarlow_vesk_draw_number(st, ctx, value, digits, x, y, colour);
    };
    num(var[57], 3, 80, 144, 0);
    num(var[59], 3, 24, 184, 0);
    // The difference wraps as uint16_t. With 10 in variable 59 and 5 in variable 60 the result is
    // 65531, which the three-digit clamp draws as 999.
    num(uint16_t(var[60] - var[59]), 3, 80, 184, 5);
    num(var[63], 3, 96, 208, 0);
    num(var[64], 3, 96, 232, 0);
    num(var[65], 2, 64, 272, 0);
    num(var[72], 3, 520, 184, 0);
    num(uint16_t(var[73] - var[72]), 3, 576, 184, 5);
    num(var[74], 3, 592, 208, 0);
    num(var[75], 3, 592, 232, 0);
  }
  if (v == 0) {
    // Variable 76 is an x position in units of 8 pixels. Variable 77 is a y position in pixels.
    g.position_override = ScreenPosition{8 * int32_t(var[76]), int32_t(var[77])};
    load_cg_into_layer1(ctx, var[78]);
  } else if (v == 1) {
    fill_rect(g, 1, 0, 0, 639, 239, 1);
    remove_text_overlays_in_rect(g, 1, 0, 0, 640, 240);
  } else if (v == 2) {
    const int32_t t = var[78];
    // Tiles 0..39 come from row 240 at x = 16t. Higher t values come from row 256: t = 42 gives sx
    // = 32, sy = 256. The 16x16 tile is copied within layer 1 with colour key 7.
    const int32_t sx = t < 40 ? 16 * t : 16 * t - 640, sy = t < 40 ? 240 : 256;
    copy_rect(g, 1, 1, sx, sy, sx + 15, sy + 15, 8 * int32_t(var[76]), var[77], 7);
  } else if (v >= 3 && v <= 6) {
    const int32_t dx = v <= 4 ? 152 : 328;
    // v = 3..6 takes a 160-wide column from layer 1 starting at x = 0, 160, 320 or 480. v = 3 and
    // 4 place it at x 152, and v = 5 and 6 place it at x 328, both at y 32.
    copy_rect(g, 1, 0, 160 * v - 480, 0, 160 * v - 321, 239, dx, 32, kOpaque);
  } else if (v == 7 || v == 8) {
    const int32_t c = v == 7 ? 0 : 320;
    // Within layer 1, the first 160x120 piece fills both cells of the top row of a 320x240 block
    // at x = c. The second piece fills both cells of the bottom row.
    copy_rect(g, 1, 1, c, 280, c + 159, 399, c, 0, kOpaque);
    copy_rect(g, 1, 1, c, 280, c + 159, 399, c + 160, 0, kOpaque);
    copy_rect(g, 1, 1, c + 160, 280, c + 319, 399, c, 120, kOpaque);
    copy_rect(g, 1, 1, c + 160, 280, c + 319, 399, c + 160, 120, kOpaque);
  }
}

// ---- Staff roll -------------------------------------------------------------------------

namespace {

void clear_staff_area(Interpreter& ctx) {
  Graphics& g = *ctx.graphics;
  // Clears columns 160..471 of layer 1 over all 400 rows, along with the text overlays in that
  // 312-wide strip.
  fill_rect(g, 1, 160, 0, 471, 399, 0);
  remove_text_overlays_in_rect(g, 1, 160, 0, 312, 400);
}

// Draws message bytes into layer 1 at (x, y) with the half-width flag given.
void staff_text(Interpreter& ctx, EngineHost& host, const Bytes& text, int32_t x, int32_t y, bool half) {
  Graphics& g = *ctx.graphics;
  // Only the destination layer and the half-width flag are restored afterwards. The text position
  // is left wherever the draw leaves it.
  const uint8_t old_layer = g.dst_layer;
  const bool old_half = ctx.half_width_text;
  g.dst_layer = 1;
  ctx.half_width_text = half;
  ctx.text_x = x;
  ctx.line_start_x = x;
  ctx.text_y = y;
  draw_message_text(ctx, host, text, false);
  ctx.half_width_text = old_half;
  g.dst_layer = old_layer;
}

void scroll_staff_roll(Interpreter& ctx, EngineHost& host, int32_t steps) {
  Graphics& g = *ctx.graphics;
  for (int32_t i = 0; i < steps && !ctx.quit; ++i) {
    // Step i copies rows i..i+73 of the layer 1 strip to row 314 of layer 0, so each step scrolls
    // the view by one row.
    copy_rect(g, 1, 0, 160, i, 471, i + 73, 160, 314, kOpaque);
    // After each copy, these four rows of layer 0 are cleared, both in pixels and in any overlays
    // whose centre lies on the row inside the strip.
    for (int32_t row : {315, 317, 384, 386}) {
      uint8_t* l = g.layer(0);
      std::fill(l + size_t(row) * kLayerWidth + 160, l + size_t(row) * kLayerWidth + 472, uint8_t(0));
      auto& ov = g.overlays[0];
      std::erase_if(ov, [&](const TextOverlay& o) {
        const int32_t cx = o.x + o.w / 2, cy = o.y + o.h / 2;
        return cy == row && cx >= 160 && cx <= 471;
      });
      mark_dirty(g, 160, row, 312, 1);
    }
    const uint32_t t0 = now32(host);
    const uint32_t keys = poll_input_keys(ctx, host, true);
    // Each step waits 66 ms, or 16 ms while any key is held. The time is measured from before the
    // key poll.
    wait_until(ctx, host, t0 + (keys != 0 ? 16 : 66));
  }
}

}  // namespace

void tarlow_vesk_staff_roll(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  // With no entries loaded, nothing is drawn, not even the title.
  if (st.staff_entries.empty()) return;
  const int32_t old_size = ctx.text_size;
  const uint8_t old_colour = ctx.text_colour;
  ctx.text_size = 16;
  ctx.text_colour = 15;
  clear_staff_area(ctx);
  staff_text(ctx, host, st.staff_title, 168, 72, false);
  staff_text(ctx, host, st.staff_subtitle, 256, 108, true);
  scroll_staff_roll(ctx, host, kTarlowStaffTitleSteps);
  size_t e = 0;
  // A quit during a scroll ends that scroll at once; the roll then stops
  // after the group whose scroll it was (the title's scroll counts for none).
  for (const TarlowStaffGroup& group : kTarlowStaffGroups) {
    clear_staff_area(ctx);
    int32_t y = 72;
    // The entry index e carries across groups. When the entries run out, the remaining groups show
    // an empty strip but still scroll. Column 0 adds an 18-pixel blank line, column 1 adds a
    // 2-pixel gap, and any other column is an x position in units of 8 pixels.
    for (int32_t k = 0; k < group.entries && e < st.staff_entries.size(); ++k, ++e) {
      const TarlowStaffEntry& entry = st.staff_entries[e];
      if (entry.column == 0) {
        y += 18;
      } else if (entry.column == 1) {
        y += 2;
      } else {
        staff_text(ctx, host, entry.text, 8 * entry.column, y, false);
        y += 18;
      }
    }
    scroll_staff_roll(ctx, host, group.steps);
    if (ctx.quit) break;
  }
  // These restores are also reached after a quit, because the loop ends with break.
  ctx.text_size = old_size;
  ctx.text_colour = old_colour;
}

// ---- Dissolve and quiet CG ----------------------------------------------------------------

void tarlow_vesk_draw_cg_quiet(Interpreter& ctx, int32_t n) { load_cg_into_layer1(ctx, n); }

void tarlow_vesk_dissolve(Interpreter& ctx, EngineHost& host, uint16_t v) {
  Graphics& g = *ctx.graphics;
  load_cg_into_layer1(ctx, v);
  // The length check covers the last byte read: index 17 + 2 * 6605 = 13227, so the table needs at
  // least 13228 bytes.
  const Bytes table = dri_get(g.cg_archive, *ctx.fs, 197);
  if (table.size() <= 13227) {
    warn(ctx, "Y 84: dissolve table page 197 is missing or too short (" + std::to_string(table.size()) + " bytes)");
    return;
  }
  for (uint32_t i = 0; i <= 6605 && !ctx.quit; ++i) {
    // Each of the 6606 entries is a little-endian 16-bit number starting at byte offset 16.
    const uint32_t e = table[16 + 2 * i] | (table[17 + 2 * i] << 8);
    // An entry is a position in a 402-wide grid whose origin is (124, 254). Entry 805 gives x =
    // 124 + 1 = 125 and y = 254 + 2 = 256.
    const int32_t x = int32_t(124 + e % 402), y = int32_t(254 + e / 402);
    // Only the upper bounds need checking, because the offsets keep x and y positive.
    if (x < kLayerWidth && y < kLayerHeight) {
      const size_t at = size_t(y) * kLayerWidth + size_t(x);
      // Each step copies one pixel of the picture just loaded into layer 1 onto the visible layer
      // 0.
      g.layers[0][at] = g.layers[1][at];
      mark_dirty(g, x, y, 1, 1);
    }
    // The mask matches i = 47, 63, 111, 127 and so on, which gives a 16 ms pause twice in every 64
    // steps.
    if ((i & 47) == 47) {
      const uint32_t t0 = now32(host);
      if (!ctx.quit) wait_until(ctx, host, t0 + 16);
    }
  }
}

}  // namespace tessel3
