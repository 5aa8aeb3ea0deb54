// The fervane2 hook, the grid commands, the pad input and the Y
// sub-commands, driven by scenario bytes against the fake host.
#include "f2_game.h"

using namespace f2test;

namespace {

// ---- hook -----------------------------------------------------------------

TEST(F2Hook, OtherBytesPassOnWithNothingRead) {
  // The page holds only "C". The loop offers the hook bytes that it must decline.
  F2Game g({PageAsm(ExprGen::Tes3).raw("C").build()}, false, false);
  ASSERT_TRUE(g.ctx);
  for (uint8_t b : {uint8_t('$'), uint8_t('C'), uint8_t('D'), uint8_t('F'), uint8_t('H'), uint8_t('O'),
                    uint8_t('R'), uint8_t('S'), uint8_t('!'), uint8_t('{'), uint8_t('@'), uint8_t('&'), uint8_t(0x20)}) {
    const uint64_t before = g.c().scenario.addr;
    // Declining means an empty outer result, and the unchanged scenario address shows that no
    // operand bytes were read.
    EXPECT_FALSE(fervane2_try_command(g.c(), g.host, b).has_value()) << char(b);
    EXPECT_EQ(g.c().scenario.addr, before) << char(b);
  }
}

TEST(F2Hook, MissingStateIsTheInternalError) {
  F2Game g({PageAsm(ExprGen::Tes3).raw("C").build()}, false, false);
  ASSERT_TRUE(g.ctx);
  // Moving the state out leaves the context without it. 'B' is then claimed (the outer value is
  // set) but fails (the inner value holds the error "F2 state").
  auto state = std::move(g.c().fervane2);
  HookResult r = fervane2_try_command(g.c(), g.host, 'B');
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error().message, "F2 state");
  // Puts the state back, so the game object ends the test whole.
  g.c().fervane2 = std::move(state);
}

TEST(F2Hook, DivisionByZeroInsideACommandGives65535) {
  PageAsm p(ExprGen::Tes3);
  // 5/0 evaluates to 65535 as the first T operand. The second operand, 3, still lands in pos_y, so
  // the error does not shift the later operands.
  p.cmd('T', {Expr::num(5) / Expr::num(0), 3, 0});
  F2Game g({p.build()}, false, false);
  ASSERT_TRUE(g.ctx);
  g.steps(1);
  EXPECT_EQ(g.st().pos_x, 65535);
  EXPECT_EQ(g.st().pos_y, 3);
}

TEST(F2Hook, TracesOfTheSimpleLetters) {
  PageAsm p(ExprGen::Tes3);
  p.cmd('E', {1, 2}).cmd('V', {3, 4}).cmd('P', {0x1FF}).cmd('G', {0}).cmd('U', {0, 5});
  F2Game g({p.build()}, true, false);
  ASSERT_TRUE(g.ctx);
  // Cleared first, so that the 1 checked below can only come from these five commands.
  g.st().status_dirty = 0;
  g.steps(5);
  for (const char* line : {"E 1,2:", "V 3,4:", "P 511:", "G 0:", "U 0,5:"}) EXPECT_TRUE(g.logged(line)) << line;
  // P 0x1FF keeps only its low byte: 511 becomes 255.
  EXPECT_EQ(g.c().text_colour, 0xFF);
  EXPECT_EQ(g.st().status_dirty, 1) << "G and U mark the status strip";
  EXPECT_EQ(g.st().panel_shown, 0);
}

TEST(F2Hook, PageAndLabelReturnsOnEmptyStacks) {
  PageAsm p(ExprGen::Tes3);
  p.raw("%").expr(Expr::num(0)).raw("\\").u16(0).cmd('P', {9});
  F2Game g({p.build()}, true, false);
  ASSERT_TRUE(g.ctx);
  g.steps(3);
  EXPECT_TRUE(g.logged("%0:"));
  EXPECT_EQ(g.count_logs_containing("\\"), 0u) << "\\ 0 without a label frame writes no trace";
  EXPECT_TRUE(g.c().warnings.empty());
  EXPECT_EQ(g.c().text_colour, 9);
  EXPECT_EQ(g.c().scenario.page, 0u);
}

