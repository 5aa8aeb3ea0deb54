// The plug-in core against a scripted runtime: the log sink, start, stop,
// destroy and last error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/fake_runtime.h"
#include "fixtures/host_recorder.h"
#include "host/android_plugin/instance.h"
#include "host/android_plugin/slots.h"

namespace {

using fixtures::FakeRuntime;
using fixtures::HostRecorder;
using namespace tessel3;

struct Harness {
  FakeRuntime fake;
  HostRecorder host;
  PluginCreateConfig config{};
  PluginInstance* inst = nullptr;

  explicit Harness(bool with_callbacks = true) {
    config.game_root = "/games/demo";
    config.save_root = "/saves/demo";
    config.cache_root = "/cache/demo";
    config.speed = 1.0f;
    const HostCallbacks cb = host.callbacks();
    inst = create_plugin_instance(&config, with_callbacks ? &cb : nullptr, fake.api());
    fake.take_calls();
  }
  ~Harness() { plugin_destroy(inst); }
};

TEST(PluginLogSink, ForwardsEveryLineToLogAndQueuesEachWarningOnce) {
  Harness h;
  h.fake.log(1, "notice");
  h.fake.log(2, "first warning");
  h.fake.log(3, "first warning");
  h.fake.log(2, "second warning");
  std::vector<std::string> logged;
  for (const auto& l : h.host.logs()) {
    EXPECT_EQ(l.tag, "tessel3");
    logged.push_back(std::to_string(l.level) + " " + l.message);
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"1 notice", "2 first warning", "3 first warning", "2 second warning"}));
  EXPECT_EQ(take_queued_lines(*h.inst->log_sink), (std::vector<std::string>{"first warning", "second warning"}));
  h.fake.log(2, "first warning");
  EXPECT_TRUE(take_queued_lines(*h.inst->log_sink).empty());
}

}  // namespace
