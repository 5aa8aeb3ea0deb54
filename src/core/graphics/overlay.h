// Text overlays: one record per character drawn on a layer, kept so the text
// follows its pixels (copied, covered, dropped) and can be laid out for the host.
#pragma once

#include <cstdint>
#include <string>

namespace tessel3 {

struct Graphics;

struct TextOverlay {
  std::string block_key;  // text-layout block, e.g. "dialogue-0"
  int32_t code_point = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  uint8_t role = 0;  // block role; also the tag for remove_text_overlays_by_tag
  bool operator==(const TextOverlay&) const = default;
};

// Lays the overlays of layer 0 out again and publishes them (nothing when the
// screen has no size).
void rebuild_text_overlays(Graphics& gfx);
// Every change to an overlay list other than appending at its end calls
// this, so the next layout is built afresh instead of extended.
void overlays_changed(Graphics& gfx, uint8_t layer);
// Drops overlays whose centre lies in the half-open rectangle.
void remove_text_overlays_in_rect(Graphics& gfx, uint8_t layer, int32_t x, int32_t y, int32_t w,
                                  int32_t h);
// Copies overlays centred in (sx, sy, w, h) to (dx, dy) on dst_layer, replacing
// what was centred there.
void copy_text_overlays(Graphics& gfx, uint8_t src_layer, uint8_t dst_layer, int32_t sx, int32_t sy,
                        int32_t w, int32_t h, int32_t dx, int32_t dy);
void remove_text_overlays_by_tag(Graphics& gfx, uint8_t layer, uint8_t tag);

}  // namespace tessel3
