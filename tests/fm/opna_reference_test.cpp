// OpnaChip against the plain model of opna_reference.h: random register
// scripts, every chip sample compared, stepped one sample at a time or in
// runs of many, on every vector instruction set the machine has.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fixtures/vector_target.h"
#include "fm/opna.h"
#include "opna_reference.h"

namespace {

struct Script {
  std::mt19937 rng;
  explicit Script(uint32_t seed) : rng(seed) {}
  uint32_t pick(uint32_t n) { return uint32_t(rng() % n); }

  // One register write of the kinds the music makes, with the odd stray one.
  // The SSG hardware envelope (volume bit 4, register 0x0D) stays untouched.
  // (ssg_next below covers it.)
  void next(int& port, uint8_t& reg, uint8_t& value) {
    port = int(pick(2));
    value = uint8_t(rng());
    const uint32_t kind = pick(100);
    const uint8_t ch = uint8_t(pick(3));
    const uint8_t slot = uint8_t(pick(4) * 4 + ch);
    if (kind < 14) {
      reg = 0x28;
      port = 0;
      value = uint8_t((value & 0xF0) | pick(8));
    } else if (kind < 44) {
      reg = uint8_t(0x30 + 0x10 * pick(6) + slot);
      if (reg >= 0x40 && reg < 0x50) value &= 0x3F;  // mostly audible levels
    } else if (kind < 58) {
      const bool second = pick(4) == 0;
      reg = uint8_t((second ? 0xA8 : 0xA0) + (pick(2) ? 4 : 0) + ch);
      if (pick(10) == 0) reg = uint8_t(0xA3 + (pick(2) ? 8 : 0));
    } else if (kind < 66) {
      reg = uint8_t(0xB0 + ch);
    } else if (kind < 74) {
      reg = uint8_t(0xB4 + ch);
      if (pick(3)) value |= 0x40;
    } else if (kind < 79) {
      port = 0;
      reg = 0x22;
      if (pick(2)) value |= 0x08;
    } else if (kind < 81) {
      port = 0;
      reg = 0x29;
    } else if (kind < 97) {
      port = 0;
      static const uint8_t ssg_regs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 7, 8, 9, 10};
      reg = ssg_regs[pick(sizeof ssg_regs)];
      if (reg >= 8) value &= 0x0F;
      if (reg == 1 || reg == 3 || reg == 5) value &= 0x01;  // audible periods
    } else {
      reg = uint8_t(0x10 + pick(0xF0));
      if ((port == 0 && (reg <= 0x1F || reg == 0x28)) || reg == 0x0D) reg = 0x2D;
    }
  }

  // One write to the SSG alone: tone and noise periods (short ones often,
  // so that the generators fire a lot), the mixer, volumes with and without
  // the hardware envelope, its period and its shape.
  void ssg_next(int& port, uint8_t& reg, uint8_t& value) {
    port = 0;
    value = uint8_t(rng());
    reg = uint8_t(pick(14));
    if (reg == 1 || reg == 3 || reg == 5) value &= pick(4) ? 0x00 : 0x0F;
    if (reg == 0 || reg == 2 || reg == 4) value = uint8_t(pick(3) ? value & 0x1F : value);
    if (reg >= 8 && reg <= 10) value &= pick(2) ? 0x1F : 0x0F;
    if (reg == 0x0B) value = uint8_t(pick(4) ? value & 0x0F : value);
    if (reg == 0x0C) value = uint8_t(pick(4) ? 0 : value & 0x03);
  }
};

// How the chip is driven between writes: one chip_step per sample, or
// chip_run_many over runs of random length (0 included) that together cover
// the gap, each run's result compared with the model's sample where it ends.
enum class Drive { kSteps, kRuns };

