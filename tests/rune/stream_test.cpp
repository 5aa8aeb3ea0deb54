// Music streams read from audio files on the audio thread, and the playlist
// that names them for the "CD" device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <complex>
#include <filesystem>

#include "core/rune/music_decoder.h"
#include "core/rune/playlist.h"
#include "fixtures/audio_measure.h"
#include "fixtures/stream_files.h"
#include "sound_test_util.h"

using namespace tessel3;
using namespace soundtest;
using fixtures::PcmSound;

namespace {

constexpr uint32_t kOut = 48000;

// Allocations of this thread are not reported as leaks while it lives (only
// in a build with the address sanitizer).
struct SuspendLeakChecks {
#if defined(__SANITIZE_ADDRESS__)
  SuspendLeakChecks() { __lsan_disable(); }
  ~SuspendLeakChecks() { __lsan_enable(); }
#endif
};

int16_t left_of_frame(uint32_t f) { return int16_t(uint16_t(f & 0xFFFF)); }
int16_t right_of_frame(uint32_t f) { return int16_t(uint16_t(f >> 16)); }

// Mixes `total` frames out of the stream in pulls of `pull` frames; the
// frames come back packed like the resampler's.
std::vector<uint32_t> mix_frames(MusicStream& s, size_t total, size_t pull) {
  std::vector<int16_t> out(2 * total, 0);
  for (size_t done = 0; done < total;) {
    const size_t n = std::min(pull, total - done);
    music_stream_mix(s, out.data() + 2 * done, 2 * n);
    done += n;
  }
  std::vector<uint32_t> frames(total);
  for (size_t i = 0; i < total; ++i) frames[i] = uint32_t(uint16_t(out[2 * i])) | (uint32_t(uint16_t(out[2 * i + 1])) << 16);
  return frames;
}

// Level of the difference between two frame runs relative to the reference,
// in dB.
double difference_db(const std::vector<uint32_t>& got, size_t from, const std::vector<uint32_t>& ref) {
  double err = 0, sig = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    for (int side = 0; side < 2; ++side) {
      const double r = side ? right_of_frame(ref[i]) : left_of_frame(ref[i]);
      const double g = side ? right_of_frame(got[from + i]) : left_of_frame(got[from + i]);
      err += (g - r) * (g - r);
      sig += r * r;
    }
  }
  return 10 * std::log10((err + 1e-9) / sig);
}

struct StreamFiles {
  fixtures::TempDir dir;
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) { return dir.write(name, bytes); }
};

std::vector<uint32_t> oracle(const std::vector<uint8_t>& bytes, uint32_t out_rate) {
  PcmSound d = fixtures::sndfile_decode(bytes);
  return resample_to_stereo(d.samples, uint32_t(d.rate), uint16_t(d.channels), out_rate);
}

// ---- The playlist text ----

