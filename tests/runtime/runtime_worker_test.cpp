// The worker thread end to end over the scripted engine: start, stepping,
// faults, restart and chaining, commands after start, host requests, the log
// callback on the worker, and the demo game through the real interpreter.
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/rune/mixer.h"
#include "fixtures/bounded_wait.h"
#include "fixtures/demo_game.h"
#include "fixtures/fake_engine/fake_engine.h"
#include "fixtures/temp_dir.h"
#include "host/runtime/runtime.h"
#include "core/game_id.h"

using namespace tessel3;
using fixtures::FakeRecord;
using fixtures::FakeStep;

namespace {

using fixtures::idle_script;

// Runs f on the shared state with the shared mutex held and returns whatever f returns.
template <class F>
auto locked(QVTessel3Runtime* rt, F f) {
  std::lock_guard lock(rt->shared->mutex);
  return f(rt->shared->inner);
}

// Log collector guarded by its own mutex, because the callback runs on the worker thread while the
// test reads lines on its own thread.
struct LogSink {
  std::mutex mutex;
  std::vector<std::pair<int32_t, std::string>> lines;
  // True when some line has exactly this level and this text.
  bool has(int32_t level, const std::string& text) {
    std::lock_guard lock(mutex);
    for (auto& l : lines) {
      if (l.first == level && l.second == text) return true;
    }
    return false;
  }
};
// Log callback; user must point at a LogSink that outlives the runtime.
void sink_log(void* user, int32_t level, const char* text) {
  auto* s = static_cast<LogSink*>(user);
  std::lock_guard lock(s->mutex);
  s->lines.emplace_back(level, text);
}

}  // namespace

TEST(Worker, StartStepAndGrantedTime) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, idle_script);
  EXPECT_EQ(runtime_start(rt.get()), 0);
  EXPECT_EQ(runtime_start(rt.get()), 0);  // a second start does nothing
  EXPECT_EQ(record->builds, 1);
  std::vector<uint64_t> grants;
  uint64_t before = locked(rt.get(), [](SharedState& s) { return s.granted_ms; });
  for (int i = 0; i < 6; ++i) {
    // A running game answers 1, and the grants follow the same 16, 17, 17 pattern as
    // step_milliseconds.
    EXPECT_EQ(runtime_step(rt.get(), 1.0 / 60.0), 1);
    const uint64_t now = locked(rt.get(), [](SharedState& s) { return s.granted_ms; });
    grants.push_back(now - before);
    before = now;
  }
  EXPECT_EQ(grants, (std::vector<uint64_t>{16, 17, 17, 16, 17, 17}));
  // The NaN step and the one-second step together add 251 ms to the grant, and the worker's
  // elapsed time stays within it.
  EXPECT_EQ(runtime_step(rt.get(), std::nan("")), 1);
  EXPECT_EQ(runtime_step(rt.get(), 1.0), 1);
  locked(rt.get(), [&](SharedState& s) {
    EXPECT_EQ(s.granted_ms - before, 251u);
    EXPECT_LE(s.elapsed_ms, s.granted_ms);
    EXPECT_GE(s.frames_presented, 1u);
    return 0;
  });
  // Suspended: the state without a grant; the carry is untouched.
  runtime_set_suspended(rt.get(), 1);
  const double carry = rt->ms_carry;
  EXPECT_EQ(runtime_step(rt.get(), 0.2), 1);
  EXPECT_EQ(rt->ms_carry, carry);
  runtime_set_suspended(rt.get(), 0);
  // A second stop also returns 0; after a stop, a step returns 0 and a start still answers 0.
  EXPECT_EQ(runtime_stop(rt.get()), 0);
  EXPECT_EQ(runtime_stop(rt.get()), 0);
  EXPECT_EQ(runtime_step(rt.get(), 0.016), 0);
  EXPECT_EQ(runtime_start(rt.get()), 0);
}

TEST(Worker, ConcurrentStartsSpawnOneWorker) {
  auto record = std::make_shared<FakeRecord>();
  auto count = std::make_shared<std::atomic<int>>(0);
  auto rt = fixtures::fake_runtime(record, idle_script, 0, nullptr, nullptr, fixtures::counting_spawner(count));
  // The barrier releases all eight threads together so their starts race; the counting spawner
  // records how many workers were really spawned.
  std::barrier sync(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      sync.arrive_and_wait();
      EXPECT_EQ(runtime_start(rt.get()), 0);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count->load(), 1);
  EXPECT_EQ(record->builds, 1);
  runtime_destroy(rt.release());
}

