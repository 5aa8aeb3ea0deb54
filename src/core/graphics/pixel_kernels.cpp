// Compiled once per vector target: the build system includes this file into
// itself through foreach_target.h, and HWY_DYNAMIC_DISPATCH picks the target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/graphics/pixel_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "core/graphics/pixel_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace tessel3 {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lane counts are powers of two on every target, so a cap of 16 lanes makes
// every vector divide both the 256 palette entries and the list padding.
static_assert(kColourListPad == 16);
using FloatTag = hn::CappedTag<float, 16>;

// A 256-entry table of words has no fast lookup among this library's
// operations: gathers measured about twice as slow as this loop on a recent
// x86-64 (AVX2 and AVX-512 alike), and the 16-entry byte shuffles need sixteen
// lookups per byte plane. Compiled per target with the pointers known not to
// overlap, the loop becomes single loads placed into vector lanes and whole
// vectors stored, which is what bounds it.
void PaletteRow(const uint8_t* HWY_RESTRICT indices, size_t n, const uint32_t* HWY_RESTRICT table,
                uint8_t* HWY_RESTRICT out) {
  for (size_t i = 0; i < n; ++i) std::memcpy(out + 4 * i, &table[indices[i]], 4);
}

// A block of entries as keys that order by distance, then index: distance *
// 256 + index. Distances are integers below 2^23, so adding 2^23 gives a float
// whose low 23 bits are the distance; shifting by 8 drops the exponent.
template <class DF, class VF, class VU>
HWY_INLINE VU DistanceKey(DF df, VF dr, VF dg, VF db, VU index) {
  const hn::RebindToUnsigned<DF> du;
  const VF v = hn::MulAdd(hn::Mul(hn::Set(df, 30.0f), dr), dr,
                          hn::MulAdd(hn::Mul(hn::Set(df, 59.0f), dg), dg, hn::Mul(hn::Mul(hn::Set(df, 11.0f), db), db)));
  return hn::Or(hn::ShiftLeft<8>(hn::BitCast(du, hn::Add(v, hn::Set(df, 8388608.0f)))), index);
}

// How far entry p can be worse than entry q in a box lo..hi: the greatest
// d(x, p) - d(x, q) over its colours x. Per channel, d(x, p) - d(x, q) =
// w (q - p) (2x - p - q), linear in x, so its greatest value is at an end of
// the box's range: w (q - p) (lo + hi - p - q) + w |q - p| (hi - lo). The
// first part is F(q) - F(p) with F(v) = w v (lo + hi - v), so with F known per
// entry a pair costs a subtraction and three absolute differences. Every
// value, partial sums included, is an integer below 2^24 in magnitude: exact
// in float, with or without fused multiply-adds.
struct BoxMeasure {
  float s[3];   // lo + hi per channel
  float wh[3];  // w (hi - lo) per channel
  BoxMeasure(const float* lo, const float* hi) {
    const float w[3] = {30.0f, 59.0f, 11.0f};
    for (int c = 0; c < 3; ++c) {
      s[c] = lo[c] + hi[c];
      wh[c] = w[c] * (hi[c] - lo[c]);
    }
  }
};

template <class DF, class VF>
HWY_INLINE VF BoxF(DF df, const BoxMeasure& bm, VF r, VF g, VF b) {
  const VF fr = hn::Mul(hn::Mul(hn::Set(df, 30.0f), r), hn::Sub(hn::Set(df, bm.s[0]), r));
  const VF fg = hn::Mul(hn::Mul(hn::Set(df, 59.0f), g), hn::Sub(hn::Set(df, bm.s[1]), g));
  const VF fb = hn::Mul(hn::Mul(hn::Set(df, 11.0f), b), hn::Sub(hn::Set(df, bm.s[2]), b));
  return hn::Add(hn::Add(fr, fg), fb);
}

