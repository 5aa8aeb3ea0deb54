// A deliberately plain model of the sound chip, written step by step from the
// chip's rules with no caching beyond what the rules themselves keep, and no
// table tricks. It is slow; tests run it beside OpnaChip on register scripts
// and require both to produce the same samples.
//
// It covers everything the music drives, and the SSG hardware envelope
// (volume bit 4, shapes from register 0x0D) besides.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fmref {

// One chip sample: the FM left and right sums after clamping, and the mixed SSG level.
struct RefSample {
  int32_t left = 0, right = 0, ssg = 0;
};

// Used like the chip: write at offset 0 or 2 picks a register of port 0 or 1, write at any other
// offset stores a value there, and step() returns one sample, ticking the FM part every third
// sample and the SSG three times per two samples.
class RefChip {
 public:
  RefChip() { reset(); }

  void reset() {
    const double pi = std::acos(-1.0);
    // Quarter-wave log-sine: -log2(sin) in 1/256 steps, sampled at half-index points so that no
    // entry is infinite; the entry nearest the peak, 255, rounds to 0.
    for (int j = 0; j < 256; ++j) sine_[j] = int(std::lround(-std::log2(std::sin((j + 0.5) * pi / 512.0)) * 256.0));
    for (int i = 0; i < 1024; ++i) {
      const int quarter = i / 256;
      // Quarters 1 and 3 read the quarter table backwards; the second half sets bit 15 as a sign,
      // which value() turns into a negative magnitude.
      const int j = (quarter == 0 || quarter == 2) ? (i & 0xFF) : 255 - (i & 0xFF);
      wave_[i] = uint16_t(sine_[j] | (i >= 512 ? 0x8000 : 0));
    }
    // power_[k] = 4 * round(2^((255 - k) / 256) * 1024), so power_[0] is 8168; whole octaves of
    // attenuation are applied later as right shifts.
    for (int k = 0; k < 256; ++k) power_[k] = uint16_t(4 * std::lround(std::pow(2.0, (255 - k) / 256.0) * 1024.0));
    for (int n = 0; n < 24; ++n) ops_[n] = Op{};
    for (int c = 0; c < 6; ++c) {
      // Operator indices per channel in operator order 1..4; op_reg maps index 6 to slot 8 and
      // index 3 to slot 4, so operators 2 and 3 use register slots 8 and 4.
      static const int table[6][4] = {{0, 6, 3, 9}, {1, 7, 4, 10}, {2, 8, 5, 11},
                                      {12, 18, 15, 21}, {13, 19, 16, 22}, {14, 20, 17, 23}};
      for (int k = 0; k < 4; ++k) ch_[c].op[k] = table[c][k];
      ch_[c].reg = c < 3 ? c : 0x100 + (c - 3);
      ch_[c].h0 = ch_[c].h1 = ch_[c].last = 0;
    }
    latch_ = 0;
    for (auto& r : regs_) r = 0;
    // Both outputs are on for every channel until 0xB4-0xB6 are written.
    for (int r : {0xB4, 0xB5, 0xB6, 0x1B4, 0x1B5, 0x1B6}) regs_[r] = 0xC0;
    mode_ = 0;
    for (auto& r : ssg_) r = 0;
    counter_ = 0;
    lfo_counter_ = 0;
    am_ = pm_ = 0;
    env_counter_ = 0;
    modified_ = true;
    refresh_counter_ = 0;
    active_ = 0;
    out_l_ = out_r_ = 0;
    for (int s = 0; s < 3; ++s) tone_counter_[s] = tone_state_[s] = 0, prev_[s] = 0;
    noise_counter_ = 0;
    noise_ = 1;
    env_count_ = 0;
    // Falling and held at step 31, the envelope amplitude is kAmp[0] = 0 until register 0x0D is
    // written.
    env_step_ = 31;
    env_hold_ = true;
    env_attack_ = false;
  }

  void write(uint32_t offset, uint8_t v) {
    switch (offset) {
      case 0: latch_ = v; return;
      case 2: latch_ = 0x100 | v; return;
      default: break;
    }
    if (latch_ < 0x100) {
      if (latch_ <= 0x0F) {
        ssg_[latch_] = v;
        // Writing the shape restarts the hardware envelope at step 0, rising when shape bit 2 is
        // set.
        if (latch_ == 0x0D) {
          env_count_ = 0;
          env_step_ = 0;
          env_hold_ = false;
          env_attack_ = (v & 4) != 0;
        }
      } else if (latch_ <= 0x1F)
        return;
      else if (latch_ == 0x29)
        mode_ = v;
      else
        fm_write(latch_, v);
    } else if (latch_ >= 0x111) {
      // Port 1 reaches the FM registers only from 0x11 up; lower ones are dropped.
      fm_write(latch_, v);
    }
  }

