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

// The nearest entries of the colours in the lanes of r, g, b: false, with the
// lane whose cell has no list, if one of them lacks it. The lanes' cells are
// searched one after another, each for all lanes at once; neighbouring pixels
// mostly share a cell, so a group usually takes one or two searches.
template <class DU, class V>
HWY_INLINE bool SearchCells(DU du, const CellLists& cl, V r, V g, V b, V& result, size_t& missing_lane) {
  const hn::Rebind<float, DU> df;
  const hn::Rebind<int32_t, DU> di;
  const auto cell = hn::Or(hn::Or(hn::ShiftLeft<10>(hn::ShiftRight<3>(r)), hn::ShiftLeft<5>(hn::ShiftRight<3>(g))),
                           hn::ShiftRight<3>(b));
  // Channels counted from 128 (see CellLists).
  const auto mid = hn::Set(di, 128);
  const auto fr = hn::ConvertTo(df, hn::Sub(hn::BitCast(di, r), mid));
  const auto fg = hn::ConvertTo(df, hn::Sub(hn::BitCast(di, g), mid));
  const auto fb = hn::ConvertTo(df, hn::Sub(hn::BitCast(di, b), mid));
  HWY_ALIGN uint32_t cells[hn::MaxLanes(du)];
  hn::Store(cell, du, cells);
  auto todo = hn::Eq(cell, cell);
  result = hn::Zero(du);
  for (;;) {
    const size_t lane = size_t(hn::FindFirstTrue(du, todo));
    const uint32_t c = cells[lane];
    uint32_t start, end;
    if (!CellListRange(cl, c, start, end)) {
      missing_lane = lane;
      return false;
    }
    // e - w . x lies in [2^23, 2^24): its float's low 23 bits order the
    // entries like the measure does. Keys: those bits * 256 + index.
    const auto key = [&](uint32_t k) {
      const auto d = hn::NegMulAdd(
          fb, hn::Set(df, cl.wb[k]),
          hn::NegMulAdd(fg, hn::Set(df, cl.wg[k]), hn::NegMulAdd(fr, hn::Set(df, cl.wr[k]), hn::Set(df, cl.e[k]))));
      return hn::Or(hn::ShiftLeft<8>(hn::BitCast(du, d)), hn::Set(du, uint32_t(cl.index[k])));
    };
    // Two entries a step (the counts are even).
    auto best = hn::Set(du, ~0u);
    for (uint32_t k = start; k < end; k += 2) best = hn::Min(best, hn::Min(key(k), key(k + 1)));
    const auto same = hn::Eq(cell, hn::Set(du, c));
    result = hn::IfThenElse(same, hn::And(best, hn::Set(du, 0xFFu)), result);
    todo = hn::AndNot(same, todo);
    if (hn::AllFalse(du, todo)) return true;
  }
}

// Pixels x .. x + N - 1 of a row (N the lanes of `du`); see SearchCells.
template <class DU>
HWY_INLINE bool NearestGroup(DU du, const CellLists& cl, const uint8_t* HWY_RESTRICT px, size_t bytes_pp,
                             uint8_t* HWY_RESTRICT out, size_t& missing_lane) {
  const hn::Rebind<uint8_t, DU> d8;
  const hn::Rebind<int32_t, DU> di;
  hn::Vec<DU> r, g, b, result;
  LoadPixels(du, px, bytes_pp, r, g, b);
  if (!SearchCells(du, cl, r, g, b, result, missing_lane)) return false;
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, result)), d8, out);
  return true;
}

RowStop NearestRow(const CellLists& cl, const uint8_t* HWY_RESTRICT row, size_t bytes_pp, size_t width, size_t from,
                   uint8_t* HWY_RESTRICT out) {
  const hn::CappedTag<uint32_t, 16> du;
  const size_t N = hn::Lanes(du);
  size_t lane = 0;
  size_t x = from;
  for (; x + N <= width; x += N) {
    if (!NearestGroup(du, cl, row + x * bytes_pp, bytes_pp, out + x, lane)) return {x, x + lane, 0};
  }
  if (x < width) {
    // The last pixels, padded with copies of the last one.
    HWY_ALIGN uint8_t px[16 * 4];
    uint8_t got[16];
    const size_t rest = width - x;
    std::memcpy(px, row + x * bytes_pp, rest * bytes_pp);
    for (size_t k = rest; k < N; ++k) std::memcpy(px + k * bytes_pp, row + (width - 1) * bytes_pp, bytes_pp);
    if (!NearestGroup(du, cl, px, bytes_pp, got, lane)) return {x, x + std::min(lane, rest - 1), 0};
    std::memcpy(out + x, got, rest);
  }
  return {width, width, 0};
}

