// The kovent2 direction wait K, the compass, the cell highlight and the line
// routine.
#include "kv2_game.h"

using namespace kv2test;

namespace {

// One scripted K wait: key, button and pointer timelines as (time, value) pairs, the code expected
// in variable 1, and the earliest clock at which that answer may come.
struct KCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  std::vector<std::pair<uint32_t, MouseButtons>> buttons;
  std::vector<std::pair<uint32_t, PointerPosition>> pointer;
  uint16_t want;
  uint32_t not_before;  // the answer comes at this time or later
};

}  // namespace

// Each case runs a page of just K then C on a fresh game, then checks variable 1, the log line "K:
// n" and the clock. Keys 3 answer 1, the lowest bit, while 0x10 alone and 0x70 do not end the
// wait, so a later key decides and the clock must reach that key's time. The right button gives 32
// and both buttons give 48, like key 0x30.
TEST(Kovent2K, Codes) {
  const MouseButtons left{true, false}, right{false, true}, both{true, true};
  const std::vector<KCase> cases = {
      {"up key", {{0, 1}}, {}, {}, 1, 90},
      {"down and up keys: the lowest bit", {{0, 3}}, {}, {}, 1, 90},
      {"right key", {{0, 8}}, {}, {}, 8, 90},
      {"cancel key", {{0, 0x20}}, {}, {}, 32, 90},
      {"key 0x40 reads as 48", {{0, 0x40}}, {}, {}, 48, 90},
      {"key 0x30", {{0, 0x30}}, {}, {}, 48, 90},
      {"confirm alone keeps waiting", {{0, 0x10}, {500, 4}}, {}, {}, 4, 500},
      {"0x70 keeps waiting", {{0, 0x70}, {400, 2}}, {}, {}, 2, 400},
      {"right button", {}, {{0, right}}, {}, 32, 90},
      {"both buttons", {}, {{0, both}}, {}, 48, 90},
      {"left click on the compass, top", {}, {{0, left}}, {{0, {560, 30}}}, 1, 90},
      {"left click on the compass, bottom", {}, {{0, left}}, {{0, {560, 110}}}, 2, 90},
      {"left click on the compass, left", {}, {{0, left}}, {{0, {520, 70}}}, 4, 90},
      {"left click on the compass, right", {}, {{0, left}}, {{0, {600, 70}}}, 8, 90},
      {"left click in the window without a J: compass rule", {}, {{0, left}}, {{0, {200, 100}}}, 4, 90},
  };
  for (const KCase& c : cases) {
    SCOPED_TRACE(c.name);
    Kv2Game g({page().raw("K").raw("C").build()});
    g.host.keys = c.keys;
    g.host.buttons = c.buttons;
    g.host.pointer = c.pointer;
    g.host.deadline_ms = 5000;
    EXPECT_EQ(g.run(), std::nullopt);
    EXPECT_FALSE(g.c().quit);
    EXPECT_EQ(g.var(1), c.want);
    EXPECT_GE(g.host.clock, c.not_before);
    EXPECT_TRUE(g.logged("K: " + std::to_string(c.want)));
  }
}

