// The runtime state document over the scripted engine: which document and
// which status words each runtime state gives, the patch of runtime facts,
// the timed wait for a hung worker, and the default document.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "runtime_state/state_helpers.h"

using namespace tessel3;
using fixtures::FakeRecord;
using fixtures::FakeStep;
using state_test::at;
using state_test::idle_script;
using state_test::Json;

namespace {

template <class F>
auto locked(QVTessel3Runtime* rt, F f) {
  std::lock_guard lock(rt->shared->mutex);
  return f(rt->shared->inner);
}

// Steps until the engine posted a host request (at most a second of
// virtual time).
bool step_until_request(QVTessel3Runtime* rt) {
  // At most 60 steps of 1/60 s. The check after the loop also counts a request posted by the last
  // step.
  for (int i = 0; i < 60; ++i) {
    if (runtime_pending_request(rt)) return true;
    runtime_step(rt, 1.0 / 60.0);
  }
  return runtime_pending_request(rt).has_value();
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// An engine document with every member the patch touches.
Json engine_document() {
  // timestampMs is 5 so a test can see that the runtime replaces it; lastErrorMessage is null so
  // the patch may fill it.
  return Json::parse(R"({"capture":{"safepoint":"poll_hook","status":"ok","timestampMs":5,"truncated":false},
    "engineSpecific":{"page":7},
    "execution":{"frameCount":0,"phase":"running","waitState":null},
    "faultContext":{"lastErrorMessage":null,"recentLogs":[]},"game":"fake"})");
}

}  // namespace

TEST(StateDocument, NeverStartedIsTheOfflineDefault) {
  // The runtime is never started, so the document is built without an engine: no engine build
  // happens (builds stays 0), the timestamp lies between the two clock reads, recentLogs lists
  // entries oldest first with their level tags, and lastErrorMessage comes from the error-level
  // entry. A null runtime gives the same offline, booting document.
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, idle_script);
  rt->shared->log->log(3, "disk missing");
  rt->shared->log->log(2, "odd header");
  const uint64_t before = wall_clock_ms();
  const Json doc = build_runtime_state_json(rt.get());
  const uint64_t after = wall_clock_ms();

  EXPECT_EQ(at(doc, {"schema"}), "qvbrantel.engine_state.v1");
  EXPECT_EQ(state_test::status_of(doc), "offline");
  EXPECT_EQ(state_test::safepoint_of(doc), "cached");
  EXPECT_EQ(state_test::phase_of(doc), "booting");
  EXPECT_EQ(at(doc, {"execution", "activeLabel"}), "page:0");
  EXPECT_EQ(at(doc, {"execution", "programCounter"}), 2);
  const uint64_t stamp = at(doc, {"capture", "timestampMs"}).get<uint64_t>();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(at(doc, {"faultContext", "lastErrorMessage"}), "disk missing");
  EXPECT_EQ(at(doc, {"faultContext", "recentLogs"}), Json::parse(R"(["[ERROR] disk missing","[WARN] odd header"])"));
  const Json specific = at(doc, {"engineSpecific"});
  EXPECT_EQ(specific["warnings"], 1);
  EXPECT_EQ(specific["errors"], 1);
  EXPECT_EQ(specific["dialogPending"], false);
  EXPECT_EQ(specific["bgmPlaying"], -1);
  EXPECT_EQ(specific["saves"], 0);
  EXPECT_EQ(specific["audioFrames"], 0);
  EXPECT_EQ(specific["bgmDevicesAvailable"], 0);
  EXPECT_EQ(record->builds, 0);

  const Json none = build_runtime_state_json(nullptr);
  EXPECT_EQ(state_test::status_of(none), "offline");
  EXPECT_EQ(state_test::phase_of(none), "booting");
}

