// The plug-in core against a scripted runtime: the log sink, start, stop,
// destroy and last error; stepping and its host events; the lifecycle slot;
// instance creation from the host's record and settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/fake_runtime.h"
#include "fixtures/host_recorder.h"
#include "fixtures/temp_dir.h"
#include "host/android_plugin/host_json.h"
#include "host/android_plugin/instance.h"
#include "host/android_plugin/setting_values.h"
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

  // The instance is created with fixed folder roots and speed 1.0, and a null settings pointer by
  // default. Passing false gives the instance no host callbacks at all, which the drop and
  // generation tests rely on.
  explicit Harness(bool with_callbacks = true, const char* settings = nullptr) {
    config.game_root = "/games/demo";
    config.save_root = "/saves/demo";
    config.cache_root = "/cache/demo";
    config.settings_json = settings;
    config.speed = 1.0f;
    // cb is a local that dies when the constructor returns. The test
    // HostMayFreeItsCallbackBlockAfterCreate checks that the instance does not depend on this
    // block after creation.
    const HostCallbacks cb = host.callbacks();
    inst = create_plugin_instance(&config, with_callbacks ? &cb : nullptr, fake.api());
    // This discards the runtime calls recorded during creation, so each test's expected call list
    // holds only its own calls. That is why "start" alone is expected after plugin_start.
    fake.take_calls();
  }
  // PluginStop and the destroy test set inst to nullptr after destroying it, so this destructor
  // then passes nullptr.
  ~Harness() { plugin_destroy(inst); }

  // Each entry is the event name, a space and the JSON body, for example "request_exit {}".
  // Entries are in the order the recorder received them.
  std::vector<std::string> event_texts() {
    std::vector<std::string> out;
    for (const auto& e : host.events()) out.push_back(e.name + " " + e.json);
    return out;
  }
};

// This is a test-side decoder used to check the cursor pixels sent as base64. Each character adds
// 6 bits, and a byte is emitted whenever at least 8 bits are held. For "Zg==": Z=25 and g=32 give
// bits 1632 and count 12, so the byte is 1632>>4 = 102 ('f') and count drops to 4. The first '='
// then stops decoding.
std::vector<uint8_t> base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | uint32_t(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(uint8_t(bits >> count));
    }
  }
  return out;
}

// ---- log sink, start, destroy, last error ----

TEST(PluginLogSink, ForwardsEveryLineToLogAndQueuesEachWarningOnce) {
  Harness h;
  // Levels 0 to 3 all reach the host log unchanged, tagged "tessel3". Only the level 2 and 3 lines
  // become warning events, and a text already seen is queued once whatever its level.
  h.fake.log(0, "engine text");
  h.fake.log(1, "notice");
  h.fake.log(2, "first warning");
  h.fake.log(3, "first warning");
  h.fake.log(2, "second warning");
  // These six bytes hold an invalid UTF-8 sequence. The line reaches the log as is, but the
  // expected events below include no warning for it.
  h.fake.log(2, std::string("bad \xC3(", 6));
  std::vector<std::string> logged;
  for (const auto& l : h.host.logs()) {
    EXPECT_EQ(l.tag, "tessel3");
    logged.push_back(std::to_string(l.level) + " " + l.message);
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"0 engine text", "1 notice", "2 first warning", "3 first warning",
                                              "2 second warning", "2 bad \xC3("}));
  // Queued warnings reach the host only during a step. After this step the queue is empty, but the
  // seen set remains, so logging "first warning" again at the next line yields no event.
  plugin_step(h.inst, 0.016);
  h.fake.log(2, "first warning");
  plugin_step(h.inst, 0.016);
  EXPECT_EQ(h.event_texts(),
            (std::vector<std::string>{R"(warning {"code":"first warning","message":"first warning"})",
                                      R"(warning {"code":"second warning","message":"second warning"})"}));
}

TEST(PluginLogSink, SeventeenthLineWaitsForRoomAndLongLinesAreCutOnACharacter) {
  Harness h;
  for (int i = 0; i < 17; ++i) h.fake.log(2, std::string("line ").append(std::to_string(i)));
  // "é" is two bytes: 4,095 bytes of "a" put it across the 4,096-byte cut.
  const std::string long_line = std::string(4095, 'a') + "\xC3\xA9" + std::string(903, 'b');
  ASSERT_EQ(long_line.size(), 5000u);
  // take_queued_lines drains the sink's queue directly, without a step or the event callback.
  std::vector<std::string> taken = take_queued_lines(*h.inst->log_sink);
  ASSERT_EQ(taken.size(), 16u);
  EXPECT_EQ(taken.back(), "line 15");
  // The dropped line never entered the seen set, so it can come again.
  h.fake.log(2, "line 16");
  // The cut falls at 4,095 bytes rather than 4,096 so that the two-byte character is not split.
  // Logging the same line twice queues it once.
  h.fake.log(2, long_line);
  h.fake.log(2, long_line);
  taken = take_queued_lines(*h.inst->log_sink);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], "line 16");
  EXPECT_EQ(taken[1], std::string(4095, 'a'));
}

