// The second-generation command set and its Y sub-commands over synthetic
// game folders: operand reading against the block skipper, each letter's
// trace and effect, the variable file and save slots, the generic Y table and
// the kovent2 and brisk4 tables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <random>

#include "core/config.h"
#include "core/graphics/draw.h"
#include "core/rune/sound_manager.h"
#include "core/vorn/save_slot.h"
#include "core/vorn/shapes.h"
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
using fixtures::Operand;
using fixtures::PageAsm;

namespace {

using Setup = std::function<void(const fixtures::TempDir& game, const fixtures::TempDir& saves)>;

// A second-generation game whose scenario is the given pages; trace on,
// saves in a folder of their own (or `savedir`).
struct Game {
  // The game folder: the scenario pages and anything the Setup writes go here before the
  // interpreter is built over it.
  fixtures::TempDir dir;
  // The default save folder, used unless `savedir` names another; passing one Game's saves path as
  // `savedir` lets a second Game read what the first wrote.
  fixtures::TempDir saves;
  // Stays empty when interpreter_build fails, and the helpers below dereference it without
  // checking, so every test assumes the build succeeded.
  std::unique_ptr<Interpreter> ctx;
  // The scripted host: tests set its clock, key script, deadline and prompt answer, and read back
  // its logs, prompts and presents.
  FakeHost host;

  // Game 25 is the default; the other game numbers select variant command and Y tables, operand
  // shapes and per-game rules.
  Game(const std::vector<Bytes>& pages, uint8_t game = 25, const Setup& setup = {},
       std::optional<std::string> savedir = {}) {
    // The pages are written before the setup runs and before gamefs_new opens the folder, so any
    // archive the setup adds is already present for the game.
    fixtures::write_scenario(dir, pages);
    if (setup) setup(dir, saves);
    GameConfig config = config_default();
    // With trace on, each traced command leaves a line in host.logs, which is what logged()
    // matches.
    config.trace = true;
    config.savedir = savedir ? *savedir : saves.path();
    GameIdentity id;
    id.game = game;
    id.generation = 2;
    id.id = "test";
    // The last argument, 5, is the seed that Tes2Y later checks rng_state has moved away from
    // after a random draw.
    auto r = interpreter_build(std::move(config), id, gamefs_new(dir.path()), 5);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (r) ctx = std::move(*r);
    // Replaced only after a successful build; the recording manager takes the place of the built
    // sound manager so tests can inspect sound calls.
    if (ctx) ctx->sound = std::make_unique<RecordingSoundManager>();
  }
  Interpreter& c() { return *ctx; }
  // Runs exactly one command against the scripted host and returns its result without checking it.
  VmResult step() { return interpreter_step(*ctx, host); }
  // Runs to the 'C' that ends every test page.
  void run() {
    // Capped at 10,000 steps, so a page that loops or never reaches its 'C' fails instead of
    // hanging.
    for (int i = 0; i < 10000; ++i) {
      VmResult r = step();
      if (!r) {
        // 'C' is not a known command, so the first error must be the unknown-command error for the
        // trailing 'C'; rfind(..., 0) == 0 accepts only messages that start with that text, and
        // any other error fails the test.
        EXPECT_EQ(r.error().message.rfind("Unknown Command: 'C'", 0), 0u) << r.error().message;
        return;
      }
      // A command that sets quit (such as Y 255) ends the run before the 'C' is reached.
      if (ctx->quit) return;
    }
    ADD_FAILURE() << "the page did not end";
  }
  // Matches a whole log line exactly, so "G 9:" does not match "G 90:".
  bool logged(const std::string& line) const {
    return std::find(host.logs.begin(), host.logs.end(), line) != host.logs.end();
  }
  // Reads layer 0 only.
  uint8_t px(int x, int y) const { return get_pixel(*ctx->graphics, 0, x, y); }
  // Layer 0 filled with a pattern that differs at every pixel of a row.
  void pattern_screen() {
    // Each pixel gets (7x + 13y) & 0xFF, e.g. (1, 2) gives 7 + 26 = 33, so neighbouring pixels
    // differ and a capture taken from the wrong place shows up.
    auto& l = ctx->graphics->layers[0];
    for (size_t y = 0; y < size_t(kLayerHeight); ++y)
      for (size_t x = 0; x < size_t(kLayerWidth); ++x) l[y * kLayerWidth + x] = uint8_t((x * 7 + y * 13) & 0xFF);
  }
};

// The body's commands followed by the 'C' that run() stops at.
Bytes page_of(const std::function<void(PageAsm&)>& body) {
  PageAsm p(ExprGen::Tes2);
  body(p);
  p.raw("C");
  return p.build();
}

// A page holding a single command with the given operands, then the closing 'C'.
Bytes one(char letter, std::initializer_list<Operand> ops) {
  PageAsm p(ExprGen::Tes2);
  p.cmd(letter, ops).raw("C");
  return p.build();
}

// Each pair becomes one Y n,v command, in order, before the closing 'C'.
Bytes y_page(std::initializer_list<std::pair<uint32_t, uint32_t>> calls) {
  PageAsm p(ExprGen::Tes2);
  for (auto [n, v] : calls) p.cmd('Y', {n, v});
  p.raw("C");
  return p.build();
}

// Code points of the text drawn into overlay list 0, cut to 16 bits, in drawing order, so a test
// can compare the characters a command printed.
std::vector<uint16_t> overlay_codes(const Graphics& g) {
  std::vector<uint16_t> out;
  for (const auto& o : g.overlays[0]) out.push_back(uint16_t(o.code_point));
  return out;
}

// ---- operands: handler and skipper ---------------------------------------------

// Random operands of a shape, as scenario bytes.
void random_operands(PageAsm& p, const char* shape, std::mt19937& rng) {
  // Produces one expression of four kinds: a number, a variable, a sum, or a product minus a
  // variable, so operand readers meet nested operators as well as single terms.
  auto expr = [&rng]() {
    const uint32_t kind = rng() % 4;
    // Numbers stay below 16384.
    if (kind == 0) return Expr::num(rng() % 16384);
    // Variable indices run 0 to 299.
    if (kind == 1) return Expr::var(rng() % 300);
    // One draw a statement, right to left: as operands of one expression the
    // draws would come in the compiler's order.
    if (kind == 2) {
      const uint32_t v = rng() % 20;
      const uint32_t n = rng() % 64;
      return Expr::num(n) + Expr::var(v);
    }
    // Same rule as the sum: the variable is drawn first, then n2, then n1, each in its own
    // statement.
    const uint32_t v = rng() % 5;
    const uint32_t n2 = rng() % 2000;
    const uint32_t n1 = rng() % 9;
    return Expr::num(n1) * Expr::num(n2) - Expr::var(v);
  };
  // Each character of the shape emits one operand: 'e' an expression, 'b' a raw byte, 'M' a
  // message; any other character adds no bytes.
  for (const char* c = shape; *c; ++c) {
    switch (*c) {
      case 'e': p.expr(expr()); break;
      case 'b': p.u8(uint8_t(rng() % 256)); break;
      // The four message forms: double-quoted, single-quoted, raw text ended by ':', or a bare ':'
      // with no text.
      case 'M': {
        const uint32_t form = rng() % 4;
        // Up to 19 random lowercase letters, possibly none.
        std::string text(rng() % 20, 'a');
        for (char& ch : text) ch = char('a' + rng() % 26);
        if (form == 0) p.u8(0x22).raw(text).u8(0x22);
        if (form == 1) p.u8(0x27).raw(text).u8(0x27);
        if (form == 2) p.raw(text).u8(':');
        if (form == 3) p.u8(':');
        break;
      }
      default: break;
    }
  }
}

// For every letter of the generation and every shape column, random operands
// leave the handler's cursor where the skipper's walk leaves it.
TEST(Tes2Operands, HandlerStopsWhereTheSkipperDoes) {
  // The letters whose operands are generated; the tail 'C' bytes close every page.
  const char* kLetters = "BDEGHIJKLMNOPQTUVWZY";
  // A fixed seed, so a failing round reproduces.
  std::mt19937 rng(16);
  // Games 25, 34 and 36 each have their own operand shapes, so each variant is checked against its
  // own table.
  for (uint8_t game : {25, 34, 36}) {
    // One interpreter per game is reused for every round; only its scenario page is swapped below.
    Game g({one('C', {})}, game);
    // Shapes are indexed by the letter's byte; the table for these games is assumed to exist.
    const OperandShapes& shapes = *operand_shapes_for(2, game);
    for (const char* l = kLetters; *l; ++l) {
      for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(std::string(1, *l) + " game " + std::to_string(game) + " round " + std::to_string(round));
        PageAsm p(ExprGen::Tes2);
        // Built pages open with two bytes, so the letter lands at address 2 and its operands start
        // at 3.
        p.u8(uint8_t(*l));
        random_operands(p, shapes[uint8_t(*l)], rng);
        // Tail bytes, so a reader that takes too much stays inside the page.
        p.raw("CCCCCCCC");
        const Bytes page = p.build();
        Interpreter& c = g.c();
        // Swapping the page and clearing the call stack keeps earlier rounds from leaving a call
        // or jump behind.
        c.scenario.pages = {page};
        c.scenario.stack.clear();
        c.scenario.page = 0;
        // Address 3 is the first operand byte: the skipper walks from there by the shape alone.
        c.scenario.jump(3);
        bool open = false;
        // The skipper must not fail on any generated operands.
        ASSERT_TRUE(skip_operands(c, shapes[uint8_t(*l)], uint8_t(*l), open).has_value());
        const uint64_t skipped_to = c.scenario.addr;
        // Back to the letter at address 2, so step() reads the letter and runs the real handler
        // over the same bytes.
        c.scenario.jump(2);
        // A previous round's command may have set quit; clearing it lets this round's step run
        // normally.
        c.quit = false;
        g.host.deadline_ms = g.host.clock + 3000;  // every wait ends soon
        VmResult r = g.step();
        ASSERT_TRUE(r.has_value()) << r.error().message;
        // Handler and skipper must leave the cursor at the same address for every letter and
        // shape.
        EXPECT_EQ(c.scenario.addr, skipped_to);
        // The walk must end on a 'C', normally the first tail byte, showing neither reader stopped
        // inside the operands.
        EXPECT_EQ(page[size_t(skipped_to)], 'C');
      }
    }
  }
}