TEST(StateDocument, DefaultDocumentWholeText) {
  SharedState s;
  RuntimeDocFacts facts;
  Json doc = engine_state_v1_json(facts, s, false, "offline");
  // The timestamp is wall-clock time, so it is pinned to 0 before the whole text is compared.
  // Members appear in byte order of their keys.
  doc["capture"]["timestampMs"] = 0;
  EXPECT_EQ(doc.dump(),
            R"({"abiVersion":2,"capture":{"safepoint":"cached","status":"offline","timestampMs":0,"truncated":false},)"
            R"("data":{"bankDigests":{},"flagCount":0,"nonZeroFlagCount":0,"numericVarCount":16384,)"
            R"("redactionPolicy":"safe_primitives_only","sampleNumbers":{},"sampleSwitches":{},"stringVarCount":0},)"
            R"("engineId":"tessel3","engineSpecific":{"cmdAddr":2,"gameId":"unknown","page":0,)"
            R"("rune":{"availableBgmDevices":0,"bgmPlaying":-1,"currentMusic":0,"musicFormat":"none"},)"
            R"("subInterpreters":{"tarlowVesk":false},"tesVer":3},"engineVariant":"tes3","engineVersion":"1.8.0",)"
            R"("execution":{"activeLabel":"page:0","activeScript":"ADISK.DAT","callStack":[],"frameCount":0,)"
            R"("lineNumber":0,"phase":"booting","programCounter":2,"recentOps":[],"stepCount":0,"waitState":null},)"
            R"("faultContext":{"lastErrorCode":null,"lastErrorMessage":null,"recentLogs":[],"unimplementedOps":{}},)"
            R"("io":{"compatibilityProfile":"unknown","encoding":"Shift_JIS","missingResources":[],)"
            R"("mountedArchives":["ADISK.DAT"]},"media":{"activeLayers":2,"audioVoicesLoaded":0,)"
            R"("audioVoicesPlaying":0,"choiceCount":0,"loadedTextures":0,"logicalHeight":400,"logicalWidth":640,)"
            R"("moviePlaying":false,"renderer":"software"},"schema":"qvbrantel.engine_state.v1"})");
}

