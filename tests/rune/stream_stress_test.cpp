// One thread starts and stops "CD" tracks (streams in WAVE, Ogg and MP3,
// counted and endless, with rate changes) while another pulls 10 ms blocks
// the way the host's audio thread does. Run under the sanitizers and TSan.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures/stream_files.h"
#include "sound_test_util.h"

using namespace tessel3;
using namespace soundtest;

namespace {

TEST(StreamStress, WorkerStartsTracksWhileTheAudioThreadPulls) {
  SoundGame g;
  const fixtures::PcmSound tone = fixtures::two_halves(440, 660, 44100, 0.3, 0.5);
  g.dir.write("cd/0.wav", fixtures::wave_bytes(tone));
  g.dir.write("cd/1.wav", fixtures::wave_bytes(tone));
  g.dir.write("cd/2.ogg", fixtures::ogg_bytes(tone));
  g.dir.write("cd/3.mp3", fixtures::mp3_bytes(tone));
  g.dir.write("cd/4.wav", fixtures::wave_bytes(fixtures::PcmSound{44100, 2, {}}));
  g.dir.write("cd/list.txt", std::string("0.wav\n1.wav\n2.ogg\n3.mp3\n4.wav\nmissing.ogg\n"));
  g.config.playlist = "cd/list.txt";
  auto& s = g.open();
  s.set_bgm_device(2, *g.fs);

  Puller audio(s.mixer(), std::chrono::seconds(60));

  const uint32_t rates[] = {48000, 44100, 22050};
  for (int i = 0; i < 120; ++i) {
    s.set_next_play_count(i % 3);
    s.play_music(1 + i % 5, *g.fs);
    if (i % 13 == 0) s.set_output_rate(rates[size_t(i / 13) % 3]);
    (void)s.music_playing();
    (void)s.facts();
    if (i % 4 == 3) s.stop_music();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  audio.stop();
  EXPECT_FALSE(audio.timed_out()) << "the worker's calls took until the puller's deadline";
  EXPECT_GT(audio.pulls(), 0u);
  EXPECT_FALSE(mixer_poisoned(s.mixer()));
}

}  // namespace
