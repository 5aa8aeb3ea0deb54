#include "core/graphics/bmp.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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

// An array that grows without initialising its new room (the lists are
// written before they are read) and copies only what is in use.
template <class T>
struct Room {
  std::unique_ptr<T[]> p;
  size_t n = 0;
  T* data() { return p.get(); }
  const T* data() const { return p.get(); }
  T& operator[](size_t i) { return p[i]; }
  size_t size() const { return n; }
  void grow(size_t size, size_t used) {
    auto q = std::make_unique_for_overwrite<T[]>(size);
    if (used > 0) std::memcpy(q.get(), p.get(), used * sizeof(T));
    p = std::move(q);
    n = size;
  }
};

struct ListRooms {
  Room<float> lr, lg, lb;
  Room<int32_t> li;
  Room<uint32_t> cell_count;
  bool busy = false;
  size_t bytes() const { return lr.size() * (3 * sizeof(float) + sizeof(int32_t)) + cell_count.size() * 4; }
};

std::atomic<bool> g_portable_search{false};
#if defined(__x86_64__) && defined(__GNUC__)
const bool kHasAvx512 = __builtin_cpu_supports("avx512f");
#endif

thread_local ListRooms t_rooms;
// Arrays larger than this go back to the system after a picture.
constexpr size_t kKeepRoomBytes = size_t(8) << 20;

// The thread's pool, or fresh arrays if it is in use (no search nests today).
ListRooms& take_rooms() {
  if (t_rooms.busy) {
    auto* own = new ListRooms;
    own->busy = true;
    return *own;
  }
  t_rooms.busy = true;
  return t_rooms;
}

void give_back_rooms(ListRooms& rooms) {
  if (&rooms != &t_rooms) {
    delete &rooms;
    return;
  }
  if (rooms.bytes() > kKeepRoomBytes) rooms = ListRooms{};
  rooms.busy = false;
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
// gcc 12's wide intrinsics read deliberately undefined operands.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
class NearestSearch {
 public:
  ~NearestSearch() { give_back_rooms(rooms_); }
  NearestSearch(const NearestSearch&) = delete;
  NearestSearch& operator=(const NearestSearch&) = delete;

  explicit NearestSearch(const Palette& p) : cell_start_(kCells, kUnbuilt), memo_keys_(kMemo, kEmpty), memo_(kMemo) {
    for (int i = 0; i < 256; ++i) {
      r_[i] = p[size_t(i) * 3];
      g_[i] = p[size_t(i) * 3 + 1];
      b_[i] = p[size_t(i) * 3 + 2];
    }
  }

  uint8_t get(uint8_t r, uint8_t g, uint8_t b) {
    const uint32_t key = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    // Neighbouring pixels repeat colours most of all.
    if (key == last_key_) return last_answer_;
    last_key_ = key;
    last_answer_ = lookup(key, r, g, b);
    return last_answer_;
  }

 private:
  uint8_t lookup(uint32_t key, uint8_t r, uint8_t g, uint8_t b) {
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

  static constexpr size_t kCells = 32 * 32 * 32;
  static constexpr uint32_t kUnbuilt = 0xFFFFFFFFu;
  static constexpr size_t kReserve = 16384;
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
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide_) return search_wide(start, n, r, g, b);
#endif
    return search_narrow(start, n, r, g, b);
  }

#if defined(__x86_64__) && defined(__GNUC__)
  // Sixteen entries at a time, one pass: each lane's key is the distance
  // times 256 plus the entry's index (distances stay below 2^23, so the key
  // fits 31 bits), and the least key is the nearest entry with ties to the
  // lowest index. Lanes past the list's end are masked off.
  __attribute__((target("avx512f"))) uint8_t search_wide(uint32_t start, uint32_t n, float r, float g, float b) {
    const float* cr = lr_.data() + start;
    const float* cg = lg_.data() + start;
    const float* cb = lb_.data() + start;
    const int32_t* ci = li_.data() + start;
    const __m512 vr = _mm512_set1_ps(r), vg = _mm512_set1_ps(g), vb = _mm512_set1_ps(b);
    const __m512 w30 = _mm512_set1_ps(30.0f), w59 = _mm512_set1_ps(59.0f), w11 = _mm512_set1_ps(11.0f);
    __m512i vbest = _mm512_set1_epi32(INT32_MAX);
    for (uint32_t k = 0; k < n; k += 16) {
      const __mmask16 m = n - k >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - k)) - 1);
      const __m512 dr = _mm512_sub_ps(vr, _mm512_maskz_loadu_ps(m, cr + k));
      const __m512 dg = _mm512_sub_ps(vg, _mm512_maskz_loadu_ps(m, cg + k));
      const __m512 db = _mm512_sub_ps(vb, _mm512_maskz_loadu_ps(m, cb + k));
      __m512 v = _mm512_fmadd_ps(_mm512_mul_ps(w30, dr), dr, _mm512_mul_ps(_mm512_mul_ps(w59, dg), dg));
      v = _mm512_fmadd_ps(_mm512_mul_ps(w11, db), db, v);
      const __m512i key = _mm512_or_si512(_mm512_slli_epi32(_mm512_cvttps_epi32(v), 8), _mm512_maskz_loadu_epi32(m, ci + k));
      vbest = _mm512_mask_min_epi32(vbest, m, vbest, key);
    }
    return uint8_t(_mm512_reduce_min_epi32(vbest) & 0xFF);
  }
