// Synthesizer instances, MIDI messages, channels and voices, measured on a
// font whose one sample is a looped sine (key 69 sounds at 441 Hz).
#include <hwy/targets.h>

#include <algorithm>
#include <cstdio>

#include "fixtures/vector_target.h"
#include "sf_test_util.h"

namespace sftest {
namespace {

using fixtures::SfFontSpec;
using fixtures::SfGen;
using fixtures::SfZoneSpec;
using fixtures::TempDir;

struct SineFont {
  TempDir dir;
  FontHandle h;
  explicit SineFont(SfFontSpec desc = fixtures::sf_sine_font({{0, 0}})) {
    load_bytes(dir, fixtures::build_sf2(desc), h);
  }
};

TEST(SfSynth, InstanceLifecycleAndReferences) {
  SineFont f;
  ASSERT_NE(f.h.font, nullptr);
  int err = -1;
  struct Case {
    int rate;
    bool ok;
  } cases[] = {{7999, false}, {8000, true}, {44100, true}, {192000, true}, {192001, false}, {-1, false}};
  for (const Case& c : cases) {
    SfSynth* s = sf_synth_new(f.h.font, c.rate, &err, 0);
    EXPECT_EQ(s != nullptr, c.ok) << c.rate;
    EXPECT_EQ(err, c.ok ? SF_OK : SF_ERR_INVALID) << c.rate;
    sf_synth_free(s);
  }
  EXPECT_EQ(sf_synth_new(nullptr, 44100, &err, 0), nullptr);
  EXPECT_EQ(err, SF_ERR_INVALID);
  sf_synth_free(nullptr);
  sf_font_release(nullptr);

  // The font lives until its last reference goes, in any order.
  SfSynth* a = sf_synth_new(f.h.font, 44100, nullptr, 0);
  SfSynth* b = sf_synth_new(f.h.font, 22050, nullptr, 0);
  EXPECT_EQ(sf_font_refcount(f.h.font), 3);
  sf_font_release(f.h.font);
  f.h.font = nullptr;
  sf_synth_free(a);
  uint8_t on[3] = {0x90, 69, 100};
  EXPECT_EQ(sf_synth_midi_message(b, on, 3), 1);
  std::vector<int16_t> buf(512);
  sf_synth_render_i16(b, buf.data(), 256, 0);
  sf_synth_free(b);  // frees the font (checked by the sanitizer build's leak check)
}

TEST(SfSynth, RenderI16NullAndMix) {
  std::vector<int16_t> buf(64, 1234);
  sf_synth_render_i16(nullptr, buf.data(), 32, 1);
  EXPECT_EQ(buf[0], 1234);
  sf_synth_render_i16(nullptr, buf.data(), 32, 0);
  for (int16_t v : buf) EXPECT_EQ(v, 0);
  buf.assign(64, 7);
  sf_synth_render_i16(nullptr, buf.data(), 0, 0);
  sf_synth_render_i16(nullptr, nullptr, 32, 0);
  EXPECT_EQ(buf[0], 7);

  SineFont f;
  SynthHandle s(f.h.font);
  s.send({0x90, 69, 127});
  s.send({0x90, 57, 127});
  s.send({0x90, 81, 127});
  std::vector<int16_t> a(2 * 3000), m(2 * 3000, 30000);
  SynthHandle s2(f.h.font);
  s2.send({0x90, 69, 127});
  s2.send({0x90, 57, 127});
  s2.send({0x90, 81, 127});
  sf_synth_render_i16(s.synth, a.data(), 3000, 0);
  sf_synth_render_i16(s2.synth, m.data(), 3000, 1);
  int saturated = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int want = std::clamp(int(a[i]) + 30000, -32768, 32767);
    EXPECT_EQ(m[i], want) << i;
    saturated += want == 32767;
  }
  EXPECT_GT(saturated, 0);
}

TEST(SfSynth, MessageResults) {
  SineFont f;
  SynthHandle s(f.h.font);
  struct Case {
    std::vector<uint8_t> msg;
    int result;
  } cases[] = {
      {{0x45, 1, 2}, -1},
      {{0x90, 60}, -1},
      {{0x90, 60, 0}, 1},
      {{0x80, 60, 0}, 1},
      {{0xA0, 60, 10}, 0},
      {{0xB0, 7, 100}, 1},
      {{0xB0, 7}, -1},
      {{0xC0, 1}, 1},
      {{0xC0}, -1},
      {{0xD0, 5}, 0},
      {{0xE0, 0, 64}, 1},
      {{0xF8}, 0},
      {{0xFE}, 0},
      {{0xFF}, 1},
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, 1},
      {{0xF0, 0x7E, 0x10, 0x09, 0x03, 0xF7}, 1},
      {{0xF0, 0x7E, 0x7F, 0x09, 0x04, 0xF7}, 0},
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01}, 0},
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, 1},
      {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 1},
      {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0xF7}, 0},
      {{0xF0, 0x7E, 0xF7}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sf_synth_midi_message(s.synth, c.msg.data(), c.msg.size()), c.result) << int(c.msg[0]);
  uint8_t b = 0x90;
  EXPECT_EQ(sf_synth_midi_message(s.synth, &b, 0), -1);
  EXPECT_EQ(sf_synth_midi_message(s.synth, nullptr, 3), -1);
  EXPECT_EQ(sf_synth_midi_message(nullptr, &b, 1), -1);
}

