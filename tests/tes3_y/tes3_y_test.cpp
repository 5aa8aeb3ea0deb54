// The numbered sub-commands of the Tessel 3 command Y, driven by scenario
// bytes against the fake host and the recording sound manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <utility>

#include "core/config.h"
#include "core/graphics/draw.h"
#include "core/graphics/render.h"
#include "core/vorn/vorn.h"
#include "fixtures/cg_encoders.h"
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

// Dates are read in the device's time zone; fix it for the whole program.
struct TokyoTime : ::testing::Environment {
  // SetUp runs once before any test. Passing 1 to setenv overwrites any TZ already set, and tzset
  // makes the C library reread it, so every later local-time conversion uses this zone.
  void SetUp() override {
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
  }
};
// gtest takes ownership of the environment object. The pointer is kept only so registration
// happens during static initialisation; it is never read.
[[maybe_unused]] ::testing::Environment* const kTokyo = ::testing::AddGlobalTestEnvironment(new TokyoTime);

// Any 16-bit value as a constant expression (numbers above 16,383 need two).
Expr value(uint32_t v) {
  // Values up to 16,383 fit one number. Anything larger is written as a quotient times 16,383 plus
  // a remainder.
  if (v <= 16383) return Expr::num(v);
  // For example, 65,535 becomes 4 * 16383 + 3, because 4 * 16383 = 65,532.
  return Expr::num(v / 16383) * Expr::num(16383) + Expr::num(v % 16383);
}

// One Y command: n picks the sub-command and v is its argument.
struct YCall {
  uint32_t n;
  uint32_t v;
};

// Emits the command letter, then n, then v as expressions. It returns the assembler so calls can
// be chained.
PageAsm& y(PageAsm& a, uint32_t n, uint32_t v) { return a.raw("Y").expr(value(n)).expr(value(v)); }

// Puts all the calls on one page in order. The tests step the interpreter once per call, so step k
// runs calls[k].
Bytes y_page(const std::vector<YCall>& calls) {
  PageAsm a(ExprGen::Tes3);
  for (const YCall& c : calls) y(a, c.n, c.v);
  return a.build();
}

// Only the game number varies between tests. Several sub-commands give different results for
// different games, for example 252, 254 and the archive PCM numbers.
GameIdentity identity_for(uint8_t game) {
  GameIdentity id;
  id.game = game;
  id.generation = 3;
  id.id = "test";
  return id;
}

// The temporary directory holds the scenario for the interpreter's lifetime. sound points into the
// manager that ctx owns, so it is valid only while ctx is.
struct YGame {
  fixtures::TempDir dir;
  std::unique_ptr<Interpreter> ctx;
  FakeHost host;
  RecordingSoundManager* sound = nullptr;

  // The in_place tag keeps a braced list of calls from matching this page-list overload. The other
  // constructor forwards here after building a single page.
  YGame(std::in_place_t, const std::vector<Bytes>& pages, uint8_t game,
        const std::function<void(const fixtures::TempDir&)>& setup) {
    fixtures::write_scenario(dir, pages);
    // The setup callback runs after the scenario is written and before the game file system is
    // created, so any archive it writes is present when the build reads the directory.
    if (setup) setup(dir);
    auto r = interpreter_build(config_default(), identity_for(game), gamefs_new(dir.path()), 77);
    // On failure ctx stays null and sound stays nullptr. Every test therefore checks
    // ASSERT_TRUE(g.ctx) before touching either.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (!r) return;
    ctx = std::move(*r);
    // The raw pointer is taken before ownership moves into the interpreter, so tests can both set
    // the recorder's answers and read the calls it logged.
    auto s = std::make_unique<RecordingSoundManager>();
    sound = s.get();
    ctx->sound = std::move(s);
  }
  YGame(const std::vector<YCall>& calls, uint8_t game = 50,
        const std::function<void(const fixtures::TempDir&)>& setup = {})
      : YGame(std::in_place, std::vector<Bytes>{y_page(calls)}, game, setup) {}

  // Runs n steps; every one must succeed.
  void steps(size_t n) {
    // A failing ASSERT here returns only from this helper. The calling test keeps running after
    // the failure is reported.
    for (size_t i = 0; i < n; ++i) {
      VmResult r = interpreter_step(*ctx, host);
      ASSERT_TRUE(r.has_value()) << r.error().message;
    }
  }
  // Reads the interpreter's variable i directly.
  uint16_t var(size_t i) const { return ctx->variables[i]; }
};

// ---- dispatch and unknown numbers --------------------------------------------

TEST(Tes3Y, KnownNumbersRunSilentlyInGame43) {
  // Every number in this list is expected to run with argument 0 and add no warning in game 43.
  const std::vector<uint32_t> known = {1,   2,   3,   4,   5,   6,   7,   8,   10,  13,  14,  15,  16,  17,  18,
                                       19,  21,  22,  23,  24,  25,  26,  27,  28,  30,  31,  32,  33,  40,  41,
                                       42,  43,  45,  46,  60,  61,  70,  71,  72,  73,  80,  81,  82,  100, 101,
                                       102, 103, 104, 105, 106, 221, 225, 229, 230, 231, 232, 233, 234, 235, 236,
                                       237, 238, 239, 240, 241, 250, 251, 252, 253, 254, 255};
  std::vector<YCall> calls;
  for (uint32_t n : known) calls.push_back({n, 0});
  // Game 43 is used here, not the default 50.
  YGame g(calls, 43);
  ASSERT_TRUE(g.ctx);
  g.steps(known.size());
  // The streamed front() is evaluated only when the expectation fails, which is exactly when
  // warnings is non-empty, so it never reads an empty vector.
  EXPECT_TRUE(g.ctx->warnings.empty()) << g.ctx->warnings.front();
  // Exactly known.size() steps run, and 255 comes last, so the quit flag must have been set by
  // that final call.
  EXPECT_TRUE(g.ctx->quit) << "the last one, 255, ends the game";
}

