// The brisk4 state at start, the layouts of the message and menu windows,
// and the screen strips that the fourth layout keeps around its text.
#include "brisk4/b4_support.h"

using namespace tessel3;
using namespace b4;

namespace {

// Every record in a window set is checked against this one rectangle and pair of flags, so a test
// can only express windows that all share the same shape.
struct WindowRect {
  int32_t x1, y1, x2, y2;
  bool frame, save;
};

// Passes trivially on an empty set. It also requires that no window still holds a saved background
// or saved content, so a layout change must drop any images planted beforehand.
void expect_windows(const WindowSet& set, const WindowRect& r) {
  for (size_t i = 0; i < set.size(); ++i) {
    const WindowRecord& w = set[i];
    EXPECT_EQ(w.x1, r.x1) << i;
    EXPECT_EQ(w.y1, r.y1) << i;
    EXPECT_EQ(w.x2, r.x2) << i;
    EXPECT_EQ(w.y2, r.y2) << i;
    EXPECT_EQ(w.frame, r.frame) << i;
    EXPECT_EQ(w.save_background, r.save) << i;
    EXPECT_FALSE(w.saved_background.has_value()) << i;
    EXPECT_FALSE(w.saved_content.has_value()) << i;
  }
}

// The size_t casts make w * h a size_t product, so the pixel count does not overflow int. The
// tests use these images as planted saved backgrounds and strips, then check that they are dropped
// or never drawn.
Image solid(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t c) {
  Image img;
  img.x = x;
  img.y = y;
  img.w = w;
  img.h = h;
  img.pixels.assign(size_t(w) * size_t(h), c);
  return img;
}

}  // namespace

// Games 36 and 37 must both start in layout 1. Here the message windows sit two rows above the
// layout rectangle (322 against 324), and text starts at its top-left corner.
TEST(Brisk4Layout, StartOfBothGames) {
  for (uint8_t game : {36, 37}) {
    SCOPED_TRACE(int(game));
    Game g({page([](PageAsm&) {})}, game);
    const Interpreter& c = g.c();
    ASSERT_TRUE(c.brisk4);
    expect_windows(c.menu_windows, {432, 32, 576, 292, true, true});
    expect_windows(c.windows, {8, 322, 631, 391, false, false});
    EXPECT_EQ(c.text_x, 8);
    EXPECT_EQ(c.line_start_x, 8);
    EXPECT_EQ(c.text_y, 324);
    EXPECT_EQ(c.text_size, 20);
    EXPECT_EQ(c.menu_text_size, 16);
    const Brisk4State& st = *c.brisk4;
    EXPECT_EQ(st.layout_mode, 1);
    EXPECT_EQ(st.layout_rect, (Brisk4Rect{8, 324, 631, 391}));
    EXPECT_EQ(st.speed, 5);
    EXPECT_EQ(st.tile_placed, 0u);
    // 0xFFFF in every mark and 0 in every area entry is the starting state checked here.
    EXPECT_TRUE(std::all_of(st.marks.begin(), st.marks.end(), [](uint16_t m) { return m == 0xFFFF; }));
    EXPECT_TRUE(std::all_of(st.area_map.begin(), st.area_map.end(), [](uint16_t m) { return m == 0; }));
    EXPECT_TRUE(std::none_of(st.cg_slots.begin(), st.cg_slots.end(), [](const auto& s) { return s.has_value(); }));
    EXPECT_FALSE(st.saved_strips || st.stored_tile);
  }
  // Other second-generation games carry no such state.
  Game other({page([](PageAsm&) {})}, 35);
  // Game 35 runs the same empty page but must have no brisk4 state at all.
  EXPECT_FALSE(other.c().brisk4);
}

