/*
 * Implements the layer drawing primitives on top of a few clipping helpers. Every rectangular copy
 * is trimmed by clip_copy in 64-bit arithmetic. blit_rect uses it for arbitrary buffers and
 * copy_rect_pixels for layer-to-layer copies that may overlap. Fills and boxes go through
 * fill_clipped, which clamps inclusive corners to the layer. Each public operation then updates
 * the state it shares with Graphics: it removes or copies text overlays where pixels are replaced
 * opaquely, and it calls mark_dirty whenever layer 0 is the target.
 */
#include "core/graphics/draw.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/graphics/graphics.h"

namespace tessel3 {

namespace {

// Saturates rather than wraps, so sizes handed to mark_dirty and the overlay functions stay
// sensible; span_len(INT32_MIN, INT32_MAX) is 2^32, which becomes INT32_MAX.
int32_t clamp_i32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Rows of `len` bytes that hold `width` bytes each at `stride` spacing.
int64_t rows_held(size_t len, int64_t stride, int64_t width) {
  // The last row needs only `width` bytes, not a whole stride: len 100, stride 40, width 30 gives
  // (100 - 30) / 40 + 1 = 2 rows, since a third row would need bytes 80..109.
  if (stride <= 0 || width <= 0 || int64_t(len) < width) return 0;
  return (int64_t(len) - width) / stride + 1;
}

// A clipped copy: source and destination top-left and the common size.
struct Clip {
  int64_t sx, sy, dx, dy, w, h;
};

// All arithmetic in 64 bits, so corner differences, negated offsets and sums
// of large scenario values cannot wrap.
std::optional<Clip> clip_copy(int64_t src_w, int64_t src_h, int64_t sx, int64_t sy, int64_t w,
                              int64_t h, int64_t dst_w, int64_t dst_h, int64_t dx, int64_t dy) {
  if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return std::nullopt;
  if (w <= 0 || h <= 0) return std::nullopt;
  // A source origin at or past the right or bottom edge leaves nothing to copy.
  if (std::max<int64_t>(sx, 0) >= src_w || std::max<int64_t>(sy, 0) >= src_h) return std::nullopt;
  // A negative source origin trims the left part and shifts the destination by the same amount: sx
  // = -5, w = 20, dx = 10 becomes sx = 0, w = 15, dx = 15.
  if (sx < 0) {
    w += sx;
    dx -= sx;
    sx = 0;
  }
  if (sy < 0) {
    h += sy;
    dy -= sy;
    sy = 0;
  }
  if (w <= 0 || h <= 0) return std::nullopt;
  if (std::max<int64_t>(dx, 0) >= dst_w || std::max<int64_t>(dy, 0) >= dst_h) return std::nullopt;
  // The source extent is applied before the destination clipping, which may then move sx further
  // right.
  w = std::min(w, src_w - sx);
  h = std::min(h, src_h - sy);
  // A negative destination origin advances the source instead: dx = -3 removes 3 columns and adds
  // 3 to sx.
  if (dx < 0) {
    w += dx;
    sx -= dx;
    dx = 0;
  }
  if (dy < 0) {
    h += dy;
    sy -= dy;
    dy = 0;
  }
  if (w <= 0 || h <= 0) return std::nullopt;
  w = std::min(w, dst_w - dx);
  h = std::min(h, dst_h - dy);
  if (w <= 0 || h <= 0) return std::nullopt;
  return Clip{sx, sy, dx, dy, w, h};
}

// With a key, source pixels equal to it leave the destination pixel unchanged.
void copy_row(const uint8_t* s, uint8_t* d, int64_t w, bool use_key, uint8_t key) {
  if (!use_key) {
    std::memmove(d, s, size_t(w));
    return;
  }
  for (int64_t i = 0; i < w; ++i)
    if (s[i] != key) d[i] = s[i];
}

// Corners are inclusive and assume a full kLayerWidth x kLayerHeight layer; a rectangle entirely
// off the layer becomes empty after clamping and draws nothing.
void fill_clipped(uint8_t* layer, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t c) {
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, kLayerWidth - 1);
  y1 = std::min<int64_t>(y1, kLayerHeight - 1);
  if (x1 < x0 || y1 < y0) return;
  for (int64_t y = y0; y <= y1; ++y) std::memset(layer + y * kLayerWidth + x0, c, size_t(x1 - x0 + 1));
}

// Four one-pixel lines; each corner is painted twice, and a one-pixel-wide box degenerates to a
// filled line.
void box_clipped(uint8_t* layer, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t c) {
  fill_clipped(layer, x0, y0, x1, y0, c);
  fill_clipped(layer, x0, y1, x1, y1, c);
  fill_clipped(layer, x0, y0, x0, y1, c);
  fill_clipped(layer, x1, y0, x1, y1, c);
}

// Width or height of an inclusive corner pair, for overlay and dirty bookkeeping.
int32_t span_len(int64_t a0, int64_t a1) { return clamp_i32(a1 - a0 + 1); }

}  // namespace

