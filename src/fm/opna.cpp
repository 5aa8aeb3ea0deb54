#include "fm/opna.h"

#include <algorithm>
#include <bit>
#include <cmath>

// Two timing details of the envelope are pinned down here because the output
// depends on them:
//  - The envelope counter is incremented first on every FM clock (by 1, or by
//    2 when its low two bits are 2), and the envelope steps on the clocks whose
//    counter, after that increment, has its low two bits 0. The stepping
//    operators then use that same (incremented) counter value.
//  - A decay passes to sustain when its attenuation is at or beyond the
//    sustain level (e >= sl), and an attack passes to decay when its
//    attenuation is exactly 0; both transitions are tested at the start of an
//    envelope step, before the rate for the step is chosen.
// The LFO advances exactly as its counter rule states (the low byte counts up
// to the rate's limit, then the high part steps and the low byte restarts at
// 2), which sets the LFO frequencies.

namespace tessel3 {

namespace {

struct Tables {
  std::array<uint16_t, 1024> wave{};
  std::array<uint16_t, 256> power{};
  // The output step of an operator as two lookups: wave_index[i] is the
  // wave entry with its sign moved to bit 13 (8192 + attenuation for negative
  // entries), and signed_mag[a + wave_index[i]] is, for a = 4 x attenuation
  // (at most 4096), the signed amplitude P[u & 0xFF] >> (u >> 8) with
  // u = a + (entry AND 0x7FFF), or 0 when u exceeds 4095.
  std::array<uint16_t, 1024> wave_index{};
  std::array<int16_t, 16384> signed_mag{};
  Tables() {
    const double pi = std::acos(-1.0);
    uint16_t s[256];
    for (int j = 0; j < 256; ++j) {
      double v = -std::log2(std::sin((j + 0.5) * pi / 512.0)) * 256.0;
      s[j] = uint16_t(std::lround(v));
    }
    for (int i = 0; i < 1024; ++i) {
      int q = (i >> 8) & 3;
      int j = (q == 0 || q == 2) ? (i & 0xFF) : 255 - (i & 0xFF);
      wave[i] = uint16_t(s[j] | (i >= 512 ? 0x8000 : 0));
    }
    for (int k = 0; k < 256; ++k) {
      power[k] = uint16_t(4 * std::lround(std::exp2((255 - k) / 256.0) * 1024.0));
    }
    for (int i = 0; i < 1024; ++i) wave_index[i] = uint16_t((wave[i] & 0x7FFF) + ((wave[i] & 0x8000) ? 8192 : 0));
    for (uint32_t u = 0; u < 8192; ++u) {
      const int16_t m = u > 4095 ? 0 : int16_t(power[u & 0xFF] >> (u >> 8));
      signed_mag[u] = m;
      signed_mag[u + 8192] = int16_t(-m);
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

constexpr uint16_t kSsgAmp[32] = {0,    32,   78,   141,  178,  222,   262,   306,
                                  369,  441,  509,  585,  701,  836,   965,   1112,
                                  1334, 1595, 1853, 2146, 2576, 3081,  3576,  4135,
                                  5000, 6006, 7023, 8155, 9963, 11976, 14132, 16382};

constexpr uint8_t kDetune[32][4] = {
    {0, 0, 1, 2},  {0, 0, 1, 2},  {0, 0, 1, 2},   {0, 0, 1, 2},   {0, 1, 2, 2},   {0, 1, 2, 3},
    {0, 1, 2, 3},  {0, 1, 2, 3},  {0, 1, 2, 4},   {0, 1, 3, 4},   {0, 1, 3, 4},   {0, 1, 3, 5},
    {0, 2, 4, 5},  {0, 2, 4, 6},  {0, 2, 4, 6},   {0, 2, 5, 7},   {0, 2, 5, 8},   {0, 3, 6, 8},
    {0, 3, 6, 9},  {0, 3, 7, 10}, {0, 4, 8, 11},  {0, 4, 8, 12},  {0, 4, 9, 13},  {0, 5, 10, 14},
    {0, 5, 11, 16}, {0, 6, 12, 17}, {0, 6, 13, 19}, {0, 7, 14, 20}, {0, 8, 16, 22}, {0, 8, 16, 22},
    {0, 8, 16, 22}, {0, 8, 16, 22}};

constexpr std::array<uint32_t, 64> make_inc() {
  std::array<uint32_t, 64> t{};
  t[0] = t[1] = 0;
  for (int r = 2; r <= 5; ++r) t[r] = 0x10101010;
  t[6] = t[7] = 0x11101110;
  constexpr uint32_t mid[4] = {0x10101010, 0x10111010, 0x11101110, 0x11111110};
  for (int r = 8; r <= 47; ++r) t[r] = mid[r & 3];
  constexpr uint32_t high[12] = {0x11111111, 0x21112111, 0x21212121, 0x22212221,
                                 0x22222222, 0x42224222, 0x42424242, 0x44424442,
                                 0x44444444, 0x84448444, 0x84848484, 0x88848884};
  for (int r = 48; r <= 59; ++r) t[r] = high[r - 48];
  for (int r = 60; r <= 63; ++r) t[r] = 0x88888888;
  return t;
}
constexpr std::array<uint32_t, 64> kInc = make_inc();

constexpr uint8_t kPmShift[8][8] = {
    {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77},
    {0x77, 0x77, 0x77, 0x77, 0x72, 0x72, 0x72, 0x72},
    {0x77, 0x77, 0x77, 0x72, 0x72, 0x72, 0x17, 0x17},
    {0x77, 0x77, 0x72, 0x72, 0x17, 0x17, 0x12, 0x12},
    {0x77, 0x77, 0x72, 0x17, 0x17, 0x17, 0x12, 0x07},
    {0x77, 0x77, 0x17, 0x12, 0x07, 0x07, 0x02, 0x01},
    {0x77, 0x77, 0x17, 0x12, 0x07, 0x07, 0x02, 0x01},
    {0x77, 0x77, 0x17, 0x12, 0x07, 0x07, 0x02, 0x01}};

constexpr uint8_t kLfoMax[8] = {109, 78, 72, 68, 63, 45, 9, 6};
constexpr uint16_t kAlg[8] = {53, 58, 100, 113, 305, 787, 769, 896};
constexpr uint8_t kAmShift[4] = {7, 3, 1, 0};

// The output stage spells each algorithm out as straight-line code; these
// checks tie that code to the algorithm words. Per word: operator 2's input
// (bit 0), operator 3's input (bits 1-3), operator 4's input (bits 4-6) as
// indexes into (0, o1, o2, o3, 0, o1+o2, o1+o3, o2+o3), and bits 7-9 adding
// operators 1-3 to the output.
constexpr bool alg_is(int a, int in2, int in3, int in4, int outs) {
  return (kAlg[a] & 1) == in2 && ((kAlg[a] >> 1) & 7) == in3 && ((kAlg[a] >> 4) & 7) == in4 &&
         (kAlg[a] >> 7) == outs;
}
static_assert(alg_is(0, 1, 2, 3, 0) && alg_is(1, 0, 5, 3, 0) && alg_is(2, 0, 2, 6, 0) &&
              alg_is(3, 1, 0, 7, 0) && alg_is(4, 1, 0, 3, 2) && alg_is(5, 1, 1, 1, 6) &&
              alg_is(6, 1, 0, 0, 6) && alg_is(7, 0, 0, 0, 7));

inline int32_t clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }

inline void update_att(OpnaChip::Operator& o) {
  o.att4 = o.env > 896 ? 4096 : 4 * std::min(o.env + o.tl8, 1023);
}

inline uint32_t phase_step(uint32_t fnum2, uint32_t bf, int32_t detune, uint32_t mul2) {
  uint32_t f = ((fnum2 << (bf >> 11)) >> 2);
  return ((uint32_t(int32_t(f) + detune) & 0x1FFFF) * mul2) >> 1;
}

}  // namespace

std::span<const uint16_t, 1024> opna_wave_table() { return tables().wave; }
std::span<const uint16_t, 256> opna_power_table() { return tables().power; }
std::span<const uint16_t, 32> opna_ssg_amp_table() { return std::span<const uint16_t, 32>(kSsgAmp); }

OpnaChip::OpnaChip() {
  for (int c = 0; c < 6; ++c) {
    int base = (c / 3) * 12 + (c % 3);
    channels_[c].ops[0] = uint8_t(base);
    channels_[c].ops[1] = uint8_t(base + 6);
    channels_[c].ops[2] = uint8_t(base + 3);
    channels_[c].ops[3] = uint8_t(base + 9);
    channels_[c].reg = uint16_t((c / 3) * 0x100 + (c % 3));
  }
  chip_reset();
}

void OpnaChip::chip_reset() {
  for (auto& o : ops_) o = Operator{};
  phase_.fill(0);
  step_now_.fill(0);
  pm_ops_ = 0;
  for (auto& c : channels_) c.history0 = c.history1 = c.last_op1 = 0;
  latch_ = 0;
  regs_.fill(0);
  for (uint16_t r : {0xB4, 0xB5, 0xB6, 0x1B4, 0x1B5, 0x1B6}) regs_[r] = 0xC0;
  mode_ = 0;
  ssg_regs_.fill(0);
  sample_counter_ = 0;
  fm_phase_ = 0;
  lfo_counter_ = 0;
  lfo_am_ = lfo_pm_ = 0;
  env_counter_ = 0;
  modified_ = true;
  refresh_counter_ = 0;
  active_mask_ = 0;
  out_left_ = out_right_ = 0;
  tone_counter_.fill(0);
  tone_state_.fill(0);
  noise_counter_ = 0;
  // A zero shift register would never leave zero, so the noise generator is
  // seeded with 1. The music never enables noise, so the output is unaffected.
  noise_ = 1;
  env_count_ssg_ = 0;
  env_hold_ = true;
  env_attack_ = false;
  env_step_ = 31;
  last_ssg_ = 0;
  ssg_update_amps();
}

void OpnaChip::chip_write(uint32_t offset, uint8_t value) {
  switch (offset & 3) {
    case 0:
      latch_ = value;
      break;
    case 2:
      latch_ = uint16_t(0x100 | value);
      break;
    case 1:
    case 3:
      // The data port writes through whatever address is latched.
      if (latch_ < 0x100) {
        if (latch_ < 0x10) {
          ssg_write(uint8_t(latch_), value);
        } else if (latch_ < 0x20) {
          // rhythm / ADPCM registers: not part of this model
        } else if (latch_ == 0x29) {
          mode_ = value;
        } else {
          fm_write(latch_, value);
        }
      } else if (latch_ >= 0x111) {
        fm_write(latch_, value);
      }
      break;
  }
}

void OpnaChip::ssg_write(uint8_t reg, uint8_t value) {
  ssg_regs_[reg & 0x0F] = value;
  if ((reg & 0x0F) == 0x0D) {
    // Restart the hardware envelope with the new shape.
    env_count_ssg_ = 0;
    env_step_ = 0;
    env_hold_ = false;
    env_attack_ = (value & 4) != 0;
  }
  ssg_update_amps();
}

void OpnaChip::fm_write(uint16_t reg, uint8_t value) {
  modified_ = true;
  const uint16_t port = reg & 0x100;
  const uint8_t r = uint8_t(reg);
  if (r >= 0xA0 && r <= 0xAF && (r & 3) != 3) {
    uint16_t latch_reg = uint16_t(port | (0xB8 + ((r >> 3) & 1)));
    if (r & 4) {
      regs_[latch_reg] = uint8_t(value | 0x80);
    } else {
      uint8_t pending = regs_[latch_reg];
      if (pending & 0x80) {
        regs_[reg] = value;
        regs_[reg | 4] = pending & 0x3F;
        regs_[latch_reg] = 0;
      }
    }
    return;
  }
  if (r >= 0xB8 && r <= 0xBF) return;
  regs_[reg] = value;
  if (reg == 0x28 && (value & 3) != 3) {
    int c = (value & 3) + 3 * ((value >> 2) & 1);
    for (int k = 0; k < 4; ++k) ops_[4 * c + k].key_req = ((value >> (4 + k)) & 1) != 0;
  }
}

void OpnaChip::refresh() {
  const bool lfo_on = (regs_[0x22] & 8) != 0;
  active_mask_ = 0;
  pm_ops_ = 0;
  for (int c = 0; c < 6; ++c) {
    Channel& ch = channels_[c];
    const uint16_t co = ch.reg;
    const uint32_t bf = (uint32_t(regs_[0xA4 + co] & 0x3F) << 8) | regs_[0xA0 + co];
    const uint32_t bit = (0xFE80u >> ((bf >> 7) & 0xF)) & 1;
    const uint32_t kc = ((bf >> 10) << 1) + bit;
    const bool pm = lfo_on && (regs_[0xB4 + co] & 7) != 0;
    const uint8_t fbalg = regs_[0xB0 + co];
    ch.alg = fbalg & 7;
    ch.fb_shift = (fbalg >> 3) & 7 ? uint8_t(10 - ((fbalg >> 3) & 7)) : 0;
    ch.pan = regs_[0xB4 + co];
    ch.am_shift = kAmShift[(regs_[0xB4 + co] >> 4) & 3];
    for (int k = 0; k < 4; ++k) {
      const int n = ch.ops[k];
      Operator& o = ops_[4 * c + k];
      const uint16_t r = uint16_t((n % 12) % 3 + 4 * ((n % 12) / 3) + (n >= 12 ? 0x100 : 0));
      const uint8_t dtml = regs_[0x30 + r];
      const uint8_t dt = (dtml >> 4) & 7;
      const uint8_t ml = dtml & 0x0F;
      int32_t d = kDetune[kc][dt & 3];
      if (dt & 4) d = -d;
      o.bf = uint16_t(bf);
      o.detune = d;
      o.mul2 = ml ? ml * 2u : 1u;
      o.step = pm ? kLfoStep : phase_step((bf & 0x7FF) * 2, bf, d, o.mul2);
      step_now_[4 * c + k] = o.step;
      if (o.step == kLfoStep) pm_ops_ |= 1u << (4 * c + k);
      o.tl8 = (regs_[0x40 + r] & 0x7F) * 8;
      uint32_t sl = (regs_[0x80 + r] >> 4) & 0x0F;
      if (sl == 15) sl = 31;
      o.sl = int32_t(sl * 32);
      const uint8_t ksar = regs_[0x50 + r];
      const uint32_t ks = kc >> (3 - (ksar >> 6));
      auto rate = [&](uint32_t v) -> uint8_t { return v ? uint8_t(std::min(2 * v + ks, 63u)) : 0; };
      o.rate[kAttack] = rate(ksar & 0x1F);
      o.rate[kDecay] = rate(regs_[0x60 + r] & 0x1F);
      o.rate[kSustain] = rate(regs_[0x70 + r] & 0x1F);
      o.rate[kRelease] = uint8_t(std::min(4u * (regs_[0x80 + r] & 0x0F) + 2 + ks, 63u));
      o.am = (regs_[0x60 + r] & 0x80) != 0;
      // Key changes.
      if (o.key_req != o.key) {
        o.key = o.key_req;
        if (o.key) {
          if (o.state != kAttack) o.state = kAttack;
          phase_[4 * c + k] = 0;
          if (o.rate[kAttack] >= 62) o.env = 0;
        } else {
          o.state = kRelease;
        }
      }
      update_att(o);
    }
    for (int k = 0; k < 4; ++k) {
      const Operator& o = ops_[4 * c + k];
      if (o.env < 896 || o.state != kRelease) active_mask_ |= 1u << c;
    }
  }
}

void OpnaChip::fm_clock() {
  // 1. Refresh the cached operator values after writes, and regularly anyway.
  if (modified_ || refresh_counter_ > 4095) {
    modified_ = false;
    refresh_counter_ = 0;
    refresh();
  } else {
    ++refresh_counter_;
  }

  // 2. Envelope counter.
  env_counter_ += ((env_counter_ & 3) == 2) ? 2 : 1;
  const bool env_tick = (env_counter_ & 3) == 0;

  // 3. LFO.
  int32_t am_offset = 0;
  if (!(regs_[0x22] & 8)) {
    lfo_counter_ = 0;
    lfo_am_ = 0;
    lfo_pm_ = 0;
  } else {
    const uint32_t before = lfo_counter_;
    const uint32_t s = before & 0xFF;
    lfo_counter_ = before + 1;
    if (s >= kLfoMax[regs_[0x22] & 7]) lfo_counter_ = (before & ~0xFFu) + 0x102;
    const uint32_t h = (lfo_counter_ >> 8) & 0xFF;
    lfo_am_ = int32_t((h & 0x40) ? (h & 0x3F) : (~h & 0x3F));
    int32_t pm = int32_t((h >> 2) & 7);
    if (h & 0x20) pm ^= 7;
    if (h & 0x40) pm = -pm;
    lfo_pm_ = pm;
    am_offset = 2 * lfo_am_;
  }

  // An operator in release at full attenuation stays silent until it is keyed
  // on again, and keying on resets its phase: its envelope and phase need no
  // work until then.
  auto silent = [](const Operator& o) { return o.state == kRelease && o.env == 0x3FF; };

  // 5. Envelope steps (every third FM clock).
  if (env_tick) {
    const uint32_t env_base = env_counter_ >> 2;
    for (Operator& o : ops_) {
      if (silent(o)) continue;
      if (o.state == kAttack && o.env == 0) o.state = kDecay;
      if (o.state == kDecay && o.env >= o.sl) o.state = kSustain;
      const uint32_t R = o.rate[o.state];
      const uint32_t cp = env_base << (R >> 2);
      if (cp & 0x7FF) continue;
      const uint32_t sel = (cp >> (R < 48 ? 11 : (R >> 2))) & 7;
      const int32_t inc = int32_t((kInc[R] >> (4 * sel)) & 0xF);
      if (o.state == kAttack) {
        if (R < 62) o.env += (inc * -(o.env + 1)) >> 4;
      } else {
        o.env += inc;
        if (o.env >= 0x400) o.env = 0x3FF;
      }
      update_att(o);
    }
  }

  // 4. Phases. Steps that follow the LFO are computed for this clock first.
  // (Silent operators advance too; that is harmless, as keying on resets the
  // phase.)
  for (uint32_t m = pm_ops_; m; m &= m - 1) {
    const int i = std::countr_zero(m);
    const Operator& o = ops_[i];
    const uint32_t pms = regs_[0xB4 + channels_[i / 4].reg] & 7;
    const uint32_t apm = uint32_t(lfo_pm_ < 0 ? -lfo_pm_ : lfo_pm_);
    const uint8_t t = kPmShift[pms][apm];
    const uint32_t f7 = (o.bf >> 4) & 0x7F;
    const int32_t shift_up = pms > 5 ? int32_t(pms - 5) : 0;
    int32_t adj = int32_t((((f7 >> (t & 0xF)) + (f7 >> (t >> 4))) << shift_up) >> 2);
    if (lfo_pm_ < 0) adj = -adj;
    const uint32_t fp = uint32_t(int32_t((o.bf & 0x7FF) * 2) + adj) & 0xFFF;
    step_now_[i] = phase_step(fp, o.bf, o.detune, o.mul2);
  }
  for (int i = 0; i < 24; ++i) phase_[i] += step_now_[i];

  // 6. Output.
  const Tables& tb = tables();
  const uint16_t* widx = tb.wave_index.data();
  const int16_t* smag = tb.signed_mag.data();
  const uint32_t enabled = (mode_ & 0x80) ? 0x3F : 0x07;
  int32_t left = 0, right = 0;
  for (int c = 0; c < 6; ++c) {
    Channel& ch = channels_[c];
    ch.history0 = ch.history1;
    ch.history1 = ch.last_op1;
    if (!((active_mask_ & enabled) >> c & 1)) continue;
    const Operator* op = &ops_[4 * c];
    const uint32_t* ph = &phase_[4 * c];
    // 4 x attenuation of each operator for this clock (AM only where enabled).
    int32_t at[4] = {op[0].att4, op[1].att4, op[2].att4, op[3].att4};
    const int32_t am = am_offset >> ch.am_shift;
    if (am) {
      for (int k = 0; k < 4; ++k)
        if (op[k].am) at[k] = op[k].env > 896 ? 4096 : 4 * std::min(op[k].env + am + op[k].tl8, 1023);
    }
    auto value = [&](int k, int32_t x) -> int32_t {
      return smag[at[k] + widx[((ph[k] >> 10) + uint32_t(x)) & 0x3FF]];
    };
    const int32_t x1 = ch.fb_shift ? (ch.history0 + ch.history1) >> ch.fb_shift : 0;
    const int32_t o1 = value(0, x1);
    ch.last_op1 = o1;
    if (!(ch.pan & 0xC0)) continue;
    // The connections of the eight algorithms (see kAlg): modulation inputs
    // are halved sums of earlier operators, outputs halved operator values.
    // Every operator value lies within +-8168, so the channel sum of at most
    // four halved values never needs clamping.
    int32_t o2, o3, o4, r;
    switch (ch.alg) {
      case 0:
        o2 = value(1, o1 >> 1);
        o3 = value(2, o2 >> 1);
        o4 = value(3, o3 >> 1);
        r = o4 >> 1;
        break;
      case 1:
        o2 = value(1, 0);
        o3 = value(2, (o1 + o2) >> 1);
        o4 = value(3, o3 >> 1);
        r = o4 >> 1;
        break;
      case 2:
        o2 = value(1, 0);
        o3 = value(2, o2 >> 1);
        o4 = value(3, (o1 + o3) >> 1);
        r = o4 >> 1;
        break;
      case 3:
        o2 = value(1, o1 >> 1);
        o3 = value(2, 0);
        o4 = value(3, (o2 + o3) >> 1);
        r = o4 >> 1;
        break;
      case 4:
        o2 = value(1, o1 >> 1);
        o3 = value(2, 0);
        o4 = value(3, o3 >> 1);
        r = (o4 >> 1) + (o2 >> 1);
        break;
      case 5:
        o2 = value(1, o1 >> 1);
        o3 = value(2, o1 >> 1);
        o4 = value(3, o1 >> 1);
        r = (o4 >> 1) + (o2 >> 1) + (o3 >> 1);
        break;
      case 6:
        o2 = value(1, o1 >> 1);
        o3 = value(2, 0);
        o4 = value(3, 0);
        r = (o4 >> 1) + (o2 >> 1) + (o3 >> 1);
        break;
      default:
        o2 = value(1, 0);
        o3 = value(2, 0);
        o4 = value(3, 0);
        r = (o4 >> 1) + (o1 >> 1) + (o2 >> 1) + (o3 >> 1);
        break;
    }
    if (ch.pan & 0x80) left += r;
    if (ch.pan & 0x40) right += r;
  }
  out_left_ = clamp16(left);
  out_right_ = clamp16(right);
}

void OpnaChip::ssg_envelope_segment_end() {
  const uint8_t shape = ssg_regs_[0x0D];
  if (!(shape & 8)) {
    env_hold_ = true;
    env_attack_ = false;
  } else if (shape & 1) {
    env_hold_ = true;
    if (shape & 2) env_attack_ = !env_attack_;
  } else if (shape & 2) {
    env_attack_ = !env_attack_;
  }
  env_step_ = env_hold_ ? 31 : 0;
}

void OpnaChip::ssg_update_amps() {
  const uint8_t mixer = ssg_regs_[7];
  for (int s = 0; s < 3; ++s) {
    ssg_period_[s] = (uint32_t(ssg_regs_[2 * s + 1] & 0x0F) << 8) | ssg_regs_[2 * s];
    tone_off_[s] = (mixer >> s) & 1;
    noise_off_[s] = (mixer >> (s + 3)) & 1;
    const uint8_t vr = ssg_regs_[8 + s];
    const uint32_t v = vr & 0x0F;
    ssg_amp_[s] = (vr & 0x10) ? -1 : int32_t(kSsgAmp[2 * v + (v != 0 ? 1 : 0)]);
  }
  env_amp_ = kSsgAmp[(env_attack_ ? env_step_ : 31 - env_step_) & 31];
  noise_period_ = ssg_regs_[6] & 0x1Fu;
  env_period_ = (uint32_t(ssg_regs_[0x0C]) << 8) | ssg_regs_[0x0B];
  noise_used_ = (mixer & 0x38) != 0x38;
  env_used_ = ssg_amp_[0] < 0 || ssg_amp_[1] < 0 || ssg_amp_[2] < 0;
  for (int s = 0; s < 3; ++s) tone_heard_[s] = !tone_off_[s] && ssg_amp_[s] != 0;
  ssg_recompute_sum();
}

}  // namespace tessel3