TEST(Playlist, LinesBecomeEntries) {
  using E = std::vector<std::optional<std::string>>;
  const std::string bad = std::string("x") + char(0xC3) + "y" + char(0xFF);
  struct Case {
    std::string text;
    E entries;
  } cases[] = {
      {"a.ogg\r\n\r\nb.mp3\n", {"a.ogg", std::nullopt, "b.mp3"}},
      {"music\\01.ogg", {"music/01.ogg"}},
      {"", {}},
      {"\n", {std::nullopt}},
      {"\n\n", {std::nullopt, std::nullopt}},
      {"a\nb", {"a", "b"}},
      {"a\r junk\nb\rc\r\n", {"a", "b"}},
      {"\r\nz", {std::nullopt, "z"}},
      {bad + "\n", {"x\xEF\xBF\xBDy\xEF\xBF\xBD"}},
      {"\xE3\x81\x82.ogg\n", {"\xE3\x81\x82.ogg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(playlist_parse(c.text), c.entries) << c.text;
}

// ---- Reading the playlist file ----

TEST(Playlist, NameResolvesInTheGameFolderThenAsWritten) {
  fixtures::TempDir game, elsewhere;
  game.write("Music/List.TXT", std::string("0.ogg\n1.ogg\n"));
  auto fs = gamefs_new(game.path());
  // Case-insensitive in the game folder, backslashes as separators.
  auto in_game = playlist_read(*fs, "music\\list.txt");
  ASSERT_TRUE(in_game);
  EXPECT_EQ(in_game->entries.size(), 2u);
  ASSERT_TRUE(in_game->dir);
  EXPECT_EQ(*in_game->dir, game.join("Music"));
  // A path outside the game folder is taken as written.
  const std::string outside = elsewhere.write("pl.txt", std::string("x\n"));
  auto as_written = playlist_read(*fs, outside);
  ASSERT_TRUE(as_written);
  EXPECT_EQ(as_written->dir, std::optional<std::string>(elsewhere.path()));
}

TEST(Playlist, UnreadableFilesWarnAndKeepTheOldPlaylist) {
  fixtures::TempDir game;
  game.write("good.txt", std::string("zero\none\ntwo\n"));
  game.mkdir("folder");
  game.write("big.txt", std::string(kMaxPlaylistBytes + 1, 'a'));
  game.write("limit.txt", std::string(kMaxPlaylistBytes - 1, 'a') + "\n");
  ASSERT_EQ(::mkfifo(game.join("fifo.txt").c_str(), 0600), 0);
  SoundGame g;
  g.config.playlist = game.join("good.txt");
  g.fs = gamefs_new(game.path());
  g.sound = std::make_unique<EngineSoundManager>(g.identity, g.config, *g.fs);
  auto& s = *g.sound;
  ASSERT_EQ(s.playlist().size(), 3u);
  EXPECT_EQ(s.playlist_dir(), std::optional<std::string>(game.path()));
  EXPECT_TRUE(s.cd_available());
  for (const char* name : {"missing.txt", "folder", "fifo.txt", "big.txt", "sub\\none.txt"}) {
    testing::internal::CaptureStderr();
    sound_load_playlist(s, *g.fs, name);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("WARNING: Cannot open ") + name + "\n");
    EXPECT_EQ(s.playlist().size(), 3u) << name;
    EXPECT_EQ(*s.playlist()[2], "two");
  }
  sound_load_playlist(s, *g.fs, "limit.txt");
  EXPECT_EQ(s.playlist().size(), 1u);
  EXPECT_EQ(s.playlist()[0]->size(), kMaxPlaylistBytes - 1);
  EXPECT_EQ(s.available_bgm_devices(), kBgmCd);
}

// ---- Stream files ----

struct Fixture {
  StreamFiles files;
  PcmSound halves = fixtures::two_halves(440, 660, 44100, 1.0, 0.5);
  std::vector<uint8_t> wav = fixtures::wave_bytes(halves);
  std::vector<uint8_t> ogg = fixtures::ogg_bytes(halves);
  std::vector<uint8_t> mp3 = fixtures::mp3_bytes(halves);
};

TEST(MusicStream, FirstPlayIsTheWholeSoundResampledWhateverThePullSize) {
  Fixture fx;
  const PcmSound mono22 = fixtures::sine_sound(300, 22050, 0.3, 0.6, 1);
  const PcmSound hi = fixtures::sine_sound(500, 48000, 0.3, 0.6, 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t rate;
    bool later_exact;
  } cases[] = {
      {"halves.wav", fx.wav, kOut, true},       {"halves.ogg", fx.ogg, kOut, false},
      {"halves.mp3", fx.mp3, kOut, false},      {"mono22.wav", fixtures::wave_bytes(mono22), kOut, true},
      {"down.wav", fixtures::wave_bytes(hi), 44100, true}, {"same.wav", fixtures::wave_bytes(hi), 48000, true},
  };
  for (const Case& c : cases) {
    const std::string path = fx.files.write(c.name, c.bytes);
    const std::vector<uint32_t> ref = oracle(c.bytes, c.rate);
    ASSERT_GT(ref.size(), 1000u) << c.name;
    for (size_t pull : {size_t(1), size_t(37), size_t(480), size_t(4096)}) {
      SCOPED_TRACE(std::string(c.name) + " pull " + std::to_string(pull));
      auto s = music_stream_new(path, 2, c.rate);
      ASSERT_TRUE(s);
      const size_t window = s->window.capacity(), buffer = s->decode_buffer.capacity();
      const std::vector<uint32_t> got = mix_frames(*s, 2 * ref.size() + 1000, pull);
      EXPECT_TRUE(std::equal(ref.begin(), ref.end(), got.begin()));
      // The second play has the first one's length and matches it.
      EXPECT_LT(difference_db(got, ref.size(), ref), c.later_exact ? -200.0 : -60.0);
      for (size_t i = 2 * ref.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0u) << i;
      EXPECT_FALSE(s->active);
      // Decoding on the audio thread never grew the stream's buffers.
      EXPECT_EQ(s->window.capacity(), window);
      EXPECT_EQ(s->decode_buffer.capacity(), buffer);
    }
  }
}

// Blackman-Harris (four terms) magnitude spectrum in dB of a signal.
std::vector<double> spectrum_db(const std::vector<double>& x) {
  const size_t n = x.size();
  std::vector<std::complex<double>> a(n);
  const double pi = std::acos(-1.0);
  for (size_t i = 0; i < n; ++i) {
    const double p = 2 * pi * double(i) / double(n - 1);
    const double w = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
    a[i] = x[i] * w;
  }
  fixtures::fft(a);
  std::vector<double> db(n / 2);
  for (size_t k = 0; k < n / 2; ++k) db[k] = 20 * std::log10(std::abs(a[k]) + 1e-12);
  return db;
}

TEST(MusicStream, ResampledToneHasNoOtherLine) {
  StreamFiles files;
  const PcmSound tone = fixtures::sine_sound(440, 44100, 2.0, 0.5, 1);
  auto s = music_stream_new(files.write("tone.wav", fixtures::wave_bytes(tone)), 0, kOut);
  ASSERT_TRUE(s);
  const size_t n = 65536;
  const std::vector<uint32_t> frames = mix_frames(*s, n, 480);
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = left_of_frame(frames[i]);
  const std::vector<double> db = spectrum_db(x);
  const double bin = double(kOut) / double(n);
  double peak = -1e9, other = -1e9, other_f = 0;
  for (size_t k = 1; k < db.size(); ++k) {
    const double f = double(k) * bin;
    if (std::abs(f - 440) <= 10) {
      peak = std::max(peak, db[k]);
    } else if (db[k] > other) {
      other = db[k];
      other_f = f;
    }
  }
  EXPECT_LT(other - peak, -80.0) << "line at " << other_f << " Hz";
}

TEST(MusicStream, CompressedTonesKeepTheirPitch) {
  StreamFiles files;
  const PcmSound tone = fixtures::sine_sound(440, 44100, 3.0, 0.5, 2);
  for (auto [name, bytes] : {std::pair{"tone.ogg", fixtures::ogg_bytes(tone)}, std::pair{"tone.mp3", fixtures::mp3_bytes(tone)}}) {
    auto s = music_stream_new(files.write(name, bytes), 0, kOut);
    ASSERT_TRUE(s) << name;
    const std::vector<uint32_t> frames = mix_frames(*s, 2 * kOut, 480);
    std::vector<double> x;
    for (size_t i = 4800; i < frames.size(); ++i) x.push_back(left_of_frame(frames[i]));
    EXPECT_NEAR(fixtures::peak_frequency(x, kOut, 300, 600), 440.0, 0.05) << name;
  }
}

TEST(MusicStream, DamagedAndShortFilesPlayWhatTheyHold) {
  Fixture fx;
  auto flipped = [](std::vector<uint8_t> b) {
    for (size_t i = b.size() / 2; i < b.size() / 2 + 64; ++i) b[i] ^= 0xFF;
    return b;
  };
  auto truncated = [](std::vector<uint8_t> b) {
    b.resize(b.size() * 2 / 3);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    double seconds = 1.0;  // of the undamaged file
  } cases[] = {
      // Vorbis pages are large: the damage needs a longer file to land past
      // the first ones.
      {"flip.ogg", flipped(fixtures::ogg_bytes(fixtures::two_halves(440, 660, 44100, 3.0, 0.5))), 3.0},
      {"flip.mp3", flipped(fx.mp3)}, {"flip.wav", flipped(fx.wav)},
      {"cut.wav", truncated(fx.wav)}, {"cut.mp3", truncated(fx.mp3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fx.files.write(c.name, c.bytes);
    const std::vector<uint32_t> held = oracle(c.bytes, kOut);
    const size_t full = size_t(c.seconds * kOut);
    // At least the part before the damage, never more than the whole.
    EXPECT_GT(held.size(), full / 3);
    EXPECT_LE(held.size(), full + 2048);
    // Counted: two plays of what the file holds, then silence.
    auto counted = music_stream_new(path, 2, kOut);
    ASSERT_TRUE(counted);
    const std::vector<uint32_t> got = mix_frames(*counted, 2 * held.size() + 480, 480);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), got.begin()));
    EXPECT_FALSE(counted->active);
    // Endless: it restarts at the damage and keeps playing.
    auto endless = music_stream_new(path, 0, kOut);
    ASSERT_TRUE(endless);
    const std::vector<uint32_t> again = mix_frames(*endless, 3 * held.size() + 100, 4096);
    EXPECT_TRUE(endless->active);
    EXPECT_LT(difference_db(again, 2 * held.size(), held), -60.0);
  }
}

TEST(MusicStream, FilesThatGiveNoStream) {
  StreamFiles files;
  files.dir.mkdir("folder");
  ASSERT_EQ(::mkfifo(files.dir.join("fifo.ogg").c_str(), 0600), 0);
  const std::string not_audio = files.dir.write("text.ogg", std::string(4096, 'x'));
  const std::string low = files.write("low.wav", fixtures::wave_bytes(fixtures::sine_sound(100, 800, 1.0, 0.5, 1)));
  // What cannot be opened as a regular file may turn up later; what the
  // decoder refused stays refused.
  const std::pair<std::string, StreamFailure> cases[] = {
      {files.dir.join("missing.ogg"), StreamFailure::unreadable},
      {files.dir.join("folder"), StreamFailure::unreadable},
      {files.dir.join("fifo.ogg"), StreamFailure::unreadable},
      {not_audio, StreamFailure::undecodable},
      {low, StreamFailure::undecodable},
      {std::string("/dev/zero"), StreamFailure::unreadable},
      {std::string(), StreamFailure::unreadable},
  };
  for (const auto& [path, why] : cases) {
    EXPECT_EQ(music_stream_new(path, 0, kOut), nullptr) << path;
    StreamFailure failure = StreamFailure::none;
    EXPECT_EQ(music_stream_new(path, 0, kOut, &failure), nullptr) << path;
    EXPECT_EQ(failure, why) << path;
  }
  StreamFailure failure = StreamFailure::undecodable;
  EXPECT_NE(music_stream_new(files.write("good.wav", fixtures::wave_bytes(fixtures::sine_sound(440, 44100, 0.1, 0.5))),
                             0, kOut, &failure),
            nullptr);
  EXPECT_EQ(failure, StreamFailure::none);
}

// An Ogg Vorbis file cut inside its header pages: libsndfile recognises the
// container and then fails in the Vorbis headers.
std::vector<uint8_t> damaged_ogg(const PcmSound& sound) {
  std::vector<uint8_t> bytes = fixtures::ogg_bytes(sound);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const size_t second_page = text.find("OggS", 4);
  EXPECT_NE(second_page, std::string_view::npos);
  bytes.resize(std::min(bytes.size(), second_page + 40));
  return bytes;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CdMusic, DamagedTrackIsOpenedOnceForTheInstanceLife) {
  // Without a music archive nothing replaces a CD track that does not start,
  // so a game asking for it again and again makes the sound manager retry.
  SoundGame g;
  const PcmSound tone = fixtures::sine_sound(440, 44100, 0.2, 0.5);
  g.dir.write("BGM/track02.ogg", damaged_ogg(tone));
  g.dir.write("BGM/track03.ogg", fixtures::ogg_bytes(tone));
  g.dir.write("list.txt", std::string("\n\nBGM/track02.ogg\nBGM/track03.ogg\nBGM/track04.ogg\n"));
  g.config.playlist = "list.txt";
  auto& s = g.open();
  s.set_bgm_device(2, *g.fs);

  testing::internal::CaptureStderr();
  {
    // The one failed open loses memory inside libvorbis (through libsndfile);
    // that loss is the library's. Every later request runs with leak
    // detection on, so under the sanitizers a second open fails the run.
    [[maybe_unused]] SuspendLeakChecks library_fault;
    s.play_music(2, *g.fs);
  }
  for (int i = 0; i < 50; ++i) {
    s.play_music(2, *g.fs);
    EXPECT_EQ(s.current_music(), 0);
    s.stop_music();
  }
  // A track whose file is missing is looked for again and plays once it is there.
  s.play_music(4, *g.fs);
  EXPECT_EQ(s.current_music(), 0);
  g.dir.write("BGM/track04.ogg", fixtures::ogg_bytes(tone));
  s.play_music(4, *g.fs);
  EXPECT_EQ(s.current_music(), 4);
  EXPECT_EQ(s.playing_device(), MusicDevice::Cd);
  // A good track plays as before.
  s.play_music(3, *g.fs);
  EXPECT_EQ(s.current_music(), 3);
  EXPECT_TRUE(s.music_playing());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "WARNING: Cannot decode "), 1u) << log;
  EXPECT_EQ(count_of(log, "BGM/track02.ogg\n"), 1u) << log;
}