TEST(Tes3Y, UnknownNumbersWarnExactly) {
  // 83, 84 and 89 are archive PCM numbers that work in games 59 and 61, so in game 50 they warn.
  // 65,535 also exercises the two-part encoding built by value().
  const std::vector<YCall> unknown = {{0, 0},   {9, 0},   {11, 3},   {12, 0},   {20, 0},   {29, 0},
                                      {34, 0},  {39, 0},  {44, 0},   {47, 0},   {59, 0},   {62, 0},
                                      {69, 0},  {74, 0},  {79, 0},   {90, 0},   {99, 0},   {107, 0},
                                      {220, 0}, {242, 0}, {249, 0},  {256, 0},  {65535, 65535}, {83, 1},
                                      {84, 1},  {89, 2}};
  YGame g(unknown, 50);
  ASSERT_TRUE(g.ctx);
  g.steps(unknown.size());
  // Each unknown call must add exactly one warning, in call order, with n and v in decimal.
  ASSERT_EQ(g.ctx->warnings.size(), unknown.size());
  for (size_t i = 0; i < unknown.size(); ++i) {
    EXPECT_EQ(g.ctx->warnings[i], "Unimplemented command: Y " + std::to_string(unknown[i].n) + ", " +
                                      std::to_string(unknown[i].v));
  }
  // The recorder must not log anything, even for the archive PCM numbers, because game 50 treats
  // them as unknown.
  EXPECT_TRUE(g.sound->calls.empty()) << "archive PCM outside its games does nothing but warn";
}

// With trace on, each Y step must call the safepoint hook once, log a trace line "Y n,v:", and
// save dirty state at most once.
TEST(Tes3Y, TraceAndOneSaveAndSafepointPerY) {
  GameConfig config = config_default();
  config.trace = true;
  fixtures::TempDir dir;
  fixtures::write_scenario(dir, {y_page({{22, 0}, {100, 9}})});
  // The config is moved into the build, which is why config.trace is set first.
  auto r = interpreter_build(std::move(config), identity_for(50), gamefs_new(dir.path()), 1);
  ASSERT_TRUE(r.has_value());
  Interpreter& c = **r;
  fixtures::TempDir save;
  // Saves go to their own temporary directory. The cache is refreshed so the file system's listing
  // matches the new root.
  c.fs->save_root = save.path();
  refresh_dir_cache(c.fs->save_root, c.fs->save_cache);
  FakeHost host;
  int hooks = 0;
  // The hook only counts calls and always returns false.
  c.safepoint_hook = [&hooks](Interpreter&, EngineHost&) {
    ++hooks;
    return false;
  };
  // Marking the message-skip state dirty is what makes the first step write MSGSKIP.DAT.
  c.msgskip.dirty = true;
  ASSERT_TRUE(interpreter_step(c, host).has_value());
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(c.save_writes, 1u);
  EXPECT_EQ(::access(save.join("MSGSKIP.DAT").c_str(), F_OK), 0);
  EXPECT_TRUE(c.warnings.empty()) << "Y 22 is silent";
  ASSERT_FALSE(host.logs.empty());
  EXPECT_EQ(host.logs.back(), "Y 22,0:");
  ASSERT_TRUE(interpreter_step(c, host).has_value());
  EXPECT_EQ(hooks, 2);
  // The second step still reaches the safepoint, but the state is no longer dirty, so the write
  // count stays at 1.
  EXPECT_EQ(c.save_writes, 1u) << "nothing new to save";
  EXPECT_EQ(host.logs.back(), "Y 100,9:");
  // Y 100 stores its argument in variable 0.
  EXPECT_EQ(c.variables[0], 9);
}

// ---- variables ----------------------------------------------------------------

TEST(Tes3Y, VariableResults) {
  // Each case lists a game, the calls to run, and the (variable index, expected value) pairs to
  // check after them.
  struct Case {
    uint8_t game;
    std::vector<YCall> calls;
    std::vector<std::pair<size_t, uint16_t>> expect;
  };
  // Expected results worth noting: Y 32 turns 500 into 480 but leaves 100 unchanged. Y 252 gives 4
  // in game 59 and 8 in game 50. Y 254 gives 1 only in game 65. Y 231 writes variables 1 to 3, and
  // the height in variable 2 follows the game and any earlier Y 232. Y 4 with range 1 always
  // yields 1, whatever came before.
  const std::vector<Case> cases = {
      {50, {{100, 1234}}, {{0, 1234}}},
      {50, {{32, 500}}, {{0, 480}}},
      {50, {{32, 100}}, {{0, 100}}},
      {50, {{236, 0}}, {{0, 1024}}},
      {50, {{250, 0}}, {{0, 1}}},
      {59, {{252, 0}}, {{0, 4}}},
      {50, {{252, 0}}, {{0, 8}}},
      {65, {{254, 0}}, {{0, 1}}},
      {50, {{254, 0}}, {{0, 0}}},
      {59, {{231, 1}}, {{1, 640}, {2, 400}, {3, 16}}},
      {59, {{231, 0}}, {{1, 640}, {2, 480}, {3, 16}}},
      {50, {{232, 1}, {231, 1}}, {{1, 640}, {2, 480}, {3, 256}}},
      {50, {{232, 1}, {232, 0}, {231, 1}}, {{2, 400}}},
      {50, {{14, 0}}, {{0, 1}}},
      {50, {{14, 2}}, {{0, 0}}},
      {50, {{4, 1}, {100, 7}, {4, 1}}, {{0, 1}}},
      {50, {{4, 0}}, {{0, 0}}},
  };
  for (const Case& c : cases) {
    YGame g(c.calls, c.game);
    ASSERT_TRUE(g.ctx);
    // Variable 0 starts at 77, so a case that expects 0 proves the command wrote 0 rather than
    // leaving the variable untouched.
    g.ctx->variables[0] = 77;
    g.steps(c.calls.size());
    for (const auto& [index, want] : c.expect) {
      EXPECT_EQ(g.var(index), want) << "game " << int(c.game) << ", first Y " << c.calls[0].n << ","
                                    << c.calls[0].v << ", variable " << index;
    }
    EXPECT_TRUE(g.ctx->warnings.empty());
  }
}

TEST(Tes3Y, ClearVariableGroups) {
  // Y 2 clears one block of variables: v 0 clears 1–20, v 1 clears 21–40, v 2 clears 41–56, and v
  // 3 clears nothing.
  for (uint32_t v : {0u, 1u, 2u, 3u}) {
    YGame g({{2, v}});
    ASSERT_TRUE(g.ctx);
    // Filling 0 through 60 with 5 also checks the neighbours of each block, such as variable 0 and
    // variables 57–60.
    for (size_t i = 0; i <= 60; ++i) g.ctx->variables[i] = 5;
    g.steps(1);
    const size_t first = v == 0 ? 1 : v == 1 ? 21 : 41;
    // For v 3 the range comes out as first 41 and last 0. The v < 3 test below makes sure nothing
    // counts as cleared anyway.
    const size_t last = v == 0 ? 20 : v == 1 ? 40 : v == 2 ? 56 : 0;
    for (size_t i = 0; i <= 60; ++i) {
      const bool cleared = v < 3 && i >= first && i <= last;
      EXPECT_EQ(g.var(i), cleared ? 0 : 5) << "v " << v << " variable " << i;
    }
  }
}

