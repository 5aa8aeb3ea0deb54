// Shared helpers of the picture tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/graphics/cg_decode.h"
#include "core/graphics/image.h"

namespace cgtest {

using tessel3::Palette;
using Bytes = std::vector<uint8_t>;

// Two palette stores filled with recognisable values, so a test sees exactly
// which entries a decoder wrote.
struct Pals {
  Palette cg{};
  Palette pal{};
  Pals() {
    for (size_t i = 0; i < 768; ++i) {
      cg[i] = uint8_t(0x11 + i % 7);
      pal[i] = uint8_t(0x22 + i % 5);
    }
  }
  tessel3::CgPalettes refs() { return tessel3::CgPalettes{cg, pal}; }
};

inline std::array<uint8_t, 3> entry(const Palette& p, int i) {
  return {p[size_t(i) * 3], p[size_t(i) * 3 + 1], p[size_t(i) * 3 + 2]};
}

inline tessel3::CgDecodeParams params(int32_t game = 0, int32_t transparent = -1, uint8_t flags = 0,
                                      bool apply = false, int32_t bank_override = -1) {
  tessel3::CgDecodeParams p;
  p.game = game;
  p.transparent = transparent;
  p.flags = flags;
  p.apply = apply;
  p.bank_override = bank_override;
  return p;
}

inline Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writes a picture for a person to look at into the artifact folder.
void write_artifact(const std::string& name, const tessel3::Image& img, const Palette& palette);

}  // namespace cgtest