// The greatest d(x, p) - d(x, q) over the box for entries q (vectors) and p
// (one entry, as broadcasts).
template <class DF, class VF>
HWY_INLINE VF BoxExcess(DF df, const BoxMeasure& bm, VF qf, VF qr, VF qg, VF qb, VF pf, VF pr, VF pg, VF pb) {
  VF m = hn::Sub(qf, pf);
  m = hn::MulAdd(hn::Abs(hn::Sub(qr, pr)), hn::Set(df, bm.wh[0]), m);
  m = hn::MulAdd(hn::Abs(hn::Sub(qg, pg)), hn::Set(df, bm.wh[1]), m);
  return hn::MulAdd(hn::Abs(hn::Sub(qb, pb)), hn::Set(df, bm.wh[2]), m);
}

// Fills a list of n entries up to the padding with copies of its first
// entry; returns the padded count.
HWY_INLINE size_t PadList(const ColourList& out, size_t n) {
  const size_t padded = (n + kColourListPad - 1) / kColourListPad * kColourListPad;
  for (size_t k = n; k < padded; ++k) {
    out.r[k] = out.r[0];
    out.g[k] = out.g[0];
    out.b[k] = out.b[0];
    out.index[k] = out.index[0];
  }
  return padded;
}

// The candidates of a box among the n entries of a source list in index
// order (the palette, or the list of a box holding this one), read up to n
// rounded up to the padding.
size_t BoxCandidatesFrom(const float* HWY_RESTRICT sr, const float* HWY_RESTRICT sg, const float* HWY_RESTRICT sb,
                         const int32_t* HWY_RESTRICT sindex, size_t count, const float* lo, const float* hi,
                         const ColourList& out, bool second_cut) {
  const FloatTag df;
  const hn::RebindToUnsigned<decltype(df)> du;
  const hn::RebindToSigned<decltype(df)> di;
  const size_t N = hn::Lanes(df);
  const BoxMeasure bm(lo, hi);
  const auto lr = hn::Set(df, lo[0]), lg = hn::Set(df, lo[1]), lb = hn::Set(df, lo[2]);
  const auto hr = hn::Set(df, hi[0]), hg = hn::Set(df, hi[1]), hb = hn::Set(df, hi[2]);
  // F of every source entry (see BoxMeasure).
  HWY_ALIGN float f[256 + kColourListPad];
  // The entry whose greatest distance to the box is least (ties to the lower
  // index): the reference the other entries are measured against first. The
  // source is in index order, so its positions break ties like the indices
  // do. (Lane positions are counted up rather than made afresh: Iota goes
  // through memory on some targets.)
  const auto step = hn::Set(du, uint32_t(N));
  const auto first = hn::Iota(du, 0u);
  auto best = hn::Set(du, ~0u);
  auto position = first;
  for (size_t i = 0; i < count; i += N, position = hn::Add(position, step)) {
    const auto r = hn::LoadU(df, sr + i), g = hn::LoadU(df, sg + i), b = hn::LoadU(df, sb + i);
    best = hn::Min(best, DistanceKey(df, hn::Max(hn::Sub(r, lr), hn::Sub(hr, r)), hn::Max(hn::Sub(g, lg), hn::Sub(hg, g)),
                                     hn::Max(hn::Sub(b, lb), hn::Sub(hb, b)), position));
    hn::Store(BoxF(df, bm, r, g, b), df, f + i);
  }
  const uint32_t ref = hn::GetLane(hn::MinOfLanes(du, best)) & 0xFF;
  // Where the greatest d(x, p) - d(x, q) over the box is below zero, p is
  // nearer than q everywhere in it; at zero, p wins every tie it has with a
  // higher index. Such entries q are never the answer.
  const auto pf = hn::Set(df, f[ref]), pr = hn::Set(df, sr[ref]), pg = hn::Set(df, sg[ref]), pb = hn::Set(df, sb[ref]);
  const auto vref = hn::Set(du, ref);
  const auto zero = hn::Zero(df);
  uint64_t kept[4] = {};  // one bit per source position
  position = first;
  for (size_t i = 0; i < count; i += N, position = hn::Add(position, step)) {
    const auto m = BoxExcess(df, bm, hn::Load(df, f + i), hn::LoadU(df, sr + i), hn::LoadU(df, sg + i),
                             hn::LoadU(df, sb + i), pf, pr, pg, pb);
    const auto keep = hn::Or(hn::Gt(m, zero), hn::AndNot(hn::RebindMask(df, hn::Gt(position, vref)), hn::Eq(m, zero)));
    uint8_t bits[8] = {};
    hn::StoreMaskBits(df, keep, bits);
    kept[i / 64] |= (uint64_t(bits[0]) | uint64_t(bits[1]) << 8) << (i % 64);
  }
  // The lanes past the source's end read its padding.
  if (count % 64 != 0) kept[count / 64] &= (uint64_t(1) << (count % 64)) - 1;
  // Few entries are kept: copying them one by one beats compressing vectors.
  HWY_ALIGN float kf[256 + kColourListPad];
  size_t n = 0;
  for (size_t word = 0; word < 4; ++word) {
    for (uint64_t bits = kept[word]; bits != 0; bits &= bits - 1) {
      const size_t e = word * 64 + size_t(std::countr_zero(bits));
      out.r[n] = sr[e];
      out.g[n] = sg[e];
      out.b[n] = sb[e];
      out.index[n] = sindex[e];
      kf[n] = f[e];
      ++n;
    }
  }
  // The reference entry is always kept, so the list is never empty.
  PadList(out, n);
  for (size_t k = n; k < (n + N - 1) / N * N; ++k) kf[k] = kf[0];
  if (!second_cut) return PadList(out, n);
  // The second cut, every kept entry against every other: the one reference
  // leaves the entries beyond it, which nearer ones beat. Every pixel whose
  // cell it is searches the list, so it pays to make it short. (Beating is
  // transitive, so testing against entries that are dropped themselves is
  // sound; not skipping them keeps the steps independent of each other.)
  uint64_t gone[4] = {};  // one bit per list position
  for (size_t k = 0; k < n; k += N) {
    const auto qf = hn::Load(df, kf + k), qr = hn::LoadU(df, out.r + k), qg = hn::LoadU(df, out.g + k),
               qb = hn::LoadU(df, out.b + k);
    const auto qindex = hn::LoadU(di, out.index + k);
    auto beaten = hn::Lt(zero, zero);
    for (size_t p = 0; p < n; ++p) {
      const auto m = BoxExcess(df, bm, qf, qr, qg, qb, hn::Set(df, kf[p]), hn::Set(df, out.r[p]),
                               hn::Set(df, out.g[p]), hn::Set(df, out.b[p]));
      beaten = hn::Or(beaten, hn::Or(hn::Lt(m, zero), hn::And(hn::Eq(m, zero), hn::RebindMask(df, hn::Gt(qindex, hn::Set(di, out.index[p]))))));
    }
    uint8_t bits[8] = {};
    hn::StoreMaskBits(df, beaten, bits);
    gone[k / 64] |= (uint64_t(bits[0]) | uint64_t(bits[1]) << 8) << (k % 64);
  }
  // Lanes past n read the padding: their bits are ignored.
  size_t kept_n = 0;
  for (size_t k = 0; k < n; ++k) {
    if ((gone[k / 64] >> (k % 64)) & 1) continue;
    out.r[kept_n] = out.r[k];
    out.g[kept_n] = out.g[k];
    out.b[kept_n] = out.b[k];
    out.index[kept_n] = out.index[k];
    ++kept_n;
  }
  return PadList(out, kept_n);
}