TEST(Worker, SpawnFailureEndsTheInstance) {
  auto record = std::make_shared<FakeRecord>();
  LogSink sink;
  auto rt = fixtures::fake_runtime(record, idle_script, 0, sink_log, &sink,
                                   fixtures::failing_spawner("Resource temporarily unavailable (os error 11)"));
  // The spawner's failure makes start return -1 with the error prefixed, logged at level 3 and
  // stored both for the thread and on the instance.
  EXPECT_EQ(runtime_start(rt.get()), -1);
  const std::string msg = "Failed to spawn QVTessel3Worker: Resource temporarily unavailable (os error 11)";
  EXPECT_EQ(std::string(runtime_last_error(nullptr)), msg);
  EXPECT_TRUE(sink.has(3, msg));
  EXPECT_EQ(std::string(runtime_last_error(rt.get())), msg);
  locked(rt.get(), [](SharedState& s) {
    // The instance is marked as exited and faulted with an idle worker, so the calls below have
    // nothing to wait for.
    EXPECT_TRUE(s.exited && s.faulted && s.worker_idle);
    return 0;
  });
  // Later calls answer at once instead of waiting for a worker that never ran.
  EXPECT_EQ(runtime_step(rt.get(), 0.016), -1);
  EXPECT_EQ(runtime_command(rt.get(), 5, 1), -1);
  EXPECT_EQ(runtime_command(rt.get(), 11, 0), -1);
  // Start and stop still return 0 on the ended instance.
  EXPECT_EQ(runtime_start(rt.get()), 0);
  EXPECT_EQ(runtime_stop(rt.get()), 0);
}

TEST(Worker, ErrorsAndExceptionsFaultTheRun) {
  struct Case {
    FakeStep step;
    std::string message;
  } cases[] = {
      {fixtures::fail_step("Unknown command 0x99 at page 1"), "Unknown command 0x99 at page 1"},
      {fixtures::throw_step("boom"), "VORN worker panic: boom"},
  };
  // Both an error result and an exception thrown by a step fault the run; the exception's text
  // gains a prefix.
  for (const Case& c : cases) {
    auto record = std::make_shared<FakeRecord>();
    LogSink sink;
    auto rt = fixtures::fake_runtime(
        record,
        [&](int, const GameIdentity&) {
          // The warning is forwarded at level 2 before the failing step runs.
          return std::vector<FakeStep>{fixtures::sleep_step(10), fixtures::warn_step("careful"), c.step};
        },
        0, sink_log, &sink);
    EXPECT_EQ(runtime_start(rt.get()), 0);
    // The 50 ms grant covers the 10 ms sleep, so the fault lands within the first step, and the
    // step after it returns -1 as well.
    EXPECT_EQ(runtime_step(rt.get(), 0.05), -1);
    EXPECT_EQ(runtime_step(rt.get(), 0.05), -1);
    EXPECT_EQ(std::string(runtime_last_error(rt.get())), c.message);
    EXPECT_TRUE(sink.has(3, c.message));
    EXPECT_TRUE(sink.has(2, "careful"));
    locked(rt.get(), [&](SharedState& s) {
      EXPECT_TRUE(s.faulted && s.exited);
      // The fake engine's page still reaches the shared record in a faulted run.
      EXPECT_EQ(s.page, 7);
      EXPECT_TRUE(s.fault_doc);
      if (s.fault_doc) {
        EXPECT_EQ((*s.fault_doc)["capture"]["status"], "fault_cached");
        EXPECT_EQ((*s.fault_doc)["capture"]["safepoint"], "fault_handler");
        EXPECT_EQ((*s.fault_doc)["execution"]["phase"], "faulted");
        EXPECT_EQ((*s.fault_doc)["faultContext"]["lastErrorMessage"], c.message);
      }
      return 0;
    });
    // Only the fault counts as an error; the warning does not.
    EXPECT_EQ(rt->shared->log->errors(), 1u);
    EXPECT_EQ(runtime_command(rt.get(), 5, 1), -1);  // dropped after a fault
  }
}

