// The debugger over the real interpreter: the breakpoint table and its
// markers, the lookups, conditions and expressions, stepping and the hooks,
// the loader's refusals, the false-block skipper and a page-cache reload.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "core/debugger/debug_expr.h"
#include "core/debugger/interrupt.h"
#include "debug_support.h"
#include "fixtures/scenario_asm.h"

using namespace tessel3;
using dbgtest::World;

namespace {

// ---- breakpoint table ---------------------------------------------------------

TEST(DebuggerBreakpoints, SetTableCases) {
  World w(3, false);
  auto t = w.target();
  DebugState& s = w.state();
  const int32_t a2 = w.addr(0, 2), a3 = w.addr(0, 3);
  // Page 0 is not loaded yet: the poke loads it and the marker lands.
  auto r1 = s.set_breakpoint(t, 0, a2, false, std::string("count == 1"));
  EXPECT_EQ(r1, std::make_pair(true, 1));
  EXPECT_EQ(w.byte(0, a2), 0x0F);
  EXPECT_EQ(s.breakpoints.at({0, a2}).saved_opcode, '!');
  // The same place again without a condition: same id, the condition stays.
  EXPECT_EQ(s.set_breakpoint(t, 0, a2, false, std::nullopt), std::make_pair(true, 1));
  EXPECT_EQ(s.breakpoints.at({0, a2}).condition, "count == 1");
  EXPECT_EQ(s.breakpoints.at({0, a2}).saved_opcode, '!');
  // ... with one: replaced.
  EXPECT_EQ(s.set_breakpoint(t, 0, a2, false, std::string("flag")), std::make_pair(true, 1));
  EXPECT_EQ(s.breakpoints.at({0, a2}).condition, "flag");
  // A temporary request at a user breakpoint returns its id unchanged.
  EXPECT_EQ(s.set_breakpoint(t, 0, a2, true, std::nullopt), std::make_pair(true, 1));
  EXPECT_EQ(s.breakpoints.at({0, a2}).condition, "flag");
  // A temporary one, then a user request there: a fresh id.
  EXPECT_EQ(s.set_breakpoint(t, 0, a3, true, std::string("ignored")), std::make_pair(true, -1));
  EXPECT_FALSE(s.breakpoints.at({0, a3}).condition);
  EXPECT_EQ(s.set_breakpoint(t, 0, a3, true, std::nullopt), std::make_pair(true, -1));
  EXPECT_EQ(s.set_breakpoint(t, 0, a3, false, std::nullopt), std::make_pair(true, 2));
  // Refusals: negative, missing page, past the end, the scenario's own 0x0F.
  const size_t len0 = w.ctx->scenario.pages[0].size();
  EXPECT_FALSE(s.set_breakpoint(t, -1, 2, false, std::nullopt).first);
  EXPECT_FALSE(s.set_breakpoint(t, 0, -2, false, std::nullopt).first);
  EXPECT_FALSE(s.set_breakpoint(t, 9, 2, false, std::nullopt).first);
  EXPECT_FALSE(s.set_breakpoint(t, 0, int32_t(len0), false, std::nullopt).first);
  w.ctx->scenario.pages[0][len0 - 1] = 0x0F;
  EXPECT_FALSE(s.set_breakpoint(t, 0, int32_t(len0 - 1), false, std::nullopt).first);
  EXPECT_EQ(w.ctx->scenario.pages[0][len0 - 1], 0x0F);
  EXPECT_EQ(s.breakpoints.size(), 2u);
  EXPECT_EQ(s.next_breakpoint_id, 3u);
  // Removing: an unknown id changes nothing; a known one restores the byte.
  EXPECT_FALSE(s.remove_breakpoint_by_id(t, 7));
  EXPECT_EQ(w.byte(0, a2), 0x0F);
  EXPECT_TRUE(s.remove_breakpoint_by_id(t, 1));
  EXPECT_EQ(w.byte(0, a2), '!');
  EXPECT_FALSE(s.remove_breakpoint_by_id(t, 1));
  // Ids are never reused.
  EXPECT_EQ(s.set_breakpoint(t, 0, a2, false, std::nullopt).second, 3);
  s.clear_page_breakpoints(t, 0);
  EXPECT_TRUE(s.breakpoints.empty());
  EXPECT_EQ(w.byte(0, a2), '!');
  EXPECT_EQ(w.byte(0, a3), '!');
}

TEST(DebuggerBreakpoints, ArmingAFreshPage) {
  DebugState s;
  Breakpoint bp;
  bp.id = 4;
  bp.page = 2;
  bp.address = 1;
  bp.saved_opcode = 'X';
  s.breakpoints[{2, 1}] = bp;
  bp.address = 3;
  s.breakpoints[{2, 3}] = bp;  // at the page end: not armed
  bp.page = 1;
  bp.address = 0;
  s.breakpoints[{1, 0}] = bp;  // another page: untouched
  std::vector<uint8_t> page = {'A', 'B', 'C'};
  s.arm_page_breakpoints(2, page);
  EXPECT_EQ(page, (std::vector<uint8_t>{'A', 0x0F, 'C'}));
  EXPECT_EQ(s.breakpoints.at({2, 1}).saved_opcode, 'B');
  // Markers still there: nothing changes.
  s.arm_page_breakpoints(2, page);
  EXPECT_EQ(s.breakpoints.at({2, 1}).saved_opcode, 'B');
  s.arm_page_breakpoints(-1, page);
  EXPECT_EQ(page, (std::vector<uint8_t>{'A', 0x0F, 'C'}));
}

TEST(DebuggerBreakpoints, LookupsAndLocations) {
  DebugState s;
  s.pages.resize(4);
  s.pages[3].source_name = "Start.ADV";
  s.pages[3].line_table = {{2, 0x10}, {4, 0x20}, {4, 0x28}, {9, 0x40}};
  s.pages[1].line_table = {{1, 0x05}};  // no source name
  struct {
    int32_t page, addr, line;
  } lines[] = {{3, 0x0F, -1}, {3, 0x10, 2}, {3, 0x27, 4}, {3, 0x28, 4}, {3, 0x1000, 9},
               {-1, 0x10, -1}, {7, 0x10, -1}, {2, 0x10, -1}};
  for (auto c : lines) EXPECT_EQ(s.line_for_address(c.page, c.addr), c.line) << c.page << ":" << c.addr;
  EXPECT_EQ(s.address_for_line(3, 1), 0x10);
  EXPECT_EQ(s.address_for_line(3, 3), 0x20);
  EXPECT_EQ(s.address_for_line(3, 4), 0x20);
  EXPECT_EQ(s.address_for_line(3, 10), std::nullopt);
  EXPECT_EQ(s.find_page_by_source_name("start.adv"), 3);
  EXPECT_EQ(s.find_page_by_source_name("start.ad"), std::nullopt);
  EXPECT_EQ(s.find_page_by_source_name(""), std::nullopt);
  EXPECT_EQ(s.format_source_location(3, 0x21), "Start.ADV:4");
  EXPECT_EQ(s.format_source_location(3, 0x0F), "3:0xf");
  EXPECT_EQ(s.format_source_location(1, 0x1a2), "1:0x1a2");
  EXPECT_EQ(s.format_source_location(3, -1), "3:0xffffffff");
}

TEST(DebuggerBreakpoints, StackFramesShowTheCallLine) {
  World w(3, false);
  auto t = w.target();
  // Into add_ten: the label call of line 4.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(interpreter_step(*w.ctx, w.host));
  w.ctx->scenario.cmd_addr = w.ctx->scenario.addr;
  ASSERT_EQ(w.ctx->scenario.cmd_addr, uint64_t(w.addr(0, 13)));
  auto frames = w.state().stack_frames(t);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].line, 13);
  EXPECT_EQ(frames[0].source_name, "start.adv");
  EXPECT_EQ(frames[1].address, w.addr(0, 5));  // the return address ...
  EXPECT_EQ(frames[1].line, 4);                // ... shows the call's line
}