TEST(StateDocument, DefaultDocumentFromRuntimeFacts) {
  struct Case {
    const char* name;
    std::function<void(SharedState&, RuntimeDocFacts&, bool& suspended)> set;
    std::vector<std::pair<std::vector<const char*>, Json>> expect;
  };
  using P = std::vector<const char*>;
  // Each case changes the default inputs and names only the paths it checks, walked key by key
  // from the document root. The status word given to engine_state_v1_json comes back unchanged as
  // capture.status in every case.
  const std::vector<Case> cases = {
      {"generation 2", [](SharedState& s, RuntimeDocFacts&, bool&) { s.generation = 2; },
       {{P{"engineVariant"}, "tes2"}, {P{"engineSpecific", "tesVer"}, 2}}},
      {"tarlow_vesk game",
       [](SharedState& s, RuntimeDocFacts&, bool&) {
         s.generation = 3;
         s.tarlow_vesk_active = true;
       },
       {{P{"engineVariant"}, "tes3-tarlow_vesk"}, {P{"engineSpecific", "subInterpreters", "tarlowVesk"}, true}}},
      {"music archive playing on the MIDI device",
       [](SharedState& s, RuntimeDocFacts&, bool&) {
         s.music_format = 1;
         s.playing_device = 1;
         s.current_music = 12;
         // With a playing_device of 0 or above, audioVoicesPlaying is 1; the default of -1 gives
         // 0, as the next case shows.
         s.bgm_devices = 3;
       },
       {{P{"engineSpecific", "rune", "musicFormat"}, "AMUS.DAT (RUNE)"},
        {P{"engineSpecific", "rune", "bgmPlaying"}, 1},
        {P{"engineSpecific", "rune", "currentMusic"}, 12},
        {P{"engineSpecific", "rune", "availableBgmDevices"}, 3},
        {P{"media", "audioVoicesLoaded"}, 1},
        {P{"media", "audioVoicesPlaying"}, 1}}},
      {"N88 music loaded, nothing playing",
       [](SharedState& s, RuntimeDocFacts&, bool&) { s.music_format = 2; },
       {{P{"engineSpecific", "rune", "musicFormat"}, "N88-BASIC PLAY (.MUS)"},
        {P{"media", "audioVoicesLoaded"}, 1},
        {P{"media", "audioVoicesPlaying"}, 0}}},
      {"early music archive", [](SharedState& s, RuntimeDocFacts&, bool&) { s.music_format = 3; },
       {{P{"engineSpecific", "rune", "musicFormat"}, "AMUS.DAT (early RUNE, 1990-91)"}}},
      {"unknown music format", [](SharedState& s, RuntimeDocFacts&, bool&) { s.music_format = 9; },
       {{P{"engineSpecific", "rune", "musicFormat"}, "none"}, {P{"media", "audioVoicesLoaded"}, 1}}},
      {"position, counters, sizes and identity",
       [](SharedState& s, RuntimeDocFacts& f, bool&) {
         s.page = 12;
         // The command address stays signed: -5 appears as both programCounter and cmdAddr.
         s.command_address = -5;
         s.frames_presented = 40;
         s.engine_steps = 900;
         s.logical_width = 582;
         s.logical_height = 424;
         // Only the last path component is kept, so "sub/dir/GDISK.DAT" gives "GDISK.DAT" as the
         // script and as the single mounted archive.
         s.scenario_disk = "sub/dir/GDISK.DAT";
         f.game_id = "kovent2";
         f.encoding_name = "UTF-8";
       },
       {{P{"execution", "activeLabel"}, "page:12"},
        {P{"execution", "programCounter"}, -5},
        {P{"engineSpecific", "cmdAddr"}, -5},
        {P{"engineSpecific", "page"}, 12},
        {P{"execution", "frameCount"}, 40},
        {P{"execution", "stepCount"}, 900},
        {P{"media", "logicalWidth"}, 582},
        {P{"media", "logicalHeight"}, 424},
        {P{"execution", "activeScript"}, "GDISK.DAT"},
        {P{"io", "mountedArchives"}, Json::array({"GDISK.DAT"})},
        {P{"io", "compatibilityProfile"}, "kovent2"},
        {P{"engineSpecific", "gameId"}, "kovent2"},
        {P{"io", "encoding"}, "UTF-8"}}},
      {"scenario disk without a last component", [](SharedState& s, RuntimeDocFacts&, bool&) { s.scenario_disk = "a/.."; },
       {{P{"execution", "activeScript"}, "a/.."}}},
      // The phase word: the first rule that holds.
      {"faulted beats everything",
       [](SharedState& s, RuntimeDocFacts& f, bool& susp) {
         // Every later flag is set here too, to show that faulted wins over all of them.
         s.faulted = s.exited = s.halted = true;
         f.started = true;
         susp = true;
       },
       {{P{"execution", "phase"}, "faulted"}}},
      {"exited", [](SharedState& s, RuntimeDocFacts& f, bool&) { s.exited = f.started = true; },
       {{P{"execution", "phase"}, "halted"}}},
      {"halted before start", [](SharedState& s, RuntimeDocFacts&, bool&) { s.halted = true; },
       {{P{"execution", "phase"}, "halted"}}},
      {"not started though suspended", [](SharedState&, RuntimeDocFacts&, bool& susp) { susp = true; },
       {{P{"execution", "phase"}, "booting"}}},
      {"suspended with a request",
       [](SharedState& s, RuntimeDocFacts& f, bool& susp) {
         f.started = susp = true;
         s.request = HostRequest{};
       },
       {{P{"execution", "phase"}, "paused"}, {P{"execution", "waitState"}, "dialog"}}},
      {"request", [](SharedState& s, RuntimeDocFacts& f, bool&) {
         f.started = true;
         s.request = HostRequest{};
       },
       {{P{"execution", "phase"}, "waiting"}, {P{"execution", "waitState"}, "dialog"}}},
      {"running", [](SharedState&, RuntimeDocFacts& f, bool&) { f.started = true; },
       {{P{"execution", "phase"}, "running"}, {P{"execution", "waitState"}, nullptr}}},
  };
  for (const Case& c : cases) {
    SharedState s;
    RuntimeDocFacts facts;
    bool suspended = false;
    c.set(s, facts, suspended);
    const Json doc = engine_state_v1_json(facts, s, suspended, "ok");
    for (const auto& [path, want] : c.expect) {
      const Json* v = &doc;
      for (const char* key : path) v = &(*v)[key];
      EXPECT_EQ(*v, want) << c.name << ": " << path.back();
    }
    EXPECT_EQ(at(doc, {"capture", "status"}), "ok") << c.name;
  }
}

