// The interpreter over synthetic game folders: construction, the run loop
// against the fake host, the step, the common commands and reporting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>

#include "core/config.h"
#include "core/graphics/graphics.h"
#include "core/vorn/shapes.h"
#include "core/vorn/vorn.h"
#include "fixtures/cg_encoders.h"
#include "fixtures/crc_forge.h"
#include "fixtures/dri_writer.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;
using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::FakeHost;
using fixtures::PageAsm;

namespace {

std::string numbered(const char* prefix, int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%d", prefix, i);
  return buf;
}

GameIdentity identity_for(uint8_t game, uint8_t generation) {
  GameIdentity id;
  id.game = game;
  id.generation = generation;
  id.id = "test";
  return id;
}

std::unique_ptr<Interpreter> build(const fixtures::TempDir& dir, uint8_t game, uint8_t generation,
                                   GameConfig config = config_default()) {
  auto r = interpreter_build(std::move(config), identity_for(game, generation), gamefs_new(dir.path()), 77);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? std::move(*r) : nullptr;
}

// A game folder whose scenario is the given pages.
struct TestGame {
  fixtures::TempDir dir;
  std::unique_ptr<Interpreter> ctx;
  FakeHost host;

  // `setup` writes further game files before the folder is listed.
  TestGame(const std::vector<Bytes>& pages, uint8_t game, uint8_t generation, GameConfig config = config_default(),
           const std::function<void(const fixtures::TempDir&)>& setup = {}) {
    fixtures::write_scenario(dir, pages);
    if (setup) setup(dir);
    ctx = build(dir, game, generation, std::move(config));
    // Tests inspect the sound calls the scenario makes.
    if (ctx) ctx->sound = std::make_unique<RecordingSoundManager>();
  }
  VmResult step() { return interpreter_step(*ctx, host); }
  // Steps until an error; returns it (or a note when max steps pass).
  VmError run_to_error(int max_steps = 100000) {
    for (int i = 0; i < max_steps; ++i) {
      VmResult r = step();
      if (!r) return r.error();
    }
    return VmError{std::nullopt, std::nullopt, "no error", std::nullopt};
  }
};

// ---- construction ---------------------------------------------------------

TEST(InterpBuild, InitialStateAndArchiveChoice) {
  {
    TestGame g({PageAsm(ExprGen::Tes3).raw("C").build()}, 50, 3);
    ASSERT_TRUE(g.ctx);
    Interpreter& c = *g.ctx;
    EXPECT_EQ(c.scenario.page, 0u);
    EXPECT_EQ(c.scenario.addr, 2u);
    EXPECT_EQ(c.scenario.cmd_addr, 2u);
    EXPECT_EQ(c.rng_state, 77u);
    EXPECT_EQ(c.variables.size(), 16384u);
    EXPECT_EQ(c.verb_names.size(), 128u);
    EXPECT_EQ(c.object_names.size(), 256u);
    EXPECT_EQ(c.text_colour, 15);
    EXPECT_EQ(c.window_bg_colour, 0);
    EXPECT_EQ(c.msgskip.options, 0x0E);
    EXPECT_TRUE(c.msgskip.message_read);
    EXPECT_EQ(c.text_x, c.windows[0].x1);
    EXPECT_EQ(c.text_y, c.windows[0].y1 + 2);
    EXPECT_FALSE(c.debugger);
    EXPECT_FALSE(c.safepoint_hook);
  }
  {
    TestGame g({PageAsm(ExprGen::Tes1).raw("C").build()}, 2, 1);
    ASSERT_TRUE(g.ctx);
    EXPECT_EQ(g.ctx->text_colour, 31);
    EXPECT_EQ(g.ctx->menu_bg_colour, 16);
  }
  // No archive at all.
  fixtures::TempDir empty;
  auto r = interpreter_build(config_default(), identity_for(50, 3), gamefs_new(empty.path()), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Cannot open ADISK.DAT");
  auto r67 = interpreter_build(config_default(), identity_for(67, 3), gamefs_new(empty.path()), 1);
  ASSERT_FALSE(r67.has_value());
  EXPECT_EQ(r67.error().message, "Cannot open ADISK.PAT");

  // Game 0 with only "AGAME.DAT" runs from it.
  fixtures::TempDir agame;
  fixtures::write_scenario(agame, {PageAsm(ExprGen::Tes3).raw("C").build()}, "AGAME.DAT");
  auto r0 = interpreter_build(config_default(), identity_for(0, 3), gamefs_new(agame.path()), 1);
  ASSERT_TRUE(r0.has_value()) << r0.error().message;
  EXPECT_EQ((*r0)->scenario.archive.name, "AGAME.DAT");
  // Game 52 insists on "AGAME.DAT" and does not fall back.
  fixtures::TempDir adisk;
  fixtures::write_scenario(adisk, {PageAsm(ExprGen::Tes3).raw("C").build()}, "ADISK.DAT");
  auto r52 = interpreter_build(config_default(), identity_for(52, 3), gamefs_new(adisk.path()), 1);
  ASSERT_FALSE(r52.has_value());
  EXPECT_EQ(r52.error().message, "Cannot open AGAME.DAT");
}

TEST(InterpBuild, Game67FallsBackToAListedAdiskDat) {
  // An "ADISK.DAT" whose head checksum is the game-67 row's (second checksum
  // 0) stands in for the missing "ADISK.PAT"; any other checksum does not.
  auto folder = [](fixtures::TempDir& dir, uint32_t crc) {
    fixtures::DriWriter w("ADISK.DAT");
    w.set(1, std::span<const uint8_t>(PageAsm(ExprGen::Tes3).raw("C").build()));
    auto files = w.build();
    Bytes& disk = files.at("ADISK.DAT");
    // Bytes 252-255 of the pointer sector are unused: room for the checksum.
    const Bytes head = fixtures::head_with_crc(crc, std::span<const uint8_t>(disk.data(), 252));
    std::copy(head.begin(), head.end(), disk.begin());
    fixtures::DriWriter::write_files(dir, files);
  };
  uint32_t listed = 0;
  for (const GameEntry& row : game_table())
    if (row.game == 67 && row.crc_b == 0 && row.crc_a != 0) listed = row.crc_a;
  ASSERT_NE(listed, 0u);
  fixtures::TempDir good, other;
  folder(good, listed);
  folder(other, listed ^ 1);
  auto r = interpreter_build(config_default(), identity_for(67, 3), gamefs_new(good.path()), 1);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ((*r)->scenario.archive.name, "ADISK.DAT");
  ASSERT_NE((*r)->scenario.current(), nullptr);
  EXPECT_EQ((*r)->scenario.byte_at(2), 'C');
  auto o = interpreter_build(config_default(), identity_for(67, 3), gamefs_new(other.path()), 1);
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().message, "Cannot open ADISK.PAT");
}

TEST(InterpBuild, SeedFromClock) {
  EXPECT_EQ(seed_from_clock(0, 0), 1u);  // an XOR of 0 never seeds 0
  const int64_t ns = 123'456'789;
  EXPECT_EQ(seed_from_clock(1000, ns), uint32_t(1000 * 1000 + 123) ^ uint32_t(ns));
  // Only the low 32 bits of the millisecond count are used.
  EXPECT_EQ(seed_from_clock(5'000'000'000, 0), uint32_t(5'000'000'000'000ull));
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(InterpBuild, WordListCases) {
  struct Case {
    const char* name;
    Bytes file;
    bool ok;
    std::vector<std::string> verbs, objects;  // expected leading names
  } cases[] = {
      {"0,3,2,0", fixtures::word_list({"look", "take", "talk"}, {"door", "key"}, "0,3,2,0"), true,
       {"look", "take", "talk"}, {"door", "key"}},
      {"spaces, plus, letters after field 4", fixtures::word_list({"v"}, {"o"}, " 7 ,+1 , 1,  12abc,x"), true,
       {"v"}, {"o"}},
      {"three fields", fixtures::word_list({"v"}, {}, "0,1,0"), false, {}, {}},
      {"minus", fixtures::word_list({"v"}, {}, "0,-1,0,0"), false, {}, {}},
      {"lone plus", fixtures::word_list({}, {}, "0,+,0,0"), false, {}, {}},
      {"empty field", fixtures::word_list({}, {}, "0,,0,0"), false, {}, {}},
      {"field 4 not a number", fixtures::word_list({}, {}, "0,0,0,x1"), false, {}, {}},
      {"overflow", fixtures::word_list({}, {}, "0,99999999999999999999,0,0"), false, {}, {}},
      {"bad utf-8", Bytes{'0', ',', '0', ',', '0', ',', '0', 0xFF, '\r', '\n'}, false, {}, {}},
      {"counts beyond the file", fixtures::word_list({"a"}, {}, "0,18446744073709551615,5,0"), true, {"a"}, {}},
      {"CR ends lines, LF vanishes", text_bytes("0,2,1,0\rlo\nok\r\n\ntake\rkey"), true, {"look", "take"}, {"key"}},
      {"empty file", Bytes{}, false, {}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_word_list(c.file);
    if (!c.ok) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, "AG00.DAT: parse error");
      continue;
    }
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->verbs.size(), 128u);
    ASSERT_EQ(r->objects.size(), 256u);
    for (size_t i = 0; i < c.verbs.size(); ++i) EXPECT_EQ(std::string(r->verbs[i].begin(), r->verbs[i].end()), c.verbs[i]);
    for (size_t i = 0; i < c.objects.size(); ++i)
      EXPECT_EQ(std::string(r->objects[i].begin(), r->objects[i].end()), c.objects[i]);
  }

  // 200 verbs: the ones past 128 are read and dropped; objects follow line 201.
  std::vector<std::string> verbs;
  for (int i = 0; i < 200; ++i) verbs.push_back(numbered("v", i));
  auto r = parse_word_list(fixtures::word_list(verbs, {"obj0", "obj1"}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::string(r->verbs[127].begin(), r->verbs[127].end()), "v127");
  EXPECT_EQ(std::string(r->objects[0].begin(), r->objects[0].end()), "obj0");
  EXPECT_EQ(std::string(r->objects[1].begin(), r->objects[1].end()), "obj1");

  // Construction fails on a bad list, whichever file it was.
  fixtures::TempDir game;
  fixtures::write_scenario(game, {PageAsm(ExprGen::Tes3).raw("C").build()}, "GDISK.DAT");
  game.write("GG00.DAT", fixtures::word_list({}, {}, "0,1"));
  auto b = interpreter_build(config_default(), identity_for(18, 2), gamefs_new(game.path()), 1);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().message, "AG00.DAT: parse error");
}

// A word list is read whole, so one far larger than any real list must be
// refused from its size, before a byte of it is read: reading it through
// would hold the game's start for minutes.
TEST(InterpBuild, OversizedWordListFailsTheStartAtOnce) {
  struct Case {
    const char* name;
    uint64_t size;
    bool sparse;
  } cases[] = {
      {"20 MB on one line", 20u << 20, false},
      {"4 GiB sparse", uint64_t(4) << 30, true},
      {"one byte over the limit", kWordListFileLimit + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir game;
    fixtures::write_scenario(game, {PageAsm(ExprGen::Tes3).raw("C").build()});
    const std::string path = game.path() + "/AG00.DAT";
    if (c.sparse) {
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t(c.size)), 0);
      ::close(fd);
    } else {
      Bytes line(size_t(c.size), '7');
      const std::string header = "0,0,0,";
      std::copy(header.begin(), header.end(), line.begin());
      game.write("AG00.DAT", line);
    }
    const auto start = std::chrono::steady_clock::now();
    auto b = interpreter_build(config_default(), identity_for(3, 3), gamefs_new(game.path()), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message, "AG00.DAT: word list of " + std::to_string(c.size) +
                                     " bytes is larger than the limit of 1048576 bytes");
    // Expected within milliseconds; the bound only catches a read of the file.
    EXPECT_LT(took, std::chrono::seconds(10));
  }

  // A list of exactly the limit is read: its names come through.
  fixtures::TempDir game;
  fixtures::write_scenario(game, {PageAsm(ExprGen::Tes3).raw("C").build()}, "GDISK.DAT");
  Bytes list = fixtures::word_list({"look"}, {"door"});
  list.resize(kWordListFileLimit, ' ');
  game.write("GG00.DAT", list);
  auto ok = interpreter_build(config_default(), identity_for(18, 2), gamefs_new(game.path()), 1);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ((*ok)->verb_names[0], text_bytes("look"));
  EXPECT_EQ((*ok)->object_names[0], text_bytes("door"));
  // The error names the file that was read.
  list.push_back(' ');
  game.write("GG00.DAT", list);
  auto over = interpreter_build(config_default(), identity_for(18, 2), gamefs_new(game.path()), 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "GG00.DAT: word list of 1048577 bytes is larger than the limit of 1048576 bytes");
}

TEST(InterpBuild, RefusedCensorListIsAWarningAndNoList) {
  fixtures::TempDir game;
  fixtures::write_scenario(game, {PageAsm(ExprGen::Tes3).raw("C").build()});
  game.mkdir("CENSOR");
  game.write("list.txt", "5 6");
  struct Case {
    std::string censor;
    std::vector<std::string> warnings;
    std::set<int32_t> cgs;
  } cases[] = {
      {"/dev/zero", {"Ignored censor list /dev/zero: not a regular file: /dev/zero"}, {}},
      {"censor", {"Ignored censor list censor: not a regular file: " + game.join("CENSOR")}, {}},
      {"missing.txt", {}, {}},
      {"LIST.TXT", {}, {5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.censor);
    GameConfig config = config_default();
    config.censor = c.censor;
    auto b = interpreter_build(std::move(config), identity_for(50, 3), gamefs_new(game.path()), 1);
    ASSERT_TRUE(b.has_value()) << b.error().message;
    EXPECT_EQ((*b)->warnings, c.warnings);
    EXPECT_EQ((*b)->graphics->censored_cgs, c.cgs);
  }
}

// ---- the run loop -----------------------------------------------------------

TEST(InterpRun, BusyPageOf600AssignmentsPresentsOnceThenFails) {
  PageAsm p(ExprGen::Tes3);
  for (int i = 0; i < 600; ++i) p.assign(uint32_t(i % 64), Expr::num(uint32_t(i % 50)));
  const size_t unknown_at = p.here();
  p.raw("C");
  TestGame g({p.build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  auto r = interpreter_run(*g.ctx, g.host);
  ASSERT_FALSE(r.has_value());
  char expect[128];
  std::snprintf(expect, sizeof expect, "Unknown Command: 'C' at 0:%04zx [page=0 addr=0x%04zx op=0x43]", unknown_at,
                unknown_at);
  EXPECT_EQ(r.error().message, expect);
  EXPECT_EQ(r.error().op, 0x43);
  EXPECT_EQ(g.host.presents.size(), 1u);  // after step 512
  EXPECT_EQ(g.host.clock, 10u);           // pump_and_wait(10)
  EXPECT_EQ(g.ctx->step_count, 601u);
  EXPECT_EQ(g.ctx->variables[599 % 64], 599 % 50);
  EXPECT_EQ(g.ctx->save_writes, 0u);  // a failed run saves nothing
}

TEST(InterpRun, HostQuitAndRestart) {
  for (int32_t code : {0, -2}) {
    TestGame g({PageAsm(ExprGen::Tes3).restart_page().build()}, 50, 3);
    ASSERT_TRUE(g.ctx);
    g.host.events.push_back({0, HostEvent::quit(code)});
    auto r = interpreter_run(*g.ctx, g.host);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, code);
    EXPECT_EQ(g.ctx->step_count, 512u);
  }
}

TEST(InterpRun, HaltedRunWaitsForTheHost) {
  TestGame g({PageAsm(ExprGen::Tes3).restart_page().build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  // The scenario ends without an exit code (what a quit command does).
  int calls = 0;
  g.ctx->safepoint_hook = [&calls](Interpreter& ctx, EngineHost&) {
    if (++calls == 1) {
      ctx.quit = true;
      ctx.exit_code = -1;
    }
    return false;
  };
  g.host.events.push_back({500, HostEvent::quit(-2)});
  auto r = interpreter_run(*g.ctx, g.host);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, -2);
  EXPECT_GE(g.host.clock, 500u);
  EXPECT_EQ(g.ctx->step_count, 0u);
  EXPECT_GE(g.host.presents.size(), 500u / 16);
}

TEST(InterpRun, UnfinishedTextLogLineIsHandedAtTheEnd) {
  GameConfig cfg = config_default();
  cfg.texthook = 1;  // print
  TestGame g({PageAsm(ExprGen::Tes3).quoted("abc").restart_page().build()}, 50, 3, std::move(cfg));
  ASSERT_TRUE(g.ctx);
  g.host.events.push_back({0, HostEvent::quit(0)});
  auto r = interpreter_run(*g.ctx, g.host);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(g.host.logs.empty());
  const std::string& last = g.host.logs.back();
  // Message text reaches the log in its full-width form.
  EXPECT_EQ(last.rfind("\xEF\xBD\x81\xEF\xBD\x82\xEF\xBD\x83", 0), 0u) << last;
  EXPECT_EQ(last.find('\n'), std::string::npos);
}

TEST(InterpRun, PumpAndWaitSlicesAroundSafepoints) {
  TestGame g({PageAsm(ExprGen::Tes3).raw("C").build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  // Without a hook: one sleep of the whole time, even for 0.
  pump_and_wait(*g.ctx, g.host, 0);
  EXPECT_EQ(g.host.sleeps, std::vector<uint32_t>{0});
  EXPECT_EQ(g.host.presents.size(), 1u);
  // A host that returns early while the hook keeps working: the wait is
  // sliced and still lasts the whole time.
  g.host.sleeps.clear();
  g.host.sleep_cap_ms = 7;
  g.ctx->safepoint_hook = [](Interpreter&, EngineHost&) { return true; };
  const uint32_t start = g.host.clock;
  pump_and_wait(*g.ctx, g.host, 30);
  EXPECT_EQ(g.host.clock - start, 30u);  // slices of at most 7 ms adding up to 30
  EXPECT_EQ(g.host.sleeps, (std::vector<uint32_t>{30, 23, 16, 9, 2}));
  // A hook without work ends the wait after the first slice.
  g.host.sleeps.clear();
  g.ctx->safepoint_hook = [](Interpreter&, EngineHost&) { return false; };
  pump_and_wait(*g.ctx, g.host, 30);
  EXPECT_EQ(g.host.sleeps.size(), 1u);
}

TEST(InterpRun, SafepointHookAndHostEvents) {
  TestGame g({PageAsm(ExprGen::Tes3).raw("C").build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  Interpreter& c = *g.ctx;
  EXPECT_FALSE(run_safepoint_hook(c, g.host));  // none installed

  int first = 0, second = 0;
  c.safepoint_hook = [&](Interpreter& ctx, EngineHost&) {
    ++first;
    EXPECT_FALSE(ctx.safepoint_hook);  // taken out while it runs
    ctx.safepoint_hook = [&](Interpreter&, EngineHost&) { return ++second > 0; };
    return true;
  };
  EXPECT_TRUE(run_safepoint_hook(c, g.host));
  EXPECT_TRUE(run_safepoint_hook(c, g.host));
  EXPECT_EQ(first, 2);  // the first hook is back; the one it installed is gone
  EXPECT_EQ(second, 0);

  c.text_hook.mode = 1;
  apply_host_event(c, HostEvent::make(HostEventKind::ToggleTextCopy));
  EXPECT_EQ(c.text_hook.mode, 2);
  apply_host_event(c, HostEvent::make(HostEventKind::ToggleTextCopy));
  EXPECT_EQ(c.text_hook.mode, 0);
  const bool warp = c.pointer_warp, wait = c.text_wait;
  apply_host_event(c, HostEvent::make(HostEventKind::TogglePointerWarp));
  apply_host_event(c, HostEvent::make(HostEventKind::ToggleTextWait));
  EXPECT_EQ(c.pointer_warp, !warp);
  EXPECT_EQ(c.text_wait, !wait);
  apply_host_event(c, HostEvent::make(HostEventKind::MusicDevice, 2));
  auto* rec = dynamic_cast<RecordingSoundManager*>(c.sound.get());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->calls.back(), "set_bgm_device 2");
  EXPECT_FALSE(c.quit);
  apply_host_event(c, HostEvent::quit(-2));
  EXPECT_TRUE(c.quit);
  EXPECT_EQ(c.exit_code, -2);
  EXPECT_EQ(HostEvent::quit(-2).int_arg(), -2);
}

TEST(InterpRun, WaitClickEndsOnKeyOrWheelAndSkipsReadText) {
  TestGame g({PageAsm(ExprGen::Tes3).wait_key().wait_key().raw("C").build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  g.ctx->msgskip.message_read = false;
  g.host.keys = {{100, 0x01}, {150, 0}};
  ASSERT_TRUE(g.step().has_value());
  EXPECT_GE(g.host.clock, 100u + 30);
  EXPECT_LT(g.host.clock, 250u);
  g.host.wheel = {{400, -1}};
  ASSERT_TRUE(g.step().has_value());
  EXPECT_GE(g.host.clock, 400u);
  // Skipping a read message: no wait for input, one 30 ms pump.
  TestGame s({PageAsm(ExprGen::Tes3).wait_key().raw("C").build()}, 50, 3);
  s.ctx->msgskip.skip_active = true;
  ASSERT_TRUE(s.step().has_value());
  EXPECT_EQ(s.host.clock, 30u);
  // A skip the host turns on during the wait (the message was read) ends it
  // at the next 16 ms slice, without any input.
  TestGame t({PageAsm(ExprGen::Tes3).wait_key().raw("C").build()}, 50, 3);
  t.ctx->msgskip.message_read = true;
  t.ctx->msgskip.skip_active = false;
  t.host.events = {{200, HostEvent::quit(0)}};  // only reached if the skip were ignored
  t.host.on_present = [&t](fixtures::FakeHost& h) {
    if (h.clock >= 100) t.ctx->msgskip.skip_active = true;
  };
  ASSERT_TRUE(t.step().has_value());
  EXPECT_FALSE(t.ctx->quit);
  EXPECT_GE(t.host.clock, 100u + 30);
  EXPECT_LE(t.host.clock, 100u + 16 + 30 + 16);
}

// ---- the step -----------------------------------------------------------------

TEST(InterpStep, AssignmentTargets) {
  struct Case {
    Bytes target;
    size_t var;
  } cases[] = {{{0x85}, 5}, {{0xC1, 0x02}, 258}, {{0x41, 0x02}, 258}, {{0xFF, 0xFF}, 16383}};
  for (auto& c : cases) {
    PageAsm p(ExprGen::Tes2);
    p.u8('!').raw(c.target).expr(Expr::num(1234)).raw("C");
    TestGame g({p.build()}, 50, 2);
    ASSERT_TRUE(g.step().has_value());
    EXPECT_EQ(g.ctx->variables[c.var], 1234);
  }
  // An expression error stores nothing and is located at the '!'.
  TestGame g({PageAsm(ExprGen::Tes2).raw({'!', 0x85, 0x41, 0x42, 0x7F}).build()}, 50, 2);
  auto r = g.step();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "cali: invalid expression at 0:0002 [page=0 addr=0x0002 op=0x21]");
  EXPECT_EQ(g.ctx->variables[5], 0);
}

TEST(InterpStep, CommonCommandsAndTables) {
  TestGame g({PageAsm(ExprGen::Tes3).raw("}").music(3).music(0).print_string(0).print_string(11).raw("DF").build()},
             50, 3);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(g.step().has_value()) << i;
  auto* rec = dynamic_cast<RecordingSoundManager*>(g.ctx->sound.get());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"play_music 3", "stop_music"}));
  auto d = g.step();  // 'D' is no Tessel 3 command
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message.rfind("Unknown Command: 'D' at 0:", 0), 0u);

  // 'F' restarts the page.
  TestGame f({PageAsm(ExprGen::Tes3).raw("}}F").build()}, 50, 3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.step().has_value());
  EXPECT_EQ(f.ctx->scenario.addr, 2u);
  EXPECT_EQ(f.ctx->scenario.cmd_addr, 2u);

  // Non-printable bytes are named in hexadecimal; 0x0F without a debugger.
  TestGame b({PageAsm(ExprGen::Tes3).raw({0x0F}).build()}, 50, 3);
  auto bp = b.step();
  ASSERT_FALSE(bp.has_value());
  EXPECT_EQ(bp.error().message, "Illegal BREAKPOINT instruction [page=0 addr=0x0002 op=0x0f]");
  TestGame z({PageAsm(ExprGen::Tes3).raw({0x01}).build()}, 50, 3);
  EXPECT_EQ(z.step().error().message, "Unknown Command: 01 at 0:0002 [page=0 addr=0x0002 op=0x01]");
}

TEST(InterpStep, RecentOpsKeepsTheLast64) {
  PageAsm p(ExprGen::Tes3);
  for (int i = 0; i < 70; ++i) p.raw("}");
  TestGame g({p.build()}, 50, 3);
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(g.step().has_value());
  const RecentOps& ops = g.ctx->recent_ops;
  ASSERT_EQ(ops.size(), 64u);
  EXPECT_EQ(ops[0].step, 7u);
  EXPECT_EQ(ops[0].addr, 2u + 6);
  EXPECT_EQ(ops[63].step, 70u);
  EXPECT_EQ(ops[63].op, '}');
}

TEST(InterpStep, UnknownCommandMessageExample) {
  Scenario s;
  s.page = 3;
  s.cmd_addr = 0x01A2;
  VmError e = unknown_command_error(s, 'C');
  EXPECT_EQ(e.message, "Unknown Command: 'C' at 3:01a2 [page=3 addr=0x01a2 op=0x43]");
}

// ---- conditional blocks ---------------------------------------------------------

// Runs a page whose first command is a false block, and checks that the step
// lands on the marker assignment after the block and that nothing inside ran.
void expect_block_skipped(uint8_t game, uint8_t generation, const std::function<void(PageAsm&)>& body,
                          const char* what) {
  SCOPED_TRACE(what);
  const ExprGen gen = fixtures::expr_gen_of(generation);
  PageAsm p(gen);
  p.if_(Expr::num(0), "end");
  body(p);
  p.end_if().label("end");
  p.assign(9, Expr::num(42));
  p.raw("C");
  TestGame g({p.build()}, game, generation);
  ASSERT_TRUE(g.ctx);
  auto r = g.step();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_TRUE(g.step().has_value());
  EXPECT_EQ(g.ctx->variables[9], 42);
  EXPECT_EQ(g.ctx->variables[1], 0);
  auto last = g.step();
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().message.rfind("Unknown Command: 'C'", 0), 0u) << last.error().message;
}

// Operand bytes of each command, written from the command descriptions.
Bytes operands(ExprGen gen, const std::string& shape) {
  Bytes out;
  for (char k : shape) {
    switch (k) {
      case 'e': {
        // Expressions with bytes that look like commands, so a wrong shape
        // derails the walk.
        Bytes e = (Expr::num(125) + Expr::var(300)).encode(gen);
        out.insert(out.end(), e.begin(), e.end());
        break;
      }
      case 'b': out.push_back('}'); break;
      case 'w': out.push_back('}'); out.push_back('{'); break;
      default: break;
    }
  }
  return out;
}

TEST(InterpCond, EveryShapeOfTessel1And2) {
  struct Cmd {
    char byte;
    const char* shape;
  };
  const Cmd tes1[] = {{'A', ""},   {'F', ""},   {'R', ""},   {']', ""},   {'G', "b"}, {'L', "b"}, {'P', "b"},
                      {'Q', "b"},  {'S', "b"},  {'X', "b"},  {'@', "w"},  {'U', "w"}, {'\\', "w"}, {'%', "e"},
                      {'&', "e"},  {'Y', "ee"}, {'Z', "ee"}, {':', "ebbbb"}, {'[', "bbbb"}};
  const Cmd tes2[] = {{'A', ""},      {'F', ""},      {'K', ""},     {'R', ""},      {']', ""},    {'L', "b"},
                      {'P', "b"},     {'Q', "b"},     {'S', "b"},    {'X', "b"},     {'@', "w"},   {'\\', "w"},
                      {'%', "e"},     {'&', "e"},     {'G', "e"},    {'J', "ee"},    {'N', "ee"},  {'U', "ee"},
                      {'Y', "ee"},    {'O', "eee"},   {'T', "eee"},  {'H', "be"},    {':', "ebbbb"}, {'[', "bbbb"},
                      {'B', "eeeeeee"}, {'D', "eeeeeeee"}, {'E', "eee"}, {'I', "eee"}, {'W', "eeee"}, {'Z', "ee"},
                      {'V', "beeeeeeeeeeeeeeeeeeeeeeeeeeeee"}};
  const Cmd brisk4[] = {{'B', "be"}, {'D', "eee"}, {'E', "eeeeee"}, {'I', "ee"}, {'V', "be"}, {'W', "eee"}, {'Z', "eee"}};
  auto run = [](uint8_t game, uint8_t generation, const Cmd* cmds, size_t n) {
    const ExprGen gen = fixtures::expr_gen_of(generation);
    expect_block_skipped(game, generation, [&](PageAsm& p) {
      for (size_t i = 0; i < n; ++i) {
        p.u8(uint8_t(cmds[i].byte));
        p.raw(operands(gen, cmds[i].shape));
      }
      p.assign(1, Expr::num(1));
    }, "all shapes");
  };
  run(2, 1, tes1, std::size(tes1));
  run(50, 2, tes2, std::size(tes2));
  run(36, 2, brisk4, std::size(brisk4));
  run(37, 2, brisk4, std::size(brisk4));
  const Cmd game34[] = {{'I', "eeb"}};
  run(34, 2, game34, 1);
}

TEST(InterpCond, SpecialBodies) {
  // Nested blocks, strings, the assignment's variable forms and text.
  expect_block_skipped(2, 1, [](PageAsm& p) {
    p.if_(Expr::num(1)).assign(1, Expr::num(5)).end_if();
    p.quoted("}{", 0x22).quoted("a\\'}", 0x27);
    p.u8('!').raw({0xC1, 0x02}).expr(Expr::num(3));
    p.assign(1, Expr::num(1));
  }, "tes1 nested");
  // A menu item: address, text and a second '$'.
  expect_block_skipped(50, 2, [](PageAsm& p) {
    p.menu_item("end", "\x82\xa0 \x88}");  // item text is message text
    p.assign(1, Expr::num(1));
  }, "tes2 menu item");
  // Shift_JIS: the trail byte of 0x88 is '}' and does not close the block.
  expect_block_skipped(50, 2, [](PageAsm& p) {
    p.raw({0x88, '}', 0x20, 0xE0, '}'});
    p.assign(1, Expr::num(1));
  }, "tes2 sjis trail");
  expect_block_skipped(2, 1, [](PageAsm& p) {
    p.raw({0x88, '}'});
    p.assign(1, Expr::num(1));
  }, "tes1 sjis trail");
  // 'M' forms: quoted, ':' and text up to ':'.
  expect_block_skipped(50, 2, [](PageAsm& p) {
    p.raw("M\"}\"").raw("M:").raw("Mab}c:");
    p.assign(1, Expr::num(1));
  }, "tes2 M");
}

TEST(InterpCond, DInGame36ConsumesThreeExpressions) {
  // The same bytes walk differently: eight expressions in an ordinary game,
  // three in game 36, so only game 36 finds the '}' right after them.
  PageAsm p(ExprGen::Tes2);
  p.if_(Expr::num(0)).u8('D');
  for (int i = 0; i < 3; ++i) p.expr(Expr::num(7));
  p.end_if().assign(9, Expr::num(42)).raw("C");
  TestGame b({p.build()}, 36, 2);
  ASSERT_TRUE(b.step().has_value());
  ASSERT_TRUE(b.step().has_value());
  EXPECT_EQ(b.ctx->variables[9], 42);
  TestGame o({p.build()}, 50, 2);
  EXPECT_FALSE(o.step().has_value());  // runs into the page's zero padding
}

TEST(InterpCond, Tessel3JumpsAndTrueBlocksRun) {
  PageAsm p(ExprGen::Tes3);
  p.if_(Expr::num(0), "skip").raw("CCC").end_if().label("skip");
  p.if_(Expr::num(5), "end2").assign(1, Expr::num(1)).end_if().label("end2");
  p.raw("C");
  TestGame g({p.build()}, 50, 3);
  ASSERT_TRUE(g.step().has_value());
  EXPECT_EQ(g.ctx->scenario.addr, p.address_of("skip"));
  EXPECT_EQ(g.ctx->scenario.cmd_addr, p.address_of("skip"));
  ASSERT_TRUE(g.step().has_value());
  ASSERT_TRUE(g.step().has_value());
  EXPECT_EQ(g.ctx->variables[1], 1);

  // Tessel 1 true block runs.
  PageAsm t(ExprGen::Tes1);
  t.if_(Expr::num(3)).assign(1, Expr::num(1)).end_if().raw("C");
  TestGame h({t.build()}, 2, 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.step().has_value());
  EXPECT_EQ(h.ctx->variables[1], 1);
}

TEST(InterpCond, SkipErrors) {
  // Unknown byte inside the block: located at that byte.
  PageAsm p(ExprGen::Tes2);
  p.if_(Expr::num(0)).raw("}}").build();
  PageAsm q(ExprGen::Tes2);
  q.if_(Expr::num(0));
  const size_t at = q.here();
  q.raw("~}");
  TestGame g({q.build()}, 50, 2);
  auto r = g.step();
  ASSERT_FALSE(r.has_value());
  char expect[96];
  std::snprintf(expect, sizeof expect, "Unknown Command: '~' at 0:%04zx [page=0 addr=0x%04zx op=0x7e]", at, at);
  EXPECT_EQ(r.error().message, expect);

  // A skip that runs to the end of a full page fails with the fetch error.
  fixtures::TempDir dir;
  PageAsm full(ExprGen::Tes2);
  full.if_(Expr::num(0));
  while (full.here() < 256) full.raw("A");
  TestGame f({full.build()}, 50, 2);
  auto e = f.step();
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message, "Scenario error: invalid address 0:0100 [page=0 addr=0x0100]");
}

// The step walks a false block of assignments and nested blocks itself;
// with tracing every block takes the general walk. Both must end at the same
// place, with the same result, whatever the block holds.
TEST(InterpCond, AssignmentBlocksWalkAsTheGeneralWalkDoes) {
  struct Case {
    const char* name;
    std::function<void(PageAsm&)> body;
    bool closed = true;
  } cases[] = {
      {"assignments",
       [](PageAsm& p) { p.assign(1, Expr::num(5)).assign(300, Expr::var(1) * Expr::num(3) - Expr::var(2)); }},
      {"nested blocks",
       [](PageAsm& p) {
         p.if_(Expr::num(1)).assign(1, Expr::num(5)).if_(Expr::num(0)).end_if().end_if().assign(2, Expr::num(1));
       }},
      {"an expression that needs the stack", [](PageAsm& p) { p.assign(1, Expr::num(1) + Expr::num(2) * Expr::var(3)); }},
      {"a malformed expression", [](PageAsm& p) { p.assign(1, Expr::num(5)).u8('!').u8(0x81).raw({0x41, 0x42, 0x7F}); }},
      {"another command", [](PageAsm& p) { p.assign(1, Expr::num(5)).raw("A").assign(2, Expr::num(1)); }},
      {"an unknown command", [](PageAsm& p) { p.assign(1, Expr::num(5)).raw("~"); }},
      {"no end", [](PageAsm& p) { while (p.here() < 300) p.assign(1, Expr::num(5)); }, false},
  };
  for (uint8_t generation : {uint8_t(1), uint8_t(2)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", generation " + std::to_string(generation));
      PageAsm p(fixtures::expr_gen_of(generation));
      p.if_(Expr::num(0));
      c.body(p);
      if (c.closed) p.end_if().label("after").raw("C");  // else the block runs to the page's end
      const Bytes page = p.build();
      GameConfig traced = config_default();
      traced.trace = true;
      TestGame fast({page}, generation == 1 ? 2 : 50, generation);
      TestGame general({page}, generation == 1 ? 2 : 50, generation, traced);
      ASSERT_TRUE(fast.ctx && general.ctx);
      fast.ctx->variables[2] = general.ctx->variables[2] = 7;
      VmResult a = fast.step();
      VmResult b = general.step();
      ASSERT_EQ(a.has_value(), b.has_value());
      if (!a) {
        EXPECT_EQ(a.error().message, b.error().message);
      }
      EXPECT_EQ(fast.ctx->scenario.addr, general.ctx->scenario.addr);
      EXPECT_EQ(fast.ctx->scenario.cmd_addr, general.ctx->scenario.cmd_addr);
      EXPECT_EQ(fast.ctx->variables, general.ctx->variables);
      if (std::string_view(c.name) == "assignments" || std::string_view(c.name) == "nested blocks") {
        ASSERT_TRUE(a.has_value()) << a.error().message;
        EXPECT_EQ(fast.ctx->scenario.addr, p.address_of("after"));
        EXPECT_EQ(fast.ctx->scenario.cmd_addr, p.address_of("after") - 1);
      }
    }
  }
}

// ---- decoded commands -----------------------------------------------------------

// Everything a step leaves that a decoded command could get wrong.
void expect_same_state(const TestGame& a, const TestGame& b) {
  EXPECT_EQ(a.ctx->scenario.addr, b.ctx->scenario.addr);
  EXPECT_EQ(a.ctx->scenario.cmd_addr, b.ctx->scenario.cmd_addr);
  EXPECT_EQ(a.ctx->variables, b.ctx->variables);
  EXPECT_EQ(a.ctx->step_count, b.ctx->step_count);
  EXPECT_EQ(a.ctx->current_op, b.ctx->current_op);
  const RecentOps& x = a.ctx->recent_ops;
  const RecentOps& y = b.ctx->recent_ops;
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(x[i].step, y[i].step);
    EXPECT_EQ(x[i].page, y[i].page);
    EXPECT_EQ(x[i].addr, y[i].addr);
    EXPECT_EQ(x[i].op, y[i].op);
  }
}