void compare(uint32_t seed, int writes, int max_gap, bool lfo, bool prime, int* sounding, Drive drive = Drive::kSteps,
             bool ssg_only = false) {
  Script sc(seed);
  tessel3::OpnaChip chip;
  fmref::RefChip ref;
  auto w = [&](int port, uint8_t reg, uint8_t value) {
    chip.chip_write(uint32_t(port * 2), reg);
    chip.chip_write(uint32_t(port * 2 + 1), value);
    ref.write(uint32_t(port * 2), reg);
    ref.write(uint32_t(port * 2 + 1), value);
  };
  w(0, 0x29, 0x80);
  if (lfo) w(0, 0x22, uint8_t(0x08 | sc.pick(8)));
  if (prime) {
    // Every channel keyed with a random voice of audible carriers, so that
    // long stretches without writes still sound.
    for (int c = 0; c < 6; ++c) {
      const int port = c / 3;
      const uint8_t k = uint8_t(c % 3);
      w(port, uint8_t(0xB0 + k), uint8_t(sc.rng()));
      w(port, uint8_t(0xB4 + k), uint8_t(0xC0 | (sc.rng() & 0x37)));
      for (uint8_t slot : {0, 4, 8, 12}) {
        const uint8_t r = uint8_t(slot + k);
        w(port, uint8_t(0x30 + r), uint8_t(sc.rng() & 0x7F));
        w(port, uint8_t(0x40 + r), uint8_t(sc.rng() & 0x1F));
        w(port, uint8_t(0x50 + r), uint8_t(sc.rng() | 0x10));
        w(port, uint8_t(0x60 + r), uint8_t(sc.rng() & 0x87));
        w(port, uint8_t(0x70 + r), uint8_t(sc.rng() & 0x03));
        w(port, uint8_t(0x80 + r), uint8_t(sc.rng()));
      }
      w(port, uint8_t(0xA4 + k), uint8_t(sc.rng() & 0x3F));
      w(port, uint8_t(0xA0 + k), uint8_t(sc.rng()));
      w(0, 0x28, uint8_t(0xF0 | k | (port << 2)));
    }
  }
  uint64_t sample = 0;
  std::vector<uint32_t> runs;
  std::vector<tessel3::OpnaSample> got;
  fmref::RefSample last{};
  auto differ = [&](const tessel3::OpnaSample& a, const fmref::RefSample& b, int i) {
    if (a.left == b.left && a.right == b.right && a.ssg == b.ssg) return false;
    ADD_FAILURE() << "seed " << seed << " sample " << sample << " after write " << i << ": chip (" << a.left << ", "
                  << a.right << ", " << a.ssg << ") model (" << b.left << ", " << b.right << ", " << b.ssg << ")";
    return true;
  };
  for (int i = 0; i < writes; ++i) {
    int port;
    uint8_t reg, value;
    if (ssg_only)
      sc.ssg_next(port, reg, value);
    else
      sc.next(port, reg, value);
    if (!lfo && reg == 0x22 && port == 0) value &= 0x07;
    w(port, reg, value);
    const int gap = int(sc.pick(uint32_t(max_gap)));
    if (drive == Drive::kSteps) {
      for (int k = 0; k < gap; ++k, ++sample) {
        const tessel3::OpnaSample a = chip.chip_step();
        last = ref.step();
        if (a.left || a.right || (ssg_only && a.ssg)) ++*sounding;
        if (differ(a, last, i)) return;
      }
      continue;
    }
    runs.clear();
    for (int left = gap; left > 0;) {
      const int n = std::min(left, int(sc.pick(8) == 0 ? sc.pick(600) : sc.pick(9)));
      runs.push_back(uint32_t(n));
      left -= n;
    }
    got.resize(runs.size());
    chip.chip_run_many(runs.data(), got.data(), runs.size());
    for (size_t j = 0; j < runs.size(); ++j) {
      for (uint32_t k = 0; k < runs[j]; ++k, ++sample) last = ref.step();
      if (got[j].left || got[j].right || (ssg_only && got[j].ssg)) ++*sounding;
      // A run of 0 samples returns the latest sample again (the model's
      // `last`, or zeros before the first sample).
      if (differ(got[j], last, i)) return;
    }
  }
  for (int n = 0; n < 24; ++n) {
    EXPECT_EQ(chip.op(n).env, ref.env(n)) << "seed " << seed << " operator " << n;
    EXPECT_EQ(chip.op(n).state, ref.state(n)) << "seed " << seed << " operator " << n;
  }
}

