/*
 * Checks how text overlays, records of one character's code point, box and role, follow the pixels
 * of the two layers. Removal keeps an overlay unless the centre of its box lies inside the
 * half-open target rectangle, computed without 32-bit wrap. Copies and opaque drawing replace the
 * overlays under the target, while keyed copies, keyed images and outlines leave them. Only
 * changes to layer 0 republish the shared layout store, each bumping its sequence once, and a call
 * that removes nothing leaves it alone.
 */
#include <gtest/gtest.h>

#include <climits>

#include "core/graphics/draw.h"
#include "core/graphics/graphics.h"
#include "core/graphics/overlay.h"
#include "gfx_test_util.h"

using namespace tessel3;
using gfxtest::make_gfx;

namespace {

// Makes a 16x16 overlay in the dialogue block with role 0 unless told otherwise, so a case names
// only what it varies.
TextOverlay ov(int32_t cp, int32_t x, int32_t y, int32_t w = 16, int32_t h = 16, uint8_t role = 0,
               std::string key = "dialogue-0") {
  TextOverlay o;
  o.block_key = std::move(key);
  o.code_point = cp;
  o.x = x;
  o.y = y;
  o.w = w;
  o.h = h;
  o.role = role;
  return o;
}

// Lists a layer's overlays in stored order, so a test can compare both survivors and order.
std::vector<int32_t> codes(const Graphics& g, int layer) {
  std::vector<int32_t> v;
  for (const auto& o : g.overlays[layer]) v.push_back(o.code_point);
  return v;
}

// Each case puts its overlay first and a far-away 'B' second, then checks that only the first can
// go and that 'B' always remains last.
TEST(Overlays, RemovalByCentre) {
  struct Case {
    TextOverlay o;
    int32_t rx, ry, rw, rh;
    bool removed;
  } cases[] = {
      {ov('A', 10, 10), 18, 18, 1, 1, true},    // centre (18, 18)
      {ov('A', 10, 10), 0, 0, 18, 18, false},   // half-open: 18 is outside
      {ov('A', 5, 0, -3, 2), 4, 1, 1, 1, true},  // width -3: centre x 5 + (-1) = 4
      {ov('A', 5, 0, -3, 2), 3, 1, 1, 1, false},
      {ov('A', 0, 0), 0, 0, 0, 100, false},     // empty rectangle
      {ov('A', INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX), INT32_MAX - 1, INT32_MAX - 1, INT32_MAX,
       INT32_MAX, true},  // centre beyond the 32-bit range, rectangle end too
  };
  for (const auto& c : cases) {
    auto g = make_gfx();
    g->overlays[1] = {c.o, ov('B', 300, 300)};
    remove_text_overlays_in_rect(*g, 1, c.rx, c.ry, c.rw, c.rh);
    EXPECT_EQ(g->overlays[1].size(), c.removed ? 1u : 2u) << c.rx << "," << c.ry;
    EXPECT_EQ(g->overlays[1].back().code_point, 'B');
  }
}

// Layer 1 edits must not publish, so the layer 0 change made behind the store's back stays unseen:
// the sequence and the blocks stay as they were.
TEST(Overlays, LayerOneNeverRepublishes) {
  auto g = make_gfx();
  g->overlays[0] = {ov('A', 0, 0)};
  rebuild_text_overlays(*g);
  uint64_t seq = g->layout_store->sequence;
  ASSERT_NE(seq, 0u);
  g->overlays[1] = {ov('B', 0, 0)};
  // Change layer 0 behind the store's back: only a republish would show it.
  g->overlays[0].clear();
  remove_text_overlays_in_rect(*g, 1, 0, 0, 100, 100);
  remove_text_overlays_by_tag(*g, 1, 0);
  EXPECT_TRUE(g->overlays[1].empty());
  EXPECT_EQ(g->layout_store->sequence, seq);
  EXPECT_FALSE(g->layout_store->blocks.empty());
}

// Overlays of the target whose centres lie inside the destination go, the copies are appended
// after the survivors in source order, and because layer 0 changed the store is republished.
TEST(Overlays, CopyBackLayerToVisible) {
  auto g = make_gfx();
  g->overlays[0] = {ov('x', 100, 100), ov('y', 600, 420)};
  g->overlays[1] = {ov('a', 10, 10), ov('b', 30, 10), ov('c', 630, 390)};
  copy_text_overlays(*g, 1, 0, 0, 0, 640, 400, 0, 0);
  // 'x' was inside the target and is replaced; 'y' (centre row 428) stays;
  // 'c' (centre 638, 398) is copied.
  EXPECT_EQ(codes(*g, 0), (std::vector<int32_t>{'y', 'a', 'b', 'c'}));
  EXPECT_EQ(g->layout_store->blocks.size(), 1u);
  EXPECT_EQ(g->layout_store->blocks[0].utf8_text, "abc");  // 'y' lies below the 400-row canvas
}

// The source list is read before the destination is cleared: the target spans x 16..63, so 'b' and
// 'c' are removed, yet the copies of 'a', 'b' and 'c' still arrive at x 16, 32 and 48.
TEST(Overlays, CopyWithinOneLayerKeepsOverlappingCharacters) {
  auto g = make_gfx();
  g->overlays[0] = {ov('a', 0, 0), ov('b', 16, 0), ov('c', 32, 0)};
  copy_text_overlays(*g, 0, 0, 0, 0, 48, 16, 16, 0);
  ASSERT_EQ(codes(*g, 0), (std::vector<int32_t>{'a', 'a', 'b', 'c'}));
  EXPECT_EQ(g->overlays[0][1].x, 16);
  EXPECT_EQ(g->overlays[0][3].x, 48);
  // Moves that would leave the 32-bit range are clamped, not wrapped.
  g->overlays[1] = {ov('z', 100, 0)};
  // Here x 100 plus a move of INT32_MAX would overflow.
  copy_text_overlays(*g, 1, 1, 0, 0, INT32_MAX, 20, INT32_MAX, 0);
  EXPECT_EQ(g->overlays[1].back().x, INT32_MAX);
}

// Each drawing call is checked from a fresh reset, so one step's removals cannot hide another's.
TEST(Overlays, DrawingOperationsFollowThePixels) {
  auto g = make_gfx();
  auto reset = [&] {
    g->overlays[0] = {ov('a', 0, 0), ov('b', 100, 100)};
    g->overlays[1] = {ov('k', 200, 200)};
  };
  reset();
  fill_rect(*g, 0, 0, 0, 17, 17, 3);  // 'a' centre (8, 8)
  EXPECT_EQ(codes(*g, 0), (std::vector<int32_t>{'b'}));
  reset();
  draw_box(*g, 0, 0, 0, 17, 17, 3);  // outlines never drop text
  EXPECT_EQ(codes(*g, 0).size(), 2u);
  reset();
  // This window box spans 90..130, which holds 'b' (centre 108, 108) and not 'a'.
  draw_window_box(*g, 90, 90, 130, 130, true, 1, 2);
  EXPECT_EQ(codes(*g, 0), (std::vector<int32_t>{'a'}));
  reset();
  copy_rect(*g, 1, 0, 200, 200, 215, 215, 0, 0, 5);  // keyed: overlays untouched
  EXPECT_EQ(codes(*g, 0), (std::vector<int32_t>{'a', 'b'}));
  // 'k' at (200, 200) is copied to (0, 0), where it replaces 'a', and is appended after 'b'.
  copy_rect(*g, 1, 0, 200, 200, 215, 215, 0, 0, 0xFFFFFFFF);  // opaque: 'k' replaces 'a'
  EXPECT_EQ(codes(*g, 0), (std::vector<int32_t>{'b', 'k'}));
  EXPECT_EQ(g->overlays[0][1].x, 0);
  reset();
  Image img;
  img.w = img.h = 20;
  img.pixels.assign(400, 1);
  img.transparent = true;
  draw_image(*g, 0, img, std::nullopt, 95, 95);  // keyed image: text stays
  EXPECT_EQ(codes(*g, 0).size(), 2u);
  img.transparent = false;
  // The opaque 20x20 image covers 95..114 and so removes 'b', whose centre is 108.
  draw_image(*g, 0, img, std::nullopt, 95, 95);
  EXPECT_EQ(codes(*g, 0), (std::vector<int32_t>{'a'}));
}

// Role 2 is the tag here: 'a' and 'c' carry it, while 'b' keeps role 0.
TEST(Overlays, RemoveByTag) {
  auto g = make_gfx();
  g->overlays[0] = {ov('a', 0, 0, 16, 16, 2, "choice-1"), ov('b', 20, 0), ov('c', 40, 0, 16, 16, 2, "choice-2")};
  rebuild_text_overlays(*g);
  uint64_t seq = g->layout_store->sequence;
  remove_text_overlays_by_tag(*g, 0, 2);
  EXPECT_EQ(codes(*g, 0), (std::vector<int32_t>{'b'}));
  // Two overlays removed in one call give exactly one republish.
  EXPECT_EQ(g->layout_store->sequence, seq + 1);
  remove_text_overlays_by_tag(*g, 0, 2);  // nothing removed: no republish
  EXPECT_EQ(g->layout_store->sequence, seq + 1);
}

}  // namespace
