// The MIDI-mode path end to end against FluidSynth: the player drives the
// SoundFont binding inside the mixer; a stamping decorator records every
// message with its output frame, and FluidSynth renders the same messages
// from a standard MIDI file at one tick per frame (reverb and chorus off,
// gain 1) with the same font. Per note: pitch within 3 cents, onset within
// one 64-frame slice plus 2 ms, level within 1.5 dB after one calibration.
// Skips when the command or the font is absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "core/rune/early_rune.h"
#include "core/rune/midi_player.h"
#include "core/rune/mixer.h"
#include "core/rune/n88mus.h"
#include "fixtures/audio_measure.h"
#include "fixtures/early_music.h"
#include "fixtures/fm_music.h"
#include "fixtures/stamping_synth.h"
#include "fixtures/temp_dir.h"
#include "host/runtime/soundfont_synth.h"

namespace {

using namespace tessel3;
using Vec = std::vector<uint8_t>;

// The same rate goes to fluidsynth through -r, and render_both gives up on a reference WAV at any
// other rate.
constexpr int kRate = 44100;
constexpr const char* kSf2 = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// std::system returns 0 only when the shell ran the command and it exited with status 0. Its
// output is discarded.
bool have_fluidsynth() { return std::system("fluidsynth --version > /dev/null 2>&1") == 0; }

// Averages each frame's interleaved channels into a float in [-1, 1): stereo samples 16384 and
// 16384 give 32768 / 65536 = 0.5.
std::vector<float> mono(const std::vector<int16_t>& st, int channels) {
  std::vector<float> m(st.size() / size_t(channels));
  for (size_t i = 0; i < m.size(); ++i) {
    float s = 0;
    for (int c = 0; c < channels; ++c) s += st[i * size_t(channels) + size_t(c)];
    m[i] = s / (32768.0f * float(channels));
  }
  return m;
}

struct Rendered {
  std::vector<float> ours, ref;
  std::vector<fixtures::StampedMessage> messages;
};

// `seconds` must give a whole number of 441-frame pulls (3.0, 3.4 and 3.6 s give 300, 340 and
// 360), because the last pull is never shortened. When the reference render fails, r.ref stays
// empty and compare reports it.
Rendered render_both(std::unique_ptr<MidiMusicPlayer> player, double seconds, const std::string& stem) {
  Rendered r;
  auto log = std::make_shared<fixtures::StampLog>();
  auto inner = open_soundfont_synth(kSf2, kRate);
  EXPECT_TRUE(inner);
  SharedMixer mixer = mixer_new(kRate);
  {
    MixerLock lock(mixer);
    AudioMixer* m = lock.get();
    // The stamping decorator sits between the slot and the SoundFont binding. It logs each message
    // the player sends with its output frame, then passes it on.
    m->synth_slot = synth_slot_new(std::make_unique<fixtures::StampingSynth>(std::move(inner), log));
    mixer_start_midi_player(*m->synth_slot, std::move(player));
  }
  const size_t frames = size_t(seconds * kRate);
  std::vector<int16_t> pcm(2 * frames);
  for (size_t done = 0; done < frames; done += 441) mixer_pull(mixer, pcm.data() + 2 * done, 441);
  r.ours = mono(pcm, 2);
  r.messages = log->snapshot();

  fixtures::TempDir dir;
  const std::string mid = dir.join(stem + ".mid"), wav = dir.join(stem + ".wav");
  // Everything off at the end, so that the reference renderer finishes there.
  std::vector<fixtures::StampedMessage> file = r.messages;
  for (uint8_t c = 0; c < 16; ++c) {
    // Sends controller 123 (all notes off) and controller 120 (all sound off) on all 16 channels,
    // stamped at the last rendered frame.
    file.push_back({frames, {uint8_t(0xB0 + c), 123, 0}});
    file.push_back({frames, {uint8_t(0xB0 + c), 120, 0}});
  }
  const Vec smf = fixtures::build_smf(file);
  std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(smf.data()), std::streamsize(smf.size()));
  // -R 0 and -C 0 turn reverb and chorus off, -g 1 sets the gain and -F renders to the WAV file.
  // timeout limits a hung run to 120 s.
  const std::string cmd = "timeout 120 fluidsynth -ni -q -R 0 -C 0 -g 1 -r 44100 -F '" + wav + "' '" + kSf2 + "' '" + mid +
                          "' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return r;
  std::vector<int16_t> ref;
  int ch = 0, rate = 0;
  if (!fixtures::read_wav(fixtures::read_file(wav), ref, ch, rate) || rate != kRate) return r;
  r.ref = mono(ref, ch);
  // The reference is padded with zeros or cut to our render's length, so both are indexed by the
  // same frames.
  r.ref.resize(r.ours.size(), 0.0f);
  return r;
}

