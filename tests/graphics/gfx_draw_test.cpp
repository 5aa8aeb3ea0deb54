/*
 * Tests the layer drawing primitives on graphics from make_gfx, whose layers are 640 x 480 bytes
 * indexed y * 640 + x. Copies and flood fills are checked against simple reference versions
 * written here, on fixed cases and on random cases from fixed seeds. The other tests check exact
 * pixels, the dirty rectangle, clipping at the layer edges, and that INT32 extremes change nothing
 * they should not.
 */
#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <random>
#include <vector>

#include "core/graphics/draw.h"
#include "core/graphics/graphics.h"
#include "gfx_test_util.h"

using namespace tessel3;
using gfxtest::make_gfx;
using gfxtest::pattern_layer;
using gfxtest::px;

namespace {

// Takes 64-bit coordinates, so sums built from INT32 extremes cannot overflow before the range
// check.
bool in_layer(int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < 640 && y < 480; }

// What a corner copy must produce: every destination pixel takes the source
// pixel as it was before the copy began.
std::vector<uint8_t> reference_copy(const std::vector<uint8_t>& src_before,
                                    const std::vector<uint8_t>& dst_before, int64_t x0, int64_t y0,
                                    int64_t x1, int64_t y1, int64_t dx, int64_t dy, uint32_t key) {
  std::vector<uint8_t> out = dst_before;
  // An inverted rectangle copies nothing.
  if (x1 < x0 || y1 < y0) return out;
  for (int64_t j = 0; j <= y1 - y0; ++j) {
    for (int64_t i = 0; i <= x1 - x0; ++i) {
      int64_t sx = x0 + i, sy = y0 + j, tx = dx + i, ty = dy + j;
      // Each pixel is clipped on its own, so a rectangle partly outside the layer still copies its
      // inside part.
      if (!in_layer(sx, sy) || !in_layer(tx, ty)) continue;
      uint8_t v = src_before[size_t(sy * 640 + sx)];
      // Any key of 256 or more can never equal a byte, so 0xFFFFFFFF means an unkeyed copy.
      if (key < 256 && v == key) continue;
      out[size_t(ty * 640 + tx)] = v;
    }
  }
  return out;
}

TEST(DrawCopyRect, BackLayerToVisibleWithNegativeDestination) {
  auto g = make_gfx(28, 2);  // 640 x 480 screen
  pattern_layer(*g, 1);
  // Zeroes the dirty width, so the rectangle checked below comes from this copy alone.
  g->dirty_w = 0;
  // With destination x at -10, source columns 0 to 9 fall off the left edge. Destination (0, 5)
  // takes source (10, 0), and (629, 479) takes (639, 474), so the dirty area is 630 x 475 at (0,
  // 5).
  copy_rect(*g, 1, 0, 0, 0, 639, 479, -10, 5, 0xFFFFFFFF);
  EXPECT_EQ(px(*g, 0, 0, 5), px(*g, 1, 10, 0));
  EXPECT_EQ(px(*g, 0, 629, 479), px(*g, 1, 639, 474));
  EXPECT_EQ(px(*g, 0, 630, 5), 0);  // past the copied columns
  EXPECT_EQ(px(*g, 0, 0, 4), 0);
  EXPECT_EQ(g->dirty_x, 0);
  EXPECT_EQ(g->dirty_y, 5);
  EXPECT_EQ(g->dirty_w, 630);
  EXPECT_EQ(g->dirty_h, 475);
}

TEST(DrawCopyRect, OverlappingCopiesMatchSnapshotReference) {
  struct Case {
    int32_t x0, y0, x1, y1, dx, dy;
    uint32_t key;
  };
  std::vector<Case> cases = {
      {0, 0, 99, 99, 0, 1, 0xFFFFFFFF},     // one row down: no smearing
      {0, 1, 99, 100, 0, 0, 0xFFFFFFFF},    // one row up
      {10, 10, 109, 59, 11, 10, 0xFFFFFFFF},  // one column right, same rows
      {10, 10, 109, 59, 9, 10, 0xFFFFFFFF},
      {10, 10, 109, 59, 13, 12, 0xFFFFFFFF},
      {10, 10, 109, 59, 7, 8, 0xFFFFFFFF},
      {0, 0, 99, 99, 0, 1, 3},              // keyed variants of each direction
      {0, 1, 99, 100, 0, 0, 3},
      {10, 10, 109, 59, 11, 10, 3},
      {10, 10, 109, 59, 9, 10, 3},
      {10, 10, 109, 59, 13, 12, 200},
      {10, 10, 109, 59, 7, 8, 200},
      {-20, -20, 700, 500, 5, 5, 0xFFFFFFFF},  // partly outside on every side
      {-20, -20, 700, 500, -3, 2, 7},
      {600, 440, 639, 479, 620, 460, 0xFFFFFFFF},
      {5, 5, 50, 50, 5, 5, 0xFFFFFFFF},     // same position: unchanged
  };
  std::mt19937 rng(1234);
  // Forty random cases from a fixed seed. Offsets of -8 to 8 keep source and destination
  // overlapping in every direction, and keys are either none or 0 to 7.
  for (int n = 0; n < 40; ++n) {
    std::uniform_int_distribution<int> c(-50, 690), d(-8, 8), k(0, 1);
    int32_t x0 = c(rng), y0 = c(rng) % 500;
    Case cs{x0, y0, x0 + c(rng) % 200, y0 + c(rng) % 150, x0 + d(rng), y0 + d(rng),
            k(rng) ? 0xFFFFFFFFu : uint32_t(rng() % 8)};
    cases.push_back(cs);
  }
  for (const auto& cs : cases) {
    auto g = make_gfx(28, 2);
    // Few colours so keyed copies skip many pixels.
    for (size_t i = 0; i < kLayerSize; ++i) g->layers[0][i] = uint8_t(uint32_t(i * 2654435761u) >> 29);
    auto before = g->layers[0];
    // Source and destination are the same layer, so both reference inputs are the snapshot, and
    // the copy must act as if it read from that snapshot.
    auto want = reference_copy(before, before, cs.x0, cs.y0, cs.x1, cs.y1, cs.dx, cs.dy, cs.key);
    copy_rect(*g, 0, 0, cs.x0, cs.y0, cs.x1, cs.y1, cs.dx, cs.dy, cs.key);
    EXPECT_TRUE(g->layers[0] == want) << cs.x0 << "," << cs.y0 << "-" << cs.x1 << "," << cs.y1
                                      << " -> " << cs.dx << "," << cs.dy << " key " << cs.key;
  }
}

TEST(DrawCopyRect, KeyedCopyBetweenLayersSkipsKey) {
  auto g = make_gfx();
  pattern_layer(*g, 1);
  std::fill(g->layers[0].begin(), g->layers[0].end(), 99);
  auto want = reference_copy(g->layers[1], g->layers[0], 3, 4, 300, 200, 20, 30, 0);
  copy_rect(*g, 1, 0, 3, 4, 300, 200, 20, 30, 0);
  EXPECT_TRUE(g->layers[0] == want);
  // Inverted rectangles and unknown layers do nothing at all.
  auto snap = g->layers[0];
  copy_rect(*g, 1, 0, 10, 10, 9, 20, 0, 0, 0xFFFFFFFF);
  copy_rect(*g, 2, 0, 0, 0, 10, 10, 0, 0, 0xFFFFFFFF);
  EXPECT_TRUE(g->layers[0] == snap);
}

TEST(DrawCopyRect, VramAddresses) {
  auto g = make_gfx();
  pattern_layer(*g, 1);
  // Address 81 is row 1 (81 / 80) and byte 1 (81 % 80), so x = 8. A width of 2 bytes is 16 pixels,
  // giving source x 8 to 23 and y 1 to 3. Kind 3 copies layer 1 to layer 0, at destination address
  // 0, which is (0, 0).
  copy_vram_rect(*g, 81, 0, 2, 3, 3);
  auto want = reference_copy(g->layers[1], std::vector<uint8_t>(kLayerSize, 0), 8, 1, 23, 3, 0, 0,
                             0xFFFFFFFF);
  EXPECT_TRUE(g->layers[0] == want);
  // Kinds outside 0..3 copy layer 1 to layer 1; width or height below 1 nothing.
  auto l0 = g->layers[0];
  // Kind 9: the 8 pixels at address 0 go to address 1 within layer 1, so (8, 0) takes the value of
  // (0, 0).
  copy_vram_rect(*g, 0, 1, 1, 1, 9);
  EXPECT_TRUE(g->layers[0] == l0);
  EXPECT_EQ(px(*g, 1, 8, 0), px(*g, 1, 0, 0));
  copy_vram_rect(*g, 0, 160, 0, 5, 0);
  copy_vram_rect(*g, 0, 160, 5, 0, 0);
  EXPECT_TRUE(g->layers[0] == l0);
  // Negative addresses and huge widths stay inside the layer.
  copy_vram_rect(*g, -81, 5, INT32_MAX, INT32_MAX, 2);
  copy_vram_rect(*g, INT32_MIN, INT32_MAX, INT32_MAX, 3, 0);
}

TEST(DrawPrimitives, WindowBoxFramed) {
  auto g = make_gfx();
  // From the outside in: a one-pixel ring of background 1, a two-pixel band of frame colour 5,
  // another ring of 1, then a frame-colour centre.
  draw_window_box(*g, 0, 0, 9, 9, true, 5, 1);
  const char* want[10] = {
      "1111111111", "1555555551", "1555555551", "1551111551", "1551551551",
      "1551551551", "1551111551", "1555555551", "1555555551", "1111111111",
  };
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(px(*g, 0, x, y), uint8_t(want[y][x] - '0')) << x << "," << y;
  EXPECT_EQ(px(*g, 0, 10, 0), 0);
  // Unframed: only the background. Partly off the layer: clipped.
  auto h = make_gfx();
  // Unframed, only the part from (0, 0) to (2, 2) that lies on the layer is filled with the
  // background.
  draw_window_box(*h, -5, -5, 2, 2, false, 5, 7);
  EXPECT_EQ(px(*h, 0, 0, 0), 7);
  EXPECT_EQ(px(*h, 0, 2, 2), 7);
  EXPECT_EQ(px(*h, 0, 3, 0), 0);
  draw_window_box(*h, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, true, 5, 7);
  EXPECT_EQ(px(*h, 0, 639, 479), 7);
}

TEST(DrawPrimitives, MeshCheckerboard) {
  struct Case {
    int32_t x, y, w, h;
    std::vector<std::pair<int, int>> set;
  } cases[] = {
      {0, 0, 3, 1, {{0, 0}, {2, 0}}},
      {0, 0, 1, 3, {{0, 0}, {0, 2}}},
      {-1, 0, 3, 2, {{1, 0}, {0, 1}}},  // parity counts from the rectangle's corner
      {0, 0, 0, 3, {}},
      {638, 478, 5, 5, {{638, 478}, {639, 479}}},
  };
  // Each case lists every pixel that must become 255, and the count check makes that list
  // complete. Parity counts from the rectangle's corner: in the x = -1 case, layer pixel (1, 0) is
  // relative (2, 0).
  for (const auto& c : cases) {
    auto g = make_gfx();
    mesh_rect(*g, c.x, c.y, c.w, c.h);
    size_t count = 0;
    for (uint8_t v : g->layers[0]) count += v == 255;
    EXPECT_EQ(count, c.set.size());
    for (auto [x, y] : c.set) EXPECT_EQ(px(*g, 0, x, y), 255) << x << "," << y;
  }
  auto g = make_gfx();
  // INT32_MAX - 1 plus a width of INT32_MAX would overflow 32 bits, and the rectangle never
  // reaches the layer, so nothing is drawn.
  mesh_rect(*g, INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX);
  mesh_rect(*g, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  EXPECT_EQ(px(*g, 0, 0, 0), 0);
}

// Breadth-first reference for the span fill.
std::vector<uint8_t> reference_fill(std::vector<uint8_t> l, int rows, int x, int y, uint8_t c) {
  if (x < 0 || x >= 640 || y < 0 || y >= rows) return l;
  uint8_t t = l[size_t(y * 640 + x)];
  // If the target colour already equals the fill colour, filled pixels would still match the
  // target and the search would never end.
  if (t == c) return l;
  std::deque<std::pair<int, int>> q{{x, y}};
  // Each pixel is coloured when it is queued, so it is queued only once.
  l[size_t(y * 640 + x)] = c;
  while (!q.empty()) {
    auto [cx, cy] = q.front();
    q.pop_front();
    const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (auto& e : d) {
      int nx = cx + e[0], ny = cy + e[1];
      if (nx < 0 || nx >= 640 || ny < 0 || ny >= rows) continue;
      if (l[size_t(ny * 640 + nx)] != t) continue;
      l[size_t(ny * 640 + nx)] = c;
      q.emplace_back(nx, ny);
    }
  }
  return l;
}

TEST(DrawPrimitives, FloodFillMatchesBreadthFirstReference) {
  std::mt19937 rng(77);
  for (int n = 0; n < 24; ++n) {
    // Odd cases use a 480-row screen and even cases a 400-row screen.
    int game = n % 2 ? 28 : 50;  // 480-row and 400-row screens
    auto g = make_gfx(game, game == 28 ? 2 : 3);
    int rows = g->screen_height;
    // Blobs and mazes: random pixels in two or three colours.
    int colours = 2 + n % 2;
    for (auto& v : g->layers[0]) v = uint8_t(rng() % colours);
    // In one case of three, every seventh row is zeroed, which gives long barriers across the
    // random blobs.
    if (n % 3 == 0)
      for (int y = 0; y < 480; y += 7) std::fill_n(g->layers[0].begin() + y * 640, 640, 0);
    // The seed may land in rows 400 to 479 of a 400-row screen, where the reference leaves the
    // layer unchanged.
    int x = int(rng() % 640), y = int(rng() % 480);
    uint8_t colour = uint8_t(rng() % 4);
    auto want = reference_fill(g->layers[0], rows, x, y, colour);
    auto before = g->layers[0];
    g->dirty_w = 0;
    flood_fill(*g, x, y, colour);
    ASSERT_TRUE(g->layers[0] == want) << "case " << n;
    // Dirty rectangle = bounding box of the changed pixels.
    int minx = 640, miny = 480, maxx = -1, maxy = -1;
    for (int yy = 0; yy < 480; ++yy)
      for (int xx = 0; xx < 640; ++xx)
        if (before[size_t(yy * 640 + xx)] != want[size_t(yy * 640 + xx)]) {
          minx = std::min(minx, xx), maxx = std::max(maxx, xx);
          miny = std::min(miny, yy), maxy = std::max(maxy, yy);
        }
    // The dirty rectangle is checked only when some pixel changed.
    if (maxx >= 0) {
      EXPECT_EQ(g->dirty_x, minx);
      EXPECT_EQ(g->dirty_y, miny);
      EXPECT_EQ(g->dirty_w, maxx - minx + 1);
      EXPECT_EQ(g->dirty_h, maxy - miny + 1);
      EXPECT_LT(maxy, rows);
    }
  }
  // A uniform 400-row screen never fills rows 400 to 479.
  auto g = make_gfx();
  flood_fill(*g, 5, 5, 9);
  EXPECT_EQ(px(*g, 0, 639, 399), 9);
  EXPECT_EQ(px(*g, 0, 0, 400), 0);
  flood_fill(*g, 5, 450, 3);  // seed below the screen: nothing
  EXPECT_EQ(px(*g, 0, 5, 450), 0);
}

TEST(DrawPrimitives, PixelsFillsAndBoxes) {
  auto g = make_gfx();
  // Reads outside the layer or from layer 7 return 0, and set_pixel ignores a negative x.
  EXPECT_EQ(get_pixel(*g, 0, -1, 0), 0);
  EXPECT_EQ(get_pixel(*g, 0, 640, 0), 0);
  EXPECT_EQ(get_pixel(*g, 7, 0, 0), 0);
  set_pixel(*g, 0, 3, 4, 42);
  set_pixel(*g, 0, -3, 4, 42);
  set_pixel(*g, 1, 639, 479, 43);
  EXPECT_EQ(get_pixel(*g, 0, 3, 4), 42);
  EXPECT_EQ(get_pixel(*g, 1, 639, 479), 43);

  fill_rect(*g, 1, 630, 470, 700, 500, 8);
  EXPECT_EQ(px(*g, 1, 629, 470), 0);
  EXPECT_EQ(px(*g, 1, 630, 470), 8);
  EXPECT_EQ(px(*g, 1, 639, 479), 8);
  // The extreme rectangle clips to the whole layer without overflowing.
  fill_rect(*g, 1, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 6);
  for (uint8_t v : g->layers[1]) ASSERT_EQ(v, 6);

  draw_box(*g, 0, 10, 20, 13, 22, 4);
  // Corners are inclusive: (10, 20) to (13, 22) is 4 x 3, with only the outline drawn.
  const char* want[3] = {"4444", "4004", "4444"};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px(*g, 0, 10 + x, 20 + y), uint8_t(want[y][x] - '0'));
  // The rectangle covers the layer, but all four edges lie outside it, so nothing is drawn.
  draw_box(*g, 0, -5, -5, 645, 485, 2);  // every edge off the layer
  EXPECT_EQ(px(*g, 0, 0, 0), 0);
  // With only the left edge off the layer, the top edge at y = 0 runs from x 0 to 639.
  draw_box(*g, 0, -5, 0, 645, 485, 2);
  EXPECT_EQ(px(*g, 0, 0, 0), 2);
  EXPECT_EQ(px(*g, 0, 639, 0), 2);
  EXPECT_EQ(px(*g, 0, 1, 1), 0);
  draw_box(*g, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 1);
}

TEST(DrawImages, ClippingKeysAndShortBuffers) {
  auto g = make_gfx();
  Image img;
  img.w = 4;
  img.h = 3;
  img.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // At x = -1, image column 0 is clipped, and image row 2 falls below row 479. Layer (0, 478)
  // takes image (1, 0) = 2, and (2, 479) takes image (3, 1) = 8.
  draw_image(*g, 0, img, std::nullopt, -1, 478);
  EXPECT_EQ(px(*g, 0, 0, 478), 2);
  EXPECT_EQ(px(*g, 0, 2, 479), 8);
  // A source rectangle, with a colour key.
  img.transparent = true;
  img.transparent_colour = 6;
  std::fill(g->layers[1].begin(), g->layers[1].end(), 50);
  // The source is the 2 x 2 block from image (1, 1), so (101, 100) takes image (2, 1) = 7, and the
  // pixel at x 102 lies past the block.
  draw_image(*g, 1, img, ImageRect{1, 1, 2, 2}, 100, 100);
  EXPECT_EQ(px(*g, 1, 100, 100), 50);  // 6 is the key
  EXPECT_EQ(px(*g, 1, 101, 100), 7);
  EXPECT_EQ(px(*g, 1, 100, 101), 10);
  EXPECT_EQ(px(*g, 1, 102, 100), 50);
  // A buffer shorter than w x h draws only the rows it holds.
  Image shortimg;
  shortimg.w = 4;
  shortimg.h = 4;
  // Six bytes at width 4 hold one full row and part of a second, so only row 0 is drawn.
  shortimg.pixels = {1, 1, 1, 1, 2, 2};
  auto h = make_gfx();
  draw_image(*h, 0, shortimg, std::nullopt, 0, 0);
  EXPECT_EQ(px(*h, 0, 3, 0), 1);
  EXPECT_EQ(px(*h, 0, 0, 1), 0);
  shortimg.pixels.resize(2);
  draw_image(*h, 0, shortimg, std::nullopt, 10, 10);  // not one full row
  EXPECT_EQ(px(*h, 0, 10, 10), 0);
  draw_image(*h, 0, img, std::nullopt, INT32_MIN, INT32_MAX);
  draw_image(*h, 0, img, ImageRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0);
}

TEST(DrawImages, DrawPixelsNeedsTheWholeBlock) {
  auto g = make_gfx();
  // A block needs (h - 1) * stride + w bytes: row 0 is bytes 0 and 1, and row 1 is bytes 3 and 4.
  std::vector<uint8_t> block = {1, 2, 0, 3, 4};  // 2 x 2 at stride 3: 2 + 3 = 5 bytes
  draw_pixels(*g, 0, block, 3, 2, 2, 5, 5, false, 0);
  EXPECT_EQ(px(*g, 0, 5, 5), 1);
  EXPECT_EQ(px(*g, 0, 6, 6), 4);
  auto snap = g->layers[0];
  std::vector<uint8_t> shortblock = {9, 9, 9, 9};
  draw_pixels(*g, 0, shortblock, 3, 2, 2, 5, 5, false, 0);  // one byte short
  draw_pixels(*g, 0, shortblock, 1, 2, 2, 5, 5, false, 0);  // stride below w
  // A stride of INT32_MAX would overflow the size needed, so the block is rejected.
  draw_pixels(*g, 0, shortblock, INT32_MAX, 2, INT32_MAX, 5, 5, false, 0);
  EXPECT_TRUE(g->layers[0] == snap);
}

TEST(DrawImages, CaptureAndResize) {
  auto g = make_gfx();
  pattern_layer(*g, 0);
  // Row 0 lies above the layer and reads as 0. Row 1 starts at index 4, and index 6 is x = 640,
  // past the right edge.
  Image c = capture_rect(*g, 638, -1, 4, 3);
  ASSERT_EQ(c.pixels.size(), 12u);
  ASSERT_TRUE(c.palette);
  EXPECT_EQ(*c.palette, g->palette.get());
  EXPECT_EQ(c.x, 638);
  EXPECT_EQ(c.y, -1);
  EXPECT_FALSE(c.transparent);
  EXPECT_EQ(c.pixels[0], 0);                   // above the layer
  EXPECT_EQ(c.pixels[4], px(*g, 0, 638, 0));
  EXPECT_EQ(c.pixels[5], px(*g, 0, 639, 0));
  EXPECT_EQ(c.pixels[6], 0);                   // right of the layer
  // Empty and oversized requests give the empty image.
  for (auto [w, h] : {std::pair{0, 5}, {5, -1}, {INT32_MAX, INT32_MAX}, {kMaxImageSide + 1, 1}}) {
    Image e = capture_rect(*g, 0, 0, w, h);
    EXPECT_TRUE(e.pixels.empty());
    EXPECT_FALSE(e.palette);
    EXPECT_EQ(e.w, 0);
    EXPECT_EQ(e.h, 0);
  }
  Image r = capture_rect(*g, 0, 0, 3, 2);
  // Resizing keeps pixels by position rather than scaling. New rows 0 and 1 hold the first two
  // pixels of old rows 0 and 1, and new row 2 (index 4 onward) has no old row, so it is 0.
  resize_image(r, 2, 3);
  ASSERT_EQ(r.pixels.size(), 6u);
  EXPECT_EQ(r.pixels[0], px(*g, 0, 0, 0));
  EXPECT_EQ(r.pixels[1], px(*g, 0, 1, 0));
  EXPECT_EQ(r.pixels[2], px(*g, 0, 0, 1));
  EXPECT_EQ(r.pixels[4], 0);
  EXPECT_EQ(r.w, 2);
  EXPECT_EQ(r.h, 3);
  // A width of INT32_MAX cannot be allocated, so resize leaves an empty image with w = 0.
  resize_image(r, INT32_MAX, 2);
  EXPECT_TRUE(r.pixels.empty());
  EXPECT_EQ(r.w, 0);
}

TEST(DrawImages, BlitRectHonoursBufferLengths) {
  std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};  // claims 3 x 3, holds 2 rows
  std::vector<uint8_t> dst(9, 0);
  // The source holds only two of its three rows, so destination row 2 stays 0. In the second call,
  // the 4-byte destination holds one row, so only the first row is copied.
  blit_rect(src, 3, 3, 3, std::nullopt, dst, 3, 3, 3, 0, 0, false, 0);
  EXPECT_EQ(dst, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0, 0}));
  std::vector<uint8_t> small(4, 0);  // claims 3 x 3, holds 1 row
  blit_rect(src, 3, 3, 2, std::nullopt, small, 3, 3, 3, 0, 0, false, 0);
  EXPECT_EQ(small, (std::vector<uint8_t>{1, 2, 3, 0}));
}

}  // namespace

