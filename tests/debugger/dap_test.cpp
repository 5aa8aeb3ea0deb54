// The protocol front end in process: frames written into memory, requests
// from a channel the test holds, a scripted target, and the debug game.
#include <gtest/gtest.h>

#include <chrono>

#include "core/debugger/scenario_debugger.h"
#include "dap_support.h"
#include "debug_support.h"

using namespace tessel3;
using daptest::Fe;
using daptest::FakeTarget;
using daptest::request;
using json = nlohmann::json;

namespace {

// A debug state with pages 0..3; page 3 without a source name.
DebugState sample_state() {
  DebugState s;
  s.symbols_loaded = true;
  s.pages.resize(4);
  s.pages[0] = {"start.adv", {}, {{2, 2}, {3, 6}, {5, 10}, {6, 14}}};
  s.pages[1] = {"sub.adv", {}, {{1, 2}}};
  s.pages[3] = {"", {}, {{4, 20}}};
  s.variable_names = {"count", "flag"};
  return s;
}

// Handles one request text and returns the frames written.
std::vector<json> serve(Fe& fe, DebugState& s, DebugTarget& t, const std::string& text, bool* keep = nullptr) {
  // keep is false after requests that end the stopped loop (continue, next, stepIn, stepOut,
  // terminate, disconnect) and true after all others, including invalid payloads.
  const bool k = dap_handle_payload(fe.f, s, t, text);
  if (keep) *keep = k;
  return fe.take();
}

// ---- transport ------------------------------------------------------------------

TEST(DapTransport, FramesAndSequence) {
  Fe fe;
  // The seq given here is replaced by the front end's own counter.
  dap_send_message(fe.f, {{"type", "event"}, {"event", "a"}, {"seq", 99}});
  // A non-object goes out unchanged but still takes a sequence number, so the next message gets 3.
  dap_send_message(fe.f, json::array({1, 2}));
  dap_send_message(fe.f, {{"type", "event"}, {"event", "b"}});
  const std::string bytes = fe.out->bytes;
  auto frames = fe.take();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]["seq"], 1);  // replaced
  EXPECT_EQ(frames[1], json::array({1, 2}));
  EXPECT_EQ(frames[2]["seq"], 3);  // the array used number 2
  // Keys in byte order, compact, nothing after the text.
  EXPECT_EQ(bytes.substr(0, bytes.find("\r\n\r\n") + 4 + 36),
            "Content-Length: 36\r\n\r\n{\"event\":\"a\",\"seq\":1,\"type\":\"event\"}");

  // A 120-byte text: {"event":"x...","seq":4,"type":"event"}.
  json m = {{"type", "event"}, {"event", std::string(120 - 35, 'x')}};
  dap_send_message(fe.f, m);
  const std::string one = fe.out->bytes;
  EXPECT_EQ(one.rfind("Content-Length: 120\r\n\r\n", 0), 0u);
  EXPECT_EQ(one.size(), std::string("Content-Length: 120\r\n\r\n").size() + 120);
  fe.take();

  // Bytes, not characters; invalid UTF-8 becomes U+FFFD instead of throwing.
  dap_send_message(fe.f, {{"type", "event"}, {"event", "\xe3\x81\x82"}});
  // Three text bytes plus the 35-byte rest give 38: the length counts UTF-8 bytes, not characters.
  EXPECT_EQ(fe.out->bytes.rfind("Content-Length: 38\r\n", 0), 0u) << fe.out->bytes;
  fe.take();
  // Each invalid byte is replaced by one U+FFFD, whose three UTF-8 bytes appear in the expected
  // text.
  dap_send_message(fe.f, {{"type", "event"}, {"event", std::string("bad \xff\xfe name")}});
  auto bad = fe.take();
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0]["event"], "bad \xef\xbf\xbd\xef\xbf\xbd name");

  // A failing writer: dropped, the counter moves on.
  fe.out->fail = true;
  // The failed send still used seq 7, so the next message gets 8.
  dap_send_message(fe.f, {{"type", "event"}});
  fe.out->fail = false;
  dap_send_message(fe.f, {{"type", "event"}});
  EXPECT_EQ(fe.take()[0]["seq"], 8);
}

