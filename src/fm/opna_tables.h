// Tables of the FM chip shared by every chip, built once (opna.cpp), and
// the envelope step, which the clock loop (opna_fm.cpp) takes inline.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "fm/opna.h"

namespace tessel3 {

struct OpnaTables {
  OpnaTables();
  std::array<uint16_t, 1024> wave{};   // log-sine, bit 15 = negative
  std::array<uint16_t, 256> power{};   // 4 * round(2^((255-k)/256) * 1024)
  // The output step of an operator as two lookups: wave_index[i] is the
  // wave entry with its sign moved to bit 13 (8192 + attenuation for negative
  // entries), and signed_mag[a + wave_index[i]] is, for a = 4 x attenuation
  // (at most 4096), the signed amplitude P[u & 0xFF] >> (u >> 8) with
  // u = a + (entry AND 0x7FFF), or 0 when u exceeds 4095.
  // Both are read by vector gathers: the wave indexes as 32-bit values, the
  // magnitudes as 32-bit loads of which the low half counts, hence the
  // padding after the last entry.
  std::array<uint32_t, 1024> wave_index{};
  std::array<int16_t, 16384 + 2> signed_mag{};
};

const OpnaTables& opna_tables();

// Envelope increments: for rate R, eight 4-bit steps chosen by the
// envelope counter.
inline constexpr std::array<uint32_t, 64> opna_make_inc() {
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
inline constexpr std::array<uint32_t, 64> kOpnaInc = opna_make_inc();

// Steps 2 and 5 on every third clock; inline so that the clock loop need
// not set its registers aside for a call.
inline void OpnaFm::envelope_tick() {
  env_div = 0;
  env_counter += 4;
  const uint32_t env_base = env_counter >> 2;
  // State changes first, for the operators where one may be due.
  for (uint32_t m = check_ops; m; m &= m - 1) {
    const int i = std::countr_zero(m);
    const uint8_t before = state[i];
    if (state[i] == kAttack && env[i] == 0) state[i] = kDecay;
    if (state[i] == kDecay && env[i] >= sl[i]) state[i] = kSustain;
    if (state[i] != before) set_class(i);
  }
  check_ops = 0;
  // An operator of rate R steps when (env_base << (R >> 2)) has its low 11
  // bits clear, that is when env_base has at least 11 - (R >> 2) trailing
  // zero bits.
  const int zeros = env_base ? std::min(std::countr_zero(env_base), 11) : 11;
  uint32_t stepping = 0;
  for (uint32_t m = classes_used & (0xFFFFu << (11 - zeros)); m; m &= m - 1) stepping |= class_ops[std::countr_zero(m)];
  for (uint32_t m = stepping; m; m &= m - 1) {
    const int i = std::countr_zero(m);
    const uint32_t R = rate[i][state[i]];
    const uint32_t cp = env_base << (R >> 2);
    const uint32_t sel = (cp >> (R < 48 ? 11 : (R >> 2))) & 7;
    const int32_t inc = int32_t((kOpnaInc[R] >> (4 * sel)) & 0xF);
    int32_t e = env[i];
    if (state[i] == kAttack) {
      if (R < 62) e += (inc * -(e + 1)) >> 4;
    } else {
      e += inc;
      if (e >= 0x400) e = 0x3FF;
    }
    env[i] = e;
    update_att(i);
    // Only an attack that reached 0 or a decay that reached the sustain level
    // changes state on the next tick.
    if ((state[i] == kAttack && e == 0) || (state[i] == kDecay && e >= sl[i])) check_ops |= 1u << i;
    if (e == 0x3FF && state[i] == kRelease) set_class(i);
  }
}

}  // namespace tessel3
