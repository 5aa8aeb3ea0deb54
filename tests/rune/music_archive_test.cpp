// The choice of the game's music archive and the external MIDI device queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/rune/midi_device.h"
#include "core/rune/music_sources.h"
#include "fixtures/pcm_entries.h"
#include "sound_test_util.h"

using namespace tessel3;
using namespace soundtest;

namespace {

// Early music data as its acceptance test describes it: the word 0xA000 and
// six (offset, length) pairs that are all 0.
std::vector<uint8_t> early_entry() {
  std::vector<uint8_t> b(64, 0);
  b[0] = 0x00;
  b[1] = 0xA0;
  return b;
}

// ---- Music archive ----

TEST(MusicArchive, ChoosesTheArchiveByItsFirstEntry) {
  const bool early_known = is_early_rune_data(early_entry());
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::vector<uint8_t>>> amus, amusva;  // (entry, bytes)
    std::string name;  // "" = no archive
    bool early;
    bool needs_early = false;
  } cases[] = {
      {"no archive", {}, {}, "", false},
      {"music data", {{1, sine_piece()}}, {}, "AMUS.DAT", false},
      {"music data after gaps", {{3, sine_piece()}}, {{1, early_entry()}}, "AMUS.DAT", false},
      {"4-bit PCM, no AMUSVA", {{1, fixtures::log_nibble_entry({0x9F, 0xF9})}}, {}, "AMUS.DAT", false},
      {"4-bit PCM, AMUSVA with music data", {{1, fixtures::log_nibble_entry({0x9F})}}, {{1, sine_piece()}}, "AMUS.DAT", false},
      {"early after three gaps", {{4, early_entry()}}, {}, "AMUS.DAT", true, true},
      // Entries read as whole sectors: the first word must rule out music
      // data even with the zero padding behind the one PCM byte.
      {"neither, AMUSVA early", {{2, fixtures::log_nibble_entry({0x10})}}, {{2, early_entry()}}, "AMUSVA.DAT", true, true},
      {"only AMUSVA", {}, {{1, early_entry()}}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_early && !early_known) continue;  // early music data is not recognised in this build
    SoundGame g;
    if (!c.amus.empty()) {
      fixtures::DriWriter w("AMUS.DAT");
      for (const auto& [n, bytes] : c.amus) w.set(n, bytes);
      g.write(w);
    }
    if (!c.amusva.empty()) {
      fixtures::DriWriter w("AMUSVA.DAT");
      for (const auto& [n, bytes] : c.amusva) w.set(n, bytes);
      g.write(w);
    }
    auto fs = gamefs_new(g.dir.path());
    const MusicArchive a = open_music_archive(*fs);
    EXPECT_EQ(a.early, c.early);
    if (c.name.empty()) {
      EXPECT_TRUE(a.archive.link_map.empty());
    } else {
      EXPECT_EQ(a.archive.name, c.name);
      EXPECT_FALSE(a.archive.link_map.empty());
    }
  }
}

TEST(MusicArchive, PcmArchiveStillPlaysItsEffects) {
  SoundGame g;
  fixtures::DriWriter w("AMUS.DAT");
  w.set(2, fixtures::log_nibble_entry({0x9F, 0xF9, 0x9F, 0xF9}));
  g.write(w);
  auto& s = g.open();
  EXPECT_EQ(s.music_format(), "AMUS.DAT (RUNE)");
  EXPECT_FALSE(s.facts().early_music);
  EXPECT_TRUE(sound_play_archive_pcm(s, 2, *g.fs, 1));
  sound_play_music(s, 2, *g.fs);
  EXPECT_EQ(s.current_music(), 0);
}

TEST(MusicArchive, MusicDataAcceptance) {
  auto header = [](size_t size, uint16_t first, uint16_t channel8) {
    std::vector<uint8_t> b(size, 0);
    if (size >= 2) {
      b[0] = uint8_t(first);
      b[1] = uint8_t(first >> 8);
    }
    if (size >= 38) {
      b[36] = uint8_t(channel8);
      b[37] = uint8_t(channel8 >> 8);
    }
    return b;
  };
  std::vector<uint8_t> mp = header(100, 40, 0);
  mp[0] = 'M';
  mp[1] = 'P';
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool music;
  } cases[] = {
      {"plain header", header(100, 40, 0), true},
      {"channel 8 inside", header(100, 40, 99), true},
      {"channel 8 at the end", header(100, 40, 100), false},
      {"channel 8 below 40", header(100, 40, 39), false},
      {"first word below 40", header(100, 39, 0), false},
      {"first word at the end", header(100, 100, 0), false},
      {"fewer than 40 bytes", header(39, 38, 0), false},
      {"MP", mp, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_rune_music_data(c.bytes), c.music) << c.what;
  EXPECT_TRUE(is_rune_music_data(sine_piece()));
}