TEST(Tes3Y, RandomFollowsTheXorshiftAndZeroDoesNotAdvance) {
  // Y 4,0 first: it must not move the generator.
  std::vector<YCall> calls = {{4, 0}};
  std::vector<uint16_t> ranges;
  for (int i = 0; i < 1000; ++i) {
    // The ranges run from 1 to 65,535 and never hit 0, so every one of these draws must advance
    // the generator. For i = 1 the range is 7,920.
    const uint16_t r = uint16_t(1 + (i * 7919) % 65535);
    ranges.push_back(r);
    calls.push_back({4, r});
  }
  YGame g(calls);
  ASSERT_TRUE(g.ctx);
  // State 0 is treated as 1 when drawing. Y 4,0 must write 0 and leave the stored state at 0.
  g.ctx->rng_state = 0;  // taken as 1
  g.steps(1);
  EXPECT_EQ(g.var(0), 0);
  EXPECT_EQ(g.ctx->rng_state, 0u);
  // The mirror starts at 1 because stored state 0 means 1.
  uint32_t state = 1;
  for (int i = 0; i < 1000; ++i) {
    // This is a 32-bit xorshift with shifts 13, 17 and 15. uint32_t wraps the left shifts exactly
    // as the interpreter must.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 15;
    // The low 16 bits are scaled into 1..range. For example, low bits 0x8000 with range 10 give
    // (0x8000 * 10) >> 16 = 5, plus 1 = 6.
    const uint16_t want = uint16_t((((state & 0xFFFFu) * ranges[size_t(i)]) >> 16) + 1);
    g.steps(1);
    ASSERT_EQ(g.var(0), want) << "draw " << i;
    ASSERT_GE(want, 1);
    ASSERT_LE(want, ranges[size_t(i)]);
  }
  // After 1,000 draws the stored state must equal the mirror. This proves the generator advances
  // exactly once per draw with a non-zero range.
  EXPECT_EQ(g.ctx->rng_state, state);
}

// ---- waits ---------------------------------------------------------------------

TEST(Tes3Y, TimedWaits) {
  struct Case {
    const char* name;
    std::vector<YCall> calls;
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    // quit_at is the host clock at which a quit event is queued.
    uint32_t quit_at;  // 0: none
    uint32_t end_clock;
    uint16_t v0;
  };
  // Both 1008 and 112 are multiples of the 16 ms slice. A key pressed at 100 ends the wait at the
  // next slice boundary, and its code 4 lands in variable 0. After Y 3,10000 keys no longer end
  // waits, and Y 3,10001 makes them end waits again.
  const std::vector<Case> cases = {
      {"one second", {{3, 60}}, {}, 0, 1008, 0},
      {"a key ends it", {{3, 60}}, {{100, 4}}, 0, 112, 4},
      {"not after 10000", {{3, 10000}, {3, 60}}, {{100, 4}}, 0, 1008, 4},
      {"10001 restores", {{3, 10000}, {3, 10001}, {3, 60}}, {{100, 4}}, 0, 112, 4},
      // The quit is seen by the key poll at 208; the slice that follows ends it.
      {"quit ends it", {{3, 600}}, {}, 200, 224, 0},
      {"zero", {{3, 0}}, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    YGame g(c.calls);
    ASSERT_TRUE(g.ctx);
    g.host.keys = c.keys;
    // The event is delivered once the host clock reaches quit_at.
    if (c.quit_at) g.host.events.push_back({c.quit_at, HostEvent::quit(0)});
    g.steps(c.calls.size());
    EXPECT_EQ(g.host.clock, c.end_clock) << c.name;
    EXPECT_EQ(g.var(0), c.v0) << c.name;
    // The quit flag is expected only in the case that queued a quit.
    EXPECT_EQ(g.ctx->quit, c.quit_at != 0) << c.name;
  }
  // A wait does not start once the game is quitting.
  YGame g({{3, 60}});
  ASSERT_TRUE(g.ctx);
  g.ctx->quit = true;
  g.steps(1);
  EXPECT_EQ(g.host.clock, 0u);
  EXPECT_EQ(g.host.polls, 0u);
}

// ---- fades ---------------------------------------------------------------------

struct FadeRecord {
  uint32_t clock;
  int32_t level;
};

TEST(Tes3Y, FadeInAtLevelZeroDoesNothing) {
  // Y 42 fading in while the level is already 0 must neither present nor spend any time.
  YGame g({{40, 30}, {42, 30}});
  ASSERT_TRUE(g.ctx);
  g.steps(2);
  EXPECT_TRUE(g.host.presents.empty());
  EXPECT_EQ(g.host.clock, 0u);
}

TEST(Tes3Y, FadeOutThenInFollowTheFormula) {
  // Y 41 and Y 43 both fade out to level 255. Afterwards fade_target is 255 for 43 and 0 for 41.
  for (uint32_t out : {41u, 43u}) {
    YGame g({{out, 6}, {40, 3}});
    ASSERT_TRUE(g.ctx);
    std::vector<FadeRecord> seen;
    Graphics* gfx = g.ctx->graphics.get();
    // Every present records the host clock together with the level being shown.
    g.host.on_present = [&seen, gfx](FakeHost& h) { seen.push_back({h.clock, gfx->fade_level}); };
    g.steps(1);
    // The duration is v * 16000 / 60 ms, so v 6 gives 1,600 ms and v 3 gives 800 ms.
    const uint32_t d_out = 6 * 16000 / 60;  // 1,600 ms
    EXPECT_EQ(gfx->fade_level, 255);
    EXPECT_EQ(gfx->fade_target, out == 43 ? 255 : 0);
    ASSERT_GE(seen.size(), 3u);
    // Each present of a slice shows the level computed after the slice before.
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
      const uint32_t t = seen[i].clock;
      // The product is taken in 64 bits. For example, t = 800 ms gives 800 * 255 / 1600 = 127.
      const int32_t want = t < d_out ? int32_t(uint64_t(t) * 255 / d_out) : 255;
      ASSERT_EQ(seen[i].level, want) << "fade out at " << t;
    }
    EXPECT_EQ(seen.back().level, 255);
    EXPECT_EQ(g.host.clock, 1600u);

    seen.clear();
    const uint32_t start = g.host.clock;
    g.steps(1);
    const uint32_t d_in = 3 * 16000 / 60;  // 800 ms
    EXPECT_EQ(gfx->fade_level, 0);
    ASSERT_GE(seen.size(), 3u);
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
      const uint32_t t = seen[i].clock - start;
      // Fade-in uses the mirror image of the formula. At t = 400 of 800 ms the level is 400 * 255
      // / 800 = 127.
      const int32_t want = t < d_in ? int32_t(uint64_t(d_in - t) * 255 / d_in) : 0;
      ASSERT_EQ(seen[i].level, want) << "fade in at " << t;
    }
    EXPECT_EQ(g.host.clock - start, 800u);
  }
}

