/*
 * Draws runs of character codes into the indexed layers. Codes in the bitmap range are scaled from
 * the game's 16x16 one-bit glyphs. Other codes are measured first and rasterised only when their
 * ink box meets the layer, then blended over the pixels already there by picking the nearest
 * palette colour. Those blends are cached in the font state per background index and coverage
 * level for one text colour. Each printable code on a layer adds a text overlay that replaces
 * older ones it covers. On layer 0 the run ends by growing the dirty rectangle and rebuilding the
 * overlays.
 */
#include "core/graphics/text_draw.h"

#include <algorithm>
#include <limits>

#include "core/graphics/glyph.h"
#include "core/graphics/graphics.h"
#include "core/graphics/overlay.h"

namespace tessel3 {

namespace {

int32_t clamp_i32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

bool is_bitmap_code(uint32_t c) { return c >= kBitmapGlyphFirst && c <= kBitmapGlyphLast; }

bool is_printable(uint32_t c) {
  // Leaves out C0 controls, DEL, C1 controls and surrogate halves.
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 0xD800 && c <= 0xDFFF);
}

// Blends one glyph's coverage into the layer at (left, top).
void blit_glyph(Graphics& gfx, uint8_t* layer, const GlyphBitmap& g, int64_t left, int64_t top,
                uint8_t colour) {
  if (!g.has_pixels()) return;
  const int64_t w = g.width, h = g.height;
  // Clips the glyph to the layer: with top = -3 drawing starts at glyph row 3, and rows past the
  // layer's bottom are skipped.
  const int64_t row0 = std::max<int64_t>(0, -top), row1 = std::min<int64_t>(h, kLayerHeight - top);
  const int64_t col0 = std::max<int64_t>(0, -left), col1 = std::min<int64_t>(w, kLayerWidth - left);
  FontState& fs = gfx.font;
  const Palette& palette = gfx.palette.get();
  for (int64_t r = row0; r < row1; ++r) {
    const uint8_t* src = g.coverage.data() + r * w;
    uint8_t* row = layer + (top + r) * kLayerWidth;
    for (int64_t c = col0; c < col1; ++c) {
      const uint8_t v = src[c];
      uint8_t& px = row[left + c];
      // Without antialiasing a coverage of 128 or more paints the colour, and anything less leaves
      // the pixel.
      if (!gfx.antialias) {
        if (v >= 128) px = colour;
        continue;
      }
      if (v <= 31) continue;
      if (v >= 224) {
        px = colour;
        continue;
      }
      // Coverage 32..223 gives level 1..6, the colour's share in sevenths: v = 100 gives level 3,
      // that is 3/7 colour over 4/7 background.
      const int level = v / 32;
      const uint8_t b = px;
      // Bit `level` of level_masks[b] says blend_table[level][b] already holds the blend onto
      // background index b for fs.blend_colour. draw_text_run clears the masks whenever the colour
      // changes, so cached blends never mix colours.
      if (fs.level_masks[b] & (1u << level)) {
        px = fs.blend_table[level][b];
      } else {
        uint8_t chosen = blend_palette_index(palette, colour, b, level);
        fs.blend_table[level][b] = chosen;
        fs.level_masks[b] = uint8_t(fs.level_masks[b] | (1u << level));
        px = chosen;
      }
    }
  }
}

}  // namespace

