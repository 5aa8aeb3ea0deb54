// The synthesizer instance and its voices, shared by the MIDI side
// (sf_synth.cpp) and the block renderer (sf_render.cpp).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sfsynth/sf_internal.h"

namespace tessel3 {
namespace sf {

constexpr int kVoices = 256;
constexpr int kChannels = 16;
constexpr int kBlock = 64;
// Largest read step, in samples per output frame (16 octaves above 1:1).
constexpr double kMaxStep = 65536.0;
constexpr int kChunk = 256;
// Read positions are 32.32 fixed point; sample points at or beyond this are
// treated as this (so that a position plus a block of steps never wraps).
constexpr uint32_t kMaxSamplePoint = 0xFFFE0000u;

enum Segment : uint8_t { kDelay, kAttack, kHold, kDecay, kSustain, kRelease, kDone };

struct Envelope {
  Segment segment = kDone;
  SfEnvParams p;
  float level = 0, slope = 0;
  float slope_block = 1;  // slope^kBlock, for exponential segments
  int64_t left = -1;      // samples until the next segment, -1 unlimited
  bool exponential = false, is_volume = false;
  float velocity = 0;
};

struct Lfo {
  int64_t delay_left = 0;
  float level = 0, delta = 0;
};

// The resonant low-pass, transposed direct form II, in single precision;
// the coefficients are worked out in double.
struct Filter {
  double inv_q = 1;
  double fc = -1e9;  // cut-off the coefficients were worked out for (cents)
  float a0 = 0, a1 = 0, b1 = 0, b2 = 0, z1 = 0, z2 = 0;
  bool active = false;
};

// The single-precision filter keeps its poles inside the unit circle only
// with some margin: 1 - b2 (= 2 k n / Q) and 1 + b2 - |b1| (= 4 k^2 n) are
// held at 2^-20 or more, by a floor under k = tan(pi c) (a cut-off of about
// 7 Hz at 44.1 kHz) and under 1 / Q where k is small. Elsewhere nothing
// changes.
constexpr double kFilterMargin = 1.0 / 1048576.0;
constexpr double kFilterMinK = 1.0 / 2048.0;  // sqrt(kFilterMargin / 4)

struct Voice {
  int preset = -1;  // -1 = free
  int key = 0, channel = 0;
  const SfRegion* region = nullptr;
  double pitch = 0, factor = 1;
  uint64_t pos = 0;  // read position, 32.32 fixed point
  float gain_db = 0, pan_l = 0, pan_r = 0;
  uint32_t play_index = 0;
  bool sustained = false;
  uint32_t loop_start = 0, loop_end = 0;
  Envelope vol, mod;
  Filter filter;
  Lfo mod_lfo, vib_lfo;
};

struct Channel {
  uint16_t preset = 0, bank = 0, wheel = 8192, pan = 8192, volume = 16383, expression = 16383;
  uint16_t rpn = 0xFFFF, data = 0;
  bool pedal = false;
  float pan_offset = 0, gain_db = 0, bend_range = 2.0f, tuning = 0;
};

// 2^x for |x| < 1000, to about 1e-9 relative: the per-block pitch steps,
// gains and filter frequencies.
inline double fast_exp2(double x) {
  if (!(x > -1000.0)) return 0.0;  // NaN too
  if (x > 1000.0) x = 1000.0;
  const double xi = std::floor(x + 0.5);
  const double f = (x - xi) * 0.6931471805599453;  // |f| <= ln 2 / 2
  // e^f, Taylor to f^9 (error below 1e-11 on this interval).
  const double p =
      1 + f * (1 + f * (1.0 / 2 + f * (1.0 / 6 + f * (1.0 / 24 + f * (1.0 / 120 + f * (1.0 / 720 + f * (1.0 / 5040 +
                                                                                                         f * (1.0 / 40320 + f * (1.0 / 362880)))))))));
  return p * std::bit_cast<double>(uint64_t(int64_t(xi) + 1023) << 52);
}

// tan(pi x) for 0 <= x < 0.5, to about 1e-9 relative.
inline double tan_pi(double x) {
  constexpr double kPi = 3.141592653589793;
  const bool upper = x > 0.25;  // tan(pi x) = 1 / tan(pi (0.5 - x))
  const double y = (upper ? 0.5 - x : x) * kPi;  // 0 <= y <= pi / 4
  const double y2 = y * y;
  // Taylor series of sin to y^11 and cos to y^12.
  const double s =
      y * (1 + y2 * (-1.0 / 6 + y2 * (1.0 / 120 + y2 * (-1.0 / 5040 + y2 * (1.0 / 362880 + y2 * (-1.0 / 39916800))))));
  const double c = 1 + y2 * (-1.0 / 2 + y2 * (1.0 / 24 + y2 * (-1.0 / 720 + y2 * (1.0 / 40320 +
                                                                                y2 * (-1.0 / 3628800 + y2 * (1.0 / 479001600))))));
  return upper ? c / s : s / c;
}

void env_next(Envelope& e, int seg, int rate);
void env_advance(Envelope& e, int n, int rate);
void lfo_advance(Lfo& l, int n);
void filter_setup(Filter& f, double fc_cents, int rate);

}  // namespace sf

struct SfSynth {
  SfFont* font = nullptr;
  const SfFontData* data = nullptr;
  int rate = 44100;
  float gain_db = 0;
  sf::Voice voices[sf::kVoices];
  sf::Channel channels[sf::kChannels];
  uint16_t preset_mask = 0;
  uint32_t note_counter = 0;
  std::vector<uint64_t> held;
  float scratch[sf::kChunk * 2];
};

// Renders `frames` frames of every playing voice into `buf` (stereo
// interleaved, cleared first), freeing the voices that end.
void sf_render_voices(SfSynth& s, float* buf, int frames);

}  // namespace tessel3
