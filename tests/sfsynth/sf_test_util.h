// Helpers shared by the synthesizer tests: loading built fonts, sending
// messages, rendering and measuring level and pitch.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixtures/sf_writer.h"
#include "fixtures/temp_dir.h"
#include "sfsynth/sfsynth.h"

namespace sftest {

using namespace tessel3;

struct FontHandle {
  SfFont* font = nullptr;
  int error = -1;
  FontHandle() = default;
  FontHandle(const FontHandle&) = delete;
  ~FontHandle() { sf_font_release(font); }
};

inline void load_bytes(const fixtures::TempDir& dir, const std::vector<uint8_t>& bytes, FontHandle& out,
                       size_t budget = 0, const char* name = "font.sf2") {
  std::string path = dir.write(name, bytes);
  out.font = sf_load_file(path.c_str(), budget, &out.error);
}

struct SynthHandle {
  SfSynth* synth = nullptr;
  explicit SynthHandle(SfFont* f, int rate = 44100) {
    int err = -1;
    synth = sf_synth_new(f, rate, &err, 0.0f);
  }
  SynthHandle(const SynthHandle&) = delete;
  ~SynthHandle() { sf_synth_free(synth); }
  int send(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> b(bytes);
    return sf_synth_midi_message(synth, b.data(), b.size());
  }
  // Mono (left + right) / 2 as floats in -1..1.
  std::vector<float> render(int frames) {
    std::vector<float> buf(size_t(frames) * 2);
    sf_synth_render_f32(synth, buf.data(), frames);
    std::vector<float> mono(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) mono[size_t(i)] = 0.5f * (buf[2 * size_t(i)] + buf[2 * size_t(i) + 1]);
    return mono;
  }
  std::vector<float> render_stereo(int frames) {
    std::vector<float> buf(size_t(frames) * 2);
    sf_synth_render_f32(synth, buf.data(), frames);
    return buf;
  }
};

inline double rms(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, x.size());
  if (to <= from) return 0;
  double s = 0;
  for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
  return std::sqrt(s / double(to - from));
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

// Fundamental frequency by normalised autocorrelation, searched between
// fmin and fmax, refined with a parabola through the peak.
inline double estimate_freq(const std::vector<float>& x, size_t from, size_t len, int rate, double fmin,
                            double fmax) {
  if (from + len > x.size()) return 0;
  int lag_min = std::max(2, int(rate / fmax)), lag_max = int(rate / fmin) + 2;
  size_t n = len - size_t(lag_max);
  if (len <= size_t(lag_max) + 16) return 0;
  auto corr = [&](int lag) {
    double s = 0, e0 = 0, e1 = 0;
    for (size_t i = 0; i < n; ++i) {
      double a = x[from + i], b = x[from + i + size_t(lag)];
      s += a * b;
      e0 += a * a;
      e1 += b * b;
    }
    return (e0 > 0 && e1 > 0) ? s / std::sqrt(e0 * e1) : 0.0;
  };
  std::vector<double> c(size_t(lag_max) + 2, 0.0);
  for (int lag = lag_min - 1; lag <= lag_max + 1; ++lag) c[size_t(lag)] = corr(lag);
  int best = lag_min;
  for (int lag = lag_min; lag <= lag_max; ++lag)
    if (c[size_t(lag)] > c[size_t(best)]) best = lag;
  double y0 = c[size_t(best) - 1], y1 = c[size_t(best)], y2 = c[size_t(best) + 1];
  double den = y0 - 2 * y1 + y2;
  double shift = den != 0 ? 0.5 * (y0 - y2) / den : 0;
  return rate / (best + shift);
}

inline double cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }

}  // namespace sftest
