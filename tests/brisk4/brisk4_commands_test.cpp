// The brisk4 commands D, T, N, O and K: screen slots, marks over the area
// grid, the walking figure and the key wait with its repeat and clicks; and
// the generic save slots, which leave the state alone.
#include <map>

#include "brisk4/b4_support.h"
#include "core/vorn/save_slot.h"

using namespace tessel3;
using namespace b4;
using fixtures::brisk4_tile_colour;

namespace {

using fixtures::kBrisk4PanelX;
using fixtures::kBrisk4PanelY;

// The map and the figure sheet drawn, bank 0 captured, the map drawn again.
void setup_map(PageAsm& p) {
  p.cmd('G', {fixtures::kBrisk4MapCg}).cmd('G', {fixtures::kBrisk4SheetCg});
  p.cmd('Y', {20, 0}).cmd('G', {fixtures::kBrisk4MapCg});
}

// The colour a tile pixel shows under figure pattern k.
uint8_t merged(uint8_t tile, int k) { return uint8_t((tile & 0xF0) | fixtures::brisk4_figure_colour(k)); }

uint8_t map_colour(int x, int y) { return brisk4_tile_colour(x / 64 + 1, y / 64 + 1); }

}  // namespace

TEST(Brisk4D, SlotsKeepScreenAreas) {
  Game g({page([](PageAsm& p) {
    p.cmd('D', {0, fixtures::kBrisk4PanelCg, 5});   // 1: keep the screen under the panel
    p.cmd('D', {0, fixtures::kBrisk4PanelCg, 70});  // 2: no such slot
    p.cmd('D', {0, 99, 6});                         // 3: no such CG
    p.cmd('D', {3, 300, 50});                       // 4: the one-shot position
    p.cmd('D', {0, fixtures::kBrisk4PanelCg, 7});   // 5: kept from there
    p.cmd('D', {1, 0, 5});                          // 6
    p.cmd('D', {1, 0, 9}).cmd('D', {1, 0, 64}).cmd('D', {2, 1, 5});
  })});
  g.pattern_screen();
  const std::vector<uint8_t> screen = g.c().graphics->layers[0];
  const Palette palette = g.c().graphics->palette.get();
  g.steps(3);
  EXPECT_EQ(g.c().graphics->layers[0], screen) << "the CG is not drawn";
  EXPECT_EQ(g.c().graphics->palette.get(), palette) << "nor its palette taken";
  const Brisk4State& st = g.st();
  for (size_t i = 0; i < st.cg_slots.size(); ++i) EXPECT_EQ(st.cg_slots[i].has_value(), i == 5) << i;
  const Image& kept = *st.cg_slots[5];
  EXPECT_EQ((std::array<int32_t, 4>{kept.x, kept.y, kept.w, kept.h}),
            (std::array<int32_t, 4>{kBrisk4PanelX, kBrisk4PanelY, fixtures::kBrisk4PanelW, fixtures::kBrisk4PanelH}));
  EXPECT_EQ(kept.pixels[0], g.px(kBrisk4PanelX, kBrisk4PanelY));
  EXPECT_EQ(kept.pixels.back(), g.px(kBrisk4PanelX + 39, kBrisk4PanelY + 29));

  g.steps(2);
  ASSERT_TRUE(st.cg_slots[7].has_value());
  EXPECT_EQ(st.cg_slots[7]->x, 300);
  EXPECT_EQ(st.cg_slots[7]->y, 50);
  EXPECT_EQ(st.cg_slots[7]->pixels[0], g.px(300, 50));

  fill_rect(*g.c().graphics, 0, 0, 0, 639, 479, 1);
  g.run();
  for (int x = 0; x < 640; x += 7) {
    for (int y = 0; y < 480; y += 5) {
      const bool in = x >= kBrisk4PanelX && x < kBrisk4PanelX + 40 && y >= kBrisk4PanelY && y < kBrisk4PanelY + 30;
      ASSERT_EQ(g.px(x, y), in ? screen[size_t(y) * 640 + size_t(x)] : 1) << x << "," << y;
    }
  }
  EXPECT_TRUE(st.cg_slots[5].has_value()) << "the slot keeps its image";
  EXPECT_TRUE(g.logged("D 0,3,70:"));
  EXPECT_TRUE(g.logged("D 3,300,50:"));
}

