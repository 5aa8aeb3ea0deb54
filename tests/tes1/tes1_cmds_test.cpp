// The first-generation command set: which letters exist, that each handler
// consumes exactly what the block skipper skips, and the effect of every
// letter and every per-game Y and Z rule on pixels, variables, sound calls,
// host records and save files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "core/rune/sound_manager.h"
#include "core/vorn/save_slot.h"
#include "core/vorn/vorn.h"
#include "tes1/tes1_game.h"

using namespace tessel3;
using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::FakeHost;
using fixtures::PageAsm;
using tes1test::letter_bytes;
using tes1test::letter_nums;
using tes1test::Pic;
using tes1test::start;
using tes1test::Tes1Game;

namespace {

// Collects the code point of each glyph overlay on layer 0, in overlay order, cut to 16 bits. The
// number checks below compare them with full-width digits, so 0xFF10 is a printed 0 and 0xFF11 a
// printed 1.
std::vector<uint16_t> text_codes(const Interpreter& c) {
  std::vector<uint16_t> out;
  for (const auto& o : c.graphics->overlays[0]) out.push_back(uint16_t(o.code_point));
  return out;
}

// Returns the newest recorded sound call. The dynamic_cast gives null when the sound manager is
// some other type, so that case and an empty call list both give an empty string.
std::string last_sound_call(const Interpreter& c) {
  auto* rec = dynamic_cast<RecordingSoundManager*>(c.sound.get());
  return rec && !rec->calls.empty() ? rec->calls.back() : std::string();
}

// Turns tracing on so the interpreter writes one line per command to the host log, which `logged`
// then searches.
GameConfig traced() {
  GameConfig c = config_default();
  c.trace = true;
  return c;
}

// Matches a whole log line exactly, not a substring. "Y 2,0:" and "Unimplemented command at 0:0003
// Z 1,2:" must each appear as complete entries.
bool logged(const FakeHost& h, const std::string& line) {
  return std::find(h.logs.begin(), h.logs.end(), line) != h.logs.end();
}

// ---- dispatch ---------------------------------------------------------------

TEST(Tes1Dispatch, SevenLettersExistOthersAreUnknown) {
  // The table is indexed by the letter's byte value, and only these seven entries hold a handler.
  // For each missing letter, one step must fail, and the message must begin with the letter and
  // the address 0:0003, which is where start() leaves the letter. The rfind at offset 0 is a
  // prefix test.
  const CommandTable& t = tes1_command_table();
  for (char c : std::string("GLPQUYZ")) EXPECT_NE(t[uint8_t(c)], nullptr) << c;
  for (char c : std::string("BCDEHIJKMNOTVW")) {
    EXPECT_EQ(t[uint8_t(c)], nullptr) << c;
    PageAsm p = start();
    p.u8(uint8_t(c)).u8(0x7F).u8(0x7F);
    Tes1Game g(1, p);
    ASSERT_TRUE(g.ctx);
    VmResult r = g.step();
    ASSERT_FALSE(r.has_value()) << c;
    // Any text after the address is allowed; only the prefix is pinned.
    EXPECT_EQ(r.error().message.rfind(std::string("Unknown Command: '") + c + "' at 0:0003", 0), 0u)
        << r.error().message;
  }
}

// With depth left, kinds 2 and 3 both fall through to a binary node, so half the draws recurse. At
// depth 0 only a constant in 0-299 or a variable in 0-39 is made, so every tree ends within
// `depth` levels.
Expr random_expr(std::mt19937_64& rng, int depth) {
  const int kind = int(rng() % (depth > 0 ? 4 : 2));
  if (kind == 0) return Expr::num(uint32_t(rng() % 300));
  if (kind == 1) return Expr::var(uint32_t(rng() % 40));
  static constexpr Expr::Op kOps[] = {Expr::Op::Mul, Expr::Op::Add, Expr::Op::Sub, Expr::Op::Eq,
                                      Expr::Op::Lt,  Expr::Op::Gt,  Expr::Op::Ne};
  // One draw a statement, the right-hand side first: as arguments of one call
  // the draws would come in the compiler's order.
  Expr rhs = random_expr(rng, depth - 1);
  const Expr::Op op = kOps[rng() % std::size(kOps)];
  Expr lhs = random_expr(rng, depth - 1);
  // The left operand is drawn after the right one, but it still goes on the left of the node.
  return Expr::bin(std::move(lhs), op, std::move(rhs));
}

// Operand bytes of one letter in its first-generation shape.
Bytes random_operands(std::mt19937_64& rng, char letter) {
  // U takes two raw bytes. Y and Z each take two expressions, each a tree of depth at most 3 in
  // the first-generation encoding. The remaining letters (G, L, P, Q) take one byte in 0-39.
  Bytes out;
  switch (letter) {
    case 'U': out = {uint8_t(rng()), uint8_t(rng())}; break;
    case 'Y':
    case 'Z':
      for (int i = 0; i < 2; ++i) {
        const Bytes e = random_expr(rng, 3).encode(ExprGen::Tes1);
        out.insert(out.end(), e.begin(), e.end());
      }
      break;
    default: out = {uint8_t(rng() % 40)}; break;
  }
  return out;
}

TEST(Tes1Dispatch, HandlersLeaveTheCursorWhereTheSkipperDoes) {
  // The fixed seed keeps the same random operands on every run, so a failing round can be
  // reproduced.
  std::mt19937_64 rng(2024);
  // One game runs every case: each case replaces the page and starts behind
  // its leading '}'.
  Tes1Game g(1, start());
  ASSERT_TRUE(g.ctx);
  Interpreter& c = *g.ctx;
  // Resets the cursor stack and the quit and exit state before every case, because earlier cases
  // can end the game or load a slot. It also moves the fake host deadline 600000 ms past the
  // current clock, so each case gets its own ten-minute budget.
  auto run_page = [&](const PageAsm& page) -> VmResult {
    c.scenario.pages = {page.build()};
    c.scenario.stack.clear();
    c.scenario.page = 0;
    c.scenario.jump(3);
    c.quit = false;
    c.exit_code = 0;
    g.host.deadline_ms = g.host.clock + 600'000;
    return g.step();
  };
  // L comes before Q: no slot exists yet, so L never moves the cursor.
  for (char letter : std::string("GLPQUYZ")) {
    for (int round = 0; round < 12; ++round) {
      const Bytes ops = random_operands(rng, letter);
      // Run: the letter, its operands, then a marker.
      PageAsm run = start();
      run.u8(uint8_t(letter)).raw(ops);
      // This is the offset just past the operands, where the handler must leave the cursor. The
      // '}' after it is only a marker that no single step reaches.
      const size_t run_end = run.here();
      run.raw({'}'});
      // Skip: the same inside a false block.
      PageAsm skip = start();
      // The constant-0 condition makes the block false. The skipper must therefore walk over the
      // letter and the same operand bytes and stop past the closing '}', at skip_end. If a handler
      // and the skipper disagree on an operand's length, one of the two address checks fails.
      skip.raw({'{'}).expr(Expr::num(0)).u8(uint8_t(letter)).raw(ops).raw({'}'});
      const size_t skip_end = skip.here();
      skip.raw({'}'});

      // The run page is executed first, then the skip page, each with one step.
      VmResult r = run_page(run);
      ASSERT_TRUE(r.has_value()) << letter << ": " << r.error().message;
      EXPECT_EQ(c.scenario.addr, run_end) << letter << " round " << round;
      r = run_page(skip);
      ASSERT_TRUE(r.has_value()) << letter << ": " << r.error().message;
      EXPECT_EQ(c.scenario.addr, skip_end) << letter << " round " << round;
    }
  }
}

TEST(Tes1Dispatch, BadExpressionOperandsAreErrors) {
  // A truncated operand on either expression letter must come back as an error value, not as a
  // read past the end of the page.
  for (char letter : std::string("YZ")) {
    PageAsm p = start();
    p.u8(uint8_t(letter)).raw({0x7F});  // the second expression runs off the page
    Tes1Game g(1, p);
    ASSERT_TRUE(g.ctx);
    EXPECT_FALSE(g.step().has_value()) << letter;
  }
}

// ---- G U P --------------------------------------------------------------------

TEST(Tes1G, Game15SubstitutesWaitsAndRemembersTheMap) {
  // In the first generation a picture's second field counts 8-pixel columns. That is why the
  // pictures at 0, 2, 4 and 6 are probed at x 0, 16, 32 and 48. The last field is the colour each
  // one paints.
  const std::vector<Pic> pics = {{96, 0, 0, 1, 4, 6}, {97, 2, 0, 1, 4, 7}, {94, 4, 0, 1, 4, 8},
                                 {81, 6, 0, 1, 4, 9}, {98, 8, 0, 1, 4, 10}};
  PageAsm p = start();
  letter_bytes(p, 'G', {97});
  letter_bytes(p, 'G', {98});
  letter_bytes(p, 'G', {94});
  letter_bytes(p, 'G', {81});
  Tes1Game g(15, p, pics);
  ASSERT_TRUE(g.ctx);
  // In game 15, G 97 draws picture 96 and G 98 draws 97. Neither waits, so elapsed time is still 0
  // after both.
  g.steps(1);
  EXPECT_EQ(g.pixel(0, 0), 6);  // 97 drew 96
  EXPECT_EQ(g.pixel(16, 0), 0);
  g.steps(1);
  EXPECT_EQ(g.pixel(16, 0), 7);  // 98 drew 97
  EXPECT_EQ(g.pixel(64, 0), 0);  // and not 98
  EXPECT_EQ(g.elapsed(), 0u);
  // G 94 draws itself and then waits about 400 ms. The checks allow 400-419 ms in total.
  g.steps(1);
  EXPECT_EQ(g.pixel(32, 0), 8);
  EXPECT_GE(g.elapsed(), 400u);
  EXPECT_LT(g.elapsed(), 420u);
  EXPECT_EQ(g.ctx->last_map_cg, 0);
  // Only G 81 records itself as the last map picture. The three earlier draws leave it at 0.
  g.steps(1);
  EXPECT_EQ(g.pixel(48, 0), 9);
  EXPECT_EQ(g.ctx->last_map_cg, 81);
}

TEST(Tes1G, Games17And18ForgetTheFillPoint) {
  // In games 17 and 18, G sets both fill coordinates to -1 after drawing. The preset point (10,
  // 11) shows that G overwrites an existing point.
  for (uint8_t game : {17, 18}) {
    PageAsm p = start();
    letter_bytes(p, 'G', {20});
    Tes1Game g(game, p, {{20, 1, 1, 1, 1, 5}});
    ASSERT_TRUE(g.ctx);
    g.ctx->fill_x = 10;
    g.ctx->fill_y = 11;
    g.steps(1);
    EXPECT_EQ(g.pixel(8, 1), 5);
    EXPECT_EQ(g.ctx->fill_x, -1);
    EXPECT_EQ(g.ctx->fill_y, -1);
  }
}

TEST(Tes1G, Game24DrawsOnlyWhileTheDisplayIsOn) {
  PageAsm p = start();
  letter_bytes(p, 'G', {3});
  // Y 5,1 turns the picture display off in game 24, and Y 5,0 turns it back on, as the game 24 Y
  // table checks too.
  letter_nums(p, 'Y', 5, 1);
  letter_bytes(p, 'G', {5});
  letter_nums(p, 'Y', 5, 0);
  letter_bytes(p, 'G', {5});
  // Game 24 places x in pixels.
  Tes1Game g(24, p, {{94, 40, 0, 1, 2, 4}, {3, 0, 0, 1, 2, 2}, {5, 80, 0, 1, 2, 3}});
  ASSERT_TRUE(g.ctx);
  g.steps(1);
  EXPECT_EQ(g.pixel(40, 0), 4);  // 3 drew 94
  EXPECT_EQ(g.pixel(0, 0), 0);
  // These two steps are Y 5,1 and then G 5 while the display is off, so nothing appears at x 80.
  g.steps(2);
  EXPECT_FALSE(g.ctx->cg_display_on);
  EXPECT_EQ(g.pixel(80, 0), 0);
  // These two steps are Y 5,0 and then G 5, which now paints colour 3.
  g.steps(2);
  EXPECT_TRUE(g.ctx->cg_display_on);
  EXPECT_EQ(g.pixel(80, 0), 3);
}

TEST(Tes1U, TransparentColourAndGame15Rules) {
  // Left half colour 3, right half colour 4.
  const Pic two{7, 2, 5, 2, 2, 4, 3};
  {
    PageAsm p = start();
    // U takes a picture number and a key colour. Pixels of the key colour are skipped. Key 9 does
    // not occur in the picture, so the second U paints both halves.
    letter_bytes(p, 'U', {7, 3});
    letter_bytes(p, 'U', {7, 9});
    Tes1Game g(1, p, {two});
    ASSERT_TRUE(g.ctx);
    g.steps(1);
    EXPECT_EQ(g.pixel(16, 5), 0);  // key 3: left half not drawn
    EXPECT_EQ(g.pixel(24, 5), 4);
    g.steps(1);
    EXPECT_EQ(g.pixel(16, 5), 3);
  }
  {
    // Game 15 keys colour 11 whatever c says, and waits after picture 5.
    PageAsm p = start();
    letter_bytes(p, 'U', {5, 0});
    letter_bytes(p, 'U', {6, 2});
    // Both pictures have an 11-coloured left half. Picture 6 starts at column 6 (pixel 48), so its
    // right half begins at 56.
    Tes1Game g(15, p, {{5, 2, 5, 2, 2, 4, 11}, {6, 6, 5, 2, 2, 2, 11}});
    ASSERT_TRUE(g.ctx);
    g.steps(1);
    EXPECT_EQ(g.pixel(16, 5), 0);
    EXPECT_EQ(g.pixel(24, 5), 4);
    EXPECT_GE(g.elapsed(), 400u);
    EXPECT_LT(g.elapsed(), 420u);
    // U 6 must not wait: the fake clock has to stay unchanged through the step.
    const uint32_t before = g.host.clock;
    g.steps(1);
    EXPECT_EQ(g.host.clock, before);
    EXPECT_EQ(g.pixel(48, 5), 0);
    EXPECT_EQ(g.pixel(56, 5), 2);  // c = 2 is not the key in game 15
  }
}

TEST(Tes1P, TextColourFromTheLowThreeBits) {
  // The text colour is 16 plus the low three bits of the operand. For example, 13 is binary 1101,
  // its low bits are 5, so the colour is 21. 255 keeps 7, giving 23.
  for (auto [c, want] : std::vector<std::pair<uint8_t, uint8_t>>{{0, 16}, {7, 23}, {13, 21}, {255, 23}}) {
    PageAsm p = start();
    letter_bytes(p, 'P', {c});
    Tes1Game g(1, p);
    ASSERT_TRUE(g.ctx);
    g.steps(1);
    EXPECT_EQ(g.ctx->text_colour, want) << int(c);
  }
}

// ---- Q L ----------------------------------------------------------------------

TEST(Tes1Q, WritesTheSlotWithTheFirstGenerationHeader) {
  // Slot 1 writes ASLEEP_A.DAT. Slots 0 and 27 produce no file and no counted write, since exactly
  // one write and one file are checked.
  PageAsm p = start();
  letter_bytes(p, 'Q', {1});
  letter_bytes(p, 'Q', {0});
  letter_bytes(p, 'Q', {27});
  Tes1Game g(1, p);
  ASSERT_TRUE(g.ctx);
  g.var(0) = 42;
  g.steps(3);
  // Variable 0 keeps 42, so Q stores no status in it.
  EXPECT_EQ(g.var(0), 42);
  EXPECT_EQ(g.ctx->save_writes, 1u);
  const Bytes file = fixtures::read_file(g.saves.join("ASLEEP_A.DAT"));
  ASSERT_EQ(file.size(), kSaveSlotSize);
  const SaveHeader h = save_slot_header(1);
  // The file must be exactly one slot long and open with the header that save_slot_header builds
  // for slot 1.
  EXPECT_TRUE(std::equal(h.begin(), h.end(), file.begin()));
  EXPECT_EQ(fixtures::list_dir(g.saves.path()), std::vector<std::string>{"ASLEEP_A.DAT"});
}

TEST(Tes1Q, AFailedWriteWarnsAndCountsNothing) {
  PageAsm p = start();
  letter_bytes(p, 'Q', {2});
  Tes1Game g(1, p);
  ASSERT_TRUE(g.ctx);
  // Slot 2 maps to ASLEEP_B.DAT. A non-empty directory with that name makes the write fail.
  g.saves.mkdir("ASLEEP_B.DAT");
  g.saves.write("ASLEEP_B.DAT/keep", "x");
  // The save folder's cached listing is refreshed so the interpreter sees the new directory.
  refresh_dir_cache(g.ctx->fs->save_root, g.ctx->fs->save_cache);
  g.var(0) = 5;
  g.steps(1);
  EXPECT_EQ(g.var(0), 5);
  EXPECT_EQ(g.ctx->save_writes, 0u);
  ASSERT_EQ(g.ctx->warnings.size(), 1u);
  // A failed write yields exactly one warning with the file name, leaves the write count at 0 and
  // leaves variable 0 unchanged.
  EXPECT_EQ(g.ctx->warnings[0], "Cannot write save file ASLEEP_B.DAT");
}

TEST(Tes1L, LoadsTheSlotAndReportsNothing) {
  PageAsm p = start();
  // Sets V5 = 7 and V0 = 55 before saving to slot 3. after_save is the offset just past the Q
  // command.
  p.assign(5, Expr::num(7)).assign(0, Expr::num(55));
  letter_bytes(p, 'Q', {3});
  const size_t after_save = p.here();
  p.assign(5, Expr::num(9));
  letter_bytes(p, 'L', {3});
  const size_t missing = p.here();
  letter_bytes(p, 'L', {4});  // no such file
  Tes1Game g(1, p);
  ASSERT_TRUE(g.ctx);
  // These four steps are the two assignments, Q 3 and V5 = 9, so the page is now just before L 3.
  g.steps(4);
  EXPECT_EQ(g.var(5), 9);
  g.var(0) = 1234;
  g.steps(1);
  // The saved state is back, variable 0 included: it carries no result.
  EXPECT_EQ(g.var(5), 7);
  EXPECT_EQ(g.var(0), 55);
  // The load also restores the cursor to just past the saved Q. Stepping on from here would run
  // the V5 = 9 assignment again, which is why the test jumps to the next L by hand.
  EXPECT_EQ(g.ctx->scenario.addr, after_save);
  // The missing slot: nothing changes and nothing is said.
  g.ctx->scenario.jump(missing);
  g.var(0) = 1234;
  g.steps(1);
  // L with a missing slot just advances past its letter and its one operand byte: two bytes.
  EXPECT_EQ(g.ctx->scenario.addr, missing + 2);
  EXPECT_EQ(g.var(0), 1234);
  EXPECT_EQ(g.var(5), 7);
  EXPECT_TRUE(g.ctx->warnings.empty());
}

// ---- generic Y ----------------------------------------------------------------

struct YCase {
  // The name feeds SCOPED_TRACE. n and v are the command's two operands. `before` may be empty,
  // while `check` is always called.
  const char* name;
  uint32_t n, v;
  std::function<void(Tes1Game&)> before;
  std::function<void(Tes1Game&)> check;
};

// Each case gets a fresh game with picture 20 (column 1, row 1, colour 5). Variables 0-59 are
// preset to 100 + i, so a cleared variable reads 0 and an untouched one reads 100 + i. `letter`
// lets Z be driven through the same table.
void run_y_cases(uint8_t game, const std::vector<YCase>& cases, char letter = 'Y') {
  for (const YCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageAsm p = start();
    letter_nums(p, letter, c.n, c.v);
    Tes1Game g(game, p, {{20, 1, 1, 1, 1, 5}});
    ASSERT_TRUE(g.ctx);
    for (int i = 0; i < 60; ++i) g.var(size_t(i)) = uint16_t(100 + i);
    if (c.before) c.before(g);
    g.steps(1);
    c.check(g);
  }
}

TEST(Tes1Y, GenericTable) {
  run_y_cases(1, {
    {"0 clears the message window", 0, 0,
     [](Tes1Game& g) {
       // Paints rows 300-399 of layer 0 with colour 5, so the cleared window corners can be told
       // apart from the 5 just beside the window.
       g.fill(0, 0, 300, 639, 399, 5);
       g.ctx->text_x = 400;
     },
     [](Tes1Game& g) {
       const WindowRecord& w = g.ctx->windows[0];
       EXPECT_EQ(g.pixel(w.x1, w.y1), g.ctx->window_bg_colour);
       EXPECT_EQ(g.pixel(w.x2, w.y2), g.ctx->window_bg_colour);
       EXPECT_EQ(g.pixel(w.x2 + 9, w.y2), 5);
       // Clearing the window also moves the text x back to the window's left edge.
       EXPECT_EQ(g.ctx->text_x, w.x1);
     }},
    {"1,0 prints 0", 1, 0, {},
     [](Tes1Game& g) { EXPECT_EQ(text_codes(*g.ctx), std::vector<uint16_t>{0xFF10}); }},
    {"1,1200 prints 1200", 1, 1200, {},
     [](Tes1Game& g) {
       // A number is printed as one full-width digit per decimal place, with no leading zeros. So
       // 1200 becomes 1, 2, 0, 0.
       EXPECT_EQ(text_codes(*g.ctx), (std::vector<uint16_t>{0xFF11, 0xFF12, 0xFF10, 0xFF10}));
     }},
    {"2 clears 0-16", 2, 0, {},
     [](Tes1Game& g) {
       for (int i = 0; i <= 16; ++i) EXPECT_EQ(g.var(size_t(i)), 0) << i;
       EXPECT_EQ(g.var(17), 117);
     }},
    {"3 waits v/60 s", 3, 120, {},
     [](Tes1Game& g) {
       // The wait is v/60 seconds: 120 gives 2000 ms. The check allows up to 2019 ms.
       EXPECT_GE(g.elapsed(), 2000u);
       EXPECT_LT(g.elapsed(), 2020u);
     }},
    {"4,1 gives 0", 4, 1, {}, [](Tes1Game& g) { EXPECT_EQ(g.var(0), 0); }},
    {"4,10 gives 1..10 from the xorshift", 4, 10,
     [](Tes1Game& g) { g.ctx->rng_state = 12345; },
     [](Tes1Game& g) {
       // The test repeats one xorshift step (shifts 13, 17, 15) from the preset state. The low 16
       // bits times v, shifted right by 16, fall in 0..v-1, and the +1 makes that 1..v. The new
       // state must also be stored back.
       uint32_t x = 12345;
       x ^= x << 13;
       x ^= x >> 17;
       x ^= x << 15;
       EXPECT_EQ(g.var(0), uint16_t((((x & 0xFFFF) * 10) >> 16) + 1));
       EXPECT_EQ(g.ctx->rng_state, x);
     }},
    {"240,1 half width on", 240, 1, {}, [](Tes1Game& g) { EXPECT_TRUE(g.ctx->half_width_text); }},
    {"240,2 half width off", 240, 2, [](Tes1Game& g) { g.ctx->half_width_text = true; },
     [](Tes1Game& g) { EXPECT_FALSE(g.ctx->half_width_text); }},
    {"253 ends with 0", 253, 0, [](Tes1Game& g) { g.ctx->exit_code = 7; },
     [](Tes1Game& g) {
       // Y 253 ends the game and sets the exit code to 0, overwriting the preset 7.
       EXPECT_TRUE(g.ctx->quit);
       EXPECT_EQ(g.ctx->exit_code, 0);
     }},
    {"254 clears V0", 254, 0, {},
     [](Tes1Game& g) {
       EXPECT_EQ(g.var(0), 0);
       // Y 254 clears only V0; V1 keeps its preset 101.
       EXPECT_EQ(g.var(1), 101);
     }},
    {"255 ends with -1", 255, 0, {},
     [](Tes1Game& g) {
       EXPECT_TRUE(g.ctx->quit);
       EXPECT_EQ(g.ctx->exit_code, -1);
     }},
    {"9,0 warns", 9, 0, {},
     [](Tes1Game& g) {
       ASSERT_EQ(g.ctx->warnings.size(), 1u);
       // An unknown Y records one warning that names both operands as "n, v".
       EXPECT_EQ(g.ctx->warnings[0], "Unimplemented command: Y 9, 0");
     }},
  });
}

TEST(Tes1Y, Y255HaltsUntilTheHostQuits) {
  PageAsm p = start();
  letter_nums(p, 'Y', 255, 0);
  Tes1Game g(1, p);
  ASSERT_TRUE(g.ctx);
  // A host quit with code 3 is scheduled 5000 ms after the current clock.
  g.host.events.push_back({g.host.clock + 5000, HostEvent::quit(3)});
  auto r = interpreter_run(*g.ctx, g.host);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // After Y 255 the run does not return its own -1. It returns the host's quit code, and only
  // after the 5000 ms have passed.
  EXPECT_EQ(*r, 3);
  EXPECT_GE(g.elapsed(), 5000u);
}

TEST(Tes1Y, NumberPrintsHonourTheTextWait) {
  PageAsm p = start();
  letter_nums(p, 'Y', 1, 345);
  Tes1Game g(1, p);
  ASSERT_TRUE(g.ctx);
  // With text wait on and 50 ms per character, printing the three digits of 345 must take at least
  // 150 ms.
  g.ctx->text_wait = true;
  g.ctx->text_delay_ms = 50;
  g.steps(1);
  EXPECT_EQ(text_codes(*g.ctx).size(), 3u);
  EXPECT_GE(g.elapsed(), 150u);
}

// ---- per-game Y ---------------------------------------------------------------

TEST(Tes1Y, Game3ClearsItsOwnVariablesFirst) {
  run_y_cases(3, {
    {"2 clears 39-48 and 0-16", 2, 0, {},
     [](Tes1Game& g) {
       // Game 3 clears V39-V48 in addition to the generic V0-V16, and leaves V17-V38 and V49 at
       // their presets.
       for (int i = 0; i <= 16; ++i) EXPECT_EQ(g.var(size_t(i)), 0) << i;
       for (int i = 17; i <= 38; ++i) EXPECT_EQ(g.var(size_t(i)), 100 + i) << i;
       for (int i = 39; i <= 48; ++i) EXPECT_EQ(g.var(size_t(i)), 0) << i;
       EXPECT_EQ(g.var(49), 149);
     }},
    {"255 is generic", 255, 0, {}, [](Tes1Game& g) { EXPECT_EQ(g.ctx->exit_code, -1); }},
  });
}

TEST(Tes1Y, Games4To13) {
  for (uint8_t game : {4, 5, 13}) {
    SCOPED_TRACE(int(game));
    run_y_cases(game, {
      {"255 ends with 0", 255, 0, [](Tes1Game& g) { g.ctx->exit_code = 9; },
       [](Tes1Game& g) {
         EXPECT_TRUE(g.ctx->quit);
         EXPECT_EQ(g.ctx->exit_code, 0);
       }},
      {"7,1 clears the picture area", 7, 1, [](Tes1Game& g) { g.fill(0, 0, 0, 639, 399, 5); },
       [](Tes1Game& g) {
         EXPECT_EQ(g.pixel(40, 8), 0);
         EXPECT_EQ(g.pixel(598, 270), 0);
         EXPECT_EQ(g.pixel(39, 8), 5);
         EXPECT_EQ(g.pixel(599, 270), 5);
         EXPECT_EQ(g.pixel(40, 7), 5);
         EXPECT_EQ(g.pixel(40, 271), 5);
       }},
      {"7,0 does nothing", 7, 0, [](Tes1Game& g) { g.fill(0, 0, 0, 639, 399, 5); },
       [](Tes1Game& g) {
         EXPECT_EQ(g.pixel(100, 100), 5);
         EXPECT_TRUE(g.ctx->warnings.empty());
       }},
      {"2 clears 0-20", 2, 0, {},
       [](Tes1Game& g) {
         for (int i = 0; i <= 20; ++i) EXPECT_EQ(g.var(size_t(i)), 0) << i;
         EXPECT_EQ(g.var(21), 121);
       }},
      {"254 is generic", 254, 0, {}, [](Tes1Game& g) { EXPECT_EQ(g.var(0), 0); }},
    });
  }
}

TEST(Tes1Y, Game15) {
  run_y_cases(15, {
    {"0 clears the window", 0, 0, [](Tes1Game& g) { g.fill(0, 0, 280, 639, 399, 5); },
     [](Tes1Game& g) {
       EXPECT_EQ(g.pixel(8, 280), g.ctx->window_bg_colour);
       EXPECT_EQ(g.pixel(630, 280), 5);
     }},
    {"2,0 ends with -1", 2, 0, {},
     [](Tes1Game& g) {
       EXPECT_TRUE(g.ctx->quit);
       EXPECT_EQ(g.ctx->exit_code, -1);
     }},
    {"2,1 waits 100 ms", 2, 1, {},
     [](Tes1Game& g) {
       EXPECT_FALSE(g.ctx->quit);
       EXPECT_GE(g.elapsed(), 100u);
       EXPECT_LT(g.elapsed(), 120u);
     }},
    {"3,2 waits two seconds", 3, 2, {},
     [](Tes1Game& g) {
       EXPECT_GE(g.elapsed(), 2000u);
       EXPECT_LT(g.elapsed(), 2020u);
     }},
    {"255 ends with -1", 255, 0, {}, [](Tes1Game& g) { EXPECT_EQ(g.ctx->exit_code, -1); }},
    {"4 warns", 4, 10, {},
     [](Tes1Game& g) {
       ASSERT_EQ(g.ctx->warnings.size(), 1u);
       EXPECT_EQ(g.ctx->warnings[0], "Unimplemented command: Y 4, 10");
       // In game 15, Y 4 and Y 254 only warn; V0 keeps its preset 100.
       EXPECT_EQ(g.var(0), 100);
     }},
    {"254 warns too", 254, 0, {},
     [](Tes1Game& g) {
       ASSERT_EQ(g.ctx->warnings.size(), 1u);
       EXPECT_EQ(g.var(0), 100);
     }},
  });
}

TEST(Tes1Y, Game15ClickWait) {
  PageAsm p = start();
  letter_nums(p, 'Y', 1, 0);
  {
    // Not skipping: the mark, a press at +200, its release at +260; the
    // command waits 100 ms after the press and then for the release.
    Tes1Game g(15, p);
    ASSERT_TRUE(g.ctx);
    g.ctx->msgskip.message_read = false;
    g.fill(0, 0, 280, 639, 399, 5);
    // The press comes at t0+200 and the release at t0+400. The step therefore ends soon after the
    // release, between 400 and 419 ms.
    g.host.keys = {{g.t0 + 200, kKeyLeftButton}, {g.t0 + 400, 0}};
    g.steps(1);
    EXPECT_GE(g.elapsed(), 400u);
    EXPECT_LT(g.elapsed(), 420u);
    EXPECT_EQ(g.pixel(8, 280), g.ctx->window_bg_colour);  // cleared
    // A wait that is not being skipped reports nothing to the host.
    EXPECT_TRUE(g.host.skip_reports.empty());
  }
  {
    // Skipping a read message: 30 ms, no key needed.
    Tes1Game g(15, p);
    ASSERT_TRUE(g.ctx);
    g.ctx->msgskip.message_read = true;
    g.ctx->msgskip.skip_active = true;
    g.fill(0, 0, 280, 639, 399, 5);
    g.steps(1);
    EXPECT_GE(g.elapsed(), 30u);
    EXPECT_LT(g.elapsed(), 50u);
    EXPECT_EQ(g.pixel(8, 280), g.ctx->window_bg_colour);
    // The read-message skip stays active after this short wait.
    EXPECT_TRUE(g.ctx->msgskip.skip_active);
  }
  {
    // Skipping, a key held and the option set: skipping stops and the host
    // hears of it; then the ordinary wait for the release.
    Tes1Game g(15, p);
    ASSERT_TRUE(g.ctx);
    g.ctx->msgskip.message_read = true;
    g.ctx->msgskip.skip_active = true;
    // Sets bit 8 of the skip options. The key is held from before t0, so it is already down when
    // the command starts.
    g.ctx->msgskip.options |= 8;
    g.host.keys = {{0, kKeyLeftButton}, {g.t0 + 300, 0}};
    g.steps(1);
    EXPECT_FALSE(g.ctx->msgskip.skip_active);
    ASSERT_EQ(g.host.skip_reports.size(), 1u);
    // The skip report has a first element of true and a second of false.
    EXPECT_EQ(g.host.skip_reports[0], std::make_pair(true, false));
    EXPECT_GE(g.elapsed(), 300u);
  }
  {
    // A quit while waiting ends the command without clearing.
    Tes1Game g(15, p);
    ASSERT_TRUE(g.ctx);
    g.ctx->msgskip.message_read = false;
    g.fill(0, 0, 280, 639, 399, 5);
    // The quit comes at t0+100, before any key, so the command ends with the window still filled.
    g.host.events.push_back({g.t0 + 100, HostEvent::quit(0)});
    g.steps(1);
    EXPECT_TRUE(g.ctx->quit);
    EXPECT_EQ(g.pixel(8, 280), 5);
  }
}

TEST(Tes1Y, Games17And18) {
  for (uint8_t game : {17, 18}) {
    SCOPED_TRACE(int(game));
    run_y_cases(game, {
      {"7,6", 7, 6, [](Tes1Game& g) { g.fill(0, 0, 0, 639, 399, 5); },
       [](Tes1Game& g) {
         // In games 17 and 18, Y 7,6 clears (0, 0)-(424, 276). The probes just right of and just
         // below that rectangle still show 5.
         EXPECT_EQ(g.pixel(0, 0), 0);
         EXPECT_EQ(g.pixel(424, 276), 0);
         EXPECT_EQ(g.pixel(425, 276), 5);
         EXPECT_EQ(g.pixel(424, 277), 5);
       }},
      {"7,7", 7, 7, [](Tes1Game& g) { g.fill(0, 0, 0, 639, 399, 5); },
       [](Tes1Game& g) {
         // Y 7,7 clears out to x 639, again stopping after row 276.
         EXPECT_EQ(g.pixel(639, 276), 0);
         EXPECT_EQ(g.pixel(639, 277), 5);
       }},
      {"7,1", 7, 1, [](Tes1Game& g) { g.fill(0, 0, 0, 639, 399, 5); },
       [](Tes1Game& g) { EXPECT_EQ(g.pixel(100, 100), 5); }},
      {"12", 12, 3, {},
       [](Tes1Game& g) {
         // Y 12 and Y 13 give no warning, and Y 12 leaves V0 at its preset.
         EXPECT_TRUE(g.ctx->warnings.empty());
         EXPECT_EQ(g.var(0), 100);
       }},
      {"13", 13, 3, {}, [](Tes1Game& g) { EXPECT_TRUE(g.ctx->warnings.empty()); }},
      {"20 draws CG v", 20, 20, {}, [](Tes1Game& g) { EXPECT_EQ(g.pixel(8, 1), 5); }},
      {"2 is generic", 2, 0, {}, [](Tes1Game& g) { EXPECT_EQ(g.var(17), 117); }},
    });
  }
}

TEST(Tes1Y, Game24) {
  run_y_cases(24, {
    {"1,1 gives 0", 1, 1, {}, [](Tes1Game& g) { EXPECT_EQ(g.var(0), 0); }},
    {"1,6 gives 1..6", 1, 6, {},
     [](Tes1Game& g) {
       // Y 1 here draws a random number like the generic Y 4: 1..v, and 0 for v = 1.
       EXPECT_GE(g.var(0), 1);
       EXPECT_LE(g.var(0), 6);
     }},
    {"2,3 clears V0-V3", 2, 3, {},
     [](Tes1Game& g) {
       // Y 2,v clears V0 through Vv inclusive.
       for (int i = 0; i <= 3; ++i) EXPECT_EQ(g.var(size_t(i)), 0);
       EXPECT_EQ(g.var(4), 104);
     }},
    {"2,16383 clears every variable", 2, 16383,
     [](Tes1Game& g) { g.var(16383) = 1; },
     [](Tes1Game& g) {
       // v = 16383 reaches V16383, so the variable array has at least 16384 entries.
       EXPECT_EQ(g.var(16383), 0);
       EXPECT_EQ(g.var(59), 0);
     }},
    {"3,77 prints 77", 3, 77, {},
     [](Tes1Game& g) { EXPECT_EQ(text_codes(*g.ctx), (std::vector<uint16_t>{0xFF17, 0xFF17})); }},
    {"4,0 plays music 1", 4, 0, {},
     [](Tes1Game& g) { EXPECT_EQ(last_sound_call(*g.ctx), "play_music 1"); }},
    {"4,1 stops the music", 4, 1, {},
     [](Tes1Game& g) { EXPECT_EQ(last_sound_call(*g.ctx), "stop_music"); }},
    {"5,1 turns the display off", 5, 1, {}, [](Tes1Game& g) { EXPECT_FALSE(g.ctx->cg_display_on); }},
    {"5,0 turns it on", 5, 0, [](Tes1Game& g) { g.ctx->cg_display_on = false; },
     [](Tes1Game& g) { EXPECT_TRUE(g.ctx->cg_display_on); }},
    {"6 nothing", 6, 0, {}, [](Tes1Game& g) { EXPECT_TRUE(g.ctx->warnings.empty()); }},
    {"7 nothing", 7, 1, [](Tes1Game& g) { g.fill(0, 0, 0, 639, 399, 5); },
     [](Tes1Game& g) {
       EXPECT_TRUE(g.ctx->warnings.empty());
       EXPECT_EQ(g.pixel(0, 0), 5);
     }},
    {"255 warns", 255, 0, {},
     [](Tes1Game& g) {
       // Game 24's Y 255 does not end the game; it only warns.
       EXPECT_FALSE(g.ctx->quit);
       ASSERT_EQ(g.ctx->warnings.size(), 1u);
       EXPECT_EQ(g.ctx->warnings[0], "Unimplemented command: Y 255, 0");
     }},
  });
}

// Game 19's animation, observed at every frame the host is shown.
TEST(Tes1Y, Game19Animation) {
  // CG 173: colour 9 everywhere but colour 12 in (0, 0)-(255, 59).
  Pic back{173, 0, 0, 80, 480, 9};
  // The picture is 80 columns wide, which is 640 pixels, and 480 rows high. The explicit pixel
  // buffer replaces the single colour, putting 12 in x 0-255, y 0-59.
  back.pixels.assign(640 * 480, 9);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 256; ++x) back.pixels[size_t(y) * 640 + size_t(x)] = 12;
  std::vector<Pic> pics = {{180, 10, 300, 2, 4, 6}, back};
  PageAsm p = start();
  letter_nums(p, 'Y', 130, 1);