void expect_same_result(const VmResult& a, const VmResult& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (!a) {
    EXPECT_EQ(a.error().message, b.error().message);
  }
}

// Variables with values that reach every edge of the operators: zero,
// small, equal pairs and the largest value.
void seed_variables(Interpreter& c) {
  for (size_t i = 0; i < c.variables.size(); ++i) c.variables[i] = uint16_t(i * 7 + 1);
  c.variables[0] = 0;
  c.variables[3] = 0;
  c.variables[4] = 65535;
  c.variables[5] = 65535;
  c.variables[6] = 300;
  c.variables[7] = 300;
}

// Assignments and conditions, well-formed and not, run through the step
// (which decodes them on the first run and reuses the decoded form on the
// second) and through the general path (tracing on): results, errors,
// positions, variables and the record of recent commands agree. Each
// command stands at the start of a long page, behind the mark that may open
// page 0, against the page's end (the compared window then starts before the
// command) and in a page too short to decode. The longest command the
// cache keeps still fits its window and is decoded.
TEST(InterpStep, DecodedCommandsRunAsTheGeneralPathDoes) {
  struct Case {
    const char* name;
    Bytes bytes;  // from the command byte on
    bool later_only = false;  // a stored-end condition: not in the first two generations
  } cases[] = {
      {"a number", {'!', 0x81, 0x45, 0x7F}},
      {"a two-byte number into a two-byte target", {'!', 0x01, 0x2C, 0x3F, 0xFF, 0x7F}},
      {"a variable", {'!', 0x81, 0x86, 0x7F}},
      {"a two-byte variable", {'!', 0x82, 0xC1, 0x2C, 0x7F}},
      {"the last variable", {'!', 0x82, 0xFF, 0xFF, 0x7F}},
      {"add, saturating", {'!', 0x81, 0x84, 0x85, 0x79, 0x7F}},
      {"subtract below zero", {'!', 0x81, 0x83, 0x86, 0x7A, 0x7F}},
      {"multiply, saturating", {'!', 0x81, 0x86, 0x87, 0x77, 0x7F}},
      {"0x78: divide, or multiply in the first generation", {'!', 0x81, 0x86, 0x43, 0x78, 0x7F}},
      {"divide by zero", {'!', 0x81, 0x86, 0x83, 0x78, 0x7F}},
      {"comparisons", {'!', 0x81, 0x86, 0x87, 0x7B, 0x86, 0x7C, 0x7F}},
      {"greater, unequal", {'!', 0x81, 0x86, 0x87, 0x7D, 0x86, 0x7E, 0x7F}},
      {"0x77 as a value in the first generation", {'!', 0x81, 0x77, 0x7F}},
      {"four terms", {'!', 0xC1, 0x2C, 0x81, 0x43, 0x77, 0x82, 0x7A, 0x00, 0x05, 0x79, 0x7F}},
      {"five terms", {'!', 0x81, 0x81, 0x41, 0x79, 0x42, 0x79, 0x43, 0x79, 0x44, 0x79, 0x7F}},
      {"the longest command decoded", {'!', 0xC1, 0x2C, 0xC0, 0x01, 0xC0, 0x02, 0x79, 0xC0, 0x06, 0x79, 0x00, 0x05, 0x7A, 0x7F}},
      {"a form that needs the stack", {'!', 0x81, 0x41, 0x42, 0x43, 0x77, 0x79, 0x7F}},
      {"an operator first", {'!', 0x81, 0x79, 0x41, 0x7F}},
      {"two values left", {'!', 0x81, 0x41, 0x42, 0x7F}},
      {"an operator after an operator", {'!', 0x81, 0x41, 0x42, 0x79, 0x79, 0x7F}},
      {"a value after the end of a chain's pair", {'!', 0x81, 0x41, 0x42, 0x79, 0x43, 0x7F}},
      {"no end", {'!', 0x81, 0x41, 0x42, 0x79}},
      {"a target only", {'!', 0x01}},
      {"a true condition", {'{', 0x86, 0x87, 0x7B, 0x7F, 0x20, 0x00}, true},
      {"a false condition", {'{', 0x86, 0x43, 0x7C, 0x7F, 0x20, 0x00}, true},
      {"a condition with no end address", {'{', 0x41, 0x7F, 0x20}, true},
      {"a malformed condition", {'{', 0x41, 0x79, 0x7F, 0x20, 0x00}, true},
  };
  enum class Place { Start, AfterMark, End, ShortPage };
  for (uint8_t generation : {uint8_t(1), uint8_t(2), uint8_t(3)}) {
    for (const Case& c : cases) {
      if (c.later_only && generation != 3) continue;
      const bool longest = std::string_view(c.name) == "the longest command decoded";
      if (longest) {
        ASSERT_EQ(c.bytes.size(), DecodedCommand::kLongestCommand);
      }
      for (Place place : {Place::Start, Place::AfterMark, Place::End, Place::ShortPage}) {
        SCOPED_TRACE(std::string(c.name) + ", generation " + std::to_string(generation) + ", place " +
                     std::to_string(int(place)));
        PageAsm p(fixtures::expr_gen_of(generation), 0, place == Place::AfterMark);
        if (place == Place::End) p.raw(std::string(40, '}'));
        const uint64_t at = p.here();
        p.raw(c.bytes);
        if (place == Place::Start || place == Place::AfterMark) p.raw(std::string(40, '}'));
        const Bytes page = p.build();
        ASSERT_EQ(page.size() < 16, place == Place::ShortPage && c.bytes.size() < 14);
        GameConfig traced = config_default();
        traced.trace = true;
        const uint8_t game = generation == 1 ? 2 : 50;
        TestGame fast({page}, game, generation);
        TestGame general({page}, game, generation, traced);
        ASSERT_TRUE(fast.ctx && general.ctx);
        seed_variables(*fast.ctx);
        seed_variables(*general.ctx);
        // Behind the mark the step starts at the mark, which the fetch steps over.
        const uint64_t from = place == Place::AfterMark ? 2 : at;
        for (int run = 0; run < 3; ++run) {
          fast.ctx->scenario.jump(from);
          general.ctx->scenario.jump(from);
          expect_same_result(fast.step(), general.step());
          expect_same_state(fast, general);
        }
        if (longest && place != Place::ShortPage) {
          const Bytes& loaded = fast.ctx->scenario.pages[0];
          EXPECT_NE(fast.ctx->decoded_commands.find(at, loaded.data(), loaded.size(), generation), nullptr);
        }
      }
    }
  }
}