TEST(Worker, BuildFailureFaultsWithoutDocument) {
  auto record = std::make_shared<FakeRecord>();
  record->fail_build = true;
  auto rt = fixtures::fake_runtime(record, idle_script);
  // A failed build fails start itself, with the build's message and no fault document.
  EXPECT_EQ(runtime_start(rt.get()), -1);
  EXPECT_STREQ(runtime_last_error(nullptr), "fake build failed");
  locked(rt.get(), [](SharedState& s) {
    EXPECT_FALSE(s.fault_doc);
    return 0;
  });
}

TEST(Worker, RestartKeepsTheClockAndClearsInput) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, idle_script);
  ASSERT_EQ(runtime_start(rt.get()), 0);
  // Five 20 ms steps let the game run before input is set.
  for (int i = 0; i < 5; ++i) runtime_step(rt.get(), 0.02);
  locked(rt.get(), [](SharedState& s) {
    s.keys = 3;
    s.keys_latched = 1;
    s.wheel = 4;
    s.left_button = true;
    return 0;
  });
  const uint64_t clock = locked(rt.get(), [](SharedState& s) { return s.elapsed_ms; });
  // Command 11 restarts synchronously: the second build exists by the time it returns.
  EXPECT_EQ(runtime_command(rt.get(), 11, 0), 0);
  EXPECT_EQ(record->builds, 2);
  locked(rt.get(), [&](SharedState& s) {
    // A restart leaves the clock running while it clears every input field and the exited flag.
    EXPECT_GE(s.elapsed_ms, clock);
    EXPECT_EQ(s.keys, 0);
    EXPECT_EQ(s.keys_latched, 0);
    EXPECT_EQ(s.wheel, 0);
    EXPECT_FALSE(s.left_button);
    EXPECT_FALSE(s.exited);
    return 0;
  });
  runtime_stop(rt.get());
}

namespace {

// A folder for game 58 whose mini-game disk may exist.
std::string chain_folder(fixtures::TempDir& dir, bool with_minigame) {
  // Writes a one-byte lowercase adisk.pat, which is enough for the chain to the mini-game to go
  // ahead.
  if (with_minigame) std::ofstream(dir.path() + "/adisk.pat") << "x";
  return dir.path();
}

RuntimeHandle chain_runtime(std::shared_ptr<FakeRecord> record, const std::string& folder,
                                                LogSink* sink, fixtures::FakeScript script) {
  // Game 58 with this folder; the identity id is set afterwards, before any start.
  auto rt = fixtures::fake_runtime(record, std::move(script), 58, sink_log, sink, {}, folder);
  rt->config.identity.id = "kovent3_cd";
  return rt;
}

}  // namespace

TEST(Worker, ChainsToTheMiniGameAndBack) {
  fixtures::TempDir dir;
  auto record = std::make_shared<FakeRecord>();
  LogSink sink;
  // Build 0 quits with 2, which chains to the mini-game; build 1 quits with 0, which returns to
  // the base game; build 2 sleeps.
  auto rt = chain_runtime(record, chain_folder(dir, true), &sink, [](int build, const GameIdentity&) {
    if (build < 2) return std::vector<FakeStep>{fixtures::sleep_step(20), fixtures::quit_step(build == 0 ? 2 : 0)};
    return std::vector<FakeStep>{fixtures::sleep_step(16)};
  });
  ASSERT_EQ(runtime_start(rt.get()), 0);
  // Steps until the third build exists or ten steps have run.
  for (int i = 0; i < 10 && record->builds < 3; ++i) runtime_step(rt.get(), 0.016);
  ASSERT_EQ(record->builds, 3);
  std::lock_guard lock(record->mutex);
  EXPECT_EQ(record->identities[0].game, 58);
  EXPECT_EQ(record->identities[1].game, 67);
  EXPECT_EQ(record->identities[2].game, 58);
  // The mini-game build runs game 67 with the game name set in its config.
  EXPECT_EQ(record->configs[1].game, std::optional<std::string>("crumbet"));
}

