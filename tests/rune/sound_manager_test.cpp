/*
 * Tests the engine's sound manager on a temporary game folder built by SoundGame: FM music from
 * AMUS.DAT, MIDI through an injected synthesizer source, CD track maps, PCM effects from AWAV.DAT,
 * AMSE.DAT and log-nibble archive entries, and the shared mixer. Each test writes its archives
 * before open(), then drives the manager and checks its getters, facts(), or the mixer itself
 * through a MixerLock or by pulling frames. fake_source stands in for a SoundFont loader and
 * records every rate it is asked for.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/rune/pcm_effects.h"
#include "fixtures/audio_measure.h"
#include "fixtures/fake_synth.h"
#include "fixtures/pcm_entries.h"
#include "sound_test_util.h"

using namespace tessel3;
using namespace soundtest;
using fixtures::FakeSynth;
using fixtures::FakeSynthLog;

namespace {

// The returned source appends each requested rate to rates when that is given, and makes a
// FakeSynth writing to log, or nullptr when make is false; set_synth_source then answers false and
// MIDI stays unavailable.
SoftSynthSource fake_source(std::shared_ptr<FakeSynthLog> log, std::vector<uint32_t>* rates = nullptr,
                            bool make = true) {
  return [log, rates, make](uint32_t rate) -> std::unique_ptr<SoftSynth> {
    if (rates) rates->push_back(rate);
    if (!make) return nullptr;
    return std::make_unique<FakeSynth>(log);
  };
}

// AMUS.DAT with the sine piece as entry 1 and a log-nibble effect as entry 2.
void write_music(SoundGame& g) {
  fixtures::DriWriter w("AMUS.DAT");
  w.add(sine_piece());
  w.add(fixtures::log_nibble_entry({0x9F, 0xF9, 0x9F, 0xF9}));
  g.write(w);
}

// The pointer is read under the mixer lock and is nullptr when no FM track is loaded or the lock
// yields no mixer; tests compare it across calls to see whether a call rebuilt the player.
FmMusicPlayer* fm_player(EngineSoundManager& s) {
  MixerLock lock(s.mixer());
  return lock.get() ? lock.get()->fm_player.get() : nullptr;
}

// With no archives there is no format and no device, yet FM stays selected from config.fm;
// play_music(1) starts nothing and the mixer keeps its default rate of 44100.
TEST(SoundManager, EmptyFolderHasNothingToPlay) {
  SoundGame g;
  auto& s = g.open();
  SoundFacts f = s.facts();
  EXPECT_EQ(f.music_format, "none");
  EXPECT_EQ(f.available_devices, 0);
  EXPECT_TRUE(f.use_fm);
  EXPECT_EQ(f.selected_device, MusicDevice::Fm);
  EXPECT_EQ(f.playing_device, MusicDevice::None);
  EXPECT_FALSE(f.music_archive_has_entries || f.wav_archive_has_entries || f.effect_archive_has_entries);
  s.play_music(1, *g.fs);
  EXPECT_EQ(s.current_music(), 0);
  EXPECT_FALSE(s.music_playing());
  EXPECT_EQ(s.music_progress().marker, 0u);
  MixerLock lock(s.mixer());
  EXPECT_EQ(lock.get()->rate, 44100u);
}

TEST(SoundManager, FmTrackPlaysThroughTheMixerWithItsPitch) {
  SoundGame g;
  write_music(g);
  auto& s = g.open();
  s.set_output_rate(48000);
  EXPECT_EQ(s.music_format(), "AMUS.DAT (RUNE)");
  EXPECT_EQ(s.available_bgm_devices(), kBgmFm);
  s.set_next_play_count(3);
  s.play_music(1, *g.fs);
  EXPECT_EQ(s.current_music(), 1);
  EXPECT_EQ(s.playing_device(), MusicDevice::Fm);
  // set_next_play_count(3) lasts for exactly one successful start.
  EXPECT_EQ(s.next_play_count(), 0);  // used up by the start
  EXPECT_TRUE(s.music_playing());
  EXPECT_TRUE(s.facts().music_playing);
  const auto out = g.pull(48000 + 4800);
  const auto left = left_of(out, 4800);
  // The sine piece's A measures 439.258 Hz on the left channel once the first 4,800 frames are
  // skipped.
  EXPECT_NEAR(fixtures::peak_frequency(left, 48000.0, 100, 2000), 439.258, 0.05);
  EXPECT_EQ(s.music_progress().loop_state, 0u);

  // The current track is not restarted; 0 stops.
  FmMusicPlayer* before = fm_player(s);
  // The same player pointer afterwards shows that replaying the current track neither restarts it
  // nor rebuilds its player.
  s.play_music(1, *g.fs);
  EXPECT_EQ(fm_player(s), before);
  s.play_music(0, *g.fs);
  EXPECT_EQ(fm_player(s), nullptr);
  EXPECT_EQ(s.current_music(), 0);
  EXPECT_EQ(s.playing_device(), MusicDevice::None);
  EXPECT_FALSE(s.music_playing());
}

TEST(SoundManager, EntriesThatAreNotMusicDataDoNotStartAndKeepThePlayCount) {
  SoundGame g;
  write_music(g);
  auto& s = g.open();
  s.set_next_play_count(2);
  // Entry 2 is a log-nibble effect, 3 and 99 lie past the archive's two entries, and -4 is
  // negative; no case starts, so the count of 2 survives.
  for (int n : {2, 3, 99, -4}) {
    s.play_music(n, *g.fs);
    EXPECT_EQ(s.current_music(), 0) << n;
  }
  EXPECT_EQ(s.next_play_count(), 2);
}

TEST(SoundManager, OutputRateChangeResetsTheMixer) {
  SoundGame g;
  write_music(g);
  auto& s = g.open();
  auto log = std::make_shared<FakeSynthLog>();
  std::vector<uint32_t> rates;
  EXPECT_TRUE(s.set_synth_source(fake_source(log, &rates)));
  s.play_music(1, *g.fs);
  SharedMixer published = s.mixer();
  s.set_output_rate(44100);  // unchanged: nothing happens
  EXPECT_EQ(s.current_music(), 1);
  struct Case {
    uint32_t asked, rate;
  } cases[] = {{48000, 48000}, {0, 44100}, {1, 8000}, {1000000, 192000}, {22050, 22050}};
  for (const Case& c : cases) {
    // Restarting first gives each rate change a track to stop.
    s.play_music(1, *g.fs);
    s.set_output_rate(c.asked);
    EXPECT_EQ(s.current_music(), 0) << c.asked;
    EXPECT_EQ(s.playing_device(), MusicDevice::None);
    MixerLock lock(s.mixer());
    EXPECT_EQ(lock.get()->rate, c.rate);
    EXPECT_EQ(lock.get()->fm_player, nullptr);
    EXPECT_NE(lock.get()->synth_slot, nullptr);  // rebuilt from the source
    // Each reset calls the source again with the new rate, so the synth slot is rebuilt instead of
    // being emptied.
    EXPECT_EQ(rates.back(), c.rate);
  }
  // The handle stays the same object, so a puller holding it keeps working after the reset.
  EXPECT_EQ(s.mixer(), published);  // the same shared state, replaced inside
  s.play_music(1, *g.fs);  // the previous track starts again
  EXPECT_EQ(s.current_music(), 1);
}

TEST(SoundManager, SynthSourceDecidesMidiAvailabilityAndPreference) {
  auto log = std::make_shared<FakeSynthLog>();
  {
    SoundGame g;
    write_music(g);
    g.config.fm = false;  // prefers MIDI
    auto& s = g.open();
    EXPECT_TRUE(s.use_fm());
    EXPECT_TRUE(sound_set_synth_source(s, fake_source(log)));
    // With config.fm off, MIDI wins only once a working synthesizer exists; before that use_fm()
    // stays true.
    EXPECT_FALSE(s.use_fm());
    EXPECT_EQ(s.available_bgm_devices(), kBgmFm | kBgmMidi);
    EXPECT_EQ(s.facts().selected_device, MusicDevice::Midi);
    // Without a MIDI player (none exists yet) the track plays nothing.
    s.play_music(1, *g.fs);
    EXPECT_EQ(s.current_music(), 0);
    // The sequence counts the play request although nothing started.
    EXPECT_EQ(s.play_sequence(), 1u);
    // A source that makes no synthesizer withdraws MIDI and falls back to FM.
    EXPECT_FALSE(s.set_synth_source(fake_source(log, nullptr, false)));
    EXPECT_TRUE(s.use_fm());
    EXPECT_EQ(s.available_bgm_devices(), kBgmFm);
  }
  {
    SoundGame g;
    write_music(g);
    auto& s = g.open();  // "fm" on: a synthesizer does not change the device
    EXPECT_TRUE(s.set_synth_source(fake_source(log)));
    EXPECT_TRUE(s.use_fm());
  }
}

TEST(SoundManager, SynthSourceRunsOutsideTheMixerLock) {
  SoundGame g;
  auto& s = g.open();
  auto log = std::make_shared<FakeSynthLog>();
  bool pulled_during_load = false;
  SharedMixer mixer = s.mixer();
  s.set_synth_source([&](uint32_t) -> std::unique_ptr<SoftSynth> {
    // A pull from the audio thread while the SoundFont "loads" gets the lock.
    std::vector<int16_t> buf(64);
    // get() blocks until the second thread has pulled. If the manager held the mixer lock while
    // calling the source, that pull could never take the lock and the test would hang; true means
    // it took the lock and rendered.
    pulled_during_load = std::async(std::launch::async, [&] { return mixer_pull(mixer, buf.data(), 32); }).get();
    return std::make_unique<FakeSynth>(log);
  });
  EXPECT_TRUE(pulled_during_load);
}

TEST(SoundManager, DeviceSwitchFillsTheCdMapAndRestartsOnAClassChange) {
  struct Case {
    uint8_t game;
    std::vector<std::pair<int, int>> entries;  // (track, playlist index)
  } cases[] = {
      {46, {{1, 0}, {40, 0}, {41, 4}, {42, 5}, {43, 1}, {44, 2}, {45, 3}, {46, 0}}},
      {53, {{1, 2}, {16, 17}, {17, 1}, {18, 0}}},
      {54, {{1, 2}, {18, 19}, {19, 1}, {20, 0}}},
      {50, {{1, 1}, {99, 99}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.game));
    SoundGame g(c.game);
    auto& s = g.open();
    // Device 2 fills the map and marks it in use, while use_fm() stays true; device 0 clears the
    // in-use flag again.
    s.set_bgm_device(2, *g.fs);
    for (auto [track, index] : c.entries) EXPECT_EQ(s.cd_track_map()[size_t(track)], index) << track;
    EXPECT_TRUE(s.facts().cd_map_in_use);
    EXPECT_TRUE(s.use_fm());
    s.set_bgm_device(0, *g.fs);
    EXPECT_FALSE(s.facts().cd_map_in_use);
  }

  SoundGame g;
  write_music(g);
  auto& s = g.open();
  s.play_music(1, *g.fs);
  FmMusicPlayer* first = fm_player(s);
  // midi without a synthesizer: stays fm, nothing restarts.
  s.set_bgm_device(1, *g.fs);
  EXPECT_TRUE(s.use_fm());
  EXPECT_EQ(fm_player(s), first);
  // cd with no playlist: restarts and falls back to FM.
  s.set_bgm_device(2, *g.fs);
  EXPECT_EQ(s.current_music(), 1);
  EXPECT_NE(fm_player(s), nullptr);
  EXPECT_EQ(s.playing_device(), MusicDevice::Fm);
  // With a synthesizer, midi restarts the track through MIDI (no player yet:
  // nothing plays).
  auto log = std::make_shared<FakeSynthLog>();
  s.set_synth_source(fake_source(log));
  s.set_bgm_device(1, *g.fs);
  EXPECT_FALSE(s.use_fm());
  EXPECT_EQ(s.current_music(), 0);
  EXPECT_EQ(fm_player(s), nullptr);
  // Back to fm: no current track, nothing restarts; then it plays on FM.
  s.set_bgm_device(0, *g.fs);
  EXPECT_TRUE(s.use_fm());
  s.play_music(1, *g.fs);
  EXPECT_EQ(s.playing_device(), MusicDevice::Fm);
  // Stopping sends all-off through the synthesizer.
  log->take();
  s.stop_music();
  EXPECT_EQ(log->take().size(), 20u);
}

TEST(SoundManager, PoisonedMixerAnswersAsEmpty) {
  SoundGame g;
  write_music(g);
  fixtures::DriWriter amse("AMSE.DAT");
  // AMSE.DAT is written so that play_wav(1) has data to look up; pcm_playing stays false because
  // the mixer is poisoned.
  amse.add(fixtures::amse_entry(std::vector<uint8_t>(100, 0xF0)));
  g.write(amse);
  auto& s = g.open();
  auto log = std::make_shared<FakeSynthLog>();
  s.set_synth_source(fake_source(log));
  mixer_poison(s.mixer());
  s.play_music(1, *g.fs);
  EXPECT_EQ(s.current_music(), 1);  // the FM player was made, then dropped
  EXPECT_FALSE(s.music_playing());
  EXPECT_EQ(s.music_progress().marker, 0u);
  EXPECT_EQ(s.available_bgm_devices(), kBgmFm);  // the synth counts as none
  // rebuild_synth also fails on a poisoned mixer.
  EXPECT_FALSE(s.rebuild_synth());
  s.play_wav(1, *g.fs, 0);
  EXPECT_FALSE(s.pcm_playing());
  EXPECT_TRUE(s.play_archive_pcm(2, *g.fs, 1));  // started, though the frames were dropped
  s.set_output_rate(48000);
  // A rate change still stops the track although its player was already dropped.
  EXPECT_EQ(s.current_music(), 0);
  std::vector<int16_t> out(20, 1);
  SharedMixer m = s.mixer();
  // A pull from a poisoned mixer answers false.
  EXPECT_FALSE(mixer_pull(m, out.data(), 10));
}

TEST(SoundManager, EffectsFromAwavAndAmse) {
  SoundGame g;
  fixtures::DriWriter wav("AWAV.DAT");
  wav.add(fixtures::wave_pcm(1, 1, 8000, 16, fixtures::pcm16_bytes(std::vector<int16_t>(80, 1000))));
  wav.add("");  // entry 2 empty: AMSE entry 2 plays
  wav.add(std::string(64, 'x'));  // entry 3 not decodable
  g.write(wav);
  fixtures::DriWriter amse("AMSE.DAT");
  amse.add(fixtures::amse_entry({0x8F}));
  amse.add(fixtures::amse_entry(std::vector<uint8_t>(40, 0xFF)));
  amse.add(fixtures::amse_entry(std::vector<uint8_t>(40, 0xFF)));
  g.write(amse);
  auto& s = g.open();
  // At 8000 Hz the 8000 Hz entry plays without resampling, so each frame carries a source sample
  // as it stands.
  s.set_output_rate(8000);

  s.play_wav(1, *g.fs, 1);
  EXPECT_TRUE(s.pcm_playing());
  // 100 frames in 30-frame blocks: frames 0 to 79 read 1000, frame 80 is silent, and a count of 1
  // has ended the effect by then.
  auto out = g.pull(100, 30);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[2 * 79], 1000);
  EXPECT_EQ(out[2 * 80], 0);
  EXPECT_FALSE(s.pcm_playing());

  // With a count of 0 or below the effect is still playing after 1,000 frames; only stop_pcm ends
  // it.
  for (int count : {0, -5}) {
    s.play_wav(2, *g.fs, count);
    g.pull(1000);
    EXPECT_TRUE(s.pcm_playing()) << count;
  }
  s.stop_pcm();
  EXPECT_FALSE(s.pcm_playing());

  testing::internal::CaptureStderr();
  s.play_wav(3, *g.fs, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: decode_wav_bytes failed for AWAV page 3\n");
  // AMSE entry 3 exists, yet an AWAV entry that fails to decode only warns on stderr.
  EXPECT_FALSE(s.pcm_playing());  // no fall-back to AMSE entry 3
  // Page 0 and page 9, past the three entries, start nothing.
  s.play_wav(0, *g.fs, 1);
  s.play_wav(9, *g.fs, 1);
  EXPECT_FALSE(s.pcm_playing());
}

TEST(SoundManager, ArchiveEffectsPlayOnlyLogarithmicEntries) {
  SoundGame g;
  fixtures::DriWriter w("AMUS.DAT");
  w.add(fixtures::log_nibble_entry({0x9F, 0xF9}));                  // 1: plain
  w.add(sine_piece());                                              // 2: music data
  w.add(fixtures::log_nibble_entry({0x9F}, uint16_t(0)));           // 3: MP, 8,000 Hz
  w.add(fixtures::log_nibble_entry({0x9F}, uint16_t(441), 99));     // 4: bad version
  w.add(fixtures::log_nibble_entry({0x00, 0x9F}));                  // 5: ends at once
  w.add(fixtures::log_nibble_entry({0x9F, 0x9F}, uint16_t(5)));     // 6: 500 Hz
  g.write(w);
  auto& s = g.open();
  EXPECT_EQ(s.music_format(), "AMUS.DAT (RUNE)");  // first entry neither format: not early
  struct Case {
    int n;
    bool started;
  } cases[] = {{1, true}, {2, false}, {3, true}, {4, false}, {5, false}, {6, false}, {0, false}, {7, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(s.play_archive_pcm(c.n, *g.fs, 0), c.started) << c.n;
    EXPECT_EQ(s.pcm_playing(), c.started) << c.n;
  }
}

TEST(SoundManager, AdpcmAndCompandedTonesPlayAtTheirPitchAndLevel) {
  // 1.2 s of a 440 Hz tone at half scale and 22050 Hz is written by libsndfile in four WAVE
  // subformats; each one, decoded and resampled to 48 kHz, must keep its pitch within 0.1 Hz and
  // its level within 1 dB.
  const auto source = tone(440.0, 22050, 1.2, 0.5);
  std::vector<double> src(source.begin(), source.end());
  const double source_db = fixtures::rms_db(src);
  const int formats[] = {SF_FORMAT_MS_ADPCM, SF_FORMAT_IMA_ADPCM, SF_FORMAT_ALAW, SF_FORMAT_ULAW};
  SoundGame g;
  fixtures::DriWriter wav("AWAV.DAT");
  for (int f : formats) {
    auto bytes = sndfile_wave(source, 22050, f);
    ASSERT_FALSE(bytes.empty()) << f;
    wav.add(bytes);
  }
  g.write(wav);
  auto& s = g.open();
  s.set_output_rate(48000);
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    s.play_wav(n, *g.fs, 1);
    ASSERT_TRUE(s.pcm_playing());
    const auto out = g.pull(48000 + 4800);
    // Frames 4,800 to 52,800 are kept, one second after the first tenth.
    const auto left = left_of(std::vector<int16_t>(out.begin() + 2 * 4800, out.begin() + 2 * (4800 + 48000)));
    EXPECT_NEAR(fixtures::peak_frequency(left, 48000.0, 100, 2000), 440.0, 0.1);
    EXPECT_NEAR(fixtures::rms_db(left), source_db, 1.0);
  }
}

TEST(SoundManager, InstrumentArchiveNameKeepsWholeCharacters) {
  struct Case {
    const char* name;
    std::optional<std::string> mda;
  } cases[] = {
      {"AMUS.DAT", "AMUS.MDA"}, {"AB", std::nullopt}, {"", std::nullopt}, {"ABC", "MDA"},
      {"\xE9\x9F\xB3\xE6\xA5\xBD.DAT", "\xE9\x9F\xB3\xE6\xA5\xBD.MDA"},
      {"a\xE9\x9F\xB3\xE6\xA5\xBD", "MDA"}, {"\xE9\x9F\xB3\xE6\xA5\xBD", std::nullopt},
  };
  // Names of three characters or more have their last three characters replaced by MDA, counting
  // multi-byte UTF-8 characters whole; shorter names, the empty one included, give nullopt.
  for (const Case& c : cases) EXPECT_EQ(instrument_archive_name(c.name), c.mda) << c.name;

  SoundGame g;
  fixtures::DriWriter other("ABGM.DAT");
  other.add(sine_piece());
  g.write(other);
  auto& s = g.open();
  // Reopening the music archive under another name also moves the instrument archive to the
  // derived name, and track 1 then plays from the new archive.
  s.reopen_music_archive("ABGM.DAT", *g.fs);
  EXPECT_EQ(s.music_archive().name, "ABGM.DAT");
  EXPECT_EQ(s.instrument_archive().name, "ABGM.MDA");
  s.play_music(1, *g.fs);
  EXPECT_EQ(s.current_music(), 1);
}

TEST(SoundManager, ReleaseStopsEverything) {
  SoundGame g;
  write_music(g);
  auto& s = g.open();
  s.play_music(1, *g.fs);
  s.play_archive_pcm(2, *g.fs, 0);
  SharedMixer held = s.mixer();  // the audio thread may outlive the manager
  // Destroying the manager clears the FM player and the PCM voice inside the shared mixer, which
  // the held handle still reaches.
  g.sound.reset();
  MixerLock lock(held);
  EXPECT_EQ(lock.get()->fm_player, nullptr);
  EXPECT_EQ(lock.get()->pcm_voice, nullptr);
}

}  // namespace