  struct Run {
    std::map<std::string, uint32_t> first;  // when a probe first showed its colour
  };
  // Builds a game for Y 130,1 and shifts every key time by the game's start time t0. It then steps
  // once, recording in `out` the first moment each probe shows its expected colour.
  auto run = [&](std::vector<std::pair<uint32_t, uint32_t>> keys, Run& out) -> std::unique_ptr<Tes1Game> {
    auto g = std::make_unique<Tes1Game>(19, p, pics);
    if (!g->ctx) return g;
    // The top-left block of CG 173 is colour 12.
    for (auto& k : keys) k.first += g->t0;
    g->host.keys = keys;
    // Y 130 with v = 1 ends by drawing boxes[0], a 10-pixel square of colour 14, as the checks at
    // (605, 405) show.
    g->ctx->boxes[0] = BoxRecord{600, 400, 610, 410, 14};
    struct Probe {
      const char* name;
      int x, y;
      uint8_t layer, colour;
    };
    // Each probe names a pixel, a layer and a colour. Being static constexpr, the array can be
    // used inside the callback without being captured.
    static constexpr Probe probes[] = {
        {"cg180", 80, 300, 0, 6},       {"step3", 80, 186, 0, 9},   {"step4a", 112, 122, 0, 9},
        {"step4b", 167, 190, 0, 9},     {"step5", 160, 80, 0, 9},   {"step6", 279, 126, 0, 9},
        {"step7", 360, 98, 1, 12},      {"plane", 300, 200, 0, 9},  {"plane12", 400, 120, 0, 12},
        {"box", 605, 405, 0, 14},
    };
    Tes1Game* gp = g.get();
    // Runs on every frame the host presents. Only the first matching frame of each probe is kept,
    // timed from t0. gp stays valid because the game outlives the single step.
    gp->host.on_present = [gp, &out](FakeHost& h) {
      for (const Probe& pr : probes)
        if (!out.first.count(pr.name) && gp->pixel(pr.x, pr.y, pr.layer) == pr.colour)
          out.first[pr.name] = h.clock - gp->t0;
    };
    g->steps(1);
    return g;
  };