TEST(F2Hook, LabelCallTracesInHexAndReturns) {
  PageAsm p(ExprGen::Tes3);
  p.raw("\\").ref("sub").cmd('P', {4}).raw("C");
  p.label("sub").cmd('P', {3}).raw("\\").u16(0);
  F2Game g({p.build()}, true, false);
  ASSERT_TRUE(g.ctx);
  g.steps(4);
  char want[16];
  std::snprintf(want, sizeof want, "\\%x:", unsigned(p.address_of("sub")));
  EXPECT_TRUE(g.logged(want)) << want;
  EXPECT_TRUE(g.logged("\\0:"));
  EXPECT_EQ(g.c().text_colour, 4);
}

TEST(F2Hook, StringSlotsMAndX) {
  const std::string long_text(45, 'a');
  PageAsm p(ExprGen::Tes3);
  p.cmd('M', {Operand::str("dropped")});
  // Before this step, M is traced but fills no slot. After it, string_target is 3 and the text
  // lands in string_slots[2], so targets count from 1.
  y(p, 8, 3);
  // 45 characters are given and only 40 are stored.
  p.cmd('M', {Operand::str(long_text)});
  // X takes a single raw byte. If it read more, the following P 6 would be misread and the colour
  // would not become 6.
  p.raw("X").u8(0).raw("X").u8(31).cmd('P', {6});
  F2Game g({p.build()}, true, false);
  ASSERT_TRUE(g.ctx);
  g.steps(1);
  for (const auto& s : g.st().string_slots) EXPECT_TRUE(s.empty());
  EXPECT_TRUE(g.logged("M dropped:"));
  g.steps(2);
  EXPECT_EQ(g.st().string_target, 3);
  EXPECT_EQ(g.st().string_slots[2], Bytes(40, 'a'));
  const int32_t tx = g.c().text_x;
  g.steps(3);
  EXPECT_EQ(g.c().text_x, tx) << "X 0 and X 31 draw nothing";
  EXPECT_EQ(g.c().text_colour, 6) << "X takes one raw byte";
}

TEST(F2Hook, SkipWhenZero) {
  PageAsm p(ExprGen::Tes3);
  // With 0 the next 5 bytes are skipped, which here is exactly the 'P' and four 0x7F junk bytes,
  // so P 7 runs next. With 1 nothing is skipped and P 8 runs directly.
  p.raw("}").expr(Expr::num(0)).u8(5).raw({'P', 0x7F, 0x7F, 0x7F, 0x7F}).cmd('P', {7});
  p.raw("}").expr(Expr::num(1)).u8(5).cmd('P', {8});
  F2Game g({p.build()}, true, false);
  ASSERT_TRUE(g.ctx);
  g.steps(2);
  EXPECT_EQ(g.c().text_colour, 7);
  g.steps(2);
  EXPECT_EQ(g.c().text_colour, 8);
  EXPECT_TRUE(g.logged("} 0,5:"));
  EXPECT_TRUE(g.logged("} 1,5:"));
}

// ---- grid ------------------------------------------------------------------

