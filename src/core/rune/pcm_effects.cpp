/*
 * Decodes two 4-bit sample formats into mono 16-bit sound, and checks a decoded sound against the
 * rate and frame limits before it is resampled. Each format turns one byte into two samples, high
 * nibble first. decode_nibble_pcm maps each nibble linearly. decode_log_nibble_pcm maps each
 * nibble through a logarithmic table and a leaky integrator. Callers run decoded_sound_fits on the
 * result before converting it to the mixer rate.
 */
#include "core/rune/pcm_effects.h"

#include <algorithm>
#include <cmath>

namespace tessel3 {

std::optional<DecodedSound> decode_nibble_pcm(ByteSpan bytes) {
  if (bytes.size() < 12) return std::nullopt;
  // Bytes 8..11 hold a little-endian end offset, which is clamped to the buffer, and the samples
  // start at 12. For example, a value of 20 on a 100-byte entry leaves 8 data bytes, which give 16
  // samples.
  const uint32_t length = uint32_t(bytes[8]) | (uint32_t(bytes[9]) << 8) | (uint32_t(bytes[10]) << 16) |
                          (uint32_t(bytes[11]) << 24);
  const size_t end = std::min<uint64_t>(bytes.size(), length);
  if (end <= 12) return std::nullopt;
  // Every byte yields two frames, so the byte count is doubled before anything is allocated.
  if (2 * uint64_t(end - 12) > kMaxDecodedFrames) return std::nullopt;
  DecodedSound out;
  out.rate = 8000;
  out.channels = 1;
  out.samples.reserve(2 * (end - 12));
  for (size_t i = 12; i < end; ++i) {
    // The nibble goes to the top four bits and the sign bit is flipped, which turns unsigned into
    // signed: 8 gives 0, 0 gives -32768 and 15 gives 28672.
    out.samples.push_back(int16_t(uint16_t((uint16_t(bytes[i] >> 4) << 12) ^ 0x8000)));
    out.samples.push_back(int16_t(uint16_t((uint16_t(bytes[i] & 15) << 12) ^ 0x8000)));
  }
  return out;
}

std::optional<DecodedSound> decode_log_nibble_pcm(ByteSpan bytes) {
  if (bytes.empty()) return std::nullopt;
  size_t start = 0;
  uint32_t rate = 8000;
  // The "MP" header is 16 bytes long and its word at offset 2 must be 100. The word at offset 4,
  // times 100, is the rate, and 0 means 8,000 Hz; for example, 110 gives 11,000 Hz.
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'P') {
    if (bytes.size() <= 16) return std::nullopt;
    if ((bytes[2] | (bytes[3] << 8)) != 100) return std::nullopt;
    const uint32_t word = uint32_t(bytes[4] | (bytes[5] << 8));
    rate = word == 0 ? 8000 : word * 100;
    start = 16;
  }
  size_t end = start;
  while (end < bytes.size() && bytes[end] != 0) ++end;
  if (end == start) return std::nullopt;
  // "MP" rate words 1 to 9 would give 100..900 Hz: not a playable effect,
  // and resampling it up would multiply the frame count.
  if (rate < kMinDecodedRate) return std::nullopt;
  if (2 * uint64_t(end - start) > kMaxDecodedFrames) return std::nullopt;

  float amp[16];
  amp[0] = 0.0f;
  // Nibble 0 is silent, and nibble k gives 2^((k-15)/2): 15 gives 1.0 and 13 gives 0.5, so each
  // step is about 3 dB.
  for (int k = 1; k < 16; ++k) amp[k] = std::exp2(float(k - 15) / 2.0f);

  DecodedSound out;
  out.rate = rate;
  out.channels = 1;
  out.samples.reserve(2 * (end - start));
  float s = 0.0f;
  // Seeding with the first nibble makes the first sample start at 0 instead of jumping.
  float previous = amp[bytes[start] >> 4];
  auto push = [&](float a) {
    // Each change in amplitude adds a jump that decays by 0.995 per sample, so a steady level
    // fades toward silence. The result is scaled by 24000, clamped and truncated toward zero.
    s = s * 0.995f + (a - previous);
    previous = a;
    const float v = std::clamp(s * 24000.0f, -32768.0f, 32767.0f);
    out.samples.push_back(int16_t(std::trunc(v)));
  };
  for (size_t i = start; i < end; ++i) {
    push(amp[bytes[i] >> 4]);
    push(amp[bytes[i] & 15]);
  }
  return out;
}

bool decoded_sound_fits(const DecodedSound& sound, uint32_t out_rate) {
  if (sound.rate < kMinDecodedRate) return false;
  // A channel count of 0 counts as 1 here.
  const uint64_t channels = std::max<uint16_t>(sound.channels, 1);
  const uint64_t frames = sound.samples.size() / channels;
  if (frames > kMaxDecodedFrames) return false;
  if (sound.rate == out_rate) return true;
  // The converted length is out_rate × frames / rate, with at least 1 frame. For example, 16,000
  // frames at 8,000 Hz become 88,200 frames at 44,100 Hz.
  const uint64_t converted = std::max<uint64_t>(uint64_t(out_rate) * frames / std::max<uint32_t>(sound.rate, 1), 1);
  return converted <= kMaxDecodedFrames;
}

}  // namespace tessel3