  {
    Run r;
    auto g = run({}, r);
    ASSERT_TRUE(g && g->ctx);
    // The first appearance must fall within the 40 ms starting at the given time.
    auto near = [&](const char* name, uint32_t at) {
      ASSERT_TRUE(r.first.count(name)) << name;
      EXPECT_GE(r.first[name], at) << name;
      EXPECT_LT(r.first[name], at + 40) << name;
    };
    // Picture 180 appears at 2000 ms and the first copy at 4000 ms. Each later stage follows about
    // 667 ms after the one before: 4667, 5334, 6001, 6668 and 7335.
    near("cg180", 2000);
    near("step3", 4000);
    near("step4a", 4667);
    near("step4b", 4667);
    near("step5", 5334);
    near("step6", 6001);
    near("step7", 6668);
    near("plane", 7335);
    near("plane12", 7335);
    // No key: the wait is cut at six seconds, then box 1.
    EXPECT_EQ(g->pixel(605, 405), 14);
    // With no key pressed, the box appears 6000 ms after the last stage, at 13335 ms, give or take
    // 40 ms.
    EXPECT_GE(g->elapsed(), 7335u + 6000);
    EXPECT_LT(g->elapsed(), 7335u + 6000 + 40);
    // The final copy covers x 144-511, and the probes just past its right and lower edges show 0.
    // Picture 180 has been cleared, and column 143 keeps colour 9 only down to row 245.
    EXPECT_EQ(g->pixel(144, 120), 9);   // first plane column
    EXPECT_EQ(g->pixel(511, 276), 9);   // last column, last row
    EXPECT_EQ(g->pixel(512, 200), 0);   // beyond the plane copy
    EXPECT_EQ(g->pixel(300, 277), 0);
    EXPECT_EQ(g->pixel(80, 300), 0);    // CG 180 went with the fill
    EXPECT_EQ(g->pixel(80, 185), 0);    // above the first copy
    EXPECT_EQ(g->pixel(143, 245), 9);
    EXPECT_EQ(g->pixel(143, 246), 0);
  }
  {
    // A press and its release end the key wait early.
    Run r;
    // The release at 8100 ms ends the key wait, so the box appears about 5000 ms earlier than in
    // the keyless run.
    auto g = run({{8000, kKeyLeftButton}, {8100, 0}}, r);
    ASSERT_TRUE(g && g->ctx);
    EXPECT_EQ(g->pixel(605, 405), 14);
    EXPECT_GE(g->elapsed(), 8100u);
    EXPECT_LT(g->elapsed(), 8140u);
  }
  {
    // A quit during the animation stops it; box v is not drawn.
    Tes1Game g(19, p, pics);
    ASSERT_TRUE(g.ctx);
    g.ctx->boxes[0] = BoxRecord{600, 400, 610, 410, 14};
    // The quit is due at t0 + 9000. The step must end before 9100 ms, with the box never drawn.
    g.host.events.push_back({g.t0 + 9000, HostEvent::quit(0)});
    g.steps(1);
    EXPECT_TRUE(g.ctx->quit);
    EXPECT_EQ(g.pixel(605, 405), 0);
    EXPECT_LT(g.elapsed(), 9100u);
  }
  // In game 19, Y 2 is the generic clear, so V16 becomes 0.
  run_y_cases(19, {{"2 is generic", 2, 0, {}, [](Tes1Game& g) { EXPECT_EQ(g.var(16), 0); }}});
}