  RefSample step() {
    if (counter_ % 3 == 0) fm_clock();
    int32_t sum;
    if (counter_ % 2 == 0) {
      ssg_clock();
      const int32_t a = prev_[0] + prev_[1] + prev_[2];
      ssg_clock();
      const int32_t b = prev_[0] + prev_[1] + prev_[2];
      sum = 2 * a + b;
    } else {
      const int32_t a = prev_[0] + prev_[1] + prev_[2];
      ssg_clock();
      const int32_t b = prev_[0] + prev_[1] + prev_[2];
      sum = a + 2 * b;
    }
    ++counter_;
    // Each sample weights the channel sums around its SSG clocks so the weights total 3; with all
    // channels at kAmp[31] = 16382 the sum is 147438 and the output 32764.
    return {out_l_, out_r_, (sum * 2) / 9};
  }

  int env(int n) const { return ops_[n].e; }
  int state(int n) const { return ops_[n].state; }

 private:
  // e runs from 0 (loudest) to 0x3FF; state 1 is attack, 2 decay, 3 sustain, 4 release; req is the
  // key asked by register 0x28, key the one applied at the next refresh; step 1 means the
  // increment is recomputed every clock under pitch modulation.
  struct Op {
    uint32_t phase = 0, step = 0;
    int d = 0, m2 = 0, tl8 = 0, sl = 0;
    int rate[5] = {};  // by state 1-4
    int e = 0x3FF;
    int state = 4;
    bool req = false, key = false;
  };
  // h0 and h1 hold operator 1's outputs from the two previous clocks for feedback; last is its
  // newest output.
  struct Ch {
    int op[4];
    int reg;
    int16_t h0, h1, last;
  };

  // Detune by key code 0..31 and the low two bits of DT; DT bit 2 negates it.
  static constexpr uint8_t kDt[32][4] = {
      {0, 0, 1, 2},   {0, 0, 1, 2},   {0, 0, 1, 2},   {0, 0, 1, 2},   {0, 1, 2, 2},   {0, 1, 2, 3},   {0, 1, 2, 3},
      {0, 1, 2, 3},   {0, 1, 2, 4},   {0, 1, 3, 4},   {0, 1, 3, 4},   {0, 1, 3, 5},   {0, 2, 4, 5},   {0, 2, 4, 6},
      {0, 2, 4, 6},   {0, 2, 5, 7},   {0, 2, 5, 8},   {0, 3, 6, 8},   {0, 3, 6, 9},   {0, 3, 7, 10},  {0, 4, 8, 11},
      {0, 4, 8, 12},  {0, 4, 9, 13},  {0, 5, 10, 14}, {0, 5, 11, 16}, {0, 6, 12, 17}, {0, 6, 13, 19}, {0, 7, 14, 20},
      {0, 8, 16, 22}, {0, 8, 16, 22}, {0, 8, 16, 22}, {0, 8, 16, 22}};
  // Two shift amounts per nibble, indexed by PMS and |pm|; a shift of 7 takes nothing from a 7-bit
  // f7, so 0x77 means no pitch change.
  static constexpr uint8_t kPmt[8][8] = {{0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77},
                                         {0x77, 0x77, 0x77, 0x77, 0x72, 0x72, 0x72, 0x72},
                                         {0x77, 0x77, 0x77, 0x72, 0x72, 0x72, 0x17, 0x17},
                                         {0x77, 0x77, 0x72, 0x72, 0x17, 0x17, 0x12, 0x12},
                                         {0x77, 0x77, 0x72, 0x17, 0x17, 0x17, 0x12, 0x07},
                                         {0x77, 0x77, 0x17, 0x12, 0x07, 0x07, 0x02, 0x01},
                                         {0x77, 0x77, 0x17, 0x12, 0x07, 0x07, 0x02, 0x01},
                                         {0x77, 0x77, 0x17, 0x12, 0x07, 0x07, 0x02, 0x01}};
  // Per LFO rate (0x22 bits 0-2), the low-byte count at which the LFO's high byte advances.
  static constexpr int kMax[8] = {109, 78, 72, 68, 63, 45, 9, 6};
  // Bit 0 feeds operator 1 into 2, bits 1-3 and 4-6 pick the V slot feeding operators 3 and 4,
  // bits 7-9 add operators 1-3 to the output. Algorithm 0 (0x35) chains 1 into 2 into 3 into 4;
  // algorithm 7 (0x380) modulates nothing and sums all four.
  static constexpr int kAlg[8] = {53, 58, 100, 113, 305, 787, 769, 896};
  // AM depth shift per AMS; AMS 0 shifts the largest offset, 126, down to 0.
  static constexpr int kShift[4] = {7, 3, 1, 0};
  static constexpr int kAmp[32] = {0,    32,   78,   141,  178,  222,  262,  306,  369,  441,   509,
                                   585,  701,  836,  965,  1112, 1334, 1595, 1853, 2146, 2576,  3081,
                                   3576, 4135, 5000, 6006, 7023, 8155, 9963, 11976, 14132, 16382};