// A decoded command is run again only while the page holds the bytes it was
// decoded from: a changed operand, a breakpoint byte written over it, a page
// loaded again with other contents, a shortened page and a change of the
// bytes behind it all give what the general path gives.
TEST(InterpStep, DecodedCommandsFollowChangesOfThePage) {
  PageAsm asm_(ExprGen::Tes3);
  asm_.assign(1, Expr::var(1) + Expr::num(1))
      .if_(Expr::bin(Expr::var(1), Expr::Op::Gt, Expr::num(2)), "end")
      .assign(2, Expr::num(9))
      .end_if()
      .label("end")
      .assign(300, Expr::var(1) * Expr::num(3) - Expr::num(1000))  // ten bytes: the window's second half counts
      .raw(std::string(20, '}'));
  const Bytes original = asm_.build();
  const size_t long_op = asm_.address_of("end") + 8;
  ASSERT_EQ(original[long_op], 0x7A);
  struct Change {
    const char* name;
    std::function<void(Bytes&)> apply;
    bool other_page = false;  // the changed bytes become page 1 and the cursor moves there
  } changes[] = {
      {"none", [](Bytes&) {}},
      {"the number added", [](Bytes& b) { b[5] = 0x45; }},
      {"the target", [](Bytes& b) { b[3] = 0x83; }},
      {"the operator", [](Bytes& b) { b[6] = 0x7A; }},
      {"a breakpoint over the command", [](Bytes& b) { b[2] = 0x0F; }},
      {"a breakpoint over the condition", [](Bytes& b) { b[8] = 0x0F; }},
      {"the condition's end address", [](Bytes& b) { b[13] = uint8_t(b.size() - 3); }},
      {"the condition's limit", [](Bytes& b) { b[10] = 0x40; }},
      {"the byte behind the command", [](Bytes& b) { b[8] = '}'; }},
      {"another page of the same length", [](Bytes& b) { std::fill(b.begin() + 2, b.end(), uint8_t('}')); }},
      {"a shorter page", [](Bytes& b) { b.resize(12); }},
      {"a malformed expression", [](Bytes& b) { b[4] = 0x79; }},
      {"the ninth byte of a command", [&](Bytes& b) { b[long_op] = 0x79; }},
      {"the same bytes in another page", [](Bytes&) {}, true},
      {"another command at the same address of another page", [](Bytes& b) { b[5] = 0x45; }, true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    GameConfig traced = config_default();
    traced.trace = true;
    TestGame fast({original}, 50, 3);
    TestGame general({original}, 50, 3, traced);
    ASSERT_TRUE(fast.ctx && general.ctx);
    // Twice through the two decoded commands, then the change (as a
    // debugger or a reload would make it) and twice again.
    for (int round = 0; round < 4; ++round) {
      if (round == 2) {
        for (TestGame* g : {&fast, &general}) {
          Scenario& s = g->ctx->scenario;
          if (change.other_page) {
            s.pages.push_back(s.pages[0]);
            s.page = 1;
          }
          change.apply(s.pages[s.page]);
        }
      }
      for (TestGame* g : {&fast, &general}) g->ctx->scenario.jump(2);
      for (int i = 0; i < 5; ++i) {
        expect_same_result(fast.step(), general.step());
        expect_same_state(fast, general);
      }
    }
  }
}

// The quick step decides from the interpreter's state as it is at each
// step: a variant state, a shorter variable array, tracing or another page
// set between two steps is seen by the next step, which then runs as the
// general path (tracing on) runs. The loop divides by zero and reaches its
// '}' every few rounds, which one variant runs in its own way.
TEST(InterpStep, QuickStepFollowsStateChangedBetweenSteps) {
  auto loop = [](uint32_t increment) {
    PageAsm p(ExprGen::Tes3);
    p.assign(1, Expr::var(1) + Expr::num(increment))
        .assign(300, Expr::var(1) * Expr::num(3) - Expr::var(2))
        .assign(5, Expr::var(1) / Expr::var(0))
        .if_(Expr::bin(Expr::var(1), Expr::Op::Gt, Expr::num(3)), "end")
        .assign(1, Expr::num(0))
        .end_if()
        .label("end")
        .assign(2, Expr::var(2) + Expr::var(300))
        .restart_page();
    return p.build();
  };
  const Bytes page = loop(1);
  const Bytes other = loop(2);
  ASSERT_EQ(page.size(), other.size());
  struct Change {
    const char* name;
    std::function<void(Interpreter&)> apply;
    bool traces = false;  // from the change on, the trace lines agree too
  } changes[] = {
      {"a kovent2 state", [](Interpreter& c) { c.kovent2 = kovent2_state_new(); }},
      {"a brisk4 state", [](Interpreter& c) { c.brisk4 = brisk4_state_new(); }},
      {"a fervane2 state", [](Interpreter& c) { c.fervane2 = fervane2_state_new(); }},
      {"fewer variables than the loop names", [](Interpreter& c) { c.variables.resize(200); }},
      {"tracing", [](Interpreter& c) { c.config.trace = true; }, true},
      {"another page", [&](Interpreter& c) { c.scenario.pages[0] = other; }},
  };
  GameConfig traced = config_default();
  traced.trace = true;
  for (const Change& change : changes) {
    for (int at : {0, 1, 23}) {
      SCOPED_TRACE(std::string(change.name) + " before step " + std::to_string(at));
      TestGame fast({page}, 50, 3);
      TestGame general({page}, 50, 3, traced);
      ASSERT_TRUE(fast.ctx && general.ctx);
      size_t fast_logs = 0, general_logs = 0;
      for (int i = 0; i < 120; ++i) {
        if (i == at) {
          change.apply(*fast.ctx);
          change.apply(*general.ctx);
          fast_logs = fast.host.logs.size();
          general_logs = general.host.logs.size();
        }
        expect_same_result(fast.step(), general.step());
        expect_same_state(fast, general);
        if (HasFailure()) return;
      }
      if (change.traces) {
        EXPECT_EQ(std::vector<std::string>(fast.host.logs.begin() + ptrdiff_t(fast_logs), fast.host.logs.end()),
                  std::vector<std::string>(general.host.logs.begin() + ptrdiff_t(general_logs), general.host.logs.end()));
        EXPECT_GT(fast.host.logs.size(), fast_logs);
      }
    }
  }
}

// ---- fades and reporting -------------------------------------------------------

TEST(InterpFade, LevelsAndZeroDurations) {
  TestGame g({PageAsm(ExprGen::Tes3).raw("C").build()}, 50, 3);
  Interpreter& c = *g.ctx;
  fade_in(c, g.host, 500);  // level already 0: nothing, no present
  EXPECT_TRUE(g.host.presents.empty());
  fade_out(c, g.host, 0, false);  // one slice, never divides by 0
  EXPECT_EQ(c.graphics->fade_level, 255);
  EXPECT_EQ(c.graphics->fade_target, 0);
  EXPECT_EQ(g.host.clock, 16u);
  fade_in(c, g.host, 0);
  EXPECT_EQ(c.graphics->fade_level, 0);
  // A long fade out to white.
  const uint32_t start = g.host.clock;
  fade_out(c, g.host, 1000, true);
  EXPECT_EQ(c.graphics->fade_level, 255);
  EXPECT_EQ(c.graphics->fade_target, 255);
  EXPECT_GE(g.host.clock - start, 1000u);
  EXPECT_LT(g.host.clock - start, 1000u + 32);
  // Durations near the 32-bit limit do not overflow the level arithmetic.
  c.graphics->fade_level = 255;
  g.host.events.push_back({g.host.clock + 100, HostEvent::quit(0)});
  fade_in(c, g.host, 0xFFFFFFFFu);
  EXPECT_EQ(c.graphics->fade_level, 254);
}

TEST(InterpReport, WarningsAndUnimplemented) {
  TestGame g({PageAsm(ExprGen::Tes3).raw("C").build()}, 50, 3);
  Interpreter& c = *g.ctx;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 257; ++i) warn(c, numbered("w", i));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.warnings.size(), 256u);
  EXPECT_EQ(c.warnings.back(), "w255");
  EXPECT_NE(err.find("WARNING: w256\n"), std::string::npos);  // printed though not queued

  for (int i = 0; i < 65; ++i) note_unimplemented(c, g.host, numbered("cmd ", i));
  EXPECT_EQ(c.unimplemented.size(), 64u);
  EXPECT_EQ(c.unimplemented.count("cmd 64"), 0u);
  EXPECT_EQ(g.host.logs.back(), "Unimplemented command at 0:0002 cmd 64");
  note_unimplemented(c, g.host, "cmd 3");
  EXPECT_EQ(c.unimplemented["cmd 3"], 2u);
  // Keys are cut to 64 characters (not bytes).
  std::string longtext;
  for (int i = 0; i < 70; ++i) longtext += "\xE3\x81\x82";  // U+3042
  c.unimplemented.clear();
  note_unimplemented(c, g.host, longtext);
  ASSERT_EQ(c.unimplemented.size(), 1u);
  EXPECT_EQ(c.unimplemented.begin()->first.size(), 64u * 3);
}