TEST(Tes3Y, FadeDurationExtremes) {
  // v = 0: one slice to the end level, no division.
  {
    // v 0 gives a duration of 0. Each fade then takes a single 16 ms slice, which the clock values
    // of 16 and 32 confirm.
    YGame g({{41, 0}, {40, 0}});
    ASSERT_TRUE(g.ctx);
    g.steps(1);
    EXPECT_EQ(g.ctx->graphics->fade_level, 255);
    EXPECT_EQ(g.host.clock, 16u);
    g.steps(1);
    EXPECT_EQ(g.ctx->graphics->fade_level, 0);
    EXPECT_EQ(g.host.clock, 32u);
  }
  // v = 65,535: 17,476,000 ms; the level formula must not wrap in 32 bits.
  {
    // Only the first call, a fade-in from 255, runs, and the quit at 64 ms cuts it short. The
    // duration 65535 * 16000 / 60 is exactly 17,476,000 ms, and (d - t) * 255 is about 4.46
    // billion, which exceeds 32 bits.
    YGame g({{40, 65535}, {41, 65535}});
    ASSERT_TRUE(g.ctx);
    Graphics* gfx = g.ctx->graphics.get();
    gfx->fade_level = 255;
    std::vector<FadeRecord> seen;
    g.host.on_present = [&seen, gfx](FakeHost& h) { seen.push_back({h.clock, gfx->fade_level}); };
    g.host.events.push_back({64, HostEvent::quit(0)});
    g.steps(1);
    const uint64_t d = 17476000;
    ASSERT_GE(seen.size(), 3u);
    for (size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].level, int32_t((d - seen[i].clock) * 255 / d)) << "at " << seen[i].clock;
    }
    // At t = 16 the level is (17,476,000 - 16) * 255 / 17,476,000, which truncates to 254.
    EXPECT_EQ(seen[1].level, 254);
  }
}

// ---- sound ---------------------------------------------------------------------

TEST(Tes3Y, SoundCalls) {
  struct Case {
    const char* name;
    std::vector<YCall> calls;
    std::vector<std::string> want;
  };
  // Expected recorder logs. Y 101 picks a bank entry, Y 102 stores a number in it, and Y 103 plays
  // it with its own argument as the second value. Entry 255 works, 256 logs nothing, and an entry
  // never set plays as 0. The query numbers log nothing.
  const std::vector<Case> cases = {
      {"stop music", {{16, 0}}, {"stop_music"}},
      {"play count", {{19, 3}}, {"set_next_play_count 3"}},
      {"bank", {{101, 5}, {102, 42}, {103, 2}}, {"play_wav 42 2"}},
      {"bank 255", {{101, 255}, {102, 9}, {103, 1}}, {"play_wav 9 1"}},
      {"bank 256", {{101, 256}, {102, 9}, {103, 1}}, {}},
      {"unset entry", {{101, 7}, {103, 1}}, {"play_wav 0 1"}},
      {"stop pcm", {{104, 0}}, {"stop_pcm"}},
      {"queries", {{14, 2}, {17, 0}, {17, 1}, {18, 0}, {105, 0}}, {}},
  };
  for (const Case& c : cases) {
    YGame g(c.calls);
    ASSERT_TRUE(g.ctx);
    g.steps(c.calls.size());
    EXPECT_EQ(g.sound->calls, c.want) << c.name;
  }
}

TEST(Tes3Y, SoundQueries) {
  // Each Y 100,9 puts 9 back in variable 0, so the query after it must overwrite the value to
  // pass.
  YGame g({{14, 2}, {100, 9}, {17, 0}, {100, 9}, {17, 1}, {18, 0}, {105, 0}});
  ASSERT_TRUE(g.ctx);
  // With a three-line playlist, 14,2 gives 1, whereas the default answers made it give 0 in
  // VariableResults.
  g.sound->facts_answer.playlist_size = 3;
  g.sound->music_playing_answer = true;
  // Y 18 copies the progress pair into variables 1 and 2. 70,002 is cut to 16 bits, giving 70,002
  // - 65,536 = 4,466.
  g.sound->progress_answer = {7, 70002};
  // The recorder reports PCM as playing for this many polls, so Y 105 sees it playing.
  g.sound->pcm_playing_polls = 1;
  g.steps(1);
  EXPECT_EQ(g.var(0), 1) << "a playlist with lines";
  g.steps(2);
  EXPECT_EQ(g.var(0), 1) << "music playing";
  g.steps(2);
  EXPECT_EQ(g.var(0), 0) << "17 with v != 0";
  g.steps(1);
  EXPECT_EQ(g.var(1), 7);
  EXPECT_EQ(g.var(2), uint16_t(70002));
  g.steps(1);
  EXPECT_EQ(g.var(0), 1) << "PCM playing";
}

// Only the music archive is flagged as having entries; every other fact keeps its default.
SoundFacts archive_facts() {
  SoundFacts f;
  f.music_archive_has_entries = true;
  return f;
}

TEST(Tes3Y, ArchivePcmWaitsWhilePlaying) {
  // In game 59 a started archive PCM blocks while it plays. Three polls that report playing cost
  // three 16 ms slices, which gives 48 ms.
  YGame g({{83, 7}}, 59);
  ASSERT_TRUE(g.ctx);
  g.sound->facts_answer = archive_facts();
  g.sound->play_archive_pcm_answer = true;
  g.sound->pcm_playing_polls = 3;
  g.steps(1);
  EXPECT_EQ(g.sound->calls, std::vector<std::string>{"play_archive_pcm 7 1"});
  EXPECT_EQ(g.host.clock, 48u);
  EXPECT_TRUE(g.ctx->warnings.empty());

  // Not started: no wait at all.
  YGame n({{83, 7}}, 61);
  ASSERT_TRUE(n.ctx);
  n.sound->facts_answer = archive_facts();
  n.sound->pcm_playing_polls = 3;
  n.steps(1);
  EXPECT_EQ(n.host.clock, 0u);
}

