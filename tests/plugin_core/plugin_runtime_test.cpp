// The plug-in with the real runtime, driven through the descriptor as a host
// does: the demo game, two instances at once, and a configured debugger that
// the plug-in never runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures/demo_game.h"
#include "fixtures/dri_writer.h"
#include "fixtures/game_folder.h"
#include "fixtures/host_recorder.h"
#include "fixtures/scenario_asm.h"
#include "host/android_plugin/instance.h"

namespace {

using fixtures::HostRecorder;

// Fetches entry n of the plugin descriptor's slot table and casts it to Fn, so each test reaches
// the plugin only as a host would. Fn must be the function type that belongs to slot n, or the
// call is undefined.
template <class Fn>
Fn slot(int n) {
  return reinterpret_cast<Fn>(qv_android_engine_plugin_v1()->slots[n]);
}

// One plugin instance with its own temporary game folder. The save and cache folders sit beside
// that folder rather than inside it, so a snapshot of the game folder sees only what the game
// itself holds.
struct Game {
  fixtures::GameFolder folder;
  std::string save;
  std::string cache;
  HostRecorder host;
  PluginInstance* inst = nullptr;

  // folder is declared before save and cache, so it is built first and beside() can already be
  // called on it here.
  Game() : save(folder.beside("save")), cache(folder.beside("cache")) {}
  // Also reached with nullptr: when create failed, or when a test has already destroyed the
  // instance and cleared inst.
  ~Game() { slot<Tessel3DestroyFn>(TESSEL3_SLOT_DESTROY)(inst); }