TEST(OpnaModel, RandomScriptsMatchThePlainModel) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    int sounding = 0;
    compare(seed, 1500, 400, seed % 2 == 0, false, &sounding);
    EXPECT_GT(sounding, 20000) << "seed " << seed;
  }
}

// Long quiet stretches: the periodic refresh without writes, slow envelopes
// and full LFO cycles.
TEST(OpnaModel, SparseWritesMatchThePlainModel) {
  for (uint32_t seed = 101; seed <= 104; ++seed) {
    int sounding = 0;
    compare(seed, 60, 40000, true, true, &sounding);
    EXPECT_GT(sounding, 500000) << "seed " << seed;
  }
}

// The same scripts driven in runs of many samples: the output of the last
// sample of each run, and everything the later samples depend on, must not
// change with how the samples are grouped.
TEST(OpnaModel, RunsOfSamplesMatchThePlainModel) {
  for (uint32_t seed = 21; seed <= 26; ++seed) {
    int sounding = 0;
    compare(seed, 1500, 400, seed % 2 == 0, seed % 3 == 0, &sounding, Drive::kRuns);
    EXPECT_GT(sounding, 1000) << "seed " << seed;
  }
  int sounding = 0;
  compare(105, 60, 40000, true, true, &sounding, Drive::kRuns);
  EXPECT_GT(sounding, 10000);
}

// The SSG alone, hardware envelope and noise included, with generators that
// fire every few clocks: it runs from event to event rather than clock by
// clock, which must give every sample the ticking model gives.
TEST(OpnaModel, SsgScriptsMatchThePlainModel) {
  for (uint32_t seed = 201; seed <= 206; ++seed) {
    for (Drive drive : {Drive::kSteps, Drive::kRuns}) {
      int sounding = 0;
      compare(seed, 800, 3000, false, false, &sounding, drive, true);
      EXPECT_GT(sounding, drive == Drive::kSteps ? 100000 : 5000) << "seed " << seed;
    }
  }
}

// Generators that nobody hears are not visited clock by clock: after a long
// silence they catch up in one go. Each case runs silent (all volumes 0)
// for a long stretch, then makes channel A heard and compares every sample.
TEST(OpnaModel, SsgCatchesUpAfterSilence) {
  struct Case {
    const char* name;
    uint8_t shape, env_lo, tone_lo, noise, mixer, volume;
    uint32_t silence;
  } cases[] = {
      {"alternating envelope", 0x0E, 3, 0x40, 0, 0x3F, 0x10, 100003},
      {"sawtooth envelope", 0x08, 1, 0x40, 0, 0x3F, 0x10, 77777},
      {"envelope that holds", 0x0B, 2, 0x40, 0, 0x3F, 0x10, 50001},
      {"fast tone", 0x00, 0, 0x01, 0, 0x3E, 0x0F, 99991},
      {"tone of period 0", 0x00, 0, 0x00, 0, 0x3E, 0x0F, 12345},
      {"noise", 0x00, 0, 0x00, 0x03, 0x37, 0x0F, 88889},
      {"noise period 0", 0x00, 0, 0x00, 0x00, 0x37, 0x0F, 54321},
      {"noise and envelope", 0x0C, 5, 0x10, 0x1F, 0x36, 0x10, 66666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Drive drive : {Drive::kSteps, Drive::kRuns}) {
      tessel3::OpnaChip chip;
      fmref::RefChip ref;
      auto w = [&](uint8_t reg, uint8_t value) {
        chip.chip_write(0, reg);
        chip.chip_write(1, value);
        ref.write(0, reg);
        ref.write(1, value);
      };
      w(0x00, c.tone_lo);
      w(0x06, c.noise);
      w(0x07, c.mixer);
      w(0x0B, c.env_lo);
      w(0x0C, 0);
      w(0x0D, c.shape);
      // Silence: nothing is heard, so nothing is visited.
      if (drive == Drive::kSteps) {
        for (uint32_t k = 0; k < c.silence; ++k) chip.chip_step();
      } else {
        chip.chip_run(c.silence);
      }
      for (uint32_t k = 0; k < c.silence; ++k) ref.step();
      w(0x08, c.volume);
      int sounding = 0;
      for (int k = 0; k < 5000; ++k) {
        const tessel3::OpnaSample a = chip.chip_step();
        const fmref::RefSample b = ref.step();
        sounding += a.ssg != 0;
        ASSERT_EQ(a.ssg, b.ssg) << "sample " << k;
      }
      EXPECT_GT(sounding, 100);
    }
  }
}