TEST(Tes3Y, ArchivePcmSlots) {
  // Two plays are followed by seven Y 84 calls and one Y 85,0. The expected log has two plays and
  // five stops. Every slot must be back to 0 at the end.
  const std::vector<YCall> calls = {{89, 30}, {85, 11}, {84, 5}, {84, 1}, {84, 2}, {84, 0},
                                    {84, 6},  {85, 0},  {84, 5}, {84, 1}};
  YGame g(calls, 61);
  ASSERT_TRUE(g.ctx);
  g.sound->facts_answer = archive_facts();
  g.steps(calls.size());
  const std::vector<std::string> want = {"play_archive_pcm 30 1", "play_archive_pcm 11 1", "stop_pcm", "stop_pcm",
                                         "stop_pcm", "stop_pcm", "stop_pcm"};
  EXPECT_EQ(g.sound->calls, want);
  EXPECT_EQ(g.ctx->archive_pcm_slots, (std::array<int32_t, 5>{}));
  EXPECT_TRUE(g.ctx->warnings.empty());
  EXPECT_EQ(g.host.clock, 0u) << "84 does not wait";
}

// Y 86,4 stores 4 in slot 1 only in games 59 and 61, and only when the music archive is the sole
// archive with entries. Otherwise it warns and leaves the slot at 0.
TEST(Tes3Y, ArchivePcmNeedsTheRightFacts) {
  struct Case {
    uint8_t game;
    SoundFacts facts;
    bool known;
  };
  // Default facts, with no archive flagged.
  SoundFacts none;
  SoundFacts wav = archive_facts();
  wav.wav_archive_has_entries = true;
  SoundFacts effect = archive_facts();
  effect.effect_archive_has_entries = true;
  const std::vector<Case> cases = {{59, archive_facts(), true}, {61, archive_facts(), true},
                                   {50, archive_facts(), false}, {59, none, false},
                                   {59, wav, false},             {61, effect, false}};
  for (const Case& c : cases) {
    YGame g({{86, 4}}, c.game);
    ASSERT_TRUE(g.ctx);
    g.sound->facts_answer = c.facts;
    g.steps(1);
    if (c.known) {
      EXPECT_TRUE(g.ctx->warnings.empty());
      EXPECT_EQ(g.ctx->archive_pcm_slots[1], 4);
    } else {
      ASSERT_EQ(g.ctx->warnings.size(), 1u) << int(c.game);
      EXPECT_EQ(g.ctx->warnings[0], "Unimplemented command: Y 86, 4");
      EXPECT_EQ(g.ctx->archive_pcm_slots[1], 0);
    }
  }
}

// ---- display and text settings ------------------------------------------------

TEST(Tes3Y, SettingsTable) {
  struct Case {
    YCall call;
    // Each case runs one Y call and then checks a predicate on the interpreter's state.
    std::function<bool(const Interpreter&)> check;
    const char* what;
  };
  // Returns the graphics state by reference. The lambdas capture g_ by reference to reach it.
  auto g_ = [](const Interpreter& c) -> const Graphics& { return *c.graphics; };
  // Examples of the expected values: Y 60 subtracts 400, so 410 gives 10 and 0 gives -400. Y 25
  // and Y 26 with an unlisted argument such as 9 fall back to 16. Y 13 gives 0 ms for arguments 0
  // and 1, and 1000 ms for 61.
  const std::vector<Case> cases = {
      {{8, 4}, [](const Interpreter& c) { return c.string_target == 4; }, "string target"},
      {{10, 12}, [&](const Interpreter& c) { return g_(c).palette_skip_cgs.contains(12); }, "skip set"},
      {{13, 0}, [](const Interpreter& c) { return c.text_delay_ms == 0; }, "delay 0"},
      {{13, 1}, [](const Interpreter& c) { return c.text_delay_ms == 0; }, "delay 1"},
      {{13, 61}, [](const Interpreter& c) { return c.text_delay_ms == 1000; }, "delay 61"},
      {{25, 9}, [](const Interpreter& c) { return c.menu_text_size == 16; }, "menu size 9"},
      {{25, 2}, [](const Interpreter& c) { return c.menu_text_size == 24; }, "menu size 2"},
      {{25, 5}, [](const Interpreter& c) { return c.menu_text_size == 64; }, "menu size 5"},
      {{26, 3}, [](const Interpreter& c) { return c.text_size == 32; }, "text size 3"},
      {{26, 4}, [](const Interpreter& c) { return c.text_size == 48; }, "text size 4"},
      {{26, 9}, [](const Interpreter& c) { return c.text_size == 16; }, "text size 9"},
      {{28, 0}, [](const Interpreter& c) { return c.line_spacing == 2; }, "spacing 0"},
      {{28, 1}, [](const Interpreter& c) { return c.line_spacing == 0; }, "spacing 1"},
      {{30, 5}, [&](const Interpreter& c) { return g_(c).src_layer == 1; }, "source layer"},
      {{31, 5}, [&](const Interpreter& c) { return g_(c).dst_layer == 1; }, "destination layer"},
      {{46, 13}, [&](const Interpreter& c) {
         return c.cg_flags == 5 && g_(c).cg_flag_draw == 1 && g_(c).cg_flag_apply_palette == 0 &&
                g_(c).cg_flag_read_palette == 1;
       }, "cg flags 46"},
      {{45, 0}, [&](const Interpreter& c) {
         return c.cg_flags == 5 && g_(c).cg_flag_apply_palette == 0 && g_(c).cg_flag_draw == 1;
       }, "cg flags 45,0"},
      {{60, 410}, [&](const Interpreter& c) { return g_(c).scroll_y == 10; }, "y offset"},
      {{60, 0}, [&](const Interpreter& c) { return g_(c).scroll_y == -400; }, "y offset negative"},
      {{71, 8}, [](const Interpreter& c) { return c.pointer_step == 8; }, "pointer step"},
      {{230, 0}, [](const Interpreter& c) { return !c.clear_after_menu; }, "clear after menu"},
      {{234, 1}, [](const Interpreter& c) { return c.menu_full_height; }, "full height"},
      {{240, 1}, [](const Interpreter& c) { return c.half_width_text; }, "half width 1"},
      {{240, 2}, [](const Interpreter& c) { return !c.half_width_text; }, "half width 2"},
      {{251, 1}, [](const Interpreter& c) { return !c.char_units; }, "char units 1"},
      {{251, 0}, [](const Interpreter& c) { return c.char_units; }, "char units 0"},
      {{253, 1}, [](const Interpreter& c) { return !c.wait_mark; }, "wait mark 1"},
      {{253, 0}, [](const Interpreter& c) { return c.wait_mark; }, "wait mark 0"},
  };
  for (const Case& c : cases) {
    YGame g({c.call});
    ASSERT_TRUE(g.ctx);
    // These three flags are preset to the opposite of what some cases expect, so those cases prove
    // the call changed them.
    g.ctx->half_width_text = true;
    g.ctx->wait_mark = false;
    g.ctx->char_units = false;
    g.steps(1);
    EXPECT_TRUE(c.check(*g.ctx)) << c.what;
  }
  // 45 keeps bits 0 and 2.
  YGame g({{46, 4}, {45, 1}});
  ASSERT_TRUE(g.ctx);
  g.steps(2);
  EXPECT_EQ(g.ctx->cg_flags, 6);
  EXPECT_EQ(g.ctx->graphics->cg_flag_apply_palette, 1);
  EXPECT_EQ(g.ctx->graphics->cg_flag_draw, 0);
}