TEST(Brisk4TN, MarksOverTheAreaGrid) {
  using fixtures::brisk4_area_word;
  struct Case {
    const char* what;
    char letter;
    std::vector<uint32_t> ops;
    std::array<uint16_t, 3> n;  // V1..V3 after the N that follows
  };
  auto area = [](size_t i) {
    const uint16_t w = brisk4_area_word(i);
    return std::array<uint16_t, 3>{uint16_t(w & 0xFF), uint16_t((w >> 8) & 1), uint16_t((w >> 9) & 1)};
  };
  const Case cases[] = {
      {"area word, no flags", 'N', {0, 0}, area(0)},
      {"bit 8", 'N', {7, 0}, area(7)},
      {"bit 9", 'N', {2, 1}, area(14)},
      {"both bits", 'N', {9, 1}, area(21)},
      {"a mark", 'T', {3, 2, 9}, {9, 1, 1}},
      {"only the low byte", 'T', {3, 2, 0x105}, {5, 1, 1}},
      {"255 clears one", 'T', {3, 2, 255}, area(27)},
      {"the last cell", 'T', {11, 7, 0}, {0, 1, 1}},
      {"x outside", 'N', {12, 0}, {0, 1, 0}},
      {"y outside", 'N', {0, 8}, {0, 1, 0}},
  };
  ASSERT_EQ(area(7)[1], 1);
  ASSERT_EQ(area(14)[2], 1);
  ASSERT_EQ(area(21)[1] + area(21)[2], 2);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Game g({page([&](PageAsm& p) {
      p.cmd('Y', {30, 1});
      if (k.letter == 'T') {
        p.cmd('T', {k.ops[0], k.ops[1], k.ops[2]}).cmd('N', {k.ops[0], k.ops[1]});
      } else {
        p.cmd('N', {k.ops[0], k.ops[1]});
      }
    })});
    g.c().variables[1] = g.c().variables[2] = g.c().variables[3] = 77;
    g.run();
    EXPECT_EQ((std::array<uint16_t, 3>{g.c().variables[1], g.c().variables[2], g.c().variables[3]}), k.n);
  }

  // 254 in the low byte clears every mark whatever x and y are; outside the
  // grid nothing else is written.
  Game g({page([](PageAsm& p) {
    p.cmd('T', {1, 1, 3}).cmd('T', {11, 7, 4}).cmd('T', {12, 0, 5}).cmd('T', {0, 8, 5});
    p.cmd('N', {11, 7}).cmd('T', {300, value(60000), 510});
  })});
  g.run();
  EXPECT_TRUE(std::all_of(g.st().marks.begin(), g.st().marks.end(), [](uint16_t m) { return m == 0xFFFF; }));
  EXPECT_TRUE(g.logged("N 11,7: 4,1,1"));
  EXPECT_TRUE(g.logged("T 300,60000,510:"));
  EXPECT_TRUE(g.c().warnings.empty());
}

// Y 30 fills the area grid N reads from a page of "AMAP.DAT"; a missing or
// empty page warns and leaves zeros.
TEST(Brisk4TN, AreaPages) {
  for (uint32_t n : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(n);
    Game g({page([&](PageAsm& p) { p.cmd('Y', {30, n}).cmd('N', {5, 3}); })});
    g.st().area_map.fill(0xBEEF);
    g.run();
    const bool present = n <= 2;
    for (size_t i = 0; i < 96; ++i)
      ASSERT_EQ(g.st().area_map[i], present ? fixtures::brisk4_area_word(i) : 0) << i;
    EXPECT_EQ(g.c().variables[1], present ? fixtures::brisk4_area_word(41) & 0xFF : 0);
    if (present) {
      EXPECT_TRUE(g.c().warnings.empty());
    } else {
      ASSERT_EQ(g.c().warnings.size(), 1u);
      EXPECT_EQ(g.c().warnings[0], "AMAP.DAT page " + std::to_string(n) + " is missing");
    }
  }
}