// A left click is answered by where the pointer lies against the cursor cell's centre (320, 152).
// From the table, the larger offset picks the axis: (340, 155) is 20 right and 3 down and answers
// 8, and (150, 12) is 170 left and 140 up and answers 4.
TEST(Kovent2K, PointerAroundTheCursorCell) {
  // After O 50,50 and J 50,50 the cursor's cell centre is (320, 152).
  struct Case {
    PointerPosition at;
    uint16_t want;
  };
  // (330, 162) is 10 right and 10 down and answers 8, so an equal offset counts as horizontal.
  const Case cases[] = {{{340, 155}, 8}, {{300, 150}, 4}, {{322, 110}, 1}, {{318, 190}, 2}, {{330, 162}, 8},
                        {{150, 12}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
    Kv2Game g({page().cmd('O', {50, 50, 3}).cmd('J', {50, 50}).raw("K").raw("C").build()});
    g.host.buttons = {{0, {true, false}}};
    g.host.pointer = {{0, c.at}};
    EXPECT_EQ(g.run(), std::nullopt);
    EXPECT_EQ(g.var(1), c.want);
  }
  // A click on the centre pixel itself answers nothing; the wait goes on
  // until the pointer moves off it.
  Kv2Game g({page().cmd('O', {50, 50, 3}).cmd('J', {50, 50}).raw("K").raw("C").build()});
  g.host.buttons = {{0, {true, false}}};
  // At 700 ms the pointer moves 48 pixels below the centre, so the answer is 2 and cannot come
  // before 700.
  g.host.pointer = {{0, {320, 152}}, {700, {320, 200}}};
  EXPECT_EQ(g.run(), std::nullopt);
  EXPECT_EQ(g.var(1), 2);
  EXPECT_GE(g.host.clock, 700u);
  // A cursor outside the last window falls back to the compass rule.
  Kv2Game far({page().cmd('O', {80, 50, 3}).cmd('J', {50, 50}).raw("K").raw("C").build()});
  far.host.buttons = {{0, {true, false}}};
  far.host.pointer = {{0, {320, 152}}};
  EXPECT_EQ(far.run(), std::nullopt);
  EXPECT_EQ(far.var(1), 4);
}

// Four K waits, each copying variable 1 into 10 to 13, with key 8 held from time 0. run_to and
// step run exactly one K, so the clock after each step is that answer's time.
TEST(Kovent2K, HeldKeyRepeats) {
  PageAsm p = page();
  for (int i = 0; i < 4; ++i) p.raw("K").assign(uint32_t(10 + i), Expr::var(1));
  p.raw("C");
  Kv2Game g({p.build()});
  g.host.keys = {{0, 8}};
  std::vector<uint32_t> answers;
  for (int i = 0; i < 4; ++i) {
    g.run_to('K');
    ASSERT_TRUE(g.step());
    answers.push_back(g.host.clock);
    // After the third answer the key is released now and pressed again 150 ms later, so the fourth
    // answer must follow the new press rather than the repeat timing.
    if (i == 2) g.host.keys = {{0, 0}, {g.host.clock + 150, 8}};
  }
  EXPECT_GE(answers[0], 90u);
  // Each upper bound lets an answer land up to 16 ms past its expected time.
  EXPECT_LT(answers[0], 90u + 16);
  EXPECT_GE(answers[1] - answers[0], 300u) << "the first repeat after 300 ms";
  EXPECT_LT(answers[1] - answers[0], 300u + 16);
  EXPECT_GE(answers[2] - answers[1], 120u) << "then every 120 ms";
  EXPECT_LT(answers[2] - answers[1], 120u + 16);
  // Released and pressed again: answered at once.
  EXPECT_GE(answers[3] - answers[2], 150u);
  EXPECT_LT(answers[3] - answers[2], 150u + 16);
  EXPECT_EQ(g.st().k_repeating, 1);
}

// The screen is filled with colour 9 before K runs, so the saved area under the compass (x 504,
// 112 by 101) must be all 9. This shows it is taken before the compass is drawn. Key 2 then sets
// facing 2 and lights the lower triangle.
TEST(Kovent2K, KDelayAndCompassBackground) {
  Kv2Game g({page().cmd('Y', {16, 10}).raw("K").raw("C").build()});
  g.host.keys = {{0, 2}};
  g.host.pointer = {{0, {560, 100}}};
  // Layer 0, from (0, 0) to (639, 479), in colour 9.
  fill_rect(*g.c().graphics, 0, 0, 0, 639, 479, 9);
  EXPECT_EQ(g.run(), std::nullopt);
  EXPECT_GE(g.host.clock, 720u) << "18 x 40 ms";
  ASSERT_TRUE(g.st().compass_under);
  EXPECT_EQ(g.st().compass_under->x, 504);
  EXPECT_EQ(g.st().compass_under->w, 112);
  EXPECT_EQ(g.st().compass_under->h, 101);
  EXPECT_TRUE(std::all_of(g.st().compass_under->pixels.begin(), g.st().compass_under->pixels.end(),
                          [](uint8_t b) { return b == 9; }));
  EXPECT_EQ(g.st().facing, 2);
  EXPECT_EQ(g.px(560, 100), 4) << "the lower triangle";
}

// For facings 1, 2, 4 and 8 only the matching triangle probe is colour 4 and the others are 1.
// Facings 0 and 3 use the probe (-1, -1), which matches no probe, so nothing is lit. Pixels at x
// 509 and 611, just outside the outline, stay 0.
TEST(Kovent2Draw, CompassFacings) {
  struct Probe {
    int x, y;
  };
  const Probe up{560, 40}, down{560, 100}, left{530, 70}, right{590, 70};
  struct Case {
    uint16_t facing;
    Probe lit;
  };
  for (const Case& c : {Case{1, up}, Case{2, down}, Case{4, left}, Case{8, right}, Case{0, {-1, -1}},
                        Case{3, {-1, -1}}}) {
    SCOPED_TRACE(c.facing);
    Kv2Game g({page().raw("C").build()});
    g.st().facing = c.facing;
    kovent2_draw_compass(g.c(), g.st());
    for (const Probe& p : {up, down, left, right}) {
      EXPECT_EQ(g.px(p.x, p.y), p.x == c.lit.x && p.y == c.lit.y ? 4 : 1) << p.x << "," << p.y;
    }
    // Outline, diagonals and diamond in colour 2; the triangles stop short of them.
    for (const Probe& p : {Probe{510, 20}, Probe{610, 120}, Probe{560, 20}, Probe{530, 40}, Probe{590, 40},
                           Probe{560, 61}, Probe{551, 70}, Probe{560, 79}, Probe{569, 70}, Probe{555, 66}}) {
      EXPECT_EQ(g.px(p.x, p.y), 2) << p.x << "," << p.y;
    }
    EXPECT_EQ(g.px(560, 69), 1) << "inside the diamond, off the diagonals";
    EXPECT_EQ(g.px(509, 70), 0);
    EXPECT_EQ(g.px(611, 70), 0);
  }
  // The triangle's rows, counted: up covers y 21..68, each from y + 491 to 629 - y.
  Kv2Game g({page().raw("C").build()});
  g.st().facing = 1;
  kovent2_draw_compass(g.c(), g.st());
  size_t lit = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) lit += g.px(x, y) == 4;
  }
  size_t want = 0;
  // Row y has 629 - y - (y + 491) + 1 pixels: 97 at y 21, down to 3 at y 68.
  for (int y = 21; y <= 68; ++y) want += size_t(629 - y - (y + 491) + 1);
  // The diamond's outline in colour 2 is drawn over the triangle's tip.
  EXPECT_LE(lit, want);
  // Up to 20 lit pixels may be lost under the diamond outline.
  EXPECT_GE(lit, want - 20);
}