TEST(Brisk4Layout, LayoutModes) {
  struct Case {
    uint16_t mode;
    Brisk4Rect rect;
  };
  // Mode 7 is expected to give the same rectangle as mode 3.
  const Case cases[] = {{0, {103, 295, 631, 391}},
                        {1, {8, 324, 631, 391}},
                        {2, {8, 328, 631, 374}},
                        {3, {103, 295, 551, 391}},
                        {7, {103, 295, 551, 391}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    Game g({page([&](PageAsm& p) { p.cmd('Y', {26, k.mode}); })});
    // Strips, a saved window background, a text position and a line height are planted before Y 26
    // runs, so the test can see that the command resets or drops each of them.
    g.st().saved_strips = std::array<Image, 2>{solid(0, 0, 4, 4, 9), solid(4, 0, 4, 4, 9)};
    g.c().windows[3].saved_background = solid(0, 0, 2, 2, 1);
    g.c().text_x = 400;
    g.c().line_height_max = 30;
    g.run();
    const Brisk4State& st = g.st();
    EXPECT_EQ(st.layout_mode, k.mode);
    EXPECT_EQ(st.layout_rect, k.rect);
    EXPECT_FALSE(st.saved_strips.has_value()) << "dropped without being drawn";
    // The planted strips had colour 9 at (0, 0), and this pixel is still 0.
    EXPECT_EQ(g.px(0, 0), 0);
    // In every layout the windows span the rectangle's columns and start two rows above its top.
    // For example, mode 2 gives y1 = 328 - 2 = 326.
    expect_windows(g.c().windows, {k.rect.x0, k.rect.y0 - 2, k.rect.x1, k.rect.y1, false, false});
    EXPECT_EQ(g.c().text_x, k.rect.x0);
    EXPECT_EQ(g.c().line_start_x, k.rect.x0);
    EXPECT_EQ(g.c().text_y, k.rect.y0);
    EXPECT_EQ(g.c().line_height_max, 0);
  }
}

TEST(Brisk4Layout, MenuWindows) {
  // Y 25 with 1 switches to wide menu windows along the bottom of the screen, each with
  // save_background set, and a text size of 20.
  Game g({page([](PageAsm& p) { p.cmd('Y', {25, 1}); })});
  g.c().menu_windows[0].saved_background = solid(0, 0, 2, 2, 1);
  g.run();
  expect_windows(g.c().menu_windows, {16, 342, 631, g.c().graphics->screen_height - 1, false, true});
  EXPECT_EQ(g.c().menu_text_size, 20);

  g.c().menu_windows[2].saved_background = solid(0, 0, 2, 2, 1);
  // Setting the message windows back to 0 restores the starting menu windows and text size 16, and
  // drops the background planted in window 2.
  brisk4_set_message_windows(g.c(), 0);
  expect_windows(g.c().menu_windows, {432, 32, 576, 292, true, true});
  EXPECT_EQ(g.c().menu_text_size, 16);
}

// In the fourth layout a new page first keeps the screen beside and around
// the text (once), clears and frames the text, and puts the left strip back;
// Y 16 and K put both strips back and forget them.
TEST(Brisk4Layout, FourthLayoutKeepsTheStrips) {
  // Each step runs one of the two Y 16 commands, which lets the test look at the state between
  // them.
  Game g({page([](PageAsm& p) { p.cmd('Y', {16, 0}).cmd('Y', {16, 0}); })});
  // The layout is set directly, before the page runs, so the first window_clear below already
  // works in the fourth layout.
  brisk4_set_layout_mode(g.c(), 3);
  g.pattern_screen();
  // A copy of layer 0 is taken before any drawing; orig reads it row-major with kLayerWidth per
  // row.
  const std::vector<uint8_t> before = g.c().graphics->layers[0];
  auto orig = [&](int x, int y) { return before[size_t(y) * kLayerWidth + size_t(x)]; };
  g.c().window_bg_colour = 0xAA;

  // Passing true here stands for the first page in this layout, which takes the strips.
  window_clear(g.c(), g.host, 1, true);
  ASSERT_TRUE(g.st().saved_strips.has_value());
  const auto& strips = *g.st().saved_strips;
  // Columns 0 to 95 and 95 to 559, rows 287 to 399.
  EXPECT_EQ((std::array<int32_t, 4>{strips[0].x, strips[0].y, strips[0].w, strips[0].h}),
            (std::array<int32_t, 4>{0, 287, 96, 113}));
  // The rectangle is 103,295 to 551,391. The strips reach 8 pixels past its top and right (287 =
  // 295 - 8, 559 = 551 + 8) and run down to row 399, giving 113 rows. The right strip spans 559 -
  // 95 + 1 = 465 columns.
  EXPECT_EQ((std::array<int32_t, 4>{strips[1].x, strips[1].y, strips[1].w, strips[1].h}),
            (std::array<int32_t, 4>{95, 287, 465, 113}));
  // The right strip's first and last pixels match the untouched screen, so it was copied before
  // anything was cleared or framed.
  EXPECT_EQ(strips[1].pixels[0], orig(95, 287));
  EXPECT_EQ(strips[1].pixels.back(), orig(559, 399));
  // The left strip is back, the text area cleared and framed.
  EXPECT_EQ(g.px(95, 300), orig(95, 300));
  EXPECT_EQ(g.px(10, 390), orig(10, 390));
  EXPECT_EQ(g.px(300, 350), 0xAA);
  // (104, 296) lies just inside the rectangle's top-left corner and already has the background
  // colour.
  EXPECT_EQ(g.px(104, 296), 0xAA);
  // Outlines 8 to 0 pixels out in colours 0, 15, 15, 0, 15, 0, 0, 0, 0.
  const uint8_t outline[9] = {0, 15, 15, 0, 15, 0, 0, 0, 0};
  // Row 287 + k and column 559 - k lie 8 - k pixels outside the rectangle's top (295) and right
  // edge (551).
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(g.px(300, 287 + k), outline[k]) << k;
    EXPECT_EQ(g.px(559 - k, 350), outline[k]) << k;
  }
  // Row 280 is above the strips' top row of 287.
  EXPECT_EQ(g.px(300, 280), orig(300, 280)) << "above the strips nothing changes";
  EXPECT_EQ(g.c().text_x, 103);
  EXPECT_EQ(g.c().text_y, 295);

  // A second page keeps the strips it already holds.
  g.c().graphics->layers[0][size_t(300) * kLayerWidth + 20] = 0x55;
  window_clear(g.c(), g.host, 1, false);
  EXPECT_EQ(g.px(20, 300), orig(20, 300));

  // Y 16 twice: the first puts the whole screen back, the second draws nothing.
  ASSERT_TRUE(g.step().has_value());
  EXPECT_FALSE(g.st().saved_strips.has_value());
  for (auto [x, y] : {std::pair{300, 350}, {553, 393}, {559, 399}, {95, 287}, {20, 300}})
    EXPECT_EQ(g.px(x, y), orig(x, y)) << x << "," << y;
  // The lower screen is covered in colour 3, so any drawing by the second Y 16 would show.
  fill_rect(*g.c().graphics, 0, 0, 280, 639, 399, 3);
  ASSERT_TRUE(g.step().has_value());
  EXPECT_EQ(g.px(300, 350), 3);
  EXPECT_EQ(g.px(10, 300), 3);
}