TEST(Brisk4O, SpeedAndStandingFigure) {
  Game g({page([](PageAsm& p) {
    setup_map(p);
    p.cmd('O', {1, 1, 33}).cmd('O', {1, 1, 48});  // 5, 6
    p.cmd('O', {3, 2, 0});                         // 7: standing, facing down (pattern 1)
    p.cmd('O', {3, 2, 100});                       // 8: nothing
    p.cmd('O', {3, 2, 64});                        // 9: the screen back
    p.cmd('O', {5, 3, 17});                        // 10: direction 1, up (pattern 7)
    p.cmd('O', {5, 3, 31});                        // 11: direction 15, pattern 1
    p.cmd('O', {1, 1, 40}).cmd('O', {1, 1, 63});
  })});
  g.steps(6);
  EXPECT_EQ(g.st().speed, 1);
  EXPECT_EQ(g.c().variables[0], 1);

  const uint8_t t32 = brisk4_tile_colour(3, 2);
  uint32_t t0 = g.host.clock;
  g.steps(1);
  EXPECT_EQ(g.host.clock - t0, 32u) << "18 ms in 16 ms polls";
  EXPECT_EQ(g.st().tile_placed, 1u);
  EXPECT_EQ(g.st().tile_x, 3);
  EXPECT_EQ(g.st().tile_y, 2);
  EXPECT_EQ(g.px(128 + 32, 64 + 32), merged(t32, 1));
  EXPECT_EQ(g.px(128 + 5, 64 + 5), t32) << "see-through";
  ASSERT_TRUE(g.st().stored_tile.has_value());
  EXPECT_EQ(g.st().stored_tile->pixels[32 * 64 + 32], t32) << "the stored tile is the screen without the figure";

  g.steps(1);
  EXPECT_EQ(g.st().tile_placed, 1u);
  g.steps(1);
  EXPECT_EQ(g.st().tile_placed, 0u);
  EXPECT_EQ(g.px(128 + 32, 64 + 32), t32);
  EXPECT_TRUE(g.st().stored_tile.has_value()) << "kept";

  const uint8_t t53 = brisk4_tile_colour(5, 3);
  g.steps(1);
  EXPECT_EQ(g.px(256 + 32, 128 + 32), merged(t53, 7));
  g.steps(1);
  EXPECT_EQ(g.px(256 + 32, 128 + 32), merged(t53, 1)) << "captured afresh over the figure's screen";
  g.run();
  EXPECT_EQ(g.st().speed, 8);
  EXPECT_EQ(g.c().variables[0], 8);
  EXPECT_TRUE(g.logged("O 3,2,100:"));
}

// O 2,2,8: four frames of 16 pixels to the right with patterns 9, 10, 11
// and 10, each putting back the screen under the one before; the waits
// follow the speed read at the start.
TEST(Brisk4O, WalkFrames) {
  Game g({page([](PageAsm& p) {
    setup_map(p);
    p.cmd('O', {2, 2, 0}).cmd('O', {2, 2, 8});
  })});
  g.steps(5);
  struct Seen {
    uint32_t clock;
    uint8_t centre;
  };
  std::vector<Seen> seen;
  int frame = -1;
  const int patterns[4] = {9, 10, 11, 10};
  g.host.on_present = [&](fixtures::FakeHost& h) {
    // The figure's centre after frame k is at x 64 + 16 (k + 1) + 32.
    const int k = frame + 1;
    if (k > 3) return;
    const int x = 64 + 16 * (k + 1) + 32;
    if (g.px(x, 96) != merged(map_colour(x, 96), patterns[k])) return;
    frame = k;
    seen.push_back({h.clock, g.px(x, 96)});
    // The screen under the previous frame is back where the figure left.
    const int left = 64 + 16 * k + 12;
    EXPECT_EQ(g.px(left, 96), map_colour(left, 96)) << k;
    // See-through pixels keep the map.
    EXPECT_EQ(g.px(x - 30, 66), map_colour(x - 30, 66)) << k;
  };
  const uint32_t t0 = g.host.clock;
  g.steps(1);
  ASSERT_EQ(seen.size(), 4u);
  // 90 ms are six polls of 16, 54 ms four.
  EXPECT_EQ(seen[0].clock, t0);
  EXPECT_EQ(seen[1].clock, t0 + 96);
  EXPECT_EQ(seen[2].clock, t0 + 192);
  EXPECT_EQ(seen[3].clock, t0 + 288);
  EXPECT_EQ(g.host.clock, t0 + 352);
  const Brisk4State& st = g.st();
  EXPECT_EQ(st.tile_x, 3);
  EXPECT_EQ(st.tile_y, 2);
  EXPECT_EQ(st.tile_placed, 1u);
  ASSERT_TRUE(st.stored_tile.has_value());
  EXPECT_EQ((std::array<int32_t, 3>{st.stored_tile->x, st.stored_tile->y, int32_t(st.stored_tile->transparent)}),
            (std::array<int32_t, 3>{128, 64, 0}));
  EXPECT_EQ(st.stored_tile->pixels[32 * 64 + 32], brisk4_tile_colour(3, 2));
  // The old tile is the map again; the figure stands on the new one.
  for (int x = 64; x < 128; x += 3) EXPECT_EQ(g.px(x, 96), brisk4_tile_colour(2, 2)) << x;
  EXPECT_EQ(g.px(160, 96), merged(brisk4_tile_colour(3, 2), 10));
}