TEST(PluginLogSink, AtMostTwoHundredFiftySixDistinctLinesEver) {
  Harness h;
  size_t queued = 0;
  // The queue is drained after every line, so it never fills up. Even so, only 256 of the 300
  // distinct texts are ever queued, which shows the limit is on the seen set and not on the queue.
  for (int i = 0; i < 300; ++i) {
    h.fake.log(2, std::to_string(i) + " w");
    queued += take_queued_lines(*h.inst->log_sink).size();
  }
  EXPECT_EQ(queued, 256u);
  // A null sink is passed here; the test only needs the call to return.
  plugin_log_sink(nullptr, 3, "x");
}

TEST(PluginSlots, StartSetsStartedOnlyOnSuccess) {
  // The runtime's -1 and 0 are returned as they are. The started flag is set only for 0, and start
  // is called exactly once either way.
  for (const int32_t result : {-1, 0}) {
    Harness h;
    h.fake.start_result = result;
    EXPECT_EQ(plugin_start(h.inst), result == 0 ? 0 : -1);
    EXPECT_EQ(h.inst->is_started(), result == 0);
    EXPECT_EQ(h.fake.take_calls(), std::vector<std::string>{"start"});
  }
}

TEST(PluginSlots, ForwardingSlotsPassResultsUnchanged) {
  Harness h;
  h.fake.sync_result = -1;
  EXPECT_EQ(plugin_sync_saves(h.inst), -1);
  h.fake.text_layout_result = -2;
  uint64_t sequence = 0;
  char buf[4];
  // The runtime's -2 comes back unchanged. sequence is an out parameter that the fake sets to 1,
  // so the pointer reaches the runtime.
  EXPECT_EQ(plugin_copy_text_layout(h.inst, &sequence, buf, sizeof buf), -2);
  EXPECT_EQ(sequence, 1u);
  h.fake.last_error_text = "runtime says no";
  // plugin_last_error returns the runtime's text and adds no recorded call, which is why only two
  // calls are expected below.
  EXPECT_STREQ(plugin_last_error(h.inst), "runtime says no");
  EXPECT_EQ(h.fake.take_calls(), (std::vector<std::string>{"sync_saves", "copy_text_layout"}));
}

TEST(PluginSlots, DestroyStopsThenDestroysAndTheSinkOutlivesTheRuntime) {
  auto h = std::make_unique<Harness>();
  // The runtime logs while it is being destroyed: the sink must still be there.
  h->fake.on_destroy = [](FakeRuntime& f) { f.log(2, "late warning"); };
  // The runtime is stopped before it is destroyed. The warning logged from inside destroy still
  // reaches the host log, so the sink is released only after the runtime.
  plugin_destroy(h->inst);
  // This keeps the Harness destructor from destroying the instance a second time.
  h->inst = nullptr;
  EXPECT_EQ(h->fake.take_calls(), (std::vector<std::string>{"stop", "destroy"}));
  ASSERT_FALSE(h->host.logs().empty());
  EXPECT_EQ(h->host.logs().back().message, "late warning");
}

// ---- stepping and events ----

TEST(PluginStep, ExitIsAnnouncedOnce) {
  Harness h;
  // A step result of 0 is announced as request_exit on the first such step only. A repeat at 0
  // adds no event, while -1 is passed straight through.
  h.fake.step_result = 0;
  EXPECT_EQ(plugin_step(h.inst, 0.016), 0);
  EXPECT_EQ(plugin_step(h.inst, 0.016), 0);
  EXPECT_EQ(h.event_texts(), std::vector<std::string>{"request_exit {}"});
  h.fake.step_result = -1;
  EXPECT_EQ(plugin_step(h.inst, 0.016), -1);
  // A null instance makes the step return -1.
  EXPECT_EQ(plugin_step(nullptr, 0.016), -1);
}