TEST(Worker, MissingMiniGameRerunsTheBaseGameOneStepAtATime) {
  fixtures::TempDir dir;
  auto record = std::make_shared<FakeRecord>();
  LogSink sink;
  // Quits with 2 at once, without ever sleeping.
  auto rt = chain_runtime(record, chain_folder(dir, false), &sink,
                          [](int, const GameIdentity&) { return std::vector<FakeStep>{fixtures::quit_step(2)}; });
  ASSERT_EQ(runtime_start(rt.get()), 0);
  const int after_start = record->builds;
  // Each step still returns 1 although the game keeps quitting; each quit rebuilds game 58 and
  // logs a notice at level 2.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(runtime_step(rt.get(), 0.0), 1);
  const int builds = record->builds;
  EXPECT_LE(builds, after_start + 6);  // bounded by the steps, not a busy loop
  EXPECT_GE(builds, 2);
  EXPECT_TRUE(sink.has(2, "tessel3.notice.minigameMissing"));
  runtime_stop(rt.get());
  std::lock_guard lock(record->mutex);
  // No build ran the mini-game.
  for (const auto& id : record->identities) EXPECT_EQ(id.game, 58);
}

TEST(Worker, CommandsAfterStartReachTheEngine) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, idle_script);
  // Before start: 7 (1), 8, 9 go to the first build.
  EXPECT_EQ(runtime_command(rt.get(), 7, 1), 0);
  EXPECT_EQ(runtime_command(rt.get(), 8, 0), 0);
  EXPECT_EQ(runtime_command(rt.get(), 9, 1), 0);
  ASSERT_EQ(runtime_start(rt.get()), 0);
  {
    std::lock_guard lock(record->mutex);
    // bgm device 1 reached the first build's config as fm off.
    EXPECT_FALSE(record->configs[0].fm);
  }
  EXPECT_TRUE(record->has("pointer_warp 0"));
  EXPECT_TRUE(record->has("text_wait 1"));

  const uint32_t T = 0x80000000u;
  struct Case {
    uint32_t id;
    uint32_t value;
    int32_t result;
    std::string call;  // empty: none expected
  } cases[] = {
      {3, 1, 0, "skip_active 1"}, {4, T, 0, "read_tracking 1 mark"}, {5, T, 0, "scanline 1"},
      {6, 0, 0, "antialias 0"},   {7, 2, 0, "bgm_device 2"},          {7, 3, -1, ""},
      {8, T, 0, "pointer_warp 1"}, {9, 0, 0, "text_wait 0"},          {10, 2, 0, "text_hook 2"},
      {10, 3, -1, ""},            {12, 1, 0, "skip_active 1"},        {13, 150, 0, ""},
      {14, 0, -1, ""},
  };
  // After start each command returns at once and, when accepted, reaches the engine as the listed
  // call; values out of range still return -1.
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_command(rt.get(), c.id, c.value), c.result) << c.id;
    if (!c.call.empty()) {
      EXPECT_TRUE(record->has(c.call)) << c.call;
    }
  }
  // The speed of 150 has reached the engine by the next step.
  runtime_step(rt.get(), 0.02);
  {
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->speeds.back(), 150);
  }
  locked(rt.get(), [](SharedState& s) {
    EXPECT_TRUE(s.scanline);
    EXPECT_FALSE(s.antialias);
    EXPECT_EQ(s.auto_copy_mode, 2);
    return 0;
  });
  // Syncing saves has the engine save its read messages; a null handle gets -1.
  EXPECT_EQ(runtime_sync_saves(rt.get()), 0);
  EXPECT_TRUE(record->has("save_read_messages"));
  EXPECT_EQ(runtime_sync_saves(nullptr), -1);
  runtime_stop(rt.get());
  EXPECT_EQ(runtime_command(rt.get(), 5, 1), 0);  // ended without fault: dropped, 0
}

