// The 8-colour double-line picture format: three column planes, each decoded
// row shown twice, and a fixed set of eight colours instead of a stored palette.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/graphics/cg_decode.h"
#include "core/graphics/image.h"

namespace tessel3 {

inline constexpr size_t kVsp2lHeaderSize = 26;

// The eight fixed colours, (R, G, B) each.
extern const uint8_t kVsp2lColours[8][3];

// Uses only params.bank_override and params.transparent. A valid header always
// installs the fixed colours into pal.palette and sets pal.palette_changed.
std::optional<Image> decode_vsp2l(std::span<const uint8_t> data, const CgDecodeParams& params,
                                  CgPalettes& pal);

}  // namespace tessel3