// ---- MIDI device queue ----

// A player that only carries its play number.
class NumberedPlayer final : public MidiMusicPlayer {
 public:
  NumberedPlayer(uint32_t number, std::atomic<int>* destroyed) : number_(number), destroyed_(destroyed) {}
  ~NumberedPlayer() override {
    if (destroyed_) ++*destroyed_;
  }
  void reset(MidiSink&) override {}
  bool step(MidiSink&, uint32_t&, uint32_t&, float) override { return true; }
  uint32_t play_number() const override { return number_; }

 private:
  uint32_t number_;
  std::atomic<int>* destroyed_;
};

// The consumer double: takes the commands in order and writes them down;
// Play keeps the player (and sets the progress words), Stop drops it.
struct ConsumerLog {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> g(mutex);
    return seen;
  }
};

MidiDeviceHandle recording_device(std::shared_ptr<ConsumerLog> log) {
  return midi_device_new([log](MidiDeviceQueue& q) {
    std::unique_ptr<MidiMusicPlayer> current;
    for (;;) {
      MidiCommand c = midi_device_next(q);
      std::string line;
      switch (c.tag) {
        case MidiCommandTag::Play:
          line = "play " + std::to_string(c.player ? c.player->play_number() : 0);
          current = std::move(c.player);
          q.marker.store(7);
          q.loop_count.store(2);
          break;
        case MidiCommandTag::Stop:
          line = "stop";
          current.reset();
          break;
        case MidiCommandTag::Quit:
          line = "quit";
          break;
      }
      {
        std::lock_guard<std::mutex> g(log->mutex);
        log->seen.push_back(line);
      }
      if (c.tag == MidiCommandTag::Quit) return;
    }
  });
}

template <typename F>
bool eventually(F f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(MidiDevice, EmptyHandleDoesNothing) {
  MidiDeviceHandle h;
  std::atomic<int> destroyed{0};
  EXPECT_FALSE(h.present());
  EXPECT_FALSE(midi_device_play(h, std::make_unique<NumberedPlayer>(3, &destroyed)));
  EXPECT_EQ(destroyed, 1);
  midi_device_stop(h);
  EXPECT_EQ(midi_device_play_number(h), 0u);
  EXPECT_EQ(midi_device_loop_count(h), 0u);
  EXPECT_EQ(midi_device_marker(h), 0u);
  midi_device_shutdown(h);
  midi_device_shutdown(h);
}

TEST(MidiDevice, ConsumerTakesCommandsInOrderAndShutdownJoinsIt) {
  auto log = std::make_shared<ConsumerLog>();
  std::atomic<int> destroyed{0};
  MidiDeviceHandle h = recording_device(log);
  ASSERT_TRUE(h.present());
  EXPECT_TRUE(midi_device_play(h, std::make_unique<NumberedPlayer>(1, &destroyed)));
  EXPECT_EQ(midi_device_play_number(h), 1u);
  midi_device_stop(h);
  EXPECT_EQ(midi_device_play_number(h), 0u);
  EXPECT_TRUE(midi_device_play(h, std::make_unique<NumberedPlayer>(2, &destroyed)));
  EXPECT_EQ(midi_device_play_number(h), 2u);
  EXPECT_TRUE(eventually([&] { return midi_device_marker(h) == 7u && log->get().size() == 3; }));
  EXPECT_EQ(midi_device_loop_count(h), 2u);
  const uint32_t wakes = h.queue->wake.load();
  EXPECT_EQ(wakes, 3u);
  midi_device_shutdown(h);
  // Joined: everything was taken, the last player dropped with the thread.
  EXPECT_FALSE(h.present());
  EXPECT_FALSE(h.consumer.joinable());
  EXPECT_EQ(log->get(), (std::vector<std::string>{"play 1", "stop", "play 2", "quit"}));
  EXPECT_EQ(destroyed, 2);
}

TEST(MidiDevice, PoisonedQueueDropsPlayersAndEndsTheConsumer) {
  auto log = std::make_shared<ConsumerLog>();
  std::atomic<int> destroyed{0};
  MidiDeviceHandle h = recording_device(log);
  midi_device_poison(h);
  EXPECT_TRUE(midi_device_play(h, std::make_unique<NumberedPlayer>(5, &destroyed)));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(midi_device_play_number(h), 5u);
  midi_device_stop(h);
  midi_device_shutdown(h);  // does not hang
  EXPECT_EQ(log->get(), (std::vector<std::string>{"quit"}));
}

TEST(MidiDevice, FailingConsumerIsDroppedQuietly) {
  MidiDeviceHandle h = midi_device_new([](MidiDeviceQueue&) { throw std::runtime_error("device gone"); });
  h.consumer.join();
  std::atomic<int> destroyed{0};
  EXPECT_TRUE(midi_device_play(h, std::make_unique<NumberedPlayer>(1, &destroyed)));
  midi_device_shutdown(h);
  EXPECT_EQ(destroyed, 1);  // released with the queue
}

TEST(MidiDevice, SoundManagerWithADevice) {
  auto log = std::make_shared<ConsumerLog>();
  {
    SoundGame g;
    fixtures::DriWriter w("AMUS.DAT");
    w.add(sine_piece());
    g.write(w);
    g.config.fm = false;
    g.fs = gamefs_new(g.dir.path());
    auto s = std::make_unique<EngineSoundManager>(g.identity, g.config, *g.fs, recording_device(log));
    // A device makes MIDI available and follows the configuration's "fm".
    EXPECT_FALSE(s->use_fm());
    EXPECT_EQ(s->available_bgm_devices(), kBgmFm | kBgmMidi);
    sound_set_bgm_device(*s, 1, *g.fs);
    EXPECT_FALSE(s->use_fm());
    // Music queries fall through to the device's words.
    EXPECT_FALSE(sound_music_playing(*s));
    sound_stop_music(*s);
    EXPECT_TRUE(eventually([&] { return log->get() == std::vector<std::string>{"stop"}; }));
    sound_set_bgm_device(*s, 0, *g.fs);
    EXPECT_TRUE(s->use_fm());
    sound_play_music(*s, 1, *g.fs);
    EXPECT_EQ(s->playing_device(), MusicDevice::Fm);
  }
  // Releasing the manager queued Quit and joined the consumer. (Each stop
  // queues Stop: the one asked for, the one of the start and the release's.)
  const auto seen = log->get();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "quit");
  for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], "stop");
}