namespace {

// Boxes narrower or lower than 5 pixels: the frame bands stay inside the
// rectangle and off its outer ring; nothing outside the box changes.
TEST(WindowBox, SmallBoxesKeepTheirBandsInside) {
  for (int w = 1; w <= 6; ++w) {
    for (int h = 1; h <= 6; ++h) {
      auto g = gfxtest::make_gfx();
      const int x0 = 20, y0 = 30, x1 = x0 + w - 1, y1 = y0 + h - 1;
      draw_window_box(*g, x0, y0, x1, y1, true, 5, 7);
      // The scan reaches three pixels beyond each side, to catch anything drawn outside the box.
      for (int y = y0 - 3; y <= y1 + 3; ++y) {
        for (int x = x0 - 3; x <= x1 + 3; ++x) {
          const uint8_t v = g->layers[0][size_t(y) * 640 + size_t(x)];
          const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
          // The outer ring takes background 7, and all inner pixels take frame colour 5.
          const bool ring = inside && (x == x0 || x == x1 || y == y0 || y == y1);
          if (!inside) ASSERT_EQ(v, 0) << w << "x" << h << " at " << x << "," << y;
          else if (ring) ASSERT_EQ(v, 7) << w << "x" << h << " at " << x << "," << y;
          else ASSERT_EQ(v, 5) << w << "x" << h << " at " << x << "," << y;  // interior up to 4 x 4: all band
        }
      }
    }
  }
}

}  // namespace
