// SoundFont synthesizer: a plain C-style interface over SoundFont 2 files
// (sample data used in place from a read-only mapping) and their variant with
// Ogg Vorbis compressed samples (decoded on first use into a shared cache).
//
// Handles are plain pointers; constructors return null and set an error code;
// destructors accept null; nothing throws. A font is shared by reference count
// between any number of synthesizer instances; one instance must not be used
// by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessel3 {

struct SfFont;
struct SfSynth;

enum SfError : int {
  SF_OK = 0,
  SF_ERR_MISSING = 1,      // the file cannot be opened
  SF_ERR_UNSUPPORTED = 2,  // not a supported SoundFont
  SF_ERR_NO_MEMORY = 3,
  SF_ERR_READ = 4,         // status, mapping or page-size failure
  SF_ERR_INVALID = 5,      // invalid argument
};

// Loads a SoundFont. `budget` limits the decoded-sample cache of a compressed
// font in bytes (0 = 32 MiB). `error` may be null. The font starts with one
// reference, owned by the caller.
SfFont* sf_load_file(const char* path, size_t budget, int* error) noexcept;
void sf_font_release(SfFont* font) noexcept;

// A synthesizer instance at `rate` Hz (8,000..192,000) with a global gain in
// dB; it holds its own reference to the font.
SfSynth* sf_synth_new(SfFont* font, int rate, int* error, float gain_db) noexcept;
void sf_synth_free(SfSynth* synth) noexcept;

// One whole MIDI message: 1 handled, 0 ignored, -1 invalid.
int sf_synth_midi_message(SfSynth* synth, const uint8_t* bytes, size_t length) noexcept;

// Renders `frames` interleaved stereo frames. With `mix` set the result is
// added with saturation, else it replaces the buffer's contents.
void sf_synth_render_i16(SfSynth* synth, int16_t* buffer, int frames, int mix) noexcept;

// Stereo interleaved float rendering (the buffer is cleared first).
void sf_synth_render_f32(SfSynth* synth, float* buffer, int frames) noexcept;

// Inspection, for tests and diagnostics.
struct SfFontInfo {
  int kind;            // 2 plain samples in place, 3 compressed samples with cache
  int preset_count;
  int region_count;
  int sample_count;
};
struct SfCacheStats {
  uint64_t decodes;
  uint64_t evictions;
  uint64_t refusals;
  uint64_t decode_failures;
  uint64_t bytes_resident;
  uint64_t peak_bytes_resident;
  uint64_t budget;
  int compressed_samples;
};
bool sf_font_info(const SfFont* font, SfFontInfo* out) noexcept;
// False for a font without a decoded-sample cache.
bool sf_font_cache_stats(SfFont* font, SfCacheStats* out) noexcept;
int sf_font_refcount(const SfFont* font) noexcept;
// Number of voices currently playing.
int sf_synth_active_voices(const SfSynth* synth) noexcept;

}  // namespace tessel3