TEST(Tes3Y, NumberedBoxesOnTheDestinationLayer) {
  // The sequence sets the destination to layer 1, fills box 5, outlines box 5 using 15, does
  // nothing with 21, and clears the layer with 0. Box numbers start at 1, so box 5 is boxes[4].
  YGame g({{31, 1}, {7, 5}, {7, 15}, {7, 21}, {7, 0}});
  ASSERT_TRUE(g.ctx);
  Graphics& gfx = *g.ctx->graphics;
  // The box spans x 10–30 and y 20–40 in colour 9. This is why (31, 30) must keep the background
  // value 3.
  g.ctx->boxes[4] = BoxRecord{10, 20, 30, 40, 9};
  std::fill(gfx.layers[1].begin(), gfx.layers[1].end(), uint8_t(3));
  g.steps(2);
  EXPECT_EQ(get_pixel(gfx, 1, 20, 30), 9);
  EXPECT_EQ(get_pixel(gfx, 1, 31, 30), 3);
  EXPECT_EQ(get_pixel(gfx, 0, 20, 30), 0) << "layer 0 untouched";
  // Resetting an interior pixel shows that the outline step leaves the interior alone.
  set_pixel(gfx, 1, 20, 30, 3);
  g.steps(1);
  EXPECT_EQ(get_pixel(gfx, 1, 10, 20), 9) << "outline corner";
  EXPECT_EQ(get_pixel(gfx, 1, 20, 30), 3) << "outline only";
  const std::vector<uint8_t> before = gfx.layers[1];
  g.steps(1);
  EXPECT_EQ(gfx.layers[1], before) << "box 21 draws nothing";
  g.steps(1);
  EXPECT_TRUE(std::all_of(gfx.layers[1].begin(), gfx.layers[1].end(), [](uint8_t p) { return p == 0; }));
}

TEST(Tes3Y, PixelSetAndGet) {
  // Y 61,1 writes the low byte of variable 0 at (variable 1, variable 2) on the layer that
  // variable 3 selects. Y 61,0 reads it back into variable 0 after Y 100 has cleared it.
  YGame g({{61, 1}, {100, 0}, {61, 0}});
  ASSERT_TRUE(g.ctx);
  auto& v = g.ctx->variables;
  // Only the low byte is stored: 0x1A7 becomes 0xA7.
  v[0] = 0x1A7;
  v[1] = 12;
  v[2] = 34;
  v[3] = 2;
  g.steps(1);
  EXPECT_EQ(get_pixel(*g.ctx->graphics, 1, 12, 34), 0xA7);
  EXPECT_EQ(get_pixel(*g.ctx->graphics, 0, 12, 34), 0);
  g.steps(2);
  EXPECT_EQ(g.var(0), 0xA7);
}

TEST(Tes3Y, ScreenHeightChangesAtRunTime) {
  // The second Y 232,1 and the second Y 232,0 change nothing, so the host sees exactly one resize
  // for each direction.
  YGame g({{232, 1}, {232, 1}, {232, 0}, {232, 0}});
  ASSERT_TRUE(g.ctx);
  Graphics& gfx = *g.ctx->graphics;
  ASSERT_EQ(gfx.screen_height, 400);
  // The buffer is sized for the tallest mode, 640 x 480.
  std::vector<uint32_t> frame(640 * 480);
  EXPECT_EQ(render_frame_argb(gfx, frame).height, 400u);
  // dirty is cleared first, so the expectation below proves that the resize set it and marked the
  // whole 640 x 480 area.
  gfx.dirty = false;
  g.steps(2);
  EXPECT_EQ(g.host.screen_sizes, (std::vector<std::pair<int32_t, int32_t>>{{640, 480}}));
  EXPECT_EQ(gfx.screen_height, 480);
  EXPECT_EQ(gfx.window_height, 480);
  EXPECT_TRUE(gfx.dirty);
  EXPECT_EQ(gfx.dirty_w, 640);
  EXPECT_EQ(gfx.dirty_h, 480);
  // The layer buffers keep their size. Only the visible height changes.
  EXPECT_EQ(gfx.layers[0].size(), kLayerSize);
  // Row 470 is visible only in the 480-line mode.
  set_pixel(gfx, 0, 5, 470, 15);
  const FrameSize tall = render_frame_argb(gfx, frame);
  EXPECT_EQ(tall.width, 640u);
  EXPECT_EQ(tall.height, 480u);
  EXPECT_NE(frame[470 * 640 + 5], frame[0]) << "the added lines show layer 0";
  g.steps(2);
  EXPECT_EQ(g.host.screen_sizes, (std::vector<std::pair<int32_t, int32_t>>{{640, 480}, {640, 400}}));
  EXPECT_EQ(render_frame_argb(gfx, frame).height, 400u);
}