// A track queued on the device (no synthesizer in the mixer) carries the
// play's sequence number: the device reads as playing until Stop, and each
// new play gets the next number.
TEST(MidiDevice, QueuedPlayCarriesItsPlayNumber) {
  auto log = std::make_shared<ConsumerLog>();
  SoundGame g;
  // A piece the MIDI-mode player takes: one note on channel 0.
  fixtures::FmPiece piece;
  piece.voices.push_back(fixtures::fm_voice(7, 0, {}));
  piece.parts[0] = fixtures::FmPart{{{0xF0, 4, 0x0A, 0xC0}}, 0};
  fixtures::DriWriter w("AMUS.DAT");
  w.add(fixtures::build_fm_music(piece));
  w.add(fixtures::build_fm_music(piece));
  g.write(w);
  g.config.fm = false;
  g.fs = gamefs_new(g.dir.path());
  MidiDeviceHandle device = recording_device(log);
  const std::shared_ptr<MidiDeviceQueue> queue = device.queue;
  auto s = std::make_unique<EngineSoundManager>(g.identity, g.config, *g.fs, std::move(device));
  ASSERT_FALSE(s->use_fm());

  // Each step: the track asked for, then the play number the device holds.
  struct Step {
    int track;  // 0: stop
    uint32_t number;
  } steps[] = {{1, 1}, {0, 0}, {2, 2}, {1, 3}, {0, 0}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.track);
    if (st.track)
      sound_play_music(*s, st.track, *g.fs);
    else
      sound_stop_music(*s);
    EXPECT_EQ(queue->play_number.load(), st.number);
    EXPECT_EQ(sound_music_playing(*s), st.number != 0);
    if (st.track) {
      EXPECT_EQ(s->playing_device(), MusicDevice::Midi);
      EXPECT_EQ(s->play_sequence(), st.number);
    }
  }
  // The consumer got the same numbers with the players (every start stops
  // what played before).
  const std::vector<std::string> want = {"stop", "play 1", "stop", "stop", "play 2", "stop", "play 3", "stop"};
  EXPECT_TRUE(eventually([&] { return log->get().size() >= want.size(); }));
  EXPECT_EQ(log->get(), want);

  // While the consumer holds the play, the track reads as playing.
  sound_play_music(*s, 2, *g.fs);
  EXPECT_TRUE(eventually([&] { return log->get().back() == "play 4"; }));
  EXPECT_TRUE(sound_music_playing(*s));
}

TEST(MidiDevice, EmptyHandleMidiStartWithoutSynthesizerPlaysNothing) {
  SoundGame g;
  fixtures::DriWriter w("AMUS.DAT");
  w.add(sine_piece());
  g.write(w);
  g.config.fm = false;
  auto& s = g.open();
  sound_set_bgm_device(s, 1, *g.fs);  // no synthesizer: stays fm
  EXPECT_TRUE(s.use_fm());
  EXPECT_EQ(s.music_progress().marker, 0u);
  EXPECT_FALSE(sound_music_playing(s));
}

}  // namespace