// Raw M text without its ':' ends one byte past the page in both.
TEST(Tes2Operands, UnendedRawStringMatchesTheSkipper) {
  Game g({one('C', {})});
  // Two opening bytes, the letter at 2, then text "abc" at 3 to 5 with no ':' after it.
  const Bytes page = {0, 0, 'M', 'a', 'b', 'c'};
  Interpreter& c = g.c();
  c.scenario.pages = {page};
  c.scenario.jump(3);
  bool open = false;
  ASSERT_TRUE(skip_operands(c, "M", 'M', open).has_value());
  // page.size() + 1 is 7: the text runs to address 5, the missing ':' is taken as the byte at 6,
  // past the end, and the cursor stops one beyond it.
  EXPECT_EQ(c.scenario.addr, page.size() + 1);
  c.scenario.jump(2);
  ASSERT_TRUE(g.step().has_value());
  // The handler reaches the same address 7 as the skipper.
  EXPECT_EQ(c.scenario.addr, page.size() + 1);
  EXPECT_EQ(c.string_registers[0], Bytes{}) << "string_target 0 keeps no text";
}

// The assignment target in a skipped block: one byte 0x80-0xBF inside the
// page, two bytes otherwise, past the page's end too.
TEST(Tes2Operands, AssignTargetShapeAtThePageEnd) {
  // The shape "v" is the assignment target, skipped here under the letter '!'.
  Game g({one('C', {})});
  Interpreter& c = g.c();
  // Used to check that an address near the top of the range does not wrap around.
  constexpr uint64_t kMax = UINT64_MAX;
  struct Case {
    Bytes tail;  // behind the two bytes that open the page
    // `from` is where the walk starts and `to` is where it must end; past the page it advances two
    // bytes but stops at UINT64_MAX, so kMax - 1 reaches kMax and kMax stays put.
    uint64_t from, to;
  } cases[] = {
      {{0x85, 'C'}, 2, 3},  {{0x80}, 2, 3},        {{0xBF}, 2, 3},          {{0xC0, 0x05}, 2, 4},
      {{0x05, 0x06}, 2, 4}, {{0x7F, 0x01}, 2, 4},  {{0xC1}, 2, 4},          {{}, 2, 4},
      {{0x85}, 9, 11},      {{0x85}, kMax - 1, kMax}, {{0x85}, kMax, kMax},
  };
  for (const Case& k : cases) {
    // Every case page opens with two zero bytes, so the tail starts at address 2.
    Bytes page = {0, 0};
    page.insert(page.end(), k.tail.begin(), k.tail.end());
    c.scenario.pages = {page};
    c.scenario.page = 0;
    c.scenario.jump(k.from);
    bool open = false;
    // Each case must skip without error, even when the walk starts past the page's end.
    ASSERT_TRUE(skip_operands(c, "v", '!', open).has_value());
    EXPECT_EQ(c.scenario.addr, k.to) << "from " << k.from << ", " << k.tail.size() << " bytes";
  }
  // A page not loaded has no byte to make it one.
  c.scenario.pages = {Bytes{0, 0, 0x85}, {}};
  // Page 0 holds 0x85 at address 2, but the current page is the empty page 1, so no byte is read
  // and the target takes two bytes: 2 becomes 4.
  c.scenario.page = 1;
  c.scenario.jump(2);
  bool open = false;
  ASSERT_TRUE(skip_operands(c, "v", '!', open).has_value());
  EXPECT_EQ(c.scenario.addr, 4u);
}

// ---- dispatch ------------------------------------------------------------------