  // The c_str() pointers point into this Game's own members, so they stay valid for its lifetime.
  // settings stays null unless a test passes JSON.
  bool create(const char* settings = nullptr) {
    PluginCreateConfig config{};
    config.game_root = folder.root().c_str();
    config.save_root = save.c_str();
    config.cache_root = cache.c_str();
    config.settings_json = settings;
    config.speed = 1.0f;
    const HostCallbacks cb = host.callbacks();
    inst = slot<Tessel3CreateFn>(TESSEL3_SLOT_CREATE)(&config, &cb);
    return inst != nullptr;
  }
  // Returns 1 while the game runs. These tests expect 0 after a stop request and -1 when the game
  // ends on an error.
  int32_t step(double dt = 0.05) { return slot<Tessel3StepFn>(TESSEL3_SLOT_STEP)(inst, dt); }
  uint64_t frames() { return tessel3::read_status(*inst).frames_presented; }
  // True when any recorded log message contains text as a substring.
  bool logged(const std::string& text) {
    for (const auto& l : host.logs()) {
      if (l.message.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST(PluginRuntime, DemoGameThroughTheDescriptor) {
  Game g;
  ASSERT_TRUE(fixtures::write_demo_game(g.folder.root()));
  const auto before = g.folder.snapshot();
  // There is no instance to ask yet, so the error text comes from the last-error slot called with
  // nullptr.
  ASSERT_TRUE(g.create()) << slot<Tessel3LastErrorFn>(TESSEL3_SLOT_LAST_ERROR)(nullptr);
  EXPECT_EQ(slot<Tessel3StartFn>(TESSEL3_SLOT_START)(g.inst), 0);
  EXPECT_TRUE(g.inst->is_started());
  // Twenty steps of 0.05 s drive about one second of game time.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(g.step(), 1);
  EXPECT_GT(g.frames(), 0u);
  const uint64_t seen = g.frames();
  // The menu waits for a choice: a key moves the game on to a new frame.
  for (int i = 0; i < 40 && g.frames() == seen; ++i) {
    // Key 16 goes down on even steps and up on odd ones, so each press is followed by a release.
    // The loop stops at the first new frame or after 40 steps.
    g.inst->api.set_key(g.inst->runtime, 16, i % 2 == 0);
    ASSERT_EQ(g.step(), 1);
  }
  EXPECT_GT(g.frames(), seen);
  EXPECT_EQ(slot<Tessel3SyncSavesFn>(TESSEL3_SLOT_SYNC_SAVES)(g.inst), 0);
  // Destroyed here, before the snapshot, so anything written at shutdown is compared too. inst is
  // cleared so the destructor gets nullptr.
  slot<Tessel3DestroyFn>(TESSEL3_SLOT_DESTROY)(g.inst);
  g.inst = nullptr;
  EXPECT_EQ(g.folder.snapshot(), before);
}

TEST(PluginRuntime, TwoInstancesAtOnce) {
  Game a;
  Game b;
  ASSERT_TRUE(fixtures::write_demo_game(a.folder.root()));
  ASSERT_TRUE(fixtures::write_tes3_demo_game(b.folder.root()));
  ASSERT_TRUE(a.create());
  // The second instance differs from the first in game, folder and settings, so any state shared
  // between instances would show up.
  ASSERT_TRUE(b.create(R"({"aspect_ratio":"4:3"})"));
  EXPECT_EQ(slot<Tessel3StartFn>(TESSEL3_SLOT_START)(a.inst), 0);
  EXPECT_EQ(slot<Tessel3StartFn>(TESSEL3_SLOT_START)(b.inst), 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(a.step(), 1);
    EXPECT_EQ(b.step(), 1);
  }
  EXPECT_GT(a.frames(), 0u);
  EXPECT_GT(b.frames(), 0u);
  // Stopping one leaves the other running.
  slot<Tessel3RequestStopFn>(TESSEL3_SLOT_REQUEST_STOP)(a.inst);
  // After the stop request, a's step returns 0 while b's still returns 1.
  EXPECT_EQ(a.step(), 0);
  EXPECT_EQ(b.step(), 1);
}

TEST(PluginRuntime, StopRequestEndsAStartedGameAndDestroyJoins) {
  Game g;
  ASSERT_TRUE(fixtures::write_demo_game(g.folder.root()));
  ASSERT_TRUE(g.create());
  ASSERT_EQ(slot<Tessel3StartFn>(TESSEL3_SLOT_START)(g.inst), 0);
  ASSERT_EQ(g.step(), 1);
  slot<Tessel3RequestStopFn>(TESSEL3_SLOT_REQUEST_STOP)(g.inst);
  // The halt is visible at once, before any further step. The destructor then destroys a started
  // instance.
  EXPECT_TRUE(g.inst->is_halted());
  EXPECT_EQ(g.step(), 0);
}

TEST(PluginRuntime, ConfiguredDebuggerIsNeverRunByThePlugin) {
  Game g;
  fixtures::PageAsm page(fixtures::ExprGen::Tes3);
  page.quoted("Before the breakpoint.").newline();
  page.cmd('K', {fixtures::Operand::b(0)});  // a key, then the breakpoint byte
  page.raw({0x0F});
  // The page goes into entry 1 of ADISK.DAT, and the INI picks the generic game and sets
  // debugger=dap.
  fixtures::DriWriter scenario("ADISK.DAT");
  scenario.set(1, std::span<const uint8_t>(page.build()));
  g.folder.archive(scenario).ini("[config]\r\ngame=tessel3_generic\r\ndebugger=dap\r\n");

  // Standard input holds a debugger command; nothing may read it.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string pending = "{\"seq\":1,\"type\":\"request\",\"command\":\"continue\"}\n";
  // The request is written before the plugin exists, and the pipe's read end then replaces fd 0.
  // The original stdin is kept in saved_stdin so it can be restored.
  ASSERT_EQ(write(fds[1], pending.data(), pending.size()), ssize_t(pending.size()));
  const int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(dup2(fds[0], 0), 0);

  ASSERT_TRUE(g.create());
  ASSERT_EQ(slot<Tessel3StartFn>(TESSEL3_SLOT_START)(g.inst), 0);
  ASSERT_EQ(g.step(), 1);
  int32_t result = 1;
  // Toggling key 16 lets the page get past its key wait. Stepping ends as soon as step returns
  // anything but 1, after at most 100 steps.
  for (int i = 0; i < 100 && result == 1; ++i) {
    g.inst->api.set_key(g.inst->runtime, 16, i % 2 == 0);
    result = g.step();
  }
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(g.logged("Illegal BREAKPOINT instruction"));
  // The message must reach the host twice: as a log line and inside some event named "warning".
  bool warned = false;
  for (const auto& e : g.host.events_named("warning")) {
    warned = warned || e.json.find("Illegal BREAKPOINT instruction") != std::string::npos;
  }
  EXPECT_TRUE(warned);

  dup2(saved_stdin, 0);
  close(saved_stdin);
  // The write end is still open, so a blocking read of an empty pipe would hang. Non-blocking mode
  // makes it return at once, and n must then equal the whole request, which shows that no byte was
  // consumed.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string left(pending.size() + 16, '\0');
  const ssize_t n = read(fds[0], left.data(), left.size());
  ASSERT_EQ(n, ssize_t(pending.size()));
  EXPECT_EQ(left.substr(0, size_t(n)), pending);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
