// Encodes mono 16-bit samples as an Ogg Vorbis stream, for compressed fonts.
#pragma once

#include <cstdint>
#include <vector>

namespace sftest {

std::vector<uint8_t> encode_vorbis(const std::vector<int16_t>& samples, int rate, int channels = 1);

}  // namespace sftest
