// Block rendering of the voices, compiled for each vector instruction set
// and chosen at run time.
//
// Every 64-frame block is rendered for all voices together, eight voices at
// a time: the block parameters (envelopes and LFOs advanced; pitch steps,
// gains and moved filter cut-offs worked out a lane per voice); each
// voice's interpolated input samples, a vector of consecutive samples at a
// time, with the loop and end bounds checked once per stretch rather than
// per sample; then the low-pass filters and the mix with one vector lane
// per voice, so that the filters' sample-to-sample dependency runs for
// eight voices at once. The lanes are summed into the output once per
// block, after all voices.
//
// The kernels step by the vector's full width as a compile-time constant and
// transpose through a small array of vectors, neither of which scalable
// vectors allow: the file is compiled for the fixed-width targets only, which
// on arm64 is NEON.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "sfsynth/sf_render.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#include "sfsynth/sf_voice.h"

HWY_BEFORE_NAMESPACE();
namespace tessel3 {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using sf::kBlock;
using sf::Voice;

constexpr int kLanes = 8;

// Up to eight voices of one block.
struct Group {
  Voice* voice[kLanes];
  int count = 0;
  // Block parameters, worked out per lane (unused lanes hold harmless
  // values): pitch in cents and output factor, gain in dB, the volume
  // envelope's level and the pan factors at the block's start, and for the
  // lanes whose cut-off moved, the new cut-off and 1 / Q.
  HWY_ALIGN double cents[kLanes], factor[kLanes], fc[kLanes], inv_q[kLanes];
  HWY_ALIGN float db[kLanes], level[kLanes], pan_l[kLanes], pan_r[kLanes];
  uint32_t retune = 0;  // lanes whose filter coefficients are worked out anew
  // Results.
  HWY_ALIGN uint64_t inc[kLanes];      // read step, 32.32 fixed point
  HWY_ALIGN float gl[kLanes], gr[kLanes];  // level x gain x pan / 32,767
  HWY_ALIGN float a0[kLanes], a1[kLanes], b1[kLanes], b2[kLanes], z1[kLanes], z2[kLanes];
  HWY_ALIGN int32_t filtered[kLanes];  // -1 where the filter runs
  HWY_ALIGN int32_t live[kLanes];      // samples before the voice's sample ended
  HWY_ALIGN float in[kLanes][kBlock];  // interpolated samples by voice, in sample units
};

// Output accumulated by lane for one block.
struct Mix {
  HWY_ALIGN float left[kBlock][kLanes];
  HWY_ALIGN float right[kBlock][kLanes];
};

// Interpolated samples of positions pos, pos + inc, ... (m of them) into
// out[0..m), with the next sample always the one after. A vector of them at
// a time: the sample pairs are read one by one (they lie anywhere), the
// fractions and the interpolation are vector arithmetic.
HWY_INLINE uint64_t interpolate(const int16_t* smp, uint64_t pos, uint64_t inc, int m, float* out) {
  const hn::CappedTag<float, kLanes> df;
  const hn::RebindToSigned<decltype(df)> di;
  const hn::RebindToUnsigned<decltype(df)> du;
  const hn::Rebind<int16_t, decltype(df)> d16;
  constexpr size_t N = hn::MaxLanes(df);
  int k = 0;
  if constexpr (N > 1) {
    HWY_ALIGN int16_t a16[N], b16[N];
    // The fractions are the low 32 bits of the positions, which advance by
    // the low 32 bits of the step (mod 2^32); their top 24 bits count.
    const auto steps = hn::Mul(hn::Iota(du, 0), hn::Set(du, uint32_t(inc)));
    for (; k + int(N) <= m; k += int(N)) {
      const auto frac_bits = hn::ShiftRight<8>(hn::Add(hn::Set(du, uint32_t(pos)), steps));
      for (size_t j = 0; j < N; ++j) {
        const size_t i = size_t(pos >> 32);
        a16[j] = smp[i];
        b16[j] = smp[i + 1];
        pos += inc;
      }
      const auto a = hn::ConvertTo(df, hn::PromoteTo(di, hn::Load(d16, a16)));
      const auto b = hn::ConvertTo(df, hn::PromoteTo(di, hn::Load(d16, b16)));
      const auto frac = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, frac_bits)), hn::Set(df, 0x1p-24f));
      hn::StoreU(hn::MulAdd(hn::Sub(b, a), frac, a), df, out + k);
    }
  }
  for (; k < m; ++k) {
    const size_t i = size_t(pos >> 32);
    const float frac = float(uint32_t(pos) >> 8) * 0x1p-24f;
    const float a = float(smp[i]), b = float(smp[i + 1]);
    out[k] = a + (b - a) * frac;
    pos += inc;
  }
  return pos;
}