TEST(Tes2Dispatch, EveryLetterRunsInGames25And36) {
  // Game 25 uses the generic letter table and game 36 the brisk4 one; their operand counts differ
  // letter by letter.
  for (uint8_t game : {25, 36}) {
    SCOPED_TRACE(game);
    // b4 picks the brisk4 operand shapes and expectations throughout the loop.
    const bool b4 = game == 36;
    PageAsm p(ExprGen::Tes2);
    if (b4) {
      // The brisk4 shapes: B takes a byte and an expression, D three expressions, E six.
      p.cmd('B', {Operand::b(1), 2}).cmd('D', {1, 2, 3}).cmd('E', {1, 2, 3, 4, 5, 6});
    } else {
      // The generic shapes: B seven expressions, D eight, E three.
      p.cmd('B', {3, 2, 1, 10, 20, 30, 0}).cmd('D', {1, 2, 3, 4, 5, 6, 7, 8}).cmd('E', {1, 2, 3});
    }
    // These letters have the same shapes in both games.
    p.cmd('G', {9}).cmd('H', {Operand::b(3), 42});
    if (b4) {
      p.cmd('I', {4, 5});
    } else {
      p.cmd('I', {4, 5, 6});
    }
    p.cmd('J', {7, 8}).cmd('K', {}).cmd('L', {Operand::b(200)}).cmd('M', {Operand::str("ab")});
    p.cmd('N', {1, 2}).cmd('O', {1, 2, 3}).cmd('P', {Operand::b(3)}).cmd('Q', {Operand::b(99)});
    p.cmd('T', {4, 5, 6}).cmd('U', {9, 5});
    if (b4) {
      p.cmd('V', {Operand::b(2), 3}).cmd('W', {1, 2, 3}).cmd('Z', {1, 2, 3});
    } else {
      // Generic V takes a byte and then 29 expressions.
      std::initializer_list<Operand> v29 = {Operand::b(2), 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                            15,           16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
      p.cmd('V', v29).cmd('W', {0, 0, 4, 4}).cmd('Z', {1, 2});
    }
    // Y 254,0 is traced in both games, and the closing 'C' ends the run.
    p.cmd('Y', {254, 0}).raw("C");
    Game g({p.build()}, game);
    g.host.keys = {{0, 1}};  // the brisk4 K answers a held key at once
    g.run();
    // Traced lines are the letter, the operands joined by commas, then ':'.
    const std::vector<std::string> traced = {"G 9:", "H 3,42:", "L 200:", "M ab:", "P 3:", "Q 99:", "U 9,5:",
                                             "Y 254,0:"};
    for (const auto& line : traced) EXPECT_TRUE(g.logged(line)) << line;
    EXPECT_EQ(g.logged("R"), !b4) << "K is the line feed of the generic table";
    // Noted commands are run as unimplemented: they are logged with their place and counted, not
    // traced.
    std::vector<std::string> noted;
    if (b4) {
      // D, K, N, O and T are the variant's own commands there.
      noted = {"B 1,2:", "E 1,2,3,4,5,6:", "I 4,5:", "V 2,3:", "W 1,2,3:", "Z 1,2,3:", "J 7,8:"};
      // In brisk4, B is only noted, so no trace line exists for it.
      EXPECT_FALSE(g.logged("B 1,2:"));
      for (const char* line : {"D 1,2,3:", "K: 1", "N 1,2: 0,0,0", "O 1,2,3:", "T 4,5,6:"})
        EXPECT_TRUE(g.logged(line)) << line;
    } else {
      // The generic V note lists its operands separated by spaces, not commas.
      noted = {"D 1,2,3,4,5,6,7,8:", "E 1,2,3:", "I 4,5,6:",
               "V 2 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29:", "Z 1,2:"};
      EXPECT_TRUE(g.logged("B 3,2,1,10,20,30,0:"));
      EXPECT_TRUE(g.logged("W 0,0,4,4:"));
    }
    // J, N, O and T are noted in the generic game too; in brisk4 only J is.
    if (!b4) noted.insert(noted.end(), {"J 7,8:", "N 1,2:", "O 1,2,3:", "T 4,5,6:"});
    // Noted lines carry the whole text; the count keys keep its first 64
    // characters.
    for (const auto& text : noted) {
      bool found = false;
      // A noted line must start with the place prefix and end with a space and the command text.
      for (const auto& l : g.host.logs) found |= l.rfind("Unimplemented command at ", 0) == 0 && l.ends_with(" " + text);
      EXPECT_TRUE(found) << text;
      // The V text is longer than 64 characters, so its count is kept under its first 64
      // characters.
      EXPECT_EQ(g.c().unimplemented.count(text.substr(0, 64)), 1u) << text;
    }
    // No command other than the noted ones is counted.
    EXPECT_EQ(g.c().unimplemented.size(), noted.size());
    // Noted commands add no warnings.
    EXPECT_TRUE(g.c().warnings.empty()) << g.c().warnings.front();
  }
}

// The note text is logged with the command's place; the letter is not traced.
TEST(Tes2Dispatch, NoteLineAndGame34Shape) {
  Game g({one('I', {1, 2, Operand::b(3)})}, 34);
  g.run();
  EXPECT_EQ(g.c().unimplemented.count("I 1,2,3:"), 1u);
  bool found = false;
  for (const auto& l : g.host.logs) found |= l.rfind("Unimplemented command at ", 0) == 0 && l.ends_with(" I 1,2,3:");
  EXPECT_TRUE(found);
}

TEST(Tes2Dispatch, OperandErrorPassesOn) {
  PageAsm p(ExprGen::Tes2);
  // The expression byte 0x10 is not followed by its end, so reading G's operand fails.
  p.raw("G").raw({0x10});  // an expression without its end
  Game g({p.build()});
  VmResult r = g.step();
  // The operand error comes back out of step() instead of being swallowed.
  ASSERT_FALSE(r.has_value());
}

// ---- B -----------------------------------------------------------------------------

TEST(Tes2Window, Rules) {
  // Each case is a game, a one-command page, and a check of the state after the run.
  struct Case {
    uint8_t game;
    Bytes page;
    std::function<void(Game&)> check;
  };
  const std::vector<Case> cases = {
      {25, one('B', {1, 2, 3, 10, 20, 30, 1}),
       [](Game& g) {
         // Operands m 1, n 2, x1 3, y1 10, x2 20, y2 30, save 1: menu window n is stored at index
         // n - 1, x1 becomes 3 * 8 = 24, x2 becomes 20 * 8 - 1 = 159, and y is kept as given.
         const WindowRecord& w = g.c().menu_windows[1];
         EXPECT_EQ(std::tuple(w.x1, w.y1, w.x2, w.y2, w.save_background), std::tuple(24, 10, 159, 30, true));
       }},
      // x counts in columns even without char_units.
      {25, one('B', {3, 4, 1, 10, 100, 30, 0}),
       [](Game& g) {
         // m 3 writes the text windows: n 4 at index 3, x1 1 * 8 = 8, x2 100 * 8 - 1 = 799.
         const WindowRecord& w = g.c().windows[3];
         EXPECT_EQ(std::tuple(w.x1, w.y1, w.x2, w.y2, w.save_background), std::tuple(8, 10, 799, 30, false));
       }},
      {25, one('B', {1, 1, 1, 2, 3, 4, 0}), [](Game& g) { EXPECT_FALSE(g.c().menu_windows[0].save_background); }},
      {26, one('B', {1, 1, 1, 2, 3, 4, 0}), [](Game& g) { EXPECT_TRUE(g.c().menu_windows[0].save_background); }},
      {32, one('B', {1, 1, 1, 2, 3, 4, 0}), [](Game& g) { EXPECT_TRUE(g.c().menu_windows[0].save_background); }},
      {25, one('B', {2, 5, 0, 0, 0, 0, 0}),
       [](Game& g) {
         // m 2 selects menu window 5 (index 4); in game 25 it opens unframed.
         EXPECT_FALSE(g.c().menu_windows[4].frame);
         EXPECT_EQ(g.c().current_menu_window, 5);
       }},
      {27, one('B', {2, 5, 0, 0, 0, 0, 0}), [](Game& g) { EXPECT_TRUE(g.c().menu_windows[4].frame); }},
      // m 2 with n 11: nothing at all.
      {25, one('B', {2, 11, 1, 0, 0, 0, 0}),
       [](Game& g) {
         // The current menu window stays at 1, and no warning is raised.
         EXPECT_EQ(g.c().current_menu_window, 1);
         EXPECT_TRUE(g.c().warnings.empty());
       }},
      {25, one('B', {4, 3, 0, 0, 0, 0, 0}),
       [](Game& g) {
         // m 4 selects text window 3 (index 2), unframed in game 25.
         EXPECT_FALSE(g.c().windows[2].frame);
         EXPECT_EQ(g.c().current_window, 3);
       }},
      // Games 26 and 27 take a as 1 and g as 0: the window opens framed.
      {26, one('B', {4, 3, 0, 0, 0, 0, 1}),
       [](Game& g) {
         EXPECT_TRUE(g.c().windows[2].frame);
         EXPECT_EQ(g.c().current_window, 3);
       }},
      // Game 32 keeps g: the window is hidden, nothing else.
      {32, one('B', {4, 3, 0, 0, 0, 0, 1}), [](Game& g) { EXPECT_EQ(g.c().current_window, 1); }},
      {25, one('B', {5, 1, 2, 3, 4, 5, 6}),
       [](Game& g) {
         // An unknown m warns once with the whole command text.
         ASSERT_EQ(g.c().warnings.size(), 1u);
         EXPECT_EQ(g.c().warnings[0], "Unimplemented command: B 5,1,2,3,4,5,6:");
       }},
  };
  // Each case gets its own game, so windows from one case never reach the next.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Game g({cases[i].page}, cases[i].game);
    // Cleared before the run, so the column scaling seen above does not depend on char_units.
    g.c().char_units = false;
    g.run();
    cases[i].check(g);
  }
}

// ---- G U W H K P M -------------------------------------------------------------------

// A 256-colour picture of 4x2 pixels at (8, 10), every pixel `colour` but the
// first (colour 3).
Bytes small_pms(uint8_t colour) {
  // The corners are inclusive: 8 to 11 is four pixels across, 10 to 11 two rows.
  fixtures::PmsHeader h;
  h.x0 = 8;
  h.y0 = 10;
  h.x1 = 11;
  h.y1 = 11;
  // A fixed seed, so the encoded bytes are the same on every run.
  std::mt19937_64 rng(3);
  Bytes px(8, colour);
  // The distinct first pixel at (8, 10) lets tests see keying and placement.
  px[0] = 3;
  return fixtures::pms_file(h, fixtures::pms_encode_pixels(px, 4, 2, rng));
}

// A Setup that writes ACG.DAT, giving each listed entry a small picture filled with its own
// colour, so the colour drawn tells which entry was used.
Setup cgs(std::initializer_list<std::pair<int, uint8_t>> list) {
  std::vector<std::pair<int, uint8_t>> v(list);
  // The list is copied into the lambda, since the initializer list does not outlive this call.
  return [v](const fixtures::TempDir& d, const fixtures::TempDir&) {
    fixtures::DriWriter acg("ACG.DAT");
    for (auto [n, c] : v) acg.set(n, std::span<const uint8_t>(small_pms(c)));
    acg.write(d);
  };
}

