// The 256-colour row-compressed picture format with a full palette whose
// 16-entry banks can be masked off.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/graphics/cg_decode.h"
#include "core/graphics/image.h"

namespace tessel3 {

inline constexpr size_t kPmsHeaderSize = 800;
inline constexpr size_t kPmsPaletteOffset = 32;

// Header: x0, y0, x1, y1 (16-bit, inclusive), byte 8 non-zero, bank mask
// (16-bit) at 10, palette (R, G, B) x 256 at 32, pixels at 800.
std::optional<Image> decode_pms(std::span<const uint8_t> data, const CgDecodeParams& params,
                                CgPalettes& pal);

}  // namespace tessel3
