// Arbitrary bytes as 4-bit effect entries of both kinds, converted to the
// output rate as the sound manager does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/rune/pcm_effects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  for (auto d : {tessel3::decode_nibble_pcm(bytes), tessel3::decode_log_nibble_pcm(bytes)}) {
    if (d && tessel3::decoded_sound_fits(*d, 44100))
      tessel3::resample_to_stereo(d->samples, d->rate, d->channels, 44100);
  }
  return 0;
}