TEST(Brisk4O, Directions) {
  struct Case {
    uint32_t m;
    int tx, ty;  // the tile after the step from (3, 3)
    int pattern;  // the standing pattern, shown by the last frame
  };
  const Case cases[] = {{1, 3, 2, 7},  {2, 3, 4, 1}, {4, 2, 3, 4},  {8, 4, 3, 10},
                        {3, 3, 2, 1},  {12, 2, 3, 1}, {9, 4, 3, 1}, {15, 2, 3, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.m);
    Game g({page([&](PageAsm& p) {
      setup_map(p);
      p.cmd('O', {1, 1, 32}).cmd('O', {3, 3, k.m});
    })});
    g.run();
    EXPECT_EQ(g.st().tile_x, k.tx);
    EXPECT_EQ(g.st().tile_y, k.ty);
    const int cx = 64 * (k.tx - 1) + 32, cy = 64 * (k.ty - 1) + 32;
    EXPECT_EQ(g.px(cx, cy), merged(brisk4_tile_colour(k.tx, k.ty), k.pattern));
    EXPECT_EQ(g.px(160, 160), brisk4_tile_colour(3, 3)) << "the start tile is clear";
  }
}

TEST(Brisk4O, WaitsFollowTheSpeed) {
  struct Case {
    uint32_t speed;
    uint32_t ms;  // the whole step in 16 ms polls
  };
  for (const Case& k : {Case{0, 0}, Case{1, 96}, Case{2, 144}, Case{5, 352}, Case{8, 544}}) {
    SCOPED_TRACE(k.speed);
    Game g({page([&](PageAsm& p) { p.cmd('O', {1, 1, 32 + k.speed}).cmd('O', {2, 2, 2}); })});
    g.steps(1);
    const uint32_t t0 = g.host.clock;
    g.steps(1);
    EXPECT_EQ(g.host.clock - t0, k.ms);
  }
}

// Tile numbers far outside the screen are worked out whole and clipped.
TEST(Brisk4O, FarTiles) {
  struct Case {
    uint32_t x, y, m;
    int32_t tx, ty;
    uint32_t placed;
  };
  const Case cases[] = {{65535, 1, 0, 65535, 1, 1}, {65535, 65535, 8, 65536, 65535, 1}, {0, 0, 4, -1, 0, 1},
                        {0, 0, 16, 0, 0, 1},         {1000, 3, 70, 0, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.x);
    Game g({page([&](PageAsm& p) { p.cmd('O', {1, 1, 32}).cmd('O', {value(k.x), value(k.y), k.m}); })});
    fill_rect(*g.c().graphics, 0, 0, 0, 639, 479, 0x21);
    g.run();
    EXPECT_EQ(g.st().tile_x, k.tx);
    EXPECT_EQ(g.st().tile_y, k.ty);
    EXPECT_EQ(g.st().tile_placed, k.placed);
    EXPECT_EQ(std::count(g.c().graphics->layers[0].begin(), g.c().graphics->layers[0].end(), 0x21),
              ptrdiff_t(kLayerSize));
  }
}

TEST(Brisk4K, RepeatTimes) {
  // K answers a held key at once, after 300 ms, then every 120 ms (in 16 ms
  // polls); released and pressed again it answers at once.
  Game g({page([](PageAsm& p) {
    for (int i = 0; i < 5; ++i) p.cmd('K', {});
  })});
  g.host.keys = {{0, 1}, {600, 0}, {700, 2}};
  const uint32_t want[5] = {0, 304, 432, 560, 704};
  const uint16_t keys[5] = {1, 1, 1, 1, 2};
  for (int i = 0; i < 5; ++i) {
    g.steps(1);
    EXPECT_EQ(g.host.clock, want[i]) << i;
    EXPECT_EQ(g.c().variables[1], keys[i]) << i;
  }
  EXPECT_TRUE(g.logged("K: 1"));
  EXPECT_TRUE(g.logged("K: 2"));
}