// ---- Z ------------------------------------------------------------------------

TEST(Tes1Z, Game3IsY) {
  PageAsm p = start();
  letter_nums(p, 'Z', 2, 0);
  letter_nums(p, 'Z', 255, 0);
  // In game 3, Z is handled exactly as Y. The trace shows it as a Y line and nothing is noted as
  // unimplemented.
  Tes1Game g(3, p, {}, traced());
  ASSERT_TRUE(g.ctx);
  g.var(45) = 3;
  g.var(10) = 3;
  g.steps(1);
  // V45 and V10 are cleared because game 3's Y 2 covers V39-V48 and V0-V16.
  EXPECT_EQ(g.var(45), 0);
  EXPECT_EQ(g.var(10), 0);
  EXPECT_TRUE(logged(g.host, "Y 2,0:"));
  g.steps(1);
  EXPECT_TRUE(g.ctx->quit);
  EXPECT_EQ(g.ctx->exit_code, -1);
  EXPECT_TRUE(logged(g.host, "Y 255,0:"));
  EXPECT_TRUE(g.ctx->unimplemented.empty());
}

TEST(Tes1Z, OtherGamesNoteItUnimplemented) {
  PageAsm p = start();
  letter_nums(p, 'Z', 1, 2);
  Tes1Game g(1, p, {}, traced());
  ASSERT_TRUE(g.ctx);
  g.steps(1);
  // The unimplemented set is keyed by the trace text of the command. The log line adds the address
  // of the letter.
  EXPECT_EQ(g.ctx->unimplemented.count("Z 1,2:"), 1u);
  EXPECT_TRUE(logged(g.host, "Unimplemented command at 0:0003 Z 1,2:")) << g.host.logs.size();
}

