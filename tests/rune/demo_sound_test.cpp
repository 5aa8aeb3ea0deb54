// The demo folders' sound files played by the sound manager the way a demo
// run plays them: piece 2 on the FM chip, then through the demo SoundFont,
// then the CD track the automatic playlist finds, with the effect over it.
// The strongest line of each must be where the demo expectations put it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "fixtures/audio_measure.h"
#include "fixtures/demo_sound.h"
#include "fixtures/temp_dir.h"
#include "host/android_plugin/playlist.h"
#include "host/runtime/soundfont_synth.h"
#include "sound_test_util.h"

namespace {

using namespace tessel3;

constexpr uint32_t kRate = 48000;

double cents(double hz, double ref) { return 1200.0 * std::log2(hz / ref); }

struct DemoSound {
  fixtures::TempDir dir;
  fixtures::TempDir cache;
  std::unique_ptr<GameFs> fs;
  GameIdentity identity;
  GameConfig config = config_default();
  std::unique_ptr<EngineSoundManager> sound;

  explicit DemoSound(bool effect) {
    EXPECT_TRUE(fixtures::write_demo_sound(dir.path(), {.effect = effect}));
    identity.game = 50;
    config.fm = true;
    fs = gamefs_new(dir.path());
    sound = std::make_unique<EngineSoundManager>(identity, config, *fs);
    sound->set_output_rate(kRate);
    const std::string sf2 = dir.join(fixtures::kDemoSoundFontName);
    sound->set_synth_source([sf2](uint32_t rate) { return open_soundfont_synth(sf2, int32_t(rate)); });
    if (auto list = prepare_auto_playlist(dir.path().c_str(), cache.path().c_str())) sound->load_playlist(*fs, *list);
  }

  // `ms` of the mixer's left channel, pulled in 10 ms blocks.
  std::vector<double> pull_ms(uint32_t ms) {
    SharedMixer m = sound->mixer();
    const size_t frames = size_t(kRate) * ms / 1000;
    std::vector<int16_t> out(2 * frames);
    for (size_t done = 0; done < frames; done += kRate / 100) mixer_pull(m, out.data() + 2 * done, kRate / 100);
    return soundtest::left_of(out);
  }
};

TEST(DemoSound, TheFilesOfTheFolder) {
  for (bool effect : {false, true}) {
    SCOPED_TRACE(effect);
    DemoSound d(effect);
    namespace fs = std::filesystem;
    const fs::path root(d.dir.path());
    for (const char* name : {"AMUS.DAT", "AMUS.MDA", fixtures::kDemoSoundFontName, "BGM/track02.ogg"})
      EXPECT_GT(fs::file_size(root / name), 0u) << name;
    EXPECT_EQ(fs::exists(root / "AWAV.DAT"), effect);
    const SoundFacts f = d.sound->facts();
    EXPECT_EQ(f.music_format, "AMUS.DAT (RUNE)");
    EXPECT_EQ(f.available_devices, kBgmFm | kBgmMidi | kBgmCd);
    EXPECT_TRUE(f.use_fm);  // the "fm" option keeps the chip first
    EXPECT_EQ(f.wav_archive_has_entries, effect);
    // Track 2 of the automatic playlist is the CD track.
    ASSERT_GT(d.sound->playlist().size(), 2u);
    EXPECT_EQ(d.sound->playlist()[2], std::optional<std::string>("BGM/track02.ogg"));
  }
  // The MIDI line is a fifth above the FM line.
  EXPECT_NEAR(cents(fixtures::demo_midi_hz(), fixtures::demo_fm_hz()), 700.0, 0.05);
  EXPECT_NEAR(fixtures::demo_fm_hz(), 439.258, 0.001);
}

TEST(DemoSound, PieceTwoOnEveryDeviceAndTheEffectOverIt) {
  DemoSound d(true);
  d.sound->play_music(fixtures::kDemoMusicTrack, *d.fs);
  ASSERT_EQ(d.sound->playing_device(), MusicDevice::Fm);

  struct Case {
    uint8_t device;  // switched to before the window; 255: stays
    MusicDevice playing;
    double hz;
    double tolerance_cents;
  } cases[] = {
      {255, MusicDevice::Fm, fixtures::demo_fm_hz(), 8.6},  // 0.5 %
      {1, MusicDevice::Midi, fixtures::demo_midi_hz(), 5.0},
      {2, MusicDevice::Cd, fixtures::kDemoCdHz, 8.6},
      {0, MusicDevice::Fm, fixtures::demo_fm_hz(), 8.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.device));
    if (c.device != 255) d.sound->set_bgm_device(c.device, *d.fs);
    EXPECT_EQ(d.sound->playing_device(), c.playing);
    EXPECT_EQ(d.sound->current_music(), fixtures::kDemoMusicTrack);
    const std::vector<double> x = d.pull_ms(800);
    // The window after the start settles (the MIDI channels wait 16 ticks).
    const std::vector<double> w(x.begin() + kRate * 3 / 10, x.end());
    EXPECT_GT(fixtures::rms_db(w), 20.0 * std::log10(32768.0) - 40.0);
    const double hz = fixtures::peak_frequency(w, kRate, 100, 6000);
    EXPECT_NEAR(cents(hz, c.hz), 0.0, c.tolerance_cents) << hz;
  }

  // The effect over the music: its line is the strongest while it plays.
  d.sound->play_wav(fixtures::kDemoEffectEntry, *d.fs, 1);
  EXPECT_TRUE(d.sound->pcm_playing());
  {
    const std::vector<double> x = d.pull_ms(uint32_t(fixtures::kDemoEffectMs) - 200);
    const std::vector<double> w(x.begin() + kRate / 10, x.end());
    const double hz = fixtures::peak_frequency(w, kRate, 100, 6000);
    EXPECT_NEAR(cents(hz, fixtures::kDemoEffectHz), 0.0, 8.6) << hz;
  }
  d.pull_ms(400);
  EXPECT_FALSE(d.sound->pcm_playing());

  // Stopping leaves silence.
  d.sound->play_music(0, *d.fs);
  const std::vector<double> x = d.pull_ms(300);
  EXPECT_LT(fixtures::rms_db(std::vector<double>(x.begin() + kRate / 10, x.end())) - 20.0 * std::log10(32768.0),
            -60.0);
}

}  // namespace