void blit_rect(std::span<const uint8_t> src, int32_t src_stride, int32_t src_w, int32_t src_h,
               std::optional<ImageRect> src_rect, std::span<uint8_t> dst, int32_t dst_stride,
               int32_t dst_w, int32_t dst_h, int32_t dst_x, int32_t dst_y, bool use_key,
               uint8_t key) {
  // A stride narrower than the width is rejected outright.
  if (src_stride < src_w || dst_stride < dst_w) return;
  // Heights are cut to the rows each span really holds, so a short buffer is never read or written
  // past its end.
  int64_t sh = std::min<int64_t>(src_h, rows_held(src.size(), src_stride, src_w));
  int64_t dh = std::min<int64_t>(dst_h, rows_held(dst.size(), dst_stride, dst_w));
  // With no source rectangle the whole source is copied.
  ImageRect r = src_rect.value_or(ImageRect{0, 0, src_w, src_h});
  auto c = clip_copy(src_w, sh, r.x, r.y, r.w, r.h, dst_w, dh, dst_x, dst_y);
  if (!c) return;
  for (int64_t j = 0; j < c->h; ++j) {
    const uint8_t* s = src.data() + (c->sy + j) * src_stride + c->sx;
    uint8_t* d = dst.data() + (c->dy + j) * dst_stride + c->dx;
    copy_row(s, d, c->w, use_key, key);
  }
}

namespace {

void copy_rect_pixels(uint8_t* src, uint8_t* dst, int64_t x0, int64_t y0, int64_t w, int64_t h,
                      int64_t dx, int64_t dy, bool use_key, uint8_t key) {
  auto c = clip_copy(kLayerWidth, kLayerHeight, x0, y0, w, h, kLayerWidth, kLayerHeight, dx, dy);
  if (!c) return;
  if (src != dst) {
    for (int64_t j = 0; j < c->h; ++j)
      copy_row(src + (c->sy + j) * kLayerWidth + c->sx, dst + (c->dy + j) * kLayerWidth + c->dx, c->w,
               use_key, key);
    return;
  }
  // Same layer and same position: the copy would change nothing.
  if (c->sx == c->dx && c->sy == c->dy) return;
  // Within one layer: order rows (and, on shared rows, columns) so that every
  // source pixel is read before it is overwritten.
  bool bottom_up = c->dy > c->sy;
  // Row order alone separates overlapping rows; a right-to-left column order is needed only when
  // source and destination share rows. Example: a keyed copy shifted right by 1 and run left to
  // right would read pixels it had just written and smear the first one along the row.
  bool right_to_left = c->dy == c->sy && c->dx > c->sx;
  for (int64_t n = 0; n < c->h; ++n) {
    int64_t j = bottom_up ? c->h - 1 - n : n;
    const uint8_t* s = src + (c->sy + j) * kLayerWidth + c->sx;
    uint8_t* d = dst + (c->dy + j) * kLayerWidth + c->dx;
    if (!use_key) {
      std::memmove(d, s, size_t(c->w));
    } else if (right_to_left) {
      for (int64_t i = c->w - 1; i >= 0; --i)
        if (s[i] != key) d[i] = s[i];
    } else {
      for (int64_t i = 0; i < c->w; ++i)
        if (s[i] != key) d[i] = s[i];
    }
  }
}

}  // namespace

