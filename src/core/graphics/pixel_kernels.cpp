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

// One channel's share of the greatest d(x, p) - d(x, q) over the box: the
// greater end of w (q - p) (2x - p - q) for x in lo..hi.
template <class DF, class VF>
HWY_INLINE VF ChannelExcess(DF df, VF q, float w, float p, float lo, float hi) {
  const VF a = hn::Mul(hn::Set(df, w), hn::Sub(q, hn::Set(df, p)));
  return hn::Max(hn::Mul(a, hn::Sub(hn::Set(df, 2.0f * lo - p), q)), hn::Mul(a, hn::Sub(hn::Set(df, 2.0f * hi - p), q)));
}

size_t BoxCandidates(const PaletteColumns& pal, const float* lo, const float* hi, const ColourList& out) {
  const FloatTag df;
  const hn::RebindToUnsigned<decltype(df)> du;
  const size_t N = hn::Lanes(df);
  const auto lr = hn::Set(df, lo[0]), lg = hn::Set(df, lo[1]), lb = hn::Set(df, lo[2]);
  const auto hr = hn::Set(df, hi[0]), hg = hn::Set(df, hi[1]), hb = hn::Set(df, hi[2]);
  // The entry whose greatest distance to the box is least (ties to the lower
  // index): the reference the other entries are measured against.
  // (Lane indices are counted up rather than made afresh: Iota goes through
  // memory on some targets.)
  const auto step = hn::Set(du, uint32_t(N));
  const auto first = hn::Iota(du, 0u);
  auto best = hn::Set(du, ~0u);
  auto index = first;
  for (size_t i = 0; i < 256; i += N, index = hn::Add(index, step)) {
    const auto r = hn::Load(df, pal.r + i), g = hn::Load(df, pal.g + i), b = hn::Load(df, pal.b + i);
    best = hn::Min(best, DistanceKey(df, hn::Max(hn::Sub(r, lr), hn::Sub(hr, r)), hn::Max(hn::Sub(g, lg), hn::Sub(hg, g)),
                                     hn::Max(hn::Sub(b, lb), hn::Sub(hb, b)), index));
  }
  const uint32_t ref = hn::GetLane(hn::MinOfLanes(du, best)) & 0xFF;
  // d(x, p) - d(x, q) = sum over channels of w (q - p) (2x - p - q): linear in
  // x, so its greatest value over the box is the sum of each channel's
  // greater end. Where that is below zero, p is nearer than q everywhere in
  // the box; at zero, p wins every tie it has with a higher index. Such
  // entries can never be the answer. All terms are integers below 2^24:
  // exact in float.
  const float pr = pal.r[ref], pg = pal.g[ref], pb = pal.b[ref];
  const auto vref = hn::Set(du, ref);
  uint64_t kept[4] = {};  // one bit per entry
  index = first;
  for (size_t i = 0; i < 256; i += N, index = hn::Add(index, step)) {
    const auto m = hn::Add(hn::Add(ChannelExcess(df, hn::Load(df, pal.r + i), 30.0f, pr, lo[0], hi[0]),
                                   ChannelExcess(df, hn::Load(df, pal.g + i), 59.0f, pg, lo[1], hi[1])),
                           ChannelExcess(df, hn::Load(df, pal.b + i), 11.0f, pb, lo[2], hi[2]));
    const auto zero = hn::Zero(df);
    const auto keep = hn::Or(hn::Gt(m, zero), hn::AndNot(hn::RebindMask(df, hn::Gt(index, vref)), hn::Eq(m, zero)));
    uint8_t bits[8] = {};
    hn::StoreMaskBits(df, keep, bits);
    kept[i / 64] |= (uint64_t(bits[0]) | uint64_t(bits[1]) << 8) << (i % 64);
  }
  // Few entries are kept: copying them one by one beats compressing vectors.
  size_t n = 0;
  for (size_t word = 0; word < 4; ++word) {
    for (uint64_t bits = kept[word]; bits != 0; bits &= bits - 1) {
      const size_t e = word * 64 + size_t(std::countr_zero(bits));
      out.r[n] = pal.r[e];
      out.g[n] = pal.g[e];
      out.b[n] = pal.b[e];
      out.index[n] = int32_t(e);
      ++n;
    }
  }
  // The reference entry is always kept, so the list is never empty.
  const size_t padded = (n + kColourListPad - 1) / kColourListPad * kColourListPad;
  for (size_t k = n; k < padded; ++k) {
    out.r[k] = out.r[0];
    out.g[k] = out.g[0];
    out.b[k] = out.b[0];
    out.index[k] = out.index[0];
  }
  return padded;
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
    for (size_t k = 0; k < q.count; k += N) {
      best = hn::Min(best, DistanceKey(df, hn::Sub(vr, hn::LoadU(df, r + k)), hn::Sub(vg, hn::LoadU(df, g + k)),
                                       hn::Sub(vb, hn::LoadU(df, b + k)), hn::LoadU(du, index + k)));
    }
    out[i] = uint8_t(hn::GetLane(hn::MinOfLanes(du, best)) & 0xFF);
  }
}