TEST(Tes3Y, RegisterPrintIsPadded) {
  // Register numbers start at 1, so argument 3 reads string_registers[2]. Y 227 pads the text to
  // seven characters with full-width spaces, Y 221 prints it unpadded, and Y 229 with 11 or 0
  // prints nothing.
  YGame g({{227, 3}, {221, 3}, {229, 11}, {229, 0}});
  ASSERT_TRUE(g.ctx);
  g.ctx->string_registers[2] = {0x82, 0xA0, 0x82, 0xA2};  // two characters
  g.steps(1);
  EXPECT_EQ(g.ctx->text_hook.history, "あい　　　　　");
  g.ctx->text_hook.history.clear();
  g.steps(1);
  EXPECT_EQ(g.ctx->text_hook.history, "あい") << "already long enough";
  g.ctx->text_hook.history.clear();
  g.steps(2);
  EXPECT_EQ(g.ctx->text_hook.history, "") << "no register 11 or 0";
}

TEST(Tes3Y, ClearWindow) {
  YGame g({{1, 0}});
  ASSERT_TRUE(g.ctx);
  // current_window starts at 1, hence the - 1.
  const WindowRecord& w = g.ctx->windows[size_t(g.ctx->current_window - 1)];
  g.ctx->text_x = w.x1 + 200;
  g.steps(1);
  EXPECT_EQ(g.ctx->text_x, w.x1);
}

// ---- cursors ---------------------------------------------------------------------

// A 160 x 16 cursor sheet: cell 0 has one pixel at (0, 0); cell 1 only colour
// 16 (low bits 0); cell 2 one pixel at (5, 3).
Bytes cursor_sheet() {
  std::vector<uint8_t> px(160 * 16, 0);
  px[0] = 1;
  for (int yy = 0; yy < 16; ++yy)
    for (int x = 16; x < 32; ++x) px[size_t(yy * 160 + x)] = 16;
  // Row 3, column 32 + 5, which is (5, 3) inside cell 2.
  px[3 * 160 + 32 + 5] = 3;
  // x1 and y1 are the inclusive right and bottom edges of the 160 x 16 image.
  fixtures::PmsHeader h;
  h.x1 = 159;
  h.y1 = 15;
  // The fixed seed makes the encoded bytes identical on every run.
  std::mt19937_64 rng(5);
  return fixtures::pms_file(h, fixtures::pms_encode_pixels(px, 160, 16, rng));
}

TEST(Tes3Y, CursorsFromASheet) {
  // The setup writes the sheet as entry 4 of ACG.DAT. Y 72,4 loads it, and each Y 73 sends one
  // cursor to the host: nothing for numbers without an image, such as 0 and 11, and cell images
  // for 1 to 3.
  YGame g({{73, 1}, {72, 4}, {73, 1}, {73, 2}, {73, 0}, {73, 11}, {73, 3}}, 50, [](const fixtures::TempDir& d) {
    fixtures::DriWriter w("ACG.DAT");
    w.set(4, cursor_sheet());
    w.write(d);
  });
  ASSERT_TRUE(g.ctx);
  Graphics& gfx = *g.ctx->graphics;
  // The one-shot position is set before loading the sheet so the test can check that the load
  // leaves it in place.
  gfx.position_override = ScreenPosition{7, 9};
  g.steps(1);
  ASSERT_EQ(g.host.cursors.size(), 1u);
  EXPECT_FALSE(g.host.cursors[0]) << "no images yet";
  EXPECT_EQ(gfx.current_cursor, 1);
  g.steps(1);
  ASSERT_TRUE(gfx.cursor_images[0]);
  const CursorImage& c0 = *gfx.cursor_images[0];
  // In the expected 32-wide image, the pixel from (0, 0) covers indices 0 and 33, and indices 2
  // and 2 * 32 are black edge pixels.
  EXPECT_EQ(c0.pixels[0], kCursorWhite);
  EXPECT_EQ(c0.pixels[33], kCursorWhite);
  EXPECT_EQ(c0.pixels[2], kCursorBlack);
  EXPECT_EQ(c0.pixels[2 * 32], kCursorBlack);
  EXPECT_EQ(c0.pixels[3], 0u);
  EXPECT_TRUE(gfx.position_override) << "the one-shot position survives";
  EXPECT_FALSE(gfx.palette_changed) << "the palette report clears it";
  g.steps(5);
  ASSERT_EQ(g.host.cursors.size(), 6u);
  ASSERT_TRUE(g.host.cursors[1]);
  EXPECT_EQ(g.host.cursors[1]->hotspot_x, 2);
  EXPECT_EQ(g.host.cursors[1]->hotspot_y, 2);
  EXPECT_EQ(g.host.cursors[1]->pixel_hash, fixtures::cursor_pixel_hash(c0));
  ASSERT_TRUE(g.host.cursors[2]);
  CursorImage empty;
  EXPECT_EQ(g.host.cursors[2]->pixel_hash, fixtures::cursor_pixel_hash(empty)) << "colour 16 is transparent";
  EXPECT_FALSE(g.host.cursors[3]);
  EXPECT_FALSE(g.host.cursors[4]);
  ASSERT_TRUE(g.host.cursors[5]);
  EXPECT_NE(g.host.cursors[5]->pixel_hash, g.host.cursors[1]->pixel_hash);
  EXPECT_EQ(gfx.current_cursor, 3);
}

// ---- pointer -----------------------------------------------------------------------

TEST(Tes3Y, PointerReadClampsAndWaitsForRelease) {
  struct Case {
    PointerPosition at;
    uint16_t x, y;
  };
  // The pointer is clamped to 0–639 and 0–479 before it is stored in variables 57 and 58.
  for (const Case& c : std::vector<Case>{{{-5, -3}, 0, 0}, {{700, 500}, 639, 479}, {{320, 200}, 320, 200}}) {
    YGame g({{70, 2}});
    ASSERT_TRUE(g.ctx);
    g.host.pointer = {{0, c.at}};
    // The left button is held until clock 100. Y 70,2 must wait for the release, which it notices
    // within one slice of that time.
    g.host.buttons = {{0, MouseButtons{true, false}}, {100, MouseButtons{}}};
    g.steps(1);
    EXPECT_EQ(g.var(57), c.x);
    EXPECT_EQ(g.var(58), c.y);
    EXPECT_EQ(g.var(0), kKeyLeftButton);
    EXPECT_GE(g.host.clock, 100u) << "waits for the release";
    EXPECT_LT(g.host.clock, 120u);
  }
  // With no buttons pressed, variable 0 gets 0 and no time passes.
  YGame g({{70, 2}});
  ASSERT_TRUE(g.ctx);
  g.steps(1);
  EXPECT_EQ(g.var(0), 0);
  EXPECT_EQ(g.host.clock, 0u) << "nothing pressed: no wait";
}

