// Internal records of the SoundFont synthesizer, shared by its source files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "sfsynth/sfsynth.h"

namespace tessel3 {

enum class SfLoopMode : uint8_t { None, Continuous, UntilRelease };

struct SfEnvParams {
  float delay = 0, attack = 0, hold = 0, decay = 0, sustain = 1, release = 0;
  float key_to_hold = 0, key_to_decay = 0;  // timecents per key
  // Hold and decay in timecents, used when key scaling applies.
  float hold_tc = -12000, decay_tc = -12000;
};

// One playable pairing of a preset zone with an instrument zone. Sample
// positions index the font's 16-bit sample data; all of them have been
// clamped into the region's own sample so that offset <= loop_start <
// loop_end <= end <= sample data length (loop_end is the last sample inside
// the loop; a region without a valid loop has loop_start == loop_end).
struct SfRegion {
  SfLoopMode loop_mode = SfLoopMode::None;
  uint32_t sample_rate = 44100;
  uint8_t lokey = 0, hikey = 127, lovel = 0, hivel = 127;
  uint32_t exclusive_class = 0;
  uint32_t offset = 0, end = 0, loop_start = 0, loop_end = 0;
  int transpose = 0, tune = 0, root_key = 60, key_tracking = 100;
  float attenuation = 0, pan = 0;
  SfEnvParams vol_env, mod_env;
  int filter_fc = 13500, filter_q = 0;
  int mod_env_to_pitch = 0, mod_env_to_filter_fc = 0, mod_lfo_to_filter_fc = 0, mod_lfo_to_volume = 0;
  float mod_lfo_delay = 0;
  int mod_lfo_freq = 0, mod_lfo_to_pitch = 0;
  float vib_lfo_delay = 0;
  int vib_lfo_freq = 0, vib_lfo_to_pitch = 0;
};

struct SfPreset {
  std::string name;
  uint16_t program = 0, bank = 0;
  std::vector<SfRegion> regions;
};

// The parsed font: presets with their regions and the sample data. At least
// one readable sample follows the last one (`sample_count` + 1 values), so
// interpolation may look one sample past a sample's end.
struct SfFontData {
  std::vector<SfPreset> presets;
  const int16_t* samples = nullptr;
  size_t sample_count = 0;
  std::vector<int16_t> owned_samples;  // when the data could not be used in place
  int sample_headers = 0;
};

// Hydra chunks of the "pdta" list.
struct SfHydra {
  ByteSpan phdr, pbag, pgen, inst, ibag, igen, shdr;
};

bool sf_find_hydra(ByteSpan pdta, SfHydra& out);
// Builds presets and regions; false when the font cannot be used at all.
bool sf_read_hydra(const SfHydra& hydra, SfFontData& out);

struct SampleSlot {
  uint32_t slot_start = 0;
  uint32_t slot_size = 0;
  uint32_t frames = 0;  // 0 = unusable
  uint64_t source_offset = 0;
  uint64_t source_length = 0;
  int32_t refs = 0;
  uint64_t stamp = 0;
  uint8_t kind = 0;  // 1 Vorbis, 2 plain 16-bit
  uint8_t resident = 0;
};

struct SampleCache {
  std::mutex mutex;
  const uint8_t* file = nullptr;
  size_t file_length = 0;
  size_t smpl_pos = 0, smpl_length = 0;
  size_t page_samples = 0;
  int compressed = 0;
  std::vector<SampleSlot> slots;
  uint64_t total_slot_samples = 0;
  int16_t* region = nullptr;
  size_t region_length = 0;
  uint64_t budget = 0;
  uint64_t resident_bytes = 0, peak_bytes = 0;
  uint64_t stamp_counter = 0;
  uint64_t decodes = 0, evictions = 0, refusals = 0, decode_failures = 0;
  uint64_t decoded_bytes = 0, page_bytes = 0;

  ~SampleCache();
};

struct SfFont {
  std::atomic<int> refs{1};
  int kind = 2;
  SfFontData data;
  int fd = -1;
  const uint8_t* map = nullptr;
  size_t map_length = 0;
  std::unique_ptr<SampleCache> cache;

  ~SfFont();
};

// Returns whether the region's sample may be played now; takes a reference
// for the instance (held bitmap) on first use.
bool sample_acquire(SampleCache& cache, std::vector<uint64_t>& held, const SfRegion& region);
void sample_release_all(SampleCache& cache, std::vector<uint64_t>& held);

}  // namespace tessel3
