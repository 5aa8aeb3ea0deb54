// What the picture decoders need from the outside world, kept apart from
// Graphics so that each decoder is a plain function over bytes and the two
// palette stores it may touch.
#pragma once

#include <cstdint>

#include "core/graphics/image.h"

namespace tessel3 {

// CG-loading flag bits.
inline constexpr uint8_t kCgFlagDraw = 1;
inline constexpr uint8_t kCgFlagApplyPalette = 2;
inline constexpr uint8_t kCgFlagReadPalette = 4;

struct CgDecodeParams {
  int32_t game = 0;            // game number of the running game
  int32_t bank_override = -1;  // palette bank forced on the 16- and 8-colour formats; -1 = none
  bool apply = false;          // copy the picture's palette entries into the palette in effect
  int32_t transparent = -1;    // 0..255 colour key, anything else opaque
  uint8_t flags = 0;           // CG-loading flags (bit 2: read the palette stored in the file)
};

// The palette stores a decoder fills: `cg_palette` receives colours read from
// the file, `palette` the ones applied. `palette_changed` is set by decoders
// that install colours on their own (the 8-colour format always does).
struct CgPalettes {
  Palette& cg_palette;
  Palette& palette;
  bool palette_changed = false;
};

// Palette-bank base: bank * 16, wrapped to a byte.
inline uint8_t cg_bank_base(int64_t bank) { return uint8_t(uint64_t(bank) * 16u); }

// Colour key of a decoded picture: present for 0..255, OR'ed with the bank base
// where the format asks for it.
inline void cg_set_colour_key(Image& img, int32_t transparent, uint8_t base) {
  if (transparent >= 0 && transparent <= 255) {
    img.transparent = true;
    img.transparent_colour = uint8_t(transparent) | base;
  }
}

inline void copy_palette_entries(const Palette& from, Palette& to, int first, int count) {
  for (int i = first * 3; i < (first + count) * 3; ++i) to[size_t(i)] = from[size_t(i)];
}

}  // namespace tessel3