TEST(Tes2Draw, CgNumbersOfGame40) {
  struct Case {
    uint32_t n;
    uint8_t colour;
  };
  // The colour at (9, 10) names the entry drawn: G 50 shows entry 49, 20 shows 19 and 100 shows
  // 99, while 19 and 101 show their own entries.
  for (const Case& c : {Case{50, 49}, Case{19, 19}, Case{20, 19}, Case{100, 99}, Case{101, 101}}) {
    SCOPED_TRACE(c.n);
    Game g({one('G', {c.n})}, 40, cgs({{19, 19}, {49, 49}, {50, 50}, {99, 99}, {100, 100}, {101, 101}}));
    g.run();
    // (9, 10) is the picture's second pixel; the first is always colour 3.
    EXPECT_EQ(g.px(9, 10), c.colour);
    EXPECT_TRUE(g.logged("G " + std::to_string(c.n) + ":"));
  }
}

TEST(Tes2Draw, CgWaitsOfGames31And35) {
  struct Case {
    uint8_t game;
    uint32_t n;
    bool waits;
  };
  // Game 31 waits after picture 3 and game 35 after 25, but not after each other's numbers; game
  // 25 waits after neither.
  for (const Case& c : {Case{31, 3, true}, Case{35, 25, true}, Case{31, 25, false}, Case{35, 3, false},
                        Case{25, 3, false}}) {
    SCOPED_TRACE(std::to_string(c.game) + " " + std::to_string(c.n));
    Game g({one('G', {c.n})}, c.game);
    g.run();
    if (c.waits) {
      // A wait of about two seconds on the host clock, with room for a few steps.
      EXPECT_GE(g.host.clock, 2000u);
      EXPECT_LT(g.host.clock, 2040u);
    } else {
      EXPECT_LT(g.host.clock, 100u);
    }
  }
  // The quit flag ends the wait.
  Game q({one('G', {3})}, 31);
  // The host's deadline at 500 ms ends the two-second wait early.
  q.host.deadline_ms = 500;
  q.run();
  EXPECT_LT(q.host.clock, 600u);
}

TEST(Tes2Draw, KeyedCgAndMesh) {
  // U 7,7: colour 7 is see-through, the first pixel (colour 3) is drawn.
  Game g({one('U', {7, 7})}, 40, cgs({{7, 7}}));
  // The layer is filled with 9 first, so a see-through pixel shows 9 instead of being overwritten.
  std::fill(g.c().graphics->layers[0].begin(), g.c().graphics->layers[0].end(), uint8_t(9));
  g.run();
  EXPECT_TRUE(g.logged("U 7,7:"));
  EXPECT_EQ(g.px(8, 10), 3);
  EXPECT_EQ(g.px(9, 10), 9);
  EXPECT_FALSE(g.c().graphics->palette_changed) << "the change is reported";

  // W 10,20,14,23: a 4x3 checkerboard of colour 255 from (10, 20).
  Game w({one('W', {10, 20, 14, 23})});
  // The W operands are corners: from (10, 20), excluding column 14 and row 23.
  w.run();
  EXPECT_TRUE(w.logged("W 10,20,14,23:"));
  // The loop also covers one pixel around the area, which must stay 0.
  for (int y = 19; y <= 23; ++y) {
    for (int x = 9; x <= 14; ++x) {
      const bool inside = x >= 10 && x < 14 && y >= 20 && y < 23;
      // A pixel is filled when (x - 10) + (y - 20) is even: (10, 20) and (12, 22) are 255, while
      // (11, 20) and (13, 22) stay 0.
      EXPECT_EQ(w.px(x, y), inside && (x - 10 + y - 20) % 2 == 0 ? 255 : 0) << x << "," << y;
    }
  }
  // Reversed corners draw nothing.
  Game none({one('W', {14, 23, 10, 20})});
  none.run();
  // With the corners reversed, not one pixel takes colour 255.
  EXPECT_EQ(std::count(none.c().graphics->layers[0].begin(), none.c().graphics->layers[0].end(), 255), 0);
}

TEST(Tes2Text, NumberFieldNewlineAndColour) {
  {
    // H with a width byte of 9 and the value 42.
    Game g({one('H', {Operand::b(9), 42})});
    g.run();
    EXPECT_TRUE(g.logged("H 9,42:"));
    // Full-width output: six 0x3000 spaces, then 0xFF14 and 0xFF12 for the digits 4 and 2.
    EXPECT_EQ(overlay_codes(*g.c().graphics),
              (std::vector<uint16_t>{0x3000, 0x3000, 0x3000, 0x3000, 0x3000, 0x3000, 0xFF14, 0xFF12}));
  }
  {
    // Width 0 adds no padding, only the two digits.
    Game g({one('H', {Operand::b(0), 42})});
    g.run();
    EXPECT_EQ(overlay_codes(*g.c().graphics), (std::vector<uint16_t>{0xFF14, 0xFF12}));
  }
  {
    // K ends the line as R does.
    Game g({page_of([](PageAsm& p) { p.quoted("ab").cmd('K', {}).quoted("c"); })});
    g.run();
    // "ab" is two overlays and "c" the third.
    const auto& o = g.c().graphics->overlays[0];
    ASSERT_EQ(o.size(), 3u);
    // After K, "c" starts on a lower line at the same left edge as "a".
    EXPECT_GT(o[2].y, o[0].y);
    EXPECT_EQ(o[2].x, o[0].x);
    EXPECT_TRUE(g.logged("R"));
  }
  struct Case {
    uint8_t game;
    uint8_t c;
    uint8_t colour;
  };
  // Game 25 maps P's byte to colours that fit (c & 7) + 16: 13 gives 21, 0 gives 16, 255 gives 23;
  // games 35, 39 and 42 leave the preset 15 as it is.
  for (const Case& c : {Case{25, 13, 21}, Case{25, 0, 16}, Case{25, 255, 23}, Case{35, 13, 15}, Case{39, 13, 15},
                        Case{42, 13, 15}}) {
    SCOPED_TRACE(std::to_string(c.game) + " " + std::to_string(c.c));
    Game g({one('P', {Operand::b(c.c)})}, c.game);
    // The preset 15 makes a P that changes nothing show as 15.
    g.c().text_colour = 15;
    g.run();
    EXPECT_EQ(g.c().text_colour, c.colour);
    EXPECT_TRUE(g.logged("P " + std::to_string(c.c) + ":"));
  }
}

TEST(Tes2Text, StringRegisterAndItsLimit) {
  // A register holds 32 bytes; the 33rd overruns it.
  const std::string a32(32, 'a'), a33(33, 'a');
  {
    Game g({page_of([&](PageAsm& p) {
      // Y 8,3 aims M at register 3 (stored at index 2); the 32-byte text fits, and Y 8,11 aims the
      // last M at a target no register matches.
      p.cmd('Y', {8, 3}).cmd('M', {Operand::str(a32, 0x22)}).cmd('M', {Operand::str("xy")});
      p.cmd('Y', {8, 11}).cmd('M', {Operand::str("zz")});
    })});
    g.run();
    // The second M replaces the first one's 32 letters instead of appending to them.
    EXPECT_EQ(g.c().string_registers[2], Bytes({'x', 'y'}));
    EXPECT_TRUE(g.logged("M " + a32 + ":"));
    // The text sent to target 11 is found in no register.
    for (const Bytes& r : g.c().string_registers) EXPECT_EQ(std::count(r.begin(), r.end(), 'z'), 0);
  }
  {
    Game g({one('M', {Operand::str(a33, 0x27)})});
    // Target 1 is register index 0.
    g.c().string_target = 1;
    VmResult r = g.step();
    ASSERT_FALSE(r.has_value());
    // The overrun is an error from step(), and its message starts with the text checked here.
    EXPECT_EQ(r.error().message.rfind("String buffer overrun", 0), 0u) << r.error().message;
    // After the overrun, register 0 keeps no part of the text.
    EXPECT_TRUE(g.c().string_registers[0].empty());
  }
}

// ---- L Q ----------------------------------------------------------------------------------

Bytes read_file(const std::string& path) { return fixtures::read_file(path); }