TEST(SfSynth, PitchFollowsKeyBendAndTuning) {
  SineFont f;
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> before;
    int key;
    double want_hz;
  } cases[] = {
      {"root", {}, 69, 441.0},
      {"octave up", {}, 81, 882.0},
      {"fifth down", {}, 62, 441.0 * std::pow(2.0, -7 / 12.0)},
      {"bend +2 default range", {{0xE0, 0x7F, 0x7F}}, 69, 441.0 * std::pow(2.0, 2 / 12.0)},
      {"bend range 12, half up",
       {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xB0, 38, 0}, {0xE0, 0, 96}}, 69,
       441.0 * std::pow(2.0, 6 / 12.0)},
      {"bend range 12, full down", {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xE0, 0, 0}}, 69, 220.5},
      {"coarse tuning -3", {{0xB0, 101, 0}, {0xB0, 100, 2}, {0xB0, 6, 61}}, 69, 441.0 * std::pow(2.0, -3 / 12.0)},
      {"fine tuning +50 cents", {{0xB0, 101, 0}, {0xB0, 100, 1}, {0xB0, 6, 96}, {0xB0, 38, 0}}, 69,
       441.0 * std::pow(2.0, 0.5 / 12.0)},
      {"parameter deselected", {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 101, 127}, {0xB0, 100, 127}, {0xB0, 6, 12},
                                {0xE0, 0x7F, 0x7F}}, 69, 441.0 * std::pow(2.0, 2 / 12.0)},
  };
  for (const Case& c : cases) {
    SynthHandle s(f.h.font);
    for (const auto& m : c.before) sf_synth_midi_message(s.synth, m.data(), m.size());
    s.send({0x90, uint8_t(c.key), 100});
    std::vector<float> out = s.render(kRate / 2);
    double hz = estimate_freq(out, 4410, 8192, kRate, c.want_hz / 1.5, c.want_hz * 1.5);
    EXPECT_NEAR(cents(hz, c.want_hz), 0.0, 1.0) << c.name << " got " << hz;
  }
  // Key tracking scales the distance from the root key, not the tuning: with
  // no key tracking every key plays the root key's pitch moved by the coarse
  // and fine tuning; with half tracking, an octave up is a tritone up.
  for (int tracking : {0, 50}) {
    SfFontSpec desc = fixtures::sf_sine_font({{0, 0}});
    desc.instruments[0].zones[0].gens = {{fixtures::kSfGenSampleModes, 1}, {56, uint16_t(tracking)},
                                         {fixtures::kSfGenCoarseTune, 12}, {fixtures::kSfGenFineTune, uint16_t(-30)}};
    SineFont tf(desc);
    for (int key : {45, 69, 81}) {
      SynthHandle s(tf.h.font);
      s.send({0x90, uint8_t(key), 100});
      std::vector<float> out = s.render(kRate / 4);
      double want = 882.0 * std::pow(2.0, (-30 + tracking * (key - 69)) / 1200.0);
      EXPECT_NEAR(cents(estimate_freq(out, 2048, 8192, kRate, want / 1.5, want * 1.5), want), 0.0, 1.0)
          << tracking << " " << key;
    }
  }

  // A bend while the note plays moves it.
  SynthHandle s(f.h.font);
  s.send({0x90, 69, 100});
  s.render(4410);
  s.send({0xE0, 0x7F, 0x7F});
  std::vector<float> out = s.render(kRate / 2);
  EXPECT_NEAR(cents(estimate_freq(out, 2048, 8192, kRate, 300, 700), 441.0), 200.0, 1.0);
}

