#include "core/rune/music_decoder.h"

#include <sndfile.h>

namespace tessel3 {

struct AudioDecoder {
  SNDFILE* file = nullptr;
};

void AudioDecoderDelete::operator()(AudioDecoder* d) const noexcept {
  if (!d) return;
  if (d->file) sf_close(d->file);
  delete d;
}

std::optional<DecodedSound> decode_wav_bytes(ByteSpan) { return std::nullopt; }

std::vector<uint32_t> resample_to_stereo(const std::vector<int16_t>& samples, uint32_t s, uint16_t channels,
                                         uint32_t d) {
  return resample_to_stereo(samples.data(), samples.size(), s, channels, d);
}
std::vector<uint32_t> resample_to_stereo(const int16_t*, size_t, uint32_t, uint16_t, uint32_t) { return {}; }

// File streams are not decoded yet: no stream is made.
std::unique_ptr<MusicStream> music_stream_new(const std::string&, int32_t, uint32_t) { return nullptr; }

void music_stream_mix(MusicStream& stream, int16_t*, size_t) {
  if (!stream.active) return;
}

}  // namespace tessel3