TEST(Tes2Save, SlotsSetVariableZero) {
  // L 1 first finds no slot; then the page saves slot 1.
  const Bytes page = page_of([](PageAsm& p) {
    // L 1, then variable 5 := 77, then Q 1.
    p.cmd('L', {Operand::b(1)}).assign(5, Expr::num(77)).cmd('Q', {Operand::b(1)});
  });
  Game g({page});
  g.c().variables[0] = 9;
  // This single step runs only L 1, with no slot file present yet.
  ASSERT_TRUE(g.step().has_value());
  EXPECT_EQ(g.c().variables[0], 9) << "a missing slot loads nothing";
  g.run();
  // Slot 1 is the file ASLEEP_A.DAT in the save folder, and its length must be exactly
  // kSaveSlotSize.
  const Bytes slot = read_file(g.saves.path() + "/ASLEEP_A.DAT");
  ASSERT_EQ(slot.size(), kSaveSlotSize);
  // The slot must begin with the bytes of save_slot_header(2).
  const SaveHeader header = save_slot_header(2);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), slot.begin()));
  EXPECT_EQ(g.c().save_writes, 1u);
  // The Q result replaces variable 0, which was 9 before the run.
  EXPECT_EQ(g.c().variables[0], 1) << "a save sets variable 0 to 1";
  // The same page with the slot: variable 5 comes back and variable 0 is 0.
  Game back({page}, 25, {}, g.saves.path());
  ASSERT_TRUE(back.step().has_value());
  EXPECT_EQ(back.c().variables[5], 77);
  EXPECT_EQ(back.c().variables[0], 0);
  // L of a missing slot and L / Q outside 1..26 change nothing.
  Game none({page_of([](PageAsm& p) {
    // Variable 0 := 9, then L 2 (no slot), L 27 and Q 0 and Q 27 (outside 1 to 26); none may
    // change variable 0 or write a file.
    p.assign(0, Expr::num(9)).cmd('L', {Operand::b(2)}).cmd('L', {Operand::b(27)}).cmd('Q', {Operand::b(0)});
    p.cmd('Q', {Operand::b(27)});
  })});
  none.run();
  EXPECT_EQ(none.c().variables[0], 9);
  EXPECT_EQ(none.c().save_writes, 0u);
}

// A save folder that lies in the game folder cannot be written: Q still
// answers 1, warns, and counts nothing.
TEST(Tes2Save, FailedWritesWarnAndKeepTheResult) {
  // Game 42 is the one with the variable file: Q 100 writes varslp.dat.
  Game g({page_of([](PageAsm& p) { p.cmd('Q', {Operand::b(1)}).cmd('Q', {Operand::b(100)}); })}, 42);
  // The save folder is pointed into the game folder, which cannot be written.
  set_save_dir(*g.c().fs, g.dir.path(), std::nullopt);
  g.run();
  // Q still sets variable 0 to 1 when the write fails.
  EXPECT_EQ(g.c().variables[0], 1);
  EXPECT_EQ(g.c().save_writes, 0u);
  ASSERT_EQ(g.c().warnings.size(), 2u);
  EXPECT_EQ(g.c().warnings[0].rfind("Cannot ", 0), 0u) << g.c().warnings[0];
  EXPECT_NE(g.c().warnings[0].find("ASLEEP_A.DAT"), std::string::npos);
  // The variable file's failure has its own fixed warning text.
  EXPECT_EQ(g.c().warnings[1], "Cannot write varslp.dat");
  EXPECT_FALSE(fixtures::file_exists(g.dir.path() + "/varslp.dat"));
  EXPECT_FALSE(fixtures::file_exists(g.dir.path() + "/ASLEEP_A.DAT"));
}

// Byte i is 3i + 1 modulo 256, so bytes 0 and 1 are 1 and 4, and the first word reads 0x0401 =
// 1025.
Bytes words(size_t n_bytes) {
  Bytes b(n_bytes);
  for (size_t i = 0; i < n_bytes; ++i) b[i] = uint8_t(i * 3 + 1);
  return b;
}

TEST(Tes2Save, VariableFileRoundTrip) {
  Game g({page_of([](PageAsm& p) {
    // Variables 0 to 63 get 1000 + i before Q 100.
    for (uint32_t i = 0; i <= 63; ++i) p.assign(i, Expr::num(1000 + i));
    p.cmd('Q', {Operand::b(100)});
  })},
         42);
  g.run();
  const Bytes file = read_file(g.saves.path() + "/varslp.dat");
  // 126 bytes is 63 words: variables 0 to 62, so variable 63 is not in the file.
  ASSERT_EQ(file.size(), 126u);
  // Words are little-endian: variable 1 holds 1001 = 0x03E9, stored as E9 then 03.
  for (size_t i = 0; i < 63; ++i) EXPECT_EQ(file[2 * i] | (file[2 * i + 1] << 8), int(1000 + i));
  EXPECT_EQ(g.c().save_writes, 1u);
  // The file goes to the save folder, never the game folder.
  EXPECT_FALSE(fixtures::file_exists(g.dir.path() + "/varslp.dat"));
}