// Palette positions as a list's index column.
struct PaletteIndices {
  alignas(64) int32_t index[256];
  constexpr PaletteIndices() : index() {
    for (int i = 0; i < 256; ++i) index[i] = i;
  }
};
constexpr PaletteIndices kPaletteIndices;

size_t BoxCandidates(const PaletteColumns& pal, const float* lo, const float* hi, const ColourList& out,
                     bool second_cut) {
  return BoxCandidatesFrom(pal.r, pal.g, pal.b, kPaletteIndices.index, 256, lo, hi, out, second_cut);
}

size_t BoxCandidatesInList(const ColourList& from, size_t count, const float* lo, const float* hi,
                           const ColourList& out) {
  return BoxCandidatesFrom(from.r, from.g, from.b, from.index, count, lo, hi, out, true);
}

void NearestInLists(const ColourList& lists, const ColourQuery* HWY_RESTRICT queries, size_t count,
                    uint8_t* HWY_RESTRICT out) {
  const FloatTag df;
  const hn::RebindToUnsigned<decltype(df)> du;
  const size_t N = hn::Lanes(df);
  for (size_t i = 0; i < count; ++i) {
    const ColourQuery& q = queries[i];
    const auto vr = hn::Set(df, float(q.colour >> 16));
    const auto vg = hn::Set(df, float((q.colour >> 8) & 0xFF));
    const auto vb = hn::Set(df, float(q.colour & 0xFF));
    const float* r = lists.r + q.start;
    const float* g = lists.g + q.start;
    const float* b = lists.b + q.start;
    const uint32_t* index = reinterpret_cast<const uint32_t*>(lists.index + q.start);
    auto best = hn::Set(du, ~0u);
    // Whole vectors: the lanes past count read the list's padding.
    for (size_t k = 0; k < q.count; k += N) {
      best = hn::Min(best, DistanceKey(df, hn::Sub(vr, hn::LoadU(df, r + k)), hn::Sub(vg, hn::LoadU(df, g + k)),
                                       hn::Sub(vb, hn::LoadU(df, b + k)), hn::LoadU(du, index + k)));
    }
    out[i] = uint8_t(hn::GetLane(hn::MinOfLanes(du, best)) & 0xFF);
  }
}