// Game 15's map: CG 81 has two regions side by side (colour 3 on x 448-543,
// colour 4 on x 544-639, rows 0-127); CG 74 is keyed with colour 8.
std::vector<Pic> game15_map() { return {{81, 56, 0, 24, 128, 4, 3}, {74, 0, 200, 2, 4, 5, 8}}; }

TEST(Tes1Z, Game15MarkersAndMap) {
  PageAsm p = start();
  letter_nums(p, 'Z', 2, 1);     // map: CG 74 (keyed), CG 81
  letter_nums(p, 'Z', 500, 30);  // marker in region A
  letter_nums(p, 'Z', 600, 40);  // old marker 21, new one 18 in region B
  letter_nums(p, 'Z', 1, 2);     // redraw with the marker, arrow
  letter_nums(p, 'Z', 7, 7);     // reset
  letter_nums(p, 'Z', 1, 4);     // redraw without a marker
  letter_nums(p, 'Z', 2, 0);     // clear
  Tes1Game g(15, p, game15_map(), traced());
  ASSERT_TRUE(g.ctx);
  // Z 2,1 draws CG 74 with colour 8 keyed out, then CG 81, and records 81 as the last map.
  g.steps(1);
  EXPECT_TRUE(logged(g.host, "Z 2,1:"));
  EXPECT_EQ(g.ctx->last_map_cg, 81);
  EXPECT_EQ(g.pixel(500, 60), 3);
  EXPECT_EQ(g.pixel(600, 60), 4);
  EXPECT_EQ(g.pixel(0, 200), 0);  // the keyed half of CG 74
  EXPECT_EQ(g.pixel(8, 200), 5);
  g.steps(1);
  // A marker in region A refills that whole region with colour 18. Region B keeps its colour 4.
  EXPECT_EQ(g.pixel(450, 0), 18);
  EXPECT_EQ(g.pixel(600, 60), 4);
  EXPECT_EQ(g.ctx->marker_x, 500);
  EXPECT_EQ(g.ctx->marker_y, 30);
  g.steps(1);
  // The next marker refills the old region A with 21 and fills region B with 18.
  EXPECT_EQ(g.pixel(450, 0), 21);
  EXPECT_EQ(g.pixel(600, 60), 18);
  EXPECT_EQ(g.ctx->marker_x, 600);

  // Z 1,2: the map again, the marker (600, 80) filled with 18, and the arrow.
  g.ctx->text_x = 30;
  g.ctx->text_y = 290;
  g.ctx->text_colour = 19;
  g.steps(1);
  EXPECT_EQ(g.pixel(450, 0), 3);
  EXPECT_EQ(g.pixel(639, 0), 18);
  EXPECT_EQ(text_codes(*g.ctx), std::vector<uint16_t>{0x2227});
  ASSERT_EQ(g.ctx->graphics->overlays[0].size(), 1u);
  // The arrow is one overlay glyph at (456, 103). The scan requires more than 10 pixels of colour
  // 16 inside its 24-pixel square.
  EXPECT_EQ(g.ctx->graphics->overlays[0][0].x, 456);
  EXPECT_EQ(g.ctx->graphics->overlays[0][0].y, 103);
  int arrow_pixels = 0;
  for (int y = 103; y < 127; ++y)
    for (int x = 456; x < 480; ++x) arrow_pixels += g.pixel(x, y) == 16;
  EXPECT_GT(arrow_pixels, 10);
  EXPECT_EQ(g.ctx->text_x, 30);
  EXPECT_EQ(g.ctx->text_y, 290);
  EXPECT_EQ(g.ctx->text_colour, 19);
  // The text size afterwards is 16.
  EXPECT_EQ(g.ctx->text_size, 16);

  g.steps(1);
  // Z 7,7 resets the marker's x to 0.
  EXPECT_EQ(g.ctx->marker_x, 0);
  g.steps(1);
  // After the reset, the redraw fills no marker, and arrow 4 is the character 0x2228.
  EXPECT_EQ(g.pixel(639, 0), 4);  // no marker filled
  EXPECT_EQ(text_codes(*g.ctx).back(), 0x2228);
  g.steps(1);
  // Z 2,0 clears both map pictures.
  EXPECT_EQ(g.pixel(450, 0), 0);
  EXPECT_EQ(g.pixel(8, 200), 0);
}

