// An indexed picture with its placement: what the CG decoders produce and the
// drawing operations consume.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessel3 {

using Palette = std::array<uint8_t, 768>;  // 256 x (R, G, B)

struct Image {
  std::vector<uint8_t> pixels;  // w * h colour indices, row-major, stride w
  std::optional<Palette> palette;
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  bool transparent = false;
  uint8_t transparent_colour = 0;

  // Rows that the pixel buffer really holds; a short buffer draws only these.
  int32_t rows_present() const {
    if (w <= 0 || h <= 0) return 0;
    int64_t rows = int64_t(pixels.size()) / w;
    return int32_t(rows < h ? rows : h);
  }
};

// Largest picture any decoder or capture may allocate.
inline constexpr int32_t kMaxImageSide = 4096;
inline constexpr int64_t kMaxImagePixels = 16 * 1024 * 1024;

inline bool image_size_allowed(int64_t w, int64_t h) {
  return w >= 0 && h >= 0 && w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels;
}

}  // namespace tessel3
