// Arbitrary bytes as a WAVE effect: both decoding paths, then the conversion
// to the output rate. Inputs that begin like a WAVE file reach the chunk walk;
// the rest reach the platform decoder's probe.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/rune/music_decoder.h"
#include "core/rune/pcm_effects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  if (auto d = tessel3::decode_wav_bytes(bytes)) {
    if (tessel3::decoded_sound_fits(*d, 48000)) tessel3::resample_to_stereo(d->samples, d->rate, d->channels, 48000);
  }
  // The same bytes behind a WAVE header, so mutations reach the chunk walk.
  std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  riff.insert(riff.end(), bytes.begin(), bytes.end());
  if (auto d = tessel3::decode_wav_bytes(riff)) {
    if (tessel3::decoded_sound_fits(*d, 8000)) tessel3::resample_to_stereo(d->samples, d->rate, d->channels, 8000);
  }
  return 0;
}