TEST(MusicStream, PlaysWithoutFramesEndTheStream) {
  StreamFiles files;
  const PcmSound none{44100, 2, {}};
  for (auto [name, bytes] : {std::pair{"empty.wav", fixtures::wave_bytes(none)}, std::pair{"empty.ogg", fixtures::ogg_bytes(none)}}) {
    for (int count : {0, 3}) {
      auto s = music_stream_new(files.write(name, bytes), count, kOut);
      ASSERT_TRUE(s) << name;
      EXPECT_TRUE(s->active);
      const std::vector<uint32_t> got = mix_frames(*s, 480, 480);
      EXPECT_FALSE(s->active) << name;
      EXPECT_TRUE(s->ended);
      for (uint32_t f : got) ASSERT_EQ(f, 0u);
    }
  }
}

// ---- The "CD" device of the sound manager ----

// A game folder with AMUS.DAT (the FM sine piece as tracks 1 to 5) and a
// playlist whose entry i is a tone of 200 + 100 i Hz.
struct CdGame : SoundGame {
  explicit CdGame(uint8_t game = 50, int entries = 6) : SoundGame(game) {
    fixtures::DriWriter w("AMUS.DAT");
    for (int i = 0; i < 5; ++i) w.add(sine_piece());
    write(w);
    std::string list;
    for (int i = 0; i < entries; ++i) {
      std::string name = std::to_string(i);
      name.insert(0, 1, 't');
      name += ".wav";
      dir.write("cd/" + name, fixtures::wave_bytes(fixtures::sine_sound(200 + 100 * i, 44100, 0.5, 0.5)));
      list += name;
      list += "\r\n";
    }
    dir.write("cd/list.txt", list);
    config.playlist = "cd\\list.txt";
  }
  double pitch() {
    auto out = pull(24000);
    return fixtures::peak_frequency(left_of(out, 2400), 44100, 150, 1000);
  }
};