TEST(Tes1Z, Game15ArrowsInTheScenarioEncoding) {
  // Each arrow is drawn from its Shift_JIS bytes: the text hook sees the
  // same character the overlay shows.
  const std::pair<uint32_t, uint16_t> arrows[] = {{1, 0xFF1C}, {2, 0x2227}, {3, 0xFF1E}, {4, 0x2228}};
  for (auto [b, code] : arrows) {
    PageAsm p = start();
    letter_nums(p, 'Z', 1, b);
    Tes1Game g(15, p);
    ASSERT_TRUE(g.ctx);
    g.steps(1);
    EXPECT_EQ(text_codes(*g.ctx), std::vector<uint16_t>{code}) << b;
  }
  // Pins the Shift_JIS bytes of the four arrow characters, so the encoder and the overlay agree on
  // them.
  EXPECT_EQ(encode_from_utf8("＜∧＞∨", TextEncoding::ShiftJis), std::string("\x81\x83\x81\xC8\x81\x84\x81\xC9"));
}

TEST(Tes1Z, Game15RandomAndOutOfRangeMarkers) {
  PageAsm p = start();
  letter_nums(p, 'Z', 3, 1);
  letter_nums(p, 'Z', 3, 50);
  letter_nums(p, 'Z', 459, 30);  // x outside 460-625: a reset
  Tes1Game g(15, p);
  ASSERT_TRUE(g.ctx);
  g.var(0) = 9;
  // Z 3,1 gives 0, just as the random draw for v = 1 does in the Y tables.
  g.steps(1);
  EXPECT_EQ(g.var(0), 0);
  g.steps(1);
  // Z 3,50 draws within 1..50.
  EXPECT_GE(g.var(0), 1);
  EXPECT_LE(g.var(0), 50);
  g.ctx->marker_x = 500;
  g.steps(1);
  // A marker with x below 460 resets marker_x instead of placing a marker.
  EXPECT_EQ(g.ctx->marker_x, 0);
}

