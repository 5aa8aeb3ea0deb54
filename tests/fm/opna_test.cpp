#include "fm/opna.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>

#include "fm_test_util.h"

using tessel3::OpnaChip;
using tessel3::opna_power_table;
using tessel3::opna_wave_table;

namespace {

constexpr double kFmRate = 166400.0 / 3.0;

// --- Tables -----------------------------------------------------------------

TEST(OpnaTables, CheckValues) {
  auto wave = opna_wave_table();
  auto power = opna_power_table();
  EXPECT_EQ(wave[0], 2137);    // S[0]
  EXPECT_EQ(wave[255], 0);     // S[255]
  EXPECT_EQ(power[0], 8168);   // P[0]
  EXPECT_EQ(power[255], 4096); // P[255]
  EXPECT_EQ(tessel3::opna_ssg_amp_table()[31], 16382);
  // Whole-table checks, computed independently in double precision.
  EXPECT_EQ(wave[100], 202);
  EXPECT_EQ(power[128], 5776);
  long wave_sum = 0, power_sum = 0;
  for (int j = 0; j < 256; ++j) wave_sum += wave[j];
  for (int k = 0; k < 256; ++k) power_sum += power[k];
  EXPECT_EQ(wave_sum, 65406);
  EXPECT_EQ(power_sum, 1510748);
}

TEST(OpnaTables, WaveformSymmetry) {
  auto wave = opna_wave_table();
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    // Second quarter mirrors the first; the second half is the negative copy.
    EXPECT_EQ(wave[256 + i], wave[255 - i]);
    EXPECT_EQ(wave[512 + i], wave[i] | 0x8000);
    EXPECT_EQ(wave[768 + i], wave[255 - i] | 0x8000);
    if (i > 0) {
      EXPECT_LE(wave[i], wave[i - 1]);  // attenuation falls toward the crest
    }
  }
  auto power = opna_power_table();
  for (int k = 1; k < 256; ++k) EXPECT_LT(power[k], power[k - 1]);
}

// --- Pitch and level oracles --------------------------------------------------

// One carrier: algorithm 7, only operator 1 keyed, TL/AR/ML as given.
std::vector<double> one_carrier(uint8_t ml, uint8_t block, uint16_t fnum, uint8_t tl = 0, size_t clocks = 55467) {
  fmtest::ChipDriver d;
  d.w(0, 0xB0, 0x07);
  d.op(0, 0, uint8_t(ml & 15), tl, 31, 0, 0, 0x0F);
  d.freq(0, block, fnum);
  d.key(0, 0x1);
  return d.fm_left(clocks);
}

TEST(OpnaPitch, CarrierFrequencyFollowsFnumBlockAndMultiple) {
  const double base = 439.258;  // block 4, F-number 1038, ML 1
  struct Case {
    uint8_t ml, block;
    double factor;
  } cases[] = {{1, 4, 1.0}, {2, 4, 2.0}, {0, 4, 0.5}, {1, 5, 2.0}, {1, 3, 0.5}, {1, 6, 4.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("ml=" + std::to_string(c.ml) + " block=" + std::to_string(c.block));
    auto x = one_carrier(c.ml, c.block, 1038);
    const double f = fmtest::peak_frequency(x, kFmRate, 50.0, 5000.0);
    EXPECT_NEAR(f, base * c.factor, 0.01 * std::max(1.0, c.factor));
  }
}

TEST(OpnaLevel, EightStepsOfTotalLevelAreSixDecibels) {
  const double db0 = fmtest::rms_db(one_carrier(1, 4, 1038, 0));
  const double db8 = fmtest::rms_db(one_carrier(1, 4, 1038, 8));
  const double db16 = fmtest::rms_db(one_carrier(1, 4, 1038, 16));
  EXPECT_NEAR(db0 - db8, 6.0, 0.1);
  EXPECT_NEAR(db8 - db16, 6.0, 0.1);
}

// FM clocks from key-off until the carrier's output is silent for good.
size_t release_clocks(uint8_t rr) {
  fmtest::ChipDriver d;
  d.w(0, 0xB0, 0x07);
  d.op(0, 0, 0x01, 0, 31, 0, 0, uint8_t(rr & 15));
  d.freq(0, 4, 1038);
  d.key(0, 0x1);
  d.fm_left(2000);
  d.key(0, 0x0);
  auto x = d.fm_left(size_t(kFmRate * 4));
  size_t last = 0;
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i] != 0) last = i;
  return last;
}

