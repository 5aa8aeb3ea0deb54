// One thread drives the sound manager (music and effects on and off, rate
// changes, synthesizer rebuilds) while another pulls 10 ms blocks the way the
// host's audio thread does. Run under the sanitizers (and by hand under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures/fake_synth.h"
#include "fixtures/pcm_entries.h"
#include "sound_test_util.h"

using namespace tessel3;
using namespace soundtest;

namespace {

TEST(MixerStress, WorkerAndAudioThreadShareTheMixer) {
  SoundGame g;
  fixtures::DriWriter music("AMUS.DAT");
  music.add(sine_piece());
  g.write(music);
  fixtures::DriWriter amse("AMSE.DAT");
  amse.add(fixtures::amse_entry(std::vector<uint8_t>(400, 0xC4)));
  g.write(amse);
  auto& s = g.open();
  auto log = std::make_shared<fixtures::FakeSynthLog>();
  s.set_synth_source([log](uint32_t) { return std::make_unique<fixtures::FakeSynth>(log, 10); });

  SharedMixer mixer = s.mixer();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> pulls{0}, rendered{0};
  std::thread audio([&] {
    std::vector<int16_t> block(2 * 480);
    while (!done.load()) {
      if (mixer_pull(mixer, block.data(), 480)) ++rendered;
      ++pulls;
    }
  });

  const uint32_t rates[] = {48000, 44100, 22050};
  for (int i = 0; i < 300; ++i) {
    s.play_music(1, *g.fs);
    s.play_wav(1, *g.fs, i % 3);
    if (i % 7 == 0) s.set_output_rate(rates[size_t(i / 7) % 3]);
    if (i % 11 == 0) s.rebuild_synth();
    (void)s.music_playing();
    (void)s.pcm_playing();
    (void)s.facts();
    if (i % 2) s.stop_music();
    if (i % 5 == 0) s.stop_pcm();
    std::this_thread::yield();
  }
  done = true;
  audio.join();
  EXPECT_GT(pulls.load(), 0u);
  EXPECT_FALSE(mixer_poisoned(mixer));
}

}  // namespace