// The channels of N pixels (N the lanes of `du`), bytes_pp bytes each in B,
// G, R order, one to a lane.
template <class DU>
HWY_INLINE void LoadPixels(DU du, const uint8_t* HWY_RESTRICT px, size_t bytes_pp, hn::Vec<DU>& r, hn::Vec<DU>& g,
                           hn::Vec<DU>& b) {
  const hn::Rebind<uint8_t, DU> d8;
  hn::Vec<decltype(d8)> b8, g8, r8;
  if (bytes_pp == 3) {
    hn::LoadInterleaved3(d8, px, b8, g8, r8);
  } else {
    hn::Vec<decltype(d8)> a8;
    hn::LoadInterleaved4(d8, px, b8, g8, r8, a8);
  }
  r = hn::PromoteTo(du, r8);
  g = hn::PromoteTo(du, g8);
  b = hn::PromoteTo(du, b8);
}

// Cell c's list: entries [start, end); false while the cell has none yet.
HWY_INLINE bool CellListRange(const CellLists& cl, uint32_t c, uint32_t& start, uint32_t& end) {
  start = cl.start[c];
  if (start == kNoCellList) return false;
  end = start + cl.count[start / kColourListPad];
  return true;
}

// Pixels p .. p + N - 1 of a row (N the lanes of `du`) with fewer than N
// left, those past the row's end as copies of its last pixel.
template <class DU>
HWY_NOINLINE void LoadRowTail(DU du, const uint8_t* HWY_RESTRICT row, size_t bytes_pp, size_t width, size_t p,
                              hn::Vec<DU>& r, hn::Vec<DU>& g, hn::Vec<DU>& b) {
  const size_t N = hn::Lanes(du);
  HWY_ALIGN uint8_t px[16 * 4];
  const size_t rest = width - p;
  std::memcpy(px, row + p * bytes_pp, rest * bytes_pp);
  for (size_t k = rest; k < N; ++k) std::memcpy(px + k * bytes_pp, row + (width - 1) * bytes_pp, bytes_pp);
  LoadPixels(du, px, bytes_pp, r, g, b);
}

