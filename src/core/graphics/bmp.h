// Uncompressed Windows bitmaps (8, 24 and 32 bits per pixel) reduced to the
// indexed screen.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/graphics/cg_decode.h"
#include "core/graphics/image.h"

namespace tessel3 {

// Index of the `palette` entry nearest to (r, g, b) by 30 dR^2 + 59 dG^2 +
// 11 dB^2; the lower index wins a tie.
uint8_t bmp_nearest_colour(const Palette& palette, uint8_t r, uint8_t g, uint8_t b);

std::optional<Image> decode_bmp(std::span<const uint8_t> data, const CgDecodeParams& params,
                                CgPalettes& pal);

}  // namespace tessel3
