#include "core/graphics/render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "core/encoding.h"
#include "core/graphics/graphics.h"
#include "core/graphics/pixel_kernels.h"
#include "core/graphics/text_layout.h"

namespace tessel3 {

namespace {

std::atomic<bool> g_portable_rows{false};
bool force_scalar_rows() { return g_portable_rows.load(std::memory_order_relaxed); }

struct Rgb {
  uint32_t r, g, b;
};

// One palette colour after fade and (on odd rows) scanline darkening.
Rgb shade(Rgb c, int32_t fade_level, uint32_t fade_target, bool dark_row) {
  if (fade_level > 0) {
    uint32_t d = uint32_t(std::min(fade_level, 255));
    uint32_t t = fade_target * d;
    c = {(t + c.r * (255 - d)) / 255, (t + c.g * (255 - d)) / 255, (t + c.b * (255 - d)) / 255};
  }
  if (dark_row) c = {c.r * 199 / 255, c.g * 199 / 255, c.b * 199 / 255};
  return c;
}

uint32_t argb(Rgb c) { return 0xFF000000u | c.r << 16 | c.g << 8 | c.b; }

// A word whose bytes in memory are R, G, B, A.
uint32_t rgba_word(Rgb c) {
  if constexpr (std::endian::native == std::endian::little)
    return 0xFF000000u | c.b << 16 | c.g << 8 | c.r;
  else
    return c.r << 24 | c.g << 16 | c.b << 8 | 0xFFu;
}

// Colour tables for even and odd rows: 256 palette entries plus, at index 256,
// the colour of pixels outside the layer. Fade and darkening depend only on
// the colour and the row parity, so every pixel becomes one table lookup.
using RowTable = std::array<uint32_t, 257>;

template <class Word>
void build_tables(const Graphics& gfx, RowTable& even, RowTable& odd, Word word) {
  const uint8_t* pal = gfx.palette.data();
  uint32_t target = gfx.fade_target;
  for (int i = 0; i <= 256; ++i) {
    Rgb c = i < 256 ? Rgb{pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2]} : Rgb{0, 0, 0};
    even[size_t(i)] = word(shade(c, gfx.fade_level, target, false));
    odd[size_t(i)] = word(shade(c, gfx.fade_level, target, gfx.scanline));
  }
}

// One row of layer bytes through a table; the caller handles the columns
// outside the layer.
void convert_row_scalar(const uint8_t* src, const uint32_t* table, uint8_t* dst, uint32_t n) {
  // The word copies compile to plain stores (the output bytes need not be
  // word-aligned).
  for (uint32_t c = 0; c < n; ++c) std::memcpy(dst + size_t(c) * 4, &table[src[c]], 4);
}

void render_rows(const Graphics& gfx, uint32_t width, uint32_t height, const RowTable& even,
                 const RowTable& odd, uint8_t* out_bytes) {
  const uint8_t* layer = gfx.layer(0);
  const uint32_t inside_cols = std::min<uint32_t>(width, kLayerWidth);
  const bool portable = force_scalar_rows();
  for (uint32_t r = 0; r < height; ++r) {
    const RowTable& t = (r & 1) ? odd : even;
    uint8_t* dst = out_bytes + size_t(r) * width * 4;
    int64_t s = int64_t(r) + gfx.scroll_y;
    bool row_inside = s >= 0 && s < kLayerHeight && s < gfx.screen_height;
    uint32_t n_inside = row_inside ? inside_cols : 0;
    if (n_inside > 0) {
      const uint8_t* src = layer + s * kLayerWidth;
      if (portable)
        convert_row_scalar(src, t.data(), dst, n_inside);
      else
        palette_row(std::span<const uint8_t>(src, n_inside), std::span<const uint32_t, 256>(t.data(), 256), dst);
    }
    uint32_t outside = t[256];
    for (uint32_t c = n_inside; c < width; ++c) std::memcpy(dst + size_t(c) * 4, &outside, 4);
  }
}

struct Size64 {
  uint32_t w, h;
  uint64_t n;
};

Size64 frame_size(const Graphics& gfx) {
  uint32_t w = uint32_t(std::max(gfx.screen_width, 0));
  uint32_t h = uint32_t(std::max(gfx.screen_height, 0));
  return {w, h, uint64_t(w) * h};
}

}  // namespace