void copy_rect(Graphics& gfx, uint8_t src_layer, uint8_t dst_layer, int32_t x0, int32_t y0,
               int32_t x1, int32_t y1, int32_t dx, int32_t dy, uint32_t key) {
  // Inclusive corners, so x1 < x0 or y1 < y0 is an empty rectangle.
  if (x1 < x0 || y1 < y0) return;
  uint8_t* src = gfx.layer(src_layer);
  uint8_t* dst = gfx.layer(dst_layer);
  // Layer numbers other than those Graphics provides give null and draw nothing.
  if (!src || !dst) return;
  // Keys of 256 or more mean an opaque copy; copy_vram_rect passes 0xFFFFFFFF for that.
  bool use_key = key < 256;
  int64_t w = int64_t(x1) - x0 + 1;
  int64_t h = int64_t(y1) - y0 + 1;
  copy_rect_pixels(src, dst, x0, y0, w, h, dx, dy, use_key, uint8_t(key));
  // Only opaque copies carry the text overlays, because a keyed copy may leave the destination's
  // own pixels showing through.
  if (!use_key)
    copy_text_overlays(gfx, src_layer, dst_layer, x0, y0, clamp_i32(w), clamp_i32(h), dx, dy);
  // The dirty area is the unclipped destination rectangle.
  if (dst_layer == 0) mark_dirty(gfx, dx, dy, clamp_i32(w), clamp_i32(h));
}

void copy_vram_rect(Graphics& gfx, int32_t src_addr, int32_t dst_addr, int32_t width_cols,
                    int32_t height_rows, int32_t kind) {
  if (width_cols < 1 || height_rows < 1) return;
  uint8_t from = 1, to = 1;
  switch (kind) {
    case 0: from = 0; to = 0; break;
    case 1: break;
    case 2: from = 0; to = 1; break;
    case 3: from = 1; to = 0; break;
    // Unknown kinds keep the 1 -> 1 default set above.
    default: break;
  }
  // An address maps to column * 8 pixels and row: address 165 gives x = 5 * 8 = 40, y = 2; three
  // columns then end at x1 = 40 + 24 - 1 = 63.
  int64_t sx = int64_t(src_addr % 80) * 8, sy = src_addr / 80;
  int64_t dx = int64_t(dst_addr % 80) * 8, dy = dst_addr / 80;
  int64_t x1 = sx + int64_t(width_cols) * 8 - 1;
  int64_t y1 = sy + int64_t(height_rows) - 1;
  copy_rect(gfx, from, to, clamp_i32(sx), clamp_i32(sy), clamp_i32(x1), clamp_i32(y1),
            clamp_i32(dx), clamp_i32(dy), 0xFFFFFFFFu);
}

void draw_image(Graphics& gfx, uint8_t layer, const Image& image, std::optional<ImageRect> src_rect,
                int32_t x, int32_t y) {
  uint8_t* dst = gfx.layer(layer);
  if (!dst || image.w <= 0 || image.h <= 0 || image.pixels.empty()) return;
  // A buffer shorter than w x h supplies only the rows it holds in full.
  int32_t rows = image.rows_present();
  if (rows > 0)
    blit_rect(image.pixels, image.w, image.w, rows, src_rect, std::span<uint8_t>(dst, kLayerSize),
              kLayerWidth, kLayerWidth, kLayerHeight, x, y, image.transparent,
              image.transparent_colour);
  // Overlay removal and the dirty area use the requested size, not the clipped one.
  int32_t w = src_rect ? src_rect->w : image.w;
  int32_t h = src_rect ? src_rect->h : image.h;
  // Keyed images keep the overlays because text under their transparent pixels stays visible.
  if (!image.transparent) remove_text_overlays_in_rect(gfx, layer, x, y, w, h);
  if (layer == 0) mark_dirty(gfx, x, y, w, h);
}

void draw_stored_image(Graphics& gfx, const Image& image) {
  draw_image(gfx, 0, image, std::nullopt, image.x, image.y);
}

void draw_pixels(Graphics& gfx, uint8_t layer, std::span<const uint8_t> bytes, int32_t stride,
                 int32_t w, int32_t h, int32_t x, int32_t y, bool use_key, uint8_t key) {
  uint8_t* dst = gfx.layer(layer);
  if (!dst || w <= 0 || h <= 0 || stride < w) return;
  // The last row needs only w bytes: stride 640, w 10, h 3 requires 640 * 2 + 10 = 1290 bytes.
  if (int64_t(bytes.size()) < int64_t(w) + int64_t(stride) * (h - 1)) return;
  blit_rect(bytes, stride, w, h, std::nullopt, std::span<uint8_t>(dst, kLayerSize), kLayerWidth,
            kLayerWidth, kLayerHeight, x, y, use_key, key);
  if (layer == 0) mark_dirty(gfx, x, y, w, h);
}