TEST(F2Grid, CellWordsOverlaysAndTheReadBack) {
  PageAsm p(ExprGen::Tes3);
  // V1..V4 supply the parts of the cell word that B writes.
  p.assign(1, Expr::num(1)).assign(2, Expr::num(3)).assign(3, Expr::num(0x1FF)).assign(4, Expr::num(37));
  p.cmd('B', {2, 2}).cmd('B', {100, 0});
  p.assign(3, Expr::num(0x23)).assign(4, Expr::num(5)).cmd('B', {5, 5}).cmd('N', {5, 5});
  p.cmd('W', {3, 4, 7}).cmd('Z', {3, 4, 9}).cmd('N', {3, 4});
  p.cmd('Z', {6, 6, 9}).cmd('N', {6, 6}).cmd('N', {100, 1});
  p.cmd('W', {100, 0, 3}).cmd('W', {200, 200, 254});
  F2Game g({p.build()}, true, false);
  ASSERT_TRUE(g.ctx);
  g.steps(6);
  // (2,2) lands at index 202, so rows are 100 cells wide. V3 = 0x1FF keeps its low byte 0xFF, V4 =
  // 37 keeps its low five bits (5) at bit 8, and bits 13 and 14 are set as well.
  EXPECT_EQ(g.st().cells[2 + 200], (1 << 14) | (1 << 13) | (5 << 8) | 0xFF);
  g.steps(4);
  // N 5,5 reads the cell back. V3 = 0x23 was written as the tile, and 0x23 & 0x1F = 3 comes back
  // in V4.
  EXPECT_EQ(g.var(4), 3) << "the fourth value is the tile's low five bits";
  EXPECT_EQ(g.var(3), 0x23);
  g.steps(3);
  EXPECT_TRUE(g.logged("N 3,4: [1, 1, 7, 64]"));
  g.steps(3);
  EXPECT_TRUE(g.logged("N 6,6: [1, 1, 9, 32]"));
  // A cell outside the grid reads back as four zeros.
  EXPECT_TRUE(g.logged("N 100,1: [0, 0, 0, 0]"));
  g.steps(1);
  EXPECT_EQ(std::count(g.st().overlay_b.begin(), g.st().overlay_b.end(), 0xFF), 9999);
  g.steps(1);
  EXPECT_EQ(std::count(g.st().overlay_b.begin(), g.st().overlay_b.end(), 0xFF), 10000);
  // A cell is blocked when written by Z or by B with V2 = 3; the untouched cell 9,9 is not.
  EXPECT_TRUE(fervane2_cell_blocked(g.st(), 6, 6));
  EXPECT_TRUE(fervane2_cell_blocked(g.st(), 2, 2));
  EXPECT_TRUE(fervane2_cell_blocked(g.st(), 5, 5)) << "V2 = 3 sets the blocked bit";
  EXPECT_FALSE(fervane2_cell_blocked(g.st(), 9, 9));
}

TEST(F2Grid, FacingAlternatesItsPhase) {
  struct Case {
    std::vector<uint32_t> ds;
    std::vector<uint8_t> want;
  } cases[] = {
      {{2, 2, 2}, {2, 3, 2}},
      {{0x101}, {0}},
      {{8, 4}, {6, 5}},
      {{3, 9, 255, 0}, {0, 0, 255, 0}},
  };
  for (const Case& c : cases) {
    PageAsm p(ExprGen::Tes3);
    // Each case runs on a fresh game, so the phase starts over. want[i] is the facing after the
    // i-th T.
    for (uint32_t d : c.ds) p.cmd('T', {1, 2, Operand(value(d))});
    F2Game g({p.build()}, false, false);
    ASSERT_TRUE(g.ctx);
    for (size_t i = 0; i < c.ds.size(); ++i) {
      g.steps(1);
      EXPECT_EQ(g.st().facing, c.want[i]) << i;
    }
  }
}

