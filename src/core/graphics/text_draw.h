// Drawing runs of 16-bit character codes onto the indexed layers: outline
// glyphs blended into the palette (or thresholded), 16x16 bitmap glyphs for
// the game's own characters (U+E000..U+E0BB), one text overlay per printable
// outline character.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "core/graphics/font.h"
#include "core/graphics/image.h"

namespace tessel3 {

struct Graphics;
struct GameFs;

inline constexpr uint32_t kBitmapGlyphFirst = 0xE000;
inline constexpr uint32_t kBitmapGlyphLast = 0xE0BB;

// Draws the codes with the pen starting at x and the E-pixel cell's top at y
// (E = size, or 16 for sizes below 1) in palette colour `colour`; returns the
// pen after the last character. Layer 0 changes grow the dirty rectangle and
// lay the overlays out again.
int32_t draw_text_run(Graphics& gfx, uint8_t layer, int32_t x, int32_t y, std::span<const uint16_t> codes,
                      int32_t size, uint8_t colour);

// The cached glyph for (size, code); message text uses it to measure advances.
const GlyphBitmap& rasterize_glyph(Graphics& gfx, int32_t size, uint32_t code);

// Draws a 16x16 one-bit glyph (16 rows of 2 bytes, most significant bit
// leftmost) scaled to size x size pixels by nearest neighbour. Does not touch
// the dirty rectangle.
void draw_bitmap_glyph(Graphics& gfx, uint8_t layer, int32_t x, int32_t y, std::span<const uint8_t, 32> glyph,
                       int32_t size, uint8_t colour);

// Replaces the main and fallback fonts (the host changed the font). On error
// nothing changes. Text already drawn stays as it is.
std::expected<void, std::string> set_font_sources(Graphics& gfx, const std::optional<std::string>& fontfile,
                                                  GameFs& fs);

// The palette index nearest (30/59/11-weighted) to `level`/7 of `colour` over
// `background`; the lowest index on ties.
uint8_t blend_palette_index(const Palette& palette, uint8_t colour, uint8_t background, int level);

}  // namespace tessel3