void render_force_portable_rows(bool on) { g_portable_rows.store(on, std::memory_order_relaxed); }

void layout_overlays(Graphics& gfx, uint32_t width, uint32_t height) {
  OverlayLayoutCache& c = gfx.overlay_layout;
  if (gfx.layout_store && !gfx.layout_store->tracking.load(std::memory_order_relaxed)) {
    // Nobody reads the layout: build nothing, and start over once tracking
    // is back so the first publish describes every visible overlay.
    if (c.valid) {
      c.valid = false;
      c.layout = TextLayout{};
    }
    return;
  }
  const std::vector<TextOverlay>& list = gfx.overlays[0];
  const bool shown = gfx.fade_level < 255;
  // Building is a sequence of appends in list order, so extending the last
  // layout by the overlays added since gives the same layout as starting
  // over. Anything else (removals, other canvas, scroll or fade) starts over.
  const bool extend = c.valid && c.width == width && c.height == height && c.scroll_y == gfx.scroll_y &&
                      c.shown == shown && c.count <= list.size() && (c.count == 0 || list[c.count - 1] == c.last);
  bool changed = !extend;
  if (!extend) {
    c.layout = new_text_layout(width, height);
    c.width = width;
    c.height = height;
    c.scroll_y = gfx.scroll_y;
    c.shown = shown;
    c.count = 0;
    c.valid = true;
  }
  if (shown) {
    std::string text;
    for (size_t i = c.count; i < list.size(); ++i) {
      const TextOverlay& o = list[i];
      int64_t yy = int64_t(o.y) - gfx.scroll_y;
      if (!(o.x < int64_t(width) && int64_t(o.x) + o.w > 0 && yy < int64_t(height) && yy + o.h > 0))
        continue;
      text.clear();
      // Code points UTF-8 cannot carry (negative, surrogates, above
      // U+10FFFF) come out as U+FFFD.
      append_utf8(text, uint32_t(o.code_point));
      float w = o.w < 2 ? 1.0f : float(o.w);
      float h = o.h < 2 ? 1.0f : float(o.h);
      add_glyph_cluster(c.layout, o.block_key, o.role, kWritingLtr, text, float(o.x), float(yy), w, h);
      changed = true;
    }
  }
  c.count = list.size();
  if (!list.empty()) c.last = list.back();
  if (!gfx.layout_store) return;
  // Text drawn off the layer, and every present of an unchanged screen, lay
  // out nothing new: the store still holds this layout unless someone
  // replaced it since.
  TextLayoutStore& store = *gfx.layout_store;
  if (!changed && c.published_revision != 0 &&
      store.revision.load(std::memory_order_acquire) == c.published_revision)
    return;
  c.published_revision = publish_text_layout_copy(store, c.layout);
}

FrameSize render_frame_argb(Graphics& gfx, std::span<uint32_t> out) {
  Size64 s = frame_size(gfx);
  if (s.n == 0 || s.n > out.size()) return {s.w, s.h};
  RowTable even, odd;
  build_tables(gfx, even, odd, argb);
  render_rows(gfx, s.w, s.h, even, odd, reinterpret_cast<uint8_t*>(out.data()));
  layout_overlays(gfx, s.w, s.h);
  return {s.w, s.h};
}

FrameSize render_frame_rgba(Graphics& gfx, std::span<uint8_t> out) {
  Size64 s = frame_size(gfx);
  if (s.n == 0 || s.n > out.size() / 4) return {s.w, s.h};
  RowTable even, odd;
  build_tables(gfx, even, odd, rgba_word);
  render_rows(gfx, s.w, s.h, even, odd, out.data());
  layout_overlays(gfx, s.w, s.h);
  return {s.w, s.h};
}

std::vector<uint8_t> argb_to_rgba(std::span<const uint32_t> words) {
  std::vector<uint8_t> out(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) {
    uint32_t w = words[i];
    out[i * 4] = uint8_t(w >> 16);
    out[i * 4 + 1] = uint8_t(w >> 8);
    out[i * 4 + 2] = uint8_t(w);
    out[i * 4 + 3] = uint8_t(w >> 24);
  }
  return out;
}

}  // namespace tessel3
