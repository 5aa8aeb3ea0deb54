// The worker thread drives the sound manager while another thread pulls the
// mixer the way the host's audio thread does. Run under the sanitizers and
// under TSan (label tsan).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures/fake_synth.h"
#include "fixtures/pcm_entries.h"
#include "sound_test_util.h"

using namespace tessel3;
using namespace soundtest;

namespace {

// A game with one FM piece and one effect.
struct StressGame {
  SoundGame g;
  EngineSoundManager* s = nullptr;
  StressGame() {
    fixtures::DriWriter music("AMUS.DAT");
    music.add(sine_piece());
    g.write(music);
    fixtures::DriWriter amse("AMSE.DAT");
    amse.add(fixtures::amse_entry(std::vector<uint8_t>(400, 0xC4)));
    g.write(amse);
    s = &g.open();
  }
};

TEST(MixerStress, WorkerAndAudioThreadShareTheMixer) {
  StressGame game;
  EngineSoundManager& s = *game.s;
  auto log = std::make_shared<fixtures::FakeSynthLog>();
  s.set_synth_source([log](uint32_t) { return std::make_unique<fixtures::FakeSynth>(log, 10); });

  SharedMixer mixer = s.mixer();
  Puller audio(mixer, std::chrono::seconds(60));
  const uint32_t rates[] = {48000, 44100, 22050};
  for (int i = 0; i < 300; ++i) {
    s.play_music(1, *game.g.fs);
    s.play_wav(1, *game.g.fs, i % 3);
    if (i % 7 == 0) s.set_output_rate(rates[size_t(i / 7) % 3]);
    if (i % 11 == 0) s.rebuild_synth();
    (void)s.music_playing();
    (void)s.pcm_playing();
    (void)s.facts();
    if (i % 2) s.stop_music();
    if (i % 5 == 0) s.stop_pcm();
    std::this_thread::yield();
  }
  audio.stop();
  EXPECT_FALSE(audio.timed_out()) << "the worker's calls took until the puller's deadline";
  EXPECT_GT(audio.pulls(), 0u);
  EXPECT_FALSE(mixer_poisoned(mixer));
}

// A host that pulls block after block must not keep the game's thread from
// the mixer: each time the game's thread waits for the lock it gets it after
// at most the render in progress. A silent synthesizer in the mixer counts
// the renders during which the game's thread waits in lock(): at most one per
// lock a call takes, however the threads are scheduled (while the game's
// thread is preempted elsewhere the puller renders freely, but nobody waits
// through those renders). A lock that a try can take from under a waiter
// lets the puller render on while the call waits; the first call past the
// bound stops the puller and fails the test at once.
TEST(MixerStress, GameThreadGetsTheMixerWhileTheHostPullsWithoutAPause) {
  StressGame game;
  EngineSoundManager& s = *game.s;
  s.play_music(1, *game.g.fs);
  ASSERT_TRUE(s.music_playing());

  Puller audio(s.mixer(), std::chrono::seconds(30));
  audio.watch_waiters();
  ASSERT_TRUE(audio.wait_for_sound()) << "the puller never rendered the FM music";

  constexpr int kCalls = 400;
  // The calls below take the lock at most three times each; an unfair lock
  // lets a call wait through hundreds of renders.
  constexpr uint64_t kMostRendersWaitedThrough = 8;
  // The calls go on until one of them has waited through a render, so that
  // they were made while the puller rendered: on a busy machine the two
  // threads may take turns on one core, and the first calls may never find
  // the puller inside the lock.
  int calls_that_waited = 0;
  for (int i = 0; i < kCalls || (calls_that_waited == 0 && audio.pulling()); ++i) {
    audio.begin_call(kMostRendersWaitedThrough);
    switch (i % 5) {
      case 0: (void)s.music_playing(); break;
      case 1: s.play_wav(1, *game.g.fs, 1); break;
      case 2: (void)s.pcm_playing(); break;
      case 3: s.stop_pcm(); break;
      default: (void)s.facts(); break;
    }
    const uint64_t waited_through = audio.end_call();
    ASSERT_LE(waited_through, kMostRendersWaitedThrough)
        << "call " << i << " waited for the mixer while the puller rendered " << waited_through << " blocks";
    if (waited_through > 0) ++calls_that_waited;
  }
  audio.stop();

  EXPECT_FALSE(audio.timed_out()) << "the game's thread was kept from the mixer until the puller's deadline";
  EXPECT_GT(calls_that_waited, 0) << "no call waited through a render: the puller was not rendering while the "
                                     "game's thread made its calls";
  EXPECT_FALSE(mixer_poisoned(s.mixer()));
}

}  // namespace