  // Eight 4-bit envelope increments per rate, one picked per step by counter bits; rates 0 and 1
  // never move.
  static uint32_t inc_word(int r) {
    if (r < 2) return 0;
    if (r < 6) return 0x10101010;
    if (r < 8) return 0x11101110;
    if (r < 48) {
      static const uint32_t w[4] = {0x10101010, 0x10111010, 0x11101110, 0x11111110};
      return w[r & 3];
    }
    static const uint32_t hi[12] = {0x11111111, 0x21112111, 0x21212121, 0x22212221, 0x22222222, 0x42224222,
                                    0x42424242, 0x44424442, 0x44444444, 0x84448444, 0x84848484, 0x88848884};
    if (r < 60) return hi[r - 48];
    return 0x88888888;
  }

  static int op_reg(int n) { return (n % 12) % 3 + 4 * ((n % 12) / 3) + (n >= 12 ? 0x100 : 0); }

  // Any FM write sets modified_, so the next FM clock refreshes all derived operator values and
  // applies key changes.
  void fm_write(int x, uint8_t v) {
    modified_ = true;
    const int lo = x & 0xFF;
    // A high byte (0xA4-0xA6, 0xAC-0xAE) waits flagged in 0xB8 or 0xB9 and is stored only when the
    // matching low byte follows; a low byte with nothing pending is dropped.
    if (lo >= 0xA0 && lo <= 0xAF && (lo & 3) != 3) {
      const int l = (x & 0x100) | (0xB8 + ((lo >> 3) & 1));
      if ((lo >= 0xA4 && lo <= 0xA6) || (lo >= 0xAC && lo <= 0xAE)) {
        regs_[l] = uint8_t(v | 0x80);
      } else if (regs_[l] & 0x80) {
        regs_[x] = v;
        regs_[x | 4] = regs_[l] & 0x3F;
        regs_[l] = 0;
      }
      return;
    }
    if (lo >= 0xB8 && lo <= 0xBF) return;
    regs_[x] = v;
    // Bits 0-1 pick the channel within a group (3 is ignored), bit 2 the group, bits 4-7 operators
    // 1-4: 0xF5 asks all four operators of channel 4.
    if (x == 0x28 && (v & 3) != 3) {
      const int c = (v & 3) + 3 * ((v >> 2) & 1);
      for (int k = 0; k < 4; ++k) ops_[ch_[c].op[k]].req = ((v >> (4 + k)) & 1) != 0;
    }
  }

  // f2 is twice the F-number; it is shifted by the block, quartered, detuned and multiplied.
  // F-number 618, block 4, no detune, MUL 1: 1236 << 4 >> 2 = 4944 per clock.
  static uint32_t step_from(uint32_t f2, uint32_t bf, int d, int m2) {
    return ((((f2 << (bf >> 11)) >> 2) + uint32_t(d)) & 0x1FFFF) * uint32_t(m2) >> 1;
  }

  int bf_of(int c) const { return ((regs_[0xA4 + ch_[c].reg] & 0x3F) << 8) | regs_[0xA0 + ch_[c].reg]; }