TEST(Tes3Y, PointerWarpAndStep) {
  // Y 70,3 warps to (variable 57, variable 58) only while pointer_warp is set. After it is
  // cleared, neither the second 70,3 nor the 70,4 adds a warp.
  YGame g({{70, 3}, {70, 3}, {70, 4}});
  ASSERT_TRUE(g.ctx);
  g.ctx->variables[57] = 100;
  g.ctx->variables[58] = 50;
  g.steps(1);
  g.ctx->pointer_warp = false;
  g.steps(2);
  EXPECT_EQ(g.host.warps, (std::vector<std::pair<int32_t, int32_t>>{{100, 50}}));
}

// ---- call stack ----------------------------------------------------------------------

TEST(Tes3Y, CallStackFrames) {
  // With the stack below, Y 80,0 counts label frames (2) and Y 80,1 counts page frames (1). Y 81,0
  // drops one label frame, Y 82,1 drops the page frames, and Y 82,0 leaves the stack empty.
  YGame g({{80, 0}, {100, 0}, {80, 1}, {81, 0}, {100, 0}, {80, 0}, {82, 1}, {100, 0}, {80, 1}, {82, 0},
           {100, 9}, {80, 0}, {80, 2}});
  ASSERT_TRUE(g.ctx);
  auto& stack = g.ctx->scenario.stack;
  // The frames are listed bottom to top: label, page, label.
  stack = {CallFrame{FrameKind::Label, 0, 10}, CallFrame{FrameKind::Page, 0, 20},
           CallFrame{FrameKind::Label, 0, 30}};
  g.steps(1);
  EXPECT_EQ(g.var(0), 2);
  g.steps(2);
  EXPECT_EQ(g.var(0), 1);
  g.steps(3);
  EXPECT_EQ(g.var(0), 1) << "one label frame dropped";
  ASSERT_EQ(stack.size(), 2u);
  g.steps(3);
  EXPECT_EQ(g.var(0), 0) << "page frames dropped";
  g.steps(3);
  EXPECT_EQ(g.var(0), 0);
  EXPECT_TRUE(stack.empty());
  g.steps(1);
  EXPECT_EQ(g.var(0), 0) << "80,2 leaves the variable";
}

// ---- dates ------------------------------------------------------------------------------

TEST(Tes3Y, DateOfTheFixedClock) {
  // Y 238 writes year, month, day, hour, minute, second and a weekday value into variables 1 to 7.
  // The weekday is expected to be 1 for this Sunday.
  YGame g({{238, 0}});
  ASSERT_TRUE(g.ctx);
  // 2024-03-10 03:34:56 UTC is 12:34:56 on a Sunday in Tokyo.
  g.ctx->wall_clock = [] { return std::chrono::system_clock::from_time_t(1710041696); };
  g.steps(1);
  const std::vector<uint16_t> want = {2024, 3, 10, 12, 34, 56, 1};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(g.var(i + 1), want[i]) << "variable " << i + 1;
}

TEST(Tes3Y, SaveSlotDates) {
  // Slot 3 is expected to read ASLEEP_C.DAT. Slot 4 has no file here, and every call after the
  // first must set variables 1 to 6 to 0.
  YGame g({{239, 3}, {239, 4}, {239, 27}, {239, 0}});
  ASSERT_TRUE(g.ctx);
  const std::string path = g.dir.write("ASLEEP_C.DAT", std::string(16, 'x'));
  // 2023-12-31 23:59:58 in Tokyo.
  const timespec times[2] = {{1704034798, 0}, {1704034798, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The cache is refreshed because the slot file was written after the interpreter was built.
  refresh_dir_cache(g.ctx->fs->save_root, g.ctx->fs->save_cache);
  g.steps(1);
  const std::vector<uint16_t> want = {2023, 12, 31, 23, 59, 58};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(g.var(i + 1), want[i]) << "variable " << i + 1;
  for (int k = 0; k < 3; ++k) {
    for (size_t i = 1; i <= 6; ++i) g.ctx->variables[i] = 9;
    g.steps(1);
    for (size_t i = 1; i <= 6; ++i) EXPECT_EQ(g.var(i), 0) << "step " << k << " variable " << i;
  }
}

// ---- prompt -----------------------------------------------------------------------------

TEST(Tes3Y, PromptCutsTheAnswer) {
  struct Case {
    std::optional<std::string> answer;
    uint32_t max;
    Bytes want;
  };
  // Answers are cut to max characters and stored as Shift JIS. The character outside that set is
  // expected to become the two bytes shown. A declined prompt keeps the register's old "AB".
  const std::vector<Case> cases = {
      {"あいうえお", 3, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4}},
      {"xy", 5, {'x', 'y'}},
      {"\xF0\x9F\x98\x80z", 2, {0x81, 0x45, 'z'}},
      {"abc", 0, {}},
      {std::nullopt, 5, {'A', 'B'}},
  };
  for (const Case& c : cases) {
    // Y 8,2 points the string target at register 2, which is string_registers[1]. Y 27 then
    // prompts with that register's text as the starting value.
    YGame g({{8, 2}, {27, c.max}});
    ASSERT_TRUE(g.ctx);
    g.ctx->string_registers[1] = {'A', 'B'};
    g.host.prompt_answer = c.answer;
    g.steps(2);
    ASSERT_EQ(g.host.prompts.size(), 1u);
    EXPECT_EQ(g.host.prompts[0].initial, "AB");
    EXPECT_EQ(g.host.prompts[0].max_chars, c.max);
    EXPECT_EQ(g.host.prompts[0].encoding, TextEncoding::ShiftJis);
    EXPECT_EQ(g.ctx->string_registers[1], c.want) << (c.answer ? *c.answer : "declined");
    // The maximum is kept in the interpreter even when it is 0.
    EXPECT_EQ(g.ctx->prompt_max_len, c.max);
  }
}

// ---- exit --------------------------------------------------------------------------------

TEST(Tes3Y, ExitCodes) {
  {
    // Y 255,0 ends the run with variable 0, which is 2 here, as the exit code.
    YGame g({{100, 2}, {255, 0}});
    ASSERT_TRUE(g.ctx);
    auto r = interpreter_run(*g.ctx, g.host);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 2);
  }
  {
    // Y 255,1 halts until the host quits, and the run then returns 0.
    YGame g({{255, 1}});
    ASSERT_TRUE(g.ctx);
    g.host.events.push_back({500, HostEvent::quit(0)});
    auto r = interpreter_run(*g.ctx, g.host);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 0);
    EXPECT_GE(g.host.clock, 500u) << "halted until the host quits";
  }
}

}  // namespace