// The same for two vectors of colours at once (pixels of two rows): the lanes
// of both that share a cell take one walk through its list. missing_lane
// counts the second vector's lanes after the first's.
template <class DU, class V>
HWY_INLINE bool SearchCellsTwice(DU du, const CellLists& cl, V r0, V g0, V b0, V r1, V g1, V b1, V& result0,
                                 V& result1, size_t& missing_lane) {
  const hn::Rebind<float, DU> df;
  const hn::Rebind<int32_t, DU> di;
  const size_t N = hn::Lanes(du);
  const auto cell_of = [](V r, V g, V b) {
    return hn::Or(hn::Or(hn::ShiftLeft<10>(hn::ShiftRight<3>(r)), hn::ShiftLeft<5>(hn::ShiftRight<3>(g))),
                  hn::ShiftRight<3>(b));
  };
  const auto cell0 = cell_of(r0, g0, b0), cell1 = cell_of(r1, g1, b1);
  HWY_ALIGN uint32_t cells[2 * hn::MaxLanes(du)];
  hn::Store(cell0, du, cells);
  hn::Store(cell1, du, cells + N);
  // The group's cells and their lists first, then the walks: each walk then
  // depends on nothing but the pixels and its list, so the processor runs
  // them side by side instead of waiting for one before choosing the next.
  uint32_t found[2 * hn::MaxLanes(du)], start[2 * hn::MaxLanes(du)], end[2 * hn::MaxLanes(du)];
  size_t n = 0;
  auto todo0 = hn::Eq(cell0, cell0), todo1 = todo0;
  for (;;) {
    const intptr_t first0 = hn::FindFirstTrue(du, todo0);
    const size_t lane = first0 >= 0 ? size_t(first0) : N + size_t(hn::FindFirstTrue(du, todo1));
    const uint32_t c = cells[lane];
    if (!CellListRange(cl, c, start[n], end[n])) {
      missing_lane = lane;
      return false;
    }
    found[n++] = c;
    const auto vc = hn::Set(du, c);
    todo0 = hn::AndNot(hn::Eq(cell0, vc), todo0);
    todo1 = hn::AndNot(hn::Eq(cell1, vc), todo1);
    if (hn::AllFalse(du, hn::Or(todo0, todo1))) break;
  }
  // Channels counted from 128 (see CellLists).
  const auto mid = hn::Set(di, 128);
  const auto centred = [&](V v) { return hn::ConvertTo(df, hn::Sub(hn::BitCast(di, v), mid)); };
  const auto fr0 = centred(r0), fg0 = centred(g0), fb0 = centred(b0);
  const auto fr1 = centred(r1), fg1 = centred(g1), fb1 = centred(b1);
  // As in SearchCells.
  const auto key = [&](uint32_t k, auto fr, auto fg, auto fb) {
    const auto d = hn::NegMulAdd(
        fb, hn::Set(df, cl.wb[k]),
        hn::NegMulAdd(fg, hn::Set(df, cl.wg[k]), hn::NegMulAdd(fr, hn::Set(df, cl.wr[k]), hn::Set(df, cl.e[k]))));
    return hn::Or(hn::ShiftLeft<8>(hn::BitCast(du, d)), hn::Set(du, uint32_t(cl.index[k])));
  };
  const auto walk = [&](size_t j, V& best0, V& best1) {
    best0 = hn::Set(du, ~0u);
    best1 = best0;
    for (uint32_t k = start[j]; k < end[j]; k += 2) {
      best0 = hn::Min(best0, hn::Min(key(k, fr0, fg0, fb0), key(k + 1, fr0, fg0, fb0)));
      best1 = hn::Min(best1, hn::Min(key(k, fr1, fg1, fb1), key(k + 1, fr1, fg1, fb1)));
    }
  };
  // Every lane's cell is among those found, so the first walk's answers
  // stand wherever a later walk does not replace them.
  walk(0, result0, result1);
  for (size_t j = 1; j < n; ++j) {
    V best0, best1;
    walk(j, best0, best1);
    const auto vc = hn::Set(du, found[j]);
    result0 = hn::IfThenElse(hn::Eq(cell0, vc), best0, result0);
    result1 = hn::IfThenElse(hn::Eq(cell1, vc), best1, result1);
  }
  const auto low = hn::Set(du, 0xFFu);
  result0 = hn::And(result0, low);
  result1 = hn::And(result1, low);
  return true;
}