TEST(Worker, PromptRoundTripAndSteppingWhilePending) {
  auto record = std::make_shared<FakeRecord>();
  // The script sleeps, asks for text limited to 2 characters, asks for a quit confirmation, then
  // asks for text again.
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
    return std::vector<FakeStep>{fixtures::sleep_step(5), fixtures::prompt_step("abc", 2),
                                 fixtures::confirm_step(), fixtures::prompt_step("", 8)};
  });
  ASSERT_EQ(runtime_start(rt.get()), 0);
  runtime_step(rt.get(), 0.016);  // runs into the prompt
  const uint64_t granted = locked(rt.get(), [](SharedState& s) {
    EXPECT_TRUE(s.request);
    EXPECT_EQ(s.request->request_id, 1u);
    // A 2-character limit comes out as a 21-byte encoded limit.
    EXPECT_EQ(s.request->max_encoded_bytes, 21u);
    return s.granted_ms;
  });
  // While a request is pending, a step still answers 1 but grants no time.
  EXPECT_EQ(runtime_step(rt.get(), 0.1), 1);
  EXPECT_EQ(runtime_command(rt.get(), 5, 1), 0);  // queued, no wait
  locked(rt.get(), [&](SharedState& s) {
    EXPECT_EQ(s.granted_ms, granted);
    return 0;
  });
  // Posts an answer, marks the worker busy and wakes it, then blocks until it is idle again or has
  // exited, so the next answer meets the next request.
  auto answer = [&](HostAnswer a) {
    WorkerShared& sh = *rt->shared;
    std::unique_lock lock(sh.mutex);
    sh.inner.answer = std::move(a);
    sh.inner.worker_idle = false;
    sh.wake_worker();
    sh.wait_host_until(lock, [&] { return sh.inner.worker_idle || sh.inner.exited; });
  };
  // "xyz" is cut to the 2-character limit, leaving "xy".
  answer(HostAnswer{HostAnswer::Kind::Text, false, "xyz"});
  // true answers the quit confirmation.
  answer(HostAnswer{HostAnswer::Kind::Flag, true, ""});
  // A stop while the worker waits for an answer releases it.
  EXPECT_EQ(runtime_stop(rt.get()), 0);
  EXPECT_TRUE(record->has("scanline 1"));
  std::lock_guard lock(record->mutex);
  ASSERT_EQ(record->prompt_answers.size(), 2u);
  EXPECT_EQ(record->prompt_answers[0], std::optional<std::string>("xy"));
  EXPECT_EQ(record->prompt_answers[1], std::nullopt);  // cancelled by the stop
  EXPECT_EQ(record->confirm_answers, std::vector<bool>{true});
}

namespace {

// State shared with the reentrant callback: the handle to call back into, how many of its calls
// failed, whether to destroy the handle and whether that happened.
struct Reentrant {
  QVTessel3Runtime* rt = nullptr;
  std::atomic<int> results{0};
  std::atomic<bool> destroy{false};
  std::atomic<bool> destroyed{false};
};

// Runs on the worker thread inside a log call; only the level 0 messages "call" and "destroy" do
// anything.
void reentrant_log(void* user, int32_t level, const char* text) {
  auto* r = static_cast<Reentrant*>(user);
  if (level != 0) return;
  if (std::string(text) == "call") {
    int bad = 0;
    // Each of these would wait for the worker, which is the calling thread itself, so each has to
    // return -1 at once.
    bad += runtime_step(r->rt, 0.016) == -1;
    bad += runtime_start(r->rt) == -1;
    bad += runtime_command(r->rt, 5, 1) == -1;
    bad += runtime_command(r->rt, 11, 0) == -1;
    r->results = bad;
  } else if (std::string(text) == "destroy" && r->destroy) {
    // Frees the handle from inside the worker's own log callback.
    runtime_destroy(r->rt);
    r->destroyed = true;
  }
}

}  // namespace

TEST(Worker, WaitingCallsFromTheLogCallbackReturnAtOnce) {
  auto record = std::make_shared<FakeRecord>();
  Reentrant r;
  auto rt = fixtures::fake_runtime(
      record,
      [](int, const GameIdentity&) {
        return std::vector<FakeStep>{fixtures::log_step("call"), fixtures::sleep_step(16)};
      },
      0, reentrant_log, &r);
  r.rt = rt.get();
  ASSERT_EQ(runtime_start(rt.get()), 0);
  // All four calls returned -1.
  EXPECT_EQ(r.results.load(), 4);
  runtime_stop(rt.get());

  // Destroy from the callback: the handle goes, the worker ends on its own.
  auto record2 = std::make_shared<FakeRecord>();
  Reentrant r2;
  r2.destroy = true;
  auto rt2 = fixtures::fake_runtime(
      record2,
      [](int, const GameIdentity&) {
        return std::vector<FakeStep>{fixtures::sleep_step(16), fixtures::log_step("destroy"),
                                     fixtures::sleep_step(16)};
      },
      0, reentrant_log, &r2);
  r2.rt = rt2.get();
  std::shared_ptr<WorkerShared> shared = rt2->shared;
  // Ownership passes to the callback, which frees the handle while the worker runs.
  ASSERT_EQ(runtime_start(rt2.release()), 0);
  {
    // Time is granted through the shared record: no host call may be in
    // flight on a handle that the callback frees.
    std::unique_lock lock(shared->mutex);
    shared->inner.granted_ms += 100;
    shared->inner.worker_idle = false;
    shared->wake_worker();
    // Waits on the shared record alone until the worker exits on its own after the handle is gone.
    shared->wait_host_until(lock, [&] { return shared->inner.exited; });
    EXPECT_FALSE(shared->inner.faulted);
  }
  EXPECT_TRUE(r2.destroyed.load());
}