// The block's input samples of one voice into out[0..n). Returns the
// samples rendered before the position reached the sample's end (n when it
// did not).
int voice_input(const int16_t* smp, Voice& v, uint64_t inc, int n, float* out) {
  const SfRegion& r = *v.region;
  const uint64_t end = uint64_t(std::min(r.end, sf::kMaxSamplePoint)) << 32;
  const bool loop = v.loop_start < v.loop_end;
  uint64_t pos = v.pos;
  int k = 0;
  if (loop) {
    const uint32_t ls = std::min(v.loop_start, sf::kMaxSamplePoint - 1);
    const uint32_t le = std::min(v.loop_end, sf::kMaxSamplePoint);
    const uint64_t start = uint64_t(ls) << 32, last = uint64_t(le) << 32;
    const uint64_t wrap = uint64_t(le + 1) << 32, len = wrap - start;
    while (k < n) {
      // A step past the loop's last sample goes back by the loop's length;
      // a step longer than the loop must still land inside it.
      if (pos >= wrap) {
        pos -= len;
        if (pos >= wrap) pos = start + (pos - start) % len;
      }
      if (pos < last) {
        // Below the loop's last sample the next sample is the one after.
        const int m = int(std::min<uint64_t>(uint64_t(n - k), (last - pos + inc - 1) / inc));
        pos = interpolate(smp, pos, inc, m, out + k);
        k += m;
      } else {
        // At the loop's last sample the next one is the loop's first.
        const float frac = float(uint32_t(pos) >> 8) * 0x1p-24f;
        const float a = float(smp[le]), b = float(smp[ls]);
        out[k] = a + (b - a) * frac;
        pos += inc;
        ++k;
      }
    }
    if (pos >= wrap) {
      pos -= len;
      if (pos >= wrap) pos = start + (pos - start) % len;
    }
  } else if (pos < end) {
    k = int(std::min<uint64_t>(uint64_t(n), (end - pos + inc - 1) / inc));
    pos = interpolate(smp, pos, inc, k, out);
  }
  v.pos = pos;
  for (int j = k; j < n; ++j) out[j] = 0.0f;
  return k;
}

// The block parameters of one voice from the values at the block's start,
// into the group's next lane; then its envelopes and LFOs advance by the
// block.
void voice_params(SfSynth& s, Voice& v, int n, Group& g) {
  const SfRegion& r = *v.region;
  const int lane = g.count++;
  g.voice[lane] = &v;
  if (r.mod_env_to_filter_fc || r.mod_lfo_to_filter_fc) {
    const double fc = r.filter_fc + v.mod.level * r.mod_env_to_filter_fc + v.mod_lfo.level * r.mod_lfo_to_filter_fc;
    if (fc > 13500) {
      v.filter.active = false;
      v.filter.fc = fc;
    } else if (fc != v.filter.fc) {
      g.retune |= 1u << lane;
      g.fc[lane] = fc;
      g.inv_q[lane] = v.filter.inv_q;
    }
  }
  double cents = v.pitch;
  if (r.mod_env_to_pitch || r.mod_lfo_to_pitch || r.vib_lfo_to_pitch)
    cents += v.mod.level * r.mod_env_to_pitch + v.mod_lfo.level * r.mod_lfo_to_pitch +
             v.vib_lfo.level * r.vib_lfo_to_pitch;
  g.cents[lane] = cents;
  g.factor[lane] = v.factor;
  g.db[lane] = r.mod_lfo_to_volume ? v.gain_db + v.mod_lfo.level * r.mod_lfo_to_volume * 0.1f : v.gain_db;
  g.level[lane] = v.vol.level;
  g.pan_l[lane] = v.pan_l;
  g.pan_r[lane] = v.pan_r;

  sf::env_advance(v.vol, n, s.rate);
  if (r.mod_env_to_pitch || r.mod_env_to_filter_fc) sf::env_advance(v.mod, n, s.rate);
  if (r.mod_lfo_to_pitch || r.mod_lfo_to_filter_fc || r.mod_lfo_to_volume) sf::lfo_advance(v.mod_lfo, n);
  if (r.vib_lfo_to_pitch) sf::lfo_advance(v.vib_lfo, n);
}

