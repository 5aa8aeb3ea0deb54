// Tables of the FM chip shared by every chip, built once (opna.cpp).
#pragma once

#include <array>
#include <cstdint>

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

}  // namespace tessel3