TEST(StateDocument, RunningEngineAnswersAtItsSafepoint) {
  // A started engine is asked at a safepoint: the safepoint count rises, and the engine's document
  // is kept but patched. Status, timestamp and frameCount are replaced, engine members such as
  // page stay, and dialogPending and audioFrames are added to engineSpecific. Afterwards the
  // document is cached and the request flag is cleared.
  auto record = std::make_shared<FakeRecord>();
  record->document = engine_document();
  auto rt = fixtures::fake_runtime(record, idle_script);
  ASSERT_EQ(runtime_start(rt.get()), 0);
  ASSERT_EQ(runtime_step(rt.get(), 0.05), 1);

  const int safepoints = record->safepoints;
  Json doc = build_runtime_state_json(rt.get());
  EXPECT_GT(record->safepoints, safepoints);
  EXPECT_EQ(state_test::status_of(doc), "ok");
  EXPECT_EQ(state_test::safepoint_of(doc), "poll_hook");
  EXPECT_EQ(state_test::phase_of(doc), "running");  // the engine's own word stays
  EXPECT_EQ(at(doc, {"game"}), "fake");
  EXPECT_EQ(at(doc, {"capture", "truncated"}), false);
  EXPECT_NE(at(doc, {"capture", "timestampMs"}), 5);
  const uint64_t frames = locked(rt.get(), [](SharedState& s) { return s.frames_presented; });
  EXPECT_GE(frames, 1u);
  EXPECT_EQ(at(doc, {"execution", "frameCount"}), frames);
  EXPECT_EQ(at(doc, {"engineSpecific", "page"}), 7);
  EXPECT_EQ(at(doc, {"engineSpecific", "dialogPending"}), false);
  EXPECT_EQ(at(doc, {"engineSpecific", "audioFrames"}), 0);
  EXPECT_EQ(at(doc, {"faultContext", "lastErrorMessage"}), nullptr);
  locked(rt.get(), [](SharedState& s) {
    EXPECT_TRUE(s.state_doc.has_value());  // kept for later copies
    EXPECT_FALSE(s.state_doc_wanted);
    return 0;
  });

  // A suspended engine still answers: its sleeping worker wakes for it.
  runtime_set_suspended(rt.get(), 1);
  doc = build_runtime_state_json(rt.get());
  // Suspension changes both the status and the phase to "paused", while the safepoint still shows
  // the engine answered.
  EXPECT_EQ(state_test::status_of(doc), "paused");
  EXPECT_EQ(state_test::safepoint_of(doc), "poll_hook");
  EXPECT_EQ(state_test::phase_of(doc), "paused");
  runtime_set_suspended(rt.get(), 0);

  // The last error fills a null message; a message the engine set stays.
  rt->shared->log->log(3, "late error");
  doc = build_runtime_state_json(rt.get());
  EXPECT_EQ(at(doc, {"faultContext", "lastErrorMessage"}), "late error");
  EXPECT_EQ(at(doc, {"faultContext", "recentLogs"}), Json::array({"[ERROR] late error"}));
  EXPECT_EQ(at(doc, {"engineSpecific", "errors"}), 1);
  {
    // The record's document is changed under its own mutex, since the engine side reads it to
    // answer.
    std::lock_guard lock(record->mutex);
    (*record->document)["faultContext"]["lastErrorMessage"] = "engine's own";
  }
  doc = build_runtime_state_json(rt.get());
  EXPECT_EQ(at(doc, {"faultContext", "lastErrorMessage"}), "engine's own");
  EXPECT_EQ(runtime_stop(rt.get()), 0);
}

TEST(StateDocument, OnlyMembersThatExistArePatched) {
  // The scripted engine's own document has no fault context and no
  // engine-specific member.
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, idle_script);
  ASSERT_EQ(runtime_start(rt.get()), 0);
  rt->shared->log->log(3, "an error");
  const Json doc = build_runtime_state_json(rt.get());
  EXPECT_EQ(state_test::status_of(doc), "ok");
  EXPECT_FALSE(doc.contains("faultContext"));
  EXPECT_FALSE(doc.contains("engineSpecific"));
  // "steps" belongs to the scripted engine's own document; its presence shows that document was
  // used, not the default one.
  EXPECT_TRUE(at(doc, {"execution", "steps"}).is_number());
  // Members inserted into an existing object land in byte order.
  std::vector<std::string> keys;
  for (auto it = doc["capture"].begin(); it != doc["capture"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"safepoint", "status", "timestampMs"}));
  EXPECT_EQ(runtime_stop(rt.get()), 0);
}

