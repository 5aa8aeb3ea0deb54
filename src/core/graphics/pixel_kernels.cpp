// Compiled once per vector target: the build system includes this file into
// itself through foreach_target.h, and HWY_DYNAMIC_DISPATCH picks the target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/graphics/pixel_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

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

}  // namespace HWY_NAMESPACE
}  // namespace tessel3
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessel3 {

HWY_EXPORT(PaletteRow);
HWY_EXPORT(BoxCandidates);
HWY_EXPORT(NearestInLists);

void palette_row(std::span<const uint8_t> indices, std::span<const uint32_t, 256> table, uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(PaletteRow)(indices.data(), indices.size(), table.data(), out);
}

size_t box_candidates(const PaletteColumns& palette, const float lo[3], const float hi[3], const ColourList& out) {
  return HWY_DYNAMIC_DISPATCH(BoxCandidates)(palette, lo, hi, out);
}

void nearest_in_lists(const ColourList& lists, std::span<const ColourQuery> queries, uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(NearestInLists)(lists, queries.data(), queries.size(), out);
}

std::vector<VectorTarget> vector_targets() {
  std::vector<VectorTarget> out;
  for (int64_t t : hwy::SupportedAndGeneratedTargets()) out.push_back({t, hwy::TargetName(t)});
  return out;
}

void use_only_vector_target(int64_t id) { hwy::SetSupportedTargetsForTest(id); }

}  // namespace tessel3
#endif
