#include "core/graphics/bmp.h"

#include <climits>
#include <cstring>
#include <vector>

#include "core/bytes.h"

namespace tessel3 {

namespace {

inline uint8_t cube_level(uint8_t v) { return uint8_t((unsigned(v) * 5 + 127) / 255); }

void install_cube(Palette& p) {
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        size_t e = size_t(16 + 36 * r + 6 * g + b) * 3;
        p[e] = uint8_t(51 * r);
        p[e + 1] = uint8_t(51 * g);
        p[e + 2] = uint8_t(51 * b);
      }
    }
  }
}

// Remembers recent answers of the nearest-colour search; pictures repeat
// colours a lot, and the search scans the whole palette.
class NearestCache {
 public:
  explicit NearestCache(const Palette& p) : palette_(p), keys_(kSize, kEmpty), values_(kSize, 0) {}
  uint8_t get(uint8_t r, uint8_t g, uint8_t b) {
    uint32_t key = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    uint32_t slot = (key * 2654435761u) >> (32 - kBits);
    if (keys_[slot] != key) {
      keys_[slot] = key;
      values_[slot] = bmp_nearest_colour(palette_, r, g, b);
    }
    return values_[slot];
  }

 private:
  static constexpr int kBits = 14;
  static constexpr size_t kSize = size_t(1) << kBits;
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  const Palette& palette_;
  std::vector<uint32_t> keys_;
  std::vector<uint8_t> values_;
};

}  // namespace

uint8_t bmp_nearest_colour(const Palette& palette, uint8_t r, uint8_t g, uint8_t b) {
  // The largest distance, 100 * 255^2, fits 32 bits.
  int32_t best = INT32_MAX;
  int best_index = 0;
  for (int i = 0; i < 256; ++i) {
    const int32_t dr = int32_t(r) - palette[size_t(i) * 3];
    const int32_t dg = int32_t(g) - palette[size_t(i) * 3 + 1];
    const int32_t db = int32_t(b) - palette[size_t(i) * 3 + 2];
    const int32_t dist = 30 * dr * dr + 59 * dg * dg + 11 * db * db;
    if (dist < best) {
      best = dist;
      best_index = i;
    }
  }
  return uint8_t(best_index);
}

std::optional<Image> decode_bmp(std::span<const uint8_t> data, const CgDecodeParams& params,
                                CgPalettes& pal) {
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return std::nullopt;
  const uint64_t pixel_offset = *get_u32_le(data, 10);
  const uint64_t info_size = *get_u32_le(data, 14);
  const int64_t width = int32_t(*get_u32_le(data, 18));
  const int64_t height = int32_t(*get_u32_le(data, 22));
  const uint16_t bpp = *get_u16_le(data, 28);
  const uint32_t compression = *get_u32_le(data, 30);
  const uint32_t colours_used = *get_u32_le(data, 46);
  if (info_size < 40 || data.size() < info_size + 14) return std::nullopt;
  if (compression != 0 || width < 1 || height == 0) return std::nullopt;
  if (bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
  // 64-bit throughout: a height of INT32_MIN has no 32-bit magnitude.
  const int64_t abs_h = height < 0 ? -height : height;
  if (!image_size_allowed(width, abs_h)) return std::nullopt;

  const uint64_t table_offset = 14 + info_size;
  const int count = colours_used >= 1 && colours_used <= 256 ? int(colours_used) : 256;
  if (bpp == 8 && data.size() < table_offset + uint64_t(count) * 4) return std::nullopt;

  Image img;
  img.w = int32_t(width);
  img.h = int32_t(abs_h);
  cg_set_colour_key(img, params.transparent, 0);

  const bool read = params.flags & kCgFlagReadPalette;
  bool cube = false;
  if (bpp == 8) {
    if (read) {
      for (int i = 0; i < count; ++i) {
        size_t t = size_t(table_offset) + size_t(i) * 4;
        pal.cg_palette[size_t(i) * 3] = data[t + 2];
        pal.cg_palette[size_t(i) * 3 + 1] = data[t + 1];
        pal.cg_palette[size_t(i) * 3 + 2] = data[t];
      }
    }
    if (params.apply) copy_palette_entries(pal.cg_palette, pal.palette, 0, count);
  } else if (read) {
    install_cube(pal.cg_palette);
    if (params.apply) {
      install_cube(pal.palette);
      cube = true;
    }
  }

  const uint64_t bytes_pp = bpp / 8;
  const uint64_t row_bytes = uint64_t(width) * bytes_pp;
  const uint64_t stride = (row_bytes + 3) / 4 * 4;
  img.pixels.assign(size_t(width) * size_t(abs_h), 0);
  std::optional<NearestCache> nearest;
  if (bpp != 8 && !cube) nearest.emplace(pal.palette);

  for (int64_t i = 0; i < abs_h; ++i) {
    const uint64_t stored = height > 0 ? uint64_t(abs_h - 1 - i) : uint64_t(i);
    const uint64_t start = pixel_offset + stored * stride;
    // Filling stops at the first row that runs past the data.
    if (start > data.size() || data.size() - start < row_bytes) break;
    const uint8_t* src = data.data() + start;
    uint8_t* out = img.pixels.data() + size_t(i) * size_t(width);
    if (bpp == 8) {
      std::memcpy(out, src, size_t(width));
      continue;
    }
    for (int64_t x = 0; x < width; ++x, src += bytes_pp) {
      const uint8_t b = src[0], g = src[1], r = src[2];
      out[x] = cube ? uint8_t(16 + 36 * cube_level(r) + 6 * cube_level(g) + cube_level(b))
                    : nearest->get(r, g, b);
    }
  }
  return img;
}

}  // namespace tessel3
