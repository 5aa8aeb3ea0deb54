// The plug-in core under threads: the runtime logs from its own threads
// while the host steps, pauses and resumes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fake_runtime.h"
#include "fixtures/host_recorder.h"
#include "host/android_plugin/instance.h"
#include "host/android_plugin/slots.h"

namespace {

using fixtures::FakeRuntime;
using fixtures::HostRecorder;
using namespace tessel3;

// Four threads each log 100 warning lines and 100 notices, 800 lines in all, while the test thread
// steps and alternates pause and resume. Every line must reach the host log. Every event must be a
// "warning" delivered on the stepping thread, with no JSON repeated.
TEST(PluginThreads, LinesLoggedFromOtherThreadsBecomeOneEventEach) {
  FakeRuntime fake;
  HostRecorder host;
  const HostCallbacks cb = host.callbacks();
  PluginCreateConfig config{};
  PluginInstance* inst = create_plugin_instance(&config, &cb, fake.api());
  ASSERT_NE(inst, nullptr);

  constexpr int kThreads = 4;
  constexpr int kLines = 100;
  // go holds all loggers back until the stepping loop is about to start, so their logging overlaps
  // it.
  std::atomic<bool> go{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < kThreads; ++t) {
    loggers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kLines; ++i) {
        // Half of the texts are shared by all threads.
        fake.log(2, i % 2 ? "shared " + std::to_string(i) : "own " + std::to_string(t) + " " + std::to_string(i));
        fake.log(1, "notice");
      }
    });
  }
  go = true;
  for (int i = 0; i < 200; ++i) {
    plugin_step(inst, 0.016);
    plugin_lifecycle(inst, i % 2 ? TESSEL3_LIFECYCLE_PAUSE : TESSEL3_LIFECYCLE_RESUME);
  }
  for (auto& t : loggers) t.join();
  // One more step after the join delivers lines logged after the loop's last step.
  plugin_step(inst, 0.016);

  EXPECT_EQ(host.logs().size(), size_t(kThreads * kLines * 2));
  std::set<std::string> seen;
  for (const auto& e : host.events()) {
    EXPECT_EQ(e.name, "warning");
    EXPECT_EQ(e.thread, std::this_thread::get_id());
    EXPECT_TRUE(seen.insert(e.json).second) << "twice: " << e.json;
  }
  EXPECT_FALSE(seen.empty());
  // The warning texts number 50 shared plus 200 own, 250 distinct, which is within this bound.
  EXPECT_LE(seen.size(), 256u);
  plugin_destroy(inst);
}

// The callbacks may be null here. The stop request comes from the main thread while another thread
// steps; the join returns only once a step there sees the stop and returns something other than 1.
TEST(PluginThreads, StopFromOneThreadHaltsStepsOnAnother) {
  FakeRuntime fake;
  PluginCreateConfig config{};
  PluginInstance* inst = create_plugin_instance(&config, nullptr, fake.api());
  ASSERT_NE(inst, nullptr);
  std::atomic<bool> stopped{false};
  std::thread host_ui([&] {
    while (plugin_step(inst, 0.016) == 1) {
    }
    stopped = true;
  });
  plugin_request_stop(inst);
  host_ui.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_TRUE(inst->is_halted());
  plugin_destroy(inst);
}

}  // namespace
