// The brisk4 entries of the second-generation command Y: variable clears,
// screen fills, text size, the screen strips, the pattern banks captured
// from the screen, the window layouts, the cell grid of "AMAP.DAT" and the
// preset fades. Numbers without an entry go on to the generic table.
#include <algorithm>
#include <string>

#include "core/dri.h"
#include "core/graphics/draw.h"
#include "core/vorn/variants.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace {

// Y 20: a 256x256 area of layer 0 at (16, 8) as sixteen 64x64 blocks, each
// row by row; rows below the layer read as zeros.
std::vector<uint8_t> capture_patterns(const Interpreter& ctx) {
  constexpr size_t kSide = 64;
  std::vector<uint8_t> bank(Brisk4State::kPatternBankSize, 0);
  const std::vector<uint8_t>& layer = ctx.graphics->layers[0];
  for (size_t k = 0; k < 16; ++k) {
    const size_t x0 = 16 + kSide * (k % 4), y0 = 8 + kSide * (k / 4);
    for (size_t y = 0; y < kSide; ++y) {
      const size_t sy = y0 + y;
      if (sy >= size_t(kLayerHeight)) continue;
      const size_t at = sy * size_t(kLayerWidth) + x0;
      if (at + kSide > layer.size()) continue;
      std::copy_n(layer.begin() + ptrdiff_t(at), kSide, bank.begin() + ptrdiff_t(k * 4096 + y * kSide));
    }
  }
  return bank;
}

void load_area_map(Interpreter& ctx, Brisk4State& st, uint16_t v) {
  DriArchive archive;
  dri_open(archive, *ctx.fs, "AMAP.DAT");
  const Bytes page = dri_get(archive, *ctx.fs, v);
  if (page.size() < st.area_map.size() * 2) warn(ctx, "AMAP.DAT page " + std::to_string(v) + " is missing");
  for (size_t i = 0; i < st.area_map.size(); ++i) {
    const size_t at = 2 * i;
    st.area_map[i] = at + 1 < page.size() ? uint16_t(page[at] | (page[at + 1] << 8)) : 0;
  }
}

// Y 40: fades in (even v) or out (odd v) to black (v < 4) or white, over
// 288 ms for v 2, 3, 5 and 6 and 1,152 ms for the others below 8.
void preset_fade(Interpreter& ctx, EngineHost& host, uint16_t v) {
  if (v >= 8) return;
  const uint32_t ms = (v == 2 || v == 3 || v == 5 || v == 6) ? 288 : 1152;
  const bool white = v >= 4;
  if (v % 2 == 0) {
    // The target is set first, so a faded screen comes back from the colour
    // named here.
    ctx.graphics->fade_target = white ? 255 : 0;
    fade_in(ctx, host, ms);
  } else {
    fade_out(ctx, host, ms, white);
  }
}

}  // namespace

HookResult brisk4_y_subcommand(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  if (!ctx.brisk4) return std::nullopt;
  Brisk4State& st = *ctx.brisk4;
  switch (n) {
    case 2:
      std::fill_n(ctx.variables.begin() + 1, 10, uint16_t(0));
      break;
    case 5:
    case 6:
    case 21:
    case 22:
    case 23:
    case 24:
      break;
    case 7: {
      const int32_t x1 = v == 1 ? 447 : 639;
      const int32_t y1 = v == 0 ? 399 : v == 1 ? 287 : 336;
      fill_rect(*ctx.graphics, 0, 0, 0, x1, y1, 0);
      st.tile_placed = 0;
      break;
    }
    case 9:
      ctx.text_size = v == 0 ? 20 : 16;
      break;
    case 16:
      brisk4_restore_tiles(ctx);
      break;
    case 20:
      if (v < st.pattern_banks.size()) st.pattern_banks[v] = capture_patterns(ctx);
      break;
    case 25:
      brisk4_set_menu_windows(ctx, v != 0 ? 1 : 0);
      break;
    case 26:
      brisk4_set_layout_mode(ctx, v);
      break;
    case 30:
      load_area_map(ctx, st, v);
      break;
    case 40:
      preset_fade(ctx, host, v);
      break;
    default:
      return std::nullopt;
  }
  return VmResult{};
}

}  // namespace tessel3