// Mixes in integers, then scans all 256 entries with the 30/59/11 weights. Level 3 of a channel of
// 255 over 0 gives a target of 765 / 7 = 109. The strict < keeps the first of equal distances, so
// ties go to the lowest index.
uint8_t blend_palette_index(const Palette& palette, uint8_t colour, uint8_t background, int level) {
  int target[3];
  for (int ch = 0; ch < 3; ++ch) {
    target[ch] = (level * palette[colour * 3 + ch] + (7 - level) * palette[background * 3 + ch]) / 7;
  }
  static constexpr int kWeight[3] = {30, 59, 11};
  int best = 0;
  int64_t best_distance = std::numeric_limits<int64_t>::max();
  for (int i = 0; i < 256; ++i) {
    int64_t d = 0;
    for (int ch = 0; ch < 3; ++ch) {
      int64_t diff = target[ch] - palette[i * 3 + ch];
      d += kWeight[ch] * diff * diff;
    }
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return uint8_t(best);
}

const GlyphBitmap& rasterize_glyph(Graphics& gfx, int32_t size, uint32_t code) {
  return font_rasterize_glyph(gfx.font, size, code);
}

void draw_bitmap_glyph(Graphics& gfx, uint8_t layer_no, int32_t x, int32_t y, std::span<const uint8_t, 32> glyph,
                       int32_t size, uint8_t colour) {
  uint8_t* layer = gfx.layer(layer_no);
  if (!layer || size < 1) return;
  const int64_t n = size;
  // Only the part of the n x n square that lies on the layer is visited.
  const int64_t i0 = std::max<int64_t>(0, -int64_t(y)), i1 = std::min<int64_t>(n, int64_t(kLayerHeight) - y);
  const int64_t j0 = std::max<int64_t>(0, -int64_t(x)), j1 = std::min<int64_t>(n, int64_t(kLayerWidth) - x);
  for (int64_t i = i0; i < i1; ++i) {
    // Output row i reads source row i * 16 / n, so size 32 repeats each source row twice and size
    // 8 takes every other row.
    const int64_t src_row = i * 16 / n;
    uint8_t* row = layer + (y + i) * kLayerWidth;
    for (int64_t j = j0; j < j1; ++j) {
      const int64_t src_col = j * 16 / n;
      // A source row is two bytes, and bit 0x80 >> (col % 8) of byte col / 8 is the pixel. Clear
      // bits leave the layer as it was.
      const uint8_t byte = glyph[size_t(src_row * 2 + src_col / 8)];
      if (byte & (0x80u >> (src_col % 8))) row[x + j] = colour;
    }
  }
}

int32_t draw_text_run(Graphics& gfx, uint8_t layer_no, int32_t x, int32_t y, std::span<const uint16_t> codes,
                      int32_t size, uint8_t colour) {
  const int64_t E = size < 1 ? 16 : size;
  FontState& fs = gfx.font;

  // Line box of the main font, centred in the E-pixel cell.
  int64_t ascent_px = 0, descent_px = 0;
  if (fs.main_font) {
    const Font& f = *fs.main_font;
    // Without a main font or a scale the line box has height 0 and sits mid-cell. With E = 16,
    // ascent 14 and descent -4: H = 18 and Y = y - 1, so the box overhangs the cell by one pixel
    // above and one below.
    if (auto s = font_scale(double(E), f.units_per_em(), f.ascent(), f.descent())) {
      ascent_px = s->ascent_px;
      descent_px = s->descent_px;
    }
  }
  const int64_t H = ascent_px - descent_px;
  const int64_t Y = int64_t(y) + (E - H) / 2;
  // T and B grow to cover bitmap glyph cells, and V and W track the lowest low and highest high of
  // outline glyphs. Together they give the vertical extent of the pen box marked dirty at the end.
  int64_t B = Y + H, T = Y, V = descent_px, W = ascent_px;

  if (gfx.antialias && (!fs.blend_valid || fs.blend_colour != colour)) {
    fs.blend_valid = true;
    fs.blend_colour = colour;
    fs.level_masks.fill(0);
  }

  uint8_t* layer = gfx.layer(layer_no);
  int64_t p = x;
  // Union of the glyphs' ink boxes: ink may reach left of the pen (negative
  // left side bearing) or above the line box, and must be marked too.
  int64_t ink_x0 = INT64_MAX, ink_y0 = INT64_MAX, ink_x1 = INT64_MIN, ink_y1 = INT64_MIN;
  auto add_ink = [&](int64_t l, int64_t t, int64_t r, int64_t b) {
    ink_x0 = std::min(ink_x0, l), ink_y0 = std::min(ink_y0, t);
    ink_x1 = std::max(ink_x1, r), ink_y1 = std::max(ink_y1, b);
  };
  std::vector<TextOverlay>* list = layer ? &gfx.overlays[layer_no] : nullptr;
  // Only overlays below index `kept` may be replaced, so characters of this run never drop each
  // other.
  const size_t older = list ? list->size() : 0;  // overlays drawn before this run
  size_t kept = older;
  for (uint16_t c : codes) {
    if (is_bitmap_code(c)) {
      const size_t index = c - kBitmapGlyphFirst;
      std::span<const uint8_t, 32> glyph(gfx.gaiji_glyphs.data() + index * 32, 32);
      draw_bitmap_glyph(gfx, layer_no, clamp_i32(p), y, glyph, int32_t(std::min<int64_t>(E, INT32_MAX)), colour);
      // A bitmap glyph fills the whole E-pixel cell from y, advances the pen by E and adds no
      // overlay.
      B = std::max<int64_t>(B, int64_t(y) + E);
      T = std::min<int64_t>(T, y);
      p += E;
      continue;
    }
    // Metrics first; the coverage is made only for a glyph that lands on the
    // layer, so huge sizes or long runs far off the layer cost no rasters.
    const GlyphBitmap& m = font_glyph_metrics(fs, clamp_i32(E), c);
    const int64_t left = p + m.x, top = Y + m.y;
    const int64_t right = left + int64_t(m.width), bottom = top + int64_t(m.height);
    const int32_t advance = m.advance, low = m.low, high = m.high;
    if (m.width > 0 && m.height > 0) {
      add_ink(left, top, right, bottom);
      if (layer && left < kLayerWidth && right > 0 && top < kLayerHeight && bottom > 0) {
        blit_glyph(gfx, layer, font_rasterize_glyph(fs, clamp_i32(E), c), left, top, colour);
      }
    }
    if (layer && is_printable(c)) {
      TextOverlay o;
      o.code_point = c;
      o.x = clamp_i32(p);
      o.y = clamp_i32(Y);
      o.w = std::max<int32_t>(advance, 1);
      // The overlay box is at least one pixel wide and as tall as the larger of the line box and
      // the cell.
      o.h = clamp_i32(std::max<int64_t>(H, E));
      // A box wholly off the layer holds nothing anyone can see.
      const bool on_layer = o.x < kLayerWidth && int64_t(o.x) + o.w > 0 && o.y < kLayerHeight &&
                            int64_t(o.y) + o.h > 0;
      if (on_layer) {
        // The same cell drawn again replaces what was there: older overlays
        // (from earlier runs) whose box this one covers are dropped, so text
        // redrawn in place never grows the list.
        auto covered = [&](const TextOverlay& q) {
          return q.x >= o.x && q.y >= o.y && int64_t(q.x) + q.w <= int64_t(o.x) + o.w &&
                 int64_t(q.y) + q.h <= int64_t(o.y) + o.h;
        };
        auto first = list->begin(), old_end = list->begin() + std::ptrdiff_t(kept);
        // Removal runs over the older overlays only. kept shrinks by the number erased, so later
        // characters of this run still see the right boundary.
        auto it = std::remove_if(first, old_end, covered);
        if (it != old_end) {
          const size_t removed = size_t(old_end - it);
          list->erase(it, old_end);
          kept -= removed;
          overlays_changed(gfx, layer_no);
        }
        o.block_key = gfx.layout_block_key;
        o.role = gfx.overlay_role;
        list->push_back(std::move(o));
      }
    }
    V = std::min<int64_t>(V, low);
    W = std::max<int64_t>(W, high);
    p += advance;
  }

  const int32_t pen = clamp_i32(p);
  // Only layer 0 marks the screen dirty and rebuilds overlays; changes on other layers do neither.
  if (layer_no == 0) {
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    // The pen box spans x to the pen, from T down to the lower of B and Y + W - V. It counts only
    // when the pen moved right, and the ink box is then joined to it.
    if (pen > x) {
      const int64_t bottom = std::max<int64_t>(B, Y + W - V);
      const int64_t top = T;
      if (top < bottom) x0 = x, x1 = pen, y0 = top, y1 = bottom;
    }
    if (ink_x0 < ink_x1 && ink_y0 < ink_y1) {
      x0 = std::min(x0, ink_x0), y0 = std::min(y0, ink_y0);
      x1 = std::max(x1, ink_x1), y1 = std::max(y1, ink_y1);
    }
    // Clip here so the width and height handed on cannot overflow.
    x0 = std::max<int64_t>(x0, 0), x1 = std::min<int64_t>(x1, gfx.screen_width);
    y0 = std::max<int64_t>(y0, 0), y1 = std::min<int64_t>(y1, gfx.screen_height);
    if (x0 < x1 && y0 < y1) mark_dirty(gfx, int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0));
    rebuild_text_overlays(gfx);
  }
  return pen;
}

std::expected<void, std::string> set_font_sources(Graphics& gfx, const std::optional<std::string>& fontfile,
                                                  GameFs& fs) {
  return font_state_set_sources(gfx.font, fontfile, fs);
}

}  // namespace tessel3