TEST(Worker, LogTextCopiedTextAndMixerSlot) {
  auto record = std::make_shared<FakeRecord>();
  LogSink sink;
  auto rt = fixtures::fake_runtime(
      record,
      [](int, const GameIdentity&) {
        // Steps that log, copy text, record history with trailing spaces, present a screen and
        // then sleep.
        return std::vector<FakeStep>{fixtures::log_step("engine says hi"), fixtures::copy_step("copied"),
                                     fixtures::history_step("recent words  "), fixtures::present_step(15),
                                     fixtures::sleep_step(16)};
      },
      0, sink_log, &sink);
  ASSERT_EQ(runtime_start(rt.get()), 0);
  runtime_step(rt.get(), 0.02);
  EXPECT_TRUE(sink.has(0, "engine says hi"));
  {
    std::lock_guard lock(rt->shared->mixer_mutex);
    // While the game runs, its mixer is published in the shared slot under the mixer mutex.
    ASSERT_TRUE(rt->shared->mixer_slot);
    std::vector<int16_t> out(64);
    // A pull of 32 into the 64-sample buffer yields the fake mixer's sample.
    EXPECT_TRUE(mixer_pull(rt->shared->mixer_slot, out.data(), 32));
    EXPECT_EQ(out[0], fixtures::kFakeMixerSample);
  }
  locked(rt.get(), [](SharedState& s) {
    EXPECT_EQ(s.copied_text.size(), 1u);
    // recent_text is the history with its trailing spaces trimmed.
    EXPECT_EQ(s.recent_text, "recent words");
    return 0;
  });
  runtime_stop(rt.get());
  std::lock_guard lock(rt->shared->mixer_mutex);
  // Stopping empties the mixer slot.
  EXPECT_FALSE(rt->shared->mixer_slot);
}

TEST(Worker, DemoGameRunsThroughTheInterpreter) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::write_demo_game(dir.path() + "/game"));
  fixtures::TempDir saves;
  auto fs = gamefs_new(dir.path() + "/game");
  RuntimeConfig config;
  config.engine = config_default();
  (void)config_load_ini(config.engine, *fs);
  config.engine.game_dir = dir.path() + "/game";
  config.engine.savedir = saves.path();
  config.save_root = saves.path();
  auto id = identify_game(config.engine, *fs);
  ASSERT_TRUE(id) << id.error();
  config.identity = *id;
  LogSink sink;
  auto rt = runtime_new(std::move(config), sink_log, &sink, default_runtime_deps());
  ASSERT_EQ(runtime_start(rt.get()), 0) << runtime_last_error(nullptr);
  int state = 1;
  // Steps at 60 Hz for up to two seconds of game time, stopping early once the state is no longer
  // 1.
  for (int i = 0; i < 120 && state == 1; ++i) state = runtime_step(rt.get(), 1.0 / 60.0);
  // A fault would have given -1; 0 or 1 means the demo ended cleanly or is still running.
  EXPECT_GE(state, 0);
  locked(rt.get(), [](SharedState& s) {
    EXPECT_GE(s.frames_presented, 1u);
    EXPECT_GE(s.frame_generation, 1u);
    EXPECT_GT(s.engine_steps, 0u);
    EXPECT_GT(s.elapsed_ms, 1u);
    return 0;
  });
  EXPECT_EQ(runtime_stop(rt.get()), 0);
  runtime_destroy(rt.release());
}

namespace {

// A host audio thread that pulls large blocks without a pause, so that it
// holds a reference to the published mixer almost all the time.
class AudioThread {
 public:
  // The thread starts inside the initializer, so done_, declared before thread_, is already set up
  // when the thread first reads it; id_ is taken from the running thread.
  explicit AudioThread(QVTessel3Runtime* rt)
      : thread_([this, rt] {
          // The buffer holds two samples per frame.
          std::vector<int16_t> out(2 * kFrames);
          while (!done_.load()) runtime_render_audio(rt, out.data(), int32_t(kFrames));
        }),
        id_(thread_.get_id()) {}
  ~AudioThread() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::thread::id id() const { return id_; }

