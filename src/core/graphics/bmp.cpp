#include "core/graphics/bmp.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    if (cell_start_[cell] == kUnbuilt) build(cell, float(r & ~7), float(g & ~7), float(b & ~7));
    const uint32_t start = cell_start_[cell];
    const uint32_t n = cell_count_[start / 4];
    const uint8_t best = search(start, n, float(r), float(g), float(b));
    memo_keys_[slot] = key;
    memo_[slot] = best;
    return best;
  }

 private:
  static constexpr size_t kCells = 32 * 32 * 32;
  static constexpr uint32_t kUnbuilt = 0xFFFFFFFFu;
  static constexpr int kMemoBits = 12;  // small enough to stay in the first-level cache
  static constexpr size_t kMemo = size_t(1) << kMemoBits;
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  // Padding entries lie so far away that they never win.
  static constexpr float kFar = 1.0e5f;

  // Distances are sums of 30, 59 and 11 times squares of differences of at
  // most 255: below 2^23, so float arithmetic on them is exact and compares
  // exactly like the integer formula.
  static float dist(float dr, float dg, float db) { return 30.0f * dr * dr + 59.0f * dg * dg + 11.0f * db * db; }

  // The cell's list: `n` entries from `start` in the padded arrays, in index
  // order; the first of the smallest distances wins.
  uint8_t search(uint32_t start, uint32_t n, float r, float g, float b) {
    const float* cr = lr_.data() + start;
    const float* cg = lg_.data() + start;
    const float* cb = lb_.data() + start;
    float d[256];
    const uint32_t padded = (n + 3) & ~3u;
#if defined(__SSE2__)
    const __m128 vr = _mm_set1_ps(r), vg = _mm_set1_ps(g), vb = _mm_set1_ps(b);
    const __m128 w30 = _mm_set1_ps(30.0f), w59 = _mm_set1_ps(59.0f), w11 = _mm_set1_ps(11.0f);
    __m128 vbest = _mm_set1_ps(INFINITY);
    for (uint32_t k = 0; k < padded; k += 4) {
      const __m128 dr = _mm_sub_ps(vr, _mm_loadu_ps(cr + k));
      const __m128 dg = _mm_sub_ps(vg, _mm_loadu_ps(cg + k));
      const __m128 db = _mm_sub_ps(vb, _mm_loadu_ps(cb + k));
      const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(w30, _mm_mul_ps(dr, dr)), _mm_mul_ps(w59, _mm_mul_ps(dg, dg))),
                                  _mm_mul_ps(w11, _mm_mul_ps(db, db)));
      _mm_storeu_ps(d + k, v);
      vbest = _mm_min_ps(vbest, v);
    }
    // Horizontal minimum, then the first lane block holding it.
    vbest = _mm_min_ps(vbest, _mm_shuffle_ps(vbest, vbest, _MM_SHUFFLE(2, 3, 0, 1)));
    vbest = _mm_min_ps(vbest, _mm_shuffle_ps(vbest, vbest, _MM_SHUFFLE(1, 0, 3, 2)));
    for (uint32_t k = 0;; k += 4) {
      const int mask = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(d + k), vbest));
      if (mask != 0) return index_[start + k + uint32_t(std::countr_zero(unsigned(mask)))];
    }
#else
    float best = INFINITY;
    for (uint32_t k = 0; k < padded; ++k) {
      d[k] = dist(r - cr[k], g - cg[k], b - cb[k]);
      best = std::min(best, d[k]);
    }
    uint32_t k = 0;
    while (d[k] != best) ++k;
    return index_[start + k];
#endif
  }

  void build(uint32_t cell, float rlo, float glo, float blo) {
    // Least and greatest distance of every entry to the cell lo..lo+7.
    alignas(16) float dmin[256];
    float minmax = INFINITY;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), seven = _mm_set1_ps(7.0f);
    const __m128 w30 = _mm_set1_ps(30.0f), w59 = _mm_set1_ps(59.0f), w11 = _mm_set1_ps(11.0f);
    const __m128 lr = _mm_set1_ps(rlo), lg = _mm_set1_ps(glo), lb = _mm_set1_ps(blo);
    const __m128 hr = _mm_add_ps(lr, seven), hg = _mm_add_ps(lg, seven), hb = _mm_add_ps(lb, seven);
    __m128 vmin = _mm_set1_ps(INFINITY);
    auto weigh = [&](__m128 a, __m128 b, __m128 c) {
      return _mm_add_ps(_mm_add_ps(_mm_mul_ps(w30, _mm_mul_ps(a, a)), _mm_mul_ps(w59, _mm_mul_ps(b, b))),
                        _mm_mul_ps(w11, _mm_mul_ps(c, c)));
    };
    for (int i = 0; i < 256; i += 4) {
      const __m128 r = _mm_load_ps(r_ + i), g = _mm_load_ps(g_ + i), b = _mm_load_ps(b_ + i);
      auto near = [&](__m128 v, __m128 lo, __m128 hi) {
        return _mm_max_ps(_mm_max_ps(_mm_sub_ps(lo, v), _mm_sub_ps(v, hi)), zero);
      };
      auto far = [&](__m128 v, __m128 lo, __m128 hi) { return _mm_max_ps(_mm_sub_ps(v, lo), _mm_sub_ps(hi, v)); };
      _mm_store_ps(dmin + i, weigh(near(r, lr, hr), near(g, lg, hg), near(b, lb, hb)));
      vmin = _mm_min_ps(vmin, weigh(far(r, lr, hr), far(g, lg, hg), far(b, lb, hb)));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, vmin);
    minmax = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
#else
    for (int i = 0; i < 256; ++i) {
      auto near = [](float v, float lo) { return std::max(std::max(lo - v, v - (lo + 7.0f)), 0.0f); };
      auto far = [](float v, float lo) { return std::max(v - lo, lo + 7.0f - v); };
      dmin[i] = dist(near(r_[i], rlo), near(g_[i], glo), near(b_[i], blo));
      minmax = std::min(minmax, dist(far(r_[i], rlo), far(g_[i], glo), far(b_[i], blo)));
    }
#endif
    const uint32_t start = uint32_t(lr_.size());
    cell_start_[cell] = start;
    for (int i = 0; i < 256; ++i) {
      if (dmin[i] > minmax) continue;
      lr_.push_back(r_[i]);
      lg_.push_back(g_[i]);
      lb_.push_back(b_[i]);
      index_.push_back(uint8_t(i));
    }
    const uint32_t n = uint32_t(lr_.size()) - start;
    while (lr_.size() % 4 != 0) {
      lr_.push_back(kFar);
      lg_.push_back(kFar);
      lb_.push_back(kFar);
      index_.push_back(0);
    }
    cell_count_.resize(lr_.size() / 4);
    cell_count_[start / 4] = n;
  }

  alignas(16) float r_[256], g_[256], b_[256];
  std::vector<uint32_t> cell_start_;
  // Built cells' lists, each padded to a multiple of four entries.
  std::vector<float> lr_, lg_, lb_;
  std::vector<uint8_t> index_;
  std::vector<uint32_t> cell_count_;  // entry count of the list starting at 4 x slot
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