// With eight lanes, a vector's pixels take half a vector of bytes: whole
// vectors of bytes, split in two, load the row's pixels at half the cost.
// Returns the pixels done.
template <class DU, class Put>
HWY_INLINE size_t RowCellsSplit(DU du, const uint8_t* HWY_RESTRICT row, size_t bytes_pp, size_t width, Put put) {
  size_t v = 0;
#if HWY_TARGET != HWY_SCALAR
  if constexpr (hn::MaxLanes(DU()) == 8) {
    const size_t N = hn::Lanes(du);
    const hn::Full128<uint8_t> d8;
    const hn::Half<decltype(d8)> dh;
    for (; v + 2 * N <= width; v += 2 * N) {
      hn::Vec<decltype(d8)> b8, g8, r8;
      const uint8_t* px = row + v * bytes_pp;
      if (bytes_pp == 3) {
        hn::LoadInterleaved3(d8, px, b8, g8, r8);
      } else {
        hn::Vec<decltype(d8)> a8;
        hn::LoadInterleaved4(d8, px, b8, g8, r8, a8);
      }
      put(v, hn::PromoteTo(du, hn::LowerHalf(dh, r8)), hn::PromoteTo(du, hn::LowerHalf(dh, g8)),
          hn::PromoteTo(du, hn::LowerHalf(dh, b8)));
      put(v + N, hn::PromoteTo(du, hn::UpperHalf(dh, r8)), hn::PromoteTo(du, hn::UpperHalf(dh, g8)),
          hn::PromoteTo(du, hn::UpperHalf(dh, b8)));
    }
  }
#else
  (void)du, (void)row, (void)bytes_pp, (void)width, (void)put;
#endif
  return v;
}

// The pixel size is fixed per row: known at compile time, the loops carry no
// test of it.
template <size_t kBytesPerPixel>
HWY_INLINE void RowCellsOf(const uint8_t* HWY_RESTRICT row, size_t width, const RowScratch& out) {
  constexpr size_t bytes_pp = kBytesPerPixel;
  const hn::CappedTag<uint32_t, 16> du;
  const size_t N = hn::Lanes(du);
  uint32_t* HWY_RESTRICT cells = out.cells;
  uint32_t* HWY_RESTRICT xrg = out.rg;
  uint32_t* HWY_RESTRICT xb = out.b;
  uint64_t* HWY_RESTRICT ends = out.ends;
  // 256 (v - 128) as a 16-bit value is 256 v with its top bit flipped.
  const auto flip_rg = hn::Set(du, 0x80008000u), flip_b = hn::Set(du, 0x8000u);
  const auto put = [&](size_t v, hn::Vec<decltype(du)> r, hn::Vec<decltype(du)> g, hn::Vec<decltype(du)> b) {
    hn::StoreU(hn::Or(hn::Or(hn::ShiftLeft<16 - kCellShiftG - kCellShiftB>(hn::ShiftRight<kCellShiftR>(r)),
                             hn::ShiftLeft<8 - kCellShiftB>(hn::ShiftRight<kCellShiftG>(g))),
                      hn::ShiftRight<kCellShiftB>(b)),
               du, cells + v);
    hn::StoreU(hn::Xor(hn::Or(hn::ShiftLeft<8>(r), hn::ShiftLeft<24>(g)), flip_rg), du, xrg + v);
    hn::StoreU(hn::Xor(hn::ShiftLeft<8>(b), flip_b), du, xb + v);
  };
  size_t v = RowCellsSplit(du, row, bytes_pp, width, put);
  for (; v < width; v += N) {
    hn::Vec<decltype(du)> r, g, b;
    if (v + N <= width)
      LoadPixels(du, row + v * bytes_pp, bytes_pp, r, g, b);
    else
      LoadRowTail(du, row, bytes_pp, width, v, r, g, b);
    put(v, r, g, b);
  }
  // Vectors of the search may start anywhere before the row's end.
  for (size_t x = width; x < width + N; ++x) {
    xrg[x] = xrg[width - 1];
    xb[x] = xb[width - 1];
  }
  // No cell is kNoCellList, so the last pixel ends a run.
  cells[width] = kNoCellList;
  // Lane counts divide 64, so a vector's bits never straddle two words.
  for (size_t v = 0; v < width; v += 64) {
    uint64_t word = 0;
    for (size_t k = 0; k < 64 && v + k < width; k += N) {
      const auto end = hn::Ne(hn::LoadU(du, cells + v + k), hn::LoadU(du, cells + v + k + 1));
      uint8_t bits[8] = {};
      hn::StoreMaskBits(du, end, bits);
      word |= (uint64_t(bits[0]) | uint64_t(bits[1]) << 8) << k;
    }
    ends[v / 64] = word;
  }
  // Positions past the row's end compared padding.
  if (width % 64 != 0) ends[width / 64] &= (uint64_t(1) << (width % 64)) - 1;
}