// 2^x (|x| < 1000) and tan(pi x) (0 <= x < 0.5) by lane, as fast_exp2 and
// tan_pi in sf_voice.h.
template <class DD, class V = hn::Vec<DD>>
HWY_INLINE V exp2_lanes(DD dd, V x) {
  const hn::RebindToUnsigned<DD> du;
  x = hn::Min(hn::Max(x, hn::Set(dd, -1000.0)), hn::Set(dd, 1000.0));
  const V xi = hn::Round(x);
  const V f = hn::Mul(hn::Sub(x, xi), hn::Set(dd, 0.6931471805599453));
  V p = hn::Set(dd, 1.0 / 362880);
  for (double c : {1.0 / 40320, 1.0 / 5040, 1.0 / 720, 1.0 / 120, 1.0 / 24, 1.0 / 6, 1.0 / 2, 1.0, 1.0})
    p = hn::MulAdd(p, f, hn::Set(dd, c));
  // 2^xi: xi + 1023 in the low bits of (xi + 1023 + 2^52), moved to the
  // exponent field.
  const auto bits = hn::ShiftLeft<52>(hn::BitCast(du, hn::Add(xi, hn::Set(dd, 1023.0 + 4503599627370496.0))));
  return hn::Mul(p, hn::BitCast(dd, bits));
}

template <class DD, class V = hn::Vec<DD>>
HWY_INLINE V tan_pi_lanes(DD dd, V x) {
  const auto upper = hn::Gt(x, hn::Set(dd, 0.25));
  const V y = hn::Mul(hn::IfThenElse(upper, hn::Sub(hn::Set(dd, 0.5), x), x), hn::Set(dd, 3.141592653589793));
  const V y2 = hn::Mul(y, y);
  V s = hn::Set(dd, -1.0 / 39916800), c = hn::Set(dd, 1.0 / 479001600);
  for (double k : {1.0 / 362880, -1.0 / 5040, 1.0 / 120, -1.0 / 6, 1.0}) s = hn::MulAdd(s, y2, hn::Set(dd, k));
  for (double k : {-1.0 / 3628800, 1.0 / 40320, -1.0 / 720, 1.0 / 24, -0.5, 1.0}) c = hn::MulAdd(c, y2, hn::Set(dd, k));
  s = hn::Mul(s, y);
  return hn::Div(hn::IfThenElse(upper, c, s), hn::IfThenElse(upper, s, c));
}