TEST(Tes2Save, VariableFileLoads) {
  struct Case {
    std::string name;
    size_t save_bytes;  // 0: no file in the save folder
    size_t game_bytes;  // 0: none in the game folder
    uint8_t game;
    size_t filled;      // variables taken from the file
    bool from_game_folder;
  };
  // 127 bytes still fill 63 variables; 30 and 31 bytes both fill 15, the odd byte dropped; the
  // save folder wins over the game folder, the game folder is the fallback, and game 25 reads
  // neither.
  const Case cases[] = {
      {"whole file", 126, 0, 42, 63, false}, {"longer file", 127, 0, 42, 63, false},
      {"short file", 30, 0, 42, 15, false},  {"odd length", 31, 0, 42, 15, false},
      {"save folder first", 126, 126, 42, 63, false}, {"game folder fallback", 0, 126, 42, 63, true},
      {"no file", 0, 0, 42, 0, false},       {"other game", 126, 126, 25, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game g({page_of([](PageAsm& p) {
      // Variables 0 to 64 all start at 5, so those the file does not reach keep 5, including 63
      // and 64.
      for (uint32_t i = 0; i <= 64; ++i) p.assign(i, Expr::num(5));
      p.cmd('L', {Operand::b(100)});
    })},
           c.game, [&](const fixtures::TempDir& d, const fixtures::TempDir& s) {
             // Each case writes a file to the save folder, the game folder, both, or neither.
             if (c.save_bytes) s.write("varslp.dat", words(c.save_bytes));
             Bytes other = words(c.game_bytes);
             // The game folder's copy is XORed with 0x55, so its words differ from the save
             // folder's and the result shows which file was read.
             for (uint8_t& b : other) b ^= 0x55;
             if (c.game_bytes) d.write("varslp.dat", other);
           });
    g.run();
    for (size_t i = 0; i <= 64; ++i) {
      uint16_t want = 5;
      // Variables the file reaches expect the word at bytes 2i and 2i + 1 of the right source.
      if (i < c.filled) {
        Bytes src = words(126);
        if (c.from_game_folder)
          for (uint8_t& b : src) b ^= 0x55;
        want = uint16_t(src[2 * i] | (src[2 * i + 1] << 8));
      }
      EXPECT_EQ(g.c().variables[i], want) << i;
    }
  }
}

TEST(Tes2Save, VariableFileOnlyInGame42) {
  // Game 25 has no variable file: Q 100 writes nothing and warns of nothing.
  Game g({one('Q', {Operand::b(100)})}, 25);
  g.run();
  EXPECT_FALSE(fixtures::file_exists(g.saves.path() + "/varslp.dat"));
  EXPECT_EQ(g.c().save_writes, 0u);
  EXPECT_TRUE(g.c().warnings.empty());
}

// ---- generic Y -----------------------------------------------------------------------------

TEST(Tes2Y, SettingsAndVariables) {
  struct Case {
    std::pair<uint32_t, uint32_t> call;
    std::function<void(Game&)> prepare;
    std::function<void(Game&)> check;
  };
  // The first 70 variables become 9, so any variable a call changes stands out.
  auto fill_vars = [](Game& g) { std::fill(g.c().variables.begin(), g.c().variables.begin() + 70, uint16_t(9)); };
  // Checks that exactly variables a to b (inclusive) are 0; a range such as (1, 0) expects no
  // change at all.
  auto zero_range = [](size_t a, size_t b) {
    return [a, b](Game& g) {
      for (size_t i = 0; i < 70; ++i) EXPECT_EQ(g.c().variables[i], i >= a && i <= b ? 0 : 9) << i;
    };
  };
  // Y 2 v clears 1-20, 21-40 or 41-56 for v 0, 1, 2, and nothing for 5; Y 4 v sets variable 0 to 0
  // for v 0 or 1, otherwise to 1..v; Y 25 and Y 26 map v to text sizes; Y 240 v 1 turns half-width
  // text on and 2 turns it off; Y 252 and Y 254 set variable 0 to 8 and 0; Y 255 quits.
  const std::vector<Case> cases = {
      {{2, 0}, fill_vars, zero_range(1, 20)},
      {{2, 1}, fill_vars, zero_range(21, 40)},
      {{2, 2}, fill_vars, zero_range(41, 56)},
      {{2, 5}, fill_vars, zero_range(1, 0)},
      {{4, 1}, fill_vars, [](Game& g) { EXPECT_EQ(g.c().variables[0], 0); }},
      {{4, 0}, fill_vars, [](Game& g) { EXPECT_EQ(g.c().variables[0], 0); }},
      {{4, 10}, fill_vars,
       [](Game& g) {
         EXPECT_GE(g.c().variables[0], 1);
         EXPECT_LE(g.c().variables[0], 10);
         // The random draw must move rng_state from the seed 5 the Game was built with.
         EXPECT_NE(g.c().rng_state, 5u);
       }},
      {{8, 7}, {}, [](Game& g) { EXPECT_EQ(g.c().string_target, 7); }},
      {{10, 33}, {}, [](Game& g) { EXPECT_TRUE(g.c().graphics->palette_skip_cgs.contains(33)); }},
      {{14, 0}, fill_vars, [](Game& g) { EXPECT_EQ(g.c().variables[0], 1); }},
      {{25, 3}, {}, [](Game& g) { EXPECT_EQ(g.c().menu_text_size, 32); }},
      {{25, 9}, {}, [](Game& g) { EXPECT_EQ(g.c().menu_text_size, 16); }},
      {{26, 5}, {}, [](Game& g) { EXPECT_EQ(g.c().text_size, 64); }},
      {{26, 2}, {}, [](Game& g) { EXPECT_EQ(g.c().text_size, 24); }},
      {{240, 1}, {}, [](Game& g) { EXPECT_TRUE(g.c().half_width_text); }},
      {{240, 2}, [](Game& g) { g.c().half_width_text = true; }, [](Game& g) { EXPECT_FALSE(g.c().half_width_text); }},
      {{252, 0}, fill_vars, [](Game& g) { EXPECT_EQ(g.c().variables[0], 8); }},
      {{254, 0}, fill_vars, [](Game& g) { EXPECT_EQ(g.c().variables[0], 0); }},
      {{255, 1}, fill_vars,
       [](Game& g) {
         EXPECT_TRUE(g.c().quit);
         EXPECT_EQ(g.c().exit_code, -1);
       }},
      {{255, 0}, fill_vars,
       [](Game& g) {
         EXPECT_TRUE(g.c().quit);
         // With v 0 the exit code is variable 0, which fill_vars set to 9; with v 1 it is -1.
         EXPECT_EQ(g.c().exit_code, 9);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.call.first) + "," + std::to_string(c.call.second));
    Game g({y_page({c.call})});
    if (c.prepare) c.prepare(g);
    g.run();
    c.check(g);
    EXPECT_TRUE(g.logged("Y " + std::to_string(c.call.first) + "," + std::to_string(c.call.second) + ":"));
    EXPECT_TRUE(g.c().warnings.empty()) << g.c().warnings.front();
  }
}

TEST(Tes2Y, UnknownNumbersWarn) {
  // Numbers with no entry in the generic table, including 256, which does not fit in a byte.
  const std::pair<uint32_t, uint32_t> calls[] = {{0, 0}, {5, 1}, {9, 0}, {15, 2}, {30, 0}, {44, 0}, {220, 0},
                                                 {230, 0}, {251, 0}, {256, 3}};
  PageAsm p(ExprGen::Tes2);
  for (auto [n, v] : calls) p.cmd('Y', {n, v});
  p.raw("C");
  Game g({p.build()});
  g.run();
  // Each unknown call warns once, in order.
  ASSERT_EQ(g.c().warnings.size(), std::size(calls));
  for (size_t i = 0; i < std::size(calls); ++i) {
    // The warning separates n and v with ", ", unlike the trace line's ",".
    EXPECT_EQ(g.c().warnings[i], "Unimplemented command: Y " + std::to_string(calls[i].first) + ", " +
                                     std::to_string(calls[i].second));
  }
}

TEST(Tes2Y, WaitsIgnoreKeys) {
  {
    // Y 3,60 waits a full second while a key is held; variable 0 stays.
    Game g({y_page({{3, 60}})});
    // A key held from time 0 through the whole wait.
    g.host.keys = {{0, 1}};
    g.c().variables[0] = 7;
    g.run();
    // v 60 waits 1000 ms.
    EXPECT_GE(g.host.clock, 1000u);
    EXPECT_LT(g.host.clock, 1040u);
    EXPECT_EQ(g.c().variables[0], 7);
  }
  {
    // Y 253: the press at 300, 100 ms, then the release at 600.
    Game g({y_page({{253, 0}})});
    // Each pair is a time and a key state: down at 300, up at 600.
    g.host.keys = {{0, 0}, {300, 1}, {600, 0}};
    g.run();
    EXPECT_GE(g.host.clock, 600u);
    // The wait ends at the release at 600, not at the press.
    EXPECT_LT(g.host.clock, 640u);
  }
}

TEST(Tes2Y, NumberedBoxExceptInGame39) {
  for (uint8_t game : {25, 39}) {
    Game g({y_page({{7, 1}})}, game);
    // Box 1 is stored at index 0: corners (10, 10) and (20, 20), colour 6.
    g.c().boxes[0] = BoxRecord{10, 10, 20, 20, 6};
    g.run();
    // Y 7,1 fills box 1, so its middle shows 6, except in game 39, where it stays 0.
    EXPECT_EQ(g.px(15, 15), game == 39 ? 0 : 6) << int(game);
    EXPECT_TRUE(g.c().warnings.empty());
  }
}

TEST(Tes2Y, PromptForARegister) {
  // Y 8,5 sets the string target, then Y 27,3 prompts for register 3.
  Game g({y_page({{8, 5}, {27, 3}})});
  g.host.prompt_answer = "hello";
  g.run();
  ASSERT_EQ(g.host.prompts.size(), 1u);
  // The prompt asks for at most 8 characters.
  EXPECT_EQ(g.host.prompts[0].max_chars, 8u);
  // The answer lands in register 3 (index 2) while the string target stays at 5.
  EXPECT_EQ(g.c().string_registers[2], Bytes({'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(g.c().string_target, 5);
}

TEST(Tes2Y, FadesAndPaddedRegisters) {
  {
    // Y 41,6: to black over 1,600 ms; Y 40,6 back; Y 43,3 to white over 800.
    Game g({y_page({{41, 6}, {40, 6}, {43, 3}})});
    // Each call runs as one step so the clock can be read between the fades.
    ASSERT_TRUE(g.step().has_value());
    // After the fade out, level 255 with target 0 means the screen is fully faded to black.
    EXPECT_EQ(g.c().graphics->fade_level, 255);
    EXPECT_EQ(g.c().graphics->fade_target, 0);
    EXPECT_GE(g.host.clock, 1600u);
    ASSERT_TRUE(g.step().has_value());
    EXPECT_EQ(g.c().graphics->fade_level, 0);
    const uint32_t t = g.host.clock;
    ASSERT_TRUE(g.step().has_value());
    // Y 43 fades towards white: its target is 255.
    EXPECT_EQ(g.c().graphics->fade_target, 255);
    EXPECT_GE(g.host.clock - t, 800u);
    EXPECT_LT(g.host.clock - t, 840u);
  }
  {
    Game g({y_page({{224, 2}, {221, 2}})});
    // Register 2 is index 1.
    g.c().string_registers[1] = {'a', 'b'};
    g.run();
    // "ab" and two spaces, then "ab" (already wider than 1).
    EXPECT_EQ(overlay_codes(*g.c().graphics), (std::vector<uint16_t>{0xFF41, 0xFF42, 0x3000, 0x3000, 0xFF41, 0xFF42}));
  }
}

TEST(Tes2Y, ClearWindow) {
  // Y 1,0 clears the window between "ab" and "c".
  Game g({page_of([](PageAsm& p) { p.quoted("ab").cmd('Y', {1, 0}).quoted("c"); })});
  g.run();
  const auto& o = g.c().graphics->overlays[0];
  // Only "c" is left after the clear.
  ASSERT_EQ(o.size(), 1u) << "the clear drops the text";
  // "c" starts again at the window's left edge, x1.
  EXPECT_EQ(o[0].x, g.c().windows[0].x1);
}

// ---- kovent2 Y --------------------------------------------------------------------------------

TEST(Kovent2Y, Table) {
  {
    // Kovent2's Y 2,5 clears variables 0 to 20, variable 0 included.
    Game g({y_page({{2, 5}})}, 42);
    std::fill(g.c().variables.begin(), g.c().variables.begin() + 30, uint16_t(4));
    g.run();
    // Only variables 0 to 20 are cleared; the rest keep 4.
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(g.c().variables[i], i <= 20 ? 0 : 4) << i;
    EXPECT_FALSE(g.logged("Y 2,5:")) << "variant entries are not traced";
  }
  {
    // 9,0 has no kovent2 entry: the generic table traces and warns.
    Game g({y_page({{9, 0}, {5, 0}, {6, 0}, {21, 0}, {23, 0}})}, 42);
    // 5, 6, 21 and 23 are kovent2 entries and stay silent; only 9,0 reaches the generic table.
    g.run();
    EXPECT_TRUE(g.logged("Y 9,0:"));
    // Only the generic table's entry warns.
    ASSERT_EQ(g.c().warnings.size(), 1u);
    EXPECT_EQ(g.c().warnings[0], "Unimplemented command: Y 9, 0");
  }
  {
    // Y 16,3 sets k_delay and Y 31 sets fill_cell.
    Game g({y_page({{16, 3}, {31, 0x1A7}})}, 42);
    // k_delay starts at 5 before any command runs.
    EXPECT_EQ(g.c().kovent2->k_delay, 5);
    g.run();
    EXPECT_EQ(g.c().kovent2->k_delay, 12);
    // fill_cell keeps only the low byte of 0x1A7.
    EXPECT_EQ(g.c().kovent2->fill_cell, 0xA7);
  }
  {
    // 0 and 1 clear the current window whatever v is.
    Game g({page_of([](PageAsm& p) { p.quoted("ab").cmd('Y', {0, 5}).quoted("c").cmd('Y', {1, 9}); })}, 42);
    // The second clear, after "c", leaves no text at all.
    g.run();
    EXPECT_TRUE(g.c().graphics->overlays[0].empty());
  }
}

TEST(Kovent2Y, Rectangles) {
  struct Case {
    uint32_t v;
    int x0, y0, x1, y1;
  };
  // Each v fills an inclusive rectangle with colour 1; v 4 has no rectangle.
  for (const Case& c : {Case{0, 56, 8, 575, 296}, Case{1, 144, 8, 487, 295}, Case{2, 0, 0, 639, 399},
                        Case{3, 255, 205, 384, 292}}) {
    SCOPED_TRACE(c.v);
    Game g({y_page({{7, c.v}})}, 42);
    g.run();
    // The count must match the rectangle exactly: for v 0, 520 columns by 289 rows is 150,280
    // pixels.
    EXPECT_EQ(std::count(g.c().graphics->layers[0].begin(), g.c().graphics->layers[0].end(), 1),
              (c.x1 - c.x0 + 1) * (c.y1 - c.y0 + 1));
    EXPECT_EQ(g.px(c.x0, c.y0), 1);
    EXPECT_EQ(g.px(c.x1, c.y1), 1);
  }
  // v 4 draws nothing.
  Game none({y_page({{7, 4}})}, 42);
  none.run();
  EXPECT_EQ(std::count(none.c().graphics->layers[0].begin(), none.c().graphics->layers[0].end(), 1), 0);
}

TEST(Kovent2Y, MarkBlocks) {
  for (int32_t parity : {0, 1, 2}) {
    SCOPED_TRACE(parity);
    Game g({y_page({{15, 0}})}, 42);
    Kovent2State& st = *g.c().kovent2;
    // Set before the run to pick the block that Y 15 marks.
    st.window_parity = parity;
    g.run();
    const auto all = [](const std::array<uint8_t, 99>& b, uint8_t v) {
      return std::all_of(b.begin(), b.end(), [v](uint8_t x) { return x == v; });
    };
    // Parity 0 marks every byte of window_a with 0xE5, and parity 1 window_b; parity 2 marks
    // neither.
    EXPECT_TRUE(all(st.window_a, parity == 0 ? 0xE5 : 0));
    EXPECT_TRUE(all(st.window_b, parity == 1 ? 0xE5 : 0));
    // reach_stale is set only when a block was marked.
    EXPECT_EQ(st.reach_stale, parity < 2 ? 1 : 0);
    EXPECT_TRUE(g.c().warnings.empty());
  }
}

TEST(Kovent2Y, TileCapture) {
  struct Case {
    uint32_t v;
    size_t first, rows, per_row;
  };
  // Each v copies a run of 32x32 tiles from the screen's top-left corner, per_row to a row; the
  // runs sit end to end in the bank: 8 tiles from 0, 38 from 8, 8 from 46, 38 from 54; v 9 behaves
  // as 3.
  for (const Case& c : {Case{0, 0, 1, 8}, Case{1, 8, 2, 19}, Case{2, 46, 1, 8}, Case{3, 54, 2, 19},
                        Case{9, 54, 2, 19}}) {
    SCOPED_TRACE(c.v);
    Game g({y_page({{20, c.v}})}, 42);
    g.pattern_screen();
    g.run();
    const Kovent2State& st = *g.c().kovent2;
    size_t checked = 0;
    // Tiles outside the run must stay 0.
    for (size_t tile = 0; tile < Kovent2State::kTileCount; ++tile) {
      const bool in_run = tile >= c.first && tile < c.first + c.rows * c.per_row;
      for (size_t y = 0; y < 32; ++y) {
        for (size_t x = 0; x < 32; ++x) {
          uint8_t want = 0;
          if (in_run) {
            const size_t k = tile - c.first;
            // Tile k of the run comes from screen column k % per_row and row k / per_row, 32
            // pixels per step.
            want = g.px(int(32 * (k % c.per_row) + x), int(32 * (k / c.per_row) + y));
          }
          // Each tile is 1024 bytes, 32 rows of 32 pixels.
          ASSERT_EQ(st.tile_bank[tile * 1024 + y * 32 + x], want) << tile << " " << x << "," << y;
        }
      }
      checked += in_run;
    }
    EXPECT_EQ(checked, c.rows * c.per_row);
  }
}

// AMAP.DAT with a short page (5,000 bytes), an exact one, a long one
// (12,000) and a gap (entry 4).
void write_amap(const fixtures::TempDir& d, const fixtures::TempDir&) {
  // Entry 4 is left out to make the gap.
  fixtures::DriWriter w("AMAP.DAT");
  auto page = [](size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 5 + seed);
    return b;
  };
  // Byte i of an entry is 5i + n modulo 256, where n is its entry number, so the map shows which
  // entry was copied.
  w.set(1, std::span<const uint8_t>(page(5000, 1)));
  w.set(2, std::span<const uint8_t>(page(10000, 2)));
  w.set(3, std::span<const uint8_t>(page(12000, 3)));
  w.set(5, std::span<const uint8_t>(page(100, 5)));
  w.write(d);
}

TEST(Kovent2Y, MapPages) {
  struct Case {
    uint32_t v;
    size_t copied;  // bytes of the page (sector padding included) that reach the map
    bool warns;
  };
  // Entries are whole sectors: 5,000 bytes read as 5,120, 10,000 as 10,240.
  for (const Case& c : {Case{1, 5120, true}, Case{2, 10000, false}, Case{3, 10000, false}, Case{4, 0, true},
                        Case{9, 0, true}}) {
    SCOPED_TRACE(c.v);
    Game g({y_page({{30, c.v}})}, 42, write_amap);
    // Filled with 0xEE first, so bytes the command does not write show up.
    g.c().kovent2->cells.fill(0xEE);
    g.run();
    const Kovent2State& st = *g.c().kovent2;
    for (size_t i = 0; i < st.cells.size(); ++i) {
      // Bytes past `copied` must be 0: v 3 has 12,000 bytes but only 10,000 reach the map, and v
      // 1's bytes 5,000 to 5,119 are sector padding, so they are 0.
      const uint8_t want = i < c.copied ? (i < 5000 || c.v != 1 ? uint8_t(i * 5 + c.v) : 0) : 0;
      ASSERT_EQ(st.cells[i], want) << i;
    }
    // A short entry warns with the same "missing" text as a gap.
    if (c.warns) {
      ASSERT_EQ(g.c().warnings.size(), 1u);
      EXPECT_EQ(g.c().warnings[0], "AMAP.DAT page " + std::to_string(c.v) + " is missing");
    } else {
      EXPECT_TRUE(g.c().warnings.empty());
    }
  }
  // Without the archive the map is cleared, with the warning.
  Game none({y_page({{30, 2}})}, 42);
  none.c().kovent2->cells.fill(0xEE);
  none.run();
  // Every cell ends 0, not the 0xEE placed before the run.
  EXPECT_TRUE(std::all_of(none.c().kovent2->cells.begin(), none.c().kovent2->cells.end(),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(none.c().warnings.size(), 1u);
}

// ---- brisk4 Y -------------------------------------------------------------------------------------

TEST(Brisk4Y, Table) {
  {
    // Brisk4's Y 2,0 clears variables 1 to 10; its Y 9,0 sets text size 20.
    Game g({y_page({{2, 0}, {9, 0}})}, 36);
    std::fill(g.c().variables.begin(), g.c().variables.begin() + 30, uint16_t(4));
    g.run();
    // Variable 0 and variables above 10 keep 4.
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(g.c().variables[i], i >= 1 && i <= 10 ? 0 : 4) << i;
    EXPECT_EQ(g.c().text_size, 20);
    // Brisk4 entries leave no trace line.
    EXPECT_TRUE(g.host.logs.empty() || !g.logged("Y 2,0:"));
  }
  {
    // Game 37 uses the brisk4 table too: 9,1 sets text size 16, the other numbers are its own
    // entries, and 14 is not one of them.
    Game g({y_page({{9, 1}, {5, 0}, {21, 0}, {24, 0}, {16, 0}, {25, 1}, {26, 2}, {14, 0}})}, 37);
    g.run();
    EXPECT_EQ(g.c().text_size, 16);
    // 14 runs through the generic table, setting variable 0 to 1 and tracing its line.
    EXPECT_EQ(g.c().variables[0], 1) << "14 goes on to the generic table";
    EXPECT_TRUE(g.logged("Y 14,0:"));
    EXPECT_TRUE(g.c().warnings.empty());
  }
}

TEST(Brisk4Y, Fills) {
  struct Case {
    uint32_t v;
    int x1, y1;
  };
  // Each v clears from (0, 0) to an inclusive corner; v 7 behaves as 2.
  for (const Case& c : {Case{0, 639, 399}, Case{1, 447, 287}, Case{2, 639, 336}, Case{7, 639, 336}}) {
    SCOPED_TRACE(c.v);
    Game g({y_page({{7, c.v}})}, 36);
    std::fill(g.c().graphics->layers[0].begin(), g.c().graphics->layers[0].end(), uint8_t(3));
    // Set to 1 before the run so the reset to 0 is visible.
    g.c().brisk4->tile_placed = 1;
    g.run();
    // For v 1, 448 by 288 pixels must become 0, and the rest keep 3.
    EXPECT_EQ(std::count(g.c().graphics->layers[0].begin(), g.c().graphics->layers[0].end(), 0),
              (c.x1 + 1) * (c.y1 + 1));
    EXPECT_EQ(g.px(c.x1, c.y1), 0);
    EXPECT_EQ(g.c().brisk4->tile_placed, 0u);
  }
}

TEST(Brisk4Y, PatternBanks) {
  // Y 20 v fills pattern bank v only.
  for (uint32_t v : {0u, 3u}) {
    SCOPED_TRACE(v);
    Game g({y_page({{20, v}})}, 36);
    g.pattern_screen();
    g.run();
    const Brisk4State& st = *g.c().brisk4;
    // Only bank v holds data; the other three stay empty.
    for (size_t b = 0; b < 4; ++b) EXPECT_EQ(st.pattern_banks[b].has_value(), b == v);
    const std::vector<uint8_t>& bank = *st.pattern_banks[v];
    ASSERT_EQ(bank.size(), 65536u);
    // Bank v is 16 patterns of 64x64 pixels, 4 to a row, from the screen at (16, 8): pattern 5
    // starts at (80, 72).
    for (size_t k = 0; k < 16; ++k)
      for (size_t y = 0; y < 64; ++y)
        for (size_t x = 0; x < 64; ++x)
          ASSERT_EQ(bank[k * 4096 + y * 64 + x], g.px(int(16 + 64 * (k % 4) + x), int(8 + 64 * (k / 4) + y)))
              << k << " " << x << "," << y;
  }
  // v 4 names no bank, so all four stay empty.
  Game none({y_page({{20, 4}})}, 36);
  none.run();
  for (const auto& b : none.c().brisk4->pattern_banks) EXPECT_FALSE(b.has_value());
}

TEST(Brisk4Y, AreaMap) {
  // Page 1 is long, page 5 holds 100 bytes (a whole sector with its zero
  // padding, so it is not short), page 4 is a gap.
  for (uint32_t v : {1u, 5u, 4u}) {
    SCOPED_TRACE(v);
    Game g({y_page({{30, v}})}, 36, write_amap);
    // 0xBEEF marks every word the command does not write.
    g.c().brisk4->area_map.fill(0xBEEF);
    g.run();
    const auto& m = g.c().brisk4->area_map;
    // Bytes of the entry that really hold data: 5,000 for entry 1, 100 for entry 5, none for the
    // gap.
    const size_t data = v == 1 ? 5000 : v == 5 ? 100 : 0;
    auto byte = [&](size_t at) { return at < data ? uint8_t(at * 5 + v) : uint8_t(0); };
    // Word i is bytes 2i and 2i + 1, little-endian; for v 5, word 50 takes bytes 100 and 101, past
    // the data, so it is 0.
    for (size_t i = 0; i < 96; ++i) EXPECT_EQ(m[i], uint16_t(byte(2 * i) | (byte(2 * i + 1) << 8))) << i;
    if (v == 4) {
      ASSERT_EQ(g.c().warnings.size(), 1u);
      EXPECT_EQ(g.c().warnings[0], "AMAP.DAT page 4 is missing");
    } else {
      EXPECT_TRUE(g.c().warnings.empty());
    }
  }
}

TEST(Brisk4Y, PresetFades) {
  {
    // 40,7: out to white over 1,152 ms, then 40,6 in again over 288.
    Game g({y_page({{40, 7}, {40, 6}, {40, 8}})}, 36);
    // 40,7 runs as one step that fades all the way out.
    ASSERT_TRUE(g.step().has_value());
    EXPECT_EQ(g.c().graphics->fade_level, 255);
    EXPECT_EQ(g.c().graphics->fade_target, 255);
    EXPECT_GE(g.host.clock, 1152u);
    EXPECT_LT(g.host.clock, 1190u);
    // The clock is kept so the next fade's length can be measured alone.
    uint32_t t = g.host.clock;
    ASSERT_TRUE(g.step().has_value());
    EXPECT_EQ(g.c().graphics->fade_level, 0);
    EXPECT_GE(g.host.clock - t, 288u);
    EXPECT_LT(g.host.clock - t, 320u);
    t = g.host.clock;
    // The present count lets the check below show that 40,8 presented no frame.
    const size_t presents = g.host.presents.size();
    ASSERT_TRUE(g.step().has_value());
    EXPECT_EQ(g.host.clock, t) << "40,8 does nothing";
    EXPECT_EQ(g.host.presents.size(), presents);
  }
  {
    // A fade in sets its target first, even with nothing to fade.
    Game g({y_page({{40, 0}, {40, 4}})}, 36);
    g.run();
    // 40,4 leaves the target at 255.
    EXPECT_EQ(g.c().graphics->fade_target, 255);
    EXPECT_TRUE(g.host.presents.empty());
    // Neither call waited, so the clock is still 0.
    EXPECT_EQ(g.host.clock, 0u);
  }
  {
    // A fade in from white towards black comes back from the target named.
    Game g({y_page({{40, 1}})}, 36);
    // Starting from level 200, 40,1 has nothing left to fade.
    g.c().graphics->fade_level = 200;
    g.run();
    EXPECT_EQ(g.c().graphics->fade_level, 200) << "a fade out of a faded screen returns at once";
    EXPECT_EQ(g.host.clock, 0u);
  }
}

}  // namespace