TEST(DapTransport, PayloadChecks) {
  Fe fe;
  DebugState s;
  FakeTarget t;
  const std::string threads = request("threads");
  // With 126 arrays inside "arguments", the outer object makes 127 nesting levels and the request
  // is answered; one more level is reported as invalid JSON.
  std::string nested = "{\"type\":\"request\",\"seq\":1,\"command\":\"threads\",\"arguments\":";
  const struct {
    std::string text;
    bool answered;
    bool invalid;
  } cases[] = {
      {threads + "\n", true, false},
      {threads + " \t\r\n", true, false},
      {threads + "x", false, true},
      {"{\"type\":\"Request\",\"command\":\"threads\"}", false, false},
      {"{\"type\":\"event\",\"event\":\"stopped\"}", false, false},
      {"[1,2]", false, false},
      {"42", false, false},
      {"", false, true},
      {"{\"type\":\"request\",\"command\":\"threads\",\"x\":\"\xff\"}", false, true},
      {nested + std::string(126, '[') + std::string(126, ']') + "}", true, false},
      {nested + std::string(127, '[') + std::string(127, ']') + "}", false, true},
      {std::string(100000, '['), false, true},
  };
  for (const auto& c : cases) {
    // stderr is captured per case, so each error line is matched to its own input.
    testing::internal::CaptureStderr();
    bool keep = false;
    auto frames = serve(fe, s, t, c.text, &keep);
    const std::string err = testing::internal::GetCapturedStderr();
    // No payload, however malformed, ends the loop.
    EXPECT_TRUE(keep);
    EXPECT_EQ(frames.size(), c.answered ? 1u : 0u) << c.text.substr(0, 80);
    EXPECT_EQ(err, c.invalid ? "Debug Adapter Protocol error: invalid JSON payload\n" : "") << c.text.substr(0, 80);
  }
}

TEST(DapTransport, BacklogEndMarkerAndChannel) {
  Fe fe;
  fe.f.backlog = {"first"};
  fe.sender.send(std::string("second"));
  // The end marker sits between two texts; "never" stays queued behind it.
  fe.sender.send(std::nullopt);
  fe.sender.send(std::string("never"));
  // The backlog is drained before the channel is read.
  auto p = dap_next_payload(fe.f);
  EXPECT_EQ(p.kind, DapPayload::Kind::Text);
  EXPECT_EQ(p.text, "first");
  EXPECT_EQ(dap_next_payload(fe.f).text, "second");
  EXPECT_EQ(dap_next_payload(fe.f).kind, DapPayload::Kind::End);
  fe.f.disconnected = true;
  fe.f.backlog = {"later"};
  EXPECT_EQ(dap_next_payload(fe.f).text, "later");
  // The disconnected flag stops channel reads but not the backlog; with both unavailable the
  // result is None.
  EXPECT_EQ(dap_next_payload(fe.f).kind, DapPayload::Kind::None);
  // The channel was never read again.
  fe.f.disconnected = false;
  EXPECT_EQ(dap_next_payload(fe.f).text, "never");
  // Senders gone: the non-blocking receive reads that as nothing.
  fe.sender.reset();
  // The non-blocking receive reports senders gone as None, not as End.
  EXPECT_EQ(dap_next_payload(fe.f).kind, DapPayload::Kind::None);
}

// ---- requests --------------------------------------------------------------------

TEST(DapRequests, EnvelopeAndUnknownCommands) {
  Fe fe;
  DebugState s = sample_state();
  FakeTarget t;
  // A non-number seq is echoed unchanged as request_seq, and a missing seq is echoed as 0.
  auto r = serve(fe, s, t, R"({"type":"request","seq":"x","command":"threads"})");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["request_seq"], "x");
  EXPECT_EQ(r[0]["body"]["threads"], json::parse(R"([{"id":1,"name":"main thread"}])"));
  r = serve(fe, s, t, R"({"type":"request","command":"threads"})");
  EXPECT_EQ(r[0]["request_seq"], 0);

  const struct {
    std::string text;
    std::string command;
  } unknown[] = {
      {R"({"type":"request","seq":2,"command":"Threads"})", "Threads"},
      {R"({"type":"request","seq":2,"command":7})", ""},
      {R"({"type":"request","seq":2})", ""},
  };
  // Matching is case-sensitive ("Threads" is unknown), and a non-string or missing command is
  // reported with an empty name; each still gets a failed response and keeps the loop running.
  for (const auto& u : unknown) {
    testing::internal::CaptureStderr();
    bool keep = false;
    r = serve(fe, s, t, u.text, &keep);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown command '" + u.command + "'\n");
    EXPECT_TRUE(keep);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["command"], u.command);
    EXPECT_EQ(r[0]["success"], false);
    EXPECT_EQ(r[0]["message"], "Unknown command " + u.command);
    EXPECT_FALSE(r[0].contains("body"));
  }
  // The front end's command table has 18 entries.
  EXPECT_EQ(dap_commands().size(), 18u);
}