TEST(F2Grid, MapPagesWholeShortAndMissing) {
  PageAsm p(ExprGen::Tes3);
  p.cmd('W', {1, 1, 3});
  y(p, 58, 0x105);
  y(p, 55, 1);
  y(p, 55, 2);
  y(p, 55, 9);
  F2Game g({p.build()});
  ASSERT_TRUE(g.ctx);
  g.steps(2);
  EXPECT_EQ(g.st().fill_tile, 5);
  // A pixel in layer 0 at x 384, row 8 (640 per row) is painted, so the check below can show the
  // minimap area being cleared.
  g.ctx->graphics->layers[0][size_t(8) * 640 + 384] = 9;
  g.steps(1);
  EXPECT_TRUE(g.c().warnings.empty());
  // The whole page replaces every cell, overlay_b is reset to 0xFF and fill_tile is reset to 0xFF.
  EXPECT_EQ(g.st().cells[9999], fixtures::f2_amap_word(9999));
  EXPECT_EQ(g.st().overlay_b[101], 0xFF);
  EXPECT_EQ(g.st().fill_tile, 0xFF);
  EXPECT_EQ(g.px(384, 8), 0) << "the minimap area is cleared";
  g.steps(2);
  // Each missing page gives its own warning, and the test carries on.
  ASSERT_EQ(g.c().warnings.size(), 2u);
  EXPECT_EQ(g.c().warnings[0], "AMAP.DAT page 2 is missing");
  EXPECT_EQ(g.c().warnings[1], "AMAP.DAT page 9 is missing");
  EXPECT_EQ(g.st().cells[0], 0);

  // A page of 19,999 bytes: 9,999 words, the last one 0.
  Bytes page(19999);
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 3 + 1);
  // An odd byte count gives 9999 whole little-endian words. The call reports false, and the last
  // cell is left 0 instead of taking the stray byte.
  EXPECT_FALSE(fervane2_cells_from_page(g.st(), page));
  EXPECT_EQ(g.st().cells[9998], uint16_t(page[19996] | page[19997] << 8));
  EXPECT_EQ(g.st().cells[9999], 0);
}

TEST(F2Grid, TilePagesFromCgs) {
  PageAsm p(ExprGen::Tes3);
  y(p, 51, 51);
  y(p, 53, 53);
  y(p, 112, 1);
  y(p, 53, 52);
  y(p, 112, 17);
  y(p, 53, 51);
  y(p, 50, 50);
  y(p, 52, 999);
  F2Game g({p.build()});
  ASSERT_TRUE(g.ctx);
  // Each tile page is 32×32 entries (1024). The sample is row 5, column 5 of tile t.
  auto page_colour = [&](size_t t) { return g.st().tile_pages[t * 1024 + 5 * 32 + 5]; };
  g.steps(2);
  for (size_t t : {size_t(0), size_t(9), size_t(63)}) EXPECT_EQ(page_colour(t), fixtures::f2_tile_colour(int(t)));
  // The second half, 128..191, is filled as well.
  for (size_t t : {size_t(128), size_t(150), size_t(191)}) {
    EXPECT_EQ(page_colour(t), fixtures::f2_tile_colour(int(t))) << t;
  }
  EXPECT_EQ(g.st().colours_saved, 1);
  // tile_set 1: the four leftmost blocks of CG 52's top row into pages 128..131.
  g.steps(2);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(page_colour(size_t(128 + c)), fixtures::f2_tile_colour(64 + c));
  // Page 132 lies outside the four blocks and keeps its earlier colour.
  EXPECT_EQ(page_colour(132), fixtures::f2_tile_colour(132));
  g.steps(2);  // tile_set 17 fills nothing
  EXPECT_EQ(page_colour(128), fixtures::f2_tile_colour(64));
  g.steps(1);
  // Sprite page 3 is sampled at its centre (16,16) and at its first entry.
  EXPECT_EQ(g.st().sprite_pages[3 * 1024 + 16 * 32 + 16], fixtures::f2_sprite_colour(3));
  EXPECT_EQ(g.st().sprite_pages[3 * 1024], 7);
  g.steps(1);
  ASSERT_EQ(g.c().warnings.size(), 1u);
  EXPECT_EQ(g.c().warnings[0], "Y 52: CG 999 is missing");
}

// ---- input -------------------------------------------------------------------