TEST(OpnaEnvelope, ReleaseTimeHalvesPerFourRateSteps) {
  // Each release-rate step adds 4 to the effective rate.
  size_t prev = release_clocks(6);
  ASSERT_GT(prev, 1000u);
  for (uint8_t rr = 7; rr <= 10; ++rr) {
    const size_t t = release_clocks(rr);
    SCOPED_TRACE(rr);
    EXPECT_NEAR(double(prev) / double(t), 2.0, 0.06);
    prev = t;
  }
}

TEST(OpnaPitch, SsgTonePeriodGivesFrequency) {
  for (uint16_t tp : {284, 142, 1000}) {
    SCOPED_TRACE(tp);
    fmtest::ChipDriver d;
    d.w(0, 0x00, uint8_t(tp));
    d.w(0, 0x01, uint8_t(tp >> 8));
    d.w(0, 0x07, 0x3E);
    d.w(0, 0x08, 0x0F);
    auto x = d.ssg(166400);
    const double f = fmtest::peak_frequency(x, 166400.0, 50.0, 2000.0);
    EXPECT_NEAR(f, 124800.0 / tp, 0.01);
  }
}

// LFO: the counter's low byte runs up to the rate's limit, so one LFO cycle
// (128 steps) lasts 128 x (limit - 1) FM clocks. Measured on the AM depth.
TEST(OpnaLfo, AmplitudeModulationRate) {
  const int limits[8] = {109, 78, 72, 68, 63, 45, 9, 6};
  for (int rate : {0, 3, 5, 7}) {
    SCOPED_TRACE(rate);
    fmtest::ChipDriver d;
    d.w(0, 0x22, uint8_t(0x08 | rate));
    d.w(0, 0xB0, 0x07);
    d.w(0, 0xB4, 0xF0);  // both sides, AMS 3
    d.op(0, 0, 0x01, 0, 31, 0x80, 0, 0x0F);
    d.freq(0, 6, 1038);
    d.key(0, 0x1);
    auto x = d.fm_left(size_t(kFmRate * 2));
    // Power envelope averaged over blocks of 16 FM clocks.
    std::vector<double> env;
    for (size_t i = 0; i + 16 <= x.size(); i += 16) {
      double s = 0;
      for (size_t k = 0; k < 16; ++k) s += x[i + k] * x[i + k];
      env.push_back(s);
    }
    const double want = kFmRate / (128.0 * (limits[rate] - 1));
    const double f = fmtest::peak_frequency(env, kFmRate / 16, want * 0.5, want * 1.5);
    EXPECT_NEAR(f, want, want * 0.01);
  }
}

// LFO pitch modulation: at PMS 7 the deepest step adds f7 + f7/2 to the
// doubled F-number (f7 = bits 4-10 of the block/F-number word), both ways.
TEST(OpnaLfo, PitchModulationDepth) {
  fmtest::ChipDriver d;
  d.w(0, 0x22, 0x08);
  d.w(0, 0xB0, 0x07);
  d.w(0, 0xB4, 0xC7);  // both sides, PMS 7
  d.op(0, 0, 0x01, 0, 31, 0, 0, 0x0F);
  d.freq(0, 4, 1038);
  d.key(0, 0x1);
  auto x = d.fm_left(size_t(kFmRate * 2));
  // Instantaneous frequency from upward zero crossings.
  double lo = 1e9, hi = 0, last = -1;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = double(i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (last >= 0) {
        const double f = kFmRate / (t - last);
        lo = std::min(lo, f);
        hi = std::max(hi, f);
      }
      last = t;
    }
  }
  const double base = 439.258;
  const double f7 = double(((4 << 11 | 1038) >> 4) & 0x7F);
  const double depth = (f7 + std::floor(f7 / 2)) / (2.0 * 1038);
  EXPECT_NEAR(hi / base, 1.0 + depth, 0.004);
  EXPECT_NEAR(lo / base, 1.0 - depth, 0.004);
}

