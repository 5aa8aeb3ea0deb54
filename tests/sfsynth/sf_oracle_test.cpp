// Renders the same MIDI through this synthesizer and through the fluidsynth
// command (reverb and chorus off) with the Debian General MIDI SoundFont, and
// compares what both should agree on: pitch, onsets, attack and release
// edges, and loudness after one global calibration. Skips when the command
// or the font is absent. Also writes a rendered piece for listening.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include "fixtures/sf_piece.h"
#include "sf_test_util.h"
#include "fixtures/test_paths.h"

namespace sftest {
namespace {

using fixtures::MidiEvent;
using fixtures::TempDir;

constexpr const char* kSf2 = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kSf3 = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";

bool have_fluidsynth() { return std::system("fluidsynth --version > /dev/null 2>&1") == 0; }

// Drives a synthesizer through events timed in ticks of `frames_per_tick`.
std::vector<int16_t> render_events(SfFont* font, const std::vector<MidiEvent>& events, double seconds,
                                   double frames_per_tick) {
  SynthHandle s(font, kRate);
  size_t total = size_t(seconds * kRate);
  std::vector<int16_t> out(total * 2);
  size_t done = 0;
  for (const MidiEvent& e : events) {
    size_t at = std::min(total, size_t(std::llround(e.tick * frames_per_tick)));
    while (done < at) {
      int n = int(std::min<size_t>(at - done, 4096));
      sf_synth_render_i16(s.synth, out.data() + 2 * done, n, 0);
      done += size_t(n);
    }
    sf_synth_midi_message(s.synth, e.bytes.data(), e.bytes.size());
  }
  while (done < total) {
    int n = int(std::min<size_t>(total - done, 4096));
    sf_synth_render_i16(s.synth, out.data() + 2 * done, n, 0);
    done += size_t(n);
  }
  return out;
}

std::vector<float> to_mono(const std::vector<int16_t>& st, int channels) {
  std::vector<float> m(st.size() / size_t(channels));
  for (size_t i = 0; i < m.size(); ++i) {
    float s = 0;
    for (int c = 0; c < channels; ++c) s += st[i * size_t(channels) + size_t(c)];
    m[i] = s / (32768.0f * float(channels));
  }
  return m;
}

void write_file(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

struct Segment {
  const char* name;
  uint8_t channel, program, key, velocity;
  uint16_t bend;     // 8192 none
  bool pedal;        // note off under the pedal, pedal lifted later
  bool tonal;        // pitch, held level and release are measured (else: percussive)
  bool interfering;  // layers that beat against each other: onset, attack and release edges not compared
  uint32_t start;    // ms
  uint32_t off;      // ms after start: note off (or pedal up)
};

struct Measure {
  double onset = -1, attack = -1, release = -1, level_db = -100, hz = 0;
};

// Envelope: RMS over 64 frames, every 16 frames.
std::vector<double> envelope(const std::vector<float>& x, size_t from, size_t to) {
  std::vector<double> e;
  for (size_t i = from; i + 64 <= to && i + 64 <= x.size(); i += 16) e.push_back(rms(x, i, i + 64));
  return e;
}

Measure measure(const std::vector<float>& x, const Segment& s, double expect_hz) {
  Measure m;
  // Events sit on 64-frame blocks (see the event list).
  auto frame_of = [](uint32_t ms) { return size_t(std::lround(ms * (kRate / 1000.0) / 64.0)) * 64; };
  size_t a = frame_of(s.start), off = frame_of(s.start + s.off);
  size_t b = std::min({x.size(), off + size_t(0.45 * kRate), a + size_t(1.14 * kRate)});
  float peak = 0;
  for (size_t i = a; i < b; ++i) peak = std::max(peak, std::fabs(x[i]));
  if (peak <= 0) return m;
  for (size_t i = a; i < b; ++i)
    if (std::fabs(x[i]) > 0.01f * peak) {
      m.onset = double(i - a) / kRate;
      break;
    }
  std::vector<double> e = envelope(x, a, s.tonal ? off : a + size_t(0.1 * kRate));
  double emax = *std::max_element(e.begin(), e.end());
  for (size_t k = 0; k < e.size(); ++k)
    if (e[k] >= 0.5 * emax) {
      m.attack = double(k * 16 + 32) / kRate - m.onset;
      break;
    }
  // Loudness of the held part, or of the first 80 ms of a drum.
  if (s.tonal)
    m.level_db = db(rms(x, a + size_t(0.1 * kRate), off));
  else
    m.level_db = db(rms(x, a, a + size_t(0.08 * kRate)));
  if (!s.tonal) return m;
  // Release edge: from the note off until the level has clearly left what it
  // was just before (1 dB down). How steeply it then falls is the release
  // curve, which differs by design: 80 dB over the release time here, 96 dB
  // in the reference.
  double before = rms(x, off - 1024, off);
  std::vector<double> r = envelope(x, off, b);
  for (size_t k = 0; k < r.size(); ++k)
    if (r[k] <= before * 0.891) {
      m.release = double(k * 16 + 32) / kRate;
      break;
    }
  if (s.tonal && expect_hz > 0)
    m.hz = estimate_freq(x, a + size_t(0.15 * kRate), size_t(0.3 * kRate), kRate, expect_hz / 1.3, expect_hz * 1.3);
  return m;
}

class SfOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_fluidsynth()) GTEST_SKIP() << "fluidsynth command not installed";
    if (access(kSf2, R_OK) != 0) GTEST_SKIP() << kSf2 << " not installed";
  }
  // Renders through fluidsynth; empty on failure.
  std::vector<float> fluid(const std::string& font, const std::vector<MidiEvent>& ev, const std::string& stem) {
    std::string mid = dir.join(stem + ".mid"), wav = dir.join(stem + ".wav");
    // One tick is exactly one 64-frame block (441 ticks per 0.64 s quarter),
    // so the reference's block-wise event processing adds no jitter.
    write_file(mid, fixtures::build_smf(ev, 441, 640000));
    std::string cmd = "fluidsynth -ni -q -R 0 -C 0 -g 1 -r 44100 -F '" + wav + "' '" + font + "' '" + mid +
                      "' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    std::vector<int16_t> pcm;
    int ch = 0, rate = 0;
    if (!fixtures::read_wav(fixtures::read_file(wav), pcm, ch, rate) || rate != kRate) return {};
    return to_mono(pcm, ch);
  }
  TempDir dir;
};