// Preset and instrument tuning amounts add up; the sum is held to each
// generator's range (coarse -120..120 semitones, fine -99..99 cents, scale
// 0..1200 cents per key), and a pitch far above the output rate renders
// finite samples instead of an overflowing read position.
TEST(SfSynth, SummedTuningIsClampedAndExtremePitchStaysFinite) {
  struct Case {
    const char* name;
    std::vector<SfGen> preset, instrument;
    int key;
    double want_hz;
  } cases[] = {
      {"fine 80 + 80 gives 99", {{fixtures::kSfGenFineTune, 80}}, {{fixtures::kSfGenFineTune, 80}}, 69,
       441.0 * std::pow(2.0, 99 / 1200.0)},
      {"scale 1000 + 1000 gives 1200", {{56, 1000}}, {{56, 1000}}, 81, 882.0},
      {"coarse -100 + 97 within range", {{fixtures::kSfGenCoarseTune, uint16_t(-100)}},
       {{fixtures::kSfGenCoarseTune, 97}}, 69, 441.0 * std::pow(2.0, -3 / 12.0)},
  };
  for (const Case& c : cases) {
    SfFontSpec desc = fixtures::sf_sine_font({{0, 0}});
    for (const SfGen& g : c.instrument) desc.instruments[0].zones[0].gens.push_back(g);
    desc.presets[0].zones[0].gens = c.preset;
    SineFont f(desc);
    SynthHandle s(f.h.font);
    s.send({0x90, uint8_t(c.key), 100});
    std::vector<float> out = s.render(kRate / 4);
    EXPECT_NEAR(cents(estimate_freq(out, 2048, 8192, kRate, c.want_hz / 1.5, c.want_hz * 1.5), c.want_hz), 0.0, 1.0)
        << c.name;
  }
  // Scale tuning far past its range from both levels, root key 0, key 127
  // and a full bend up: every sample rendered is finite.
  for (bool looped : {true, false}) {
    SfFontSpec desc = fixtures::sf_sine_font({{0, 0}});
    desc.instruments[0].zones[0].gens = {{fixtures::kSfGenSampleModes, uint16_t(looped ? 1 : 0)},
                                         {56, 30000}, {fixtures::kSfGenRootKey, 0},
                                         {fixtures::kSfGenCoarseTune, 120}};
    desc.presets[0].zones[0].gens = {{56, 30000}, {fixtures::kSfGenCoarseTune, 120}, {fixtures::kSfGenFineTune, 99}};
    SineFont f(desc);
    SynthHandle s(f.h.font);
    s.send({0xE0, 0x7F, 0x7F});
    s.send({0x90, 127, 127});
    std::vector<float> out = s.render_stereo(4096);
    for (float v : out) ASSERT_TRUE(std::isfinite(v)) << looped;
    std::vector<int16_t> pcm(2 * 512);
    sf_synth_render_i16(s.synth, pcm.data(), 512, 0);
  }
}