// --- Register rules and behaviours ----------------------------------------------

TEST(OpnaRegisters, FrequencyWritesNeedTheLatch) {
  fmtest::ChipDriver d;
  d.w(0, 0xA0, 0x55);  // no pending high byte: dropped
  EXPECT_EQ(d.chip.reg(0xA0), 0);
  d.w(0, 0xA4, 0x22);  // latched only
  EXPECT_EQ(d.chip.reg(0xA4), 0);
  EXPECT_EQ(d.chip.reg(0xB8), 0xA2);
  d.w(0, 0xA0, 0x55);  // commits both
  EXPECT_EQ(d.chip.reg(0xA0), 0x55);
  EXPECT_EQ(d.chip.reg(0xA4), 0x22);
  EXPECT_EQ(d.chip.reg(0xB8), 0);
  d.w(0, 0xA1, 0x11);  // latch consumed: dropped again
  EXPECT_EQ(d.chip.reg(0xA1), 0);
  // Port 1 has its own latch; the second bank (0xA8-0xAE) uses 0xB9.
  d.w(1, 0xA6, 0x3F);
  d.w(0, 0xA2, 0x01);
  EXPECT_EQ(d.chip.reg(0xA2), 0);
  d.w(1, 0xA2, 0x77);
  EXPECT_EQ(d.chip.reg(0x1A2), 0x77);
  EXPECT_EQ(d.chip.reg(0x1A6), 0x3F);
  d.w(0, 0xAC, 0x05);
  EXPECT_EQ(d.chip.reg(0xB9), 0x85);
  d.w(0, 0xA8, 0x66);
  EXPECT_EQ(d.chip.reg(0xA8), 0x66);
  EXPECT_EQ(d.chip.reg(0xAC), 0x05);
  // The latch registers themselves are not writable; low bits 3 store plainly.
  d.w(0, 0xBA, 0x12);
  EXPECT_EQ(d.chip.reg(0xBA), 0);
  d.w(0, 0xA3, 0x12);
  EXPECT_EQ(d.chip.reg(0xA3), 0x12);
  // Port 1 below 0x11 is ignored; 0x29 goes to the mode byte.
  d.w(1, 0x10, 0x12);
  EXPECT_EQ(d.chip.reg(0x110), 0);
  d.w(0, 0x29, 0x83);
  EXPECT_EQ(d.chip.mode(), 0x83);
}

TEST(OpnaRegisters, ResetState) {
  OpnaChip chip;
  for (uint16_t r : {0xB4, 0xB5, 0xB6, 0x1B4, 0x1B5, 0x1B6}) EXPECT_EQ(chip.reg(r), 0xC0);
  EXPECT_EQ(chip.reg(0xB0), 0);
  for (int n = 0; n < 24; ++n) {
    EXPECT_EQ(chip.op(n).env, 0x3FF);
    EXPECT_EQ(chip.op(n).state, OpnaChip::kRelease);
  }
}