void RowCells(const uint8_t* HWY_RESTRICT row, size_t bytes_pp, size_t width, const RowScratch& out) {
  if (bytes_pp == 3)
    RowCellsOf<3>(row, width, out);
  else
    RowCellsOf<4>(row, width, out);
}

// Keys of entry k for pixels rg, b (see CellLists): 256 d + index, from two
// sums of 16-bit products and the entry's 256 e + index.
template <class DU>
HWY_INLINE hn::Vec<DU> CellKey(DU du, const CellLists& cl, uint32_t k, hn::Vec<DU> rg, hn::Vec<DU> b) {
  const hn::RebindToSigned<DU> di;
  const auto e = hn::Set(di, int32_t(cl.e[k]));
  const auto wrg = hn::Set(du, cl.wrg[k]), wb = hn::Set(du, cl.wb[k]);
#if HWY_TARGET == HWY_SCALAR
  // One lane holds no pair of 16-bit lanes: the products one by one.
  const auto lo = [&](hn::Vec<DU> v) { return hn::ShiftRight<16>(hn::ShiftLeft<16>(hn::BitCast(di, v))); };
  const auto hi = [&](hn::Vec<DU> v) { return hn::ShiftRight<16>(hn::BitCast(di, v)); };
  const auto key = hn::Add(hn::Add(e, hn::Mul(lo(rg), lo(wrg))),
                           hn::Add(hn::Mul(hi(rg), hi(wrg)), hn::Mul(lo(b), lo(wb))));
  return hn::BitCast(du, key);
#else
  const hn::Repartition<int16_t, decltype(di)> d16;
  // Only the rearranged sum holds each lane's own products: before that the
  // two running sums may split them across lanes (128-bit NEON adds
  // neighbouring lanes when rearranging). So both start at zero and the
  // entry's base comes after.
  auto even = hn::Zero(di), odd = hn::Zero(di);
  even = hn::ReorderWidenMulAccumulate(di, hn::BitCast(d16, rg), hn::BitCast(d16, wrg), even, odd);
  even = hn::ReorderWidenMulAccumulate(di, hn::BitCast(d16, b), hn::BitCast(d16, wb), even, odd);
  return hn::BitCast(du, hn::Add(hn::RearrangeToOddPlusEven(even, odd), e));
#endif
}

// Lanes past the run hold answers from the wrong list: the runs after it
// write over them, and lanes past the row's end are not stored.
template <class DU>
HWY_INLINE void StoreAnswers(DU du, hn::Vec<DU> best, size_t p, size_t width, uint8_t* HWY_RESTRICT out) {
  const hn::Rebind<uint8_t, DU> d8;
  const auto bytes = hn::TruncateTo(d8, best);
  if (p + hn::Lanes(du) <= width) {
    hn::StoreU(bytes, d8, out + p);
  } else {
    uint8_t got[16];
    hn::StoreU(bytes, d8, got);
    std::memcpy(out + p, got, width - p);
  }
}

// The x86-64 targets below AVX-512 have 16 vector registers; the others 32.
constexpr bool kFewVectorRegisters = (HWY_TARGET & (HWY_AVX2 | HWY_SSE4 | HWY_SSSE3)) != 0;

