// The third-generation command set over synthetic game folders: each letter's
// operands, trace line and observable effect; input through the fake host;
// the global save file, save slots and the switch of the scenario archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "core/config.h"
#include "core/graphics/cg.h"
#include "core/graphics/draw.h"
#include "core/rune/sound_manager.h"
#include "core/vorn/save_slot.h"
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

// A game of the third generation whose scenario is the given pages. Trace
// is on; saves go to a folder of their own.
struct Game {
  // The game folder, which holds the scenario archive and any files a setup adds.
  fixtures::TempDir dir;
  // A separate save folder, used unless savedir overrides it.
  fixtures::TempDir saves;
  std::unique_ptr<Interpreter> ctx;
  FakeHost host;

  // setup runs after the scenario is written and before the interpreter is built, so the build
  // sees any archives, symlinks or save files it adds.
  Game(const std::vector<Bytes>& pages, uint8_t game = 43, const Setup& setup = {},
       std::optional<std::string> savedir = {}) {
    fixtures::write_scenario(dir, pages);
    if (setup) setup(dir, saves);
    GameConfig config = config_default();
    config.trace = true;
    config.savedir = savedir ? *savedir : saves.path();
    GameIdentity id;
    id.game = game;
    id.generation = 3;
    id.id = "test";
    // On failure ctx stays null; tests that go on to use ctx check it first.
    auto r = interpreter_build(std::move(config), id, gamefs_new(dir.path()), 5);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (r) ctx = std::move(*r);
    // Sound calls are inspected through the recording manager.
    if (ctx) ctx->sound = std::make_unique<RecordingSoundManager>();
  }
  Interpreter& c() { return *ctx; }
  // Runs one command against the fake host.
  VmResult step() { return interpreter_step(*ctx, host); }
  // Runs to the 'C' that ends every test page and checks that nothing else
  // stopped the run.
  void run() {
    // The third-generation set has no 'C', so the unknown-command error it raises is the expected
    // end of the page. Any other error, or 10000 steps without an end, fails the test.
    for (int i = 0; i < 10000; ++i) {
      VmResult r = step();
      if (!r) {
        EXPECT_EQ(r.error().message.rfind("Unknown Command: 'C'", 0), 0u) << r.error().message;
        return;
      }
      // A quit also ends the run without an error.
      if (ctx->quit) return;
    }
    ADD_FAILURE() << "the page did not end";
  }
  // Returns an empty VmError when 10000 steps pass without one.
  VmError run_to_error() {
    for (int i = 0; i < 10000; ++i) {
      VmResult r = step();
      if (!r) return r.error();
    }
    return VmError{};
  }
  // Matches whole trace lines that the host recorded.
  bool logged(const std::string& line) const {
    return std::find(host.logs.begin(), host.logs.end(), line) != host.logs.end();
  }
  // The cast holds because the constructor installs a RecordingSoundManager whenever ctx is built.
  const RecordingSoundManager& sound() { return dynamic_cast<RecordingSoundManager&>(*ctx->sound); }
};

// A page of one command (and the end marker).
Bytes page_of(const std::function<void(PageAsm&)>& body) {
  PageAsm p(ExprGen::Tes3);
  body(p);
  // The 'C' here is what run() treats as the end of the page.
  p.raw("C");
  return p.build();
}

Bytes one(char letter, std::initializer_list<Operand> ops) {
  PageAsm p(ExprGen::Tes3);
  p.cmd(letter, ops).raw("C");
  return p.build();
}

std::string bytes_text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::vector<uint16_t> overlay_codes(const Graphics& g) {
  std::vector<uint16_t> out;
  // Code points taken from overlays[0], cut to 16 bits.
  for (const auto& o : g.overlays[0]) out.push_back(uint16_t(o.code_point));
  return out;
}

// A 256-colour picture of 4x2 pixels at (8, 10).
Bytes small_pms(const Bytes& pixels) {
  // The corners are inclusive: x 8 to 11 and y 10 to 11 make the 4x2 picture.
  fixtures::PmsHeader h;
  h.x0 = 8;
  h.y0 = 10;
  h.x1 = 11;
  h.y1 = 11;
  // A grey ramp: entry i is (i, i, i).
  for (int i = 0; i < 256; ++i) {
    h.palette_rgb[size_t(i) * 3] = uint8_t(i);
    h.palette_rgb[size_t(i) * 3 + 1] = uint8_t(i);
    h.palette_rgb[size_t(i) * 3 + 2] = uint8_t(i);
  }
  // A fixed seed keeps the encoded file the same on every run.
  std::mt19937_64 rng(3);
  return fixtures::pms_file(h, fixtures::pms_encode_pixels(pixels, 4, 2, rng));
}

void write_cg(const fixtures::TempDir& dir, const Bytes& pixels) {
  // The picture goes in as entry 1 of ACG.DAT, the number the G and U commands below load.
  fixtures::DriWriter acg("ACG.DAT");
  acg.set(1, std::span<const uint8_t>(small_pms(pixels)));
  acg.write(dir);
}

// ---- dispatch -----------------------------------------------------------------

// Every letter of the set, in the ordinary shapes; each leaves its trace line.
TEST(Tes3Dispatch, EveryLetterTracesInAnOrdinaryGame) {
  PageAsm p(ExprGen::Tes3);
  // Each letter appears once, except O, which appears twice so that both a plain value and a
  // variable reference are traced.
  p.cmd('B', {Operand::b(3), 2, 1, 10, 20, 30, 0})
      .cmd('E', {1, 2, 3, 4, 5, 6})
      .cmd('G', {9})
      .cmd('H', {Operand::b(3), 42})
      .cmd('I', {0, 0, 8, 8, 16, 16})
      .cmd('J', {16, 4})
      .cmd('N', {Operand::b(1), 2, 3})
      .cmd('P', {3, 15, 8, 0})
      .cmd('T', {2, 40})
      .cmd('U', {9, 5})
      .cmd('W', {0, 0, 1})
      .cmd('Z', {1, 7})
      .cmd('K', {Operand::b(6)})
      .cmd('L', {200})
      .cmd('M', {Operand::str("ab")})
      .cmd('O', {0, 6})
      .cmd('O', {1, Operand::ref(100)})
      .cmd('Q', {99})
      .cmd('V', {1, 2})
      .raw("C");
  Game g({p.build()});
  g.run();
  // Each trace line is the letter followed by the values joined by commas and a colon. W has no
  // colon, and a variable reference shows as var[n].
  const std::vector<std::string> want = {
      "B 3,2,1,10,20,30,0:", "E 1,2,3,4,5,6:", "G 9:",       "H 3,42:", "I 0,0,8,8,16,16:",
      "J 16,4:",             "P 3,15,8,0:",    "T 2,40:",    "U 9,5:",  "W 0,0,1",
      "Z 1,7:",              "K 6:",           "L 200:",     "M ab:",   "O 0,6:",
      "O 1,var[100]:",       "Q 99:",          "V 1,2:"};
  for (const auto& line : want) EXPECT_TRUE(g.logged(line)) << line;
  // N is noted, not traced.
  EXPECT_EQ(g.c().unimplemented.count("N 1,2,3:"), 1u);
}