// Read steps, gains and the filters whose cut-off moved, for all lanes.
void group_params(SfSynth& s, Group& g) {
  const hn::CappedTag<double, kLanes> dd;
  using V = hn::Vec<decltype(dd)>;
  const size_t N = hn::Lanes(dd);
  for (int lane = g.count; lane < kLanes; ++lane) {
    g.cents[lane] = 0;
    g.factor[lane] = 0;
    g.db[lane] = -100.0f;
    g.level[lane] = g.pan_l[lane] = g.pan_r[lane] = 0.0f;
  }
  HWY_ALIGN double step[kLanes], gain[kLanes];
  for (size_t c = 0; c < kLanes; c += N) {
    // Clamped tuning keeps the step finite, but it can still be absurdly
    // large; more than kMaxStep samples per output frame is noise anyway.
    const V st = hn::Mul(exp2_lanes(dd, hn::Mul(hn::Load(dd, g.cents + c), hn::Set(dd, 1.0 / 1200))),
                         hn::Load(dd, g.factor + c));
    hn::Store(hn::Min(st, hn::Set(dd, sf::kMaxStep)), dd, step + c);
    HWY_ALIGN double db[kLanes];
    for (size_t j = 0; j < N; ++j) db[j] = double(g.db[c + j]);
    // 10^(db / 20) = 2^(db x log2(10) / 20); -100 dB or less is silence.
    const V d = hn::Load(dd, db);
    const V gn = exp2_lanes(dd, hn::Mul(d, hn::Set(dd, 0.16609640474436813)));
    hn::Store(hn::IfThenZeroElse(hn::Le(d, hn::Set(dd, -100.0)), gn), dd, gain + c);
  }
  for (int lane = 0; lane < kLanes; ++lane) {
    const double st = step[lane] < sf::kMaxStep ? step[lane] : sf::kMaxStep;  // NaN too
    g.inc[lane] = std::max<uint64_t>(1, uint64_t(st * 4294967296.0 + 0.5));
    const float level = g.level[lane] * float(gain[lane]) * (1.0f / 32767.0f);
    g.gl[lane] = level * g.pan_l[lane];
    g.gr[lane] = level * g.pan_r[lane];
  }
  if (g.retune) {
    for (int lane = 0; lane < kLanes; ++lane)
      if (!((g.retune >> lane) & 1)) g.fc[lane] = 0, g.inv_q[lane] = 1;
    HWY_ALIGN double co[5][kLanes];  // c, a0, a1, b1, b2
    for (size_t c = 0; c < kLanes; c += N) {
      const V ratio = hn::Mul(exp2_lanes(dd, hn::Mul(hn::Load(dd, g.fc + c), hn::Set(dd, 1.0 / 1200))),
                              hn::Set(dd, 8.176 / s.rate));
      // (See kFilterMargin.)
      const V k = hn::Max(tan_pi_lanes(dd, hn::Min(ratio, hn::Set(dd, 0.49))), hn::Set(dd, sf::kFilterMinK));
      const V kk = hn::Mul(k, k);
      const V iq = hn::Max(hn::Load(dd, g.inv_q + c), hn::Div(hn::Set(dd, sf::kFilterMargin / 2), k));
      const V kq = hn::Mul(k, iq);
      const V one = hn::Set(dd, 1.0);
      const V nn = hn::Div(one, hn::Add(hn::Add(one, kq), kk));
      const V a0 = hn::Mul(kk, nn);
      hn::Store(ratio, dd, co[0] + c);
      hn::Store(a0, dd, co[1] + c);
      hn::Store(hn::Add(a0, a0), dd, co[2] + c);
      hn::Store(hn::Mul(hn::Mul(hn::Set(dd, 2.0), hn::Sub(kk, one)), nn), dd, co[3] + c);
      hn::Store(hn::Mul(hn::Add(hn::Sub(one, kq), kk), nn), dd, co[4] + c);
    }
    for (int lane = 0; lane < g.count; ++lane) {
      if (!((g.retune >> lane) & 1)) continue;
      sf::Filter& f = g.voice[lane]->filter;
      f.fc = g.fc[lane];
      f.active = co[0][lane] < 0.499;
      if (!f.active) continue;
      f.a0 = float(co[1][lane]);
      f.a1 = float(co[2][lane]);
      f.b1 = float(co[3][lane]);
      f.b2 = float(co[4][lane]);
    }
  }
  for (int lane = 0; lane < kLanes; ++lane) {
    if (lane >= g.count) {
      g.filtered[lane] = 0;
      g.a0[lane] = g.a1[lane] = g.b1[lane] = g.b2[lane] = g.z1[lane] = g.z2[lane] = 0.0f;
      continue;
    }
    const sf::Filter& f = g.voice[lane]->filter;
    g.filtered[lane] = f.active ? -1 : 0;
    g.a0[lane] = f.a0;
    g.a1[lane] = f.a1;
    g.b1[lane] = f.b1;
    g.b2[lane] = f.b2;
    g.z1[lane] = f.z1;
    g.z2[lane] = f.z2;
  }
}

