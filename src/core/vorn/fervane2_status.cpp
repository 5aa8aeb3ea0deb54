// The fervane2 status panel: numbers of scenario variables at fixed places,
// the name and four short texts from the string slots, the class name, and
// the number strips of Y 11.
#include <algorithm>

#include "core/graphics/draw.h"
#include "core/graphics/overlay.h"
#include "core/graphics/text_draw.h"
#include "core/vorn/fervane2.h"
#include "core/vorn/text.h"

namespace tessel3 {

namespace {

struct NumberAt {
  uint16_t var;
  int16_t x, y;
};

constexpr NumberAt kMode1[] = {{69, 168, 80},  {59, 216, 80},  {70, 168, 112}, {63, 216, 112}, {66, 168, 144},
                               {67, 216, 144}, {58, 112, 48},  {96, 216, 176}, {97, 216, 208}, {60, 320, 96},
                               {61, 320, 128}, {62, 320, 160}, {68, 304, 192}};
constexpr NumberAt kMode0[] = {{60, 168, 80},  {61, 216, 80},  {62, 168, 112}, {63, 216, 112}, {59, 168, 144},
                               {118, 216, 144}, {58, 112, 48}, {71, 200, 208}, {117, 200, 176}, {64, 320, 72},
                               {65, 320, 96},  {66, 320, 120}, {67, 320, 144}, {68, 320, 168}, {69, 320, 192},
                               {70, 304, 216}};
// The cached strip of Y 11 0 and the uncached one of Y 11 3.
constexpr NumberAt kStrip[8] = {{60, 424, 242}, {61, 472, 242}, {62, 424, 260}, {63, 472, 260},
                                {59, 528, 278}, {118, 576, 278}, {58, 568, 242}, {71, 448, 278}};
constexpr NumberAt kStrip3[] = {{69, 432, 242}, {59, 480, 242}, {70, 432, 260}, {63, 480, 260}, {66, 528, 278},
                                {67, 576, 278}, {58, 568, 242}, {93, 432, 278}, {92, 480, 278}};

constexpr uint16_t kClasses[6][6] = {
    {0x8140, 0x8140, 0x90ED, 0x8E6D, 0x8140, 0x8140}, {0x8140, 0x8140, 0x90ED, 0x8E6D, 0x8140, 0x8140},
    {0x8140, 0x96E2, 0x9640, 0x90ED, 0x8E6D, 0x8140}, {0x82CD, 0x82C9, 0x82ED, 0x90B9, 0x90ED, 0x8E6D},
    {0x8140, 0x93B7, 0x8E67, 0x9048, 0x82A2, 0x8140}, {0x8140, 0x8A69, 0x93AC, 0x89C6, 0x8140, 0x8140},
};

// Clears a 40 by 16 box (x to x+39, y to y+15) in colour 15 before drawing, so a shorter number
// leaves none of the old digits behind.
void strip_number(Interpreter& ctx, int32_t x, int32_t y, uint16_t n) {
  fill_rect(*ctx.graphics, 0, x, y, x + 39, y + 15, 15);
  fervane2_draw_number(ctx, x, y, n);
}

}  // namespace

// Right-aligns the decimal value in five 8-pixel cells and leaves the leading cells undrawn: 42
// gives pad 3, so '4' goes at x+24 and '2' at x+32. A uint16_t has at most five digits, so pad
// never underflows.
void fervane2_draw_number(Interpreter& ctx, int32_t x, int32_t y, uint16_t n) {
  const std::string digits = std::to_string(n);
  const size_t pad = 5 - std::min<size_t>(digits.size(), 5);
  for (size_t k = pad; k < 5; ++k) {
    const uint16_t code = uint16_t(uint8_t(digits[k - pad]));
    draw_text_run(*ctx.graphics, 0, x + 8 * int32_t(k), y, std::span<const uint16_t>(&code, 1), 16, 0);
  }
}

// Draws each two-byte code at half width. The character is drawn into a 16-row scratch strip at
// row 400 of layer 1. Every second column of it (0, 2, ..., 14) is then sampled, and each lit
// sample sets one screen pixel to colour 0, giving an 8 by 16 glyph. Characters start 10 pixels
// apart.
void fervane2_draw_narrow_text(Interpreter& ctx, int32_t x, int32_t y, std::span<const uint16_t> codes) {
  Graphics& g = *ctx.graphics;
  for (uint16_t w : codes) {
    const uint8_t bytes[2] = {uint8_t(w >> 8), uint8_t(w & 0xFF)};
    const std::vector<uint16_t> chars = message_to_codes(ctx, bytes);
    // The scratch strip is cleared and its text overlays are removed before each character, so the
    // sampling sees only this character.
    fill_rect(g, 1, 0, 400, 15, 415, 0);
    remove_text_overlays_in_rect(g, 1, 0, 400, 16, 16);
    draw_text_run(g, 1, 0, 400, chars, 16, 15);
    const uint8_t* scratch = g.layer(1);
    uint8_t* screen = g.layer(0);
    for (int32_t r = 0; r < 16; ++r) {
      for (int32_t c = 0; c < 8; ++c) {
        const size_t at = size_t(400 + r) * kLayerWidth + size_t(2 * c);
        // A column pair counts as lit if either pixel is set, so strokes on odd columns survive
        // the halving.
        if (scratch[at] == 0 && scratch[at + 1] == 0) continue;
        const int32_t px = x + c, py = y + r;
        // Pixels off the layer are skipped, so a code near the right or bottom edge is clipped.
        if (px < 0 || px >= kLayerWidth || py < 0 || py >= kLayerHeight) continue;
        screen[size_t(py) * kLayerWidth + size_t(px)] = 0;
      }
    }
    mark_dirty(g, x, y, 8, 16);
    x += 10;
  }
}

// Draws over whatever is on screen and clears nothing first; Y 11 1 lays the background sheet down
// before calling it.
void fervane2_draw_status(Interpreter& ctx, Fervane2State& st) {
  const auto& V = ctx.variables;
  if (st.view_mode == 1) {
    for (const NumberAt& n : kMode1) fervane2_draw_number(ctx, n.x, n.y, V[n.var]);
  } else {
    for (const NumberAt& n : kMode0) fervane2_draw_number(ctx, n.x, n.y, V[n.var]);
  }
  // Name: centred in 160 pixels, counting two bytes a character.
  const Bytes& name = st.string_slots[0];
  const std::vector<uint16_t> name_codes = message_to_codes(ctx, name);
  // An odd byte length rounds up. A 6-byte name is 3 characters and 48 pixels wide, so nx = 112 +
  // (160 - 48) / 2 = 168. Names of 10 or more characters start at 112.
  const int32_t chars = int32_t((name.size() + 1) / 2);
  const int32_t nx = 112 + std::max<int32_t>(0, 160 - 16 * chars) / 2;
  draw_text_run(*ctx.graphics, 0, nx, 24, name_codes, 16, 0);
  constexpr int32_t kSlotY[4] = {56, 112, 168, 224};
  for (size_t k = 0; k < 4; ++k) {
    const Bytes& s = st.string_slots[1 + k];
    std::vector<uint16_t> codes;
    // Codes are read as big-endian pairs up to a zero first byte or the end of the slot, and a
    // trailing odd byte is dropped. An empty slot, or one that starts with zero, draws nothing.
    for (size_t i = 0; i + 1 < s.size() && s[i] != 0; i += 2) codes.push_back(uint16_t(s[i] << 8 | s[i + 1]));
    if (codes.empty()) continue;
    const int32_t count = int32_t(codes.size());
    // The offset is centred at 10 pixels a character and rounded down to even: 3 codes give (80 -
    // 30) / 2 = 25, which becomes 24, so x = 48.
    const int32_t x = 24 + ((std::max<int32_t>(0, 80 - 10 * count) / 2) & ~1);
    fervane2_draw_narrow_text(ctx, x, kSlotY[k], codes);
  }
  // -1 means no class text. View mode 1 shows row 0; other modes show row V[57] only when it is 1
  // to 5.
  int32_t cls = -1;
  if (st.view_mode == 1) {
    cls = 0;
  } else if (V[57] >= 1 && V[57] <= 5) {
    cls = V[57];
  }
  if (cls >= 0) fervane2_draw_narrow_text(ctx, 208, 48, kClasses[cls]);
}

// Y 11: m 0 redraws the cached strip only on a change or a set status_dirty. m 1 draws sheet CG
// 290 and then the panel, m 3 always redraws the second strip, and m 4 draws the panel over the
// screen. Any other m does nothing.
void fervane2_status_y11(Interpreter& ctx, Fervane2State& st, uint16_t m) {
  const auto& V = ctx.variables;
  switch (m) {
    case 0: {
      bool changed = false;
      for (size_t i = 0; i < 8; ++i) {
        if (st.status_cache[i] != V[kStrip[i].var]) {
          st.status_cache[i] = V[kStrip[i].var];
          changed = true;
        }
      }
      // A nonzero status_dirty forces a draw even when all eight values match the cache.
      if (!changed && st.status_dirty == 0) return;
      for (size_t i = 0; i < 8; ++i) strip_number(ctx, kStrip[i].x, kStrip[i].y, st.status_cache[i]);
      st.status_dirty = 0;
      return;
    }
    case 1: {
      Graphics& g = *ctx.graphics;
      // If the sheet fails to load, the panel is still drawn over the old screen.
      if (auto pic = fervane2_load_sheet_cg(ctx, 290, nullptr)) {
        draw_pixels(g, 0, *pic, kF2SheetWidth, kF2SheetWidth, kF2SheetHeight, 0, 0, false, 0);
        mark_dirty(g, 0, 0, std::min(g.screen_width, kF2SheetWidth), std::min(g.screen_height, kF2SheetHeight));
      }
      fervane2_draw_status(ctx, st);
      return;
    }
    case 3:
      for (const NumberAt& n : kStrip3) strip_number(ctx, n.x, n.y, V[n.var]);
      return;
    case 4:
      fervane2_draw_status(ctx, st);
      return;
    default:
      return;
  }
}

}  // namespace tessel3