TEST(SfSynth, LevelFollowsVelocityAttenuationAndControllers) {
  SfFontSpec desc = fixtures::sf_sine_font({{0, 0}, {1, 0}});
  desc.presets[1].zones[0].gens = {{fixtures::kSfGenAttenuation, 100}};
  SineFont f(desc);
  auto level = [&](std::vector<std::vector<uint8_t>> msgs) {
    SynthHandle s(f.h.font);
    for (const auto& m : msgs) sf_synth_midi_message(s.synth, m.data(), m.size());
    return rms(s.render(kRate / 4), 4410);
  };
  double ref = level({{0x90, 69, 127}});
  ASSERT_GT(ref, 0.01);
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> msgs;
    double want_db;
  } cases[] = {
      {"velocity 64", {{0x90, 69, 64}}, 40 * std::log10(64 / 127.0)},
      {"attenuation 100 cB", {{0xC0, 1}, {0x90, 69, 127}}, -4.0},
      {"volume 64", {{0xB0, 7, 64}, {0xB0, 39, 0}, {0x90, 69, 127}}, 60 * std::log10(64 * 128 / 16383.0)},
      {"expression after note on", {{0x90, 69, 127}, {0xB0, 11, 64}, {0xB0, 43, 0}},
       60 * std::log10(64 * 128 / 16383.0)},
      {"reset controllers restores expression", {{0xB0, 11, 10}, {0x90, 69, 127}, {0xB0, 121, 0}}, 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(db(level(c.msgs) / ref), c.want_db, 0.1) << c.name;

  // Pan: hard left and hard right.
  for (int pan : {0, 127}) {
    SynthHandle s(f.h.font);
    s.send({0xB0, 10, uint8_t(pan)});
    s.send({0xB0, 42, uint8_t(pan)});
    s.send({0x90, 69, 127});
    std::vector<float> st = s.render_stereo(4410);
    double l = 0, r = 0;
    for (size_t i = 2000; i < 4410; ++i) {
      l += std::fabs(st[2 * i]);
      r += std::fabs(st[2 * i + 1]);
    }
    if (pan == 0) {
      EXPECT_GT(l, 100 * r);
    } else {
      EXPECT_GT(r, 100 * l);
    }
  }
}

TEST(SfSynth, ProgramFallback) {
  // Presets tell themselves apart by their tuning (preset-level coarse tune).
  SfFontSpec desc = fixtures::sf_sine_font({{4, 0}, {7, 0}, {0, 128}});
  desc.presets[1].zones[0].gens = {{fixtures::kSfGenCoarseTune, 12}};
  desc.presets[2].zones[0].gens = {{fixtures::kSfGenCoarseTune, uint16_t(-12)}};
  SineFont f(desc);
  struct Case {
    int channel, bank, program;
    double want_hz;  // 0: silent
  } cases[] = {
      {0, 0, 4, 441},   {0, 0, 7, 882},  {0, 3, 5, 441},  // nearest: 4 (one below) before 7 (two above)
      {0, 0, 6, 882},   {0, 0, 127, 882}, {0, 0, 0, 441},
      {9, 0, 0, 220.5}, {9, 0, 55, 220.5}, {9, 5, 12, 220.5},
  };
  for (const Case& c : cases) {
    SynthHandle s(f.h.font);
    uint8_t ch = uint8_t(c.channel);
    s.send({uint8_t(0xB0 | ch), 0, uint8_t(c.bank)});
    s.send({uint8_t(0xC0 | ch), uint8_t(c.program)});
    s.send({uint8_t(0x90 | ch), 69, 127});
    std::vector<float> out = s.render(kRate / 4);
    double hz = estimate_freq(out, 2048, 4096, kRate, 150, 1200);
    EXPECT_NEAR(cents(hz, c.want_hz), 0, 2) << c.channel << "/" << c.bank << "/" << c.program;
  }
}

// Note-off, pedal and the channel-mode controllers. The volume envelope
// releases over 0.1 s.
TEST(SfSynth, PedalAndChannelModes) {
  SfFontSpec desc = fixtures::sf_sine_font({{0, 0}});
  desc.instruments[0].zones[0].gens.push_back({fixtures::kSfGenReleaseVolEnv, uint16_t(-3986)});  // 0.1 s
  SineFont f(desc);
  auto after = [&](std::vector<std::vector<uint8_t>> msgs) {
    SynthHandle s(f.h.font);
    std::vector<double> levels;
    for (const auto& m : msgs) {
      if (m.empty()) {
        levels.push_back(rms(s.render(kRate / 4), kRate / 8));  // a quarter second later
        continue;
      }
      sf_synth_midi_message(s.synth, m.data(), m.size());
    }
    levels.push_back(sf_synth_active_voices(s.synth));
    return levels;
  };
  std::vector<uint8_t> on = {0x90, 69, 127}, off = {0x80, 69, 0}, pedal_down = {0xB0, 64, 127},
                       pedal_up = {0xB0, 64, 0}, wait = {};
  // Plain release.
  auto r = after({on, wait, off, wait});
  EXPECT_GT(r[0], 0.05);
  EXPECT_LT(r[1], 1e-4);
  EXPECT_EQ(r[2], 0);
  // Held by the pedal, released when it lifts.
  r = after({on, pedal_down, off, wait, pedal_up, wait});
  EXPECT_GT(r[0], 0.05);
  EXPECT_LT(r[1], 1e-4);
  // Velocity 0 is a note off.
  r = after({on, {0x90, 69, 0}, wait});
  EXPECT_LT(r[0], 1e-4);
  // All notes off releases, or only marks under the pedal.
  r = after({on, {0xB0, 123, 0}, wait});
  EXPECT_LT(r[0], 1e-4);
  r = after({on, pedal_down, {0xB0, 123, 0}, wait, pedal_up, wait});
  EXPECT_GT(r[0], 0.05);
  EXPECT_LT(r[1], 1e-4);
  // Reset controllers lifts the pedal and releases what it held.
  r = after({on, pedal_down, off, {0xB0, 121, 0}, wait});
  EXPECT_LT(r[0], 1e-4);

  // All sound off silences at once; all notes off lets the release play.
  SynthHandle a(f.h.font), b(f.h.font);
  a.send({0x90, 69, 127});
  b.send({0x90, 69, 127});
  a.render(4410);
  b.render(4410);
  a.send({0xB0, 120, 0});
  b.send({0xB0, 123, 0});
  EXPECT_EQ(sf_synth_active_voices(a.synth), 0);
  EXPECT_EQ(rms(a.render(441)), 0.0);
  EXPECT_GT(rms(b.render(441)), 0.01);

  // Other channels are untouched by channel-mode messages.
  SynthHandle c(f.h.font);
  c.send({0x90, 69, 127});
  c.send({0x91, 69, 127});
  c.send({0xB1, 120, 0});
  EXPECT_EQ(sf_synth_active_voices(c.synth), 1);
}

TEST(SfSynth, ResetsSilenceEverythingAndRestorePrograms) {
  SfFontSpec desc = fixtures::sf_sine_font({{0, 0}, {3, 0}, {0, 128}});
  desc.presets[1].zones[0].gens = {{fixtures::kSfGenCoarseTune, 12}};
  SineFont f(desc);
  for (std::vector<uint8_t> reset : {std::vector<uint8_t>{0xFF}, std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                                     std::vector<uint8_t>{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
                                     std::vector<uint8_t>{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}}) {
    SynthHandle s(f.h.font);
    s.send({0xC0, 3});
    s.send({0xB0, 7, 10});
    s.send({0x90, 69, 127});
    s.send({0x99, 40, 127});
    EXPECT_EQ(sf_synth_active_voices(s.synth), 2);
    EXPECT_EQ(sf_synth_midi_message(s.synth, reset.data(), reset.size()), 1);
    EXPECT_EQ(sf_synth_active_voices(s.synth), 0);
    s.send({0x90, 69, 127});
    std::vector<float> out = s.render(8192);
    EXPECT_NEAR(cents(estimate_freq(out, 2048, 4096, kRate, 300, 1200), 441.0), 0, 2);  // program 0 again
    EXPECT_GT(rms(out, 2048), 0.2);                                                    // volume restored
  }
}

TEST(SfSynth, VoicePoolStealsTheVoiceFurthestIntoRelease) {
  SfFontSpec desc = fixtures::sf_sine_font({{0, 0}, {0, 128}});
  desc.instruments[0].zones[0].gens.push_back({fixtures::kSfGenReleaseVolEnv, 2400});  // 4 s
  SineFont f(desc);
  SynthHandle s(f.h.font);
  for (int ch = 0; ch < 16; ++ch)
    for (int key = 0; key < 16; ++key) s.send({uint8_t(0x90 | ch), uint8_t(key), 100});
  EXPECT_EQ(sf_synth_active_voices(s.synth), 256);
  s.send({0x9F, 100, 100});  // nothing releasing: no voice
  EXPECT_EQ(sf_synth_active_voices(s.synth), 256);
  s.render(64);
  s.send({0x80, 3, 0});  // released first: furthest into its release
  s.render(640);
  s.send({0x80, 5, 0});
  s.render(64);
  s.send({0x9F, 100, 100});
  EXPECT_EQ(sf_synth_active_voices(s.synth), 256);
  // The next new note takes the key-5 voice; after that none is releasing.
  s.send({0x9F, 101, 100});
  s.send({0x9F, 102, 100});  // none left in release
  s.send({0xB0, 120, 0});
  EXPECT_EQ(sf_synth_active_voices(s.synth), 256 - 16 + 2);
}

TEST(SfSynth, ExclusiveClassCutsOtherNotesButNotItsOwnPair) {
  SfFontSpec desc = fixtures::sf_sine_font({{0, 0}});
  // Two regions (a stereo pair) in class 1.
  desc.instruments[0].zones = {
      {{{fixtures::kSfGenSampleModes, 1}, {fixtures::kSfGenExclusiveClass, 1}, {fixtures::kSfGenPan, uint16_t(-500)}}, 0},
      {{{fixtures::kSfGenSampleModes, 1}, {fixtures::kSfGenExclusiveClass, 1}, {fixtures::kSfGenPan, 500}}, 0}};
  SineFont f(desc);
  SynthHandle s(f.h.font);
  s.send({0x90, 60, 100});
  EXPECT_EQ(sf_synth_active_voices(s.synth), 2);
  std::vector<float> st = s.render_stereo(2205);
  double l = 0, r = 0;
  for (size_t i = 1000; i < 2205; ++i) {
    l += std::fabs(st[2 * i]);
    r += std::fabs(st[2 * i + 1]);
  }
  EXPECT_NEAR(l / r, 1.0, 0.01);  // both halves sound
  s.send({0x90, 62, 100});
  EXPECT_EQ(sf_synth_active_voices(s.synth), 4);
  s.render(2205);  // the quick release (10 ms) of the first note ends
  EXPECT_EQ(sf_synth_active_voices(s.synth), 2);
}

TEST(SfSynth, EnvelopeTimes) {
  SfFontSpec desc = fixtures::sf_sine_font({{0, 0}});
  // Attack 0.1 s, hold 0.05 s, decay 0.2 s to -20 dB.
  desc.instruments[0].zones[0].gens = {{fixtures::kSfGenSampleModes, 1},
                                       {fixtures::kSfGenAttackVolEnv, uint16_t(-3986)},
                                       {fixtures::kSfGenHoldVolEnv, uint16_t(-5186)},
                                       {fixtures::kSfGenDecayVolEnv, uint16_t(-2786)},
                                       {fixtures::kSfGenSustainVolEnv, 200}};
  SineFont f(desc);
  SynthHandle s(f.h.font);
  s.send({0x90, 69, 127});
  std::vector<float> out = s.render(kRate);
  auto env = [&](double t) { return rms(out, size_t(t * kRate) - 220, size_t(t * kRate) + 220); };
  double peak = env(0.125);
  EXPECT_NEAR(env(0.05) / peak, 0.5, 0.03);    // half way up the linear attack
  EXPECT_NEAR(env(0.14) / peak, 1.0, 0.02);    // holding
  EXPECT_NEAR(db(env(0.8) / peak), -20, 0.3);  // sustain
}

// The modulation envelope rises linearly over its attack time shortened by
// velocity, x (145 - velocity) / 144: loud notes sweep faster. Read here
// through modEnvToPitch: an octave over an attack of 0.4 s, then held.
TEST(SfSynth, ModulationEnvelopeAttackShortensWithVelocity) {
  SfFontSpec desc = fixtures::sf_sine_font({{0, 0}});
  desc.instruments[0].zones[0].gens = {{fixtures::kSfGenSampleModes, 1},
                                       {7, 1200},             // modEnvToPitch
                                       {26, uint16_t(-1586)},  // attackModEnv 0.4 s
                                       {27, 1200}};            // holdModEnv 2 s
  SineFont f(desc);
  struct Case {
    int velocity;
    double at, want_cents;  // the attack lasts 0.4 s x (145 - velocity) / 144
  } cases[] = {
      {1, 0.1, 300},    {1, 0.3, 900},   {1, 0.6, 1200},    // 0.4 s
      {64, 0.1, 533.3}, {64, 0.3, 1200},                    // 0.225 s
      {127, 0.1, 1200},                                      // 0.05 s
  };
  for (const Case& c : cases) {
    SynthHandle s(f.h.font);
    s.send({0x90, 69, uint8_t(c.velocity)});
    std::vector<float> out = s.render(kRate);
    // 20 ms centred on the time; the ramp is symmetric about its centre.
    size_t from = size_t(c.at * kRate) - 441;
    double hz = estimate_freq(out, from, 882, kRate, 300, 1000);
    EXPECT_NEAR(cents(hz, 441.0), c.want_cents, 15.0) << c.velocity << " at " << c.at;
  }
}

// The read position against the sample played as the endless sine it
// loops: the loop covers whole periods, so every output sample is the
// linear interpolation of the sine's samples at position x step (mod one
// period), through the low-pass every voice has at the default cut-off of
// 13,500 cents (here in double precision), whatever the step (below and
// above one sample, and longer than a vector of samples) and however the
// render calls cut the blocks.
TEST(SfSynth, LoopedSampleReadsLikeAnEndlessOne) {
  SineFont f;
  std::vector<double> sine(100);
  for (int j = 0; j < 100; ++j) sine[size_t(j)] = double(std::lround(16000 * std::sin(2 * M_PI * j / 100)));
  const double k = std::tan(M_PI * std::exp2(13500 / 1200.0) * 8.176 / kRate), kk = k * k;
  const double n = 1 / (1 + k + kk), a0 = kk * n, a1 = 2 * a0, b1 = 2 * (kk - 1) * n, b2 = (1 - k + kk) * n;
  for (int key : {69, 63, 74, 87, 108}) {
    for (int chunk : {64, 77, 1000}) {
      SCOPED_TRACE(std::to_string(key) + " in chunks of " + std::to_string(chunk));
      SynthHandle s(f.h.font);
      s.send({0x90, uint8_t(key), 127});
      const int frames = 2 * kRate;
      std::vector<float> out(size_t(frames) * 2);
      for (int done = 0; done < frames; done += chunk)
        sf_synth_render_f32(s.synth, out.data() + 2 * done, std::min(chunk, frames - done));
      const double step = std::pow(2.0, (key - 69) / 12.0);
      double worst = 0, z1 = 0, z2 = 0;
      for (int t = 0; t < frames; ++t) {
        const double p = std::fmod(t * step, 100.0);
        const int i = int(p);
        const double x = sine[size_t(i)] + (sine[size_t((i + 1) % 100)] - sine[size_t(i)]) * (p - i);
        const double y = a0 * x + z1;
        z1 = a1 * x + z2 - b1 * y;
        z2 = a0 * x - b2 * y;
        worst = std::max(worst, std::fabs(out[2 * size_t(t)] - y / 32767.0 * std::sqrt(0.5)));
      }
      EXPECT_LT(worst, 2e-4);
    }
  }
}

// Every instruction set the renderer is built for that this machine runs
// gives the same output, to rounding: filtered and unfiltered voices sharing
// groups, more than one group of eight, cut-off and pitch modulation, a
// cut-off swept across the point where the filter turns off, samples that end
// inside a block. At 32 kHz the highest cut-off (13,500 cents, about 19.9
// kHz) is past the Nyquist ratio, so voices at the default cut-off are
// unfiltered: those play hard left, every filtered one hard right, and the
// left channel must be the unfiltered notes' plain interpolated samples.
TEST(SfSynth, EveryInstructionSetRendersTheSame) {
  constexpr int kRate32k = 32000;
  constexpr uint16_t kPanLeft = uint16_t(-500), kPanRight = 500;
  SfFontSpec desc = fixtures::sf_sine_font({{0, 0}});
  desc.instruments[0].zones = {
      // Keys up to 59: the sample once, unlooped, no filter generator.
      SfZoneSpec{{{fixtures::kSfGenKeyRange, fixtures::sf_range(0, 59)},
                  {fixtures::kSfGenSampleModes, 0},
                  {fixtures::kSfGenPan, kPanLeft}},
                 0},
      // Keys 60 to 99: looped, resonant low-pass swept by the modulation
      // envelope, vibrato.
      SfZoneSpec{{{fixtures::kSfGenKeyRange, fixtures::sf_range(60, 99)},
                  {fixtures::kSfGenSampleModes, 1},
                  {fixtures::kSfGenPan, kPanRight},
                  {8, 6000},               // initialFilterFc
                  {9, 120},                // initialFilterQ
                  {11, 3600},              // modEnvToFilterFc
                  {26, uint16_t(-2400)},   // attackModEnv
                  {28, uint16_t(-1200)},   // decayModEnv
                  {29, 500},               // sustainModEnv
                  {6, 40},                 // vibLfoToPitch
                  {24, uint16_t(-500)}},   // freqVibLFO
                 0},
      // Keys from 100: looped, the modulation LFO sweeps the cut-off from
      // 9,600 to 14,400 cents, past the Nyquist ratio and past 13,500.
      SfZoneSpec{{{fixtures::kSfGenKeyRange, fixtures::sf_range(100, 127)},
                  {fixtures::kSfGenSampleModes, 1},
                  {fixtures::kSfGenPan, kPanRight},
                  {8, 12000},              // initialFilterFc
                  {10, 2400}},             // modLfoToFilterFc
                 0}};
  SineFont f(desc);
  const fixtures::SfSampleSpec& sample = desc.samples[0];
  struct Note {
    int key, velocity;
  };
  std::vector<Note> notes;
  for (int k = 0; k < 11; ++k) notes.push_back({40 + 7 * k, 60 + 6 * k});
  const auto part_frames = [](int part) { return 1000 + 37 * part; };
  const auto render = [&] {
    SynthHandle s(f.h.font, kRate32k);
    for (const Note& n : notes) s.send({0x90, uint8_t(n.key), uint8_t(n.velocity)});
    std::vector<float> out;
    for (int part = 0; part < 30; ++part) {
      std::vector<float> buf = s.render_stereo(part_frames(part));
      out.insert(out.end(), buf.begin(), buf.end());
      if (part == 10) s.send({0x80, 96, 0});
    }
    return out;
  };
  size_t frames = 0;
  for (int part = 0; part < 30; ++part) frames += size_t(part_frames(part));
  // The left channel: the unlooped notes' samples read with linear
  // interpolation at the voices' fixed-point steps, at velocity gain
  // (velocity / 127)^2.
  std::vector<double> left(frames);
  int unfiltered = 0;
  for (const Note& n : notes) {
    if (n.key > 59) continue;
    ++unfiltered;
    const double step = std::exp2((n.key - 69) / 12.0) * sample.rate / kRate32k;
    const uint64_t inc = uint64_t(step * 4294967296.0 + 0.5), end = uint64_t(sample.data.size()) << 32;
    const double gain = std::pow(n.velocity / 127.0, 2) / 32767.0;
    uint64_t pos = 0;
    for (size_t t = 0; t < frames && pos < end; ++t, pos += inc) {
      const size_t i = size_t(pos >> 32);
      const double a = sample.data[i], b = i + 1 < sample.data.size() ? sample.data[i + 1] : 0.0;
      left[t] += gain * (a + (b - a) * double(uint32_t(pos)) * 0x1p-32);
    }
  }
  ASSERT_EQ(unfiltered, 3);

  std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
  ASSERT_FALSE(targets.empty());
  std::vector<float> first;
  for (int64_t target : targets) {
    SCOPED_TRACE(hwy::TargetName(target));
    std::printf("instruction set %s\n", hwy::TargetName(target));
    const fixtures::OnlyVectorTarget only(target);
    const std::vector<float> out = render();
    ASSERT_EQ(out.size(), 2 * frames);
    double worst_left = 0;
    for (size_t t = 0; t < frames; ++t) worst_left = std::max(worst_left, std::fabs(out[2 * t] - left[t]));
    EXPECT_LT(worst_left, 1e-4) << "the unfiltered voices";
    if (first.empty()) {
      first = out;
      EXPECT_GT(rms(first), 0.01);
      continue;
    }
    double worst = 0;
    for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, double(std::fabs(out[i] - first[i])));
    EXPECT_LT(worst, 1e-4);
  }
}

// Key scaling can stretch a hold or a decay far past what its generator
// allows (up to 67 keys of 1,200 timecents on top of the longest time:
// 10^20 seconds and more). Such a time is held to the longest the generator
// itself gives, so the note sounds exactly as with that time unscaled;
// scaling inside the range still applies. (The sanitizer build also checks
// that no time converts outside the integer range.)
TEST(SfSynth, KeyScaledEnvelopeTimesAreHeldToTheLongestPlainTime) {
  constexpr uint16_t kModEnvToPitch = 7, kHoldModEnv = 27, kDecayModEnv = 28, kSustainModEnv = 29,
                     kKeyToModEnvHold = 31, kKeyToModEnvDecay = 32, kKeyToVolEnvHold = 39, kKeyToVolEnvDecay = 40;
  // The scaled fonts give the largest amounts a file can hold.
  constexpr uint16_t kUp = 1200, kDown = uint16_t(-1200), kAbsurd = 0x7FFF;
  using fixtures::kSfGenDecayVolEnv;
  using fixtures::kSfGenHoldVolEnv;
  using fixtures::kSfGenSustainVolEnv;
  struct Case {
    const char* what;
    int key;
    std::vector<SfGen> plain, scaled;  // both beside a continuous loop
  } cases[] = {
      {"volume hold", 0,
       {{kSfGenHoldVolEnv, 5000}, {kSfGenSustainVolEnv, 1440}},
       {{kSfGenHoldVolEnv, kAbsurd}, {kKeyToVolEnvHold, kUp}, {kSfGenSustainVolEnv, 1440}}},
      {"volume decay", 127,
       {{kSfGenDecayVolEnv, 8000}, {kSfGenSustainVolEnv, 1440}},
       {{kSfGenDecayVolEnv, kAbsurd}, {kKeyToVolEnvDecay, kDown}, {kSfGenSustainVolEnv, 1440}}},
      {"modulation hold", 127,
       {{kModEnvToPitch, 1200}, {kHoldModEnv, 5000}, {kSustainModEnv, 1000}},
       {{kModEnvToPitch, 1200}, {kHoldModEnv, kAbsurd}, {kKeyToModEnvHold, kDown}, {kSustainModEnv, 1000}}},
      {"modulation decay", 0,
       {{kModEnvToPitch, 1200}, {kDecayModEnv, 8000}, {kSustainModEnv, 1000}},
       {{kModEnvToPitch, 1200}, {kDecayModEnv, kAbsurd}, {kKeyToModEnvDecay, kUp}, {kSustainModEnv, 1000}}},
      // 12 keys below 60 at 100 timecents per key: 1 s becomes 2 s.
      {"volume decay inside the range", 48,
       {{kSfGenDecayVolEnv, 1200}, {kSfGenSustainVolEnv, 1440}},
       {{kSfGenDecayVolEnv, 0}, {kKeyToVolEnvDecay, 100}, {kSfGenSustainVolEnv, 1440}}},
  };
  auto play = [](const std::vector<SfGen>& gens, int key) {
    SfFontSpec desc = fixtures::sf_sine_font({{0, 0}});
    desc.instruments[0].zones[0].gens = {{fixtures::kSfGenSampleModes, 1}};
    for (const SfGen& g : gens) desc.instruments[0].zones[0].gens.push_back(g);
    SineFont f(desc);
    SynthHandle s(f.h.font);
    s.send({0x90, uint8_t(key), 100});
    std::vector<float> out = s.render(kRate / 2);
    s.send({0x80, uint8_t(key), 0});
    const std::vector<float> tail = s.render(kRate / 10);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> plain = play(c.plain, c.key), scaled = play(c.scaled, c.key);
    ASSERT_EQ(plain.size(), scaled.size());
    EXPECT_GT(rms(plain, 0, kRate / 2), 0.05);  // the note sounds all along
    float worst = 0;
    for (size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::fabs(plain[i] - scaled[i]));
    EXPECT_EQ(worst, 0.0f);
  }
}

}  // namespace
}  // namespace sftest