// The layer gets a pattern that differs from pixel to pixel, and each cell is highlighted twice.
// The first draw must XOR the cell's top-left pixel with 8 and the second must restore every byte.
// Cells with a negative column or row must leave the layer unchanged too.
TEST(Kovent2Draw, HighlightTwiceRestores) {
  Kv2Game g({page().raw("C").build()});
  auto& l = g.c().graphics->layers[0];
  for (size_t i = 0; i < l.size(); ++i) l[i] = uint8_t(i * 13 + i / 640);
  const auto before = l;
  for (const auto& [c, r] : {std::pair{0, 0}, {10, 5}, {3, 8}, {15, 14}, {-1, 2}, {2, -1}}) {
    kovent2_draw_map_cell(g.c(), c, r);
    // Only cells whose top-left pixel is on the 640 by 480 layer are probed: (10, 5) gives (464,
    // 168), and (15, 14) gives (624, 456).
    if (c >= 0 && r >= 0 && 144 + 32 * c < 640 && 8 + 32 * r < 480) {
      EXPECT_EQ(g.px(144 + 32 * c, 8 + 32 * r), before[size_t(8 + 32 * r) * 640 + size_t(144 + 32 * c)] ^ 8);
    }
    kovent2_draw_map_cell(g.c(), c, r);
    EXPECT_EQ(l, before) << c << "," << r;
  }
}

// Each case lists every pixel draw_line sets in colour 5, and the count check rules out extra
// pixels. The reversed case gives the same set as the forward one. Endpoints off the layer are
// clipped: (-2, -2) to (1, 1) keeps only (0, 0) and (1, 1).
TEST(Kovent2Draw, Lines) {
  struct Case {
    int x0, y0, x1, y1;
    std::vector<std::pair<int, int>> points;
  };
  const Case cases[] = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {5, 5, 5, 8, {{5, 5}, {5, 6}, {5, 7}, {5, 8}}},
      {7, 7, 7, 7, {{7, 7}}},
      {-2, -2, 1, 1, {{0, 0}, {1, 1}}},
      {638, 478, 641, 481, {{638, 478}, {639, 479}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x0) + "," + std::to_string(c.y0));
    Kv2Game g({page().raw("C").build()});
    draw_line(g.c(), c.x0, c.y0, c.x1, c.y1, 5);
    size_t count = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) count += g.px(x, y) == 5;
    }
    EXPECT_EQ(count, c.points.size());
    for (const auto& [x, y] : c.points) EXPECT_EQ(g.px(x, y), 5) << x << "," << y;
  }
}