// The fervane2 rows read other shapes; the command changes nothing and is
// noted with its values.
TEST(Tes3Dispatch, AlternativeShapesOfTheFervane2Rows) {
  PageAsm p(ExprGen::Tes3);
  p.cmd('B', {1, 2})
      .cmd('I', {1, 2, 3})
      .cmd('N', {4, 5})
      .cmd('T', {1, 2, 3})
      .cmd('Z', {4, 5, 6})
      .cmd('P', {9})
      // The other letters keep their ordinary shapes.
      .cmd('E', {1, 2, 3, 4, 5, 6})
      .cmd('V', {1, 3})
      .cmd('W', {1, 1, 2})
      .raw("C");
  // Game 61 is one of these rows.
  Game g({p.build()}, 61);
  ASSERT_TRUE(g.ctx);
  // B, I, N, T and Z must leave the text position as it was built.
  const int32_t tx = g.c().text_x, ty = g.c().text_y;
  g.run();
  for (const char* key : {"B 1,2:", "I 1,2,3:", "N 4,5:", "T 1,2,3:", "Z 4,5,6:"})
    EXPECT_EQ(g.c().unimplemented.count(key), 1u) << key;
  EXPECT_EQ(g.c().text_x, tx);
  EXPECT_EQ(g.c().text_y, ty);
  // P of these rows sets the text colour.
  EXPECT_TRUE(g.logged("P 9:"));
  EXPECT_EQ(g.c().text_colour, 9);
  for (const char* line : {"E 1,2,3,4,5,6:", "V 1,3:", "W 1,1,2"}) EXPECT_TRUE(g.logged(line)) << line;
  // Box 1 took colour 2 from E 1,2,..., which kept its ordinary shape.
  EXPECT_EQ(g.c().boxes[0].colour, 2);
}

TEST(Tes3Dispatch, DAndCStayUnknown) {
  for (char letter : {'D', 'C'}) {
    // The letter is written as a bare byte, followed by page_of's own 'C'.
    Game g({page_of([&](PageAsm& p) { p.u8(uint8_t(letter)); })});
    VmError e = g.run_to_error();
    EXPECT_EQ(e.message.rfind(std::string("Unknown Command: '") + letter + "'", 0), 0u) << e.message;
  }
}

TEST(Tes3Dispatch, OperandErrorEndsTheCommandUnchanged) {
  // The second expression of T is malformed (a lone 0x7F is no value).
  Game g({page_of([](PageAsm& p) { p.cmd('T', {4}).raw({0x40, 0x40, 0x7F}); })});
  const int32_t tx = g.c().text_x;
  VmError e = g.run_to_error();
  EXPECT_FALSE(e.message.empty());
  // The command stops before any effect, and its trace line never appears.
  EXPECT_EQ(g.c().text_x, tx);
  EXPECT_FALSE(g.logged("T 4,0:"));
}

// ---- B E ------------------------------------------------------------------------