  void fm_clock() {
    const bool lfo_on = (regs_[0x22] & 8) != 0;
    // 1. Refresh.
    if (modified_ || refresh_counter_ > 4095) {
      // A refresh follows any write, or 4096 clocks without one.
      modified_ = false;
      refresh_counter_ = 0;
      for (int c = 0; c < 6; ++c) {
        const uint32_t bf = uint32_t(bf_of(c));
        // Key code = block * 4 + F-number bit 10 * 2 + one bit chosen from 0xFE80 by F-number bits
        // 7-10, so 0..31.
        const uint32_t bit = (0xFE80u >> ((bf >> 7) & 0xF)) & 1;
        const int kc = int(((bf >> 10) << 1) + bit);
        const int pms = regs_[0xB4 + ch_[c].reg] & 7;
        for (int k = 0; k < 4; ++k) {
          Op& o = ops_[ch_[c].op[k]];
          const int r = op_reg(ch_[c].op[k]);
          const int dt = (regs_[0x30 + r] >> 4) & 7;
          const int mul = regs_[0x30 + r] & 15;
          o.d = kDt[kc][dt & 3];
          if (dt & 4) o.d = -o.d;
          o.m2 = mul ? mul * 2 : 1;
          // Under LFO with PMS set, step 1 defers the increment to each clock, where the
          // modulation is added.
          o.step = (lfo_on && pms != 0) ? 1 : step_from((bf & 0x7FF) * 2, bf, o.d, o.m2);
          o.tl8 = (regs_[0x40 + r] & 0x7F) * 8;
          int sl = regs_[0x80 + r] >> 4;
          // Sustain level 15 becomes 31, that is 992 in envelope units.
          if (sl == 15) sl = 31;
          o.sl = sl * 32;
          const int ks = kc >> (3 - (regs_[0x50 + r] >> 6));
          // A zero rate stays 0, where inc_word gives no movement; release never does, starting at
          // 4 * RR + 2.
          auto eff = [&](int v) { return v == 0 ? 0 : std::min(2 * v + ks, 63); };
          o.rate[1] = eff(regs_[0x50 + r] & 0x1F);
          o.rate[2] = eff(regs_[0x60 + r] & 0x1F);
          o.rate[3] = eff(regs_[0x70 + r] & 0x1F);
          o.rate[4] = std::min(4 * (regs_[0x80 + r] & 15) + 2 + ks, 63);
        }
      }
      for (auto& o : ops_) {
        if (o.req == o.key) continue;
        o.key = o.req;
        // Key on restarts attack and phase; rates 62 and 63 jump straight to full volume.
        if (o.key) {
          o.state = 1;
          o.phase = 0;
          if (o.rate[1] >= 62) o.e = 0;
        } else {
          o.state = 4;
        }
      }
      // A channel whose operators are all released and at 896 or quieter is left out of the
      // output.
      active_ = 0;
      for (int c = 0; c < 6; ++c)
        for (int k = 0; k < 4; ++k) {
          const Op& o = ops_[ch_[c].op[k]];
          if (o.e < 896 || o.state != 4) active_ |= 1u << c;
        }
    } else {
      ++refresh_counter_;
    }
    // 2. Envelope counter.
    env_counter_ += (env_counter_ & 3) == 2 ? 2 : 1;
    // The counter climbs by 1, 1, 2, so its low bits run 1, 2, 0 and envelopes step on every third
    // FM clock.
    const bool env_steps = (env_counter_ & 3) == 0;
    // 3. LFO.
    if (!lfo_on) {
      lfo_counter_ = 0;
      am_ = 0;
      pm_ = 0;
    } else {
      const uint32_t before = lfo_counter_;
      const uint32_t s = before & 0xFF;
      lfo_counter_ = before + 1;
      // Past the rate's limit the low byte restarts at 2 and the high byte advances.
      if (s >= uint32_t(kMax[regs_[0x22] & 7])) lfo_counter_ = (before & ~0xFFu) + 0x102;
      const uint32_t h = (lfo_counter_ >> 8) & 0xFF;
      // AM is a triangle: high-byte bit 6 picks rising h & 0x3F or falling ~h & 0x3F; PM mirrors
      // on bit 5 and negates on bit 6.
      am_ = int((h & 0x40) ? (h & 0x3F) : (~h & 0x3F));
      pm_ = int((h >> 2) & 7);
      if (h & 0x20) pm_ ^= 7;
      if (h & 0x40) pm_ = -pm_;
    }
    const int am_offset = 2 * am_;
    // 4. Per channel: feedback history, envelopes, phases.
    for (int c = 0; c < 6; ++c) {
      ch_[c].h0 = ch_[c].h1;
      ch_[c].h1 = ch_[c].last;
      const uint32_t bf = uint32_t(bf_of(c));
      const int pms = regs_[0xB4 + ch_[c].reg] & 7;
      for (int k = 0; k < 4; ++k) {
        Op& o = ops_[ch_[c].op[k]];
        // Envelopes step before this clock's phase advance and output.
        if (env_steps) envelope_step(o);
        uint32_t st = o.step;
        if (st == 1) {
          const int t = kPmt[pms][pm_ < 0 ? -pm_ : pm_];
          const int a = t & 15, b = t >> 4;
          const int f7 = int(bf >> 4) & 0x7F;
          int adj = (((f7 >> a) + (f7 >> b)) << std::max(pms - 5, 0)) >> 2;
          if (pm_ < 0) adj = -adj;
          const uint32_t fp = uint32_t(int((bf & 0x7FF) * 2) + adj) & 0xFFF;
          st = step_from(fp, bf, o.d, o.m2);
        }
        o.phase += st;
      }
    }
    // 6. Output.
    int32_t left = 0, right = 0;
    for (int c = 0; c < 6; ++c) {
      // Channels 4-6 sound only with bit 7 of register 0x29 set.
      if (c >= 3 && !(mode_ & 0x80)) continue;
      if (!((active_ >> c) & 1)) continue;
      const int b = regs_[0xB4 + ch_[c].reg];
      const int amo = am_offset >> kShift[(b >> 4) & 3];
      auto value = [&](int k, int x) -> int {
        const Op& o = ops_[ch_[c].op[k]];
        if (o.e > 896) return 0;
        const int am_en = (regs_[0x60 + op_reg(ch_[c].op[k])] & 0x80) != 0;
        const int t = std::min(o.e + (am_en ? amo : 0) + o.tl8, 1023);
        const int w = wave_[((o.phase >> 10) + uint32_t(x)) & 0x3FF];
        const int u = 4 * t + (w & 0x7FFF);
        // u is attenuation in 1/256 octaves: its low byte indexes power_, the rest shifts right,
        // and above 4095 it is silence. At t = 0 on the wave's peak, u is 0 and the magnitude
        // 8168.
        const int mag = u > 4095 ? 0 : (power_[u & 0xFF] >> (u >> 8));
        return (w & 0x8000) ? -mag : mag;
      };
      const int fb = (regs_[0xB0 + ch_[c].reg] >> 3) & 7;
      // Feedback sums the last two operator 1 outputs, scaled down by 10 - fb bits.
      const int x1 = fb != 0 ? (ch_[c].h0 + ch_[c].h1) >> (10 - fb) : 0;
      const int o1 = value(0, x1);
      ch_[c].last = int16_t(o1);
      // With both outputs off, operator 1 still runs so the feedback history stays current.
      if (!(b & 0xC0)) continue;
      const int A = kAlg[regs_[0xB0 + ch_[c].reg] & 7];
      // V[0] is 0, V[1..3] single outputs, V[5..7] pair sums, so kAlg can name any modulator
      // input.
      int V[8] = {0, o1, 0, 0, 0, 0, 0, 0};
      const int o2 = value(1, V[A & 1] >> 1);
      V[2] = o2;
      V[5] = o1 + o2;
      const int o3 = value(2, V[(A >> 1) & 7] >> 1);
      V[3] = o3;
      V[6] = o1 + o3;
      V[7] = o2 + o3;
      const int o4 = value(3, V[(A >> 4) & 7] >> 1);
      // The last operator always reaches the output; each addition saturates at 16 bits.
      int r = o4 >> 1;
      auto add = [&](int v) { r = std::clamp(r + v, -32768, 32767); };
      if (A & 0x80) add(o1 >> 1);
      if (A & 0x100) add(o2 >> 1);
      if (A & 0x200) add(o3 >> 1);
      if (b & 0x80) left += r;
      if (b & 0x40) right += r;
    }
    out_l_ = std::clamp(left, -32768, 32767);
    out_r_ = std::clamp(right, -32768, 32767);
  }