struct NoteMeasure {
  // hz 0 marks a failed estimate, which compare asserts against.
  double onset = -1, hz = 0, level_db = -200;
};

// The note that starts at frame `at` (its note-on stamp) and lasts `frames`.
NoteMeasure measure(const std::vector<float>& x, size_t at, size_t frames, double nominal_hz) {
  NoteMeasure m;
  // The onset search starts 256 frames before the note-on, clamped at frame 0. The onset is the
  // first sample above 10 % of the peak measured from the note-on onward.
  const size_t from = at > 256 ? at - 256 : 0;
  const size_t to = std::min(x.size(), at + frames);
  float peak = 0;
  for (size_t i = at; i < to; ++i) peak = std::max(peak, std::abs(x[i]));
  for (size_t i = from; i < to; ++i)
    if (std::abs(x[i]) > 0.1f * peak) {
      m.onset = double(i);
      break;
    }
  // The measuring window is 0.1 s (4,410 frames) long and starts 40 ms (1,764 frames) after the
  // note-on.
  const size_t win = size_t(0.1 * kRate);
  const size_t start = at + size_t(0.04 * kRate);
  // Searched within a fifth of the key: the organ's strong third harmonic
  // must not be taken for the fundamental.
  m.hz = fixtures::estimate_freq(x, start, win, kRate, nominal_hz / 1.5, nominal_hz * 1.5);
  // The 1e-12 keeps log10 finite on silence, which then reads about -240 dB.
  m.level_db = 20.0 * std::log10(fixtures::rms(x, start, start + win) + 1e-12);
  return m;
}

void compare(const Rendered& r, const char* name, std::vector<double>* detuned_cents = nullptr) {
  ASSERT_FALSE(r.ref.empty()) << name << ": fluidsynth failed";
  // Note-ons of channel 0 with their note-offs.
  struct Note {
    uint64_t on, off;
    uint8_t key;
  };
  std::vector<Note> notes;
  // Pairs each note-on with nonzero velocity with the first later message that has the same status
  // byte and key and velocity 0. A note-on with no such off is left out.
  for (size_t i = 0; i < r.messages.size(); ++i) {
    const auto& m = r.messages[i].bytes;
    if (m.size() != 3 || (m[0] & 0xF0) != 0x90 || m[2] == 0) continue;
    for (size_t j = i + 1; j < r.messages.size(); ++j) {
      const auto& o = r.messages[j].bytes;
      if (o.size() == 3 && o[0] == m[0] && o[1] == m[1] && o[2] == 0) {
        notes.push_back({r.messages[i].frame, r.messages[j].frame, m[1]});
        break;
      }
    }
  }
  ASSERT_GE(notes.size(), 4u) << name;
  std::vector<double> level_diff;
  for (const Note& n : notes) {
    const size_t len = size_t(n.off - n.on);
    // Notes shorter than 0.15 s (6,615 frames) are skipped, so the window ending 0.14 s in stays
    // inside the note. Notes without 4,410 frames of render after their off are skipped too.
    if (n.on + len + 4410 > r.ours.size() || len < size_t(0.15 * kRate)) continue;
    // Equal-tempered frequency of the key: key 69 gives 440 Hz and key 60 about 261.6 Hz.
    const double nominal = 440.0 * std::pow(2.0, (double(n.key) - 69.0) / 12.0);
    const NoteMeasure a = measure(r.ours, size_t(n.on), len, nominal), b = measure(r.ref, size_t(n.on), len, nominal);
    ASSERT_GT(a.hz, 0) << name;
    ASSERT_GT(b.hz, 0) << name;
    EXPECT_NEAR(fixtures::cents(a.hz, b.hz), 0.0, 3.0) << name << " key " << int(n.key);
    // One 64-frame slice plus 2 ms is 64 + 88.2 = 152.2 frames.
    EXPECT_NEAR(a.onset, b.onset, 64 + 0.002 * kRate) << name << " key " << int(n.key);
    level_diff.push_back(a.level_db - b.level_db);
    if (detuned_cents) detuned_cents->push_back(fixtures::cents(a.hz, nominal));
  }
  ASSERT_GE(level_diff.size(), 4u) << name;
  // The mean level difference serves as the calibration, and each note must lie within 1.5 dB of
  // it. A constant gain gap passes, but a gap that varies from note to note does not.
  double calibration = 0;
  for (double d : level_diff) calibration += d;
  calibration /= double(level_diff.size());
  for (double d : level_diff) EXPECT_NEAR(d - calibration, 0.0, 1.5) << name;
}

class MidiOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_fluidsynth()) GTEST_SKIP() << "fluidsynth command not installed";
    if (access(kSf2, R_OK) != 0) GTEST_SKIP() << kSf2 << " not installed";
  }
};

TEST_F(MidiOracle, NativePieceWithFineTuning) {
  // Organ (program 19): C, E, G, A, A +50 cents, A; 24-tick notes, rests.
  fixtures::Notes n;
  n.raw({0xF5, 0, 0xF2, 7});
  // Octave 4 with note codes 1, 5, 8 and 10 gives keys 60, 64, 67 and 69. Each note is held 24
  // ticks and followed by a 32-tick rest (0x00).
  for (uint8_t note : {1, 5, 8, 10}) n.raw({0xF0, 4, note, 24, 0x00, 32});
  // 0xFC 0x20 goes out as fine-tuning data 64 + 32 = 96, halfway up the ±100-cent range above
  // centre, which is +50 cents. 0xFC 0x00 returns to centre.
  n.raw({0xFC, 0x20, 0x0A, 24, 0x00, 32, 0xFC, 0x00, 0x0A, 24, 0x00, 40});
  fixtures::FmPiece piece;
  piece.voices.push_back(fixtures::fm_voice(7, 0, {}));
  piece.parts[0] = fixtures::FmPart{{n.bytes}, 0};
  fixtures::MapPage page;
  // Maps voice 0 to bank 0, program 19, volume 100, reverb and chorus 0, key offset 64 (no shift)
  // and pan 64.
  page.voices = {{0, {0, 19, 100, 0, 0, 64, 64}}};
  GameIdentity id;
  auto player = midi_player_new(id, fixtures::build_fm_music(piece), fixtures::build_map_page(page), 0, 1);
  ASSERT_TRUE(player);
  const Rendered r = render_both(std::move(player), 3.4, "native");
  std::vector<double> detune;
  compare(r, "native", &detune);
  // All six notes pass the length filter. Index 3 is the plain A, index 4 the tuned one and index
  // 5 the A after the tuning is reset.
  ASSERT_EQ(detune.size(), 6u);
  EXPECT_NEAR(detune[4] - detune[3], 50.0, 3.0);
  EXPECT_NEAR(detune[5] - detune[3], 0.0, 3.0);
}

TEST_F(MidiOracle, EarlyPiece) {
  fixtures::EarlyPiece early;
  // Sets voice 6 and gate 7, then plays five 24-tick notes, each followed by an 0xA0 rest.
  early.channels[0] = Vec{0xF5, 6, 0xF2, 7, 0x30, 24, 0xA0, 32, 0x34, 24, 0xA0, 32, 0x37, 24, 0xA0, 32,
                          0x3C, 24, 0xA0, 32, 0x2B, 24, 0xA0, 40};
  auto conv = convert_early_rune(fixtures::build_early_music(early), false);
  ASSERT_TRUE(conv);
  GameIdentity id;
  auto player = midi_player_new(id, *conv, 0, 1);
  ASSERT_TRUE(player);
  compare(render_both(std::move(player), 3.0, "early"), "early");
}

TEST_F(MidiOracle, N88Piece) {
  N88Track t;
  t.lines[0] = {"t120 @6 o4 l8 c r4 e r4 g r4 >c r4 <a r4"};
  auto conv = convert_n88_music(t);
  ASSERT_TRUE(conv);
  GameIdentity id;
  auto player = midi_player_new(id, *conv, 0, 1);
  ASSERT_TRUE(player);
  compare(render_both(std::move(player), 3.6, "n88"), "n88");
}

}  // namespace