 private:
  static constexpr size_t kFrames = 65536;
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::thread::id id_;
};

// How many mixer frees have been recorded so far, read under the record's mutex.
size_t locked_frees(FakeRecord& record) {
  std::lock_guard lock(record.mutex);
  return record.mixer_frees.size();
}

}  // namespace

// Freeing the mixer frees its players, synthesizer and streams and closes
// their files: on the host's audio thread that can miss the device's
// deadline. However a game ends (it restarts, faults, or the host stops it)
// while a pull renders its mixer, the mixer must be freed elsewhere.
TEST(Worker, AGamesMixerIsNeverFreedOnTheAudioThread) {
  constexpr int kRestarts = 40;
  constexpr int kRuns = 8;
  // Each case ends a game in one way while a pull may be rendering its tone; runs says how many
  // fresh runtimes the case uses.
  struct Case {
    const char* name;
    int runs;
    fixtures::FakeScript script;
    bool host_stops;  // the host stops the game; otherwise it ends by itself
  } cases[] = {
      {"restarts", 1,
       [](int build, const GameIdentity&) {
         // After kRestarts builds the game only sleeps, which ends the chain; before that each
         // game sounds a tone and quits with -2, the argument a restart produces.
         if (build >= kRestarts) return std::vector<FakeStep>{fixtures::sleep_step(16)};
         return std::vector<FakeStep>{fixtures::mixer_tone_step(300), fixtures::sleep_step(1),
                                      fixtures::quit_step(-2)};
       },
       false},
      {"fault", kRuns,
       [](int, const GameIdentity&) {
         return std::vector<FakeStep>{fixtures::mixer_tone_step(300), fixtures::sleep_step(1),
                                      fixtures::fail_step("gone")};
       },
       false},
      {"exception", kRuns,
       [](int, const GameIdentity&) {
         return std::vector<FakeStep>{fixtures::mixer_tone_step(300), fixtures::sleep_step(1),
                                      fixtures::throw_step("gone")};
       },
       false},
      {"stopped", kRuns,
       [](int, const GameIdentity&) {
         // The game hangs until the host stops it.
         return std::vector<FakeStep>{fixtures::mixer_tone_step(300), fixtures::hang_step()};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<FakeRecord>();
    uint64_t sounded = 0;
    for (int run = 0; run < c.runs; ++run) {
      // The frees recorded before this run, so that only this run's frees are checked.
      const size_t frees_before = locked_frees(*record);
      auto rt = fixtures::fake_runtime(record, c.script);
      ASSERT_EQ(runtime_start(rt.get()), 0);
      AudioThread audio(rt.get());
      // Let the pull render the game's tone before the game ends.
      ASSERT_TRUE(fixtures::wait_within([&] { return rt->shared->audio_frames.load() != 0; }))
          << "run " << run << ": the pull rendered nothing within " << fixtures::kWaitBound.count() << " s";
      if (c.host_stops) {
        runtime_stop(rt.get());
      } else {
        // Steps until the game exits, at most 1000 times; the restart case also stops once the
        // chain has passed kRestarts builds.
        for (int i = 0; i < 1000 && !locked(rt.get(), [](SharedState& s) { return s.exited; }); ++i) {
          if (c.runs == 1 && record->builds > kRestarts) break;
          runtime_step(rt.get(), 0.002);
        }
      }
      const std::thread::id audio_id = audio.id();
      // The audio thread ends before the runtime is stopped and released.
      audio.stop();
      // Frames rendered by this run's pulls, summed to show that a tone was actually pulled.
      sounded += rt->shared->audio_frames.load();
      runtime_stop(rt.get());
      rt.reset();
      // Thread ids are reused once a thread has ended, so only this run's
      // frees are compared; its worker outlived the audio thread.
      std::lock_guard lock(record->mutex);
      for (size_t i = frees_before; i < record->mixer_frees.size(); ++i) {
        EXPECT_NE(record->mixer_frees[i], audio_id) << "game " << i;
      }
    }
    EXPECT_GT(sounded, 0u);
    std::lock_guard lock(record->mutex);
    // Each build's mixer was freed exactly once.
    EXPECT_EQ(record->mixer_frees.size(), size_t(record->builds.load()));
    if (c.runs == 1) {
      // The restart chain really ran past kRestarts builds.
      EXPECT_GT(record->builds.load(), kRestarts);
    }
  }
}
