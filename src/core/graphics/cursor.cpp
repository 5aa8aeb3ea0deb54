#include "core/graphics/cursor.h"

#include "core/graphics/cg.h"
#include "core/graphics/graphics.h"

namespace tessel3 {

CursorImage make_cursor_image(const uint8_t* layer1, int index) {
  // Doubled 16x16 cell: 1 = shape. Only the low four bits of a colour count,
  // so a cell drawn in colour 16 is empty.
  uint8_t grid[32][32];
  for (int r = 0; r < 32; ++r)
    for (int k = 0; k < 32; ++k)
      grid[r][k] = (layer1[size_t(r / 2) * kLayerWidth + size_t(16 * index + k / 2)] & 0x0F) ? 1 : 0;
  // One pass: an empty cell next to shape becomes outline (2); outline cells
  // made in this pass do not spread further, and nothing lies beyond the grid.
  for (int r = 0; r < 32; ++r) {
    for (int k = 0; k < 32; ++k) {
      if (grid[r][k] != 0) continue;
      bool near = (r > 0 && grid[r - 1][k] == 1) || (r < 31 && grid[r + 1][k] == 1) ||
                  (k > 0 && grid[r][k - 1] == 1) || (k < 31 && grid[r][k + 1] == 1);
      if (near) grid[r][k] = 2;
    }
  }
  CursorImage img;
  for (int r = 0; r < 32; ++r) {
    for (int k = 0; k < 32; ++k) {
      size_t i = size_t(r) * 32 + size_t(k);
      uint8_t bit = uint8_t(0x80 >> (k & 7));
      size_t byte = size_t(r) * 4 + size_t(k / 8);
      if (grid[r][k] == 1) {
        img.pixels[i] = kCursorWhite;
        img.shape_mask[byte] |= bit;
      } else if (grid[r][k] == 2) {
        img.pixels[i] = kCursorBlack;
        img.shape_mask[byte] |= bit;
        img.outline_mask[byte] |= bit;
      }
    }
  }
  return img;
}

void build_cursor_images(Graphics& gfx) {
  for (int c = 0; c < int(kCursorSlots); ++c)
    gfx.cursor_images[size_t(c)] = make_cursor_image(gfx.layer(1), c);
}

void load_cursor_images(Graphics& gfx, GameFs& fs, int32_t n, uint8_t flags) {
  // The sheet goes to the top-left of the back layer; the caller's one-shot
  // position and destination layer are left as they were.
  auto saved_position = gfx.position_override;
  uint8_t saved_layer = gfx.dst_layer;
  gfx.position_override = ScreenPosition{0, 0};
  gfx.dst_layer = 1;
  load_and_draw_cg(gfx, fs, n, -1, flags);
  gfx.position_override = saved_position;
  gfx.dst_layer = saved_layer;
  // Rebuilt even when the CG did not load: the slots show what layer 1 holds.
  build_cursor_images(gfx);
}

CursorImage clone_cursor_image(const CursorImage& image) { return image; }

}  // namespace tessel3