TEST(CdMusic, TrackNPlaysPlaylistEntryN) {
  CdGame g;
  auto& s = g.open();
  ASSERT_EQ(s.playlist().size(), 6u);
  ASSERT_EQ(s.playlist_dir(), std::optional<std::string>(g.dir.join("cd")));
  // Right after construction: the switch to cd fills the map.
  sound_set_bgm_device(s, 2, *g.fs);
  sound_play_music(s, 1, *g.fs);
  EXPECT_EQ(s.playing_device(), MusicDevice::Cd);
  EXPECT_EQ(s.facts().selected_device, MusicDevice::Cd);
  EXPECT_NEAR(g.pitch(), 300, 2);  // entry 1, never the first line
  sound_play_music(s, 5, *g.fs);
  EXPECT_NEAR(g.pitch(), 700, 2);
  // No entry 6: track 6 falls back to FM (no such FM track either: nothing).
  sound_play_music(s, 6, *g.fs);
  EXPECT_EQ(s.current_music(), 0);
  // Back to fm: track 2 plays the FM piece.
  sound_play_music(s, 2, *g.fs);
  sound_set_bgm_device(s, 0, *g.fs);
  EXPECT_EQ(s.playing_device(), MusicDevice::Fm);
  EXPECT_EQ(s.current_music(), 2);
}