TEST(Tes3Window, DefinitionsAndSelection) {
  struct Case {
    uint8_t game;
    bool char_units;
    Bytes page;
    std::function<void(Game&)> check;
  };
  // Worked sizes: in character units, x 3 becomes 24 and x 20 ends at 159 (20 * 8 - 1). In pixel
  // units, 13 rounds down to 8 and 100 to 96, so the window ends at 95. B 1 and B 3 define menu
  // windows and windows; B 2 and B 4 select one, with the third operand as the frame flag.
  const std::vector<Case> cases = {
      {43, true, one('B', {Operand::b(1), 2, 3, 10, 20, 30, 1}),
       [](Game& g) {
         // Menu window 2 lives at index 1.
         const WindowRecord& w = g.c().menu_windows[1];
         EXPECT_EQ(std::tuple(w.x1, w.y1, w.x2, w.y2, w.save_background), std::tuple(24, 10, 159, 30, true));
       }},
      {43, false, one('B', {Operand::b(3), 4, 13, 10, 100, 30, 0}),
       [](Game& g) {
         const WindowRecord& w = g.c().windows[3];
         EXPECT_EQ(std::tuple(w.x1, w.y1, w.x2, w.y2, w.save_background), std::tuple(8, 10, 95, 30, false));
       }},
      // Game 56 always saves the background of menu windows.
      {56, true, one('B', {Operand::b(1), 1, 1, 2, 3, 4, 0}),
       [](Game& g) { EXPECT_TRUE(g.c().menu_windows[0].save_background); }},
      {43, true, one('B', {Operand::b(1), 1, 1, 2, 3, 4, 0}),
       [](Game& g) { EXPECT_FALSE(g.c().menu_windows[0].save_background); }},
      {43, true, one('B', {Operand::b(2), 5, 1, 0, 0, 0, 0}),
       [](Game& g) {
         EXPECT_TRUE(g.c().menu_windows[4].frame);
         EXPECT_EQ(g.c().current_menu_window, 5);
       }},
      {43, true, one('B', {Operand::b(4), 3, 0, 0, 0, 0, 0}),
       [](Game& g) {
         EXPECT_FALSE(g.c().windows[2].frame);
         EXPECT_EQ(g.c().current_window, 3);
         // Selecting a window moves the text cursor to its left edge.
         EXPECT_EQ(g.c().text_x, g.c().windows[2].x1);
       }},
      // m 5 only warns; n 11 does nothing at all.
      {43, true, one('B', {Operand::b(5), 1, 2, 3, 4, 5, 6}),
       [](Game& g) {
         ASSERT_EQ(g.c().warnings.size(), 1u);
         EXPECT_EQ(g.c().warnings[0], "Unimplemented command: B 5,1,2,3,4,5,6:");
       }},
      {43, true, one('B', {Operand::b(5), 11, 2, 3, 4, 5, 6}), [](Game& g) { EXPECT_TRUE(g.c().warnings.empty()); }},
      {43, true, one('B', {Operand::b(1), 11, 2, 3, 4, 5, 6}),
       [](Game& g) { EXPECT_EQ(g.c().menu_windows[0].x1, Game({one('C', {})}).c().menu_windows[0].x1); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Game g({cases[i].page}, cases[i].game);
    // char_units is set after the build and before the first step.
    g.c().char_units = cases[i].char_units;
    g.run();
    cases[i].check(g);
  }
}

TEST(Tes3Window, HideKeepsContentsAndOpenShowsThem) {
  // Window 2 saves its background; open it, then hide it (g != 0).
  Game g({page_of([](PageAsm& p) {
    // The operands are n, x1, y1, x2, y2 and save: window 2 covers x 16 to 159 and y 100 to 200,
    // so (40, 150) lies inside it.
    p.cmd('B', {Operand::b(3), 2, 2, 100, 20, 200, 1})
        .cmd('B', {Operand::b(4), 2, 1, 0, 0, 0, 0})
        .cmd('B', {Operand::b(4), 2, 1, 0, 0, 0, 1});
  })});
  // Colour 6 fills layer 0 before the run, giving the window a background to save and give back.
  fill_rect(*g.c().graphics, 0, 0, 0, 639, 479, 6);
  g.run();
  EXPECT_EQ(g.c().current_window, 2);
  // The saved copy of what lay under the window remains after hiding.
  EXPECT_TRUE(g.c().windows[1].saved_content.has_value());
  // The screen under the window is back.
  EXPECT_EQ(get_pixel(*g.c().graphics, 0, 40, 150), 6);
}

TEST(Tes3Box, DefinesBoxes) {
  {
    // The operands are n, colour, x1, y1, x2 and y2. Box 3 sits at index 2, and 0x107 gives colour
    // 7. x 2 becomes 16 and x 5 becomes 39 (5 * 8 + 7), while y values are taken as they are.
    Game g({one('E', {3, 0x107, 2, 10, 5, 20})});
    g.run();
    const BoxRecord& b = g.c().boxes[2];
    EXPECT_EQ(std::tuple(b.x1, b.y1, b.x2, b.y2, int(b.colour)), std::tuple(16, 10, 39, 20, 7));
  }
  {
    Game g({one('E', {20, 1, 3, 10, 13, 20})});
    // In pixel units the box keeps x 3 and 13 unrounded.
    g.c().char_units = false;
    g.run();
    const BoxRecord& b = g.c().boxes[19];
    EXPECT_EQ(std::tuple(b.x1, b.x2), std::tuple(3, 13));
  }
  // Box numbers 0 and 21 define nothing, so every right edge stays 0.
  for (int n : {0, 21}) {
    Game g({one('E', {uint32_t(n), 1, 3, 10, 13, 20})});
    g.run();
    for (const BoxRecord& b : g.c().boxes) EXPECT_EQ(b.x2, 0);
  }
}

// ---- H --------------------------------------------------------------------------

TEST(Tes3Number, TextOfTheField) {
  struct Case {
    uint8_t w;
    uint16_t v;
    bool wide;
    std::optional<std::string> text;
  };
  // Worked: width 5 pads 42 to five places, width 3 keeps the last three digits of 12345, width 2
  // of 100 gives "00", and width 0 prints the number as it is. Width 9 yields nothing unless wide
  // is set, and then it yields eight characters.
  const Case cases[] = {
      {0, 42, false, "42"},          {5, 42, false, "   42"},       {3, 12345, false, "345"},
      {8, 7, false, "       7"},     {9, 7, false, std::nullopt},   {9, 42, true, "      42"},
      {8, 10005, false, "   10005"}, {1, 0, false, "0"},            {0, 0, false, "0"},
      {0, 65535, false, "65535"},    {6, 65535, false, " 65535"},   {2, 100, false, "00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "," + std::to_string(c.v));
    std::optional<Bytes> t = number_print_text(c.w, c.v, c.wide);
    ASSERT_EQ(t.has_value(), c.text.has_value());
    if (t) {
      EXPECT_EQ(bytes_text(*t), *c.text);
    }
  }
}

TEST(Tes3Number, DrawsAsMessageText) {
  Game g({one('H', {Operand::b(4), 42})});
  g.run();
  // Message text is drawn full-width: two spaces, then the two digits.
  EXPECT_EQ(overlay_codes(*g.c().graphics), (std::vector<uint16_t>{0x3000, 0x3000, 0xFF14, 0xFF12}));
  // H 9 draws nothing but is still traced.
  Game none({one('H', {Operand::b(9), 42})});
  none.run();
  EXPECT_TRUE(none.c().graphics->overlays[0].empty());
  EXPECT_TRUE(none.logged("H 9,42:"));
}

// ---- G I J U W ----------------------------------------------------------------

const Bytes kPixels = {1, 2, 28, 12, 5, 6, 7, 12};

TEST(Tes3Draw, CgAtItsPositionAndAtTheOneShotPosition) {
  auto setup = [](const fixtures::TempDir& d, const fixtures::TempDir&) { write_cg(d, kPixels); };
  {
    Game g({one('G', {1})}, 43, setup);
    g.run();
    // The CG draws at its own position: the picture's first pixel (colour 1) at (8, 10) and its
    // last (12) at (11, 11).
    EXPECT_EQ(get_pixel(*g.c().graphics, 0, 8, 10), 1);
    EXPECT_EQ(get_pixel(*g.c().graphics, 0, 11, 11), 12);
  }
  {
    // J 5,100 in columns: x 40; the override holds for one CG only.
    Game g({page_of([](PageAsm& p) { p.cmd('J', {5, 100}).cmd('G', {1}); })}, 43, setup);
    g.run();
    // Column 5 is x 40 in character units.
    EXPECT_EQ(get_pixel(*g.c().graphics, 0, 40, 100), 1);
    // Nothing is drawn at the picture's own position.
    EXPECT_EQ(get_pixel(*g.c().graphics, 0, 8, 10), 0);
    EXPECT_FALSE(g.c().graphics->position_override.has_value());
  }
}

TEST(Tes3Draw, KeyedCgAndTheBrisk4Key) {
  auto setup = [](const fixtures::TempDir& d, const fixtures::TempDir&) { write_cg(d, kPixels); };
  struct Case {
    uint8_t game;
    uint16_t key;
    uint8_t at_28;  // pixel (10, 10), colour 28 in the picture
    uint8_t at_12;  // pixel (11, 10), colour 12
  };
  // Key 28 skips the colour-28 pixel, leaving the 9 beneath it; key 12 skips the other one. Games
  // 53 and 54, given key 28, draw 28 and skip 12 instead.
  const Case cases[] = {{43, 28, 9, 12}, {43, 12, 28, 9}, {53, 28, 28, 9}, {54, 28, 28, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.game));
    Game g({one('U', {1, c.key})}, c.game, setup);
    ASSERT_TRUE(g.ctx);
    // Colour 9 shows wherever a pixel was skipped.
    fill_rect(*g.c().graphics, 0, 0, 0, 639, 479, 9);
    g.run();
    EXPECT_EQ(get_pixel(*g.c().graphics, 0, 8, 10), 1);
    EXPECT_EQ(get_pixel(*g.c().graphics, 0, 10, 10), c.at_28);
    EXPECT_EQ(get_pixel(*g.c().graphics, 0, 11, 10), c.at_12);
  }
}

TEST(Tes3Draw, CopyBetweenLayers) {
  struct Case {
    uint8_t game;
    bool char_units;
    Bytes page;
    int32_t first_x, last_x, dest_x;
  };
  // The operands are x1, y1, x2, y2, dest x and dest y. In pixel units, game 43 copies 9 to 17 as
  // 8 to 15 (rounded down, right edge minus one) to x 32, while game 65 runs the right edge to 23.
  // In character units, 1, 2 and 4 give the same 8, 15 and 32.
  const Case cases[] = {
      {43, false, one('I', {9, 0, 17, 10, 33, 0}), 8, 15, 32},
      {65, false, one('I', {9, 0, 17, 10, 33, 0}), 8, 23, 32},
      {43, true, one('I', {1, 0, 2, 10, 4, 0}), 8, 15, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.game));
    Game g({c.page}, c.game);
    Graphics& gfx = *g.c().graphics;
    gfx.src_layer = 1;
    gfx.dst_layer = 0;
    // Source row 5 holds x + 1, so each copied pixel names the x it came from.
    for (int x = 0; x < 64; ++x) set_pixel(gfx, 1, x, 5, uint8_t(x + 1));
    g.c().char_units = c.char_units;
    g.run();
    const int32_t width = c.last_x - c.first_x + 1;
    for (int i = 0; i < width; ++i) EXPECT_EQ(get_pixel(gfx, 0, c.dest_x + i, 5), c.first_x + i + 1) << i;
    // The pixels just before and after the copy stay 0, so nothing extra was copied.
    EXPECT_EQ(get_pixel(gfx, 0, c.dest_x + width, 5), 0);
    EXPECT_EQ(get_pixel(gfx, 0, c.dest_x - 1, 5), 0);
  }
}

TEST(Tes3Draw, FloodFill) {
  // Seed (50, 50); 0x10A gives colour 10, while the trace shows 266.
  Game g({one('W', {50, 50, 0x10A})});
  Graphics& gfx = *g.c().graphics;
  // An outline of colour 3 from (40, 40) to (60, 60) bounds the fill.
  draw_box(gfx, 0, 40, 40, 60, 60, 3);
  g.run();
  EXPECT_EQ(get_pixel(gfx, 0, 50, 50), 10);
  EXPECT_EQ(get_pixel(gfx, 0, 59, 59), 10);
  EXPECT_EQ(get_pixel(gfx, 0, 40, 40), 3);
  EXPECT_EQ(get_pixel(gfx, 0, 30, 30), 0);
  EXPECT_TRUE(g.logged("W 50,50,266"));
}

// ---- P T Z ----------------------------------------------------------------------

TEST(Tes3Palette, Entries) {
  struct Case {
    uint32_t n, r, g, b;
    std::array<uint8_t, 3> want;
  };
  // Entries 3 and 15 keep the low four bits of each value and scale them by 17: 15 becomes 255, 8
  // becomes 136, 0x1F gives 255 and 0x10 gives 0. Entries 20 and 255 store the low byte: 0x1FF
  // gives 255 and 0x180 gives 128.
  const Case cases[] = {
      {3, 15, 8, 0, {255, 136, 0}},
      {15, 0x1F, 0x10, 1, {255, 0, 17}},
      {20, 15, 8, 0, {15, 8, 0}},
      {255, 0x1FF, 0x180, 7, {255, 128, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Game g({one('P', {c.n, c.r, c.g, c.b})});
    Graphics& gfx = *g.c().graphics;
    // Cleared so the check below shows that the command set it.
    gfx.dirty = false;
    g.run();
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(gfx.palette[c.n * 3 + k], c.want[k]);
      EXPECT_EQ(gfx.cg_palette[c.n * 3 + k], c.want[k]);
    }
    EXPECT_TRUE(gfx.dirty);
    // The whole screen is marked for redraw.
    EXPECT_EQ(std::tuple(gfx.dirty_x, gfx.dirty_y, gfx.dirty_w, gfx.dirty_h),
              std::tuple(0, 0, gfx.screen_width, gfx.screen_height));
    // The change was reported, which clears the flag.
    EXPECT_FALSE(gfx.palette_changed);
  }
  // Entry 256 is out of range: the palette stays as it was and the command is still traced.
  Game g({one('P', {256, 1, 1, 1})});
  const Palette before = g.c().graphics->palette.get();
  g.run();
  EXPECT_EQ(g.c().graphics->palette.get(), before);
  EXPECT_TRUE(g.logged("P 256,1,1,1:"));
}

TEST(Tes3Text, Position) {
  // Character column 3 is x 24; y is taken as it is.
  Game g({page_of([](PageAsm& p) { p.cmd('T', {3, 77}); })});
  g.run();
  EXPECT_EQ(std::tuple(g.c().text_x, g.c().text_y), std::tuple(24, 77));
  Game h({one('T', {13, 77})});
  // In pixel units, 13 rounds down to 8.
  h.c().char_units = false;
  h.run();
  EXPECT_EQ(h.c().text_x, 8);
}

TEST(Tes3Colours, Settings) {
  struct Case {
    uint32_t n, v;
    std::function<int(Game&)> read;
    int want;
  };
  // Z 1 to 6 each set one colour to the low byte (0x1FE gives 0xFE); Z 0 sets the bank override,
  // where 0x103 gives 3.
  const Case cases[] = {
      {0, 0x103, [](Game& g) { return g.c().graphics->bank_override; }, 3},
      {1, 0x1FE, [](Game& g) { return int(g.c().text_colour); }, 0xFE},
      {2, 4, [](Game& g) { return int(g.c().menu_text_colour); }, 4},
      {3, 5, [](Game& g) { return int(g.c().menu_frame_colour); }, 5},
      {4, 6, [](Game& g) { return int(g.c().menu_bg_colour); }, 6},
      {5, 7, [](Game& g) { return int(g.c().window_frame_colour); }, 7},
      {6, 8, [](Game& g) { return int(g.c().window_bg_colour); }, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Game g({one('Z', {c.n, c.v})});
    g.run();
    EXPECT_EQ(c.read(g), c.want);
  }
  // Z 101 to 199 select CD track n - 100 with the second value, and Z 200 makes no call.
  Game cd({page_of([](PageAsm& p) { p.cmd('Z', {150, 3}).cmd('Z', {101, 9}).cmd('Z', {199, 2}).cmd('Z', {200, 1}); })});
  cd.run();
  EXPECT_EQ(cd.sound().calls, (std::vector<std::string>{"set_cd_track 50 3", "set_cd_track 1 9", "set_cd_track 99 2"}));
  // Z 7 changes nothing.
  Game seven({one('Z', {7, 3})});
  // The colours are taken before the run, to show that Z 7 leaves them as they were.
  const uint8_t colours[] = {seven.c().text_colour, seven.c().menu_text_colour, seven.c().window_bg_colour};
  seven.run();
  EXPECT_EQ(seven.c().text_colour, colours[0]);
  EXPECT_EQ(seven.c().menu_text_colour, colours[1]);
  EXPECT_EQ(seven.c().window_bg_colour, colours[2]);
  EXPECT_TRUE(seven.sound().calls.empty());
}

// ---- K --------------------------------------------------------------------------

TEST(Tes3Input, KeyBitsAtOnce) {
  Game g({one('K', {Operand::b(6)})});
  // Key bits 0x24 are present from time 0.
  g.host.keys = {{0, 0x24}};
  g.run();
  EXPECT_EQ(g.c().variables[0], 0x24);
  // The clock did not move, so K 6 read the keys without waiting.
  EXPECT_EQ(g.host.clock, 0u);
}

TEST(Tes3Input, KeyWaits) {
  // f 4 waits for the release and keeps variable 0; f 1 returns on the key.
  {
    Game g({one('K', {Operand::b(4)})});
    g.c().variables[0] = 77;
    // Press at 100, release at 400.
    g.host.keys = {{0, 0}, {100, 1}, {400, 0}};
    g.run();
    EXPECT_EQ(g.c().variables[0], 77);
    EXPECT_GE(g.host.clock, 400u);
  }
  {
    Game g({one('K', {Operand::b(1)})});
    g.host.keys = {{0, 0}, {100, 0x10}};
    g.run();
    EXPECT_EQ(g.c().variables[0], 0x10);
    // f 1 returns within 50 ms of the press at 100.
    EXPECT_LT(g.host.clock, 150u);
  }
  {
    // f 5 stores the keys and waits for the release too.
    Game g({one('K', {Operand::b(5)})});
    g.host.keys = {{0, 0}, {100, 2}, {500, 0}};
    g.run();
    EXPECT_EQ(g.c().variables[0], 2);
    EXPECT_GE(g.host.clock, 500u);
  }
}

TEST(Tes3Input, PointerDirections) {
  struct Case {
    uint8_t f;
    int32_t dx, dy;
    uint16_t want;
  };
  // Pointer step 16; the pointer moves at 100 ms.
  const Case cases[] = {{2, 5, 20, 2}, {2, 5, -20, 1}, {1, -20, 5, 4}, {3, 20, -5, 8}, {2, 16, 0, 8},
                        {2, 15, 0, 0}, {2, 20, 20, 0}, {5, 0, 40, 0}};
  // The answers are direction bits: 1 up, 2 down, 4 left, 8 right. A move of 16 or more on one
  // axis with the other under 16 counts; 15, or 20 on both axes, counts as none. f 5 never answers
  // the pointer.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    Game g({one('K', {Operand::b(c.f)})});
    g.c().variables[0] = 0;
    // At 100 ms the pointer jumps from (100, 100) by the case's offset.
    g.host.pointer = {{0, {100, 100}}, {100, {100 + c.dx, 100 + c.dy}}};
    // A key at 1000 ends the waits that no move ends.
    g.host.keys = {{0, 0}, {1000, 0x80}, {1100, 0}};
    g.run();
    // Where no direction counts, the key 0x80 at 1000 is the answer.
    EXPECT_EQ(g.c().variables[0], c.want ? c.want : 0x80);
  }
}

TEST(Tes3Input, LineEndWithThePageFullWait) {
  Game g({one('K', {Operand::b(0)})});
  Interpreter& c = g.c();
  // current_window counts from 1, hence the - 1.
  const WindowRecord& w = c.windows[size_t(c.current_window - 1)];
  c.text_y = w.y2;  // the next line would pass the bottom
  c.variables[0] = 5;
  // Two full presses: the line does not end until the second press at 600.
  g.host.keys = {{0, 0}, {100, 1}, {300, 0}, {600, 1}, {700, 0}};
  g.run();
  EXPECT_EQ(c.variables[0], 5);
  EXPECT_GE(g.host.clock, 600u);
  // The trace order is K first, then R, then A.
  const std::vector<std::string> want = {"K 0:", "R", "A"};
  std::vector<std::string> seen;
  for (const auto& l : g.host.logs)
    if (l == "K 0:" || l == "R" || l == "A") seen.push_back(l);
  EXPECT_EQ(seen, want);
}

TEST(Tes3Input, QuitEndsTheWait) {
  Game g({one('K', {Operand::b(5)})});
  // A quit event at 200, with no key ever pressed.
  g.host.events = {{200, HostEvent::quit(0)}};
  g.c().variables[0] = 9;
  // Each step succeeds, and the loop stops once quit is set, within three steps.
  for (int i = 0; i < 3 && !g.c().quit; ++i) ASSERT_TRUE(g.step());
  EXPECT_TRUE(g.c().quit);
  // A wait ended by quit stores no keys.
  EXPECT_EQ(g.c().variables[0], 9);
  EXPECT_LT(g.host.clock, 1000u);
}

// ---- grid selection ---------------------------------------------------------------

// Pages 0..page, the last holding K 3; page 0 jumps there.
std::vector<Bytes> grid_pages(uint32_t page) {
  std::vector<Bytes> pages;
  // Each page before the last jumps straight to it, so the run starts on page 0 and reaches K 3 on
  // the last page.
  for (uint32_t i = 0; i < page; ++i) pages.push_back(page_of([&](PageAsm& p) { p.page_jump(Expr::num(page)); }));
  pages.push_back(one('K', {Operand::b(3)}));
  return pages;
}

TEST(Tes3Grid, SelectionByPointer) {
  struct Case {
    uint16_t selected;
    bool toggle;
    int32_t px, py;
    uint16_t want;
  };
  // Game 49, page 7: x 392, y 0, 2 rows of 3 cells of 48.
  const Case cases[] = {
      {1, false, 392 + 2 * 48 + 5, 5, 8},   // same row, a column to the right
      {3, false, 392 + 5, 5, 4},            // to the left
      {1, false, 392 + 60, 60, 2},          // rows first: down
      {1, true, 392 + 60, 60, 8},           // columns first: right
      {5, false, 392 + 5, 5, 1},            // up
      {5, true, 392 + 5, 5, 4},             // left first
      {0, false, 392 + 5, 5, 8},            // selection 0 is left of the first cell
  };
  // The pointer starts at (0, 300) and moves onto a cell at 100 ms. Variable 235 holds the current
  // selection, and the answer in variable 0 uses the direction bits from PointerDirections.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.selected) + " " + std::to_string(c.px) + "," + std::to_string(c.py));
    Game g(grid_pages(7), 49);
    g.c().variables[235] = c.selected;
    g.c().grid_toggle = c.toggle;
    g.host.pointer = {{0, {0, 300}}, {100, {c.px, c.py}}};
    g.run();
    EXPECT_EQ(g.c().variables[0], c.want);
    // Each selection flips grid_toggle, whatever its starting value.
    EXPECT_NE(g.c().grid_toggle, c.toggle);
  }
}

TEST(Tes3Grid, KeysEndTheSelectionAfterRelease) {
  Game g(grid_pages(7), 49);
  g.c().variables[235] = 2;
  // x 392 + 58 is inside the second column, so the pointer never leaves cell 2.
  g.host.pointer = {{0, {392 + 48 + 10, 10}}};  // on the selected cell: no move
  g.host.keys = {{0, 0}, {100, 0x10}, {250, 0}};
  g.run();
  // The key itself is the answer, given only after its release at 250.
  EXPECT_EQ(g.c().variables[0], 0x10);
  EXPECT_GE(g.host.clock, 250u);
}

TEST(Tes3Grid, OtherPagesAndGamesWaitAsUsual) {
  // Game 49 on page 6 has no grid row: K 3 waits for a pointer move.
  Game g(grid_pages(6), 49);
  g.host.pointer = {{0, {100, 100}}, {100, {100, 140}}};
  g.run();
  // A 40-pixel move down gives 2, as K 3 does off the grid.
  EXPECT_EQ(g.c().variables[0], 2);
}

TEST(Tes3Grid, DrawnBoxIsClearedAfterwards) {
  // Game 58, page 36: one row of five 48-pixel cells at (200, 200), drawn.
  Game g(grid_pages(36), 58);
  Interpreter& c = g.c();
  // These are the colours the box is drawn in; colour 5 fills the screen first.
  c.menu_frame_colour = 9;
  c.menu_bg_colour = 3;
  // On game 58 the selection is taken from variable 61, not 235.
  c.variables[61] = 2;
  fill_rect(*c.graphics, 0, 0, 0, 639, 479, 5);
  std::set<uint8_t> seen;
  // Samples once, at the first present during the wait: row 220 from x 194 to 446, and column 196
  // from y 194 to 254. The box reaches 6 pixels beyond the 240-pixel row of cells.
  g.host.on_present = [&](FakeHost&) {
    if (!seen.empty()) return;
    for (int x = 194; x <= 200 + 5 * 48 + 6; ++x) seen.insert(get_pixel(*c.graphics, 0, x, 220));
    for (int y = 194; y <= 254; ++y) seen.insert(get_pixel(*c.graphics, 0, 196, y));
  };
  // x 200 + 4 * 48 + 1 lies in the fifth cell, to the right of selection 2, so the answer is 8.
  g.host.pointer = {{0, {0, 0}}, {100, {200 + 4 * 48 + 1, 210}}};
  g.run();
  EXPECT_EQ(c.variables[0], 8);
  EXPECT_TRUE(seen.count(9)) << "frame colour";
  EXPECT_TRUE(seen.count(3)) << "background colour";
  EXPECT_FALSE(seen.count(5)) << "the box covers the area";
  // Afterwards the box area is colour 0 and the rest untouched.
  for (int x = 194; x <= 446; x += 4) EXPECT_EQ(get_pixel(*c.graphics, 0, x, 220), 0) << x;
  // Columns 193 and 447 lie just outside the box and keep the fill.
  EXPECT_EQ(get_pixel(*c.graphics, 0, 193, 220), 5);
  EXPECT_EQ(get_pixel(*c.graphics, 0, 447, 220), 5);
}

// ---- O V ------------------------------------------------------------------------

TEST(Tes3Memory, FlagBits) {
  Game g({page_of([](PageAsm& p) { p.cmd('O', {1, Operand::ref(100)}).cmd('O', {0, 6}); })});
  Interpreter& c = g.c();
  // O 1 packs variables 41 to 56 into one word, setting bit k where variable 41 + k is nonzero:
  // 41, 43 and 56 give 1 + 4 + 32768 = 32773.
  c.variables[41] = 1;
  c.variables[43] = 9;
  c.variables[56] = 1;
  // Runs only the first O.
  g.step();
  EXPECT_EQ(c.variables[100], 32773);
  g.run();
  // O 0,6 spreads bits 1 and 2 back out: variables 42 and 43 become 1 and the other fourteen
  // become 0.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(c.variables[41 + k], (k == 1 || k == 2) ? 1 : 0) << k;
}

TEST(Tes3Memory, Snapshots) {
  Game g({page_of([](PageAsm& p) {
    // V 1,30 saves into index 29; the check below shows that V 1,31 filled no slot.
    p.cmd('V', {1, 30}).cmd('V', {1, 31}).cmd('V', {0, 0});
  })});
  Interpreter& c = g.c();
  // Word i of a snapshot is variable 21 + i, so word 19 holds 119.
  for (int i = 0; i < 20; ++i) c.variables[21 + i] = uint16_t(100 + i);
  c.string_registers[4] = text_bytes("five");
  g.run();
  EXPECT_EQ(c.snapshots[29].words[19], 119);
  EXPECT_EQ(bytes_text(c.snapshots[29].strings[4]), "five");
  for (const SnapshotSlot& s : c.snapshots) {
    if (&s != &c.snapshots[29]) {
      EXPECT_EQ(s.words[0], 0);
    }
  }
  // Restore.
  Game h({one('V', {0, 2})});
  // V 0,2 restores from index 1: word 3 goes to variable 24 and string 9 to register 9.
  h.c().snapshots[1].words[3] = 44;
  h.c().snapshots[1].strings[9] = text_bytes("ten");
  h.c().variables[24] = 1;
  h.c().string_registers[0] = text_bytes("x");
  h.run();
  EXPECT_EQ(h.c().variables[24], 44);
  EXPECT_EQ(bytes_text(h.c().string_registers[9]), "ten");
  // Register 0 takes the snapshot's empty string 0, losing "x".
  EXPECT_TRUE(h.c().string_registers[0].empty());
}

// ---- M --------------------------------------------------------------------------

TEST(Tes3String, FormsIntoRegisters) {
  struct Case {
    Operand op;
    std::string want;
  };
  // A quoted form ends at its own quote, so the other quote mark or an apostrophe is plain text;
  // the unquoted form ends at ':'. Twenty-one characters fit.
  const Case cases[] = {
      {Operand::str("abc", '"'), "abc"},
      {Operand::str("it's", '"'), "it's"},
      {Operand::str("q\"x", '\''), "q\"x"},
      {Operand::str("raw text"), "raw text"},
      {Operand::str(""), ""},
      {Operand::str("123456789012345678901", '"'), "123456789012345678901"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Game g({one('M', {c.op})});
    // Target 3 writes register index 2, which held "old" and is replaced.
    g.c().string_target = 3;
    g.c().string_registers[2] = text_bytes("old");
    g.run();
    EXPECT_EQ(bytes_text(g.c().string_registers[2]), c.want);
    EXPECT_TRUE(g.logged("M " + c.want + ":"));
  }
  // Raw bytes to the end of the page.
  {
    PageAsm p(ExprGen::Tes3);
    // There is no terminator at all, so the string runs to the page end.
    p.raw("Mtail");
    Game g({p.build()});
    g.c().string_target = 1;
    ASSERT_TRUE(g.step());
    // Only the first four bytes are checked.
    EXPECT_EQ(bytes_text(g.c().string_registers[0]).substr(0, 4), "tail");
  }
  // Other targets discard the string.
  for (int32_t t : {0, 11, 30, 34, 65535}) {
    Game g({one('M', {Operand::str("zz")})});
    g.c().string_target = t;
    g.run();
    for (const Bytes& r : g.c().string_registers) EXPECT_TRUE(r.empty());
    // There is no sound call either, unlike target 33 below.
    EXPECT_TRUE(g.sound().calls.empty());
  }
}

TEST(Tes3String, OverrunIsLocated) {
  PageAsm p(ExprGen::Tes3);
  // An assignment comes first, so the M command does not sit at the page start and the reported
  // address must be its own.
  p.assign(1, Expr::num(1));
  const size_t at = p.here();
  p.cmd('M', {Operand::str("1234567890123456789012", '"')}).raw("C");
  Game g({p.build()});
  g.c().string_target = 2;
  VmError e = g.run_to_error();
  char where[32];
  // The location format is the page, a colon and four hex digits.
  std::snprintf(where, sizeof where, "0:%04zX", at);
  EXPECT_NE(e.message.find("String buffer overrun at"), std::string::npos) << e.message;
  // The error carries the command's address, not the address of the string after it.
  EXPECT_EQ(e.addr, std::optional<uint64_t>(at)) << e.message;
  EXPECT_EQ(e.op, std::optional<uint8_t>('M'));
  // Target 2 is register index 1, left empty by the failed command.
  EXPECT_TRUE(g.c().string_registers[1].empty());
}

TEST(Tes3String, ArchiveTargets) {
  auto setup = [](const fixtures::TempDir& d, const fixtures::TempDir&) {
    fixtures::DriWriter cg("BCG.DAT");
    cg.set(1, std::string_view("x"));
    cg.write(d);
  };
  Game g({page_of([](PageAsm& p) { p.cmd('M', {Operand::str("BCG.DAT")}).cmd('M', {Operand::str("BMUS.DAT")}); })},
         43, setup);
  // Target 32 replaces the CG archive; step runs only the first M.
  g.c().string_target = 32;
  ASSERT_TRUE(g.step());
  EXPECT_EQ(g.c().graphics->cg_archive.name, "BCG.DAT");
  // Entry 1, written by the setup, appears in the link map, so the archive was opened.
  EXPECT_FALSE(g.c().graphics->cg_archive.link_map.empty());
  // Target 33 only asks the sound manager to reopen its music archive.
  g.c().string_target = 33;
  g.run();
  EXPECT_EQ(g.sound().calls, (std::vector<std::string>{"reopen_music_archive BMUS.DAT"}));
}

TEST(Tes3String, InstrumentArchiveName) {
  struct Case {
    std::string name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"AMUS.DAT", "AMUS.MDA"},
      {"ABC", "MDA"},
      {"AB", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBC\xA1\xEF\xBC\xA2", std::nullopt},                                          // two full-width letters
      {"\xE3\x81\x8A\xE3\x82\x93\xE3\x81\x8C\xE3\x81\x8F", "\xE3\x81\x8A" "MDA"},          // four kana
      {"\xE3\x81\x8A" "DAT", "\xE3\x81\x8A" "MDA"},
      {"AMUS.\xE3\x81\x8A\xE3\x82\x93\xE3\x81\x8C", "AMUS.MDA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last three characters, counted as characters rather than bytes, become MDA; a name of
    // fewer than three characters gives none.
    EXPECT_EQ(instrument_archive_name(c.name), c.want);
  }
}

// Page 0 of two archives: the same commands, but a different value set after
// the switch, so the run shows which archive the page came from.
Bytes switch_page(std::string_view name, uint32_t value) {
  // M switches the scenario archive only under target 31, which each test using this page sets.
  PageAsm p(ExprGen::Tes3);
  p.cmd('M', {Operand::str(name, '"')}).assign(1, Expr::num(value)).raw("C");
  return p.build();
}

TEST(Tes3String, ScenarioArchiveSwitchesMidRun) {
  auto setup = [](const fixtures::TempDir& d, const fixtures::TempDir&) {
    // Disk 1 of an archive is the file named with "A" in front.
    fixtures::write_scenario(d, {switch_page("ANEW.DAT", 2), page_of([](PageAsm& p) { p.assign(2, Expr::num(7)); })},
                             "ANEW.DAT");
  };
  // The old page 0 would set variable 1 to 1, the new one to 2.
  Game g({switch_page("ANEW.DAT", 1), page_of([](PageAsm& p) { p.assign(2, Expr::num(3)); })}, 43, setup);
  // Target 31 names the scenario archive.
  g.c().string_target = 31;
  g.run();
  // Variable 1 is 2, so after the switch the run went on in the new archive's page 0 at the same
  // address; both pages have the same layout.
  EXPECT_EQ(g.c().variables[1], 2);
  EXPECT_EQ(g.c().scenario.archive.name, "ANEW.DAT");
  EXPECT_TRUE(g.c().warnings.empty());
  // Later pages come from the new archive too.
  scenario_load_page(g.c().scenario, *g.c().fs, 1);
  g.c().scenario.page = 1;
  g.c().scenario.jump(2);
  g.run();
  // The 7 comes from the new archive's page 1; the old page 1 would give 3.
  EXPECT_EQ(g.c().variables[2], 7);
}

TEST(Tes3String, MissingOrEscapingNamesKeepTheArchive) {
  fixtures::TempDir outside;
  fixtures::write_scenario(outside, {switch_page("x", 5)}, "ANEW.DAT");
  const std::string absolute = outside.path() + "/ANEW.DAT";
  // A missing file, a path leading out of the game folder, an absolute path, a symlink pointing
  // outside, and a name with an embedded NUL.
  const std::string names[] = {"NONE.DAT", "../ANEW.DAT", absolute, "LINK.DAT", std::string("AN\0EW.DAT", 9)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Each game folder gets a LINK.DAT that points at the archive outside it.
    auto setup = [&](const fixtures::TempDir& d, const fixtures::TempDir&) {
      ASSERT_EQ(::symlink(absolute.c_str(), (d.path() + "/LINK.DAT").c_str()), 0);
    };
    PageAsm p(ExprGen::Tes3);
    // The raw form: a name up to ':' may be longer than a quoted one.
    p.u8('M').raw(name).u8(':').assign(1, Expr::num(1)).raw("C");
    Game g({p.build()}, 43, setup);
    ASSERT_TRUE(g.ctx);
    g.c().string_target = 31;
    g.run();
    EXPECT_EQ(g.c().variables[1], 1) << "the old page runs on";
    // The archive keeps the name it was built with.
    EXPECT_EQ(g.c().scenario.archive.name, "ADISK.DAT");
    ASSERT_EQ(g.c().warnings.size(), 1u);
    // A single warning, naming the file as decoded from Shift-JIS to UTF-8.
    EXPECT_EQ(g.c().warnings[0], "Cannot open scenario archive " + std::string(decode_to_utf8(TextEncoding::ShiftJis, name)));
    // The CG archive opens nothing under such a name either.
    if (name != "NONE.DAT") {
      set_cg_archive(*g.c().graphics, *g.c().fs, name);
      EXPECT_TRUE(g.c().graphics->cg_archive.link_map.empty());
    }
  }
}

// ---- Q L ------------------------------------------------------------------------

Bytes expected_global_save(const Interpreter& c) {
  Bytes out;
  // Variables 21 to 40 as little-endian words, 40 bytes in all.
  for (int i = 21; i <= 40; ++i) {
    out.push_back(uint8_t(c.variables[size_t(i)] & 0xFF));
    out.push_back(uint8_t(c.variables[size_t(i)] >> 8));
  }
  for (const Bytes& s : c.string_registers) {
    // Each register becomes a 22-byte field, cut or padded with zeros.
    for (size_t k = 0; k < 22; ++k) out.push_back(k < s.size() ? s[k] : 0);
  }
  return out;
}

TEST(Tes3Save, GlobalFileRoundTrip) {
  Game g({page_of([](PageAsm& p) { p.cmd('Q', {0}); })});
  Interpreter& c = g.c();
  // Variables 0 to 60 all get distinct values, so any bytes taken from outside 21 to 40 would
  // show.
  for (int i = 0; i <= 60; ++i) c.variables[size_t(i)] = uint16_t(0x0101 * i + 3);
  c.string_registers[0] = text_bytes("first");
  c.string_registers[9] = text_bytes("abcdefghijklmnopqrstuvwxyz");  // cut to 22
  c.string_registers[4] = text_bytes("1234567890123456789012");      // exactly 22
  g.run();
  const Bytes file = fixtures::read_file(g.saves.path() + "/ASLEEP.DAT");
  // 260 bytes: 40 of words and 220 of strings, in ten 22-byte fields.
  EXPECT_EQ(file.size(), 260u);
  EXPECT_EQ(file, expected_global_save(c));
  EXPECT_EQ(c.save_writes, 1u);
  EXPECT_TRUE(c.warnings.empty());

  // The saved file goes into the new game's save folder before that game is built.
  Game back({one('L', {0})}, 43, [&](const fixtures::TempDir&, const fixtures::TempDir& saves) {
    saves.write("ASLEEP.DAT", file);
  });
  back.run();
  for (int i = 21; i <= 40; ++i) EXPECT_EQ(back.c().variables[size_t(i)], c.variables[size_t(i)]) << i;
  // Variables 20 and 41 stay 0, because only 21 to 40 come back.
  EXPECT_EQ(back.c().variables[20], 0);
  EXPECT_EQ(back.c().variables[41], 0);
  EXPECT_EQ(bytes_text(back.c().string_registers[0]), "first");
  // The 26 letters come back as the first 22.
  EXPECT_EQ(bytes_text(back.c().string_registers[9]), "abcdefghijklmnopqrstuv");
  EXPECT_EQ(bytes_text(back.c().string_registers[4]), "1234567890123456789012");
  EXPECT_TRUE(back.c().string_registers[1].empty());
}

TEST(Tes3Save, ShortOrMissingGlobalFile) {
  // 31 bytes: 15 whole words, one low byte, nothing of the strings.
  Bytes short_file;
  // Bytes 1 to 31 in order.
  for (int i = 0; i < 31; ++i) short_file.push_back(uint8_t(i + 1));
  Game g({one('L', {0})}, 43, [&](const fixtures::TempDir&, const fixtures::TempDir& saves) {
    saves.write("ASLEEP.DAT", short_file);
  });
  for (auto& r : g.c().string_registers) r = text_bytes("keep");
  g.run();
  // Variable 21 is 0x0201, from bytes 1 and 2; variable 35 reads bytes 29 and 30.
  EXPECT_EQ(g.c().variables[21], 0x0201);
  EXPECT_EQ(g.c().variables[35], 0x1E1D);
  // Bytes beyond the file read as 0xFF: variable 36 has only its low byte 0x1F, and variables 37
  // to 40 are 0xFFFF.
  EXPECT_EQ(g.c().variables[36], 0xFF1F);
  EXPECT_EQ(g.c().variables[40], 0xFFFF);
  // With no string data in the file, every register is emptied, "keep" included.
  for (const Bytes& r : g.c().string_registers) EXPECT_TRUE(r.empty());

  // 62 bytes: the first string field (22 bytes from 40) is whole, the second not.
  Bytes partial(62, 0);
  // The field of register 0 is bytes 40 to 61; the NUL at 45 cuts it to five letters.
  for (size_t i = 40; i < 62; ++i) partial[i] = 'a';
  partial[45] = 0;
  Game p({one('L', {0})}, 43, [&](const fixtures::TempDir&, const fixtures::TempDir& saves) {
    saves.write("ASLEEP.DAT", partial);
  });
  p.run();
  EXPECT_EQ(bytes_text(p.c().string_registers[0]), "aaaaa");
  EXPECT_TRUE(p.c().string_registers[1].empty());

  // No file: nothing changes.
  Game none({one('L', {0})});
  none.c().variables[21] = 9;
  none.c().string_registers[0] = text_bytes("keep");
  none.run();
  EXPECT_EQ(none.c().variables[21], 9);
  EXPECT_EQ(bytes_text(none.c().string_registers[0]), "keep");
}

TEST(Tes3Save, SlotWordWithoutLoading) {
  struct Case {
    uint32_t n;
    std::optional<size_t> size;  // of ASLEEP_A.DAT, none = missing
    uint16_t want;
  };
  // L 101 reads the little-endian word at offset 128 of ASLEEP_A.DAT: a 129-byte file gives 0x80
  // with 0xFF above it, and 130 or more bytes give 0x8180. A missing file, or one ending at 128,
  // gives 255, and so does L 126 with no file.
  const Case cases[] = {{101, std::nullopt, 255}, {101, 128, 255}, {101, 129, 0xFF80}, {101, 130, 0x8180},
                        {101, 9510, 0x8180},      {126, std::nullopt, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size ? *c.size : 0);
    Game g({one('L', {c.n})}, 43, [&](const fixtures::TempDir&, const fixtures::TempDir& saves) {
      if (!c.size) return;
      Bytes data(*c.size);
      // Each byte holds the low 8 bits of its offset, so offsets 128 and 129 hold 0x80 and 0x81.
      for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
      saves.write("ASLEEP_A.DAT", data);
    });
    const uint64_t page = g.c().scenario.page;
    g.c().variables[30] = 4;
    g.run();
    EXPECT_EQ(g.c().variables[0], c.want);
    EXPECT_EQ(g.c().variables[30], 4) << "the slot is not loaded";
    EXPECT_EQ(g.c().scenario.page, page);
  }
}

TEST(Tes3Save, SlotSaveAndLoad) {
  Game g({page_of([](PageAsm& p) { p.cmd('Q', {1}); })});
  g.c().variables[30] = 1234;
  g.run();
  // A successful Q 1 sets variable 0 to 1.
  EXPECT_EQ(g.c().variables[0], 1);
  EXPECT_EQ(g.c().save_writes, 1u);
  const Bytes slot = fixtures::read_file(g.saves.path() + "/ASLEEP_A.DAT");
  EXPECT_EQ(slot.size(), kSaveSlotSize);
  const SaveHeader header = save_slot_header(3);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), slot.begin()));

  // L 1 loads it back and sets variable 0 to 0.
  Game l({page_of([](PageAsm& p) { p.cmd('Q', {1}); }), one('L', {1})}, 43);
  // Page 0 saves variable 30 = 1234 with Q 1; page 1 holds L 1.
  l.c().variables[30] = 1234;
  l.run();
  // Cleared after the save, so the load has something to restore.
  l.c().variables[30] = 0;
  l.c().scenario.page = 1;
  scenario_load_page(l.c().scenario, *l.c().fs, 1);
  // Page 1 is loaded by hand and the cursor set to its first command at 2, since no page jumps
  // there.
  l.c().scenario.jump(2);
  ASSERT_TRUE(l.step());
  EXPECT_EQ(l.c().variables[30], 1234);
  // L 1 sets variable 0 to 0 on success.
  EXPECT_EQ(l.c().variables[0], 0);

  // Q 27 and L 27 do nothing.
  Game n({page_of([](PageAsm& p) { p.cmd('Q', {27}).cmd('L', {27}); })});
  // Slot 27 is out of range: variable 0 keeps 8 and nothing is written.
  n.c().variables[0] = 8;
  n.run();
  EXPECT_EQ(n.c().variables[0], 8);
  EXPECT_EQ(n.c().save_writes, 0u);
}

TEST(Tes3Save, UnwritableSaveFolderWarns) {
  fixtures::TempDir holder;
  // A plain file where the save folder should be.
  const std::string not_a_dir = holder.write("saves", std::string_view("x"));
  // The save folder is a plain file, so both Q 0 and Q 1 fail.
  Game g({page_of([](PageAsm& p) { p.cmd('Q', {0}).cmd('Q', {1}); })}, 43, {}, not_a_dir);
  g.run();
  EXPECT_EQ(g.c().save_writes, 0u);
  // Variable 0 still reads 1 after the run, although Q 1 wrote nothing.
  EXPECT_EQ(g.c().variables[0], 1);
  ASSERT_GE(g.c().warnings.size(), 2u);
  // The global save fails first, with this warning.
  EXPECT_EQ(g.c().warnings[0], "Cannot write ASLEEP.DAT");
  // Nothing was written into the game folder.
  EXPECT_FALSE(fixtures::file_exists(g.dir.path() + "/ASLEEP.DAT"));
}

}  // namespace