TEST(InterpShapes, TableShapes) {
  // The 'V' shape of Tessel 2: a byte, then 29 expressions.
  EXPECT_EQ(std::string(tes2_operand_shapes()['V']), "b" + std::string(29, 'e'));
  EXPECT_EQ(operand_shapes_for(3, 50), nullptr);
  EXPECT_EQ(tes1_operand_shapes()['D'], nullptr);
  EXPECT_NE(tes2_operand_shapes()['D'], nullptr);
}

}  // namespace

namespace {

TEST(InterpStep, Tessel1StartupScreens) {
  // Game 3 waits three seconds of engine time before its first command and
  // plays music 2 first.
  TestGame g({PageAsm(ExprGen::Tes1).raw("}C").build()}, 3, 1);
  ASSERT_TRUE(g.step().has_value());
  EXPECT_GE(g.host.clock, 3000u);
  EXPECT_LT(g.host.clock, 3000u + 32);
  auto* rec = dynamic_cast<RecordingSoundManager*>(g.ctx->sound.get());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->calls.front(), "play_music 2");
  // Game 15 replays its screens whenever the scenario is back at 0:0002.
  TestGame r({PageAsm(ExprGen::Tes1).raw("F").build()}, 15, 1);
  ASSERT_TRUE(r.step().has_value());
  const uint32_t after_first = r.host.clock;
  EXPECT_GE(after_first, 1667u);
  ASSERT_TRUE(r.step().has_value());
  EXPECT_GE(r.host.clock, after_first + 1667);
  // A quit during the screens ends the step without running a command.
  TestGame q({PageAsm(ExprGen::Tes1).raw("C").build()}, 24, 1);
  q.host.events.push_back({100, HostEvent::quit(0)});
  ASSERT_TRUE(q.step().has_value());
  EXPECT_TRUE(q.ctx->quit);
  EXPECT_LT(q.host.clock, 200u);
  // Tessel 2 games have no screens.
  TestGame n({PageAsm(ExprGen::Tes2).raw("}").build()}, 3, 2);
  ASSERT_TRUE(n.step().has_value());
  EXPECT_EQ(n.host.clock, 0u);
}