TEST(CdMusic, Game46MapsTracks41To45) {
  CdGame g(46);
  auto& s = g.open();
  sound_set_bgm_device(s, 2, *g.fs);
  const int entry_of[] = {4, 5, 1, 2, 3};
  for (int k = 0; k < 5; ++k) {
    sound_play_music(s, 41 + k, *g.fs);
    EXPECT_EQ(s.playing_device(), MusicDevice::Cd);
    EXPECT_NEAR(g.pitch(), 200 + 100 * entry_of[k], 2) << 41 + k;
  }
  for (int n : {1, 5, 40}) {
    sound_play_music(s, n, *g.fs);
    EXPECT_EQ(s.playing_device(), n <= 5 ? MusicDevice::Fm : MusicDevice::None) << n;
  }
}

TEST(CdMusic, PlayCountAndEndOfMusic) {
  CdGame g;
  auto& s = g.open();
  sound_set_bgm_device(s, 2, *g.fs);
  s.set_next_play_count(2);
  sound_play_music(s, 1, *g.fs);
  EXPECT_EQ(s.next_play_count(), 0);
  EXPECT_TRUE(sound_music_playing(s));
  const auto out = g.pull(44100 + 2000);
  EXPECT_FALSE(sound_music_playing(s));
  // Exactly two plays of 22,050 frames.
  EXPECT_NE(out[2 * 44099], 0);
  for (size_t i = 2 * 44100; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  // Endless by default.
  sound_play_music(s, 2, *g.fs);
  g.pull(44100 * 2);
  EXPECT_TRUE(sound_music_playing(s));
}

TEST(CdMusic, TrackFilesAreLookedForInTheGameFolderThePlaylistFolderThenAsWritten) {
  CdGame g;
  fixtures::TempDir elsewhere;
  // Entry 1 exists in the game folder and in the playlist folder: the game
  // folder wins. Entry 2 only in the playlist folder; entry 3 absolute.
  g.dir.write("t1.wav", fixtures::wave_bytes(fixtures::sine_sound(880, 44100, 0.5, 0.5)));
  const std::string abs = elsewhere.write("far.wav", fixtures::wave_bytes(fixtures::sine_sound(950, 44100, 0.5, 0.5)));
  g.dir.write("cd/list.txt", "t0.wav\nt1.wav\nt2.wav\n" + abs + "\nfifo.wav\nfolder\n");
  ASSERT_EQ(::mkfifo(g.dir.join("cd/fifo.wav").c_str(), 0600), 0);
  g.dir.mkdir("cd/folder");
  auto& s = g.open();
  sound_set_bgm_device(s, 2, *g.fs);
  sound_play_music(s, 1, *g.fs);
  EXPECT_NEAR(g.pitch(), 880, 2);
  sound_play_music(s, 2, *g.fs);
  EXPECT_NEAR(g.pitch(), 400, 2);
  sound_play_music(s, 3, *g.fs);
  EXPECT_NEAR(g.pitch(), 950, 2);
  // A FIFO or a folder gives no stream: the track falls back to FM.
  for (int n : {4, 5}) {
    sound_play_music(s, n, *g.fs);
    EXPECT_EQ(s.playing_device(), MusicDevice::Fm) << n;
    EXPECT_EQ(s.current_music(), n);
  }
}

TEST(CdMusic, LowRateFileFallsBackToFm) {
  CdGame g;
  g.dir.write("cd/t1.wav", fixtures::wave_bytes(fixtures::sine_sound(100, 800, 1.0, 0.5, 1)));
  auto& s = g.open();
  sound_set_bgm_device(s, 2, *g.fs);
  sound_play_music(s, 1, *g.fs);
  EXPECT_EQ(s.playing_device(), MusicDevice::Fm);
}

}  // namespace