// Pixels x .. x + N - 1 of a row (N the lanes of `du`): false, with the lane
// whose cell has no list, if one of them lacks it. The pixels' cells are
// searched one after another, each for all lanes at once; neighbouring pixels
// mostly share a cell, so a group usually takes one or two searches.
template <class DU>
HWY_INLINE bool NearestGroup(DU du, const CellLists& cl, const uint8_t* HWY_RESTRICT px, size_t bytes_pp,
                             uint8_t* HWY_RESTRICT out, size_t& missing_lane) {
  const hn::Rebind<uint8_t, DU> d8;
  const hn::Rebind<float, DU> df;
  const hn::Rebind<int32_t, DU> di;
  hn::Vec<decltype(d8)> b8, g8, r8;
  if (bytes_pp == 3) {
    hn::LoadInterleaved3(d8, px, b8, g8, r8);
  } else {
    hn::Vec<decltype(d8)> a8;
    hn::LoadInterleaved4(d8, px, b8, g8, r8, a8);
  }
  const auto r = hn::PromoteTo(du, r8), g = hn::PromoteTo(du, g8), b = hn::PromoteTo(du, b8);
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
  auto result = hn::Zero(du);
  for (;;) {
    const size_t lane = size_t(hn::FindFirstTrue(du, todo));
    const uint32_t c = cells[lane];
    const uint32_t start = cl.start[c];
    if (start == kNoCellList) {
      missing_lane = lane;
      return false;
    }
    const uint32_t end = start + cl.count[start / kColourListPad];
    // e - w . x lies in [2^23, 2^24): its float's low 23 bits order the
    // entries like the measure does. Keys: those bits * 256 + index.
    const auto key = [&](uint32_t k) {
      const auto d = hn::NegMulAdd(
          fb, hn::Set(df, cl.wb[k]),
          hn::NegMulAdd(fg, hn::Set(df, cl.wg[k]), hn::NegMulAdd(fr, hn::Set(df, cl.wr[k]), hn::Set(df, cl.e[k]))));
      return hn::Or(hn::ShiftLeft<8>(hn::BitCast(du, d)), hn::Set(du, uint32_t(cl.index[k])));
    };
    // Four entries a step (the counts are multiples of four), in two minima
    // so that the steps overlap.
    auto best = hn::Set(du, ~0u), best2 = best;
    for (uint32_t k = start; k < end; k += 4) {
      best = hn::Min(best, hn::Min(key(k), key(k + 1)));
      best2 = hn::Min(best2, hn::Min(key(k + 2), key(k + 3)));
    }
    best = hn::Min(best, best2);
    const auto same = hn::Eq(cell, hn::Set(du, c));
    result = hn::IfThenElse(same, hn::And(best, hn::Set(du, 0xFFu)), result);
    todo = hn::AndNot(same, todo);
    if (hn::AllFalse(du, todo)) break;
  }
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
    if (!NearestGroup(du, cl, row + x * bytes_pp, bytes_pp, out + x, lane)) return {x, x + lane};
  }
  if (x < width) {
    // The last pixels, padded with copies of the last one.
    HWY_ALIGN uint8_t px[16 * 4];
    uint8_t got[16];
    const size_t rest = width - x;
    std::memcpy(px, row + x * bytes_pp, rest * bytes_pp);
    for (size_t k = rest; k < N; ++k) std::memcpy(px + k * bytes_pp, row + (width - 1) * bytes_pp, bytes_pp);
    if (!NearestGroup(du, cl, px, bytes_pp, got, lane)) return {x, x + std::min(lane, rest - 1)};
    std::memcpy(out + x, got, rest);
  }
  return {width, width};
}

bool NearestRowPreferred() { return hn::Lanes(hn::ScalableTag<uint32_t>()) >= 16; }

}  // namespace HWY_NAMESPACE
}  // namespace tessel3
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessel3 {

HWY_EXPORT(PaletteRow);
HWY_EXPORT(BoxCandidates);
HWY_EXPORT(NearestInLists);
HWY_EXPORT(NearestRow);
HWY_EXPORT(NearestRowPreferred);

void palette_row(std::span<const uint8_t> indices, std::span<const uint32_t, 256> table, uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(PaletteRow)(indices.data(), indices.size(), table.data(), out);
}

size_t box_candidates(const PaletteColumns& palette, const float lo[3], const float hi[3], const ColourList& out) {
  return HWY_DYNAMIC_DISPATCH(BoxCandidates)(palette, lo, hi, out);
}

void nearest_in_lists(const ColourList& lists, std::span<const ColourQuery> queries, uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(NearestInLists)(lists, queries.data(), queries.size(), out);
}

RowStop nearest_row(const CellLists& cells, const uint8_t* row, size_t bytes_pp, size_t width, size_t from,
                    uint8_t* out) {
  return HWY_DYNAMIC_DISPATCH(NearestRow)(cells, row, bytes_pp, width, from, out);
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