// Each first-generation game's start-up screens, run by the first step before
// its first command: the music and CD calls in order, the time waited, the
// click game 22 waits for and the screen it then clears. A game without
// screens runs its first command at once.
TEST(InterpStep, Tessel1StartupSequencesOfEachGame) {
  struct Case {
    uint8_t game;
    std::vector<std::string> sound_calls;
    uint32_t waited_ms;   // the sum of the sequence's waits
    bool clicks = false;  // waits for a click after the waits
    bool clears = false;  // fills the screen with colour 0 at its end
  } cases[] = {
      {3, {"play_music 2"}, 3000},
      {15, {}, 1667},
      {22, {"play_music 4"}, 2000, true, true},
      {24, {"set_cd_track 1 1", "play_music 1"}, 10000},
      {2, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("game " + std::to_string(c.game));
    TestGame g({PageAsm(ExprGen::Tes1).assign(1, Expr::num(7)).raw("C").build()}, c.game, 1);
    ASSERT_TRUE(g.ctx);
    const uint32_t click_at = c.waited_ms + 500;
    if (c.clicks) g.host.keys = {{click_at, 0x01}, {click_at + 50, 0}};
    uint8_t* screen = g.ctx->graphics->layer(g.ctx->graphics->dst_layer);
    screen[100 * 640 + 100] = 5;
    ASSERT_TRUE(g.step().has_value());
    auto* rec = dynamic_cast<RecordingSoundManager*>(g.ctx->sound.get());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->calls, c.sound_calls);
    const uint32_t done = c.clicks ? click_at : c.waited_ms;
    EXPECT_GE(g.host.clock, done);
    EXPECT_LT(g.host.clock, done + 100);
    EXPECT_EQ(screen[100 * 640 + 100], c.clears ? 0 : 5);
    EXPECT_EQ(g.ctx->variables[1], 7);  // the first command ran in the same step
    EXPECT_EQ(g.ctx->scenario.cmd_addr, 2u);
  }
}

