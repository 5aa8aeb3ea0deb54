/*
 * Loads SoundFont files into synthesizer instances and wraps each as a SoftSynth. The factory
 * checks the path and rate, loads the font, makes the synthesizer, records the path in a
 * process-wide store under its own mutex, and releases its font reference before handing the
 * instance to a SoundFontSynth that frees it when dropped. Rendering goes through soundfont_render
 * in bounded slices.
 */
#include "host/runtime/soundfont_synth.h"

#include <algorithm>
#include <cstdio>

namespace tessel3 {

namespace {

struct LastPath {
  std::mutex mutex;
  std::optional<std::string> path;
};

LastPath& last_path() {
  static LastPath p;
  return p;
}

// Writes one warning line with the error text to standard error and gives null, so each failure
// path of the factory ends in one call.
std::unique_ptr<SoftSynth> fail(const std::string& path, int code) {
  const std::string line = "WARNING: Cannot load SoundFont " + path + ": " + soundfont_error_message(code) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return nullptr;
}

}  // namespace

SoundFontFactorySlot& soundfont_factory_slot() {
  static SoundFontFactorySlot slot;
  return slot;
}

const char* soundfont_error_message(int code) {
  switch (code) {
    case 1: return "SoundFont file is missing";
    case 2: return "not a supported SoundFont (SF2/SF3) or MIDI file";
    case 3: return "out of memory";
    case 4: return "read error";
    case 5: return "invalid argument";
    default: return "unknown error";
  }
}

std::optional<std::string> soundfont_last_path() {
  LastPath& p = last_path();
  std::lock_guard lock(p.mutex);
  return p.path;
}

void soundfont_clear_last_path() {
  LastPath& p = last_path();
  std::lock_guard lock(p.mutex);
  p.path.reset();
}

SoundFontSynth::SoundFontSynth(std::string path, SfSynth* synth, int32_t rate)
    : path_(std::move(path)), synth_(synth), rate_(rate) {}

SoundFontSynth::~SoundFontSynth() { sf_synth_free(synth_); }

int32_t SoundFontSynth::send(std::span<const uint8_t> message) {
  return sf_synth_midi_message(synth_, message.data(), message.size());
}

void SoundFontSynth::render(int16_t* out, size_t n) { soundfont_render(synth_, out, n); }

void soundfont_render(SfSynth* synth, int16_t* out, size_t n, SoundFontRenderFn render) {
  // For n = 70000: slices of 32768, 32768 and 4464 samples; each call is given half the slice, one
  // count per interleaved pair.
  for (size_t done = 0; done < n;) {
    const size_t slice = std::min(kSoundFontRenderSlice, n - done);
    render(synth, out + done, int(slice / 2), 0);
    done += slice;
  }
}

std::unique_ptr<SoftSynth> open_soundfont_synth(const std::string& path, int32_t rate) {
  // A path with an embedded NUL would be cut short by c_str, so it is refused as an invalid
  // argument.
  if (path.find('\0') != std::string::npos) return fail(path, 5);
  int error = 0;
  SfFont* font = sf_load_file(path.c_str(), 0, &error);
  if (!font) return fail(path, error);
  if (rate < 0) {
    sf_font_release(font);
    return fail(path, 5);
  }
  SfSynth* synth = sf_synth_new(font, rate, &error, 0.0f);
  if (!synth) {
    sf_font_release(font);
    return fail(path, error);
  }
  {
    // The path is recorded only after the synthesizer exists, so a failed load keeps the previous
    // path.
    LastPath& p = last_path();
    std::lock_guard lock(p.mutex);
    p.path = path;
  }
  sf_font_release(font);  // the instance keeps its own reference
  return std::make_unique<SoundFontSynth>(path, synth, rate);
}

}  // namespace tessel3