TEST(Brisk4K, ClicksAroundTheFigure) {
  struct Case {
    int x, y;
    uint32_t keys;  // keys held besides the button
    uint16_t want;
  };
  // The figure stands on tile (3, 3): x and y 128 to 191, centre (160, 160).
  const Case cases[] = {
      {150, 150, 0, 0x10}, {191, 128, 0, 0x10}, {300, 170, 0, 8}, {20, 170, 0, 4},
      {170, 300, 0, 2},    {170, 20, 0, 1},     {260, 100, 0, 8},  // upper right, farther right than up
      {260, 60, 0, 8},     {192, 160, 0, 8},    {127, 160, 0, 4},  {300, 170, 3, 11},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y));
    Game g({page([](PageAsm& p) { p.cmd('O', {1, 1, 32}).cmd('O', {3, 3, 0}).cmd('K', {}); })});
    g.host.keys = {{0, k.keys}};
    g.host.buttons = {{0, MouseButtons{true, false}}};
    g.host.pointer = {{0, PointerPosition{k.x, k.y}}};
    g.run();
    EXPECT_EQ(g.c().variables[1], k.want);
  }
  // Without a placed figure a click is only the button bit.
  Game g({page([](PageAsm& p) { p.cmd('O', {1, 1, 32}).cmd('O', {3, 3, 0}).cmd('Y', {7, 0}).cmd('K', {}); })});
  g.host.buttons = {{0, MouseButtons{true, false}}};
  g.host.pointer = {{0, PointerPosition{300, 170}}};
  g.run();
  EXPECT_EQ(g.c().variables[1], 0x10);
}

TEST(Brisk4K, PutsTheStripsBackFirstAndEndsAtQuit) {
  Game g({page([](PageAsm& p) { p.cmd('K', {}); })});
  Image strip;
  strip.x = 10;
  strip.y = 10;
  strip.w = strip.h = 4;
  strip.pixels.assign(16, 0x66);
  g.st().saved_strips = std::array<Image, 2>{strip, strip};
  g.host.deadline_ms = 200;  // no key: the host asks to quit
  ASSERT_TRUE(g.step().has_value());
  EXPECT_TRUE(g.c().quit);
  EXPECT_FALSE(g.st().saved_strips.has_value());
  EXPECT_EQ(g.px(12, 12), 0x66);
  EXPECT_EQ(g.c().variables[1], 0);
}

// A generic slot saved and loaded leaves the variant state as it stands.
TEST(Brisk4Save, GenericSlotsLeaveTheState) {
  Game g({page([](PageAsm& p) {
    setup_map(p);
    p.cmd('Y', {30, 1}).cmd('T', {1, 1, 3}).cmd('O', {2, 2, 0}).cmd('O', {2, 2, 8});
    p.cmd('D', {0, fixtures::kBrisk4PanelCg, 5}).cmd('Y', {26, 3});
    p.cmd('Q', {Operand::b(1)});
    p.cmd('T', {4, 4, 9}).cmd('O', {1, 1, 36}).cmd('D', {0, fixtures::kBrisk4PanelCg, 6});
    p.cmd('L', {Operand::b(1)});
  })});
  g.steps(11);
  EXPECT_EQ(g.c().variables[0], 1) << "saved";
  const uint64_t at_save = digest(g.st());
  g.steps(3);
  const uint64_t before_load = digest(g.st());
  EXPECT_NE(before_load, at_save);
  window_clear(g.c(), g.host, 1, true);  // the fourth layout keeps its strips
  ASSERT_TRUE(g.st().saved_strips.has_value());
  const uint64_t with_strips = digest(g.st());
  g.c().variables[0] = 9;
  g.steps(1);
  EXPECT_EQ(g.c().variables[0], 0) << "loaded";
  EXPECT_EQ(digest(g.st()), with_strips);
}

// An operand that cannot be read ends the command with its error before
// anything changes.
TEST(Brisk4Commands, OperandErrors) {
  for (char letter : {'D', 'N', 'O', 'T'}) {
    SCOPED_TRACE(letter);
    PageAsm p(ExprGen::Tes2);
    p.u8(uint8_t(letter)).expr(fixtures::Expr::num(0));  // the page ends in the second operand
    Game g({p.build()});
    g.c().variables[1] = 5;
    const uint64_t before = digest(g.st());
    VmResult r = g.step();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("[page="), std::string::npos) << r.error().message;
    EXPECT_EQ(digest(g.st()), before);
    EXPECT_EQ(g.c().variables[1], 5);
    EXPECT_TRUE(g.host.logs.empty()) << "no trace line";
  }
}