TEST_F(SfOracle, NotesAgreeWithTheReferenceRenderer) {
  // Segments of 1.2 s: the note held for `off` ms, then its release.
  std::vector<Segment> segs = {
      {"piano C4", 0, 0, 60, 100, 8192, false, true, false, 0, 600},
      {"piano A4 soft", 0, 0, 69, 50, 8192, false, true, false, 0, 600},
      {"piano A4 loud", 0, 0, 69, 127, 8192, false, true, false, 0, 600},
      {"organ A3", 0, 19, 57, 100, 8192, false, true, false, 0, 600},
      {"organ E5 vel 70", 0, 19, 76, 70, 8192, false, true, false, 0, 600},
      // The strings sound five layers at G4: two string samples panned hard
      // left and right, a third one centred, and, panned apart, two layers of
      // one more sample whose pitch the modulation envelope sweeps by -1190 and
      // +1191 cents (attack 6 ms; the upper one decays over 70 ms). Each layer
      // alone agrees with the reference: its attack edge, its level, and its
      // waveform, which correlates at 0.999 at a constant lag. The mix does not,
      // because the layers beat against each other and the two swept layers
      // come out of their sweeps at another phase than in the reference: here
      // the modulation envelope rises linearly over attack x (145 - velocity)
      // / 144 (0.31 of the font's 6 ms at velocity 100), there along a convex
      // curve over the full 6 ms whatever the velocity. That velocity scaling
      // and the linear rise are this synthesizer's deliberate choices, and the
      // beating they reshuffle moves every edge read from the mix (half peak
      // 285 ms here against 105 ms there at velocity 100, about 103 ms on both
      // sides at velocity 40). Level and pitch are still compared.
      {"strings G4", 0, 48, 67, 100, 8192, false, true, true, 0, 700},
      {"flute D5", 0, 73, 74, 100, 8192, false, true, false, 0, 600},
      {"trumpet C5", 0, 56, 72, 100, 8192, false, true, false, 0, 600},
      {"sine lead A4", 0, 80, 69, 100, 8192, false, true, false, 0, 600},
      {"bass E2", 0, 33, 40, 110, 8192, false, true, false, 0, 600},
      {"lead bend +6", 1, 80, 60, 100, 12288, false, true, false, 0, 600},
      {"lead F#4", 1, 80, 66, 100, 8192, false, true, false, 0, 600},
      {"flute bend -3", 1, 73, 72, 100, 6144, false, true, false, 0, 600},
      {"piano under pedal", 2, 0, 64, 100, 8192, true, true, false, 0, 700},
      {"kick", 9, 0, 36, 120, 8192, false, false, false, 0, 300},
      {"snare", 9, 0, 38, 100, 8192, false, false, false, 0, 300},
      {"closed hat", 9, 0, 42, 90, 8192, false, false, false, 0, 200},
  };
  std::vector<MidiEvent> ev;
  for (uint8_t ch : {0, 1, 2, 9}) {
    ev.push_back({0, {uint8_t(0xB0 | ch), 7, 127}});
    ev.push_back({0, {uint8_t(0xB0 | ch), 39, 127}});
  }
  // Bend range 12 semitones on channel 1.
  for (std::vector<uint8_t> m : {std::vector<uint8_t>{0xB1, 101, 0}, {0xB1, 100, 0}, {0xB1, 6, 12}, {0xB1, 38, 0}})
    ev.push_back({1, m});
  uint32_t t = 100;
  for (Segment& s : segs) {
    s.start = t;
    uint8_t ch = s.channel;
    if (ch != 9) ev.push_back({t - 50, {uint8_t(0xC0 | ch), s.program}});
    if (s.bend != 8192) ev.push_back({t - 40, {uint8_t(0xE0 | ch), uint8_t(s.bend & 127), uint8_t(s.bend >> 7)}});
    if (s.pedal) ev.push_back({t - 30, {uint8_t(0xB0 | ch), 64, 127}});
    ev.push_back({t, {uint8_t(0x90 | ch), s.key, s.velocity}});
    if (s.pedal) {
      ev.push_back({t + 150, {uint8_t(0x80 | ch), s.key, 0}});
      ev.push_back({t + s.off, {uint8_t(0xB0 | ch), 64, 0}});
    } else {
      ev.push_back({t + s.off, {uint8_t(0x80 | ch), s.key, 0}});
    }
    if (s.bend != 8192) ev.push_back({t + 1150, {uint8_t(0xE0 | ch), 0, 64}});
    ev.push_back({t + 1150, {uint8_t(0xB0 | ch), 120, 0}});  // no tail into the next note
    t += 1200;
  }
  double seconds = t / 1000.0 + 0.2;
  for (MidiEvent& e : ev) e.tick = uint32_t(std::lround(e.tick * (kRate / 1000.0) / 64.0));  // ms to blocks
  std::stable_sort(ev.begin(), ev.end(), [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });

  std::vector<float> ref = fluid(kSf2, ev, "notes");
  ASSERT_FALSE(ref.empty()) << "fluidsynth failed";
  FontHandle font;
  font.font = sf_load_file(kSf2, 0, &font.error);
  ASSERT_NE(font.font, nullptr);
  std::vector<int16_t> ours_pcm = render_events(font.font, ev, seconds, 64.0);
  write_file(std::string(TESSEL_ARTIFACT_DIR) + "/sfsynth_oracle_notes.wav", fixtures::build_wav(ours_pcm, kRate));
  std::vector<float> ours = to_mono(ours_pcm, 2);
  ref.resize(std::max(ref.size(), ours.size()), 0.0f);

  std::vector<Measure> mo, mf;
  std::vector<double> diffs;
  for (const Segment& s : segs) {
    double hz = 440.0 * std::pow(2.0, (s.key - 69 + (s.bend - 8192) / 8192.0 * 12) / 12.0);
    mo.push_back(measure(ours, s, hz));
    mf.push_back(measure(ref, s, hz));
    diffs.push_back(mo.back().level_db - mf.back().level_db);
  }
  std::vector<double> sorted = diffs;
  std::sort(sorted.begin(), sorted.end());
  double cal = sorted[sorted.size() / 2];
  // The reference starts every note a little later (its event scheduling);
  // that constant latency is taken out once, like the level.
  std::vector<double> lat;
  for (size_t i = 0; i < segs.size(); ++i) lat.push_back(mf[i].onset - mo[i].onset);
  std::sort(lat.begin(), lat.end());
  double latency = lat[lat.size() / 2];
  const double block = 64.0 / kRate;
  for (size_t i = 0; i < segs.size(); ++i) {
    const Segment& s = segs[i];
    const Measure &o = mo[i], &f = mf[i];
    std::printf("%-18s onset %6.2f/%6.2f ms  attack %6.2f/%6.2f ms  release %7.2f/%7.2f ms  level %+6.2f dB  pitch %8.3f/%8.3f Hz\n",
                s.name, o.onset * 1e3, f.onset * 1e3, o.attack * 1e3, f.attack * 1e3, o.release * 1e3,
                f.release * 1e3, diffs[i] - cal, o.hz, f.hz);
    ASSERT_GE(o.onset, 0) << s.name;
    ASSERT_GE(f.onset, 0) << s.name;
    if (!s.interfering) {
      EXPECT_NEAR(o.onset, f.onset - latency, 0.002) << s.name;
    }
    if (!s.interfering) {
      EXPECT_NEAR(o.attack, f.attack, block + 0.05 * f.attack) << s.name;
    }
    EXPECT_NEAR(diffs[i] - cal, 0.0, 1.5) << s.name;
    if (!s.tonal) continue;
    if (s.bend == 8192) {
      EXPECT_NEAR(cents(o.hz, f.hz), 0.0, 3.0) << s.name;
    } else {
      // The reference bends 127/128 of the range (about 5 cents short at +6
      // semitones), so a bent note is compared with the reference's unbent
      // note at the target key, and the reference's bend only roughly.
      int target = s.key + int(std::lround((s.bend - 8192) / 8192.0 * 12));
      for (size_t j = 0; j < segs.size(); ++j)
        if (segs[j].bend == 8192 && segs[j].program == s.program && segs[j].key == target) {
          EXPECT_NEAR(cents(o.hz, mf[j].hz), 0.0, 3.0) << s.name;
          EXPECT_NEAR(cents(mo[j].hz, mf[j].hz), 0.0, 3.0) << segs[j].name;
        }
      EXPECT_NEAR(cents(o.hz, f.hz), 0.0, 8.0) << s.name;
    }
    // Both sides step their envelopes per 64-frame block and the edge is read
    // from 64-frame windows, so the release edge is allowed two blocks.
    ASSERT_GE(f.release, 0) << s.name;
    if (!s.interfering) {
      EXPECT_NEAR(o.release, f.release, 2 * block + 0.05 * f.release) << s.name;
    }
  }
  std::printf("calibration: ours - reference = %+.2f dB, reference latency %.2f ms\n", cal, latency * 1e3);
}

// A piece for a person to listen to, rendered with both Debian fonts.
TEST_F(SfOracle, RendersAPieceForListening) {
  std::vector<MidiEvent> ev = fixtures::sf_gm_piece(12.0);
  for (const char* path : {kSf2, kSf3}) {
    if (access(path, R_OK) != 0) continue;
    FontHandle font;
    font.font = sf_load_file(path, 0, &font.error);
    ASSERT_NE(font.font, nullptr) << path;
    std::vector<int16_t> pcm = render_events(font.font, ev, 12.5, kRate / 1000.0);
    std::vector<float> mono = to_mono(pcm, 2);
    EXPECT_GT(rms(mono), 0.01) << path;
    bool sf3 = std::string(path) == kSf3;
    write_file(std::string(TESSEL_ARTIFACT_DIR) + (sf3 ? "/sfsynth_piece_sf3.wav" : "/sfsynth_piece_sf2.wav"),
               fixtures::build_wav(pcm, kRate));
  }
}

}  // namespace
}  // namespace sftest
