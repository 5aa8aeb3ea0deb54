// Shared by the picture fuzz targets: decode parameters taken from the first
// input bytes, and the invariants every decoded picture must keep.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "core/graphics/cg_decode.h"
#include "core/graphics/image.h"

namespace cgfuzz {

struct Input {
  tessel3::CgDecodeParams params;
  std::span<const uint8_t> data;
};

// Byte 0: flags and apply; byte 1: bank override; byte 2: transparent;
// byte 3: game. The rest is the picture.
inline Input split(const uint8_t* d, size_t n) {
  Input in;
  if (n < 4) {
    in.data = std::span<const uint8_t>(d, n);
    return in;
  }
  in.params.flags = uint8_t(d[0] & 7);
  in.params.apply = d[0] & 8;
  in.params.bank_override = d[1] == 0xFF ? -1 : int32_t(d[1]) - 8;
  in.params.transparent = d[2] == 0xFF ? -1 : d[2] == 0xFE ? 101 : int32_t(d[2]);
  static const int32_t games[] = {0, 22, 24, 44, 45, 47, 48, 53, 54, 60, 66, 28};
  in.params.game = games[d[3] % 12];
  in.data = std::span<const uint8_t>(d + 4, n - 4);
  return in;
}

inline void check(const std::optional<tessel3::Image>& img) {
  if (!img) return;
  if (!tessel3::image_size_allowed(img->w, img->h) || img->w <= 0 || img->h <= 0) std::abort();
  if (img->pixels.size() != size_t(img->w) * size_t(img->h)) std::abort();
}

}  // namespace cgfuzz

namespace cgfuzz {

// A small valid header in front of the rest of the input, so random bytes
// reach the command decoders instead of dying at the header checks.
inline std::vector<uint8_t> framed(std::span<const uint8_t> header, std::span<const uint8_t> body) {
  std::vector<uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline uint8_t at(std::span<const uint8_t> d, size_t i, uint8_t dflt = 0) { return i < d.size() ? d[i] : dflt; }

inline std::span<const uint8_t> rest(std::span<const uint8_t> d, size_t from) {
  return from < d.size() ? d.subspan(from) : std::span<const uint8_t>();
}

}  // namespace cgfuzz
