// Fuzz target for the SoundFont loader and the synthesizer on what it loads.
// The first input byte picks how the rest is used: as a whole file, as
// patches onto a small valid font (plain or compressed samples), or as a cut
// of such a font.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/sf_writer.h"
#include "sf_vorbis_encode.h"
#include "sfsynth/sfsynth.h"

using namespace tessel3;

namespace {

const std::vector<uint8_t>& base_font() {
  // Built once per process and returned by reference; each mutating mode copies it into `file`
  // first, so patches never touch the shared font.
  static const std::vector<uint8_t> font = [] {
    fixtures::SfFontSpec desc = fixtures::sf_sine_font({{0, 0}, {1, 0}, {0, 128}}, 100, 600);
    desc.instruments[0].zones.insert(desc.instruments[0].zones.begin(),
                                     {{{fixtures::kSfGenAttenuation, 20}, {fixtures::kSfGenKeyRange, 0x7F00}}, -1});
    desc.instruments.push_back({"two", {{{{fixtures::kSfGenSampleModes, 3}, {fixtures::kSfGenExclusiveClass, 2}}, 0},
                                        {{{fixtures::kSfGenStartOffset, 10}, {fixtures::kSfGenLoopEndOffset, 5}}, 0}}});
    desc.presets[1].zones = {{{{fixtures::kSfGenCoarseTune, 2}}, -1}, {{}, 1}, {{}, 0}};
    return fixtures::build_sf2(desc);
  }();
  return font;
}

// A font with one compressed and one plain sample.
const std::vector<uint8_t>& compressed_font() {
  static const std::vector<uint8_t> font = [] {
    fixtures::SfFontSpec desc = fixtures::sf_sine_font({{0, 0}, {1, 0}}, 100, 600);
    fixtures::SfSampleSpec c = desc.samples[0];
    c.name = "ogg";
    // The extra sample keeps the plain sample's points but carries the same data Vorbis-encoded at
    // 44100, so mode 3 patches and mode 4 cuts land in compressed sample data too.
    c.compressed = sftest::encode_vorbis(c.data, 44100);
    c.loop_start = 100;
    c.loop_end = 500;
    desc.samples.push_back(c);
    desc.instruments.push_back({"ogg", {{{{fixtures::kSfGenSampleModes, 1}}, 1}}});
    desc.presets[1].zones = {{{}, 1}};
    return fixtures::build_sf2(desc);
  }();
  return font;
}

void exercise(const std::string& path) {
  int err = -1;
  SfFont* font = sf_load_file(path.c_str(), 1 << 20, &err);
  if (!font) {
    // A failed load must report an error code from 1 to 5; any other value traps, so the fuzzer
    // records it as a crash.
    if (err < 1 || err > 5) __builtin_trap();
    return;
  }
  SfSynth* s = sf_synth_new(font, 22050, &err, 0);
  // The synthesizer holds its own reference to the font, so the loader's reference is dropped at
  // once.
  sf_font_release(font);
  if (!s) return;
  static const uint8_t msgs[][3] = {{0xC0, 1, 0}, {0x90, 60, 100}, {0x99, 35, 127}, {0xC1, 0, 0},
                                    {0x91, 127, 1}, {0x90, 0, 127}, {0xE0, 0x7F, 0x7F}};
  // Program changes (status 0xC0) are two bytes long; every other message here takes three.
  for (const auto& m : msgs) sf_synth_midi_message(s, m, (m[0] & 0xF0) == 0xC0 ? 2 : 3);
  std::vector<int16_t> buf(2 * 2048);
  sf_synth_render_i16(s, buf.data(), 2048, 0);
  // Controller 123 (all notes off) releases the notes; the second render then mixes the release
  // tails into the buffer instead of overwriting it.
  uint8_t off[3] = {0xB0, 123, 0};
  sf_synth_midi_message(s, off, 3);
  sf_synth_render_i16(s, buf.data(), 2048, 1);
  sf_synth_free(s);
}

}  // namespace

// The scratch file the loader reads, removed when the process ends.
struct ScratchFile {
  std::string path = "/tmp/tessel3-sf-fuzz-" + std::to_string(getpid()) + ".sf2";
  ~ScratchFile() { std::remove(path.c_str()); }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One file per process, named by the process id so parallel fuzz jobs never share it; its
  // destructor deletes it at exit.
  static const ScratchFile scratch;
  const std::string& path = scratch.path;
  std::vector<uint8_t> file;
  // Empty input falls to mode 0 with an empty file.
  uint8_t mode = size ? data[0] % 5 : 0;
  if (size) {
    data++;
    size--;
  }
  if (mode == 0) {
    file.assign(data, data + size);
  } else if (mode == 1 || mode == 3) {
    file = mode == 1 ? base_font() : compressed_font();
    // Each full triple writes one byte: the first two bytes give a little-endian position taken
    // modulo the font size, the third is the value, e.g. 0x10 0x01 0xAB writes 0xAB at 272 % size.
    // A trailing one or two bytes are ignored.
    for (size_t i = 0; i + 3 <= size; i += 3) {
      size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % file.size();
      file[at] = data[i + 2];
    }
  } else {
    file = mode == 2 ? base_font() : compressed_font();
    // The modulo of size + 1 allows every length from empty to the whole font; with fewer than two
    // bytes the file is empty.
    size_t cut = size >= 2 ? (size_t(data[0]) | size_t(data[1]) << 8) % (file.size() + 1) : 0;
    file.resize(cut);
  }
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    // An empty file is still created and truncated, so the loader sees an existing empty file.
    if (!file.empty()) std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  exercise(path);
  return 0;
}