TEST(Tes1Z, Game17FillsTwiceInARow) {
  for (uint8_t game : {17, 18}) {
    PageAsm p = start();
    letter_nums(p, 'Z', 100, 50);
    letter_nums(p, 'Z', 100, 50);
    letter_bytes(p, 'G', {99});  // no picture, but the fill point goes
    letter_nums(p, 'Z', 100, 50);
    Tes1Game g(game, p, {}, traced());
    ASSERT_TRUE(g.ctx);
    // An island of colour 5 in a black screen.
    g.fill(0, 90, 40, 110, 60, 5);
    g.steps(1);
    EXPECT_TRUE(logged(g.host, "Z 100,50:"));
    EXPECT_EQ(g.pixel(100, 50), 3);
    EXPECT_EQ(g.pixel(300, 300), 0);
    EXPECT_EQ(g.ctx->fill_x, 100);
    EXPECT_EQ(g.ctx->fill_y, 50);
    // The second: the island goes back to 0 and joins the screen, which then
    // fills with 3 as one region.
    g.steps(1);
    EXPECT_EQ(g.pixel(100, 50), 3);
    // The second Z at the same point first turns the old region back to 0. It then floods, and now
    // the whole black screen fills with 3.
    EXPECT_EQ(g.pixel(300, 300), 3);
    // After G there is no old point to clear first.
    g.fill(0, 0, 0, 639, 399, 0);
    g.fill(0, 90, 40, 110, 60, 3);
    // These two steps are G 99 and then Z. G has cleared the fill point, so only the colour-3
    // island is filled and the rest stays 0.
    g.steps(2);
    EXPECT_EQ(g.pixel(100, 50), 3);
    EXPECT_EQ(g.pixel(300, 300), 0);
  }
}