TEST(StateDocument, PendingPromptIsAWaitForADialog) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
    return std::vector<FakeStep>{fixtures::sleep_step(16), fixtures::prompt_step("name", 8)};
  });
  ASSERT_EQ(runtime_start(rt.get()), 0);
  // The second scripted step posts a name prompt, so the loop waits until that request is pending.
  ASSERT_TRUE(step_until_request(rt.get()));

  // Answered from the cache ("ok", "cached") rather than timing out: the
  // worker waits for the host, so asking it would never be answered.
  Json doc = build_runtime_state_json(rt.get());
  EXPECT_EQ(state_test::status_of(doc), "ok");
  EXPECT_EQ(state_test::safepoint_of(doc), "cached");
  EXPECT_EQ(state_test::phase_of(doc), "waiting");
  EXPECT_EQ(at(doc, {"execution", "waitState"}), "dialog");
  EXPECT_EQ(at(doc, {"engineSpecific", "dialogPending"}), true);

  runtime_set_suspended(rt.get(), 1);
  doc = build_runtime_state_json(rt.get());
  EXPECT_EQ(state_test::status_of(doc), "paused");
  EXPECT_EQ(state_test::safepoint_of(doc), "cached");
  EXPECT_EQ(state_test::phase_of(doc), "paused");
  EXPECT_EQ(at(doc, {"engineSpecific", "dialogPending"}), true);
  runtime_set_suspended(rt.get(), 0);

  // Once the prompt is answered, the worker reaches safepoints again. Its own document has no
  // dialogPending, so that member reads null.
  EXPECT_EQ(runtime_answer_host_request(rt.get(), 1, "Ann"), 0);
  doc = build_runtime_state_json(rt.get());
  EXPECT_EQ(state_test::safepoint_of(doc), "poll_hook");
  EXPECT_EQ(at(doc, {"engineSpecific", "dialogPending"}), nullptr);  // the engine's own document
  EXPECT_EQ(runtime_stop(rt.get()), 0);
}

TEST(StateDocument, FaultedRunGivesTheFaultDocument) {
  struct Case {
    // When the run fails, the engine gives a fault document from its fault handler. When the
    // engine build fails, there is no fault document, so the default document is built, with the
    // newest error as its message.
    const char* name;
    bool fail_build;
    const char* safepoint;
    const char* message;
  } cases[] = {
      {"run failed", false, "fault_handler", "Unknown command 0x99"},
      {"build failed: no fault document", true, "cached", "fake build failed"},
  };
  for (const Case& c : cases) {
    auto record = std::make_shared<FakeRecord>();
    record->fail_build = c.fail_build;
    auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
      return std::vector<FakeStep>{fixtures::sleep_step(16), fixtures::fail_step("Unknown command 0x99")};
    });
    runtime_start(rt.get());
    runtime_step(rt.get(), 0.05);
    ASSERT_TRUE(locked(rt.get(), [](SharedState& s) { return s.faulted; })) << c.name;
    // A later error does not replace the message the fault document carries.
    rt->shared->log->log(3, "afterwards");
    const Json doc = build_runtime_state_json(rt.get());
    EXPECT_EQ(state_test::status_of(doc), "fault_cached") << c.name;
    EXPECT_EQ(state_test::safepoint_of(doc), c.safepoint) << c.name;
    EXPECT_EQ(state_test::phase_of(doc), "faulted") << c.name;
    const std::string want = c.fail_build ? "afterwards" : c.message;
    EXPECT_EQ(at(doc, {"faultContext", "lastErrorMessage"}), want) << c.name;
    // The fault document has no schema member; only the default document carries one.
    EXPECT_EQ(at(doc, {"schema"}).is_null(), !c.fail_build) << c.name;  // default document only without one
  }
}

TEST(StateDocument, HungEngineTimesOutWithinTheDeadline) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
    return std::vector<FakeStep>{fixtures::sleep_step(16), fixtures::hang_step()};
  });
  ASSERT_EQ(runtime_start(rt.get()), 0);
  // The second step never reaches a safepoint, so every ask has to run into the time limit.
  ASSERT_EQ(runtime_step(rt.get(), 0.05), 1);  // now inside the step without safepoints
  // Two rounds check that an ask which timed out clears the request flag, and that a later ask
  // waits the full limit again instead of being answered at once.
  for (int round = 0; round < 2; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    const Json doc = build_runtime_state_json(rt.get());
    const double ms = ms_since(t0);
    EXPECT_GE(ms, 195.0);
    EXPECT_LT(ms, 2000.0);  // the 200 ms limit, with room for a loaded machine
    EXPECT_EQ(state_test::status_of(doc), "timed_out_engine_hung");
    EXPECT_EQ(state_test::safepoint_of(doc), "cached");
    // With no engine answer, the default document is used, and it shows a started engine that is
    // not suspended and has no request as running.
    EXPECT_EQ(state_test::phase_of(doc), "running");
    EXPECT_EQ(at(doc, {"schema"}), "qvbrantel.engine_state.v1");
    EXPECT_FALSE(locked(rt.get(), [](SharedState& s) { return s.state_doc_wanted; }));
  }
  // The hung engine still steps and stops.
  EXPECT_EQ(runtime_step(rt.get(), 0.05), 1);
  EXPECT_EQ(runtime_stop(rt.get()), 0);
}