  void envelope_step(Op& o) {
    // Both transitions are checked before the rate is chosen, so one call can pass from attack
    // through decay into sustain.
    if (o.state == 1 && o.e == 0) o.state = 2;
    if (o.state == 2 && o.e >= o.sl) o.state = 3;
    const int R = o.rate[o.state];
    // Steps only when the low 11 bits are zero: a rate R below 44 steps every 2^(11 - R / 4)
    // counts of env_counter_ >> 2.
    const uint32_t cp = (env_counter_ >> 2) << (R >> 2);
    if (cp & 0x7FF) return;
    const int i = int((inc_word(R) >> (4 * ((cp >> (R < 48 ? 11 : R >> 2)) & 7))) & 0xF);
    if (o.state == 1) {
      // Attack closes in on 0 exponentially: from 1023 with increment 1, e drops by 1024 >> 4 = 64
      // to 959.
      if (R < 62) o.e += (i * -(o.e + 1)) >> 4;
    } else {
      o.e += i;
      if (o.e >= 0x400) o.e = 0x3FF;
    }
  }

  void ssg_clock() {
    for (int s = 0; s < 3; ++s) {
      // Period 0 toggles every clock, the same as period 1.
      const uint32_t period = (uint32_t(ssg_[2 * s + 1] & 0x0F) << 8) | ssg_[2 * s];
      if (++tone_counter_[s] >= period) {
        tone_state_[s] ^= 1;
        tone_counter_[s] = 0;
      }
    }
    const uint32_t prev = noise_counter_++;
    // The noise shifts when half the count reaches the 5-bit period, never on the clock right
    // after a reset; bit 0 xor bit 3 enters at bit 16.
    if (prev != 0 && (noise_counter_ >> 1) >= uint32_t(ssg_[6] & 0x1F)) {
      noise_ = (noise_ ^ (((noise_ ^ (noise_ >> 3)) & 1) << 17)) >> 1;
      noise_counter_ = 0;
    }
    // Envelope: 32 steps per segment at the period of registers 0x0C:0x0B;
    // at a segment's end, shape bit 3 clear holds at 0, bit 0 holds (after
    // flipping direction when bit 1 is set), else bit 1 alternates.
    if (++env_count_ >= ((uint32_t(ssg_[0x0C]) << 8) | ssg_[0x0B])) {
      env_count_ = 0;
      if (!env_hold_ && ++env_step_ >= 32) {
        const int shape = ssg_[0x0D];
        if (!(shape & 8)) {
          env_hold_ = true;
          env_attack_ = false;
        } else if (shape & 1) {
          env_hold_ = true;
          if (shape & 2) env_attack_ = !env_attack_;
        } else if (shape & 2) {
          env_attack_ = !env_attack_;
        }
        // Step 31 reads as silent when falling and full when rising.
        env_step_ = env_hold_ ? 31 : 0;
      }
    }
    const int env_amp = kAmp[env_attack_ ? env_step_ : 31 - env_step_];
    const int mix = ssg_[7];
    for (int s = 0; s < 3; ++s) {
      // Mixer bits are active low: a channel is on when its noise is high or disabled and its tone
      // is high or disabled; with both disabled it holds a steady level.
      const int on = int(((noise_ & 1) | ((mix >> (s + 3)) & 1)) & (tone_state_[s] | ((mix >> s) & 1)));
      const int v = ssg_[8 + s] & 0x0F;
      // Volume bit 4 selects the envelope; fixed volume 15 gives kAmp[31] = 16382.
      const int amp = (ssg_[8 + s] & 0x10) ? env_amp : kAmp[2 * v + (v != 0 ? 1 : 0)];
      prev_[s] = on ? amp : 0;
    }
  }

  int sine_[256];
  uint16_t wave_[1024];
  uint16_t power_[256];
  Op ops_[24];
  Ch ch_[6];
  uint16_t latch_;
  // FM registers of both ports, port 1 at 0x100 + register.
  uint8_t regs_[512];
  uint8_t mode_;
  uint8_t ssg_[16];
  uint32_t counter_;
  uint32_t lfo_counter_;
  int am_, pm_;
  uint32_t env_counter_;
  bool modified_;
  uint32_t refresh_counter_;
  uint32_t active_;
  int32_t out_l_, out_r_;
  uint32_t tone_counter_[3], tone_state_[3];
  int32_t prev_[3];
  uint32_t noise_counter_, noise_;
  uint32_t env_count_, env_step_;
  bool env_hold_, env_attack_;
};

}  // namespace fmref