// ---- expressions -----------------------------------------------------------------

TEST(DebuggerExpressions, EvaluationTable) {
  World w(3, false);
  auto t = w.target();
  DebugState& s = w.state();
  s.variable_names = {"count", "flag", "a = 1"};
  s.variable_names.resize(800);
  s.variable_names[790] = "late";
  w.ctx->variables[0] = 65535;
  w.ctx->variables[1] = 7;
  w.ctx->variables[3] = 5;
  w.ctx->string_registers[0] = {'h', 'i'};
  w.ctx->string_registers[9] = {'z'};
  using V = DebugValue;
  struct Case {
    const char* text;
    std::variant<V, std::string> want;
  } cases[] = {
      {"var[3] == 5", V(1)},
      {"VAR[3]", V(5)},
      {"Var[ 3 ]", V(5)},
      {"var3", std::string("Invalid expression: var3")},
      {"count", V(65535)},
      {"count == -1", V(0)},
      {"flag >= 7", V(1)},
      {"flag > 7", V(0)},
      {"flag != 7", V(0)},
      {"flag <= 6", V(0)},
      {"tvar[0]", V(std::string("hi"))},
      {"string[1]", V(std::string("hi"))},
      {"STR[10]", V(std::string("z"))},
      {"[1]", V(std::string("hi"))},
      {"[ 10 ]", V(std::string("z"))},
      {"tvar[10]", std::string("String index out of range: tvar[10]")},
      {"string[11]", std::string("String index out of range: string[11]")},
      {"[0]", std::string("String index out of range: [0]")},
      {"[-1]", std::string("Invalid expression: [-1]")},
      {"var[768]", std::string("Variable index out of range: var[768]")},
      {"var[767]", V(0)},
      {"\"a<b\" == \"a<b\"", V(1)},
      {"\"a<b\" != \"a<b\"", V(0)},
      {"1 < 2 < 3", std::string("Invalid expression: 2 < 3")},
      {"a = 1", V(0)},
      {"b = 1", std::string("Invalid expression: b = 1")},
      {"<= 5", std::string("Invalid expression: <= 5")},
      {"5 ==", std::string("Invalid expression: 5 ==")},
      {"\"abc\" < \"abd\"", std::string("Unsupported string comparison: <")},
      {"\"abc\" >= \"abd\"", std::string("Unsupported string comparison: >=")},
      {"var[0] == \"x\"", std::string("Type mismatch in comparison")},
      {"   ", std::string("Empty expression")},
      {"\u3000 7 \u3000", V(7)},
      {"0x10 == 16", V(1)},
      {"+16 == 16", V(1)},
      {"-0x10 == -16", V(1)},
      {"0xffffffff", V(-1)},
      {"0x", std::string("Invalid expression: 0x")},
      {"0x-1", std::string("Invalid expression: 0x-1")},
      {"\"unterminated < 3", std::string("Invalid expression: \"unterminated < 3")},
      {"\"\"", V(std::string())},
      {"\"x\"y\"", V(std::string("x\"y"))},
      {"late", std::string("Invalid expression: late")},
      {"größe<3", std::string("Invalid expression: größe")},
      {"\"é\"==\"é\"", V(1)},
  };
  for (const auto& c : cases) {
    auto got = eval_condition(s, t, c.text);
    if (const V* want = std::get_if<V>(&c.want)) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), std::get<std::string>(c.want)) << c.text;
    }
  }
  EXPECT_FALSE(debug_value_truth(V(0)));
  EXPECT_FALSE(debug_value_truth(V(std::string())));
  EXPECT_TRUE(debug_value_truth(V(-1)));
  EXPECT_TRUE(debug_value_truth(V(std::string("0"))));
}