TEST(DapRequests, ResultsAndEffects) {
  const struct {
    const char* command;
    bool keep;
  } table[] = {{"initialize", true}, {"configurationDone", true}, {"threads", true},  {"scopes", true},
               {"pause", true},      {"quorrel.palette", true},   {"continue", false}, {"next", false},
               {"stepIn", false},    {"stepOut", false},          {"terminate", false}, {"disconnect", false}};
  // A fresh front end, state and target per row, so no row depends on what an earlier one changed.
  for (const auto& row : table) {
    Fe fe;
    DebugState s = sample_state();
    FakeTarget t;
    bool keep = true;
    auto r = serve(fe, s, t, request(row.command), &keep);
    EXPECT_EQ(keep, row.keep) << row.command;
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0]["success"], true) << row.command;
  }
  Fe fe;
  DebugState s = sample_state();
  FakeTarget t;
  // initialize: the capabilities, no "initialized".
  auto r = serve(fe, s, t, request("initialize"));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["body"], json::parse(R"({"supportsConfigurationDoneRequest":true,"supportsEvaluateForHovers":true,
    "supportsSetVariable":true,"supportsTerminateRequest":true})"));
  r = serve(fe, s, t, request("continue"));
  EXPECT_EQ(r[0]["body"], json::parse(R"({"allThreadsContinued":true})"));
  // pause, then stepIn from a known line.
  s.step_mode = step::Exception{"x"};
  serve(fe, s, t, request("pause"));
  EXPECT_TRUE(step_mode_is<step::Pause>(s.step_mode));
  t.page_ = 0;
  t.cmd_ = 7;
  serve(fe, s, t, request("stepIn"));
  EXPECT_TRUE(step_mode_is<step::Step>(s.step_mode));
  EXPECT_EQ(s.step_origin_line, 3);
  serve(fe, s, t, request("next"));
  EXPECT_TRUE(step_mode_is<step::Next>(s.step_mode));
  // terminate: response then one terminated event; a second sends the response only.
  r = serve(fe, s, t, request("terminate"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1]["event"], "terminated");
  EXPECT_EQ(serve(fe, s, t, request("terminate")).size(), 1u);
  // Both terminate requests reach the target, though only the first sends the terminated event.
  EXPECT_EQ(t.quits, 2);
  // disconnect: no event, the flag for the launcher.
  r = serve(fe, s, t, request("disconnect"));
  EXPECT_EQ(r.size(), 1u);
  EXPECT_TRUE(fe.f.disconnect_requested);
  // palette: 256 words and the version.
  t.pal[1] = 0x123456;
  // The response reports the front end's palette_version unchanged; it is not incremented here.
  fe.f.palette_version = 5;
  r = serve(fe, s, t, request("quorrel.palette"));
  EXPECT_EQ(r[0]["body"]["palette"].size(), 256u);
  EXPECT_EQ(r[0]["body"]["palette"][1], 0x123456);
  EXPECT_EQ(r[0]["body"]["version"], 5);
}