// Pixels x .. x + N - 1 of two rows as one group (N the lanes of `du`): a
// square of pixels spans fewer cells than a line of as many.
template <class DU>
HWY_INLINE bool NearestPairGroup(DU du, const CellLists& cl, const uint8_t* HWY_RESTRICT px0,
                                 const uint8_t* HWY_RESTRICT px1, size_t bytes_pp, uint8_t* HWY_RESTRICT out0,
                                 uint8_t* HWY_RESTRICT out1, size_t& missing_lane) {
  const hn::Rebind<uint8_t, DU> d8;
  const hn::Rebind<int32_t, DU> di;
  hn::Vec<DU> r0, g0, b0, r1, g1, b1, result0, result1;
  LoadPixels(du, px0, bytes_pp, r0, g0, b0);
  LoadPixels(du, px1, bytes_pp, r1, g1, b1);
  if (!SearchCellsTwice(du, cl, r0, g0, b0, r1, g1, b1, result0, result1, missing_lane)) return false;
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, result0)), d8, out0);
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, result1)), d8, out1);
  return true;
}

RowStop NearestTwoRows(const CellLists& cl, const uint8_t* HWY_RESTRICT row0, const uint8_t* HWY_RESTRICT row1,
                       size_t bytes_pp, size_t width, size_t from, uint8_t* HWY_RESTRICT out0,
                       uint8_t* HWY_RESTRICT out1) {
  const hn::CappedTag<uint32_t, 16> du;
  const size_t N = hn::Lanes(du);
  size_t lane = 0;
  size_t x = from;
  const auto stop = [&](size_t at, size_t rest) {
    const size_t row = lane < N ? 0 : 1;
    return RowStop{at, at + std::min(lane - row * N, rest - 1), row};
  };
  for (; x + N <= width; x += N) {
    if (!NearestPairGroup(du, cl, row0 + x * bytes_pp, row1 + x * bytes_pp, bytes_pp, out0 + x, out1 + x, lane))
      return stop(x, N);
  }
  if (x < width) {
    // The last pixels of each row, padded with copies of its last one.
    HWY_ALIGN uint8_t px[2][16 * 4];
    uint8_t got[2][16];
    const size_t rest = width - x;
    for (size_t i = 0; i < 2; ++i) {
      const uint8_t* row = i == 0 ? row0 : row1;
      std::memcpy(px[i], row + x * bytes_pp, rest * bytes_pp);
      for (size_t k = rest; k < N; ++k) std::memcpy(px[i] + k * bytes_pp, row + (width - 1) * bytes_pp, bytes_pp);
    }
    if (!NearestPairGroup(du, cl, px[0], px[1], bytes_pp, got[0], got[1], lane)) return stop(x, rest);
    std::memcpy(out0 + x, got[0], rest);
    std::memcpy(out1 + x, got[1], rest);
  }
  return {width, width, 0};
}

bool NearestRowPreferred() { return hn::Lanes(hn::ScalableTag<uint32_t>()) >= 8; }

}  // namespace HWY_NAMESPACE
}  // namespace tessel3
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessel3 {

HWY_EXPORT(PaletteRow);
HWY_EXPORT(BoxCandidates);
HWY_EXPORT(BoxCandidatesInList);
HWY_EXPORT(NearestInLists);
HWY_EXPORT(NearestRow);
HWY_EXPORT(NearestTwoRows);
HWY_EXPORT(NearestRowPreferred);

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

RowStop nearest_row(const CellLists& cells, const uint8_t* row, size_t bytes_pp, size_t width, size_t from,
                    uint8_t* out) {
  return HWY_DYNAMIC_DISPATCH(NearestRow)(cells, row, bytes_pp, width, from, out);
}

RowStop nearest_two_rows(const CellLists& cells, const uint8_t* row0, const uint8_t* row1, size_t bytes_pp,
                         size_t width, size_t from, uint8_t* out0, uint8_t* out1) {
  return HWY_DYNAMIC_DISPATCH(NearestTwoRows)(cells, row0, row1, bytes_pp, width, from, out0, out1);
}

bool nearest_row_preferred() { return HWY_DYNAMIC_DISPATCH(NearestRowPreferred)(); }

std::vector<VectorTarget> vector_targets() {
  std::vector<VectorTarget> out;
  for (int64_t t : hwy::SupportedAndGeneratedTargets()) out.push_back({t, hwy::TargetName(t)});
  return out;
}

void use_only_vector_target(int64_t id) { hwy::SetSupportedTargetsForTest(id); }

}  // namespace tessel3
#endif