// A one-colour 16-colour picture: every plane bit set gives colour 15, placed
// at 8-pixel column x0 and row y0, `cols` columns by `rows` rows.
Bytes solid_vsp(uint16_t x0, uint16_t y0, int cols, int rows) {
  std::mt19937_64 rng(9);
  fixtures::CgPlanes planes(4, rows, cols);
  std::fill(planes.bytes.begin(), planes.bytes.end(), uint8_t(0xFF));
  fixtures::VspHeader h;
  h.x0 = x0;
  h.y0 = y0;
  h.x1 = uint16_t(x0 + cols);
  h.y1 = uint16_t(y0 + rows);
  return fixtures::vsp_file(h, fixtures::vsp_encode_planes(planes, rng));
}

TEST(InterpStep, Tessel1StartupScreensShowTheirPictures) {
  // Game 15: CG 77, 1667 ms, CG 74. Each is drawn at its own position.
  auto setup = [](const fixtures::TempDir& d) {
    fixtures::DriWriter w("ACG.DAT");
    w.set(77, solid_vsp(1, 2, 2, 4));   // x 8..23, y 2..5
    w.set(74, solid_vsp(4, 10, 1, 3));  // x 32..39, y 10..12
    w.write(d);
  };
  TestGame g({PageAsm(ExprGen::Tes1).raw("}C").build()}, 15, 1, config_default(), setup);
  ASSERT_TRUE(g.ctx);
  const uint8_t* screen = g.ctx->graphics->layer(g.ctx->graphics->dst_layer);
  auto at = [screen](int x, int y) { return screen[size_t(y) * 640 + size_t(x)]; };
  // What the host saw while the first picture was waited on.
  std::vector<std::pair<int, int>> seen;
  g.host.on_present = [&](FakeHost&) { seen.emplace_back(at(8, 2), at(32, 10)); };
  ASSERT_TRUE(g.step().has_value());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::make_pair(15, 0));  // CG 77 shown, CG 74 not yet
  EXPECT_EQ(at(8, 2), 15);
  EXPECT_EQ(at(23, 5), 15);
  EXPECT_EQ(at(32, 10), 15);  // CG 74 after the wait
  EXPECT_EQ(at(39, 12), 15);
  EXPECT_EQ(at(24, 2), 0);
  EXPECT_EQ(at(40, 10), 0);
}

