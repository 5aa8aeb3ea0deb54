// Helpers shared by the FM tests: a small FFT with peak interpolation for the
// pitch oracles, a register-script driver for the chip, and output hashing.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "fixtures/audio_measure.h"
#include "fm/opna.h"

namespace fmtest {

using fixtures::fft;
using fixtures::peak_frequency;
using fixtures::rms_db;

// Register writes straight to the chip.
struct ChipDriver {
  tessel3::OpnaChip chip;
  void w(int port, uint8_t reg, uint8_t value) {
    chip.chip_write(uint32_t(port * 2), reg);
    chip.chip_write(uint32_t(port * 2 + 1), value);
  }
  // Sets operator `op` (0..3 in operator order 1..4) of channel ch (0..5).
  void op(int ch, int op, uint8_t dtml, uint8_t tl, uint8_t ksar, uint8_t amdr, uint8_t sr, uint8_t slrr) {
    static const uint8_t offs[4] = {0x00, 0x08, 0x04, 0x0C};
    const int port = ch / 3;
    const uint8_t r = uint8_t(offs[op] + ch % 3);
    w(port, uint8_t(0x30 + r), dtml);
    w(port, uint8_t(0x40 + r), tl);
    w(port, uint8_t(0x50 + r), ksar);
    w(port, uint8_t(0x60 + r), amdr);
    w(port, uint8_t(0x70 + r), sr);
    w(port, uint8_t(0x80 + r), slrr);
  }
  void freq(int ch, uint8_t block, uint16_t fnum) {
    const int port = ch / 3;
    w(port, uint8_t(0xA4 + ch % 3), uint8_t((block << 3) | (fnum >> 8)));
    w(port, uint8_t(0xA0 + ch % 3), uint8_t(fnum));
  }
  void key(int ch, uint8_t mask) { w(0, 0x28, uint8_t((mask << 4) | (ch % 3) | (ch >= 3 ? 4 : 0))); }

  // FM left output sampled once per FM clock (every third chip sample).
  std::vector<double> fm_left(size_t fm_clocks) {
    std::vector<double> out;
    out.reserve(fm_clocks);
    for (size_t i = 0; i < fm_clocks; ++i) {
      out.push_back(chip.chip_step().left);
      chip.chip_step();
      chip.chip_step();
    }
    return out;
  }
  std::vector<double> ssg(size_t samples) {
    std::vector<double> out;
    out.reserve(samples);
    for (size_t i = 0; i < samples; ++i) out.push_back(chip.chip_step().ssg);
    return out;
  }
};

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void add(int32_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= uint8_t(uint32_t(v) >> (8 * i));
      h *= 1099511628211ull;
    }
  }
};

}  // namespace fmtest