TEST(DapRequests, Launch) {
  Fe fe;
  FakeTarget t;
  DebugState none;
  // Without symbols: refused, unless noDebug.
  auto r = serve(fe, none, t, request("launch", {{"stopOnEntry", true}}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["success"], false);
  EXPECT_EQ(r[0]["message"], "tessel3: Cannot load debug symbols");
  // A refused launch leaves the step mode as it was.
  EXPECT_TRUE(step_mode_is<step::Run>(none.step_mode));
  // With noDebug the launch succeeds without symbols, marks the front end configured and ignores
  // srcDir.
  r = serve(fe, none, t, request("launch", {{"noDebug", true}, {"srcDir", "/x"}}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["success"], true);
  EXPECT_TRUE(fe.f.configured);
  EXPECT_EQ(fe.f.source_folder, "");

  DebugState s = sample_state();
  r = serve(fe, s, t, request("launch", {{"srcDir", "/src"}, {"stopOnEntry", true}}));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["success"], true);
  // seq 4: the three launch responses so far took 1 to 3, and the initialized event follows its
  // response.
  EXPECT_EQ(r[1], json::parse(R"({"event":"initialized","seq":4,"type":"event"})"));
  EXPECT_EQ(fe.f.source_folder, "/src");
  EXPECT_TRUE(step_mode_is<step::StopOnEntry>(s.step_mode));
  // "stopOnEntry" must be the boolean true.
  s.step_mode = step::Run{};
  // stopOnEntry 1 is not the boolean true, so the mode stays Run, and an empty srcDir clears the
  // folder.
  serve(fe, s, t, request("launch", {{"stopOnEntry", 1}, {"srcDir", ""}}));
  EXPECT_TRUE(step_mode_is<step::Run>(s.step_mode));
  EXPECT_EQ(fe.f.source_folder, "");
}

TEST(DapRequests, EvaluateAndSource) {
  Fe fe;
  DebugState s = sample_state();
  FakeTarget t;
  t.vars[0] = 3;
  t.strings[1] = "hi";
  const struct {
    json expression;
    bool ok;
    const char* result;
  } cases[] = {{"count == 3", true, "1"}, {"count", true, "3"},          {"-5", true, "-5"},
               {"str[2]", true, "\"hi\""},  {"== ==", false, nullptr},     {"", false, nullptr},
               {7, false, nullptr},       {"nosuch", false, nullptr}};
  for (const auto& c : cases) {
    // "str[2]" reads strings[1], so string indices in expressions start at 1. A non-string
    // expression, such as 7, fails with the same message as bad syntax.
    auto r = serve(fe, s, t, request("evaluate", {{"expression", c.expression}}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["success"], c.ok) << c.expression;
    if (c.ok) {
      EXPECT_EQ(r[0]["body"]["result"], c.result);
      EXPECT_EQ(r[0]["body"]["variablesReference"], 0);
    } else {
      EXPECT_EQ(r[0]["message"], "Invalid expression");
    }
  }
  // With no source folder the source has no "path"; with one, the path is folder + "/" + name.
  EXPECT_EQ(dap_source(fe.f, "a.adv"), json::parse(R"({"name":"a.adv","sourceReference":0})"));
  fe.f.source_folder = "F";
  EXPECT_EQ(dap_source(fe.f, "a.adv")["path"], "F/a.adv");
  EXPECT_EQ(dap_value_to_string(DebugValue{int32_t(-7)}), "-7");
  // Strings are wrapped in quotes without escaping inner quotes.
  EXPECT_EQ(dap_value_to_string(DebugValue{std::string("a\"b")}), "\"a\"b\"");
}

TEST(DapRequests, SourceNameFromPath) {
  const struct {
    json source;
    const char* name;
  } cases[] = {
      {{{"name", "x.adv"}, {"path", "/p/y.adv"}}, "x.adv"},
      {{{"name", ""}, {"path", "/p/y.adv"}}, ""},
      {{{"path", "/p/y.adv"}}, "y.adv"},
      {{{"path", "/p/y.adv/"}}, "y.adv"},
      {{{"path", "/p/y.adv/./"}}, "y.adv"},
      {{{"path", "a//b"}}, "b"},
      {{{"path", "/p/.."}}, ""},
      {{{"path", "."}}, ""},
      {{{"path", "/"}}, ""},
      {{{"path", ""}}, ""},
      {{{"path", 3}}, ""},
      {json::array(), ""},
  };
  // A "name" key wins even when empty. Otherwise the last path component counts after trailing "/"
  // and "." are dropped; ".", "..", "/", an empty path, a non-string path or a non-object all give
  // "".
  for (const auto& c : cases) EXPECT_EQ(dap_source_name(c.source), c.name) << c.source;
}

TEST(DapRequests, SetBreakpointsOnTheDebugGame) {
  dbgtest::World w(3, false);
  Fe fe;
  auto t = w.target();
  DebugState& s = w.state();
  fe.f.source_folder = "/src";
  // Capitals match; line 12 moves to 13; 99 has no line; a bad element counts as line 0.
  auto r = serve(fe, s, t,
                 request("setBreakpoints", {{"source", {{"name", "START.ADV"}}},
                                            {"breakpoints", json::parse(R"([{"line":12,"condition":"  count == 5 "},
                                              {"line":99},{"line":4294967298},"x"])")}}));
  ASSERT_EQ(r.size(), 1u);
  const json& b = r[0]["body"]["breakpoints"];
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0], json::parse(R"({"id":1,"verified":true,"line":13,
    "source":{"name":"START.ADV","path":"/src/START.ADV","sourceReference":0}})"));
  // The condition is stored with its surrounding spaces trimmed.
  EXPECT_EQ(s.breakpoints.at({0, w.addr(0, 13)}).condition, "count == 5");
  EXPECT_EQ(b[1], json::parse(R"({"verified":false,"message":"no line 99 in file START.ADV"})"));
  EXPECT_EQ(b[2]["line"], 2);  // low 32 bits of 4294967298
  EXPECT_EQ(b[3]["line"], 2);  // line 0 moves to the first command: the same breakpoint
  EXPECT_EQ(b[3]["id"], b[2]["id"]);
  EXPECT_EQ(s.breakpoints.size(), 2u);

  // A second request for the page replaces them all; an unknown name removes nothing.
  r = serve(fe, s, t,
            request("setBreakpoints", {{"source", {{"name", "nosuch.adv"}}}, {"breakpoints", json::parse(R"([{"line":1}])")}}));
  EXPECT_EQ(r[0]["body"]["breakpoints"][0],
            json::parse(R"({"verified":false,"message":"no source file named nosuch.adv"})"));
  EXPECT_EQ(s.breakpoints.size(), 2u);
  // Only the last component of the path names the page, and capitals do not matter; with no
  // "breakpoints" array every breakpoint on that page is cleared.
  r = serve(fe, s, t, request("setBreakpoints", {{"source", {{"path", "/elsewhere/start.adv"}}}}));
  EXPECT_EQ(r[0]["body"]["breakpoints"], json::array());
  EXPECT_TRUE(s.breakpoints.empty());
  EXPECT_NE(w.byte(0, w.addr(0, 13)), 0x0F);
}

// ---- events and the stopped loop ---------------------------------------------------

TEST(DapEvents, StopReasons) {
  const struct {
    StepMode mode;
    int32_t arg;
    json body;
  } cases[] = {
      {step::Run{}, 0, json::parse(R"({"reason":"unknown"})")},
      {step::StopOnEntry{}, 0, json::parse(R"({"reason":"entry"})")},
      {step::Next{}, 0, json::parse(R"({"reason":"step"})")},
      {step::Step{}, 0, json::parse(R"({"reason":"step"})")},
      {step::Pause{}, 0, json::parse(R"({"reason":"pause"})")},
      {step::Breakpoint{3}, 3, json::parse(R"({"reason":"breakpoint","hitBreakpointIds":[3]})")},
      {step::Breakpoint{0}, 4, json::parse(R"({"reason":"breakpoint","hitBreakpointIds":[4]})")},
      {step::Breakpoint{0}, 0, json::parse(R"({"reason":"breakpoint"})")},
      {step::Exception{"Label stack underflow"}, 0, json::parse(R"({"reason":"exception","text":"Label stack underflow"})")},
      {step::Exception{""}, 0, json::parse(R"({"reason":"exception"})")},
  };
  for (const auto& c : cases) {
    Fe fe;
    DebugState s = sample_state();
    FakeTarget t;
    s.step_mode = c.mode;
    // A queued continue lets dap_stopped answer it and return instead of waiting for input.
    fe.f.backlog = {request("continue")};
    dap_stopped(fe.f, s, t, c.arg, {});
    auto r = fe.take();
    ASSERT_EQ(r.size(), 2u);
    json body = c.body;
    body["threadId"] = 1;
    body["allThreadsStopped"] = true;
    EXPECT_EQ(r[0]["event"], "stopped");
    EXPECT_EQ(r[0]["body"], body);
    EXPECT_EQ(r[1]["command"], "continue");
    // Serving continue sets the mode back to Run whatever the stop reason was.
    EXPECT_TRUE(step_mode_is<step::Run>(s.step_mode));
  }
}

TEST(DapEvents, StoppedLoopServesUntilResumed) {
  Fe fe;
  DebugState s = sample_state();
  FakeTarget t;
  int idles = 0;
  fe.f.backlog = {request("setBreakpoints", {{"source", {{"name", "start.adv"}}}}), request("stackTrace"),
                  request("scopes"), request("variables", {{"variablesReference", 1}}), request("evaluate", {{"expression", "1"}})};
  fe.sender.send(request("next"));
  fe.sender.send(request("threads"));
  // The backlog's five requests are served first, then the channel's "next" resumes; the reply
  // count is the stopped event plus these six responses.
  dap_stopped(fe.f, s, t, 0, [&](DebugTarget&) { ++idles; });
  auto r = fe.take();
  ASSERT_EQ(r.size(), 7u);
  for (size_t i = 1; i < 7; ++i) EXPECT_EQ(r[i]["success"], true) << r[i];
  EXPECT_EQ(r[6]["command"], "next");
  EXPECT_TRUE(step_mode_is<step::Next>(s.step_mode));
  // "threads" is left for later.
  EXPECT_EQ(dap_next_payload(fe.f).text, request("threads"));

  // End of input while stopped: disconnected, the program runs on; later
  // stops send their event and return at once.
  fe.sender.send(std::nullopt);
  // The end marker while stopped sets disconnected and returns without resuming through a request.
  dap_stopped(fe.f, s, t, 0, {});
  EXPECT_TRUE(fe.f.disconnected);
  dap_stopped(fe.f, s, t, 0, {});
  // Two stopped events, one from each call above, and nothing else.
  EXPECT_EQ(fe.take().size(), 2u);

  // Senders gone while waiting.
  Fe gone;
  gone.sender.reset();
  // With every sender gone, the loop also marks the front end disconnected and returns.
  dap_stopped(gone.f, s, t, 0, {});
  EXPECT_TRUE(gone.f.disconnected);
}

TEST(DapEvents, StoppedLoopNoticesQuitWithinASlice) {
  Fe fe;
  DebugState s = sample_state();
  FakeTarget t;
  int idles = 0;
  const auto start = std::chrono::steady_clock::now();
  dap_stopped(fe.f, s, t, 0, [&](DebugTarget& target) {
    // The idle callback runs between waits; setting quit on the fifth call must end the loop.
    if (++idles == 5) static_cast<FakeTarget&>(target).quit = true;
  });
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(idles, 5);
  // Five idle calls taking at least 35 ms shows the loop waits between them; the upper bound
  // checks that the quit is noticed promptly.
  EXPECT_GE(ms.count(), 35);
  EXPECT_LT(ms.count(), 1000);
  // Quit already set: only the event.
  dap_stopped(fe.f, s, t, 0, {});
  EXPECT_EQ(fe.take().size(), 2u);
}

TEST(DapEvents, OutputPaletteTerminated) {
  Fe fe;
  DebugState s = sample_state();
  fe.f.source_folder = "/s";
  dap_send_output(fe.f, s, "a\n", 0, 11);
  dap_send_output(fe.f, s, "b\n", 3, 25);
  dap_send_output(fe.f, s, "c\n", 3, 1);
  dap_send_output(fe.f, s, "d\n", 9, 1);
  dap_send_output(fe.f, s, "e\n", -1, 1);
  auto r = fe.take();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0]["body"], json::parse(R"({"output":"a\n","line":5,"source":{"name":"start.adv","path":"/s/start.adv","sourceReference":0}})"));
  EXPECT_EQ(r[1]["body"], json::parse(R"({"output":"b\n","line":4})"));
  EXPECT_EQ(r[2]["body"], json::parse(R"({"output":"c\n"})"));
  EXPECT_EQ(r[3]["body"], json::parse(R"({"output":"d\n"})"));
  EXPECT_EQ(r[4]["body"], json::parse(R"({"output":"e\n"})"));

  for (int i = 0; i < 3; ++i) dap_send_palette_changed(fe.f);
  r = fe.take();
  // Versions count 1, 2, 3, and seq 8 follows the five output events.
  EXPECT_EQ(r[2], json::parse(R"({"type":"event","event":"quorrel.paletteChanged","body":{"version":3},"seq":8})"));
  fe.f.palette_version = UINT32_MAX;
  dap_send_palette_changed(fe.f);
  // The version wraps from UINT32_MAX to 0.
  EXPECT_EQ(fe.take()[0]["body"]["version"], 0);

  dap_send_terminated(fe.f);
  dap_send_terminated(fe.f);
  r = fe.take();
  ASSERT_EQ(r.size(), 1u);
  // The second terminated call sends nothing, so only seq 10 appears after the palette event at 9.
  EXPECT_EQ(r[0], json::parse(R"({"type":"event","event":"terminated","seq":10})"));
}

// ---- stack, scopes, variables ------------------------------------------------------

TEST(DapInspection, StackTrace) {
  Fe fe;
  DebugState s = sample_state();
  FakeTarget t;
  t.page_ = 3;
  t.cmd_ = 26;
  // Callers: page 0 (line of address 0x0a -> 3), page 2 without information.
  t.frames = {{2, 7, 1}, {0, 11, 0}};
  const struct {
    json args;
    std::vector<int> ids;
  } cases[] = {
      {nullptr, {1, 2, 3}},
      {json::parse(R"({"startFrame":1,"levels":1})"), {2}},
      {json::parse(R"({"startFrame":1})"), {2, 3}},
      {json::parse(R"({"startFrame":3})"), {}},
      {json::parse(R"({"startFrame":-1,"levels":2.5})"), {1, 2, 3}},
  };
  for (const auto& c : cases) {
    auto r = serve(fe, s, t, request("stackTrace", c.args));
    std::vector<int> ids;
    for (const auto& f : r[0]["body"]["stackFrames"]) ids.push_back(f["id"]);
    EXPECT_EQ(ids, c.ids) << c.args;
    EXPECT_EQ(r[0]["body"]["totalFrames"], 3);
  }
  auto r = serve(fe, s, t, request("stackTrace"));
  const json& f = r[0]["body"]["stackFrames"];
  // Without a source name the frame is named page:address, with the address in four hex digits (26
  // becomes 001a).
  EXPECT_EQ(f[0], json::parse(R"({"id":1,"name":"3:001a","line":4,"column":0})"));
  EXPECT_EQ(f[1], json::parse(R"({"id":2,"name":"start.adv","line":5,"column":0,
    "source":{"name":"start.adv","sourceReference":0}})"));
  // Page 2 has no line table, so its line is 0 and the frame has no source.
  EXPECT_EQ(f[2], json::parse(R"({"id":3,"name":"2:0007","line":0,"column":0})"));
}

TEST(DapInspection, ScopesAndVariables) {
  Fe fe;
  DebugState s = sample_state();
  FakeTarget t;
  s.variable_names.clear();
  for (int i = 0; i < 700; ++i) s.variable_names.push_back(std::string(1, 'v').append(std::to_string(i)));
  t.vars[695] = 0xFFFF;
  t.strings[8] = "nine";
  // frameId is not checked; namedVariables is the number of variable names, and the strings scope
  // has ten entries.
  auto r = serve(fe, s, t, request("scopes", {{"frameId", 99}}));
  EXPECT_EQ(r[0]["body"], json::parse(R"({"scopes":[
    {"name":"All Variables","variablesReference":1,"namedVariables":700,"expensive":false},
    {"name":"Strings","variablesReference":2,"indexedVariables":10,"expensive":false}]})"));

  const struct {
    json args;
    bool ok;
    size_t count;
    const char* first;
  } cases[] = {
      {{{"variablesReference", 1}}, true, 700, "v0"},
      {{{"variablesReference", 1}, {"start", 690}, {"count", 20}}, true, 10, "v690"},
      {{{"variablesReference", 1}, {"start", 800}}, true, 0, nullptr},
      {{{"variablesReference", 1}, {"start", 5}, {"count", UINT64_MAX}}, true, 695, "v5"},
      {{{"variablesReference", 2}, {"start", 8}, {"count", 5}}, true, 2, "[9]"},
      {{{"variablesReference", 2}}, true, 10, "[1]"},
      {{{"variablesReference", 3}}, false, 0, nullptr},
      {{{"variablesReference", -1}}, false, 0, nullptr},
      {{{"start", 1}}, false, 0, nullptr},
      {json::object(), false, 0, nullptr},
      {json::array({1}), false, 0, nullptr},
  };
  for (const auto& c : cases) {
    r = serve(fe, s, t, request("variables", c.args));
    EXPECT_EQ(r[0]["success"], c.ok) << c.args;
    if (!c.ok) {
      EXPECT_EQ(r[0]["message"], "Invalid variables reference");
      continue;
    }
    const json& v = r[0]["body"]["variables"];
    EXPECT_EQ(v.size(), c.count) << c.args;
    if (c.first) {
      EXPECT_EQ(v[0]["name"], c.first);
    }
  }
  r = serve(fe, s, t, request("variables", {{"variablesReference", 1}, {"start", 695}, {"count", 1}}));
  // The raw 16-bit value 0xFFFF is shown as unsigned, 65535.
  EXPECT_EQ(r[0]["body"]["variables"][0], json::parse(R"({"name":"v695","value":"65535","variablesReference":0})"));
  r = serve(fe, s, t, request("variables", {{"variablesReference", 2}, {"start", 8}, {"count", 1}}));
  EXPECT_EQ(r[0]["body"]["variables"][0], json::parse(R"({"name":"[9]","value":"\"nine\"","variablesReference":0})"));
}