void fill_rect(Graphics& gfx, uint8_t layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
               uint8_t colour) {
  uint8_t* l = gfx.layer(layer);
  if (!l || x1 < x0 || y1 < y0) return;
  fill_clipped(l, x0, y0, x1, y1, colour);
  int32_t w = span_len(x0, x1), h = span_len(y0, y1);
  remove_text_overlays_in_rect(gfx, layer, x0, y0, w, h);
  if (layer == 0) mark_dirty(gfx, x0, y0, w, h);
}

void draw_box(Graphics& gfx, uint8_t layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              uint8_t colour) {
  uint8_t* l = gfx.layer(layer);
  if (!l || x1 < x0 || y1 < y0) return;
  box_clipped(l, x0, y0, x1, y1, colour);
  if (layer == 0) mark_dirty(gfx, x0, y0, span_len(x0, x1), span_len(y0, y1));
}

void draw_window_box(Graphics& gfx, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool framed,
                     uint8_t frame_colour, uint8_t background_colour) {
  if (x1 < x0 || y1 < y0) return;
  // Layer 0 is assumed to exist here, unlike the functions that take a layer number.
  uint8_t* l = gfx.layer(0);
  int64_t a0 = x0, b0 = y0, a1 = x1, b1 = y1;
  fill_clipped(l, a0, b0, a1, b1, background_colour);
  if (framed) {
    // Every band stays inside the rectangle and off its outer ring, which
    // keeps the background colour; only boxes under 4 pixels are affected.
    auto band = [&](int64_t xa, int64_t ya, int64_t xb, int64_t yb) {
      xa = std::max(xa, a0 + 1), xb = std::min(xb, a1 - 1);
      ya = std::max(ya, b0 + 1), yb = std::min(yb, b1 - 1);
      if (xa <= xb && ya <= yb) fill_clipped(l, xa, ya, xb, yb, frame_colour);
    };
    // Example, box (0, 0)-(99, 49): bands at rows 1-2 and 47-48 across x 1..98, columns 1-2 and
    // 97-98, and the inner outline at (4, 4)-(95, 45).
    if (a1 - a0 > 1) {
      band(a0 + 1, b0 + 1, a1 - 1, b0 + 2);
      band(a0 + 1, b1 - 2, a1 - 1, b1 - 1);
    }
    if (b1 - b0 > 1) {
      band(a0 + 1, b0 + 1, a0 + 2, b1 - 1);
      band(a1 - 2, b0 + 1, a1 - 1, b1 - 1);
    }
    // The inner outline is drawn only when its own rectangle is not empty.
    if (a1 - 4 >= a0 + 4 && b1 - 4 >= b0 + 4) box_clipped(l, a0 + 4, b0 + 4, a1 - 4, b1 - 4, frame_colour);
  }
  int32_t w = span_len(x0, x1), h = span_len(y0, y1);
  remove_text_overlays_in_rect(gfx, 0, x0, y0, w, h);
  mark_dirty(gfx, x0, y0, w, h);
}

void mesh_rect(Graphics& gfx, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  uint8_t* l = gfx.layer(0);
  // Half-open bounds clamped to the layer; w and h are positive here, so x + w cannot overflow in
  // 64 bits.
  int64_t px0 = std::max<int64_t>(x, 0), px1 = std::min<int64_t>(int64_t(x) + w, kLayerWidth);
  int64_t py0 = std::max<int64_t>(y, 0), py1 = std::min<int64_t>(int64_t(y) + h, kLayerHeight);
  for (int64_t py = py0; py < py1; ++py) {
    // First column of this row where (i + j) is even.
    int64_t px = px0 + (((px0 - x) + (py - y)) & 1);
    for (; px < px1; px += 2) l[py * kLayerWidth + px] = 255;
  }
  mark_dirty(gfx, x, y, w, h);
}