// Transposes the N x N block x (N = 1, 4 or 8 lanes): x[j] lane i becomes
// x[i] lane j.
template <class DF, class VF>
HWY_INLINE void transpose(DF d, VF* x) {
#if HWY_TARGET != HWY_SCALAR  // one lane: nothing to do
  constexpr size_t N = hn::MaxLanes(d);
  static_assert(N == 4 || N == 8, "four or eight lanes");
  {
    const hn::Repartition<double, DF> d64;
    // Pairs of rows interleaved by 32 bits, then pairs of those by 64 bits:
    // within each group of four lanes that is a 4 x 4 transpose.
    VF t[N], u[N];
    for (size_t j = 0; j < N; j += 2) {
      t[j] = hn::InterleaveLower(d, x[j], x[j + 1]);
      t[j + 1] = hn::InterleaveUpper(d, x[j], x[j + 1]);
    }
    for (size_t j = 0; j < N; j += 4) {
      for (size_t h = 0; h < 2; ++h) {
        const auto lo = hn::BitCast(d64, t[j + h]), hi = hn::BitCast(d64, t[j + h + 2]);
        u[j + 2 * h] = hn::BitCast(d, hn::InterleaveLower(d64, lo, hi));
        u[j + 2 * h + 1] = hn::BitCast(d, hn::InterleaveUpper(d64, lo, hi));
      }
    }
    if constexpr (N == 4) {
      for (size_t j = 0; j < 4; ++j) x[j] = u[j];
    } else {
      // Eight lanes: the two 4 x 4 halves of rows 0-3 and 4-7 swap places.
      for (size_t j = 0; j < 4; ++j) {
        x[j] = hn::ConcatLowerLower(d, u[j + 4], u[j]);
        x[j + 4] = hn::ConcatUpperUpper(d, u[j + 4], u[j]);
      }
    }
  }
#else
  (void)d;
  (void)x;
#endif
}

