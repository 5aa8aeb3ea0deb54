// The audio slot on its own thread while the UI thread mutes, drops the
// audio focus and stops the instance: no lock shared, no data race, and every
// buffer after the stop is silence.
#include <atomic>
#include <thread>

#include "harness.h"

using namespace tessel3;
using plugintest::Harness;

namespace {

TEST(PluginAudioThread, PullsWhileTheHostMutesAndStops) {
  Harness h;
  std::atomic<bool> stopped{false};
  std::atomic<bool> done{false};
  std::atomic<int> pulls_after_stop{0};
  std::atomic<bool> bad_after_stop{false};
  std::thread audio([&] {
    std::vector<int16_t> buf(2 * 256);
    while (!done.load()) {
      const bool was_stopped = stopped.load();
      plugin_render_audio(h.inst, buf.data(), 0, 256);
      if (was_stopped) {
        pulls_after_stop.fetch_add(1);
        for (int16_t s : buf) {
          if (s != 0) bad_after_stop.store(true);
        }
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    plugin_set_command(h.inst, 999, i % 2);
    plugin_lifecycle(h.inst, (i % 3) ? TESSEL3_LIFECYCLE_AUDIO_FOCUS_LOST : TESSEL3_LIFECYCLE_AUDIO_FOCUS_GAINED);
    plugin_set_setting(h.inst, "mute_audio", (i % 2) ? "off" : "on");
  }
  plugin_request_stop(h.inst);
  stopped.store(true);
  while (pulls_after_stop.load() < 20) std::this_thread::yield();
  done.store(true);
  audio.join();
  EXPECT_FALSE(bad_after_stop.load());
}

}  // namespace
