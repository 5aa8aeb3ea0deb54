// The FM engine's clocks, compiled for each vector instruction set and
// chosen at run time.
//
// First pass, clock by clock: envelopes, LFO, phases and operator 1 of every
// sounding channel (whose feedback ties each clock to the one before).
// A clock whose output is heard also records the phases and attenuations of
// operators 2-4 and operator 1's value (OpnaFm::Row). Second pass, heard
// clock by heard clock: operators 2-4 and the mix. Its rows do not depend on
// each other, so consecutive rows overlap in the processor.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fm/opna_fm.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <bit>

#include "fm/opna.h"
#include "fm/opna_tables.h"

HWY_BEFORE_NAMESPACE();
namespace tessel3 {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Up to eight lanes: the same operator of every channel.
using D = hn::CappedTag<int32_t, 8>;

// One FM clock up to operator 1; with kRecord, also records row `r`. The
// caller keeps operator 1's ring position (OpnaFm::op1_now) in `op1_now`
// while it runs clocks, so that each clock's lookups need not wait for the
// position the clock before stored.
// With kSteady, the run has no refresh and the LFO is off, and all six
// channels sound on every clock of it (the caller moves the refresh
// countdown and operators 2-4's phases on afterwards, and the row's wave
// positions are left out: steady_second_pass works them out).
template <bool kRecord, bool kSteady>
HWY_INLINE void first_pass_clock(OpnaFm& fm, const OpnaTables& tb, size_t r, uint32_t& op1_now) {
  constexpr bool kAllActive = kSteady;
  // 1. Refresh the cached operator values after writes, and regularly anyway.
  if (!kSteady && --fm.refresh_in == 0) fm.refresh_now();
  // 2. Envelope counter; 5. envelope steps on every third clock.
  if (++fm.env_div == 3) fm.envelope_tick();
  // 3. LFO.
  const int32_t am_offset = !kSteady && (fm.regs[0x22] & 8) ? fm.lfo_clock() : 0;

  // 4. Phases. (Silent operators advance too; that is harmless, as keying
  // on resets the phase.) Operator 1's wave positions come along.
  // In a steady run only operator 1's phases move here: the others'
  // follow from the run's start when it ends.
  const hn::RebindToUnsigned<D> du;
  const size_t lanes = hn::Lanes(du);
  HWY_ALIGN uint32_t pos1[8];
  for (size_t i = 0; i < (kSteady ? 8 : 32); i += lanes) {
    const auto p = hn::Add(hn::Load(du, fm.phase.data() + i), hn::Load(du, fm.step_now.data() + i));
    hn::Store(p, du, fm.phase.data() + i);
    if (i < 8) hn::Store(hn::ShiftRight<10>(p), du, pos1 + i);
  }
  // 4 x attenuation of each operator for this clock, with AM where enabled.
  const uint32_t* at = fm.att4.data();
  if (am_offset && fm.am_ops) {
    fm.att_am = fm.att4;
    at = fm.att_am.data();
    for (uint32_t m = fm.am_ops; m; m &= m - 1) {
      const int i = std::countr_zero(m);
      const int32_t am = am_offset >> fm.am_shift[i & 7];
      fm.att_am[i] = fm.env[i] > 896 ? 4096u : uint32_t(4 * std::min(fm.env[i] + am + fm.tl8[i], 1023));
    }
  }

  // 6. Operator 1 of every sounding channel, from the feedback history of
  // the two clocks before; a channel that does not sound keeps its last
  // value. Scalar code, as each value depends on the two before it.
  const int32_t* h0 = fm.op1_ring[(op1_now + 3) & 3].data();
  const int32_t* h1 = fm.op1_ring[op1_now].data();
  op1_now = (op1_now + 1) & 3;
  int32_t* now = fm.op1_ring[op1_now].data();
  const uint32_t active = fm.active_mask & ((fm.mode & 0x80) ? 0x3F : 0x07);
  // Every channel's operator 1 is looked up (a quiet one gives 0, and the
  // lookup of a channel that does not sound is dropped): no branches, and
  // scalar stores only, which the next clock's scalar loads pick up.
  for (int c = 0; c < 6; ++c) {
    const int32_t x = ((h0[c] + h1[c]) >> fm.fb_shift[c]) & fm.fb_mask[c];
    const int32_t v = tb.signed_mag[at[c] + tb.wave_index[(pos1[c] + uint32_t(x)) & 0x3FF]];
    const int32_t o1 = kAllActive || ((active >> c) & 1) ? v : h1[c];
    now[c] = o1;
    if constexpr (kRecord) fm.op1_rows[c][r] = o1;
  }
  if constexpr (kRecord) {
    OpnaFm::Row* row = &fm.rows[r];
    for (size_t i = 0; i < 24; i += lanes) {
      if (!kSteady) hn::Store(hn::ShiftRight<10>(hn::Load(du, fm.phase.data() + 8 + i)), du, row->pos + i);
      hn::Store(hn::Load(du, at + 8 + i), du, row->att + i);
    }
    row->active = active;
  }
}

// Second pass for channel c of every recorded row, the algorithm fixed:
// adds the channel's output to acc[j] of each row j where it sounds. Rows do
// not depend on each other, so consecutive rows overlap in the processor.
// With kSameAtt, operators 2-4 kept their attenuations through the rows, so
// each looks up its magnitudes from one place.
template <int kAlg, bool kAllActive, bool kSameAtt>
HWY_NOINLINE void second_pass_channel(const OpnaFm& fm, const OpnaTables& tb, int c, size_t rows, int32_t* acc) {
  const uint32_t* widx = tb.wave_index.data();
  const int16_t* smag = tb.signed_mag.data();
  const int16_t* const mag[3] = {smag + fm.att4[8 + c], smag + fm.att4[16 + c], smag + fm.att4[24 + c]};
  for (size_t j = 0; j < rows; ++j) {
    const OpnaFm::Row& row = fm.rows[j];
    if (!kAllActive && !((row.active >> c) & 1)) continue;
    auto value = [&](int k, int32_t x) -> int32_t {
      const int i = 8 * (k - 1) + c;
      const uint32_t w = widx[(row.pos[i] + uint32_t(x)) & 0x3FF];
      if constexpr (kSameAtt) return mag[k - 1][w];
      return smag[row.att[i] + w];
    };
    const int32_t o1 = fm.op1_rows[c][j];
    // The connections of the eight algorithms (see kAlg in opna.cpp):
    // modulation inputs are halved sums of earlier operators, outputs halved
    // operator values. Every operator value lies within +-8168, so the
    // channel sum of at most four halved values never needs clamping.
    int32_t r;
    if constexpr (kAlg == 0) {
      const int32_t o2 = value(1, o1 >> 1);
      const int32_t o3 = value(2, o2 >> 1);
      r = value(3, o3 >> 1) >> 1;
    } else if constexpr (kAlg == 1) {
      const int32_t o2 = value(1, 0);
      const int32_t o3 = value(2, (o1 + o2) >> 1);
      r = value(3, o3 >> 1) >> 1;
    } else if constexpr (kAlg == 2) {
      const int32_t o2 = value(1, 0);
      const int32_t o3 = value(2, o2 >> 1);
      r = value(3, (o1 + o3) >> 1) >> 1;
    } else if constexpr (kAlg == 3) {
      const int32_t o2 = value(1, o1 >> 1);
      const int32_t o3 = value(2, 0);
      r = value(3, (o2 + o3) >> 1) >> 1;
    } else if constexpr (kAlg == 4) {
      const int32_t o2 = value(1, o1 >> 1);
      const int32_t o3 = value(2, 0);
      r = (value(3, o3 >> 1) >> 1) + (o2 >> 1);
    } else if constexpr (kAlg == 5) {
      const int32_t o2 = value(1, o1 >> 1);
      const int32_t o3 = value(2, o1 >> 1);
      r = (value(3, o1 >> 1) >> 1) + (o2 >> 1) + (o3 >> 1);
    } else if constexpr (kAlg == 6) {
      const int32_t o2 = value(1, o1 >> 1);
      const int32_t o3 = value(2, 0);
      r = (value(3, 0) >> 1) + (o2 >> 1) + (o3 >> 1);
    } else {
      r = (value(3, 0) >> 1) + (o1 >> 1) + (value(1, 0) >> 1) + (value(2, 0) >> 1);
    }
    acc[j] += r;
  }
}

template <bool kAllActive, bool kSameAtt>
void second_pass_channel(const OpnaFm& fm, const OpnaTables& tb, int c, size_t rows, int32_t* acc) {
  switch (fm.alg[c]) {
    case 0: return second_pass_channel<0, kAllActive, kSameAtt>(fm, tb, c, rows, acc);
    case 1: return second_pass_channel<1, kAllActive, kSameAtt>(fm, tb, c, rows, acc);
    case 2: return second_pass_channel<2, kAllActive, kSameAtt>(fm, tb, c, rows, acc);
    case 3: return second_pass_channel<3, kAllActive, kSameAtt>(fm, tb, c, rows, acc);
    case 4: return second_pass_channel<4, kAllActive, kSameAtt>(fm, tb, c, rows, acc);
    case 5: return second_pass_channel<5, kAllActive, kSameAtt>(fm, tb, c, rows, acc);
    case 6: return second_pass_channel<6, kAllActive, kSameAtt>(fm, tb, c, rows, acc);
    default: return second_pass_channel<7, kAllActive, kSameAtt>(fm, tb, c, rows, acc);
  }
}

// Second pass of a steady run (no refresh, the LFO off, all six channels
// sound) for channel c, the algorithm fixed, in vectors of rows. The steps
// held through the run, so each row's wave positions follow from the
// phases the run began with and its clock count. Each operator's wave
// indexes are computed for all rows as vectors, then looked up one by one
// (vector gathers are slow on common processors), then the next operator's
// inputs are vectors again.
using DR = hn::CappedTag<int32_t, 16>;

template <int kAlg>
HWY_NOINLINE void steady_second_pass(const OpnaFm& fm, const OpnaTables& tb, int c, size_t rows, int32_t* acc) {
  const DR d;
  const hn::RebindToUnsigned<DR> du;
  const size_t lanes = hn::Lanes(d);
  // Whole vectors: kRows is a multiple of every lane count, and the rows
  // past `rows` hold values of earlier passes, which index within the
  // tables and whose sums nobody reads.
  const size_t n = (rows + lanes - 1) / lanes * lanes;
  const uint32_t* widx = tb.wave_index.data();
  const int16_t* smag = tb.signed_mag.data();
  HWY_ALIGN uint32_t idx[OpnaFm::kRows];
  HWY_ALIGN int32_t val[3][OpnaFm::kRows];
  const int32_t* o1 = fm.op1_rows[c].data();
  // Operator k (2-4) on every row: its modulation input for rows j.. is
  // in(j).
  auto op = [&](int k, auto in) {
    const int i = 8 * (k - 1) + c;
    const auto start = hn::Set(du, fm.phase_start[i]);
    const auto step = hn::Set(du, fm.step_now[i]);
    const auto mask = hn::Set(du, 0x3FFu);
    for (size_t j = 0; j < n; j += lanes) {
      const auto phase = hn::Add(start, hn::Mul(hn::Load(du, fm.row_clock.data() + j), step));
      hn::Store(hn::And(hn::Add(hn::ShiftRight<10>(phase), hn::BitCast(du, in(j))), mask), du, idx + j);
    }
    int32_t* v = val[k - 2];
    // An operator whose attenuation held through the rows looks its values
    // up from one place.
    if (!((fm.att_changed >> i) & 1)) {
      const int16_t* mag = smag + fm.att4[i];
#pragma GCC unroll 8
      for (size_t j = 0; j < n; ++j) v[j] = mag[widx[idx[j]]];
    } else {
#pragma GCC unroll 8
      for (size_t j = 0; j < n; ++j) v[j] = smag[fm.rows[j].att[i - 8] + widx[idx[j]]];
    }
  };
  auto zero = [&](size_t) { return hn::Zero(d); };
  auto o1_half = [&](size_t j) { return hn::ShiftRight<1>(hn::Load(d, o1 + j)); };
  auto half = [&](int k) { return [&, k](size_t j) { return hn::ShiftRight<1>(hn::Load(d, val[k - 2] + j)); }; };
  // The connections of the eight algorithms, as in second_pass_channel.
  if constexpr (kAlg == 0) {
    op(2, o1_half);
    op(3, half(2));
    op(4, half(3));
  } else if constexpr (kAlg == 1) {
    op(2, zero);
    op(3, [&](size_t j) { return hn::ShiftRight<1>(hn::Add(hn::Load(d, o1 + j), hn::Load(d, val[0] + j))); });
    op(4, half(3));
  } else if constexpr (kAlg == 2) {
    op(2, zero);
    op(3, half(2));
    op(4, [&](size_t j) { return hn::ShiftRight<1>(hn::Add(hn::Load(d, o1 + j), hn::Load(d, val[1] + j))); });
  } else if constexpr (kAlg == 3) {
    op(2, o1_half);
    op(3, zero);
    op(4, [&](size_t j) { return hn::ShiftRight<1>(hn::Add(hn::Load(d, val[0] + j), hn::Load(d, val[1] + j))); });
  } else if constexpr (kAlg == 4) {
    op(2, o1_half);
    op(3, zero);
    op(4, half(3));
  } else if constexpr (kAlg == 5) {
    op(2, o1_half);
    op(3, o1_half);
    op(4, o1_half);
  } else if constexpr (kAlg == 6) {
    op(2, o1_half);
    op(3, zero);
    op(4, zero);
  } else {
    op(2, zero);
    op(3, zero);
    op(4, zero);
  }
  for (size_t j = 0; j < n; j += lanes) {
    auto r = half(4)(j);
    if constexpr (kAlg >= 4) r = hn::Add(r, half(2)(j));
    if constexpr (kAlg >= 5) r = hn::Add(r, half(3)(j));
    if constexpr (kAlg == 7) r = hn::Add(r, o1_half(j));
    hn::Store(hn::Add(hn::Load(d, acc + j), r), d, acc + j);
  }
}

void steady_second_pass(const OpnaFm& fm, const OpnaTables& tb, int c, size_t rows, int32_t* acc) {
  switch (fm.alg[c]) {
    case 0: return steady_second_pass<0>(fm, tb, c, rows, acc);
    case 1: return steady_second_pass<1>(fm, tb, c, rows, acc);
    case 2: return steady_second_pass<2>(fm, tb, c, rows, acc);
    case 3: return steady_second_pass<3>(fm, tb, c, rows, acc);
    case 4: return steady_second_pass<4>(fm, tb, c, rows, acc);
    case 5: return steady_second_pass<5>(fm, tb, c, rows, acc);
    case 6: return steady_second_pass<6>(fm, tb, c, rows, acc);
    default: return steady_second_pass<7>(fm, tb, c, rows, acc);
  }
}

void FmRun(OpnaFm& fm, const uint32_t* clocks, size_t count, int32_t* left, int32_t* right) {
  const OpnaTables& tb = opna_tables();
  size_t rows = 0;
  uint32_t op1_now = fm.op1_now;
  // Which channels sound changes only on a refresh: without one in the run
  // (and without the LFO), a run where all six sound needs no choice per
  // channel and clock, nor the checks for a refresh and the LFO.
  uint64_t total = 0;
  for (size_t j = 0; j < count; ++j) total += clocks[j];
  const bool steady =
      fm.refresh_in > total && !(fm.regs[0x22] & 8) && (fm.mode & 0x80) && (fm.active_mask & 0x3F) == 0x3F;
  if (steady) {
    fm.refresh_in -= uint32_t(total);
    fm.phase_start = fm.phase;
    uint32_t n = 0;
    for (size_t j = 0; j < count; ++j) {
      if (clocks[j] == 0) continue;
      for (uint32_t k = clocks[j]; k > 1; --k) first_pass_clock<false, true>(fm, tb, 0, op1_now);
      n += clocks[j];
      fm.row_clock[rows] = n;
      first_pass_clock<true, true>(fm, tb, rows++, op1_now);
      // What changed up to the first heard clock, every heard clock sees.
      if (rows == 1) fm.att_changed = 0;
    }
    const hn::RebindToUnsigned<D> du;
    const auto clocks_run = hn::Set(du, uint32_t(total));
    for (size_t i = 8; i < 32; i += hn::Lanes(du)) {
      const auto moved = hn::Mul(hn::Load(du, fm.step_now.data() + i), clocks_run);
      hn::Store(hn::Add(hn::Load(du, fm.phase_start.data() + i), moved), du, fm.phase.data() + i);
    }
  } else {
    for (size_t j = 0; j < count; ++j) {
      if (clocks[j] == 0) continue;
      for (uint32_t k = clocks[j]; k > 1; --k) first_pass_clock<false, false>(fm, tb, 0, op1_now);
      first_pass_clock<true, false>(fm, tb, rows++, op1_now);
      if (rows == 1) fm.att_changed = 0;
    }
  }
  fm.op1_now = op1_now;
  // With AM, the recorded attenuations vary from clock to clock.
  if ((fm.regs[0x22] & 8) && fm.am_ops) fm.att_changed |= fm.am_ops;
  // The channels' outputs summed by where they go: both sides, left only,
  // right only. (A channel panned nowhere is not heard.)
  HWY_ALIGN int32_t acc[3][OpnaFm::kRows];
  {
    const D d;
    for (auto& a : acc)
      for (size_t j = 0; j < OpnaFm::kRows; j += hn::Lanes(d)) hn::Store(hn::Zero(d), d, a + j);
  }
  uint32_t any = 0x3F, all = 0x3F;
  if (!steady) {
    any = 0;
    all = ~0u;
    for (size_t j = 0; j < rows; ++j) {
      any |= fm.rows[j].active;
      all &= fm.rows[j].active;
    }
  }
  for (int c = 0; c < 6; ++c) {
    if (!((any >> c) & 1) || !(fm.pan[c] & 0xC0)) continue;
    int32_t* to = acc[(fm.pan[c] & 0xC0) == 0xC0 ? 0 : (fm.pan[c] & 0x80) ? 1 : 2];
    const bool same_att = !(fm.att_changed & (0x01010100u << c));
    if (steady) {
      steady_second_pass(fm, tb, c, rows, to);
    } else if ((all >> c) & 1) {
      if (same_att)
        second_pass_channel<true, true>(fm, tb, c, rows, to);
      else
        second_pass_channel<true, false>(fm, tb, c, rows, to);
    } else {
      if (same_att)
        second_pass_channel<false, true>(fm, tb, c, rows, to);
      else
        second_pass_channel<false, false>(fm, tb, c, rows, to);
    }
  }
  // (Locals, so that the stores to left and right, which might alias the
  // chip, do not make each output reload the one before.)
  int32_t out_left = fm.out_left, out_right = fm.out_right;
  if (rows == count) {
    // Every output has its own heard clock.
    const D d;
    const size_t lanes = hn::Lanes(d);
    const auto lo = hn::Set(d, -32768), hi = hn::Set(d, 32767);
    size_t j = 0;
    for (; j + lanes <= count; j += lanes) {
      const auto both = hn::Load(d, acc[0] + j);
      hn::StoreU(hn::Min(hn::Max(hn::Add(both, hn::Load(d, acc[1] + j)), lo), hi), d, left + j);
      hn::StoreU(hn::Min(hn::Max(hn::Add(both, hn::Load(d, acc[2] + j)), lo), hi), d, right + j);
    }
    for (; j < count; ++j) {
      left[j] = std::clamp(acc[0][j] + acc[1][j], -32768, 32767);
      right[j] = std::clamp(acc[0][j] + acc[2][j], -32768, 32767);
    }
    fm.out_left = left[count - 1];
    fm.out_right = right[count - 1];
    return;
  }
  rows = 0;
  for (size_t j = 0; j < count; ++j) {
    if (clocks[j] != 0) {
      out_left = std::clamp(acc[0][rows] + acc[1][rows], -32768, 32767);
      out_right = std::clamp(acc[0][rows] + acc[2][rows], -32768, 32767);
      ++rows;
    }
    left[j] = out_left;
    right[j] = out_right;
  }
  fm.out_left = out_left;
  fm.out_right = out_right;
}

void MixFrames(const uint32_t* runs, const int32_t* left, const int32_t* right, const int32_t* ssg, size_t n,
               int16_t* out) {
  const hn::CappedTag<int32_t, 16> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const hn::Rebind<int16_t, decltype(d)> d16;
  const size_t lanes = hn::Lanes(d);
  size_t f = 0;
  for (; f + lanes <= n; f += lanes) {
    const auto s = hn::LoadU(d, ssg + f);
    // s / 2 rounded toward zero: add 1 to negative values before halving.
    const auto half = hn::ShiftRight<1>(hn::Add(s, hn::BitCast(d, hn::ShiftRight<31>(hn::BitCast(du, s)))));
    const auto none = hn::RebindMask(d, hn::Eq(hn::LoadU(du, runs + f), hn::Zero(du)));
    const auto l = hn::LoadU(d, left + f), r = hn::LoadU(d, right + f);
    const auto l_out = hn::IfThenZeroElse(none, hn::Add(hn::Add(l, l), half));
    const auto r_out = hn::IfThenZeroElse(none, hn::Add(hn::Add(r, r), half));
    hn::StoreInterleaved2(hn::DemoteTo(d16, l_out), hn::DemoteTo(d16, r_out), d16, out + 2 * f);
  }
  for (; f < n; ++f) {
    const int32_t half = ssg[f] / 2;
    out[2 * f] = runs[f] ? int16_t(std::clamp(2 * left[f] + half, -32768, 32767)) : int16_t(0);
    out[2 * f + 1] = runs[f] ? int16_t(std::clamp(2 * right[f] + half, -32768, 32767)) : int16_t(0);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace tessel3
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessel3 {
HWY_EXPORT(FmRun);
HWY_EXPORT(MixFrames);

void opna_mix_frames(const uint32_t* runs, const int32_t* left, const int32_t* right, const int32_t* ssg, size_t n,
                     int16_t* out) {
  HWY_DYNAMIC_DISPATCH(MixFrames)(runs, left, right, ssg, n, out);
}

void opna_fm_run(OpnaFm& fm, const uint32_t* clocks, size_t count, int32_t* left, int32_t* right) {
  for (size_t done = 0; done < count; done += OpnaFm::kRows) {
    const size_t n = std::min(count - done, OpnaFm::kRows);
    HWY_DYNAMIC_DISPATCH(FmRun)(fm, clocks + done, n, left + done, right + done);
  }
}
}  // namespace tessel3
#endif
