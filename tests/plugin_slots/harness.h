// An instance over the scripted runtime, with a recording host.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/fake_runtime.h"
#include "fixtures/host_recorder.h"
#include "host/android_plugin/instance.h"
#include "host/android_plugin/slots.h"

namespace plugintest {

// Each harness owns a fresh fake runtime and recording host, with directories that do not exist.
// Because fake and host are declared before inst, they are still alive while the destructor body
// destroys the instance.
struct Harness {
  fixtures::FakeRuntime fake;
  fixtures::HostRecorder host;
  PluginInstance* inst = nullptr;

  // Passing false hands the instance null callbacks in place of the recorder's.
  explicit Harness(bool with_callbacks = true, const char* font_dir = nullptr, const char* settings = nullptr) {
    PluginCreateConfig config{};
    config.game_root = "/nonexistent/game";
    config.save_root = "/nonexistent/save";
    config.cache_root = "/nonexistent/cache";
    config.font_dir = font_dir;
    config.settings_json = settings;
    const HostCallbacks callbacks = host.callbacks();
    inst = tessel3::create_plugin_instance(&config, with_callbacks ? &callbacks : nullptr, fake.api());
    EXPECT_NE(inst, nullptr);
    // Runtime calls made during creation are discarded, so each test sees only the calls it
    // causes.
    fake.take_calls();
  }
  ~Harness() { tessel3::plugin_destroy(inst); }
  // Copying is deleted because the destructor destroys inst, and a copy would destroy it twice.
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Runtime calls since the last take, without the status reads.
  std::vector<std::string> calls() { return fake.take_calls(); }

  // Events as "name json".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : host.events()) out.push_back(e.name + " " + e.json);
    // Recorded events are cleared, so the next call returns only newer events.
    host.clear();
    return out;
  }

  void set_status(const QVTessel3Status& status) {
    // The status is written under the fake's mutex, the same lock the fake's other fields in these
    // tests are written under.
    std::lock_guard lock(fake.mutex);
    fake.status = status;
  }
};

using Calls = std::vector<std::string>;

}  // namespace plugintest