TEST(DapInspection, SetVariable) {
  Fe fe;
  DebugState s = sample_state();
  FakeTarget t;
  const struct {
    json args;
    const char* value;    // success: the answered value
    const char* message;  // failure
  } cases[] = {
      {{{"variablesReference", 1}, {"name", "flag"}, {"value", "0x10"}}, "16", nullptr},
      {{{"variablesReference", 1}, {"name", "count"}, {"value", "-1"}}, "65535", nullptr},
      {{{"variablesReference", 1}, {"name", "nosuch"}, {"value", "zz"}}, nullptr, "Invalid variable name"},
      {{{"variablesReference", 1}, {"name", ""}, {"value", "1"}}, nullptr, "Invalid variable name"},
      {{{"variablesReference", 1}, {"name", "count"}, {"value", "zz"}}, nullptr, "Syntax error"},
      {{{"variablesReference", 2}, {"name", "[ \n10 ]"}, {"value", "\"ten\""}}, "\"ten\"", nullptr},
      {{{"variablesReference", 2}, {"name", "[1]"}, {"value", "\"\""}}, "\"\"", nullptr},
      {{{"variablesReference", 2}, {"name", "[0]"}, {"value", "\"x\""}}, nullptr, "Invalid string index"},
      {{{"variablesReference", 2}, {"name", "[11]"}, {"value", "\"x\""}}, nullptr, "Invalid string index"},
      {{{"variablesReference", 2}, {"name", "[11]"}, {"value", "x"}}, nullptr, "Invalid string index"},
      {{{"variablesReference", 2}, {"name", "[2]"}, {"value", "x"}}, nullptr, "Syntax error"},
      {{{"variablesReference", 2}, {"name", "[2]"}, {"value", "\""}}, nullptr, "Syntax error"},
      {{{"variablesReference", 4}, {"name", "[2]"}, {"value", "\"\""}}, nullptr, "Invalid variables reference"},
      {json::object(), nullptr, "Invalid variables reference"},
  };
  // Slot 0 is overwritten by the "[1]" case with an empty string; slot 1 keeps its text because
  // every "[2]" case fails.
  t.strings[0] = "keep";
  t.strings[1] = "keep";
  for (const auto& c : cases) {
    auto r = serve(fe, s, t, request("setVariable", c.args));
    if (c.value) {
      EXPECT_EQ(r[0]["success"], true) << c.args;
      EXPECT_EQ(r[0]["body"]["value"], c.value) << c.args;
    } else {
      EXPECT_EQ(r[0]["success"], false) << c.args;
      EXPECT_EQ(r[0]["message"], c.message) << c.args;
    }
  }
  EXPECT_EQ(t.vars[1], 16);
  EXPECT_EQ(t.vars[0], 65535);
  EXPECT_EQ(t.strings[9], "ten");
  EXPECT_EQ(t.strings[0], "");
  EXPECT_EQ(t.strings[1], "keep");
}