void flood_fill(Graphics& gfx, int32_t x, int32_t y, uint8_t colour) {
  // A screen_height that is negative or larger than the layer is clamped into 0..kLayerHeight.
  const int32_t rows = std::min(std::max(gfx.screen_height, 0), kLayerHeight);
  if (x < 0 || x >= kLayerWidth || y < 0 || y >= rows) return;
  uint8_t* l = gfx.layer(0);
  const uint8_t t = l[size_t(y) * kLayerWidth + x];
  // Filling with the target colour would leave every filled pixel still matching and the stack
  // would never empty.
  if (t == colour) return;
  int32_t min_x = x, max_x = x, min_y = y, max_y = y;
  std::vector<std::pair<int32_t, int32_t>> stack;
  stack.emplace_back(x, y);
  while (!stack.empty()) {
    auto [sx, sy] = stack.back();
    stack.pop_back();
    uint8_t* row = l + size_t(sy) * kLayerWidth;
    if (row[sx] != t) continue;  // filled since it was pushed
    int32_t lx = sx;
    while (lx > 0 && row[lx - 1] == t) --lx;
    uint8_t* above = sy > 0 ? row - kLayerWidth : nullptr;
    uint8_t* below = sy + 1 < rows ? row + kLayerWidth : nullptr;
    bool run_above = false, run_below = false;
    int32_t cx = lx;
    for (; cx < kLayerWidth && row[cx] == t; ++cx) {
      row[cx] = colour;
      if (above) {
        bool m = above[cx] == t;
        // Only the first matching pixel of each run above and below is pushed, which keeps the
        // stack to one entry per run.
        if (m && !run_above) stack.emplace_back(cx, sy - 1);
        run_above = m;
      }
      if (below) {
        bool m = below[cx] == t;
        if (m && !run_below) stack.emplace_back(cx, sy + 1);
        run_below = m;
      }
    }
    // The bounding box of all filled runs becomes a single dirty rectangle.
    min_x = std::min(min_x, lx);
    max_x = std::max(max_x, cx - 1);
    min_y = std::min(min_y, sy);
    max_y = std::max(max_y, sy);
  }
  mark_dirty(gfx, min_x, min_y, max_x - min_x + 1, max_y - min_y + 1);
}

uint8_t get_pixel(const Graphics& gfx, uint8_t layer, int32_t x, int32_t y) {
  const uint8_t* l = gfx.layer(layer);
  // Off-layer reads and unknown layers return 0.
  if (!l || x < 0 || y < 0 || x >= kLayerWidth || y >= kLayerHeight) return 0;
  return l[size_t(y) * kLayerWidth + x];
}

void set_pixel(Graphics& gfx, uint8_t layer, int32_t x, int32_t y, uint8_t colour) {
  uint8_t* l = gfx.layer(layer);
  if (!l) return;
  if (x >= 0 && y >= 0 && x < kLayerWidth && y < kLayerHeight) l[size_t(y) * kLayerWidth + x] = colour;
  // The dirty area is marked even for coordinates outside the layer.
  if (layer == 0) mark_dirty(gfx, x, y, 1, 1);
}

Image capture_rect(const Graphics& gfx, int32_t x, int32_t y, int32_t w, int32_t h) {
  Image img;
  // Sizes come from scenario values; anything past the cap gives the empty
  // image rather than an allocation of arbitrary size.
  if (w <= 0 || h <= 0 || !image_size_allowed(w, h)) return img;
  img.pixels.assign(size_t(w) * size_t(h), 0);
  // The image keeps its own copy of the palette in effect at capture time.
  img.palette = gfx.palette.get();
  img.x = x;
  img.y = y;
  img.w = w;
  img.h = h;
  // Parts of the rectangle outside layer 0 are not copied and stay 0.
  blit_rect(std::span<const uint8_t>(gfx.layer(0), kLayerSize), kLayerWidth, kLayerWidth,
            kLayerHeight, ImageRect{x, y, w, h}, img.pixels, w, w, h, 0, 0, false, 0);
  return img;
}

void resize_image(Image& image, int32_t new_w, int32_t new_h) {
  if (!image_size_allowed(new_w, new_h)) {
    image.pixels.clear();
    image.w = 0;
    image.h = 0;
    return;
  }
  // New pixels start at 0.
  std::vector<uint8_t> out(size_t(new_w) * size_t(new_h), 0);
  int64_t cols = std::min<int64_t>(std::max(image.w, 0), new_w);
  // Only complete rows of the old buffer are kept: resizing 10x4 to 6x8 copies 4 rows of 6 bytes
  // and leaves rows 4..7 at 0.
  int64_t rows = std::min<int64_t>(image.rows_present(), new_h);
  for (int64_t r = 0; r < rows && cols > 0; ++r)
    std::memcpy(out.data() + r * new_w, image.pixels.data() + r * image.w, size_t(cols));
  image.pixels = std::move(out);
  image.w = new_w;
  image.h = new_h;
}

}  // namespace tessel3
