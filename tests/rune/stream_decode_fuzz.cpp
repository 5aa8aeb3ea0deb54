// Arbitrary file bytes as a music stream: probing, decoding, restarts and the
// conversion to the output rate, for a bounded number of frames. Inputs whose
// first byte is below 0xC0 are damage applied to a short valid WAVE, Ogg or
// MP3 file (so mutations reach the decoders); the rest are the file itself.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/rune/music_decoder.h"
#include "fixtures/stream_files.h"

namespace {

std::string scratch_file() {
  static const std::string path = [] {
    char name[] = "/tmp/stream_fuzz_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    return std::string(name);
  }();
  return path;
}

const std::vector<std::vector<uint8_t>>& bases() {
  static const std::vector<std::vector<uint8_t>> files = [] {
    const fixtures::PcmSound tone = fixtures::two_halves(440, 660, 22050, 0.2, 0.5);
    const fixtures::PcmSound mono = fixtures::sine_sound(300, 11025, 0.1, 0.5, 1);
    return std::vector<std::vector<uint8_t>>{fixtures::wave_bytes(tone), fixtures::ogg_bytes(tone),
                                             fixtures::mp3_bytes(tone), fixtures::mp3_bytes(mono, 32),
                                             fixtures::sndfile_bytes(mono, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM)};
  }();
  return files;
}

// Damage: the input after its first byte is a list of (position, xor) pairs
// of 3 bytes; a pair with xor 0 cuts the file at its position.
std::vector<uint8_t> damaged(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file = bases()[data[0] % bases().size()];
  for (size_t at = 1; at + 3 <= size && !file.empty(); at += 3) {
    const size_t pos = (size_t(data[at]) << 8 | data[at + 1]) * 7 % file.size();
    if (data[at + 2] == 0) {
      file.resize(pos);
    } else {
      file[pos] ^= data[at + 2];
    }
  }
  return file;
}

}  // namespace

// Some damaged Ogg Vorbis files make libsndfile leave the Vorbis decoder's
// info block allocated when it refuses them: a leak of the platform library,
// not of ours. Matched by the library's file name, which the leak report
// knows without a symbolizer (function names need one), and by the function
// where names are known.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\nleak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string path = scratch_file();
  std::vector<uint8_t> bytes(data, data + size);
  if (size > 0 && data[0] < 0xC0) bytes = damaged(data, size);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const uint32_t rates[] = {48000, 44100, 8000};
  const uint32_t rate = rates[size % 3];
  if (auto s = tessel3::music_stream_new(path, int32_t(size % 3), rate)) {
    std::vector<int16_t> out(2 * 997);
    // At most 16 pulls: a long valid file must not make one input run long.
    for (int i = 0; i < 16 && s->active; ++i) tessel3::music_stream_mix(*s, out.data(), out.size());
  }
  return 0;
}