TEST(Brisk4Layout, OtherLayoutsClearTheirRectangle) {
  struct Case {
    uint16_t mode;
    bool left_panel_black;  // the first layout also blanks (0, 288)-(95, 399)
  };
  for (const Case& k : {Case{0, true}, Case{1, false}, Case{2, false}}) {
    SCOPED_TRACE(k.mode);
    Game g({page([](PageAsm&) {})});
    brisk4_set_layout_mode(g.c(), k.mode);
    // The whole screen is filled with 0x44 first, so any pixel the clear leaves alone still reads
    // 0x44.
    fill_rect(*g.c().graphics, 0, 0, 0, 639, 479, 0x44);
    g.c().window_bg_colour = 0xAA;
    window_clear(g.c(), g.host, 1, false);
    const Brisk4Rect r = g.st().layout_rect;
    EXPECT_FALSE(g.st().saved_strips.has_value());
    // The cleared area reaches two pixels past the layout rectangle on each side, at colour 0xAA.
    EXPECT_EQ(g.px(r.x0 - 2, r.y0 - 2), 0xAA);
    EXPECT_EQ(g.px(r.x1 + 2, r.y1 + 2), 0xAA);
    // Three pixels out from the right edge stays 0x44, because outlines are drawn only when the
    // clear flag is true.
    EXPECT_EQ(g.px(r.x1 + 3, r.y1), 0x44) << "no outlines without clear";
    EXPECT_EQ(g.px(50, 300), k.left_panel_black ? 0 : 0x44);
    EXPECT_EQ(g.c().text_x, r.x0);
    EXPECT_EQ(g.c().text_y, r.y0);
  }
}
