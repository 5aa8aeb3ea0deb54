// Helpers shared by the FM tests: a small FFT with peak interpolation for the
// pitch oracles, a register-script driver for the chip, and output hashing.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "fm/opna.h"

namespace fmtest {

// In-place radix-2 FFT; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  const double pi = std::acos(-1.0);
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> wl(std::cos(-2 * pi / double(len)), std::sin(-2 * pi / double(len)));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k];
        const auto v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// Frequency of the strongest spectral peak between fmin and fmax: Hann
// window, zero padding to at least `pad` times the signal length, parabolic
// interpolation of the log magnitude around the peak bin.
inline double peak_frequency(const std::vector<double>& x, double rate, double fmin, double fmax,
                             size_t pad = 8) {
  size_t n = 1;
  while (n < x.size() * pad) n <<= 1;
  std::vector<std::complex<double>> a(n);
  double mean = 0;
  for (double v : x) mean += v;
  mean /= double(x.size());
  const double pi = std::acos(-1.0);
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * pi * double(i) / double(x.size() - 1));
    a[i] = (x[i] - mean) * w;
  }
  fft(a);
  const double bin = rate / double(n);
  size_t lo = size_t(fmin / bin), hi = std::min(size_t(fmax / bin) + 1, n / 2 - 1);
  size_t best = lo;
  for (size_t k = lo; k <= hi; ++k)
    if (std::abs(a[k]) > std::abs(a[best])) best = k;
  const double l = std::log(std::abs(a[best - 1]) + 1e-300);
  const double c = std::log(std::abs(a[best]) + 1e-300);
  const double r = std::log(std::abs(a[best + 1]) + 1e-300);
  const double delta = 0.5 * (l - r) / (l - 2 * c + r);
  return (double(best) + delta) * bin;
}

inline double rms_db(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v * v;
  return 10.0 * std::log10(s / double(x.size()));
}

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
