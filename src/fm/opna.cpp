#include "fm/opna.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "fm/opna_tables.h"

// Two timing details of the envelope are pinned down here because the output
// depends on them:
//  - The envelope counter is incremented first on every FM clock (by 1, or by
//    2 when its low two bits are 2), and the envelope steps on the clocks whose
//    counter, after that increment, has its low two bits 0. The stepping
//    operators then use that same (incremented) counter value. (Between
//    steps nothing reads it, so it moves by 4 on the stepping clocks.)
//  - A decay passes to sustain when its attenuation is at or beyond the
//    sustain level (e >= sl), and an attack passes to decay when its
//    attenuation is exactly 0; both transitions are tested at the start of an
//    envelope step, before the rate for the step is chosen.
// The LFO advances exactly as its counter rule states (the low byte counts up
// to the rate's limit, then the high part steps and the low byte restarts at
// 2), which sets the LFO frequencies.

namespace tessel3 {

namespace {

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

// The output stage (opna_fm.cpp) spells each algorithm out as straight-line
// code; these
// checks tie that code to the algorithm words. Per word: operator 2's
// input (bit 0), operator 3's input (bits 1-3), operator 4's input (bits 4-6) as
// indexes into (0, o1, o2, o3, 0, o1+o2, o1+o3, o2+o3), and bits 7-9 adding
// operators 1-3 to the output.
constexpr bool alg_is(int a, int in2, int in3, int in4, int outs) {
  return (kAlg[a] & 1) == in2 && ((kAlg[a] >> 1) & 7) == in3 && ((kAlg[a] >> 4) & 7) == in4 &&
         (kAlg[a] >> 7) == outs;
}
static_assert(alg_is(0, 1, 2, 3, 0) && alg_is(1, 0, 5, 3, 0) && alg_is(2, 0, 2, 6, 0) &&
              alg_is(3, 1, 0, 7, 0) && alg_is(4, 1, 0, 3, 2) && alg_is(5, 1, 1, 1, 6) &&
              alg_is(6, 1, 0, 0, 6) && alg_is(7, 0, 0, 0, 7));

inline uint32_t phase_step(uint32_t fnum2, uint32_t bf, int32_t detune, uint32_t mul2) {
  uint32_t f = ((fnum2 << (bf >> 11)) >> 2);
  return ((uint32_t(int32_t(f) + detune) & 0x1FFFF) * mul2) >> 1;
}

// The SSG's tone, noise and envelope generators are counters that count SSG
// clocks and fire when the incremented count reaches a limit, then restart
// at 0. From count c, the next firing is this many clocks away:
inline uint64_t clocks_to_fire(uint32_t c, uint32_t limit) { return c + 1 >= limit ? 1 : limit - c; }

// Runs such a counter over d clocks; returns how often it fired.
inline uint64_t run_counter(uint32_t& c, uint32_t limit, uint64_t d) {
  const uint64_t first = clocks_to_fire(c, limit);
  if (d < first) {
    c += uint32_t(d);
    return 0;
  }
  const uint64_t per = std::max(limit, 1u);
  const uint64_t rest = d - first;
  c = uint32_t(rest % per);
  return 1 + rest / per;
}

// One step of the 17-bit noise shift register. The step is linear over
// GF(2), so k steps are the k-th power of its matrix; powers 2^j are kept as
// the images of the 17 unit vectors.
inline uint32_t noise_step(uint32_t n) { return (n ^ (((n ^ (n >> 3)) & 1) << 17)) >> 1; }

struct NoiseJumps {
  uint32_t cols[64][17];
  NoiseJumps() {
    for (int b = 0; b < 17; ++b) cols[0][b] = noise_step(1u << b);
    for (int j = 1; j < 64; ++j)
      for (int b = 0; b < 17; ++b) cols[j][b] = apply(j - 1, apply(j - 1, 1u << b));
  }
  uint32_t apply(int j, uint32_t n) const {
    uint32_t r = 0;
    for (int b = 0; b < 17; ++b)
      if ((n >> b) & 1) r ^= cols[j][b];
    return r;
  }
};

uint32_t noise_steps(uint32_t n, uint64_t k) {
  if (k <= 64) {
    for (; k; --k) n = noise_step(n);
    return n;
  }
  static const NoiseJumps jumps;
  for (int j = 0; k; ++j, k >>= 1)
    if (k & 1) n = jumps.apply(j, n);
  return n;
}

}  // namespace

OpnaTables::OpnaTables() {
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
  for (int i = 0; i < 1024; ++i) wave_index[i] = uint32_t((wave[i] & 0x7FFF) + ((wave[i] & 0x8000) ? 8192 : 0));
  for (uint32_t u = 0; u < 8192; ++u) {
    const int16_t m = u > 4095 ? 0 : int16_t(power[u & 0xFF] >> (u >> 8));
    signed_mag[u] = m;
    signed_mag[u + 8192] = int16_t(-m);
  }
}

const OpnaTables& opna_tables() {
  static const OpnaTables t;
  return t;
}

std::span<const uint16_t, 1024> opna_wave_table() { return opna_tables().wave; }
std::span<const uint16_t, 256> opna_power_table() { return opna_tables().power; }
std::span<const uint16_t, 32> opna_ssg_amp_table() { return std::span<const uint16_t, 32>(kSsgAmp); }

// --- FM engine ----------------------------------------------------------------

void OpnaFm::reset() {
  phase.fill(0);
  step_now.fill(0);
  att4.fill(4096);
  att_am.fill(4096);
  env.fill(0x3FF);
  tl8.fill(0);
  am_en.fill(0);
  sl.fill(0);
  state.fill(kRelease);
  for (auto& r : rate) r.fill(0);
  cold.fill(OpCold{});
  op_class.fill(kSilentClass);
  class_ops.fill(0);
  for (int c = 0; c < 6; ++c)
    for (int k = 0; k < 4; ++k) class_ops[kSilentClass] |= 1u << slot(c, k);
  classes_used = 1u << kSilentClass;
  check_ops = 0;
  pm_ops = 0;
  for (auto& r : op1_ring) r.fill(0);
  op1_now = 0;
  rows.fill(Row{});
  for (auto& r : op1_rows) r.fill(0);
  phase_start.fill(0);
  row_clock.fill(0);
  att_changed = 0;
  for (auto* a : {&fb_shift, &fb_mask, &am_shift}) a->fill(0);
  am_ops = 0;
  alg.fill(0);
  pan.fill(0);
  regs.fill(0);
  for (uint16_t r : {0xB4, 0xB5, 0xB6, 0x1B4, 0x1B5, 0x1B6}) regs[r] = 0xC0;
  mode = 0;
  lfo_counter = 0;
  lfo_am = lfo_pm = 0;
  env_counter = 0;
  env_div = 0;
  refresh_in = 1;
  dirty = 0x3F;
  active_mask = 0;
  out_left = out_right = 0;
}

void OpnaFm::write(uint16_t reg, uint8_t value) {
  refresh_in = 1;
  const uint16_t port = reg & 0x100;
  const uint8_t r = uint8_t(reg);
  // The refresh recomputes only the channels whose registers may have
  // changed: the operator and channel registers 0x30-0xB6 name their channel
  // in their low two bits, a key write names it in its value, and the LFO
  // register concerns every channel.
  if (r >= 0x30 && r <= 0xB7) {
    if ((r & 3) != 3) dirty |= uint8_t(1u << ((r & 3) + (port ? 3 : 0)));
  } else if (reg == 0x22) {
    dirty = 0x3F;
    // A stopped LFO rests at 0 (the clocks leave it there).
    if (!(value & 8)) lfo_counter = lfo_am = lfo_pm = 0;
  }
  if (r >= 0xA0 && r <= 0xAF && (r & 3) != 3) {
    uint16_t latch_reg = uint16_t(port | (0xB8 + ((r >> 3) & 1)));
    if (r & 4) {
      regs[latch_reg] = uint8_t(value | 0x80);
    } else {
      uint8_t pending = regs[latch_reg];
      if (pending & 0x80) {
        regs[reg] = value;
        regs[reg | 4] = pending & 0x3F;
        regs[latch_reg] = 0;
      }
    }
    return;
  }
  if (r >= 0xB8 && r <= 0xBF) return;
  regs[reg] = value;
  if (reg == 0x28 && (value & 3) != 3) {
    int c = (value & 3) + 3 * ((value >> 2) & 1);
    dirty |= uint8_t(1u << c);
    for (int k = 0; k < 4; ++k) cold[slot(c, k)].key_req = ((value >> (4 + k)) & 1) != 0;
  }
}

void OpnaFm::set_class(int i) {
  const uint8_t now = silent(i) ? kSilentClass : uint8_t(rate[i][state[i]] >> 2);
  if (now == op_class[i]) return;
  if (!(class_ops[op_class[i]] &= ~(1u << i))) classes_used &= ~(1u << op_class[i]);
  class_ops[now] |= 1u << i;
  classes_used |= 1u << now;
  op_class[i] = now;
}

void OpnaFm::refresh_channel(int c, bool lfo_on) {
  const uint16_t co = uint16_t((c / 3) * 0x100 + c % 3);
  const uint32_t bf = (uint32_t(regs[0xA4 + co] & 0x3F) << 8) | regs[0xA0 + co];
  const uint32_t bit = (0xFE80u >> ((bf >> 7) & 0xF)) & 1;
  const uint32_t kc = ((bf >> 10) << 1) + bit;
  const bool pm = lfo_on && (regs[0xB4 + co] & 7) != 0;
  const uint8_t fbalg = regs[0xB0 + co];
  alg[c] = fbalg & 7;
  const uint32_t fb = (fbalg >> 3) & 7;
  fb_shift[c] = fb ? int32_t(10 - fb) : 0;
  fb_mask[c] = fb ? -1 : 0;
  pan[c] = regs[0xB4 + co];
  am_shift[c] = kAmShift[(pan[c] >> 4) & 3];
  for (int k = 0; k < 4; ++k) {
    const int i = slot(c, k);
    pm_ops &= ~(1u << i);
    OpCold& o = cold[i];
    // Register offset of operator k of the channel: slots 0, 8, 4, 12.
    static constexpr uint8_t kOpReg[4] = {0, 8, 4, 12};
    const uint16_t r = uint16_t(co + kOpReg[k]);
    const uint8_t dtml = regs[0x30 + r];
    const uint8_t dt = (dtml >> 4) & 7;
    const uint8_t ml = dtml & 0x0F;
    int32_t d = kDetune[kc][dt & 3];
    if (dt & 4) d = -d;
    o.bf = uint16_t(bf);
    o.detune = d;
    o.mul2 = ml ? ml * 2u : 1u;
    o.step = pm ? kLfoStep : phase_step((bf & 0x7FF) * 2, bf, d, o.mul2);
    step_now[i] = o.step;
    if (o.step == kLfoStep) pm_ops |= 1u << i;
    tl8[i] = (regs[0x40 + r] & 0x7F) * 8;
    uint32_t s = (regs[0x80 + r] >> 4) & 0x0F;
    if (s == 15) s = 31;
    sl[i] = int32_t(s * 32);
    const uint8_t ksar = regs[0x50 + r];
    const uint32_t ks = kc >> (3 - (ksar >> 6));
    auto eff = [&](uint32_t v) -> uint8_t { return v ? uint8_t(std::min(2 * v + ks, 63u)) : 0; };
    rate[i][kAttack] = eff(ksar & 0x1F);
    rate[i][kDecay] = eff(regs[0x60 + r] & 0x1F);
    rate[i][kSustain] = eff(regs[0x70 + r] & 0x1F);
    rate[i][kRelease] = uint8_t(std::min(4u * (regs[0x80 + r] & 0x0F) + 2 + ks, 63u));
    am_en[i] = (regs[0x60 + r] & 0x80) ? -1 : 0;
    am_ops = (am_ops & ~(1u << i)) | (am_en[i] ? 1u << i : 0);
    // Key changes.
    if (o.key_req != o.key) {
      o.key = o.key_req;
      if (o.key) {
        state[i] = kAttack;
        phase[i] = 0;
        if (rate[i][kAttack] >= 62) env[i] = 0;
      } else {
        state[i] = kRelease;
      }
    }
    update_att(i);
    set_class(i);
    check_ops |= 1u << i;
  }
}

void OpnaFm::refresh() {
  const bool lfo_on = (regs[0x22] & 8) != 0;
  for (uint32_t m = dirty; m; m &= m - 1) refresh_channel(std::countr_zero(m), lfo_on);
  dirty = 0;
  active_mask = 0;
  for (int c = 0; c < 6; ++c) {
    for (int k = 0; k < 4; ++k) {
      const int i = slot(c, k);
      if (env[i] < 896 || state[i] != kRelease) active_mask |= 1u << c;
    }
  }
}

int32_t OpnaFm::lfo_clock() {
  // 3. LFO (enabled).
  const uint32_t before = lfo_counter;
  const uint32_t s = before & 0xFF;
  lfo_counter = before + 1;
  if (s >= kLfoMax[regs[0x22] & 7]) lfo_counter = (before & ~0xFFu) + 0x102;
  const uint32_t h = (lfo_counter >> 8) & 0xFF;
  lfo_am = int32_t((h & 0x40) ? (h & 0x3F) : (~h & 0x3F));
  int32_t pm = int32_t((h >> 2) & 7);
  if (h & 0x20) pm ^= 7;
  if (h & 0x40) pm = -pm;
  lfo_pm = pm;

  // 4. Steps that follow the LFO, for this clock (the phases advance in the
  // kernel).
  for (uint32_t m = pm_ops; m; m &= m - 1) {
    const int i = std::countr_zero(m);
    const OpCold& o = cold[i];
    const int c = i & 7;
    const uint32_t pms = regs[0xB4 + (c / 3) * 0x100 + c % 3] & 7;
    const uint32_t apm = uint32_t(lfo_pm < 0 ? -lfo_pm : lfo_pm);
    const uint8_t t = kPmShift[pms][apm];
    const uint32_t f7 = (o.bf >> 4) & 0x7F;
    const int32_t shift_up = pms > 5 ? int32_t(pms - 5) : 0;
    int32_t adj = int32_t((((f7 >> (t & 0xF)) + (f7 >> (t >> 4))) << shift_up) >> 2);
    if (lfo_pm < 0) adj = -adj;
    const uint32_t fp = uint32_t(int32_t((o.bf & 0x7FF) * 2) + adj) & 0xFFF;
    step_now[i] = phase_step(fp, o.bf, o.detune, o.mul2);
  }
  return 2 * lfo_am;
}

// --- Chip ---------------------------------------------------------------------

OpnaChip::OpnaChip() { chip_reset(); }

void OpnaChip::chip_reset() {
  fm_.reset();
  latch_ = 0;
  ssg_regs_.fill(0);
  sample_counter_ = 0;
  fm_phase_ = 0;
  last_out_ = OpnaSample{};
  ssg_now_ = ssg_synced_ = 0;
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

OpnaChip::Operator OpnaChip::op(int n) const {
  const int i = op_slot(n);
  const OpnaFm::OpCold& c = fm_.cold[i];
  Operator o;
  o.step = c.step;
  o.bf = c.bf;
  o.detune = c.detune;
  o.mul2 = c.mul2;
  o.tl8 = fm_.tl8[i];
  o.sl = fm_.sl[i];
  for (int s = 0; s < 5; ++s) o.rate[s] = fm_.rate[i][s];
  o.env = fm_.env[i];
  o.att4 = int32_t(fm_.att4[i]);
  o.state = fm_.state[i];
  o.am = fm_.am_en[i] != 0;
  o.key_req = c.key_req;
  o.key = c.key;
  return o;
}

OpnaChip::Channel OpnaChip::channel(int c) const {
  Channel ch;
  if (c < 0 || c >= 6) return ch;
  const int base = (c / 3) * 12 + (c % 3);
  ch.ops[0] = uint8_t(base);
  ch.ops[1] = uint8_t(base + 6);
  ch.ops[2] = uint8_t(base + 3);
  ch.ops[3] = uint8_t(base + 9);
  ch.reg = uint16_t((c / 3) * 0x100 + (c % 3));
  ch.history0 = fm_.history0(c);
  ch.history1 = fm_.history1(c);
  ch.last_op1 = fm_.last_op1(c);
  ch.alg = fm_.alg[c];
  ch.fb_shift = uint8_t(fm_.fb_shift[c]);
  ch.pan = fm_.pan[c];
  ch.am_shift = uint8_t(fm_.am_shift[c]);
  return ch;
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
          fm_.mode = value;
        } else {
          fm_.write(latch_, value);
        }
      } else if (latch_ >= 0x111) {
        fm_.write(latch_, value);
      }
      break;
  }
}

