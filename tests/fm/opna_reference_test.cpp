// OpnaChip against the plain model of opna_reference.h: random register
// scripts, every chip sample compared.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "fm/opna.h"
#include "opna_reference.h"

namespace {

struct Script {
  std::mt19937 rng;
  explicit Script(uint32_t seed) : rng(seed) {}
  uint32_t pick(uint32_t n) { return uint32_t(rng() % n); }

  // One register write of the kinds the music makes, with the odd stray one.
  // The SSG hardware envelope (volume bit 4, register 0x0D) stays untouched.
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
};

void compare(uint32_t seed, int writes, int max_gap, bool lfo, bool prime, int* sounding) {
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
  for (int i = 0; i < writes; ++i) {
    int port;
    uint8_t reg, value;
    sc.next(port, reg, value);
    if (!lfo && reg == 0x22 && port == 0) value &= 0x07;
    w(port, reg, value);
    const int gap = int(sc.pick(uint32_t(max_gap)));
    for (int k = 0; k < gap; ++k, ++sample) {
      const tessel3::OpnaSample a = chip.chip_step();
      const fmref::RefSample b = ref.step();
      if (a.left || a.right) ++*sounding;
      if (a.left != b.left || a.right != b.right || a.ssg != b.ssg) {
        ADD_FAILURE() << "seed " << seed << " sample " << sample << " after write " << i << ": chip (" << a.left
                      << ", " << a.right << ", " << a.ssg << ") model (" << b.left << ", " << b.right << ", "
                      << b.ssg << ")";
        return;
      }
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

}  // namespace