TEST(StateDocument, StoppedEngineIsOfflineWithItsLastDocument) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, idle_script);
  ASSERT_EQ(runtime_start(rt.get()), 0);
  ASSERT_EQ(runtime_stop(rt.get()), 0);
  const Json doc = build_runtime_state_json(rt.get());
  // A stopped engine reads as offline, but the document the run left behind is used, patched to
  // the halted phase.
  EXPECT_EQ(state_test::status_of(doc), "offline");
  EXPECT_EQ(state_test::safepoint_of(doc), "cached");
  EXPECT_EQ(state_test::phase_of(doc), "halted");
  EXPECT_EQ(at(doc, {"game"}), 0);  // the document the run left at its end
}

TEST(StateDocument, ManyHostThreadsAskWhileTheHostSteps) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, idle_script);
  ASSERT_EQ(runtime_start(rt.get()), 0);
  std::atomic<int> answered{0};
  std::vector<std::thread> askers;
  // Three threads ask eight times each while the main thread steps, so all 24 asks must be
  // answered at a safepoint, none from the cache or by timeout.
  for (int t = 0; t < 3; ++t) {
    askers.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        const Json doc = build_runtime_state_json(rt.get());
        if (state_test::status_of(doc) == "ok" && state_test::safepoint_of(doc) == "poll_hook") {
          answered++;
        } else {
          ADD_FAILURE() << doc.dump();
        }
      }
    });
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(runtime_step(rt.get(), 1.0 / 60.0), 1);
  for (auto& t : askers) t.join();
  EXPECT_EQ(answered, 24);
  EXPECT_EQ(runtime_stop(rt.get()), 0);
}

namespace {
// Holds the result of an ask made from the log callback; ms stays -1 if no ask happened.
struct CallbackAsk {
  QVTessel3Runtime* rt = nullptr;
  std::string status;
  std::string safepoint;
  double ms = -1;
};
void ask_from_callback(void* user, int32_t level, const char* text) {
  auto* a = static_cast<CallbackAsk*>(user);
  // Only a level-0 "ask" line triggers an ask. The null check matters because rt is filled in only
  // after the runtime has been made.
  if (level != 0 || std::string_view(text) != "ask" || !a->rt) return;
  const auto t0 = std::chrono::steady_clock::now();
  const Json doc = build_runtime_state_json(a->rt);
  a->ms = ms_since(t0);
  a->status = state_test::status_of(doc);
  a->safepoint = state_test::safepoint_of(doc);
}
}  // namespace

TEST(StateDocument, AskedOnTheWorkerItselfAnswersFromTheCache) {
  // The log step calls the callback on the worker thread, so the ask comes from the thread that
  // would have to answer it. It is answered from the cache at once instead of waiting out the
  // limit.
  auto record = std::make_shared<FakeRecord>();
  CallbackAsk ask;
  auto rt = fixtures::fake_runtime(
      record,
      [](int, const GameIdentity&) {
        return std::vector<FakeStep>{fixtures::sleep_step(16), fixtures::log_step("ask"), fixtures::sleep_step(16)};
      },
      0, ask_from_callback, &ask);
  ask.rt = rt.get();
  ASSERT_EQ(runtime_start(rt.get()), 0);
  ASSERT_EQ(runtime_step(rt.get(), 0.05), 1);
  EXPECT_EQ(ask.status, "ok");
  EXPECT_EQ(ask.safepoint, "cached");
  // ms of 0 or more shows the ask happened inside the step.
  EXPECT_GE(ask.ms, 0.0);  // asked, and answered from the cache without the 200 ms wait
  EXPECT_EQ(runtime_stop(rt.get()), 0);
}