#endif

  uint8_t search_narrow(uint32_t start, uint32_t n, float r, float g, float b) {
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
      if (mask != 0) return uint8_t(li_[start + k + uint32_t(std::countr_zero(unsigned(mask)))]);
    }
#else
    float best = INFINITY;
    for (uint32_t k = 0; k < padded; ++k) {
      d[k] = dist(r - cr[k], g - cg[k], b - cb[k]);
      best = std::min(best, d[k]);
    }
    uint32_t k = 0;
    while (d[k] != best) ++k;
    return uint8_t(li_[start + k]);
#endif
  }

  void build(uint32_t cell, float rlo, float glo, float blo) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide_) return build_wide(cell, rlo, glo, blo);
#endif
    build_narrow(cell, rlo, glo, blo);
  }

#if defined(__x86_64__) && defined(__GNUC__)
  __attribute__((target("avx512f"))) static __m512 weigh16(__m512 w30, __m512 w59, __m512 w11, __m512 a, __m512 b,
                                                           __m512 c) {
    return _mm512_add_ps(
        _mm512_add_ps(_mm512_mul_ps(w30, _mm512_mul_ps(a, a)), _mm512_mul_ps(w59, _mm512_mul_ps(b, b))),
        _mm512_mul_ps(w11, _mm512_mul_ps(c, c)));
  }
  // Least and greatest distance of v to the span lo..hi along one axis.
  __attribute__((target("avx512f"))) static __m512 near16(__m512 v, __m512 lo, __m512 hi, __m512 zero) {
    return _mm512_max_ps(_mm512_max_ps(_mm512_sub_ps(lo, v), _mm512_sub_ps(v, hi)), zero);
  }
  __attribute__((target("avx512f"))) static __m512 far16(__m512 v, __m512 lo, __m512 hi) {
    return _mm512_max_ps(_mm512_sub_ps(v, lo), _mm512_sub_ps(hi, v));
  }

  // The same list, sixteen entries at a time, kept entries packed with
  // compresses (whole vectors are stored: the list's room has 16 spare
  // entries past its largest size).
  __attribute__((target("avx512f"))) void build_wide(uint32_t cell, float rlo, float glo, float blo) {
    const __m512 zero = _mm512_setzero_ps(), seven = _mm512_set1_ps(7.0f);
    const __m512 w30 = _mm512_set1_ps(30.0f), w59 = _mm512_set1_ps(59.0f), w11 = _mm512_set1_ps(11.0f);
    const __m512 lr = _mm512_set1_ps(rlo), lg = _mm512_set1_ps(glo), lb = _mm512_set1_ps(blo);
    const __m512 hr = _mm512_add_ps(lr, seven), hg = _mm512_add_ps(lg, seven), hb = _mm512_add_ps(lb, seven);
    __m512 dmin[16];
    __m512 vmin = _mm512_set1_ps(INFINITY);
    for (int j = 0; j < 16; ++j) {
      const __m512 r = _mm512_loadu_ps(r_ + 16 * j), g = _mm512_loadu_ps(g_ + 16 * j), b = _mm512_loadu_ps(b_ + 16 * j);
      dmin[j] = weigh16(w30, w59, w11, near16(r, lr, hr, zero), near16(g, lg, hg, zero), near16(b, lb, hb, zero));
      vmin = _mm512_min_ps(vmin, weigh16(w30, w59, w11, far16(r, lr, hr), far16(g, lg, hg), far16(b, lb, hb)));
    }
    const __m512 minmax = _mm512_set1_ps(_mm512_reduce_min_ps(vmin));
    const uint32_t start = reserve_list();
    uint32_t n = start;
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int j = 0; j < 16; ++j) {
      const __mmask16 keep = _mm512_cmp_ps_mask(dmin[j], minmax, _CMP_LE_OQ);
      if (keep == 0) continue;
      _mm512_storeu_ps(lr_.data() + n, _mm512_maskz_compress_ps(keep, _mm512_loadu_ps(r_ + 16 * j)));
      _mm512_storeu_ps(lg_.data() + n, _mm512_maskz_compress_ps(keep, _mm512_loadu_ps(g_ + 16 * j)));
      _mm512_storeu_ps(lb_.data() + n, _mm512_maskz_compress_ps(keep, _mm512_loadu_ps(b_ + 16 * j)));
      _mm512_storeu_si512(li_.data() + n, _mm512_maskz_compress_epi32(keep, _mm512_add_epi32(lane, _mm512_set1_epi32(16 * j))));
      n += uint32_t(std::popcount(unsigned(keep)));
    }
    finish_list(cell, start, n - start);
  }