// Every instruction set the kernel is built for that this machine runs.
TEST(OpnaModel, EveryInstructionSetGivesTheSameSamples) {
  std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
  ASSERT_FALSE(targets.empty());
  for (int64_t target : targets) {
    SCOPED_TRACE(hwy::TargetName(target));
    std::printf("instruction set %s\n", hwy::TargetName(target));
    const fixtures::OnlyVectorTarget only(target);
    for (uint32_t seed = 31; seed <= 32; ++seed) {
      int sounding = 0;
      compare(seed, 600, 400, true, true, &sounding, Drive::kRuns);
      EXPECT_GT(sounding, 1000) << "seed " << seed;
    }
    // Long stretches without writes or LFO, every channel keyed: the runs
    // where nothing changes the steps take their own vector path.
    int sounding = 0;
    compare(33, 40, 40000, false, true, &sounding, Drive::kRuns);
    EXPECT_GT(sounding, 10000);
  }
}

// The player's mix of frames against the plain formula on every
// instruction set: random and extreme values (saturation both ways, odd
// negative SSG values), frames without a chip sample, and every length
// around the vector sizes.
TEST(OpnaModel, FrameMixMatchesThePlainFormulaOnEveryInstructionSet) {
  std::mt19937 rng(41);
  const int32_t extremes[] = {-32768, 32767, -16384, 16383, -16385, 16384, -1, 0, 1, 32760, -32761};
  auto pick = [&](bool ssg) -> int32_t {
    if (rng() % 4 == 0) return extremes[rng() % std::size(extremes)];
    return ssg ? int32_t(rng() % 20001) - 10000 : int32_t(rng() % 65536) - 32768;
  };
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    SCOPED_TRACE(hwy::TargetName(target));
    const fixtures::OnlyVectorTarget only(target);
    for (size_t n = 0; n <= 70; ++n) {
      std::vector<uint32_t> runs(n);
      std::vector<int32_t> left(n), right(n), ssg(n);
      for (size_t f = 0; f < n; ++f) {
        runs[f] = rng() % 5 == 0 ? 0 : 1 + rng() % 4;
        left[f] = pick(false);
        right[f] = pick(false);
        ssg[f] = pick(true);
      }
      std::vector<int16_t> got(2 * n + 1, 0x5A5A);
      tessel3::opna_mix_frames(runs.data(), left.data(), right.data(), ssg.data(), n, got.data());
      for (size_t f = 0; f < n; ++f) {
        const int32_t half = ssg[f] / 2;
        const int16_t l = runs[f] ? int16_t(std::clamp(2 * left[f] + half, -32768, 32767)) : int16_t(0);
        const int16_t r = runs[f] ? int16_t(std::clamp(2 * right[f] + half, -32768, 32767)) : int16_t(0);
        ASSERT_EQ(got[2 * f], l) << "length " << n << " frame " << f;
        ASSERT_EQ(got[2 * f + 1], r) << "length " << n << " frame " << f;
      }
      EXPECT_EQ(got[2 * n], 0x5A5A) << "length " << n;  // nothing past the end
    }
  }
}

}  // namespace
