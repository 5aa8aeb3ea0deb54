// Panel menus, item boxes and the status panel of the fervane2 set.
#include "core/graphics/draw.h"
#include "f2_game.h"

using namespace f2test;

namespace {

// The host that records the clock at every pointer warp.
struct TimedHost : fixtures::FakeHost {
  std::vector<uint32_t> warp_times;
  void warp_pointer(int32_t x, int32_t y) override {
    warp_times.push_back(clock);
    FakeHost::warp_pointer(x, y);
  }
};

PageAsm& i_cmd(PageAsm& p, uint32_t a, uint32_t b, uint32_t c) { return p.cmd('I', {a, b, c}); }

TEST(F2Panels, TablesHoldTheirShapes) {
  const int counts[6] = {9, 44, 69, 18, 25, 17};
  for (int p = 1; p <= 6; ++p) {
    const Fervane2Panel& t = fervane2_panel(p);
    EXPECT_EQ(t.count, counts[p - 1]) << p;
    for (int e = 1; e <= t.count; ++e) {
      const Fervane2Entry& b = t.entries[size_t(e - 1)];
      EXPECT_LT(b.x1, b.x2) << p << ":" << e;
      for (uint8_t n : {b.up, b.down, b.left, b.right}) EXPECT_LE(n, t.count) << p << ":" << e;
    }
  }
  const Fervane2Panel& p2 = fervane2_panel(2);
  EXPECT_EQ(p2.entries[37].down, 1);  // entry 38
  EXPECT_EQ(p2.entries[9].up, 4);     // entry 10
  EXPECT_EQ(p2.entries[43].x1, 392 + 32 * 6);
  const Fervane2Panel& p3 = fervane2_panel(3);
  EXPECT_EQ(p3.entries[12].right, 1);  // entry 13, row 0 column 6
  EXPECT_EQ(p3.entries[0].left, 13);
  EXPECT_EQ(fervane2_panel(6).entries[4].right, 15);
  EXPECT_EQ(fervane2_panel(5).entries[5].left, 1);
  EXPECT_FALSE(fervane2_region(3).has_value());
  EXPECT_EQ(fervane2_region(21)->y, 240);
}

TEST(F2Panels, CancelValues) {
  const uint16_t want[6] = {9, 3, 80, 80, 5, 5};
  for (int panel = 1; panel <= 6; ++panel) {
    PageAsm p(ExprGen::Tes3);
    i_cmd(p, 2, uint32_t(panel), 0);
    F2Game g({p.build()}, false, false);
    ASSERT_TRUE(g.ctx);
    g.host.keys = {{0, 0}, {100, 0x20}, {150, 0}};
    g.steps(1);
    EXPECT_EQ(g.var(0), want[panel - 1]) << panel;
    EXPECT_GE(g.host.clock, 150u) << "waits for the cancel key's release";
  }
}

TEST(F2Panels, ConfirmNeedsAHighlightAndPanel2Items) {
  struct Case {
    int32_t x, y;
    uint16_t want;
  } cases[] = {{423, 39, 1}, {471, 39, 11}, {500, 10, 0}};
  for (const Case& c : cases) {
    PageAsm p(ExprGen::Tes3);
    i_cmd(p, 1, 1, 11);
    i_cmd(p, 2, 2, 0);
    F2Game g({p.build()}, false, false);
    ASSERT_TRUE(g.ctx);
    g.host.pointer = {{0, {c.x, c.y}}};
    // Confirm with nothing highlighted keeps the menu open; the cancel
    // key then ends it with 3.
    g.host.keys = {{0, 0}, {100, 0x10}, {150, 0}, {400, 0x20}, {450, 0}};
    g.steps(2);
    EXPECT_EQ(g.var(0), c.want == 0 ? 3 : c.want) << c.x;
    if (c.want != 0) {
      EXPECT_LT(g.host.clock, 400u);
    }
  }
}

TEST(F2Panels, HeldRightMovesAt0Then300ThenEvery100) {
  PageAsm p(ExprGen::Tes3);
  i_cmd(p, 2, 1, 0);
  F2Game g({p.build()}, false, false);
  ASSERT_TRUE(g.ctx);
  TimedHost host;
  host.pointer = {{0, {620, 10}}};
  host.keys = {{0, 0}, {32, 8}, {680, 0}, {800, 0x20}, {850, 0}};
  VmResult r = interpreter_step(g.c(), host);
  ASSERT_TRUE(r.has_value());
  // The first warp places the pointer on the panel; then one per move.
  ASSERT_EQ(host.warp_times.size(), 6u);
  EXPECT_EQ(host.warp_times[1], 32u);
  EXPECT_GE(host.warp_times[2] - host.warp_times[1], 300u);
  EXPECT_LT(host.warp_times[2] - host.warp_times[1], 317u);
  for (size_t i = 3; i < 6; ++i) {
    EXPECT_GE(host.warp_times[i] - host.warp_times[i - 1], 100u);
    EXPECT_LT(host.warp_times[i] - host.warp_times[i - 1], 117u);
  }
  // Entry 1, then 2 to 5 to the right: the pointer is on entry 5.
  EXPECT_EQ(host.warps.back(), (std::pair<int32_t, int32_t>{63, 267}));
  EXPECT_EQ(g.st().cursor_entry, 5);
  EXPECT_EQ(g.var(0), 9);
}

TEST(F2Panels, ButtonsFollowTheirFlags) {
  PageAsm p(ExprGen::Tes3);
  i_cmd(p, 2, 1, fixtures::kF2ButtonsCg);
  i_cmd(p, 1, 0, 5);
  i_cmd(p, 2, 1, fixtures::kF2ButtonsCg);
  F2Game g({p.build()});
  ASSERT_TRUE(g.ctx);
  g.host.keys = {{0, 0}, {100, 0x20}, {150, 0}, {300, 0x20}, {350, 0}};
  g.steps(1);
  // Buttons 1..8 in look 0 at (x1 & ~7, y1) of their entries; the cancel
  // value 9 shows button 9 chosen (look 2).
  for (int e = 1; e <= 9; ++e) {
    const Fervane2Entry& b = fervane2_panel(1).entries[size_t(e - 1)];
    EXPECT_EQ(g.px((b.x1 & ~7) + 2, b.y1 + 2), e == 9 ? fixtures::kF2Look2 : fixtures::kF2Look0) << e;
  }
  // Flag 5 cleared: neither button 5 nor button 4 is drawn again.
  for (int e : {4, 5}) {
    const Fervane2Entry& b = fervane2_panel(1).entries[size_t(e - 1)];
    fill_rect(*g.c().graphics, 0, b.x1, b.y1, b.x2, b.y2, 1);
  }
  g.steps(2);
  for (int e : {4, 5}) {
    const Fervane2Entry& b = fervane2_panel(1).entries[size_t(e - 1)];
    // Region 20 (still all zeros in the sheet) covers them; no button is drawn.
    EXPECT_EQ(g.px((b.x1 & ~7) + 2, b.y1 + 2), 0) << e;
  }
  EXPECT_EQ(g.px(32 + 2, 24 + 2), fixtures::kF2Look0);
}

TEST(F2Panels, ItemBoxFramesAndNumbers) {
  PageAsm p(ExprGen::Tes3);
  i_cmd(p, 3, 3, fixtures::kF2BoxesCg);
  i_cmd(p, 1, 0x8C, 11);  // entry 7
  i_cmd(p, 1, 0x85, 12);  // entry 8
  i_cmd(p, 1, 12, 13);    // entry 9
  i_cmd(p, 1, 0x1234, 14);  // above 255: bit 0x80 added to 0
  i_cmd(p, 2, 3, 0);
  F2Game g({p.build()});
  ASSERT_TRUE(g.ctx);
  g.host.keys = {{0, 0}, {100, 0x20}, {150, 0}};
  g.steps(6);
  EXPECT_EQ(g.st().item_flags[14], 0x80);
  auto box = [](int e) { return fervane2_panel(3).entries[size_t(e - 1)]; };
  // 0x8C: frame (outer corner colour 3, inner corner 15) and the number 2.
  const Fervane2Entry a = box(7);
  EXPECT_EQ(g.px(a.x2, a.y2), 3);
  EXPECT_EQ(g.px(a.x1, a.y1), 15);
  EXPECT_EQ(g.px(a.x2 - 8 + 2, a.y2 - 7), 0) << "the top row of digit 2";
  EXPECT_EQ(g.px(a.x2 - 8 + 1, a.y2 - 7), 4);
  // 0x85: frame only.
  const Fervane2Entry b = box(8);
  EXPECT_EQ(g.px(b.x2, b.y2), 3);
  EXPECT_EQ(g.px(b.x2 - 8 + 2, b.y2 - 7), 4);
  // 12: the number 2 without a frame.
  const Fervane2Entry c = box(9);
  EXPECT_EQ(g.px(c.x2, c.y2), 4);
  EXPECT_EQ(g.px(c.x2 - 8 + 2, c.y2 - 7), 0);
  // Flag 0 blanks the box; 0x80 frames it.
  const Fervane2Entry d = box(11);
  EXPECT_EQ(g.px(d.x1 + 5, d.y1 + 5), 0);
  EXPECT_EQ(g.px(box(10).x2, box(10).y2), 3);
}

TEST(F2Panels, SecondMenuLoadsNothingAndKeepsThePointer) {
  PageAsm p(ExprGen::Tes3);
  i_cmd(p, 3, 1, fixtures::kF2BackCg);
  i_cmd(p, 2, 3, fixtures::kF2Panel3Cg);
  i_cmd(p, 2, 3, fixtures::kF2Panel3Cg);
  F2Game g({p.build()});
  ASSERT_TRUE(g.ctx);
  g.host.pointer = {{0, {390, 20}}};
  g.host.keys = {{0, 0}, {100, 0x20}, {150, 0}, {300, 0x20}, {350, 0}};
  g.steps(2);
  EXPECT_EQ(g.px(5, 200), 14) << "the panel background";
  EXPECT_EQ(g.st().panel_shown, 3);
  EXPECT_EQ(g.st().panel_arg_shown, fixtures::kF2Panel3Cg);
  // Draw over the background: a second menu of the same panel and CG does
  // not load it again, and the pointer goes back where it was left.
  fill_rect(*g.c().graphics, 0, 0, 100, 10, 300, 2);
  g.steps(1);
  EXPECT_EQ(g.px(5, 200), 2);
  EXPECT_EQ(g.host.warps.back(), (std::pair<int32_t, int32_t>{390, 20}));
}

TEST(F2Status, StripDrawsOnlyOnChange) {
  PageAsm p(ExprGen::Tes3);
  y(p, 11, 0);
  y(p, 11, 0);
  p.assign(60, Expr::num(5));
  y(p, 11, 0);
  F2Game g({p.build()}, false, false);
  ASSERT_TRUE(g.ctx);
  g.steps(1);
  EXPECT_EQ(g.px(424, 242), 15);
  EXPECT_EQ(g.st().status_dirty, 0);
  fill_rect(*g.c().graphics, 0, 400, 240, 639, 299, 3);
  g.steps(1);
  EXPECT_EQ(g.px(424, 242), 3) << "nothing changed: nothing drawn";
  g.steps(2);
  EXPECT_EQ(g.px(424, 242), 15);
  EXPECT_EQ(g.st().status_cache[0], 5);
}

TEST(F2Status, NameAndSlotCentring) {
  F2Game g({PageAsm(ExprGen::Tes3).raw("C").build()}, false, false);
  ASSERT_TRUE(g.ctx);
  Interpreter& c = g.c();
  // A 5-byte name centres as three characters: x = 168.
  g.st().string_slots[0] = {'a', 'b', 'c', 'd', 'e'};
  fill_rect(*c.graphics, 0, 0, 0, 639, 399, 15);
  fervane2_draw_status(c, g.st());
  int first_x = -1;
  for (int x = 100; x < 300 && first_x < 0; ++x) {
    for (int yy = 24; yy < 40; ++yy) {
      if (g.px(x, yy) != 15) {
        first_x = x;
        break;
      }
    }
  }
  EXPECT_GE(first_x, 168);
  EXPECT_LT(first_x, 168 + 16);
  EXPECT_EQ(g.px(150, 30), 15);
  // A slot of 7 bytes: three codes at x = 24 + 25 & ~1 = 48; layer 1's
  // scratch cell is left holding the last character.
  g.st().string_slots[1] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82};
  g.st().string_slots[2] = {0, 0x41};
  fill_rect(*c.graphics, 0, 0, 0, 639, 399, 15);
  fervane2_draw_status(c, g.st());
  int left = 640, right = -1;
  for (int x = 0; x < 120; ++x) {
    for (int yy = 56; yy < 72; ++yy) {
      if (g.px(x, yy) == 0) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  EXPECT_GE(left, 48);
  EXPECT_LT(right, 48 + 30);
  for (int x = 0; x < 120; ++x) {
    for (int yy = 112; yy < 128; ++yy) ASSERT_EQ(g.px(x, yy), 15) << "a slot starting with 0 draws nothing";
  }
  bool scratch = false;
  for (int x = 0; x < 16; ++x) {
    for (int yy = 400; yy < 416; ++yy) scratch |= c.graphics->layers[1][size_t(yy) * 640 + size_t(x)] != 0;
  }
  EXPECT_TRUE(scratch);
  // V57 = 6 draws no class text.
  c.variables[57] = 6;
  fill_rect(*c.graphics, 0, 0, 0, 639, 399, 15);
  g.st().string_slots[1].clear();
  fervane2_draw_status(c, g.st());
  for (int x = 208; x < 268; ++x) {
    for (int yy = 48; yy < 64; ++yy) ASSERT_EQ(g.px(x, yy), 15) << x << "," << yy;
  }
}

}  // namespace