RowStop NearestRuns(const CellLists& cl, const RowScratch& px, size_t width, size_t from, uint8_t* HWY_RESTRICT out) {
  const hn::CappedTag<uint32_t, 16> du;
  const size_t N = hn::Lanes(du);
  size_t a = from;
  for (size_t word = from / 64; word < (width + 63) / 64; ++word) {
    uint64_t bits = px.ends[word];
    if (word == from / 64) bits &= ~uint64_t(0) << (from % 64);
    for (; bits != 0; bits &= bits - 1) {
      // The run a .. b - 1 shares one cell.
      const size_t b = word * 64 + size_t(std::countr_zero(bits)) + 1;
      uint32_t start, end;
      if (!CellListRange(cl, px.cells[a], start, end)) return {a, a};
      size_t v = a;
      // Two vectors a walk while the run lasts, then one.
      for (; v + N < b; v += 2 * N) {
        const auto rg0 = hn::LoadU(du, px.rg + v), b0 = hn::LoadU(du, px.b + v);
        const auto rg1 = hn::LoadU(du, px.rg + v + N), b1 = hn::LoadU(du, px.b + v + N);
        auto best0 = hn::Set(du, ~0u), best1 = best0;
        if constexpr (kFewVectorRegisters) {
          // Two entries' weights for both vectors would not fit in 16
          // registers: one entry at a time.
          for (uint32_t k = start; k < end; ++k) {
            best0 = hn::Min(best0, CellKey(du, cl, k, rg0, b0));
            best1 = hn::Min(best1, CellKey(du, cl, k, rg1, b1));
          }
        } else {
          for (uint32_t k = start; k < end; k += 2) {
            best0 = hn::Min(best0, hn::Min(CellKey(du, cl, k, rg0, b0), CellKey(du, cl, k + 1, rg0, b0)));
            best1 = hn::Min(best1, hn::Min(CellKey(du, cl, k, rg1, b1), CellKey(du, cl, k + 1, rg1, b1)));
          }
        }
        StoreAnswers(du, best0, v, width, out);
        StoreAnswers(du, best1, v + N, width, out);
      }
      if (v < b) {
        const auto rg = hn::LoadU(du, px.rg + v), xb = hn::LoadU(du, px.b + v);
        auto best = hn::Set(du, ~0u);
        for (uint32_t k = start; k < end; k += 2)
          best = hn::Min(best, hn::Min(CellKey(du, cl, k, rg, xb), CellKey(du, cl, k + 1, rg, xb)));
        StoreAnswers(du, best, v, width, out);
      }
      a = b;
    }
  }
  return {width, width};
}

bool NearestRunsPreferred() { return hn::Lanes(hn::ScalableTag<uint32_t>()) >= 8; }

}  // namespace HWY_NAMESPACE
}  // namespace tessel3
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessel3 {

HWY_EXPORT(PaletteRow);
HWY_EXPORT(BoxCandidates);
HWY_EXPORT(BoxCandidatesInList);
HWY_EXPORT(NearestInLists);
HWY_EXPORT(NearestRunsPreferred);
HWY_EXPORT(RowCells);
HWY_EXPORT(NearestRuns);

void palette_row(std::span<const uint8_t> indices, std::span<const uint32_t, 256> table, uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(PaletteRow)(indices.data(), indices.size(), table.data(), out);
}

size_t box_candidates(const PaletteColumns& palette, const float lo[3], const float hi[3], const ColourList& out,
                      bool second_cut) {
  return HWY_DYNAMIC_DISPATCH(BoxCandidates)(palette, lo, hi, out, second_cut);
}

size_t box_candidates_in_list(const ColourList& from, size_t count, const float lo[3], const float hi[3],
                              const ColourList& out) {
  return HWY_DYNAMIC_DISPATCH(BoxCandidatesInList)(from, count, lo, hi, out);
}

void nearest_in_lists(const ColourList& lists, std::span<const ColourQuery> queries, uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(NearestInLists)(lists, queries.data(), queries.size(), out);
}

void row_cells(const uint8_t* row, size_t bytes_pp, size_t width, const RowScratch& out) {
  HWY_DYNAMIC_DISPATCH(RowCells)(row, bytes_pp, width, out);
}

RowStop nearest_runs(const CellLists& cells, const RowScratch& row, size_t width, size_t from, uint8_t* out) {
  return HWY_DYNAMIC_DISPATCH(NearestRuns)(cells, row, width, from, out);
}

bool nearest_runs_preferred() { return HWY_DYNAMIC_DISPATCH(NearestRunsPreferred)(); }

std::vector<VectorTarget> vector_targets() {
  std::vector<VectorTarget> out;
  for (int64_t t : hwy::SupportedAndGeneratedTargets()) out.push_back({t, hwy::TargetName(t)});
  return out;
}

void use_only_vector_target(int64_t id) { hwy::SetSupportedTargetsForTest(id); }

}  // namespace tessel3
#endif