// A debugger whose breakpoint answers the byte it replaced.
class ReplayDebugger : public Debugger {
 public:
  uint8_t original = '}';
  int breakpoints = 0;
  bool is_dap() const override { return false; }
  bool stop_pending() const override { return false; }
  std::expected<uint8_t, VmError> on_breakpoint_opcode(DebugTarget&, uint64_t, uint64_t) override {
    ++breakpoints;
    return original;
  }
  void after_step(DebugTarget&) override {}
  void poll(DebugTarget&) override {}
  void arm_page_breakpoints(int32_t, std::span<uint8_t>) override {}
  void send_output(std::string_view, uint64_t, uint64_t) override {}
  void send_palette_changed() override {}
  void send_terminated() override {}
};

TEST(InterpStep, BreakpointWithDebuggerRunsTheReplacedByte) {
  TestGame g({PageAsm(ExprGen::Tes3).raw({0x0F}).raw("C").build()}, 50, 3);
  auto dbg = std::make_unique<ReplayDebugger>();
  ReplayDebugger* d = dbg.get();
  g.ctx->debugger = std::move(dbg);
  ASSERT_TRUE(g.step().has_value());
  EXPECT_EQ(d->breakpoints, 1);
  EXPECT_EQ(g.ctx->debugger.get(), d);  // put back after the hook
  EXPECT_EQ(g.ctx->recent_ops[0].op, '}');
  EXPECT_EQ(g.host.presents.size(), 1u);
}

}  // namespace
