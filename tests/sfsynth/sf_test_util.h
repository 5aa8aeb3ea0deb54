// Helpers shared by the synthesizer tests: loading built fonts, sending
// messages, rendering and measuring level and pitch.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixtures/audio_measure.h"
#include "fixtures/sf_writer.h"
#include "fixtures/temp_dir.h"
#include "sfsynth/sfsynth.h"

namespace sftest {

using namespace tessel3;

// The output rate of every synthesizer test.
inline constexpr int kRate = 44100;

// Owns a loaded font and the loader's error code; copying is deleted because each copy's
// destructor would release the same font.
struct FontHandle {
  SfFont* font = nullptr;
  int error = -1;
  FontHandle() = default;
  FontHandle(const FontHandle&) = delete;
  ~FontHandle() { sf_font_release(font); }
};

// Writes bytes into the temp directory under name, then loads that path, passing budget through
// and filling out's font and error.
inline void load_bytes(const fixtures::TempDir& dir, const std::vector<uint8_t>& bytes, FontHandle& out,
                       size_t budget = 0, const char* name = "font.sf2") {
  std::string path = dir.write(name, bytes);
  out.font = sf_load_file(path.c_str(), budget, &out.error);
}

// Owns a synthesizer made from f at the given rate and frees it on destruction; copying is deleted
// for the same reason as FontHandle.
struct SynthHandle {
  SfSynth* synth = nullptr;
  explicit SynthHandle(SfFont* f, int rate = 44100) {
    int err = -1;
    synth = sf_synth_new(f, rate, &err, 0.0f);
  }
  SynthHandle(const SynthHandle&) = delete;
  ~SynthHandle() { sf_synth_free(synth); }
  // Copies the bytes into a vector for contiguous storage and returns the synthesizer's result.
  int send(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> b(bytes);
    return sf_synth_midi_message(synth, b.data(), b.size());
  }
  // Mono (left + right) / 2 as floats in -1..1.
  std::vector<float> render(int frames) {
    // Two interleaved floats per frame; a frame with 0.4 and 0.2 averages to 0.3.
    std::vector<float> buf(size_t(frames) * 2);
    sf_synth_render_f32(synth, buf.data(), frames);
    std::vector<float> mono(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) mono[size_t(i)] = 0.5f * (buf[2 * size_t(i)] + buf[2 * size_t(i) + 1]);
    return mono;
  }
  std::vector<float> render_stereo(int frames) {
    std::vector<float> buf(size_t(frames) * 2);
    sf_synth_render_f32(synth, buf.data(), frames);
    return buf;
  }
};

using fixtures::cents;
using fixtures::db;
using fixtures::estimate_freq;
using fixtures::rms;

}  // namespace sftest
