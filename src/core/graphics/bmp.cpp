#include "core/graphics/bmp.h"

#include <algorithm>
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

// The nearest-colour search of a whole picture, exact (the same index as
// bmp_nearest_colour, ties to the lowest) but far cheaper per pixel:
// - the colour cube is cut into 8 x 8 x 8 cells; the first colour met in a
//   cell lists the entries that can be nearest anywhere in it: every entry
//   whose least possible distance to the cell is at most the smallest
//   greatest distance of any entry. Any other entry is strictly farther
//   than that one for every colour of the cell, so it can never win, not
//   even a tie;
// - each colour then searches only its cell's list, in index order;
// - answers are remembered per colour (pictures repeat colours a lot).
class NearestSearch {
 public:
  explicit NearestSearch(const Palette& p) : cell_start_(kCells, kUnbuilt), memo_keys_(kMemo, kEmpty), memo_(kMemo) {
    for (int i = 0; i < 256; ++i) {
      r_[i] = p[size_t(i) * 3];
      g_[i] = p[size_t(i) * 3 + 1];
      b_[i] = p[size_t(i) * 3 + 2];
    }
  }

  uint8_t get(uint8_t r, uint8_t g, uint8_t b) {
    const uint32_t key = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    const uint32_t slot = (key * 2654435761u) >> (32 - kMemoBits);
    if (memo_keys_[slot] == key) return memo_[slot];
    const uint32_t cell = (uint32_t(r >> 3) << 10) | (uint32_t(g >> 3) << 5) | uint32_t(b >> 3);
    if (cell_start_[cell] == kUnbuilt) build(cell, r & ~7, g & ~7, b & ~7);
    const uint8_t* c = lists_.data() + cell_start_[cell];
    const size_t n = size_t(c[0]) + 1;
    int32_t best = INT32_MAX;
    uint8_t best_index = 0;
    for (size_t k = 1; k <= n; ++k) {
      const int i = c[k];
      const int32_t dr = int32_t(r) - r_[i], dg = int32_t(g) - g_[i], db = int32_t(b) - b_[i];
      const int32_t d = 30 * dr * dr + 59 * dg * dg + 11 * db * db;
      if (d < best) {
        best = d;
        best_index = uint8_t(i);
      }
    }
    memo_keys_[slot] = key;
    memo_[slot] = best_index;
    return best_index;
  }

 private:
  static constexpr size_t kCells = 32 * 32 * 32;
  static constexpr uint32_t kUnbuilt = 0xFFFFFFFFu;
  static constexpr int kMemoBits = 16;
  static constexpr size_t kMemo = size_t(1) << kMemoBits;
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

  // Squared distances from v to the interval lo..lo+7: least and greatest.
  static int32_t near_sq(int32_t v, int32_t lo) {
    const int32_t d = v < lo ? lo - v : v > lo + 7 ? v - lo - 7 : 0;
    return d * d;
  }
  static int32_t far_sq(int32_t v, int32_t lo) {
    const int32_t d = std::max(v - lo < 0 ? lo - v : v - lo, v - lo - 7 < 0 ? lo + 7 - v : v - lo - 7);
    return d * d;
  }

  void build(uint32_t cell, int32_t rlo, int32_t glo, int32_t blo) {
    int32_t dmin[256];
    int32_t minmax = INT32_MAX;
    for (int i = 0; i < 256; ++i) {
      dmin[i] = 30 * near_sq(r_[i], rlo) + 59 * near_sq(g_[i], glo) + 11 * near_sq(b_[i], blo);
      const int32_t dmax = 30 * far_sq(r_[i], rlo) + 59 * far_sq(g_[i], glo) + 11 * far_sq(b_[i], blo);
      minmax = std::min(minmax, dmax);
    }
    cell_start_[cell] = uint32_t(lists_.size());
    lists_.push_back(0);  // count - 1, filled below
    for (int i = 0; i < 256; ++i)
      if (dmin[i] <= minmax) lists_.push_back(uint8_t(i));
    lists_[cell_start_[cell]] = uint8_t(lists_.size() - cell_start_[cell] - 2);
  }

  int32_t r_[256], g_[256], b_[256];
  std::vector<uint32_t> cell_start_;
  std::vector<uint8_t> lists_;  // per built cell: count - 1, then the entries
  std::vector<uint32_t> memo_keys_;
  std::vector<uint8_t> memo_;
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
  std::optional<NearestSearch> nearest;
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