TEST(PluginStep, HostRequestBodies) {
  struct Case {
    const char* document;
    const char* body;  // nullptr: no event
  };
  // A quit confirmation becomes a "confirm" body with a fixed title and message. A text prompt
  // becomes "prompt", keeps the well-typed fields and drops the others: the initial text 5, the
  // max_chars -1 and the encoding 1 are missing or empty, and the request id -2 comes out as 1.
  // Other documents pass through with their object keys sorted, and a non-object is kept as is.
  const Case cases[] = {
      {R"({"kind":"confirm_quit","request_id":7})",
       R"({"kind":"confirm","message":"Exit the game?","request_id":7,"title":"Quit Game"})"},
      {R"({"kind":"text_prompt","request_id":3,"initial_text":"Taro","max_chars":8,"max_encoded_bytes":16,"encoding":"shift_jis"})",
       R"({"encoding":"shift_jis","initial":"Taro","kind":"prompt","max_chars":8,"max_encoded_bytes":16,"message":"","request_id":3,"title":"Text Input"})"},
      {R"({"kind":"text_prompt","request_id":-2,"initial_text":5,"max_chars":-1,"encoding":1})",
       R"({"initial":"","kind":"prompt","message":"","request_id":1,"title":"Text Input"})"},
      {R"({"request_id":4,"kind":"other","b":1,"a":2})", R"({"a":2,"b":1,"kind":"other","request_id":4})"},
      {"[1,2]", "[1,2]"},
      {"not json", nullptr},  // declined instead (below)
      // Invalid UTF-8 is read with replacement characters, not dropped.
      {"{\"kind\":\"text_prompt\",\"request_id\":2,\"initial_text\":\"a\xFF\"}",
       "{\"initial\":\"a\xEF\xBF\xBD\",\"kind\":\"prompt\",\"message\":\"\",\"request_id\":2,\"title\":\"Text Input\"}"},
  };
  // Each case gets a new Harness, so no request id seen in one case affects the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    Harness h;
    h.fake.request = c.document;
    plugin_step(h.inst, 0.016);
    const auto events = h.host.events_named("host_request");
    if (!c.body) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].json, c.body);
  }
}

TEST(PluginStep, PendingPromptIsAnnouncedOnceAndANewOneAgain) {
  Harness h;
  h.fake.request = R"({"kind":"text_prompt","request_id":1})";
  h.fake.request_id = 1;
  // The same pending request with id 1 is polled on each of ten steps, but it is announced only
  // once.
  for (int i = 0; i < 10; ++i) plugin_step(h.inst, 0.016);
  EXPECT_EQ(h.host.events_named("host_request").size(), 1u);
  // Answered (the poll then finds nothing), then a new prompt.
  h.fake.request.reset();
  plugin_step(h.inst, 0.016);
  h.fake.request = R"({"kind":"text_prompt","request_id":2})";
  h.fake.request_id = 2;
  plugin_step(h.inst, 0.016);
  plugin_step(h.inst, 0.016);
  EXPECT_EQ(h.host.events_named("host_request").size(), 2u);
}

TEST(PluginStep, PromptReplacedByARestartBetweenStepsIsAnnounced) {
  Harness h;
  h.fake.request = R"({"kind":"text_prompt","request_id":1})";
  h.fake.request_id = 1;
  plugin_step(h.inst, 0.016);
  // A restart cancels the first prompt and the new run asks again before the
  // host's next step: the poll never sees the gap.
  h.fake.request = R"({"kind":"text_prompt","request_id":2})";
  h.fake.request_id = 2;
  plugin_step(h.inst, 0.016);
  const auto events = h.host.events_named("host_request");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].json.find("\"request_id\":2"), std::string::npos);
}