// Renders a group: its parameters, each voice's input, then the filters and
// the mix into `mix`. Returns through `ended` the voices that end with this
// block.
void group_render(SfSynth& s, Group& g, int n, Mix& mix, Voice** ended, int& ends) {
  group_params(s, g);
  for (int lane = 0; lane < kLanes; ++lane) {
    if (lane >= g.count) {
      g.live[lane] = 0;
      std::fill_n(g.in[lane], kBlock, 0.0f);
      continue;
    }
    Voice& v = *g.voice[lane];
    g.live[lane] = voice_input(s.data->samples, v, g.inc[lane], n, g.in[lane]);
    if (g.live[lane] < n || v.vol.segment == sf::kDone) ended[ends++] = &v;
  }

  const hn::CappedTag<float, kLanes> d;
  const hn::RebindToSigned<decltype(d)> di;
  constexpr size_t N = hn::MaxLanes(d);
  using VF = hn::Vec<decltype(d)>;
  bool any_filter = false;
  for (int lane = 0; lane < g.count; ++lane) any_filter |= g.filtered[lane] != 0;
  for (size_t c = 0; c < kLanes; c += N) {
    const auto gl = hn::Load(d, g.gl + c), gr = hn::Load(d, g.gr + c);
    const auto live = hn::Load(di, g.live + c);
    const auto filtered = hn::RebindMask(d, hn::MaskFromVec(hn::Load(di, g.filtered + c)));
    const auto a0 = hn::Load(d, g.a0 + c), a1 = hn::Load(d, g.a1 + c);
    const auto b1 = hn::Load(d, g.b1 + c), b2 = hn::Load(d, g.b2 + c);
    auto z1 = hn::Load(d, g.z1 + c), z2 = hn::Load(d, g.z2 + c);
    for (int k0 = 0; k0 < n; k0 += int(N)) {
      // N samples of N voices, turned from a row per voice into a vector per
      // sample.
      VF x[N];
      for (size_t j = 0; j < N; ++j) x[j] = hn::Load(d, g.in[c + j] + k0);
      transpose(d, x);
      for (int j = 0; j < int(N) && k0 + j < n; ++j) {
        const int k = k0 + j;
        VF out = x[j];
        if (any_filter) {
          // out = a0 x + z1; z1 = a1 x + z2 - b1 out; z2 = a0 x - b2 out
          const VF y = hn::MulAdd(a0, out, z1);
          z1 = hn::NegMulAdd(b1, y, hn::MulAdd(a1, out, z2));
          z2 = hn::NegMulAdd(b2, y, hn::Mul(a0, out));
          out = hn::IfThenElse(filtered, y, out);
        }
        // A voice whose sample ended in this block adds nothing after it.
        out = hn::IfThenElseZero(hn::RebindMask(d, hn::Lt(hn::Set(di, k), live)), out);
        hn::Store(hn::MulAdd(out, gl, hn::Load(d, mix.left[k] + c)), d, mix.left[k] + c);
        hn::Store(hn::MulAdd(out, gr, hn::Load(d, mix.right[k] + c)), d, mix.right[k] + c);
      }
    }
    hn::Store(z1, d, g.z1 + c);
    hn::Store(z2, d, g.z2 + c);
  }
  // The filter state carries on where the filter ran; elsewhere it is left
  // as it was.
  for (int lane = 0; lane < g.count; ++lane) {
    if (!g.filtered[lane]) continue;
    g.voice[lane]->filter.z1 = g.z1[lane];
    g.voice[lane]->filter.z2 = g.z2[lane];
  }
  g.count = 0;
  g.retune = 0;
}

void RenderVoices(SfSynth& s, float* buf, int frames) {
  std::memset(buf, 0, sizeof(float) * 2 * size_t(frames));
  const hn::CappedTag<float, kLanes> d;
  const size_t N = hn::Lanes(d);
  Group g;
  Mix mix;
  Voice* ended[sf::kVoices];
  for (int done = 0; done < frames; done += kBlock) {
    const int n = std::min(kBlock, frames - done);
    for (int k = 0; k < n; ++k)
      for (size_t c = 0; c < kLanes; c += N) {
        hn::Store(hn::Zero(d), d, mix.left[k] + c);
        hn::Store(hn::Zero(d), d, mix.right[k] + c);
      }
    int ends = 0;
    bool any = false;
    for (Voice& v : s.voices) {
      if (v.preset < 0) continue;
      any = true;
      voice_params(s, v, n, g);
      if (g.count == kLanes) group_render(s, g, n, mix, ended, ends);
    }
    if (!any) break;
    if (g.count) group_render(s, g, n, mix, ended, ends);
    float* out = buf + 2 * done;
    for (int k = 0; k < n; ++k) {
      auto l = hn::Load(d, mix.left[k]), r = hn::Load(d, mix.right[k]);
      for (size_t c = N; c < kLanes; c += N) {
        l = hn::Add(l, hn::Load(d, mix.left[k] + c));
        r = hn::Add(r, hn::Load(d, mix.right[k] + c));
      }
      out[2 * k] = hn::GetLane(hn::SumOfLanes(d, l));
      out[2 * k + 1] = hn::GetLane(hn::SumOfLanes(d, r));
    }
    for (int e = 0; e < ends; ++e) {
      ended[e]->preset = -1;
      ended[e]->region = nullptr;
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace tessel3
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessel3 {
HWY_EXPORT(RenderVoices);

void sf_render_voices(SfSynth& s, float* buf, int frames) { HWY_DYNAMIC_DISPATCH(RenderVoices)(s, buf, frames); }
}  // namespace tessel3
#endif