TEST(F2Input, KeysToDirection) {
  // The player stands at (5,5). Each case first resets every overlay to 0xFF, then optionally
  // blocks the left neighbour through overlay_b[4 + 500] and the cell above through cells[5 + 400]
  // = 0x2000.
  Fervane2State st;
  st.pos_x = 5;
  st.pos_y = 5;
  struct Case {
    uint32_t keys;
    uint16_t last_before;
    bool block_left, block_up;
    uint16_t want, last_after;
  } cases[] = {
      {0x00, 0, false, false, 0, 0},       {0x20, 4, false, false, 0x20, 4}, {0x80, 0, false, false, 0x80, 0},
      {0x90, 0, false, false, 0, 0},       {0x04, 0, false, false, 4, 4},    {0x05, 0, false, false, 4, 0},
      {0x05, 0, true, false, 1, 0},        {0x05, 4, false, false, 1, 4},    {0x05, 4, false, true, 4, 4},
      {0x03, 8, false, false, 0, 0},       {0x0F, 1, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::fill(st.overlay_b.begin(), st.overlay_b.end(), uint8_t(0xFF));
    if (c.block_left) st.overlay_b[4 + 500] = 1;
    if (c.block_up) st.cells[5 + 400] = 0x2000;
    else st.cells[5 + 400] = 0;
    st.last_direction = c.last_before;
    // With two bits, 0x05, last_direction 4 makes 1 come first, unless the cell at (5,4) is
    // blocked, in which case the result is 4. Combinations such as 0x03 and 0x0F give 0 and reset
    // last_direction.
    EXPECT_EQ(fervane2_keys_to_direction(st, c.keys), c.want) << c.keys << " " << c.last_before;
    EXPECT_EQ(st.last_direction, c.last_after) << c.keys;
  }
  // At the grid's edge no cell is tried: the first choice stands.
  st.pos_x = 0;
  st.last_direction = 0;
  EXPECT_EQ(fervane2_keys_to_direction(st, 0x05), 4);
}

TEST(F2Input, PointerDirection) {
  // The two views differ only in the flag: (200,100) gives 1 with it on and 4 with it off.
  const Fervane2View on{true, 192, 152}, off{false, 192, 152};
  struct Case {
    int32_t x, y;
    bool view;
    uint16_t want;
  } cases[] = {
      {60, 340, false, 0}, {60, 320, false, 1}, {40, 360, false, 4}, {50, 338, false, 0}, {90, 350, false, 8},
      {60, 380, false, 2}, {200, 100, true, 1}, {200, 100, false, 4}, {192, 160, true, 0}, {300, 160, true, 8},
      {320, 200, false, 0}, {320, 300, false, 2}, {500, 190, false, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fervane2_pointer_direction(c.x, c.y, c.view ? on : off), c.want) << c.x << "," << c.y;
  }
}

// The clock at which each K step ended, and V1.
std::vector<std::pair<uint32_t, uint16_t>> run_ks(F2Game& g, size_t n) {
  // Pairs the clock after each step with V1, the direction that step produced.
  std::vector<std::pair<uint32_t, uint16_t>> out;
  for (size_t i = 0; i < n; ++i) {
    g.steps(1);
    out.emplace_back(g.host.clock, g.var(1));
  }
  return out;
}

TEST(F2Input, WalkingRepeatsAt300ThenEvery120) {
  PageAsm p(ExprGen::Tes3);
  for (int i = 0; i < 5; ++i) p.raw("K").u8(1);
  F2Game g({p.build()});
  ASSERT_TRUE(g.ctx);
  // Each entry is a time and the key mask held from then on: up from 100, nothing from 700, right
  // from 800.
  g.host.keys = {{0, 0}, {100, 1}, {700, 0}, {800, 8}};
  auto r = run_ks(g, 5);
  EXPECT_EQ(r[0].second, 1);
  // The first press is taken within one frame (17 ms margin), then repeats after 300 ms and every
  // 120 ms after that.
  EXPECT_GE(r[0].first, 100u);
  EXPECT_LT(r[0].first, 117u);
  EXPECT_GE(r[1].first - r[0].first, 300u);
  EXPECT_LT(r[1].first - r[0].first, 317u);
  EXPECT_GE(r[2].first - r[1].first, 120u);
  EXPECT_LT(r[2].first - r[1].first, 137u);
  // Released at 700: the next press (right at 800) is taken at once.
  EXPECT_EQ(r[4].second, 8);
  // After a release, a new press is taken at once, without the 300 ms delay.
  EXPECT_LT(r[4].first, 817u);
  EXPECT_EQ(g.st().input_state, 1);
  EXPECT_EQ(g.st().pad_shown, 1);
}

TEST(F2Input, ChoosingConfirmCancelAndK0) {
  PageAsm p(ExprGen::Tes3);
  p.raw("K").u8(2);
  y(p, 3, 10);
  p.raw("K").u8(2).raw("K").u8(0);
  F2Game g({p.build()});
  ASSERT_TRUE(g.ctx);
  // Confirm (0x10) is pressed at 100, then 0x20 at 300, each released 50 ms later.
  g.host.keys = {{0, 0}, {100, 0x10}, {150, 0}, {300, 0x20}, {350, 0}};
  g.steps(1);
  EXPECT_EQ(g.var(1), 1) << "the lit direction right after the pad is shown is up";
  EXPECT_EQ(g.st().pad_highlight, 1);
  EXPECT_EQ(g.px(20, 310), fixtures::kF2PadLitUd2);
  g.steps(2);
  EXPECT_EQ(g.var(1), 32);
  EXPECT_EQ(g.st().input_state, 2);
  g.st().panel_arg_shown = 7;
  // Set before K 0, so that it can show that K 0 leaves V1 alone, clears panel_arg_shown and
  // spends no time.
  g.c().variables[1] = 99;
  const uint32_t clock = g.host.clock;
  g.steps(1);
  EXPECT_EQ(g.st().panel_arg_shown, 0);
  EXPECT_EQ(g.var(1), 99);
  EXPECT_EQ(g.host.clock, clock);
}

TEST(F2Input, PointerClickOnThePad) {
  PageAsm p(ExprGen::Tes3);
  p.raw("K").u8(3);
  F2Game g({p.build()});
  ASSERT_TRUE(g.ctx);
  // (40,360) maps to direction 4, as the off-view row in PointerDirection shows, and the left
  // button goes down at 100.
  g.host.pointer = {{0, {40, 360}}};
  g.host.buttons = {{0, {}}, {100, {true, false}}, {200, {}}};
  g.steps(1);
  EXPECT_EQ(g.var(1), 4);
  EXPECT_EQ(g.st().input_state, 3);
  EXPECT_EQ(g.px(20, 320), fixtures::kF2PadLitLr1) << "the left arrow is lit";
  EXPECT_EQ(g.px(80, 320), fixtures::kF2PadUnlit1);
}

// ---- Y ---------------------------------------------------------------------

TEST(F2Y, WaitsTextModesSlotsAndNotes) {
  PageAsm p(ExprGen::Tes3);
  y(p, 3, 56);
  y(p, 3, 1);
  y(p, 3, 10001);
  y(p, 3, 560);
  y(p, 13, 5);
  y(p, 14, 0);
  y(p, 13, 0);
  y(p, 8, 205);
  y(p, 8, 230);
  y(p, 8, 50);
  y(p, 200, 3);
  y(p, 200, 3);
  y(p, 200, 4);
  y(p, 4, 1);
  y(p, 4, 0);
  y(p, 40, 3);
  y(p, 252, 0);
  F2Game g({p.build()});
  ASSERT_TRUE(g.ctx);
  g.steps(1);
  // The first wait ends between 1000 and 1016 ms and the second between 17 and 33, both measured
  // to frame granularity.
  EXPECT_GE(g.host.clock, 1000u);
  EXPECT_LT(g.host.clock, 1016u);
  uint32_t t = g.host.clock;
  g.steps(1);
  EXPECT_GE(g.host.clock - t, 17u);
  EXPECT_LT(g.host.clock - t, 33u);
  // Interruptible: a key ends the 10-second wait early.
  g.host.keys = {{0, 0}, {g.host.clock + 200, 1}};
  g.steps(1);
  t = g.host.clock;
  g.steps(1);
  EXPECT_LT(g.host.clock - t, 300u);
  g.steps(1);
  EXPECT_EQ(g.st().text_mode, 1);
  EXPECT_FALSE(g.c().text_wait);
  g.steps(1);
  EXPECT_EQ(g.c().text_delay_ms, 17u);
  g.steps(1);
  EXPECT_TRUE(g.c().text_wait);
  g.st().string_slots[5] = {'s', 'i', 'x'};
  g.steps(3);
  EXPECT_EQ(g.st().string_slots[2], (Bytes{'s', 'i', 'x'}));
  for (size_t i : {size_t(0), size_t(1), size_t(3), size_t(4)}) EXPECT_TRUE(g.st().string_slots[i].empty()) << i;
  g.steps(3);
  // The same unimplemented step seen twice is noted once. A different second value (200,4) gets
  // its own entry.
  EXPECT_EQ(g.c().unimplemented.count("Y 200,3"), 1u);
  EXPECT_EQ(g.c().unimplemented.at("Y 200,3"), 1u) << "noted once";
  EXPECT_EQ(g.c().unimplemented.count("Y 200,4"), 1u);
  const uint32_t rng = g.c().rng_state;
  g.steps(1);
  EXPECT_EQ(g.var(0), 1);
  // The step with 1 sets V0 to 1 and advances rng_state. The step with 0 sets V0 to 0 and leaves
  // rng_state untouched.
  EXPECT_NE(g.c().rng_state, rng);
  const uint32_t rng2 = g.c().rng_state;
  g.steps(1);
  EXPECT_EQ(g.var(0), 0);
  EXPECT_EQ(g.c().rng_state, rng2);
  const size_t presents = g.host.presents.size();
  // With fade_target at 255 the step only resets it to 0 and presents no frame.
  g.c().graphics->fade_target = 255;
  g.steps(1);
  EXPECT_EQ(g.c().graphics->fade_target, 0);
  EXPECT_EQ(g.host.presents.size(), presents) << "not faded: no frame presented";
  g.steps(1);
  EXPECT_EQ(g.var(0), 1);
}

TEST(F2Y, NotedSetIsCapped) {
  F2Game g({PageAsm(ExprGen::Tes3).raw("C").build()}, false, false);
  ASSERT_TRUE(g.ctx);
  // Ten more distinct keys than the cap are offered; the set stops growing at kF2NotedCap.
  for (size_t i = 0; i < kF2NotedCap + 10; ++i) fervane2_note_once(g.c(), g.host, g.st(), std::to_string(i) + "t");
  EXPECT_EQ(g.st().noted.size(), kF2NotedCap);
  const size_t logs = g.host.logs.size();
  fervane2_note_once(g.c(), g.host, g.st(), "1t");
  fervane2_note_once(g.c(), g.host, g.st(), "new one");
  // Past the cap, neither a key already noted nor a new key writes a log line.
  EXPECT_EQ(g.host.logs.size(), logs);
}

TEST(F2Y, WindowPresetsAndEndOnThreeKeys) {
  PageAsm p(ExprGen::Tes3);
  y(p, 25, 1);
  y(p, 26, 3);
  y(p, 28, 1);
  y(p, 118, 77);
  y(p, 255, 0);
  F2Game g({p.build()});
  ASSERT_TRUE(g.ctx);
  g.steps(4);
  const WindowRecord& w = g.c().windows[0];
  // The window's corners and text_y come from the preset, and text_x takes 77 from the last step.
  EXPECT_EQ(std::vector<int32_t>({w.x1, w.y1, w.x2, w.y2}), std::vector<int32_t>({48, 308, 592, 397}));
  EXPECT_EQ(g.var(774), 0);
  EXPECT_EQ(g.var(776), 0);
  EXPECT_EQ(g.c().text_y, 308);
  EXPECT_EQ(g.c().menu_windows[0].x1, 32);
  EXPECT_EQ(g.c().line_spacing, 0);
  EXPECT_EQ(g.c().text_x, 77);
  // 0x30 is held from 100 and 0x70 from 200. quit is reached only with the third key, so the clock
  // is at least 200.
  g.host.keys = {{0, 0}, {100, 0x30}, {200, 0x70}};
  g.steps(1);
  EXPECT_TRUE(g.c().quit);
  EXPECT_EQ(g.c().exit_code, 0);
  EXPECT_GE(g.host.clock, 200u);
}

}  // namespace
