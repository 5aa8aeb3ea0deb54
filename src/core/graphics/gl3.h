// The 16-colour row-plane picture format: each row holds planes 0..3 as one
// byte per 8-pixel column, compressed with runs, plane copies and repeats of
// the bytes above; the position is a display-memory address.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/graphics/cg_decode.h"
#include "core/graphics/image.h"

namespace tessel3 {

inline constexpr size_t kGl3HeaderSize = 54;

// Header: 16 entries of (blue, red, green) nibbles, address A, width W in
// columns, height H (16-bit each), then the compressed rows.
std::optional<Image> decode_gl3(std::span<const uint8_t> data, const CgDecodeParams& params,
                                CgPalettes& pal);

}  // namespace tessel3
