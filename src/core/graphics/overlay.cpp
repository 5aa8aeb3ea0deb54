/*
 * Keeps the two per-layer overlay lists in step with pixel operations: dropping overlays whose
 * centre lies in a rectangle, moving copies to a destination, and dropping by role tag. Each
 * removal calls overlays_changed, which invalidates only layer 0's layout. Any change to layer 0
 * then lays it out again through rebuild_text_overlays. Layers above 1 are ignored.
 */
#include "core/graphics/overlay.h"

#include <algorithm>

#include "core/graphics/graphics.h"
#include "core/graphics/render.h"

namespace tessel3 {

namespace {

// Centre of an overlay box, halves truncated toward zero; 64-bit so that boxes
// near the 32-bit limits cannot wrap.
bool centre_in(const TextOverlay& o, int64_t x, int64_t y, int64_t w, int64_t h) {
  // Example: o.x = 10, o.w = 5 gives cx = 12.
  int64_t cx = int64_t(o.x) + o.w / 2;
  int64_t cy = int64_t(o.y) + o.h / 2;
  return x <= cx && cx < x + w && y <= cy && cy < y + h;
}

// Saturates at the int32 limits instead of wrapping when a shift pushes a coordinate past them.
int32_t moved(int32_t v, int64_t by) {
  return int32_t(std::clamp<int64_t>(int64_t(v) + by, INT32_MIN, INT32_MAX));
}

}  // namespace

void rebuild_text_overlays(Graphics& gfx) {
  // The check comes first so the casts to uint32 never see a zero or negative size.
  if (gfx.screen_width <= 0 || gfx.screen_height <= 0) return;
  layout_overlays(gfx, uint32_t(gfx.screen_width), uint32_t(gfx.screen_height));
}

void overlays_changed(Graphics& gfx, uint8_t layer) {
  if (layer == 0) gfx.overlay_layout.valid = false;
}

void remove_text_overlays_in_rect(Graphics& gfx, uint8_t layer, int32_t x, int32_t y, int32_t w,
                                  int32_t h) {
  if (w < 1 || h < 1 || layer > 1) return;
  auto& list = gfx.overlays[layer];
  auto it = std::remove_if(list.begin(), list.end(),
                           [&](const TextOverlay& o) { return centre_in(o, x, y, w, h); });
  bool removed = it != list.end();
  list.erase(it, list.end());
  if (removed) overlays_changed(gfx, layer);
  if (layer == 0 && removed) rebuild_text_overlays(gfx);
}

void copy_text_overlays(Graphics& gfx, uint8_t src_layer, uint8_t dst_layer, int32_t sx, int32_t sy,
                        int32_t w, int32_t h, int32_t dx, int32_t dy) {
  if (w <= 0 || h <= 0 || src_layer > 1 || dst_layer > 1) return;
  std::vector<TextOverlay> copies;
  // Example: sx = 100, dx = 40 gives mx = -60.
  int64_t mx = int64_t(dx) - sx, my = int64_t(dy) - sy;
  for (const auto& o : gfx.overlays[src_layer]) {
    if (!centre_in(o, sx, sy, w, h)) continue;
    TextOverlay c = o;
    c.x = moved(o.x, mx);
    c.y = moved(o.y, my);
    copies.push_back(std::move(c));
  }
  // Copies are gathered first because, when src_layer equals dst_layer, this removal could erase
  // the sources.
  remove_text_overlays_in_rect(gfx, dst_layer, dx, dy, w, h);
  if (copies.empty()) return;
  auto& dst = gfx.overlays[dst_layer];
  // Appending only extends the list, so overlays_changed is not called here.
  for (auto& c : copies) dst.push_back(std::move(c));
  if (dst_layer == 0) rebuild_text_overlays(gfx);
}

void remove_text_overlays_by_tag(Graphics& gfx, uint8_t layer, uint8_t tag) {
  if (layer > 1) return;
  auto& list = gfx.overlays[layer];
  auto it = std::remove_if(list.begin(), list.end(),
                           [&](const TextOverlay& o) { return o.role == tag; });
  bool removed = it != list.end();
  list.erase(it, list.end());
  if (removed) overlays_changed(gfx, layer);
  if (layer == 0 && removed) rebuild_text_overlays(gfx);
}

}  // namespace tessel3
