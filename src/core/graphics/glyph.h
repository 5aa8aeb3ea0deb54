// Glyph scaling and rasterising into the glyph cache of a FontState.
#pragma once

#include <cstdint>
#include <optional>

#include "core/graphics/font.h"

namespace tessel3 {

// Glyphs are rasterised only up to this size and grid side; bigger ones keep
// their exact metrics and advance but get no pixels (sizes come from scenario
// values and save files and may be anything up to 65535).
inline constexpr uint32_t kMaxRasterSize = 1024;
inline constexpr uint32_t kMaxGlyphSide = 2048;

struct FontScale {
  double k = 0;  // pixels per font unit
  int32_t ascent_px = 0;
  int32_t descent_px = 0;  // negative below the baseline
};

// k = size / units per em, or size / (ascent - descent) for a font without
// units per em; nothing when neither gives a usable scale.
std::optional<FontScale> font_scale(double size, std::optional<uint16_t> units_per_em, int32_t ascent,
                                    int32_t descent);

// Float to int32, saturating; NaN gives 0.
int32_t saturate_i32(double v);

// Rasterises one glyph of `font` at `size` pixels (uncached). Without
// pixels only the metrics are computed (`rasterised` false).
GlyphBitmap render_glyph(const Font& font, uint32_t glyph, uint32_t size);
GlyphBitmap render_glyph(const Font& font, uint32_t glyph, uint32_t size, bool with_pixels);

// The cached glyph for (size clamped to 1..65535, code), from the main font,
// else the first fallback that has the character, else the main font's
// missing-glyph shape. Surrogate codes draw U+FFFD. The reference stays valid
// until the cache is cleared.
const GlyphBitmap& font_rasterize_glyph(FontState& fs, int32_t size, uint32_t code);

// The same glyph's metrics (position, size, advance, low and high) without
// rasterising it; a cached rasterised entry serves as well. Metrics are
// identical either way.
const GlyphBitmap& font_glyph_metrics(FontState& fs, int32_t size, uint32_t code);

}  // namespace tessel3