void OpnaChip::ssg_write(uint8_t reg, uint8_t value) {
  // Bring the generators up to this moment under the old registers.
  ssg_sync(ssg_now_);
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

void OpnaChip::chip_run_many(const uint32_t* runs, OpnaSample* out, size_t count) {
  int32_t left[OpnaFm::kRows], right[OpnaFm::kRows], ssg[OpnaFm::kRows];
  for (size_t done = 0; done < count; done += OpnaFm::kRows) {
    const size_t rows = std::min(count - done, OpnaFm::kRows);
    chip_run_many(runs + done, left, right, ssg, rows);
    for (size_t j = 0; j < rows; ++j) out[done + j] = OpnaSample{left[j], right[j], ssg[j]};
  }
}

void OpnaChip::chip_run_many(const uint32_t* runs, int32_t* left_out, int32_t* right_out, int32_t* ssg_out,
                             size_t count) {
  uint32_t fm_clocks[OpnaFm::kRows];
  for (size_t done = 0; done < count;) {
    const size_t rows = std::min(count - done, OpnaFm::kRows);
    const uint32_t* run = runs + done;
    int32_t* const left = left_out + done;
    int32_t* const right = right_out + done;
    int32_t* const ssg_to = ssg_out + done;
    // FM clocks fall on the samples where the divider is at 0: of s samples
    // from divider phase p, (s + (p + 2) % 3) / 3 of them. Counted from the
    // first run's start, each run's clocks need only the running sum of the
    // samples, not the phase the run before left.
    const uint64_t p = fm_phase_, q = (p + 2) % 3;
    uint64_t s = 0, clocks_before = 0;
    for (size_t j = 0; j < rows; ++j) {
      s += run[j];
      const uint64_t clocks = (s + q) / 3;
      fm_clocks[j] = uint32_t(clocks - clocks_before);
      clocks_before = clocks;
    }
    fm_phase_ = uint8_t((p + s) % 3);
    opna_fm_run(fm_, fm_clocks, rows, left, right);
    // 2:3 resampling: even samples take two SSG clocks, odd ones one. A run
    // returns the sample mixing the channel sums after the last two clocks:
    // an even sample weighs the first of them twice, an odd one the second.
    // Between the clocks where a heard generator fires the sum stays put,
    // and so does the value: 6 x sum / 9 either way.
    uint64_t counter = sample_counter_;
    int32_t last = last_ssg_;
    int32_t ssg = last_out_.ssg;
    uint64_t now = ssg_now_, next = ssg_next_;
    int32_t sum_now = ssg_sum_, steady = sum_now * 6 / 9;
    if (next == UINT64_MAX && sum_now == 0 && last == 0 && ssg == 0) {
      // A silent SSG with no heard generator stays silent: only its clock
      // count moves on, by one per sample and one more per even sample.
      const uint64_t evens = (counter + s + 1) / 2 - (counter + 1) / 2;
      now += s + evens;
      counter += s;
      std::fill_n(ssg_to, rows, 0);
      ssg_now_ = now;
      sample_counter_ = counter;
      last_out_ = OpnaSample{left[rows - 1], right[rows - 1], 0};
      done += rows;
      continue;
    }
    for (size_t j = 0; j < rows; ++j) {
      const uint32_t n = run[j];
      if (n != 0) {
        const uint64_t clocks = uint64_t(n) + (n + 1 - (counter & 1)) / 2;
        counter += n;
        if (now + clocks < next && (clocks >= 2 || last == sum_now)) {
          now += clocks;
          last = sum_now;
          ssg = steady;
        } else {
          ssg_now_ = now;
          int32_t before_last = last;
          if (clocks >= 2) {
            ssg_advance(clocks - 1);
            before_last = ssg_sum_;
          }
          ssg_advance(1);
          last = ssg_sum_;
          // The last sample is even when the counter after it is odd.
          const int32_t sum = (counter & 1) ? 2 * before_last + last : before_last + 2 * last;
          ssg = (sum * 2) / 9;
          now = ssg_now_;
          next = ssg_next_;
          sum_now = ssg_sum_;
          steady = sum_now * 6 / 9;
        }
      }
      ssg_to[j] = ssg;
    }
    ssg_now_ = now;
    sample_counter_ = counter;
    last_ssg_ = last;
    last_out_ = OpnaSample{left[rows - 1], right[rows - 1], ssg};
    done += rows;
  }
}

// --- SSG -------------------------------------------------------------------
//
// Rather than ticking at 249,600 Hz, the SSG runs from event to event: the
// counters are brought forward in one go (ssg_sync) and the output is only
// recomputed at the clocks where a generator that is heard fires. Generators
// that are not heard (a disabled or silent tone, noise no channel takes, a
// held or unused envelope) keep their exact state all the same, by counting
// how often they fired in between.

void OpnaChip::ssg_sync(uint64_t to) {
  const uint64_t d = to - ssg_synced_;
  if (d == 0) return;
  ssg_synced_ = to;
  for (int s = 0; s < 3; ++s) tone_state_[s] ^= uint8_t(run_counter(tone_counter_[s], ssg_period_[s], d) & 1);
  const uint64_t noise_fired = run_counter(noise_counter_, std::max(2 * noise_period_, 2u), d);
  if (noise_fired) noise_ = noise_steps(noise_, noise_fired);
  // While the envelope holds, its counter has no effect: leaving the hold
  // takes a write of register 0x0D, which restarts the counter.
  if (!env_hold_) {
    const uint64_t steps = run_counter(env_count_ssg_, env_period_, d);
    if (steps) ssg_envelope_steps(steps);
  }
}

void OpnaChip::ssg_envelope_steps(uint64_t steps) {
  while (steps > 0 && !env_hold_) {
    const uint32_t room = 32 - env_step_;  // steps until this segment ends
    if (steps < room) {
      env_step_ += uint32_t(steps);
      break;
    }
    steps -= room;
    ssg_envelope_segment_end();
    // A shape that neither holds nor stops repeats every two segments.
    if (!env_hold_) steps %= 64;
  }
  env_amp_ = kSsgAmp[(env_attack_ ? env_step_ : 31 - env_step_) & 31];
}

void OpnaChip::ssg_schedule() {
  uint64_t next = UINT64_MAX;
  bool noise_heard = false;
  for (int s = 0; s < 3; ++s) {
    if (tone_heard_[s]) next = std::min(next, clocks_to_fire(tone_counter_[s], ssg_period_[s]));
    noise_heard |= !noise_off_[s] && ssg_amp_[s] != 0;
  }
  if (noise_heard) next = std::min(next, clocks_to_fire(noise_counter_, std::max(2 * noise_period_, 2u)));
  if (env_used_ && !env_hold_) next = std::min(next, clocks_to_fire(env_count_ssg_, env_period_));
  ssg_next_ = next == UINT64_MAX ? UINT64_MAX : ssg_synced_ + next;
}

void OpnaChip::ssg_event() {
  ssg_sync(ssg_next_);
  ssg_recompute_sum();
  ssg_schedule();
}

void OpnaChip::ssg_recompute_sum() {
  const uint32_t noise_bit = noise_ & 1;
  int32_t sum = 0;
  for (int s = 0; s < 3; ++s) {
    const uint32_t on = (noise_bit | noise_off_[s]) & (tone_state_[s] | tone_off_[s]);
    const int32_t amp = ssg_amp_[s] >= 0 ? ssg_amp_[s] : env_amp_;
    sum += amp & -int32_t(on);
  }
  ssg_sum_ = sum;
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

// Called with the generators synced to the current clock.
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
  env_used_ = ssg_amp_[0] < 0 || ssg_amp_[1] < 0 || ssg_amp_[2] < 0;
  for (int s = 0; s < 3; ++s) tone_heard_[s] = !tone_off_[s] && ssg_amp_[s] != 0;
  ssg_recompute_sum();
  ssg_schedule();
}

}  // namespace tessel3