// ---- the debugger with the protocol front end over the debug game ------------------

// The world's debugger replaced by one that speaks the protocol through `fe`.
DapFrontend& attach_dap(dbgtest::World& w, Fe& fe) {
  // The front end is moved into the new debugger, so fe.f is left moved-from and tests must use
  // the returned reference; fe.sender and fe.out stay with the test. The debug state is carried
  // over from the old debugger, and w.debugger is pointed at the new one before ownership passes
  // to the context.
  auto d = std::make_unique<ScenarioDebugger>(std::move(fe.f));
  d->debug_state = std::move(w.debugger->debug_state);
  w.debugger = d.get();
  w.ctx->debugger = std::move(d);
  return *w.debugger->dap();
}

TEST(DapDebugger, RunsTheDebugGame) {
  dbgtest::World w(3, false);
  Fe fe;
  fe.f.source_folder = "/s";
  DapFrontend& f = attach_dap(w, fe);
  ASSERT_TRUE(w.debugger->is_dap());
  // The launch is served before the first command (as the launcher does);
  // the rest waits in the channel and is served at the stops in order.
  f.backlog = {request("launch", {{"srcDir", "/s"}, {"stopOnEntry", true}}, 1)};
  with_debugger(*w.ctx, w.host, [](Debugger& d, DebugTarget& t) { d.poll(t); });
  EXPECT_TRUE(step_mode_is<step::StopOnEntry>(w.state().step_mode));
  fe.sender.send(request("setBreakpoints", {{"source", {{"name", "sub.adv"}}}, {"breakpoints", json::parse(R"([{"line":1}])")}}, 2));
  fe.sender.send(request("configurationDone", nullptr, 3));
  fe.sender.send(request("continue", nullptr, 4));
  fe.sender.send(request("continue", nullptr, 5));
  // Then, in the key wait, the program is asked to end.
  fe.sender.send(request("terminate", nullptr, 6));
  w.host.events.clear();
  auto result = w.run();
  ASSERT_TRUE(result) << result.error().message;
  auto r = fe.take();
  std::vector<std::string> seen;
  for (const auto& m : r) seen.push_back(m.contains("event") ? "event " + m["event"].get<std::string>() : m["command"].get<std::string>());
  const std::vector<std::string> expected = {"launch", "event initialized", "event stopped", "setBreakpoints",
                                             "configurationDone", "continue", "event stopped", "continue",
                                             "event output", "terminate", "event terminated"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(r[2]["body"]["reason"], "entry");
  EXPECT_EQ(r[6]["body"]["hitBreakpointIds"], json::array({1}));
  EXPECT_EQ(r[8]["body"]["output"], "Label stack underflow\n");
  EXPECT_EQ(r[8]["body"]["line"], 9);
  // Responses and events share one counter, so the frames carry seq 1 to n in write order.
  for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i]["seq"], int(i + 1));
}