TEST(DebuggerExpressions, IntegerLiterals) {
  struct {
    const char* text;
    std::optional<int32_t> want;
  } cases[] = {{"0", 0},           {" 42 ", 42},        {"+7", 7},           {"-7", -7},
               {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt},
               {"0x1F", 31},       {"0X1f", 31},        {"0x+1f", 31},       {"+0x10", 16},
               {"-0x80000000", INT32_MIN}, {"-0x80000001", std::nullopt}, {"0xFFFFFFFF", -1},
               {"0x100000000", std::nullopt}, {"0x", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
               {"", std::nullopt}, {"1_000", std::nullopt}, {"1 0", std::nullopt}, {"1f", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_integer_literal(c.text), c.want) << c.text;
  EXPECT_EQ(match_indexed_name("TVAR[ 3 ]", "tvar"), 3);
  EXPECT_EQ(match_indexed_name("tvar[-1]", "tvar"), std::nullopt);
  EXPECT_EQ(match_indexed_name("tvar[]", "tvar"), std::nullopt);
  EXPECT_EQ(match_indexed_name("tvar3]", "tvar"), std::nullopt);
}

// ---- debug information ---------------------------------------------------------------

TEST(DebuggerInfo, LoaderAcceptsAndRefuses) {
  auto load = [](std::string_view text) {
    return load_debug_info(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  };
  auto ok = load(R"({"variables":["count","flag"],"pages":[{"page":2,"source":"b.adv","lines":["x","y"],)"
                 R"("lineTable":[[1,2],[1,5],[2,9]]}]})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->pages.size(), 3u);
  EXPECT_EQ(ok->pages[2].source_name, "b.adv");
  EXPECT_EQ(ok->pages[2].line_table.size(), 3u);
  EXPECT_TRUE(ok->pages[0].line_table.empty());
  EXPECT_EQ(ok->variable_names[1], "flag");
  EXPECT_TRUE(load("{}"));

  std::string deep(128, '[');
  deep += std::string(128, ']');
  std::string deep_ok = "{\"x\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(load(deep_ok));
  std::string names = "{\"variables\":[";
  for (int i = 0; i < 16385; ++i) names += i ? ",\"v\"" : "\"v\"";
  names += "]}";
  const char* refused[] = {
      "",
      "[]",
      "{\"pages\":[{\"page\":-1}]}",
      "{\"pages\":[{\"page\":65536}]}",
      "{\"pages\":[{\"source\":\"a\"}]}",
      "{\"pages\":[{\"page\":0},{\"page\":0}]}",
      "{\"pages\":[{\"page\":0,\"lineTable\":[[1,5],[2,5]]}]}",
      "{\"pages\":[{\"page\":0,\"lineTable\":[[2,5],[1,6]]}]}",
      "{\"pages\":[{\"page\":0,\"lineTable\":[[-1,5]]}]}",
      "{\"pages\":[{\"page\":0,\"lineTable\":[[1,-5]]}]}",
      "{\"pages\":[{\"page\":0,\"lineTable\":[[1,2,3]]}]}",
      "{\"pages\":[{\"page\":0,\"lineTable\":[[1,3000000000]]}]}",
      "{\"pages\":[{\"page\":0,\"lines\":[1]}]}",
      "{\"variables\":[1]}",
      "{\"variables\":\"count\"}",
      "{\"pages\":[1]}",
      "{\"pages\":[{\"page\":1.5}]}",
      "{\"pages\":[",
  };
  for (const char* r : refused) EXPECT_FALSE(load(r)) << r;
  EXPECT_FALSE(load(deep));
  EXPECT_FALSE(load(names));
  std::vector<uint8_t> big(kDebugInfoMaxBytes + 1, ' ');
  EXPECT_FALSE(load_debug_info(big));

  // A refused file leaves the game without symbols.
  fixtures::TempDir dir;
  dir.write("tessel3-debug.json", "{\"pages\":[{\"page\":0,\"lineTable\":[[2,5],[1,6]]}]}");
  auto fs = gamefs_new(dir.path());
  auto r = load_debug_info_from_game(*fs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "lines of page 0 descend");
  fixtures::TempDir empty;
  auto fs2 = gamefs_new(empty.path());
  EXPECT_EQ(load_debug_info_from_game(*fs2).error(), "absent");
}

// The file read two ways: as the game folder's file and named by the
// developer (the console's and the adapter's option). Each is read whole as
// it is, refused with a reason otherwise, never waited on (a pipe is not
// read at all) and never read when it is already above the limit (sparse, so
// it costs no disk space), which both loaders tell by the same words. In the
// named loader's errors the file's path stands as "<path>".
TEST(DebuggerInfo, GameFolderAndNamedFileReads) {
  struct Case {
    const char* what;
    void (*make)(const fixtures::TempDir& dir, const std::string& path);
    const char* game_error;   // nullptr: loaded
    const char* named_error;  // nullptr: loaded
  } cases[] = {
      {"a file",
       [](const fixtures::TempDir& dir, const std::string&) {
         dir.write(kDebugInfoFileName, R"({"variables":["count"],"pages":[{"page":1,"lineTable":[[3,4]]}]})");
       },
       nullptr, nullptr},
      {"an empty file", [](const fixtures::TempDir& dir, const std::string&) { dir.write(kDebugInfoFileName, ""); },
       "not valid JSON", "not valid JSON"},
      {"a file one byte over the limit",
       [](const fixtures::TempDir& dir, const std::string& path) {
         dir.write(kDebugInfoFileName, "");
         ASSERT_EQ(::truncate(path.c_str(), off_t(kDebugInfoMaxBytes + 1)), 0);
       },
       "file larger than 64 MiB", "file larger than 64 MiB"},
      {"a folder", [](const fixtures::TempDir& dir, const std::string&) { dir.mkdir(kDebugInfoFileName); },
       "cannot read tessel3-debug.json", "cannot open <path>"},
      {"a pipe", [](const fixtures::TempDir&, const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "absent", "cannot open <path>"},
      {"nothing", [](const fixtures::TempDir&, const std::string&) {}, "absent", "cannot open <path>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir dir;
    const std::string path = dir.join(kDebugInfoFileName);
    c.make(dir, path);
    auto fs = gamefs_new(dir.path());
    const std::pair<std::expected<DebugInfo, std::string>, const char*> loads[] = {
        {load_debug_info_from_game(*fs), c.game_error}, {load_debug_info_file(path), c.named_error}};
    for (const auto& [r, error] : loads) {
      if (error) {
        ASSERT_FALSE(r);
        std::string shown = r.error();
        if (const size_t at = shown.find(path); at != std::string::npos) shown.replace(at, path.size(), "<path>");
        EXPECT_EQ(shown, error);
        continue;
      }
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->variable_names, std::vector<std::string>{"count"});
      ASSERT_EQ(r->pages.size(), 2u);
      ASSERT_EQ(r->pages[1].line_table.size(), 1u);
      EXPECT_EQ(r->pages[1].line_table[0].address, 4);
    }
  }
}

// ---- hooks and stepping --------------------------------------------------------------

TEST(DebuggerHooks, OwnerlessMarkerFailsWithItsLocation) {
  for (bool attached : {false, true}) {
    World w(3, false);
    const int32_t a = w.addr(0, 3);
    if (!attached) {
      w.ctx->debugger.reset();
      w.debugger = nullptr;
    }
    scenario_load_page(w.ctx->scenario, *w.ctx->fs, 0);
    w.ctx->scenario.pages[0][size_t(a)] = 0x0F;
    auto r = w.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("Illegal BREAKPOINT instruction [page=0 addr=", 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find("op=0x0f"), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().op, 0x0F);
    EXPECT_EQ(r.error().page, 0u);
    EXPECT_EQ(r.error().addr, uint64_t(a));
  }
}

TEST(DebuggerHooks, HeadlessBreakpointsAndConditions) {
  struct Case {
    const char* condition;  // nullptr: none
    bool stops;
  } cases[] = {{nullptr, true}, {"count == 1", true}, {"count == 2", false}, {"\"\"", false},
               {"nosuch", true}, {"tvar[1]", false}};
  for (const auto& c : cases) {
    const char* name = c.condition ? c.condition : "none";
    // Headless: the saved byte runs and the mode returns to Run.
    {
      World w(3, false);
      auto t = w.target();
      std::optional<std::string> cond;
      if (c.condition) cond = c.condition;
      ASSERT_TRUE(w.state().set_breakpoint(t, 0, w.addr(0, 3), false, cond).first);
      for (int i = 0; i < 12; ++i) ASSERT_TRUE(interpreter_step(*w.ctx, w.host)) << name;
      EXPECT_TRUE(step_mode_is<step::Run>(w.state().step_mode)) << name;
      EXPECT_EQ(w.ctx->variables[1], 7) << name;
      EXPECT_EQ(w.byte(0, w.addr(0, 3)), 0x0F) << name;
    }
    // With a console the stop shows.
    World w(3, true, {"c"});
    auto t = w.target();
    std::optional<std::string> cond;
    if (c.condition) cond = c.condition;
    w.state().set_breakpoint(t, 0, w.addr(0, 3), false, cond);
    ASSERT_TRUE(w.run());
    EXPECT_EQ(w.out(), c.stops ? "Breakpoint 1\nStopped at start.adv:3\ndbg> " : "") << name;
    EXPECT_EQ(w.ctx->variables[0], 111) << name;
  }
}

// A breakpoint on a command a variant claims: once the debugger lets the
// command run, the variant's command runs (brisk4's D, which traces its
// values), not the table's of the same letter (which notes it as not
// implemented).
TEST(DebuggerHooks, BreakpointOnAVariantCommandRunsTheVariants) {
  fixtures::PageAsm p(fixtures::ExprGen::Tes2);
  const int32_t at = int32_t(p.here());
  p.cmd('D', {1, 2, 3}).assign(1, fixtures::Expr::num(5)).raw("C");
  fixtures::TempDir dir;
  fixtures::write_scenario(dir, {p.build()});
  GameConfig config = config_default();
  config.trace = true;
  auto built = interpreter_build(std::move(config), dbgtest::identity_for(2, 36), gamefs_new(dir.path()), 7);
  ASSERT_TRUE(built) << built.error().message;
  Interpreter& ctx = **built;
  ASSERT_TRUE(ctx.brisk4);
  auto owned = std::make_unique<ScenarioDebugger>();
  DebugState& s = owned->debug_state;
  ctx.debugger = std::move(owned);
  fixtures::FakeHost host;
  InterpreterDebugTarget t(ctx, host);
  ASSERT_TRUE(s.set_breakpoint(t, 0, at, false, std::nullopt).first);
  ASSERT_EQ(ctx.scenario.pages.at(0).at(size_t(at)), 0x0F);
  VmResult r;
  for (int i = 0; i < 10 && r; ++i) r = interpreter_step(ctx, host);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("Unknown Command: 'C'", 0), 0u) << r.error().message;
  EXPECT_EQ(std::count(host.logs.begin(), host.logs.end(), "D 1,2,3:"), 1);
  EXPECT_TRUE(ctx.unimplemented.empty());
  EXPECT_EQ(ctx.variables[1], 5);
}

TEST(DebuggerHooks, StepNextFinishTranscripts) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    const char* want;
  } cases[] = {
      // next steps over the label call (line 4) and the page call (line 5).
      {"next", {"n", "", "", "", "c"},
       "Stopped at start.adv:2\ndbg> Stopped at start.adv:3\ndbg> Stopped at start.adv:4\n"
       "dbg> Stopped at start.adv:5\ndbg> Stopped at start.adv:6\ndbg> "},
      // step enters both calls.
      {"step", {"b 4", "c", "s", "s", "s", "s", "s", "c"},
       "Stopped at start.adv:2\ndbg> Breakpoint 1 at start.adv:4\ndbg> Breakpoint 1\nStopped at start.adv:4\n"
       "dbg> Stopped at start.adv:13\ndbg> Stopped at start.adv:14\ndbg> Stopped at start.adv:5\n"
       "dbg> Stopped at sub.adv:1\ndbg> Stopped at sub.adv:2\ndbg> "},
      // finish runs to the caller and stops at the next line there.
      {"finish", {"b sub.adv:1", "c", "finish", "bt", "finish"},
       "Stopped at start.adv:2\ndbg> Breakpoint 1 at sub.adv:1\ndbg> Breakpoint 1\nStopped at sub.adv:1\n"
       "dbg> Stopped at start.adv:6\ndbg> \tstart.adv:6\ndbg> "},
      // quit inside the marker hook: the stopped command never runs.
      {"quit", {"b 3", "c", "q"},
       "Stopped at start.adv:2\ndbg> Breakpoint 1 at start.adv:3\ndbg> Breakpoint 1\nStopped at start.adv:3\ndbg> "},
  };
  for (const auto& c : cases) {
    World w(3, true, c.script);
    w.stop_at_entry();
    auto r = w.run();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(w.out(), c.want) << c.name;
    EXPECT_EQ(w.reader->left(), 0u) << c.name;
    if (std::string(c.name) == "quit") {
      EXPECT_EQ(w.ctx->variables[1], 0);
    } else {
      EXPECT_EQ(w.ctx->variables[0], 111) << c.name;
    }
    // No temporary breakpoint is left behind, no marker outlives its entry.
    for (const auto& [k, bp] : w.state().breakpoints) EXPECT_GT(bp.id, 0) << c.name;
  }
}

// A stop right before a command that carries a breakpoint (the entry, or a
// step that lands there) is that breakpoint's stop: resuming runs the command
// instead of stopping at its marker again. A later arrival stops as usual.
TEST(DebuggerHooks, ResumingAtABreakpointStopsOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    const char* want;
  } cases[] = {
      // The entry stop is on a breakpoint line: continue goes on to the next one.
      {"entry", {"b 2", "b 7", "c", "c"},
       "Stopped at start.adv:2\ndbg> Breakpoint 1 at start.adv:2\ndbg> Breakpoint 2 at start.adv:7\n"
       "dbg> Breakpoint 2\nStopped at start.adv:7\ndbg> "},
      // next lands on breakpoints (line 4 is a call, stepped over through its
      // own marker); the call returns onto line 5's breakpoint, which stops
      // as a breakpoint once. Each next and the final continue move on.
      {"next", {"b 3", "b 4", "b 5", "n", "n", "n", "c"},
       "Stopped at start.adv:2\ndbg> Breakpoint 1 at start.adv:3\ndbg> Breakpoint 2 at start.adv:4\n"
       "dbg> Breakpoint 3 at start.adv:5\ndbg> Stopped at start.adv:3\ndbg> Stopped at start.adv:4\n"
       "dbg> Breakpoint 3\nStopped at start.adv:5\ndbg> "},
      // step lands on a call with a breakpoint and then enters it.
      {"step", {"b 4", "s", "s", "s", "c"},
       "Stopped at start.adv:2\ndbg> Breakpoint 1 at start.adv:4\ndbg> Stopped at start.adv:3\n"
       "dbg> Stopped at start.adv:4\ndbg> Stopped at start.adv:13\ndbg> "},
      // A breakpoint set where the program stands is passed by the resume.
      {"set here", {"n", "b 3 if flag == 0", "c"},
       "Stopped at start.adv:2\ndbg> Stopped at start.adv:3\ndbg> Breakpoint 1 at start.adv:3\ndbg> "},
  };
  for (const auto& c : cases) {
    World w(3, true, c.script);
    w.stop_at_entry();
    auto r = w.run();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(w.out(), c.want) << c.name;
    EXPECT_EQ(w.reader->left(), 0u) << c.name;
    EXPECT_EQ(w.ctx->variables[0], 111) << c.name;
    EXPECT_EQ(w.ctx->variables[1], 7) << c.name;
  }

  // The key loop (lines 10 and 11), stopped in by interrupts during the key
  // wait (at 500, 1500 and 2500 ms) and by steps. Only the command right
  // after a stop passes its breakpoint: a step stop on the goto before it had
  // a breakpoint does not let the breakpoint's first arrival (key at 2000)
  // pass; a new arrival after a step stop on it stops (4000), with its
  // condition looked at each time (false at 4500: the command runs on).
  World w(3, true, {"c", "n", "c", "b 11 if count == 111", "c", "c", "n", "c", "print count = 5", "c"});
  w.stop_at_entry();
  w.host.keys = {{1000, 0x10}, {1100, 0}, {2000, 0x10}, {2100, 0}, {3000, 0x10},
                 {3100, 0},    {4000, 0x10}, {4100, 0}, {4500, 0x10}, {4600, 0}};
  auto flag = w.debugger->console()->interrupt_requested;
  w.host.on_present = [flag, next = uint32_t(500)](fixtures::FakeHost& h) mutable {
    if (next <= 2500 && h.clock >= next) {
      flag->store(true);
      next += 1000;
    }
  };
  auto r = w.run();
  ASSERT_TRUE(r);
  EXPECT_EQ(w.out(),
            "Stopped at start.adv:2\ndbg> Stopped at start.adv:10\ndbg> Stopped at start.adv:11\n"
            "dbg> Stopped at start.adv:10\ndbg> Breakpoint 1 at start.adv:11\n"
            "dbg> Breakpoint 1\nStopped at start.adv:11\ndbg> Stopped at start.adv:10\n"
            "dbg> Stopped at start.adv:11\ndbg> Breakpoint 1\nStopped at start.adv:11\n"
            "dbg> count = 5\ndbg> ");
  EXPECT_EQ(w.reader->left(), 0u);
  EXPECT_GE(w.host.clock, 5000u);
}

TEST(DebuggerHooks, SingleStepRestoresTheCursorAndSkipsReturns) {
  World w(3, false);
  auto t = w.target();
  DebugState& s = w.state();
  // Cursor on line 9 (a label return, operand 0): nothing is planted.
  const int32_t a9 = w.addr(0, 9);
  scenario_load_page(w.ctx->scenario, *w.ctx->fs, 0);
  w.ctx->scenario.jump(uint64_t(a9));
  single_step(s, t);
  EXPECT_TRUE(s.breakpoints.empty());
  EXPECT_EQ(w.ctx->scenario.addr, uint64_t(a9));
  // Cursor past the command address (as inside a command): restored exactly.
  const int32_t a4 = w.addr(0, 4);
  w.ctx->scenario.cmd_addr = uint64_t(a4);
  w.ctx->scenario.addr = uint64_t(a4 + 1);
  s.step_origin_page = 0;
  single_step(s, t);
  EXPECT_EQ(w.ctx->scenario.addr, uint64_t(a4 + 1));
  EXPECT_EQ(w.ctx->scenario.cmd_addr, uint64_t(a4));
  ASSERT_EQ(s.breakpoints.size(), 1u);
  EXPECT_EQ(s.breakpoints.begin()->first, std::make_pair(0, w.addr(0, 5)));
  EXPECT_EQ(s.breakpoints.begin()->second.id, -1);
  // An owner-less marker at the command: nothing planted, cursor kept.
  s.remove_breakpoint_by_id(t, -1);
  w.ctx->scenario.pages[0][size_t(a4)] = 0x0F;
  w.ctx->scenario.addr = uint64_t(a4 + 2);
  single_step(s, t);
  EXPECT_TRUE(s.breakpoints.empty());
  EXPECT_EQ(w.ctx->scenario.addr, uint64_t(a4 + 2));
  EXPECT_EQ(w.ctx->scenario.cmd_addr, uint64_t(a4));
  // finish with an empty stack plants nothing.
  debugger_finish(s, t);
  EXPECT_TRUE(s.breakpoints.empty());
}

TEST(DebuggerHooks, InterruptDuringAWaitStopsInThePump) {
  World w(3, true, {"p count", "c"});
  auto flag = w.debugger->console()->interrupt_requested;
  w.host.on_present = [flag, done = false](fixtures::FakeHost& h) mutable {
    if (!done && h.clock >= 1000) {
      flag->store(true);
      done = true;
    }
  };
  auto r = w.run();
  ASSERT_TRUE(r);
  EXPECT_EQ(w.out(), "Stopped at start.adv:10\ndbg> count = 111\ndbg> ");
  EXPECT_GE(w.host.clock, 5000u);
}

TEST(DebuggerHooks, GlobalInterruptOnlyWhenAsked) {
  for (bool use : {false, true}) {
    World w(3, true, {"c"});
    w.debugger->console()->use_global_interrupt = use;
    global_interrupt_flag.store(1);
    EXPECT_EQ(w.debugger->stop_pending(), use);
    EXPECT_EQ(global_interrupt_flag.load(), 1) << "the run-loop test only reads";
    ASSERT_TRUE(w.run());
    EXPECT_EQ(w.out(), use ? "Stopped at start.adv:2\ndbg> " : "");
    EXPECT_EQ(global_interrupt_flag.load(), use ? 0 : 1);
    global_interrupt_flag.store(0);
  }
}

TEST(DebuggerHooks, EndOfInputResumesEveryStop) {
  World w(3, true, {});
  w.stop_at_entry();
  auto t = w.target();
  w.state().set_breakpoint(t, 0, w.addr(0, 7), false, std::nullopt);
  ASSERT_TRUE(w.run());
  EXPECT_EQ(w.out(), "Stopped at start.adv:2\ndbg> Breakpoint 1\nStopped at start.adv:7\ndbg> ");
  EXPECT_EQ(w.ctx->variables[0], 111);
}

// ---- the skipper and page reloads --------------------------------------------------------

TEST(DebuggerPages, BreakpointInsideATessel2FalseBlock) {
  World w(2, true, {"c"});
  auto t = w.target();
  ASSERT_TRUE(w.state().set_breakpoint(t, 0, w.addr(0, 3), false, std::nullopt).first);
  ASSERT_TRUE(w.state().set_breakpoint(t, 0, w.addr(0, 4), false, std::nullopt).first);  // the '}' itself
  ASSERT_TRUE(w.state().set_breakpoint(t, 0, w.addr(0, 5), false, std::nullopt).first);
  auto r = w.run();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(w.ctx->variables[0], 3);
  // Only the breakpoint after the block stops.
  EXPECT_EQ(w.out(), "Breakpoint 3\nStopped at start2.adv:5\ndbg> ");
}

TEST(DebuggerPages, ReloadedPagesKeepTheirBreakpoints) {
  World w(3, true, {"c", "c", "c"});
  auto t = w.target();
  DebugState& s = w.state();
  const int32_t a3 = w.addr(0, 3), a13 = w.addr(0, 13), b1 = w.addr(1, 1);
  ASSERT_TRUE(s.set_breakpoint(t, 0, a3, false, std::nullopt).first);
  ASSERT_TRUE(s.set_breakpoint(t, 0, a13, false, std::nullopt).first);
  ASSERT_TRUE(s.set_breakpoint(t, 1, b1, false, std::nullopt).first);
  // Another archive (the same game here, read afresh): the cache is emptied.
  scenario_open(w.ctx->scenario, *w.ctx->fs, "ADISK.DAT");
  scenario_load_page(w.ctx->scenario, *w.ctx->fs, 0);
  EXPECT_EQ(w.byte(0, a3), '!');
  // Removing a breakpoint writes its byte only over a marker...
  w.ctx->scenario.pages[0][size_t(a3)] = 'Q';
  ASSERT_TRUE(s.remove_breakpoint_by_id(t, 1));
  EXPECT_EQ(w.byte(0, a3), 'Q');
  w.ctx->scenario.pages[0][size_t(a3)] = '!';
  // ... and setting one plants the page's others again with fresh bytes.
  EXPECT_EQ(s.set_breakpoint(t, 0, a3, false, std::nullopt), std::make_pair(true, 4));
  EXPECT_EQ(w.byte(0, a13), 0x0F);
  EXPECT_EQ(s.breakpoints.at({0, a13}).saved_opcode, '!');
  // Page 1 is loaded later by the page call and armed then.
  auto r = w.run();
  ASSERT_TRUE(r);
  EXPECT_EQ(w.out(),
            "Breakpoint 4\nStopped at start.adv:3\ndbg> Breakpoint 2\nStopped at start.adv:13\ndbg> "
            "Breakpoint 3\nStopped at sub.adv:1\ndbg> ");
  EXPECT_EQ(w.ctx->variables[0], 111);
  EXPECT_EQ(w.ctx->variables[1], 7);
}

}  // namespace