// A request document that does not fit the first buffer is polled again with
// twice the room, up to 64 KiB; one that still does not fit, or is not JSON,
// is declined with a warning so that the engine never waits for an answer
// the host was never asked for.
TEST(PluginStep, LongRequestDocumentsAreReadWholeOrDeclined) {
  // A document of exactly `size` bytes.
  const auto document = [](const char* kind, size_t size) {
    const std::string head = std::string(R"({"kind":")") + kind + R"(","request_id":5,"initial_text":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  // Each size is twice the one before, from 4096 up to 65536, which makes five polls at most.
  const std::vector<size_t> all_sizes = {4096, 8192, 16384, 32768, 65536};
  const struct Case {
    const char* what;
    std::string document;
    std::vector<size_t> capacities;  // the polls of the first step
    const char* warning;             // nullptr: announced, not declined
  } cases[] = {
      {"fits the first buffer", document("text_prompt", 4095), {4096}, nullptr},
      {"one doubling", document("text_prompt", 4096), {4096, 8192}, nullptr},
      {"the largest that fits", document("text_prompt", 65535), all_sizes, nullptr},
      {"one byte too many", document("text_prompt", 65536), all_sizes,
       "Text prompt 5 declined: its request document does not fit in 65536 bytes"},
      {"a quit confirmation", document("confirm_quit", 100000), all_sizes,
       "Quit confirmation 5 declined: its request document does not fit in 65536 bytes"},
      {"not JSON", "{\"kind\":\"text_prompt\",", {4096},
       "Text prompt 5 declined: its request document is not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.fake.request = c.document;
    h.fake.request_id = 5;
    plugin_step(h.inst, 0.016);
    EXPECT_EQ(h.fake.poll_capacities, c.capacities);
    const auto declines = h.fake.calls_starting("decline_request");
    if (!c.warning) {
      EXPECT_TRUE(declines.empty());
      const auto events = h.host.events_named("host_request");
      ASSERT_EQ(events.size(), 1u);
      const auto body = nlohmann::json::parse(events[0].json);
      EXPECT_EQ(body["request_id"], 5);
      EXPECT_EQ(body["initial"], nlohmann::json::parse(c.document)["initial_text"]);  // the whole text
      // The announced request stays pending in the fake, so an answer is left to the host.
      EXPECT_TRUE(h.fake.request.has_value());
      continue;
    }
    // The engine is given a decline for the same id 5, so it does not wait for an answer.
    EXPECT_EQ(declines, std::vector<std::string>{"decline_request 5"});
    EXPECT_FALSE(h.fake.request.has_value());  // the engine has its answer
    EXPECT_TRUE(h.host.events_named("host_request").empty());
    bool logged = false;
    for (const auto& l : h.host.logs()) logged = logged || (l.level == 2 && l.message == c.warning);
    EXPECT_TRUE(logged);
    // The warning reaches the host as an event with the next step; nothing
    // is polled or declined again.
    plugin_step(h.inst, 0.016);
    const nlohmann::json body = {{"code", c.warning}, {"message", c.warning}};
    EXPECT_EQ(h.event_texts(), std::vector<std::string>{"warning " + body.dump()});
    EXPECT_EQ(h.fake.calls_starting("decline_request").size(), 1u);
  }
}

TEST(PluginStep, WarningBodies) {
  Harness h;
  // A "Script fault:" line whose fault text starts with tessel3.notice.minigameMissing is sent
  // with that key as the code and a fixed message. Logging the same line again after the step adds
  // no second event.
  h.fake.log(2, "Script fault: tessel3.notice.minigameMissing (page 3)");
  h.fake.log(3, "plain error");
  plugin_step(h.inst, 0.016);
  h.fake.log(2, "Script fault: tessel3.notice.minigameMissing (page 3)");
  plugin_step(h.inst, 0.016);
  EXPECT_EQ(h.event_texts(),
            (std::vector<std::string>{
                "warning {\"code\":\"tessel3.notice.minigameMissing\",\"message\":\"ADISK.PAT is missing, so the "
                "mini-game cannot start. The game returns to its menu.\"}",
                R"(warning {"code":"plain error","message":"plain error"})"}));
}

TEST(PluginStep, WarningsWithoutAnEventCallbackAreDropped) {
  Harness h(false);
  h.fake.log(2, "lost");
  // Without an event callback the step still empties the warning queue, so warnings are lost
  // rather than kept for later.
  plugin_step(h.inst, 0.016);
  EXPECT_TRUE(take_queued_lines(*h.inst->log_sink).empty());
}

TEST(PluginStep, PointerWarpInDisplayUnits) {
  struct Case {
    const char* settings;
    int32_t width, height, logical_width, logical_height;
    uint32_t x, y;
    const char* body;
  };
  // Each coordinate is a pixel centre (plus 0.5) scaled from frame height to display height. For
  // 4:3 on 640x400 the y is 2.5*480/400 = 3.0. With no settings and logical 640x480 the y is
  // 399.5*1.2, which in float is 479.39999. Square keeps 640x400, so there is no scaling. With
  // zero sizes the value is 10.5, unscaled.
  const Case cases[] = {
      {R"({"aspect_ratio":"4:3"})", 640, 400, 640, 400, 100, 2, R"({"x":100.5,"y":3.0})"},
      {nullptr, 640, 400, 640, 480, 0, 399, R"({"x":0.5,"y":479.3999938964844})"},
      {R"({"aspect_ratio":"square"})", 640, 400, 640, 480, 639, 0, R"({"x":639.5,"y":0.5})"},
      {nullptr, 0, 0, 0, 0, 10, 10, R"({"x":10.5,"y":10.5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Harness h(true, c.settings);
    h.fake.status.width = c.width;
    h.fake.status.height = c.height;
    h.fake.status.logical_width = c.logical_width;
    h.fake.status.logical_height = c.logical_height;
    h.fake.status.pointer_x = c.x;
    h.fake.status.pointer_y = c.y;
    // Warp generation is still 0 here, so no pointer_warp event is sent.
    plugin_step(h.inst, 0.016);
    EXPECT_TRUE(h.host.events_named("pointer_warp").empty());
    // Raising the generation to 1 gives one event. The second step sees the same generation and
    // sends nothing.
    h.fake.status.warp_generation = 1;
    plugin_step(h.inst, 0.016);
    plugin_step(h.inst, 0.016);
    const auto events = h.host.events_named("pointer_warp");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].json, c.body);
  }
}

TEST(PluginStep, CursorState) {
  Harness h;
  fixtures::FakeCursor small;
  small.width = 32;
  small.height = 32;
  small.hotspot_x = 3;
  small.hotspot_y = 4;
  // The 32*32*4 = 4096 bytes encode to 4*ceil(4096/3) = 5464 base64 characters.
  for (int i = 0; i < 32 * 32 * 4; ++i) small.rgba.push_back(uint8_t(i * 7));
  h.fake.cursor = small;
  h.fake.status.cursor_present = 1;
  h.fake.status.wait_state = 1;
  // The cursor event is sent because cursor_generation changed.
  h.fake.status.cursor_generation = 1;
  plugin_step(h.inst, 0.016);
  auto events = h.host.events_named("cursor_state");
  ASSERT_EQ(events.size(), 1u);
  auto body = nlohmann::json::parse(events[0].json);
  EXPECT_EQ(body["custom"], true);
  EXPECT_EQ(body["visible"], true);
  EXPECT_EQ(body["width"], 32);
  EXPECT_EQ(body["hotspot_x"], 3);
  EXPECT_EQ(body["hotspot_y"], 4);
  const std::string b64 = body["rgba_base64"];
  EXPECT_EQ(b64.size(), 5464u);
  EXPECT_EQ(base64_decode(b64), small.rgba);

  // Too large to send: size reported, no pixels fetched.
  fixtures::FakeCursor big;
  big.width = 200;
  big.height = 200;
  big.rgba.assign(200 * 200 * 4, 1);
  h.fake.cursor = big;
  // The generation changes to 2 and wait_state drops to 0 for this second event.
  h.fake.status.wait_state = 0;
  h.fake.status.cursor_generation = 2;
  h.fake.take_calls();
  plugin_step(h.inst, 0.016);
  // A 200x200 cursor is reported with its size and custom false, and no "get_cursor buffer" call
  // fetches its pixels.
  EXPECT_TRUE(h.fake.calls_starting("get_cursor buffer").empty());
  events = h.host.events_named("cursor_state");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].json, R"({"custom":false,"height":200,"hotspot_x":0,"hotspot_y":0,"visible":false,"width":200})");

  // No cursor: the status record's hotspot.
  h.fake.cursor.reset();
  // With no cursor present, the hotspot comes from the status record and the size is 0x0.
  h.fake.status.cursor_present = 0;
  h.fake.status.cursor_hotspot_x = 5;
  h.fake.status.cursor_hotspot_y = 6;
  h.fake.status.cursor_generation = 3;
  plugin_step(h.inst, 0.016);
  events = h.host.events_named("cursor_state");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].json, R"({"custom":false,"height":0,"hotspot_x":5,"hotspot_y":6,"visible":false,"width":0})");
}