// A client that steps onto breakpoint lines (and is stopped at entry on one)
// sees one stop per place: resuming runs the command under the breakpoint.
TEST(DapDebugger, SteppingOntoABreakpointStopsOnce) {
  dbgtest::World w(3, false);
  Fe fe;
  DapFrontend& f = attach_dap(w, fe);
  f.backlog = {request("launch", {{"stopOnEntry", true}}, 1)};
  with_debugger(*w.ctx, w.host, [](Debugger& d, DebugTarget& t) { d.poll(t); });
  int seq = 2;
  // Each send takes the next seq, starting from 2 after the launch.
  auto send = [&](const std::string& command, json args = nullptr) { fe.sender.send(request(command, args, seq++)); };
  send("setBreakpoints", {{"source", {{"name", "start.adv"}}}, {"breakpoints", json::parse(R"([{"line":2},{"line":3},{"line":4}])")}});
  send("configurationDone");
  send("continue");  // from the entry on line 2, itself a breakpoint line
  send("stackTrace");
  send("next");  // onto line 4, a call with a breakpoint
  send("stackTrace");
  send("stepIn");  // into the call, not onto its breakpoint again
  send("stackTrace");
  send("continue");
  send("terminate");  // served in the key wait
  w.host.events.clear();
  auto result = w.run();
  ASSERT_TRUE(result) << result.error().message;
  std::vector<std::string> seen;
  std::vector<json> stops, lines;
  for (const auto& m : fe.take()) {
    if (m.contains("event")) {
      seen.push_back("event " + m["event"].get<std::string>());
      if (m["event"] == "stopped") stops.push_back(m["body"]);
    } else {
      seen.push_back(m["command"].get<std::string>());
      if (m["command"] == "stackTrace") lines.push_back(m["body"]["stackFrames"][0]["line"]);
    }
  }
  const std::vector<std::string> expected = {
      "launch", "event initialized", "event stopped", "setBreakpoints", "configurationDone", "continue",
      "event stopped", "stackTrace", "next", "event stopped", "stackTrace", "stepIn", "event stopped",
      "stackTrace", "continue", "event output", "terminate", "event terminated"};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(stops.size(), 4u);
  EXPECT_EQ(stops[0]["reason"], "entry");
  EXPECT_EQ(stops[1]["reason"], "breakpoint");
  EXPECT_EQ(stops[1]["hitBreakpointIds"], json::array({2}));
  EXPECT_EQ(stops[2]["reason"], "step");
  EXPECT_EQ(stops[3]["reason"], "step");
  EXPECT_EQ(lines, std::vector<json>({3, 4, 13}));
  EXPECT_EQ(w.ctx->variables[0], 111);
}

}  // namespace