TEST(OpnaRegisters, KeyOnAddressing) {
  struct Case {
    uint8_t value;
    int ch;         // -1: nothing keyed
    uint8_t mask;
  } cases[] = {{0xF0, 0, 0xF}, {0xF4, 3, 0xF}, {0x36, 5, 0x3}, {0xF3, -1, 0}, {0xF7, -1, 0}, {0x81, 1, 0x8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    fmtest::ChipDriver d;
    d.w(0, 0x28, c.value);
    d.chip.chip_step();
    for (int ch = 0; ch < 6; ++ch)
      for (int k = 0; k < 4; ++k) {
        const bool want = ch == c.ch && ((c.mask >> k) & 1);
        EXPECT_EQ(d.chip.op(d.chip.channel(ch).ops[k]).key, want) << "ch " << ch << " op " << k;
      }
  }
}

TEST(OpnaBehaviour, ModeRegisterGatesTheSecondPort) {
  for (uint8_t mode : {0x00, 0x7F, 0x80}) {
    fmtest::ChipDriver d;
    d.w(0, 0x29, mode);
    d.w(1, 0xB0, 0x07);
    d.op(3, 0, 0x01, 0, 31, 0, 0, 0x0F);
    d.freq(3, 4, 1038);
    d.key(3, 0x1);
    auto x = d.fm_left(2000);
    double energy = 0;
    for (double v : x) energy += v * v;
    if (mode & 0x80)
      EXPECT_GT(energy, 0.0);
    else
      EXPECT_EQ(energy, 0.0);
  }
}

TEST(OpnaBehaviour, AttackRate31StartsAtFullLevel) {
  fmtest::ChipDriver d;
  d.op(0, 0, 0x01, 0, 31, 0, 0, 0x0F);
  d.op(0, 1, 0x01, 0, 20, 0, 0, 0x0F);
  d.key(0, 0x3);
  d.chip.chip_step();
  EXPECT_EQ(d.chip.op(0).env, 0);           // operator 1: instant
  EXPECT_EQ(d.chip.op(0).state, OpnaChip::kAttack);
  EXPECT_EQ(d.chip.op(6).env, 0x3FF);       // operator 2: runs the attack curve
  d.fm_left(300);
  EXPECT_LT(d.chip.op(6).env, 0x3FF);
  EXPECT_GT(d.chip.op(6).env, 0);
}

TEST(OpnaEnvelope, DecayStopsAtTheSustainLevel) {
  // Decay rate 31 (effective 63) adds 8 per envelope step: 0, 8, 16, 24, 32.
  // The decay passes to sustain once the attenuation is at the sustain level
  // (SL 1 = 32), and sustain rate 0 holds it there.
  fmtest::ChipDriver d;
  d.op(0, 0, 0x01, 0, 31, 31, 0, 0x1F);
  d.freq(0, 4, 1038);
  d.key(0, 0x1);
  d.fm_left(200);
  EXPECT_EQ(d.chip.op(0).state, OpnaChip::kSustain);
  EXPECT_EQ(d.chip.op(0).env, 32);
  // Key off: release from there.
  d.key(0, 0x0);
  d.fm_left(3);
  EXPECT_EQ(d.chip.op(0).state, OpnaChip::kRelease);
}

TEST(OpnaBehaviour, ChannelWithoutPanStillRunsFeedback) {
  fmtest::ChipDriver d;
  d.w(0, 0xB4, 0x00);
  d.w(0, 0xB0, 0x38);  // feedback 7, algorithm 0
  d.op(0, 0, 0x01, 0, 31, 0, 0, 0x0F);
  d.op(0, 3, 0x01, 0, 31, 0, 0, 0x0F);
  d.freq(0, 4, 1038);
  d.key(0, 0xF);
  auto x = d.fm_left(1000);
  double energy = 0;
  for (double v : x) energy += v * v;
  EXPECT_EQ(energy, 0.0);
  EXPECT_NE(d.chip.channel(0).last_op1, 0);
  EXPECT_NE(d.chip.channel(0).history1, 0);
}

TEST(OpnaBehaviour, SsgPeriodsZeroAndOneAreTheSame) {
  auto render = [](uint8_t tp) {
    fmtest::ChipDriver d;
    d.w(0, 0x00, tp);
    d.w(0, 0x07, 0x3E);
    d.w(0, 0x08, 0x0C);
    return d.ssg(2000);
  };
  EXPECT_EQ(render(0), render(1));
  EXPECT_NE(render(1), render(2));
}

// --- Golden renders ----------------------------------------------------------------

// Fixed register scripts rendered through the chip; the hashes pin the exact
// output so that any change to the arithmetic shows up.
struct ScriptRender {
  uint64_t hash;
  int sounding;  // samples with any non-zero output
};

ScriptRender render_script(int script) {
  fmtest::ChipDriver d;
  fmtest::Fnv h;
  int sounding = 0;
  auto run = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto s = d.chip.chip_step();
      if (s.left || s.right || s.ssg) ++sounding;
      h.add(s.left);
      h.add(s.right);
      h.add(s.ssg);
    }
  };
  d.w(0, 0x29, 0x80);
  if (script < 8) {
    // Algorithm `script` on channel (script % 6) with feedback and varied operators.
    const int ch = script % 6;
    const int port = ch / 3;
    d.w(port, uint8_t(0xB0 + ch % 3), uint8_t((((script + 3) & 7) << 3) | script));
    d.w(port, uint8_t(0xB4 + ch % 3), uint8_t(script & 1 ? 0x80 : 0xC0));
    d.op(ch, 0, 0x71, 28, 0x9F, 0x08, 0x02, 0x35);
    d.op(ch, 1, 0x32, 20, 0x5C, 0x0A, 0x04, 0x26);
    d.op(ch, 2, 0x03, 24, 0x1A, 0x05, 0x01, 0x17);
    d.op(ch, 3, 0x51, 4, 0xDF, 0x07, 0x03, 0x48);
    d.freq(ch, uint8_t(2 + script % 4), uint16_t(600 + 71 * script));
    d.key(ch, 0xF);
    run(30000);
    d.key(ch, 0x0);
    run(15000);
  } else if (script == 8) {
    // LFO: AM and PM on two channels.
    d.w(0, 0x22, 0x0D);
    d.w(0, 0xB0, 0x07);
    d.w(0, 0xB4, 0xF7);
    d.op(0, 0, 0x01, 0, 31, 0x80, 0, 0x0F);
    d.freq(0, 4, 1038);
    d.w(0, 0xB1, 0x04);
    d.w(0, 0xB5, 0xC5);
    d.op(1, 0, 0x02, 10, 31, 0x80, 0, 0x0F);
    d.op(1, 2, 0x01, 0, 31, 0x80, 0, 0x0F);
    d.freq(1, 3, 777);
    d.key(0, 0x1);
    d.key(1, 0x5);
    run(60000);
  } else {
    // SSG tones on three channels with volume changes.
    d.w(0, 0x00, 0x1C);
    d.w(0, 0x01, 0x01);
    d.w(0, 0x02, 0x8E);
    d.w(0, 0x04, 0x47);
    d.w(0, 0x05, 0x02);
    d.w(0, 0x07, 0x38);
    d.w(0, 0x08, 0x0F);
    d.w(0, 0x09, 0x0A);
    d.w(0, 0x0A, 0x05);
    run(20000);
    d.w(0, 0x07, 0x3B);
    d.w(0, 0x08, 0x03);
    run(10000);
  }
  return {h.h, sounding};
}

TEST(OpnaGolden, RegisterScriptHashes) {
  static const uint64_t expected[10] = {
      0x2859aa847d5cda83ull, 0xa0406327ec4e2ec1ull, 0x28419e37056aaf1full, 0xee4d56b92ade3ebeull,
      0xdc4779e18fd83897ull, 0x1fc5ee8fc5abb735ull, 0x1cf7b9ad7f5e36bbull, 0x634583805877f5bfull,
      0x373f5047dcfbe9cbull, 0x1f9e531dd49ec5c1ull};
  bool print = std::getenv("FM_PRINT_GOLDEN") != nullptr;
  for (int s = 0; s < 10; ++s) {
    const ScriptRender got = render_script(s);
    if (print) std::printf("0x%016llxull, %d\n", static_cast<unsigned long long>(got.hash), got.sounding);
    EXPECT_GT(got.sounding, 10000) << "script " << s;
    EXPECT_EQ(got.hash, expected[s]) << "script " << s;
  }
}

}  // namespace
