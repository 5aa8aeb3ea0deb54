// The kovent2 entries of the second-generation command Y: window clears,
// variable clears, screen fills, the mark blocks, the K delay, the tile bank
// captured from the screen and the map pages of "AMAP.DAT". Numbers without
// an entry go on to the generic table.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/dri.h"
#include "core/graphics/draw.h"
#include "core/vorn/variants.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace {

struct TileRun {
  size_t first;
  size_t rows;
  size_t per_row;
};

// Y 20: copies 32x32 blocks of layer 0, left to right and top down from the
// screen's corner, into consecutive tiles of the bank.
void capture_tiles(Interpreter& ctx, Kovent2State& st, uint16_t v) {
  constexpr TileRun kRuns[] = {{0, 1, 8}, {8, 2, 19}, {46, 1, 8}, {54, 2, 19}};
  const TileRun run = kRuns[std::min<size_t>(v, 3)];
  const std::vector<uint8_t>& layer = ctx.graphics->layers[0];
  constexpr size_t kSide = 32;
  for (size_t r = 0; r < run.rows; ++r) {
    for (size_t t = 0; t < run.per_row; ++t) {
      const size_t tile = run.first + r * run.per_row + t;
      if ((tile + 1) * Kovent2State::kTileSize > st.tile_bank.size()) continue;
      uint8_t* dst = st.tile_bank.data() + tile * Kovent2State::kTileSize;
      for (size_t y = 0; y < kSide; ++y) {
        const size_t sx = kSide * t, sy = kSide * r + y;
        const size_t at = sy * size_t(kLayerWidth) + sx;
        if (sx + kSide > size_t(kLayerWidth) || at + kSide > layer.size()) continue;
        std::memcpy(dst + y * kSide, layer.data() + at, kSide);
      }
    }
  }
}

// Y 30: the map buffer takes at most its own size of the page; the rest is
// zero. A missing or short page warns.
void load_map_page(Interpreter& ctx, Kovent2State& st, uint16_t v) {
  DriArchive archive;
  dri_open(archive, *ctx.fs, "AMAP.DAT");
  const Bytes page = dri_get(archive, *ctx.fs, v);
  if (page.size() < st.cells.size()) warn(ctx, "AMAP.DAT page " + std::to_string(v) + " is missing");
  const size_t n = std::min(page.size(), st.cells.size());
  std::copy_n(page.begin(), n, st.cells.begin());
  std::fill(st.cells.begin() + ptrdiff_t(n), st.cells.end(), uint8_t(0));
}

void fill_layer0(Interpreter& ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t colour) {
  fill_rect(*ctx.graphics, 0, x0, y0, x1, y1, colour);
}

}  // namespace

HookResult kovent2_y_subcommand(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  if (!ctx.kovent2) return std::nullopt;
  Kovent2State& st = *ctx.kovent2;
  switch (n) {
    case 0:
    case 1:
      window_clear(ctx, host, ctx.current_window, true);
      break;
    case 2:
      std::fill_n(ctx.variables.begin(), 21, uint16_t(0));
      break;
    case 5:
    case 6:
    case 21:
    case 23:
      break;
    case 7:
      switch (v) {
        case 0: fill_layer0(ctx, 56, 8, 575, 296, 1); break;
        case 1: fill_layer0(ctx, 144, 8, 487, 295, 1); break;
        case 2: fill_layer0(ctx, 0, 0, 639, 399, 1); break;
        case 3: fill_layer0(ctx, 255, 205, 384, 292, 1); break;
        default: break;
      }
      break;
    case 15:
      // The mark block of the current map; the parity is 0 or 1 by
      // construction, and any other value leaves everything as it is.
      if (st.window_parity == 0 || st.window_parity == 1) {
        auto& block = st.window_parity == 0 ? st.window_a : st.window_b;
        block.fill(0xE5);
        st.reach_stale = 1;
      }
      break;
    case 16:
      st.k_delay = uint16_t(v * 4u);
      break;
    case 20:
      capture_tiles(ctx, st, v);
      break;
    case 30:
      load_map_page(ctx, st, v);
      break;
    case 31:
      st.fill_cell = uint8_t(v & 0xFF);
      break;
    default:
      return std::nullopt;
  }
  return VmResult{};
}

}  // namespace tessel3