#endif

  void build_narrow(uint32_t cell, float rlo, float glo, float blo) {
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
    const uint32_t start = reserve_list();
    uint32_t n = 0;
    for (int i = 0; i < 256; ++i) {
      if (dmin[i] > minmax) continue;
      put(start + n++, r_[i], g_[i], b_[i], i);
    }
    finish_list(cell, start, n);
  }

  // Makes room for one more list of up to 256 entries plus padding; returns
  // where it starts. The arrays keep their size; used_ counts what is taken.
  uint32_t reserve_list() {
    if (used_ + 256 + 16 + 4 > lr_.size()) {
      const size_t size = std::max<size_t>(lr_.size() * 2, kReserve);
      for (auto* v : {&lr_, &lg_, &lb_}) v->grow(size, used_);
      li_.grow(size, used_);
      cell_count_.grow(size / 4, used_ / 4);
    }
    return used_;
  }
  void put(uint32_t at, float r, float g, float b, int i) {
    lr_[at] = r;
    lg_[at] = g;
    lb_[at] = b;
    li_[at] = i;
  }
  void finish_list(uint32_t cell, uint32_t start, uint32_t n) {
    uint32_t end = start + n;
    while (end % 4 != 0) put(end++, kFar, kFar, kFar, 0);
    used_ = end;
    cell_start_[cell] = start;
    cell_count_[start / 4] = n;
  }

  alignas(16) float r_[256], g_[256], b_[256];
  std::vector<uint32_t> cell_start_;
  // Built cells' lists, each padded to a multiple of four entries.
  // The list arrays come from the thread's pool and go back to it, so a
  // run of pictures does not allocate and fault in fresh memory each time.
  ListRooms& rooms_ = take_rooms();
  Room<float>& lr_ = rooms_.lr;
  Room<float>& lg_ = rooms_.lg;
  Room<float>& lb_ = rooms_.lb;
  Room<int32_t>& li_ = rooms_.li;  // the entries' palette indices
  Room<uint32_t>& cell_count_ = rooms_.cell_count;  // entry count of the list starting at 4 x slot
  std::vector<uint32_t> memo_keys_;
  std::vector<uint8_t> memo_;
#if defined(__x86_64__) && defined(__GNUC__)
  const bool wide_ = kHasAvx512 && !g_portable_search.load(std::memory_order_relaxed);
#endif
  uint32_t used_ = 0;  // entries of the list arrays taken by built cells
  uint32_t last_key_ = 0xFFFFFFFFu;
  uint8_t last_answer_ = 0;
};
#pragma GCC diagnostic pop

}  // namespace

void bmp_force_portable_search(bool on) { g_portable_search.store(on, std::memory_order_relaxed); }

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
