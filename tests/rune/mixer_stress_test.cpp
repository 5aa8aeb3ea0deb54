// The worker thread drives the sound manager while another thread pulls the
// mixer the way the host's audio thread does. Run under the sanitizers and
// under TSan (label tsan).
#include <gtest/gtest.h>

#include <algorithm>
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
// at most the render in progress. Counted in renders, a call sees one or two
// per lock it takes, a few more when the game's thread is preempted between
// them; a starved call sees hundreds while it waits for the scheduler to let
// it win the lock by chance. The time bound is far above a render too (480
// FM frames take well under a millisecond), so that a loaded machine under
// the sanitizers passes; a call kept from the lock for good waits for the
// puller's deadline instead, and the test fails rather than hangs.
TEST(MixerStress, GameThreadGetsTheMixerWhileTheHostPullsWithoutAPause) {
  StressGame game;
  EngineSoundManager& s = *game.s;
  s.play_music(1, *game.g.fs);
  ASSERT_TRUE(s.music_playing());

  Puller audio(s.mixer(), std::chrono::seconds(30));
  ASSERT_TRUE(audio.wait_for_sound()) << "the puller never rendered the FM music";

  constexpr int kCalls = 400;
  constexpr uint64_t kManyRenders = 64;  // about 0.7 s of sound
  Clock::duration longest{0};
  int slow_calls = 0, starved_calls = 0;
  uint64_t most_renders = 0;
  for (int i = 0; i < kCalls; ++i) {
    const uint64_t before = audio.rendered();
    const auto start = Clock::now();
    switch (i % 5) {
      case 0: (void)s.music_playing(); break;
      case 1: s.play_wav(1, *game.g.fs, 1); break;
      case 2: (void)s.pcm_playing(); break;
      case 3: s.stop_pcm(); break;
      default: (void)s.facts(); break;
    }
    const auto took = Clock::now() - start;
    const uint64_t renders = audio.rendered() - before;
    longest = std::max(longest, took);
    most_renders = std::max(most_renders, renders);
    if (took > std::chrono::seconds(1)) ++slow_calls;
    if (renders > kManyRenders) ++starved_calls;
  }
  const uint64_t rendered = audio.rendered();
  audio.stop();

  EXPECT_FALSE(audio.timed_out()) << "the game's thread was kept from the mixer until the puller's deadline";
  EXPECT_EQ(slow_calls, 0) << "longest call: "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  // A preempted call may see many renders now and then; a tenth of them is
  // starvation.
  EXPECT_LE(starved_calls, kCalls / 10) << "calls during which the puller rendered more than " << kManyRenders
                                        << " blocks; the most in one call: " << most_renders;
  EXPECT_GT(rendered, 0u);
  EXPECT_FALSE(mixer_poisoned(s.mixer()));
}

}  // namespace
