/*
 * Turns a font size into a pixel scale, rasterises glyph outlines with CoverageRaster, and caches
 * each result under (size, code) in the FontState's GlyphCache. font_rasterize_glyph and
 * font_glyph_metrics both go through cached_glyph. It looks up the cache, picks a font with
 * choose_font, renders with render_glyph and inserts the result. The cache pairs a map with an LRU
 * list and a recent-slot shortcut. Callers can change bitmaps through the references it returns,
 * so each entry's byte cost is counted again whenever it is touched.
 */
#include "core/graphics/glyph.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/graphics/glyph_raster.h"

namespace tessel3 {

namespace {

int64_t saturate_i64(double v) {
  // NaN compares unequal to itself, so this test catches exactly NaN and maps it to 0.
  if (!(v == v)) return 0;
  // 9e18 lies below the int64 maximum (about 9.22e18), so the casts below are defined; e.g. 1e19
  // becomes 9e18.
  constexpr double kLimit = 9.0e18;
  if (v >= kLimit) return int64_t(kLimit);
  if (v <= -kLimit) return -int64_t(kLimit);
  return int64_t(v);
}

int32_t clamp_i32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

bool is_surrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

int32_t saturate_i32(double v) { return clamp_i32(saturate_i64(v)); }

std::optional<FontScale> font_scale(double size, std::optional<uint16_t> units_per_em, int32_t ascent,
                                    int32_t descent) {
  double k;
  if (units_per_em && *units_per_em > 0) {
    k = size / double(*units_per_em);
  } else {
    // Subtracted in 64 bits, because ascent INT32_MAX with descent INT32_MIN would overflow int32.
    int64_t span = int64_t(ascent) - descent;
    if (span == 0) return std::nullopt;
    k = size / double(span);
  }
  // With a positive divisor, only a NaN or infinite size can still give a non-finite k.
  if (!std::isfinite(k)) return std::nullopt;
  FontScale s;
  s.k = k;
  // Ascent rounds up and descent rounds down so the pixel band covers the font's whole extent;
  // e.g. k 0.5, ascent 881, descent -231 gives 441 and -116.
  s.ascent_px = saturate_i32(std::ceil(double(ascent) * k));
  s.descent_px = saturate_i32(std::floor(double(descent) * k));
  return s;
}

GlyphBitmap* GlyphCache::find(const GlyphKey& key) {
  // The recent slot is tried first; if it is empty or holds another key, the map is searched and
  // the slot remembers the hit.
  Recent::Slot& slot = recent_.of(key);
  Entry* e = slot.entry;
  if (!e || !(slot.key == key)) {
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    e = &it->second;
    slot = {key, e};
  }
  // Moving the entry to the LRU front makes trim evict it last; splice keeps e->lru valid.
  if (e->lru != lru_.begin()) lru_.splice(lru_.begin(), lru_, e->lru);
  recharge(*e);
  return &e->bitmap;
}

GlyphBitmap& GlyphCache::insert(const GlyphKey& key, GlyphBitmap bitmap) {
  recent_.forget();  // trimming below may drop entries
  // Only a new key gets a default entry; an existing key keeps its old charge, which recharge then
  // replaces.
  auto [it, added] = map_.try_emplace(key);
  Entry& e = it->second;
  if (added) {
    lru_.push_front(key);
    e.lru = lru_.begin();
  } else {
    lru_.splice(lru_.begin(), lru_, e.lru);
  }
  e.bitmap = std::move(bitmap);
  recharge(e);
  // Passing the new key stops trim from evicting the entry just stored.
  trim(key);
  return e.bitmap;
}

GlyphBitmap& GlyphCache::operator[](const GlyphKey& key) {
  if (GlyphBitmap* b = find(key)) return *b;
  // On a miss an empty bitmap is stored for the caller to fill through the reference; its cost is
  // counted again on the next find or insert.
  return insert(key, GlyphBitmap{});
}

// Entries handed out by reference may have been changed since they were
// charged; their cost is brought up to date whenever they are touched.
void GlyphCache::recharge(Entry& e) {
  const size_t now = cost(e.bitmap);
  // Swaps this entry's old charge in the running total for its current cost.
  bytes_ = bytes_ - e.charged + now;
  e.charged = now;
}

void GlyphCache::trim(const GlyphKey& keep) {
  // Evicts from the back of the LRU list, the least recently touched entries, until the total fits
  // the budget.
  while (bytes_ > budget && !lru_.empty()) {
    const GlyphKey victim = lru_.back();
    if (victim == keep) break;  // the newest entry alone exceeds the budget
    auto it = map_.find(victim);
    bytes_ -= it->second.charged;
    lru_.pop_back();
    map_.erase(it);
  }
}

GlyphBitmap render_glyph(const Font& font, uint32_t glyph, uint32_t size) {
  return render_glyph(font, glyph, size, true);
}

GlyphBitmap render_glyph(const Font& font, uint32_t glyph, uint32_t size, bool with_pixels) {
  GlyphBitmap out;
  auto scale = font_scale(double(size), font.units_per_em(), font.ascent(), font.descent());
  if (!scale) return out;  // no usable scale: an empty glyph that does not advance
  const double k = scale->k;
  const int32_t ascent_px = scale->ascent_px;
  FontGlyph g = font.load_glyph(glyph);
  // E.g. an advance of 1000 units at k 0.016 rounds to 16 pixels.
  out.advance = saturate_i32(std::round(double(g.advance) * k));
  if (!g.outline) {
    out.low = scale->descent_px;
    out.high = ascent_px;
    return out;
  }
  const GlyphOutline& o = *g.outline;
  const int64_t x = saturate_i64(std::floor(double(o.x_min) * k));
  // y is measured down from the top of the ascent band; e.g. ascent_px 12, y_max 700, k 0.016
  // gives floor(12 - 11.2) = 0.
  const int64_t y = saturate_i64(std::floor(double(ascent_px) - double(o.y_max) * k));
  // Width and height run from the floored origin to the ceiled far edge; an inverted box gives 0.
  const int64_t w = std::max<int64_t>(0, saturate_i64(std::ceil(double(o.x_max) * k)) - x);
  const int64_t h = std::max<int64_t>(0, saturate_i64(std::ceil(double(ascent_px) - double(o.y_min) * k)) - y);
  out.x = clamp_i32(x);
  out.y = clamp_i32(y);
  out.width = uint32_t(std::min<int64_t>(w, std::numeric_limits<uint32_t>::max()));
  out.height = uint32_t(std::min<int64_t>(h, std::numeric_limits<uint32_t>::max()));
  // high is the box top above the baseline, low its bottom (negative below the baseline).
  out.low = clamp_i32(int64_t(ascent_px) - y - h);
  out.high = clamp_i32(int64_t(ascent_px) - y);
  if (!with_pixels) {
    out.rasterised = false;
    return out;
  }
  // Empty or oversized glyphs keep their metrics but get no coverage.
  if (w == 0 || h == 0 || size > kMaxRasterSize || w > kMaxGlyphSide || h > kMaxGlyphSide) return out;

  CoverageRaster raster{uint32_t(w), uint32_t(h)};
  const double ox = double(x);
  // The map flips font y (up) to grid y (down) and shifts the box's left and top edges to 0.
  const double oy = double(int64_t(ascent_px) - y);
  auto map = [&](float px, float py) {
    return RasterPoint{float(double(px) * k - ox), float(oy - double(py) * k)};
  };
  RasterPoint start, cur;
  bool open = false;
  // Each contour is closed with a straight edge back to its start, so its signed edges sum to an
  // enclosed area.
  auto close = [&] {
    if (open && (cur.x != start.x || cur.y != start.y)) raster.line(cur, start);
    open = false;
  };
  for (const OutlineSegment& s : o.segments) {
    RasterPoint to = map(s.x, s.y);
    switch (s.kind) {
      case OutlineSegment::kMove:
        close();
        start = cur = to;
        open = true;
        // continue skips the cur = to below, already done here.
        continue;
      case OutlineSegment::kLine:
        raster.line(cur, to);
        break;
      case OutlineSegment::kQuad:
        raster.quad(cur, map(s.x1, s.y1), to);
        break;
      case OutlineSegment::kCubic:
        raster.cubic(cur, map(s.x1, s.y1), map(s.x2, s.y2), to);
        break;
    }
    cur = to;
  }
  // Closes the last contour, which no later move would close.
  close();
  out.coverage = raster.coverage();
  return out;
}

namespace {

// The font and glyph number that draw `code`: the main font, else the first
// fallback that has it, else the main font's missing glyph. Surrogates draw
// U+FFFD.
const Font* choose_font(const FontState& fs, uint32_t code, uint32_t& glyph) {
  // Callers must ensure main_font is set; cached_glyph checks it.
  const Font* font = fs.main_font.get();
  if (is_surrogate(code)) {
    glyph = font->glyph_index(0xFFFD);
    return font;
  }
  glyph = font->glyph_index(code);
  // Glyph index 0 means the font lacks the character.
  if (glyph != 0) return font;
  for (const FontHandle& f : fs.fallback_fonts) {
    if (!f) continue;
    if (uint32_t g = f->glyph_index(code); g != 0) {
      glyph = g;
      return f.get();
    }
  }
  return font;
}

const GlyphBitmap& cached_glyph(FontState& fs, int32_t size, uint32_t code, bool with_pixels) {
  // E.g. size 0 becomes 1 and 70000 becomes 65535; render_glyph gets key.size, so the cached
  // bitmap matches its key.
  const GlyphKey key{uint16_t(std::clamp<int32_t>(size, 1, 65535)), code};
  GlyphBitmap* hit = fs.glyph_cache.find(key);
  // A rasterised entry serves both calls; a metrics-only entry cannot serve a request for pixels.
  if (hit && (hit->rasterised || !with_pixels)) return *hit;

  GlyphBitmap bitmap;
  bitmap.rasterised = with_pixels;
  // Without a main font, an empty bitmap is cached.
  if (fs.main_font) {
    uint32_t glyph = 0;
    const Font* font = choose_font(fs, code, glyph);
    bitmap = render_glyph(*font, glyph, key.size, with_pixels);
  }
  // insert overwrites a metrics-only entry under the same key.
  return fs.glyph_cache.insert(key, std::move(bitmap));
}

}  // namespace

const GlyphBitmap& font_rasterize_glyph(FontState& fs, int32_t size, uint32_t code) {
  return cached_glyph(fs, size, code, true);
}

const GlyphBitmap& font_glyph_metrics(FontState& fs, int32_t size, uint32_t code) {
  return cached_glyph(fs, size, code, false);
}

}  // namespace tessel3