TEST(PluginStep, CopiedLinesOfAnyLengthAreDeliveredInOrder) {
  Harness h;
  const std::string long_line(5000, 'x');
  // The second line has a NUL inside its ten bytes. It is delivered with a space in place of the
  // NUL, and the 5000-byte line arrives whole. Each line is popped from the runtime's list.
  h.fake.copied_lines = {long_line, std::string("short\0line", 10)};
  plugin_step(h.inst, 0.016);
  EXPECT_EQ(h.host.texts(), (std::vector<std::string>{long_line, "short line"}));
  EXPECT_TRUE(h.fake.copied_lines.empty());
}

TEST(PluginStep, FrameTimingCountsIntervalsUpToFiveSeconds) {
  Harness h;
  // Each call sets the fake clock and the presented-frame count, then steps once.
  const auto step_at = [&](uint64_t ns, uint64_t frames) {
    h.fake.clock_ns = ns;
    h.fake.status.frames_presented = frames;
    plugin_step(h.inst, 0.016);
  };
  step_at(1'000'000'000, 1);   // first frame: no interval yet
  step_at(1'040'000'000, 3);   // 2 frames in 40 ms
  step_at(1'050'000'000, 3);   // no new frame
  step_at(1'060'000'000, 4);   // 1 frame in 20 ms (since the last frame)
  step_at(7'060'000'000, 5);   // 6 s: not counted
  const InstanceState& s = h.inst->state;
  // The counted frames are 2 plus 1 = 3, over 40 plus 20 = 60 ms. The longest per-frame time is 20
  // ms: 40 ms over 2 frames, and 20 ms measured from the last frame's instant, not from the step
  // at 1.05 s. The 6 s gap exceeds the 5 s limit, so it is skipped, though seen_frames_presented
  // still moves to 5.
  EXPECT_EQ(s.timed_frames, 3u);
  EXPECT_EQ(s.timed_ns, 60'000'000u);
  EXPECT_EQ(s.max_frame_ns, 20'000'000u);
  EXPECT_EQ(s.seen_frames_presented, 5u);
  // A pause forgets the instant: the first frame after it counts nothing.
  plugin_lifecycle(h.inst, TESSEL3_LIFECYCLE_PAUSE);
  step_at(7'070'000'000, 6);
  EXPECT_EQ(h.inst->state.timed_frames, 3u);
  step_at(7'080'000'000, 7);
  EXPECT_EQ(h.inst->state.timed_frames, 4u);
}

TEST(PluginStep, CallbacksRunWithoutAnyPluginLock) {
  Harness h;
  // Every callback calls back into slots that take the instance lock and
  // into the log sink; a lock held around a callback would deadlock here.
  int reentries = 0;
  h.host.on_callback = [&](const char* kind) {
    // Log callbacks return early so that the nested log line does not count as a re-entry or
    // recurse.
    if (std::strcmp(kind, "log") == 0) return;
    ++reentries;
    plugin_lifecycle(h.inst, TESSEL3_LIFECYCLE_AUDIO_FOCUS_LOST);
    (void)instance_aspect_mode(*h.inst);
    h.fake.log(1, "from a callback");
  };
  h.fake.step_result = 0;
  h.fake.request = R"({"kind":"confirm_quit","request_id":1})";
  h.fake.log(2, "warn");
  h.fake.status.warp_generation = 1;
  h.fake.status.cursor_generation = 1;
  h.fake.copied_lines = {"line"};
  plugin_step(h.inst, 0.016);
  // The six re-entries are request_exit, host_request, warning, pointer_warp, cursor_state and the
  // copied text, all from one step.
  EXPECT_EQ(reentries, 6);  // exit, request, warning, warp, cursor, text
}

TEST(PluginStep, GenerationsAreTrackedWithoutCallbacks) {
  Harness h(false);
  h.fake.status.warp_generation = 4;
  h.fake.status.cursor_generation = 9;
  h.fake.copied_lines = {"kept"};
  // The seen generations move to the runtime's values even without callbacks.
  plugin_step(h.inst, 0.016);
  EXPECT_EQ(h.inst->state.seen_warp_generation, 4u);
  EXPECT_EQ(h.inst->state.seen_cursor_generation, 9u);
  // Without a text callback nothing is popped.
  EXPECT_EQ(h.fake.copied_lines.size(), 1u);
}

// ---- lifecycle and stop ----

TEST(PluginLifecycle, KindsToRuntimeCalls) {
  struct Case {
    uint32_t kind;
    std::vector<std::string> calls;
  };
  // Kinds 1 and 4 resume the runtime. Kinds 2 and 3 send command 12 0, release input and suspend,
  // in that order, and also clear ctrl_held and the touch pointers. The other kinds here make no
  // runtime call, and of them only kind 6 sets the focus mute.
  const Case cases[] = {
      {1, {"set_suspended 0"}},
      {4, {"set_suspended 0"}},
      {2, {"command 12 0", "release_input", "set_suspended 1"}},
      {3, {"command 12 0", "release_input", "set_suspended 1"}},
      {5, {}},
      {6, {}},
      {7, {}},
      {99, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Harness h;
    {
      // The state is seeded under state_mutex so the test writes it the same way the instance's
      // locked code does.
      std::lock_guard lock(h.inst->state_mutex);
      h.inst->state.ctrl_held = true;
      h.inst->state.axis_keys = 3;
      h.inst->state.touch.pointers = {1, 2};
      h.inst->state.touch.finger_count = 2;
    }
    plugin_lifecycle(h.inst, c.kind);
    EXPECT_EQ(h.fake.take_calls(), c.calls);
    const bool paused = c.kind == 2 || c.kind == 3;
    EXPECT_EQ(h.inst->state.ctrl_held, !paused);
    EXPECT_EQ(h.inst->state.touch.pointers.empty(), paused);
    EXPECT_EQ(h.inst->is_focus_muted(), c.kind == 6);
  }
  // A null instance is passed here; the test only needs the call to return.
  plugin_lifecycle(nullptr, 2);
}

TEST(PluginLifecycle, FocusLostThenRegained) {
  Harness h;
  plugin_lifecycle(h.inst, TESSEL3_LIFECYCLE_AUDIO_FOCUS_LOST);
  EXPECT_TRUE(h.inst->is_focus_muted());
  plugin_lifecycle(h.inst, TESSEL3_LIFECYCLE_AUDIO_FOCUS_GAINED);
  EXPECT_FALSE(h.inst->is_focus_muted());
}

TEST(PluginStop, HaltsWithoutWaitingAndStepsStopCallingTheRuntime) {
  Harness h;
  // The halt flag is set when the call returns, and the runtime gets one request_stop.
  plugin_request_stop(h.inst);
  EXPECT_TRUE(h.inst->is_halted());
  EXPECT_EQ(h.fake.take_calls(), std::vector<std::string>{"request_stop"});
  // After a halt, steps return 0 without calling the runtime or sending events.
  EXPECT_EQ(plugin_step(h.inst, 0.016), 0);
  EXPECT_EQ(plugin_step(h.inst, 0.016), 0);
  EXPECT_TRUE(h.fake.take_calls().empty());
  EXPECT_TRUE(h.host.events().empty());
  plugin_request_stop(nullptr);
}

// ---- pure helpers ----

TEST(PluginHelpers, Base64) {
  // This is standard base64 with '=' padding to a multiple of four characters. For example, "f"
  // encodes to "Zg==" and "foob" to "Zm9vYg==".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE\xFD", "//79"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base64_encode(reinterpret_cast<const uint8_t*>(in.data()), in.size()), out);
  }
}

TEST(PluginHelpers, ViewSizeForAspect) {
  struct Case {
    int32_t fw, fh, lw, lh;
    const char* aspect;
    DisplaySize size;
  };
  // The aspect text is trimmed, including the three-byte ideographic space, and compared without
  // case. "standard" uses the logical size only when both sides are set. "square" uses the frame.
  // "4:3" turns 640x400 into 640x480, while a 512x424 frame keeps its size. A missing or negative
  // frame size counts as 640x400.
  const Case cases[] = {
      {640, 400, 640, 480, "standard", {640, 480}},
      {640, 400, 640, 480, "Standard ", {640, 480}},
      {640, 400, 640, 480, "square", {640, 400}},
      {640, 400, 640, 400, "4:3", {640, 480}},
      {640, 400, 0, 0, "4:3", {640, 480}},
      {512, 424, 512, 424, "4:3", {512, 424}},
      {512, 424, 0, 480, "standard", {512, 424}},
      {0, 0, 0, 0, "\xE3\x80\x80SQUARE\t", {640, 400}},
      {0, -3, 0, 0, "4:3", {640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aspect);
    EXPECT_EQ(view_size_for_aspect(c.fw, c.fh, c.lw, c.lh, c.aspect), c.size);
  }
}

TEST(PluginHelpers, HostJsonParser) {
  const auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
  // A nesting depth of 127 is accepted and 128 is refused. 100,000 open brackets are refused as
  // well.
  EXPECT_TRUE(parse_host_json(nested(127)));
  EXPECT_FALSE(parse_host_json(nested(128)));
  EXPECT_FALSE(parse_host_json(std::string(100000, '[')));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_host_json("[\"" + std::string(500, '[') + "\\\"{\"]"));
  EXPECT_TRUE(parse_host_json(" \n{\"a\":1}\t"));
  // Whitespace around one value is allowed. Any trailing text, a second value, an empty input,
  // invalid UTF-8 or a truncated object is refused.
  EXPECT_FALSE(parse_host_json("{\"a\":1} x"));
  EXPECT_FALSE(parse_host_json("{\"a\":1}{}"));
  EXPECT_FALSE(parse_host_json(""));
  EXPECT_FALSE(parse_host_json("\"\xFF\""));
  EXPECT_FALSE(parse_host_json("{\"a\":"));
}

TEST(PluginHelpers, SettingParsers) {
  struct Case {
    const char* json;
    std::optional<bool> b;
    std::optional<int32_t> device;
    std::optional<int32_t> mode;
  };
  // Bool accepts true and false, integers that fit int64 (0 is false, any other is true), and
  // trimmed, case-free yes/on/1 and no/off. Floats and 2^63 give nothing. Device accepts only the
  // integers 0 to 2 and names: midi, sf, gm and soundfont give 1, fm gives 0, cd and cdda give 2.
  // Mode accepts 0 to 2 and off/none, print, and clipboard/copy.
  const Case cases[] = {
      {"true", true, {}, {}},
      {"false", false, {}, {}},
      {"0", false, 0, 0},
      {"2", true, 2, 2},
      {"-1", true, {}, {}},
      {"3", true, {}, {}},
      {"9223372036854775807", true, {}, {}},
      {"9223372036854775808", {}, {}, {}},
      {"1.0", {}, {}, {}},
      {R"(" On ")", true, {}, {}},
      {R"("YES")", true, {}, {}},
      {R"("off")", false, {}, 0},
      {R"("No")", false, {}, {}},
      {R"("1")", true, {}, {}},
      {R"("maybe")", {}, {}, {}},
      {R"(" MIDI ")", {}, 1, {}},
      {R"("sf")", {}, 1, {}},
      {R"("gm")", {}, 1, {}},
      {R"("SoundFont")", {}, 1, {}},
      {R"("fm")", {}, 0, {}},
      {R"("cdda")", {}, 2, {}},
      {R"("cd")", {}, 2, {}},
      {R"("none")", {}, {}, 0},
      {R"("Print")", {}, {}, 1},
      {R"("clipboard")", {}, {}, 2},
      {R"("copy")", {}, {}, 2},
      {"null", {}, {}, {}},
      {"[1]", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto v = nlohmann::json::parse(c.json);
    EXPECT_EQ(parse_setting_bool(v), c.b);
    EXPECT_EQ(parse_setting_bgm_device(v), c.device);
    EXPECT_EQ(parse_setting_texthook_mode(v), c.mode);
  }
}

TEST(PluginHelpers, SpeedPercent) {
  // The factor times 100 is rounded, then clamped to 50 to 200. 1.234 gives 123, and 1.235f, which
  // lies just above 1.235, gives 124. Any positive factor below 0.5 gives 50. Zero, negatives,
  // infinity and NaN give nothing.
  const std::pair<float, std::optional<int32_t>> cases[] = {
      {1.0f, 100},
      {0.75f, 75},
      {1.234f, 123},
      {1.235f, 124},
      {0.2f, 50},
      {0.1f, 50},
      {3.0f, 200},
      {1e30f, 200},
      {std::numeric_limits<float>::max(), 200},
      {std::numeric_limits<float>::denorm_min(), 50},
      {0.0f, std::nullopt},
      {-0.0f, std::nullopt},
      {-1.0f, std::nullopt},
      {std::numeric_limits<float>::infinity(), std::nullopt},
      {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
  };
  for (const auto& [factor, percent] : cases) {
    SCOPED_TRACE(factor);
    EXPECT_EQ(speed_percent(factor), percent);
  }
}

TEST(PluginHelpers, SelectFontFile) {
  fixtures::TempDir dir;
  const std::string fonts = dir.join("fonts");
  dir.write("fonts/KonatuTohaba.ttf", "x");
  dir.write("fonts/ume-pmo3.ttf", "x");
  dir.write("custom.ttf", "x");
  // Konatu.ttf is made a folder here. "gothic" therefore falls back to KonatuTohaba.ttf; the
  // create test shows that a regular Konatu.ttf file is taken first.
  dir.mkdir("fonts/Konatu.ttf");  // not a regular file
  const std::optional<std::string> none;
  const std::optional<std::string> font_dir = fonts;
  const std::optional<std::string> custom = " " + dir.path() + "/custom.ttf ";
  const std::optional<std::string> missing = dir.path() + "/missing.ttf";

  // The style is trimmed and compared without case. "bundled", or no font folder, gives no file.
  EXPECT_EQ(select_font_file(font_dir, " Gothic ", none, none), fonts + "/KonatuTohaba.ttf");
  EXPECT_EQ(select_font_file(font_dir, "mincho", none, none), fonts + "/ume-pmo3.ttf");
  EXPECT_EQ(select_font_file(font_dir, "bundled", none, none), std::nullopt);
  EXPECT_EQ(select_font_file(none, "gothic", none, none), std::nullopt);
  // The first path, once trimmed, wins if it exists. If it is missing the second path is tried,
  // and if both are unusable the style decides. A path containing a NUL is skipped.
  EXPECT_EQ(select_font_file(font_dir, "gothic", custom, none), dir.path() + "/custom.ttf");
  EXPECT_EQ(select_font_file(font_dir, "gothic", missing, custom), dir.path() + "/custom.ttf");
  EXPECT_EQ(select_font_file(font_dir, "bundled", missing, missing), std::nullopt);
  EXPECT_EQ(select_font_file(font_dir, "gothic", std::string("a\0b", 3), none), fonts + "/KonatuTohaba.ttf");
}

}  // namespace