TEST(Tes1Z, Game19Copies) {
  PageAsm p = start();
  letter_nums(p, 'Z', 20, 21);
  letter_nums(p, 'Z', 20, 20);
  letter_nums(p, 'Z', 10, 3);
  letter_nums(p, 'Z', 20, 5);
  letter_nums(p, 'Z', 11, 2);
  Tes1Game g(19, p, {}, traced());
  ASSERT_TRUE(g.ctx);
  // Fills all of layer 1 with 6.
  g.fill(1, 0, 0, 639, 479, 6);
  g.steps(1);
  EXPECT_TRUE(logged(g.host, "Z 20,21:"));
  // Z 20,21 copies the rectangle (64, 0)-(431, 143) from layer 1 to layer 0. The probes just
  // outside it stay 0.
  EXPECT_EQ(g.pixel(64, 0), 6);
  EXPECT_EQ(g.pixel(431, 143), 6);
  EXPECT_EQ(g.pixel(63, 0), 0);
  EXPECT_EQ(g.pixel(432, 0), 0);
  EXPECT_EQ(g.pixel(64, 144), 0);
  g.fill(0, 0, 0, 639, 479, 2);
  g.steps(1);
  // Z 20,20 copies the same rectangle the other way, from layer 0 to layer 1. Layer 1 outside the
  // rectangle keeps its 6.
  EXPECT_EQ(g.pixel(64, 0, 1), 2);
  EXPECT_EQ(g.pixel(431, 143, 1), 2);
  EXPECT_EQ(g.pixel(432, 143, 1), 6);
  // Z 10,3 and Z 20,5 give no warning, while Z 11,2 gives one.
  g.steps(2);
  EXPECT_TRUE(g.ctx->warnings.empty());
  g.steps(1);
  ASSERT_EQ(g.ctx->warnings.size(), 1u);
  EXPECT_EQ(g.ctx->warnings[0], "Unimplemented command: Z 11, 2");
}

TEST(Tes1Z, Game24PanelPieces) {
  // CG 296: colour 10, x 0-511 (x0 counts pixels in game 24), rows 160-239,
  // with colour 11 from x 256 on. CG 260: a small block.
  const std::vector<Pic> pics = {{296, 0, 160, 64, 80, 11, 10}, {260, 600, 0, 1, 2, 7}};
  struct Case {
    uint32_t b;
    int src_x0, src_x1, dx;
  };
  // For example, b = 30 copies source x 10-48 to x 7, so w = 38. (7, 210) and (45, 252) show
  // colour 10, while (6, 210), (46, 210), (7, 209) and (7, 253) stay 0.
  const Case cases[] = {{30, 10, 48, 7},   {34, 269, 307, 230}, {39, 269, 307, 45},
                        {40, 232, 268, 230}, {45, 47, 83, 45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b);
    PageAsm p = start();
    letter_nums(p, 'Z', 99, c.b);
    Tes1Game g(24, p, pics, traced());
    ASSERT_TRUE(g.ctx);
    g.steps(1);
    EXPECT_TRUE(logged(g.host, "Z 99," + std::to_string(c.b) + ":"));
    const int w = c.src_x1 - c.src_x0;
    const uint8_t left = c.src_x0 < 256 ? 10 : 11;
    // The copy lands on rows 210-252, and each end shows the colour of its source column: 10 below
    // x 256, 11 from 256 on.
    EXPECT_EQ(g.pixel(c.dx, 210), left);
    EXPECT_EQ(g.pixel(c.dx + w, 252), c.src_x1 < 256 ? 10 : 11);
    EXPECT_EQ(g.pixel(c.dx - 1, 210), 0);
    EXPECT_EQ(g.pixel(c.dx + w + 1, 210), 0);
    EXPECT_EQ(g.pixel(c.dx, 209), 0);
    EXPECT_EQ(g.pixel(c.dx, 253), 0);
    EXPECT_EQ(g.pixel(0, 160, 1), 10);  // the picture went to the back layer
    // Both copy layers go back to 0 after the command.
    EXPECT_EQ(g.ctx->graphics->src_layer, 0);
    EXPECT_EQ(g.ctx->graphics->dst_layer, 0);
  }
  {
    PageAsm p = start();
    letter_nums(p, 'Z', 0, 46);
    letter_nums(p, 'Z', 0, 10);
    letter_nums(p, 'Y', 5, 1);
    letter_nums(p, 'Z', 0, 10);
    Tes1Game g(24, p, pics);
    ASSERT_TRUE(g.ctx);
    g.steps(1);
    // After Z 0,46, layer 1 holds no CG 296.
    EXPECT_EQ(g.pixel(0, 160, 1), 0);
    g.steps(1);
    // Z 0,10 draws CG 260 at (600, 0).
    EXPECT_EQ(g.pixel(600, 0), 7);  // CG 260
    // The layers are cleared so that only the next draw can put colour back.
    g.clear_layers();
    // These two steps are Y 5,1 and then Z 0,10. With the display off, CG 260 is not drawn again.
    g.steps(2);
    EXPECT_EQ(g.pixel(600, 0), 0);
  }
}

// ---- traces -------------------------------------------------------------------

TEST(Tes1Trace, LinesOfTheByteLetters) {
  PageAsm p = start();
  letter_bytes(p, 'G', {0});
  letter_bytes(p, 'L', {0});
  letter_bytes(p, 'P', {3});
  letter_bytes(p, 'Q', {0});
  letter_bytes(p, 'U', {4, 5});
  letter_nums(p, 'Y', 254, 9);
  Tes1Game g(1, p, {}, traced());
  ASSERT_TRUE(g.ctx);
  g.steps(6);
  // Each letter's trace line is the letter, then its operands separated by commas, then a colon.
  for (const char* line : {"G 0:", "L 0:", "P 3:", "Q 0:", "U 4,5:", "Y 254,9:"})
    EXPECT_TRUE(logged(g.host, line)) << line;
}

}  // namespace
