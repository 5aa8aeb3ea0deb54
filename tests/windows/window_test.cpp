// Message and menu windows: default rectangles, opening, hiding and
// reopening over a picture, clearing, the menu box with its items and
// highlight, the key-wait mark, numbered boxes and the brisk4-style text area.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/graphics/draw.h"
#include "core/vorn/vorn.h"
#include "core/vorn/window.h"
#include "fixtures/text_game.h"
#include "fixtures/test_paths.h"

using namespace tessel3;
using fixtures::ExprGen;
using fixtures::PageAsm;
using fixtures::TextGame;

namespace {

// A picture to open windows over: diagonal bands of the colour ramps.
void paint_pattern(Graphics& gfx) {
  for (int y = 0; y < kLayerHeight; ++y) {
    // Colour 192 + ((x/8 + y/8) % 64) makes 8-pixel diagonal bands in 192..255, so a region
    // restored from the wrong place shows up as a mismatch. Pixels are stored row by row, y ×
    // kLayerWidth + x.
    for (int x = 0; x < kLayerWidth; ++x) gfx.layers[0][size_t(y) * kLayerWidth + x] = uint8_t(192 + ((x / 8 + y / 8) % 64));
  }
}

void paint_flat(Graphics& gfx, uint8_t colour) { std::fill(gfx.layers[0].begin(), gfx.layers[0].end(), colour); }

std::unique_ptr<TextGame> empty_game(uint8_t game = 50) {
  return std::make_unique<TextGame>(std::vector<Bytes>{PageAsm(ExprGen::Tes3).build()}, game, 3);
}

// ---- default rectangles -------------------------------------------------------

struct Rect {
  int32_t x1, y1, x2, y2;
  bool frame, save;
  // The defaulted comparison lets one EXPECT_EQ check all four corners and both flags at once.
  bool operator==(const Rect&) const = default;
};
Rect rect_of(const WindowRecord& w) { return {w.x1, w.y1, w.x2, w.y2, w.frame, w.save_background}; }

TEST(WindowDefaults, PerGameRectangles) {
  struct Case {
    uint8_t game;
    uint8_t language;
    int n;  // window number
    Rect message;
    Rect menu;
  };
  // Game 22 differs by language only in the menu's y2 (224 or 234); games 24 and 68 have different
  // rectangles per window number; games 0 and 50 expect the same rectangles as 16, 20, 25, 51 and
  // 67.
  const Case cases[] = {
      {2, kLanguageJapanese, 1, {24, 304, 616, 384, false, false}, {440, 18, 620, 178, true, true}},
      {3, kLanguageJapanese, 1, {24, 288, 616, 378, false, false}, {464, 50, 623, 240, true, true}},
      {4, kLanguageJapanese, 10, {48, 288, 594, 393, false, false}, {48, 288, 594, 393, false, true}},
      {13, kLanguageJapanese, 1, {48, 288, 594, 393, false, false}, {48, 288, 594, 393, false, true}},
      {14, kLanguageJapanese, 1, {44, 282, 593, 396, false, false}, {460, 14, 635, 214, false, true}},
      {15, kLanguageJapanese, 1, {8, 280, 629, 393, false, false}, {448, 136, 623, 340, true, true}},
      {16, kLanguageJapanese, 1, {8, 311, 623, 391, true, false}, {464, 80, 623, 240, true, true}},
      {17, kLanguageJapanese, 1, {8, 285, 502, 396, false, false}, {431, 19, 624, 181, false, true}},
      {18, kLanguageJapanese, 9, {8, 285, 502, 396, false, false}, {431, 19, 624, 181, false, true}},
      {19, kLanguageJapanese, 1, {44, 282, 593, 396, false, false}, {452, 14, 627, 214, false, true}},
      {20, kLanguageJapanese, 1, {8, 311, 623, 391, true, false}, {464, 80, 623, 240, true, true}},
      {21, kLanguageJapanese, 1, {8, 311, 623, 391, false, false}, {452, 14, 627, 214, true, true}},
      {22, kLanguageJapanese, 1, {8, 255, 615, 383, false, false}, {448, 11, 615, 224, false, true}},
      {22, kLanguageEnglish, 1, {8, 255, 615, 383, false, false}, {448, 11, 615, 234, false, true}},
      {23, kLanguageJapanese, 1, {48, 288, 594, 393, false, false}, {452, 14, 627, 214, false, true}},
      {24, kLanguageJapanese, 1, {8, 260, 505, 384, false, false}, {288, 30, 433, 210, true, true}},
      {24, kLanguageJapanese, 2, {8, 260, 505, 384, false, false}, {128, 32, 337, 178, true, true}},
      {24, kLanguageJapanese, 3, {8, 260, 505, 384, false, false}, {288, 30, 433, 210, true, true}},
      {25, kLanguageJapanese, 1, {8, 311, 623, 391, true, false}, {464, 80, 623, 240, true, true}},
      {31, kLanguageJapanese, 1, {24, 308, 376, 386, false, false}, {404, 28, 604, 244, true, true}},
      {35, kLanguageJapanese, 1, {104, 304, 615, 383, false, false}, {464, 24, 623, 200, true, true}},
      {42, kLanguageJapanese, 1, {104, 304, 620, 382, false, false}, {420, 28, 620, 244, true, true}},
      {51, kLanguageJapanese, 1, {8, 311, 623, 391, true, false}, {464, 80, 623, 240, true, true}},
      {67, kLanguageJapanese, 1, {8, 311, 623, 391, true, false}, {464, 80, 623, 240, true, true}},
      {68, kLanguageJapanese, 1, {112, 310, 623, 391, false, false}, {416, 24, 591, 248, true, true}},
      {68, kLanguageJapanese, 2, {48, 310, 591, 391, false, false}, {32, 16, 191, 216, true, true}},
      {68, kLanguageJapanese, 3, {0, 0, 639, 391, false, false}, {448, 16, 607, 216, true, true}},
      {68, kLanguageJapanese, 4, {24, 310, 183, 391, false, false}, {32, 223, 191, 383, true, true}},
      {68, kLanguageJapanese, 5, {464, 310, 623, 391, false, false}, {448, 223, 607, 383, true, true}},
      {68, kLanguageJapanese, 6, {112, 310, 623, 391, false, false}, {416, 24, 591, 248, true, true}},
      {68, kLanguageJapanese, 10, {112, 310, 623, 391, false, false}, {416, 24, 591, 248, true, true}},
      {0, kLanguageJapanese, 1, {8, 311, 623, 391, true, false}, {464, 80, 623, 240, true, true}},
      {50, kLanguageJapanese, 7, {8, 311, 623, 391, true, false}, {464, 80, 623, 240, true, true}},
  };
  for (const auto& c : cases) {
    Interpreter ctx;
    ctx.identity.game = c.game;
    ctx.identity.language = c.language;
    // Saved images are set first so the checks below show that window_defaults_for_game drops
    // them.
    ctx.windows[0].saved_background = Image{};
    ctx.menu_windows[0].saved_content = Image{};
    window_defaults_for_game(ctx);
    // c.n is 1-based, and the arrays are indexed from 0.
    EXPECT_EQ(rect_of(ctx.windows[size_t(c.n - 1)]), c.message) << int(c.game) << " window " << c.n;
    EXPECT_EQ(rect_of(ctx.menu_windows[size_t(c.n - 1)]), c.menu) << int(c.game) << " menu window " << c.n;
    EXPECT_FALSE(ctx.windows[0].saved_background.has_value());
    EXPECT_FALSE(ctx.menu_windows[0].saved_content.has_value());
  }
}

// ---- message windows ----------------------------------------------------------

TEST(MessageWindow, OpenWithoutClearOrSavedScreenOnlyMovesTheCursor) {
  auto g = empty_game();
  ASSERT_TRUE(g->ctx);
  Interpreter& c = *g->ctx;
  paint_pattern(g->gfx());
  const auto before = g->gfx().layers[0];
  c.line_spacing = 5;
  c.text_x = c.line_start_x = 300;
  c.line_height_max = 9;
  window_open(c, g->host, 1, false);  // window 1: framed, no saved screen
  // Opening without clearing on a window that saves no screen changes no pixel; it only moves the
  // text cursor to (x1, y1 + line_spacing), here (8, 316), and resets line_height_max.
  EXPECT_TRUE(g->gfx().layers[0] == before);
  EXPECT_EQ(c.text_x, 8);
  EXPECT_EQ(c.line_start_x, 8);
  EXPECT_EQ(c.text_y, 311 + 5);
  EXPECT_EQ(c.line_height_max, 0);
}

TEST(MessageWindow, HideAndReopenBringsTheTextBack) {
  // Text drawn by the scenario into a window opened over a picture.
  PageAsm p(ExprGen::Tes3);
  p.quoted("Message window").text({0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4});
  TextGame g({p.build()});
  ASSERT_TRUE(g.ctx);
  Interpreter& c = *g.ctx;
  Graphics& gfx = g.gfx();
  paint_pattern(gfx);
  const auto picture = gfx.layers[0];
  window_set_rect(c.windows[1], 40, 300, 600, 380, true, true);
  c.current_window = 2;
  c.half_width_text = true;

  window_open(c, g.host, 2, true);
  // Empty framed box: outer margin in the background colour, then the frame.
  EXPECT_EQ(g.pixel(32, 292), c.window_bg_colour);
  EXPECT_EQ(g.pixel(33, 293), c.window_frame_colour);
  EXPECT_EQ(g.pixel(31, 292), picture[292 * kLayerWidth + 31]);
  EXPECT_EQ(g.pixel(300, 340), c.window_bg_colour);
  EXPECT_EQ(c.text_x, 40);
  // 302 is y1 plus game 50's default line spacing of 2.
  EXPECT_EQ(c.text_y, 302);

  g.run_to_end();
  const auto with_text = gfx.layers[0];
  EXPECT_FALSE(g.overlays(0).empty());
  bool text_pixels = false;
  // Rows 302..319 hold the first 16-pixel line of text.
  for (int y = 302; y < 320 && !text_pixels; ++y) {
    for (int x = 40; x < 300; ++x) text_pixels |= g.pixel(x, y) == c.text_colour;
  }
  EXPECT_TRUE(text_pixels);
  EXPECT_TRUE(g.write_frame_png(TESSEL_ARTIFACT_DIR, "windows_message_window.png"));

  // Hiding without reset puts back the picture saved at opening and drops the overlays the text
  // made.
  window_hide(c, g.host, 2, false);
  EXPECT_TRUE(gfx.layers[0] == picture);
  EXPECT_TRUE(g.overlays(0).empty());  // the restored picture covered the text

  // Reopening without clearing restores the pixels saved at hiding, text included, but not the
  // overlay records.
  window_open(c, g.host, 2, false);
  EXPECT_TRUE(gfx.layers[0] == with_text);
  EXPECT_TRUE(g.overlays(0).empty());  // pixels come back, the text records do not
  EXPECT_EQ(c.text_x, 40);
  EXPECT_EQ(c.text_y, 302);

  // Hiding with reset puts the cursor back as well.
  c.text_x = 500;
  // With reset, hiding also moves text_x back to x1.
  window_hide(c, g.host, 2, true);
  EXPECT_TRUE(gfx.layers[0] == picture);
  EXPECT_EQ(c.text_x, 40);
}

TEST(MessageWindow, Game51ForgetsTheHiddenContents) {
  auto g = empty_game(51);
  ASSERT_TRUE(g->ctx);
  Interpreter& c = *g->ctx;
  Graphics& gfx = g->gfx();
  window_set_rect(c.windows[0], 40, 300, 600, 380, false, true);
  paint_flat(gfx, 200);
  window_open(c, g->host, 1, true);
  // A filled patch inside the window stands for window contents.
  fill_rect(gfx, 0, 100, 320, 120, 330, 7);  // something in the window
  window_hide(c, g->host, 1, false);
  // After the hide the pixel shows the flat colour painted before opening.
  EXPECT_EQ(g->pixel(110, 325), 200);
  window_open(c, g->host, 1, false);
  // The reopened window still shows the flat colour: game 51 brings back neither the patch nor
  // anything else.
  EXPECT_EQ(g->pixel(110, 325), 200);  // nothing restored
}

TEST(MessageWindow, ClearingAFramedWindowRedrawsTheFrameOnlyWhenFaded) {
  for (int32_t fade : {0, 128}) {
    auto g = empty_game();
    ASSERT_TRUE(g->ctx);
    Interpreter& c = *g->ctx;  // window 1: (8, 311)-(623, 391), framed
    paint_flat(g->gfx(), 200);
    g->gfx().fade_level = fade;
    // With fade_level 0 only the rectangle (x1, y1)-(x2, y2) is filled; with a fade level set, the
    // 8-pixel margin and the frame are drawn again as well.
    window_clear(c, g->host, 1, true);
    EXPECT_EQ(g->pixel(8, 311), c.window_bg_colour);
    EXPECT_EQ(g->pixel(623, 391), c.window_bg_colour);
    EXPECT_EQ(g->pixel(1, 304), fade ? c.window_frame_colour : 200) << fade;
    EXPECT_EQ(g->pixel(0, 303), fade ? c.window_bg_colour : 200) << fade;
    EXPECT_EQ(g->pixel(7, 350), fade ? c.window_bg_colour : 200) << fade;
    EXPECT_EQ(c.text_x, 8);
    // 313 is y1 plus the line spacing of 2.
    EXPECT_EQ(c.text_y, 313);
  }
}

TEST(MessageWindow, ClearingAShortWindowMakesRoomForOneEnlargedLine) {
  struct Case {
    uint16_t default_percent;
    uint16_t percent;
    int32_t current_window;
    int32_t last_row;  // last row filled
  };
  // Window 3 is 20 rows tall (300..319). A line at 150 % is 16 × 150 / 100 = 24 pixels, and 24 + 2
  // spacing needs rows 300..326, so the fill grows down. At 100 % the line fits and row 319
  // stands.
  const Case cases[] = {
      {150, 100, 3, 326},  // the current window takes the host's size: 300 + 24 + 2
      {100, 150, 3, 319},
      {150, 100, 1, 319},  // another window keeps the size in effect
      {200, 100, 3, 334},  // 300 + 32 + 2
  };
  for (const auto& k : cases) {
    auto g = empty_game();
    ASSERT_TRUE(g->ctx);
    Interpreter& c = *g->ctx;
    window_set_rect(c.windows[2], 20, 300, 300, 319, false, false);  // 20 rows
    c.current_window = k.current_window;
    c.default_size_percent = k.default_percent;
    c.size_percent = k.percent;
    paint_flat(g->gfx(), 200);
    window_clear(c, g->host, 3, true);
    EXPECT_EQ(g->pixel(20, k.last_row), c.window_bg_colour) << k.last_row;
    EXPECT_EQ(g->pixel(20, k.last_row + 1), 200) << k.last_row;
    EXPECT_EQ(g->pixel(19, 300), 200);
  }
}

TEST(MessageWindow, OutOfRangeNumbersDoNothing) {
  auto g = empty_game();
  ASSERT_TRUE(g->ctx);
  Interpreter& c = *g->ctx;
  paint_flat(g->gfx(), 200);
  const auto before = g->gfx().layers[0];
  c.text_x = 123;
  // Only windows 1..10 exist; the extremes check that no arithmetic on n overflows before the
  // range test.
  for (int32_t n : {0, 11, -1, INT32_MIN, INT32_MAX}) {
    window_open(c, g->host, n, true);
    window_hide(c, g->host, n, true);
    window_clear(c, g->host, n, true);
    menu_window_open(c, g->host, n);
    menu_window_highlight(c, g->host, n, 1);
    menu_window_close(c, g->host, n);
    draw_wait_mark(c, g->host, n);
  }
  EXPECT_TRUE(g->gfx().layers[0] == before);
  EXPECT_EQ(c.text_x, 123);
}

// ---- menu windows ---------------------------------------------------------------

TEST(MenuWindow, OpenHighlightAndClose) {
  auto g = empty_game();
  ASSERT_TRUE(g->ctx);
  Interpreter& c = *g->ctx;
  Graphics& gfx = g->gfx();
  window_set_rect(c.menu_windows[0], 400, 100, 600, 300, true, true);
  c.menu_texts = {u"Look", u"Talk", u"Move"};
  c.menu_text_size = 16;
  c.menu_line_spacing = 4;
  paint_pattern(gfx);
  const auto picture = gfx.layers[0];
  auto at = [&](int x, int y) { return picture[size_t(y) * kLayerWidth + x]; };
  // The dirty rectangle is zeroed so the checks below see only what menu_window_open marks.
  gfx.dirty_w = gfx.dirty_h = 0;

  menu_window_open(c, g->host, 1);
  // Three items of 16 + 4 from y1 = 100: bottom 159; the frame adds 8.
  EXPECT_EQ(g->pixel(392, 167), c.menu_bg_colour);
  EXPECT_EQ(g->pixel(393, 166), c.menu_frame_colour);
  EXPECT_EQ(g->pixel(392, 168), at(392, 168));
  EXPECT_EQ(g->pixel(391, 120), at(391, 120));
  // Item 0 outlined from (400, 100) to (600, 119).
  EXPECT_EQ(g->pixel(400, 100), c.menu_frame_colour);
  EXPECT_EQ(g->pixel(600, 119), c.menu_frame_colour);
  EXPECT_EQ(g->pixel(500, 119), c.menu_frame_colour);
  EXPECT_GE(gfx.dirty_w, 1);
  EXPECT_LE(gfx.dirty_x, 392);
  EXPECT_LE(gfx.dirty_y, 92);
  // The dirty area must span the margin on both sides: 392..608 across and 92..167 down.
  EXPECT_GE(gfx.dirty_x + gfx.dirty_w, 609);
  EXPECT_GE(gfx.dirty_y + gfx.dirty_h, 168);

  // Items published as "choice-0", "choice-1", "choice-2" with role 2, one
  // pitch apart; message text keys come back afterwards.
  std::map<std::string, std::vector<TextOverlay>> items;
  for (const auto& o : g->overlays(kRoleChoice)) items[o.block_key].push_back(o);
  ASSERT_EQ(items.size(), 3u);
  // Each item is one overlay per character: "Look" and "Move" give 4 each.
  ASSERT_EQ(items["choice-0"].size(), 4u);
  ASSERT_EQ(items["choice-2"].size(), 4u);
  // Items start 2 pixels in from x1 and lie one pitch of 16 + 4 = 20 apart.
  EXPECT_EQ(items["choice-0"][0].x, 402);
  EXPECT_EQ(items["choice-1"][0].y - items["choice-0"][0].y, 20);
  EXPECT_EQ(items["choice-2"][0].code_point, 'M');
  // Once the items are drawn, the block key and overlay role go back to what message text uses.
  EXPECT_EQ(gfx.layout_block_key, "dialogue-0");
  EXPECT_EQ(gfx.overlay_role, 0);

  menu_window_highlight(c, g->host, 1, 2);
  // Item 2 is outlined over rows 100 + 2 × 20 = 140 to 159.
  EXPECT_EQ(g->pixel(400, 140), c.menu_frame_colour);
  EXPECT_EQ(g->pixel(500, 159), c.menu_frame_colour);
  EXPECT_EQ(g->pixel(500, 100), c.menu_bg_colour);  // item 0's outline is gone
  EXPECT_EQ(g->pixel(393, 166), c.menu_frame_colour);  // the frame stays
  // 3 items × 4 characters: the highlight redraws the items and replaces their records rather than
  // adding more.
  EXPECT_EQ(g->overlays(kRoleChoice).size(), 12u);    // items redrawn, not doubled

  menu_window_close(c, g->host, 1);
  EXPECT_TRUE(gfx.layers[0] == picture);
  EXPECT_TRUE(g->overlays(kRoleChoice).empty());
  // The saved picture is kept after closing, for the next opening.
  EXPECT_TRUE(c.menu_windows[0].saved_background.has_value());  // kept for the next opening

  // A full-height menu uses the window's own bottom.
  c.menu_full_height = true;
  menu_window_open(c, g->host, 1);
  // With menu_full_height the box reaches y2 = 300 plus the 8-pixel margin, row 308.
  EXPECT_EQ(g->pixel(392, 308), c.menu_bg_colour);
  EXPECT_EQ(g->pixel(392, 309), at(392, 309));
  menu_window_close(c, g->host, 1);
  EXPECT_TRUE(gfx.layers[0] == picture);
}

TEST(MenuWindow, UnsavedMenuLeavesItsBoxOnClose) {
  auto g = empty_game();
  ASSERT_TRUE(g->ctx);
  Interpreter& c = *g->ctx;
  window_set_rect(c.menu_windows[3], 100, 100, 300, 200, false, false);
  c.menu_texts = {u"A"};
  paint_flat(g->gfx(), 200);
  menu_window_open(c, g->host, 4);
  // Without a saved picture, closing leaves the frame and background drawn but still removes the
  // item overlays.
  menu_window_close(c, g->host, 4);
  EXPECT_EQ(g->pixel(100, 100), c.menu_frame_colour);
  EXPECT_EQ(g->pixel(250, 110), c.menu_bg_colour);
  EXPECT_TRUE(g->overlays(kRoleChoice).empty());
}

// ---- key-wait mark -------------------------------------------------------------

// The mark as a person would draw it: "Push" over an underline.
const uint8_t kPush[32] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0xe0, 0x00, 0x90, 0x00, 0x99, 0x74, 0xe9, 0x44,
                           0x89, 0x77, 0x89, 0x15, 0x87, 0x75, 0x00, 0x00, 0xff, 0xff};

// The glyph is 16 × 16, two bytes per row, with the leftmost pixel in the high bit of the first
// byte.
bool glyph_bit(const uint8_t* glyph, int row, int col) { return glyph[row * 2 + col / 8] & (0x80 >> (col % 8)); }

TEST(WaitMark, BuiltInScaledAndCustom) {
  struct Case {
    uint16_t percent;
    bool custom;
    int32_t size;
  };
  // The built-in mark scales 16 by the size percent (150 → 24, 50 → 8); the custom glyph is
  // checked at 100 %.
  for (const Case k : {Case{100, false, 16}, Case{150, false, 24}, Case{50, false, 8}, Case{100, true, 16}}) {
    auto g = empty_game();
    ASSERT_TRUE(g->ctx);
    Interpreter& c = *g->ctx;  // window 1: (8, 311)-(623, 391)
    c.size_percent = k.percent;
    uint8_t custom[32];
    // i × 37 + 11, wrapped to a byte, gives an irregular bit pattern unlike the built-in mark.
    for (int i = 0; i < 32; ++i) custom[i] = uint8_t(i * 37 + 11);
    if (k.custom) {
      c.custom_wait_mark = 1;
      std::copy(custom, custom + 32, c.custom_wait_mark_glyph.begin());
    }
    paint_flat(g->gfx(), 200);
    g->gfx().dirty_w = 0;
    draw_wait_mark(c, g->host, 1);
    const uint8_t* glyph = k.custom ? custom : kPush;
    // The mark's bottom-right pixel is (x2 - 1, y2 - 1), so it covers x2 - m .. x2 - 1 and y2 - m
    // .. y2 - 1.
    const int32_t m = k.size, x0 = 623 - m, y0 = 391 - m;
    int mismatches = 0;
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < m; ++j) {
        // Each screen pixel samples glyph cell i × 16 / m, scaling down by truncation: at m = 24,
        // row 23 reads glyph row 15.
        const bool on = glyph_bit(glyph, i * 16 / m, j * 16 / m);
        mismatches += g->pixel(x0 + j, y0 + i) != (on ? c.text_colour : 200);
      }
    }
    EXPECT_EQ(mismatches, 0) << k.percent;
    EXPECT_EQ(g->pixel(623, 391), 200);  // x2 and y2 themselves stay free
    EXPECT_EQ(g->gfx().dirty_x, x0);
    EXPECT_EQ(g->gfx().dirty_y, y0);
    EXPECT_EQ(g->gfx().dirty_w, m);
    // The dirty rectangle is exactly the m × m mark.
    EXPECT_EQ(g->gfx().dirty_h, m);
  }
}

TEST(WaitMark, TinyWindowStillGetsOnePixel) {
  auto g = empty_game();
  ASSERT_TRUE(g->ctx);
  Interpreter& c = *g->ctx;
  window_set_rect(c.windows[0], 50, 50, 50, 80, false, false);
  c.custom_wait_mark = 1;
  c.custom_wait_mark_glyph.fill(0xFF);
  // A window one pixel wide (x1 = x2 = 50) still gets a mark of size 1.
  EXPECT_EQ(wait_mark_size(c.windows[0], 100), 1);
  paint_flat(g->gfx(), 200);
  draw_wait_mark(c, g->host, 1);
  // The one pixel lands at (x2 - 1, y2 - 1), left of x1, and (x2, y2) stays untouched.
  EXPECT_EQ(g->pixel(49, 79), c.text_colour);
  EXPECT_EQ(g->pixel(50, 80), 200);
}

// ---- numbered boxes, CG report, text area -----------------------------------------

TEST(NumberedBox, FillOutlineWholeLayerOrNothing) {
  auto g = empty_game();
  ASSERT_TRUE(g->ctx);
  Interpreter& c = *g->ctx;
  // Boxes are numbered from 1, so box 5 is boxes[4]; the fifth value is the colour.
  c.boxes[4] = {10, 10, 20, 20, 5};
  c.boxes[14] = {30, 30, 40, 40, 6};
  paint_flat(g->gfx(), 200);
  draw_numbered_box(c, 5);
  EXPECT_EQ(g->pixel(15, 15), 5);
  EXPECT_EQ(g->pixel(21, 15), 200);
  draw_numbered_box(c, 15);
  EXPECT_EQ(g->pixel(30, 35), 6);
  // Box 15 is drawn as an outline only, with its edge at 6 and its inside untouched, while box 5
  // is filled.
  EXPECT_EQ(g->pixel(35, 35), 200);
  const auto before = g->gfx().layers[0];
  // Numbers past 20 or below 0 draw nothing.
  for (int32_t n : {21, -1, INT32_MIN}) draw_numbered_box(c, n);
  EXPECT_TRUE(g->gfx().layers[0] == before);
  // The destination layer is used.
  g->gfx().dst_layer = 1;
  std::fill(g->gfx().layers[1].begin(), g->gfx().layers[1].end(), 9);
  draw_numbered_box(c, 5);
  EXPECT_EQ(g->pixel(15, 15, 1), 5);
  // Box 0 clears the whole destination layer to 0 and leaves layer 0 alone.
  draw_numbered_box(c, 0);
  EXPECT_TRUE(std::all_of(g->gfx().layers[1].begin(), g->gfx().layers[1].end(), [](uint8_t p) { return p == 0; }));
  EXPECT_TRUE(g->gfx().layers[0] == before);
}

TEST(CgReport, PaletteFlagIsTakenAfterTheDrawing) {
  auto g = empty_game();  // no CG archive: nothing is drawn
  ASSERT_TRUE(g->ctx);
  g->gfx().palette_changed = true;
  // Nothing is drawn, but palette_changed is still cleared.
  draw_cg_with_report(*g->ctx, g->host, 1, -1);
  EXPECT_FALSE(g->gfx().palette_changed);
}

TEST(TextArea, LayoutClearWithSavedTiles) {
  auto g = empty_game();
  ASSERT_TRUE(g->ctx);
  Interpreter& c = *g->ctx;
  Graphics& gfx = g->gfx();
  paint_pattern(gfx);
  const auto picture = gfx.layers[0];
  auto at = [&](int x, int y) { return picture[size_t(y) * kLayerWidth + x]; };
  std::optional<std::array<Image, 2>> tiles;
  // Area (100, 100)-(300, 200), mode 3, with the tile store the clear fills.
  TextArea area{100, 100, 300, 200, 3, &tiles};
  text_area_clear(c, area, true);
  ASSERT_TRUE(tiles.has_value());
  EXPECT_EQ((*tiles)[0].x, 0);
  EXPECT_EQ((*tiles)[0].y, 92);
  // Tile 0 covers x 0..92 and y 92..208 (y1 - 8 to y2 + 8); tile 1 starts at x 92 and is 217 wide,
  // ending at x2 + 8 = 308.
  EXPECT_EQ((*tiles)[0].w, 93);
  EXPECT_EQ((*tiles)[0].h, 117);
  EXPECT_EQ((*tiles)[1].x, 92);
  EXPECT_EQ((*tiles)[1].w, 217);
  EXPECT_EQ((*tiles)[1].pixels[0], at(92, 92));
  // Outlines at insets 8..0 in 0, 15, 15, 0, 15, 0, 0, 0, 0; the first tile
  // is drawn back over the leftmost one.
  EXPECT_EQ(g->pixel(92, 150), at(92, 150));
  EXPECT_EQ(g->pixel(308, 150), 0);
  EXPECT_EQ(g->pixel(93, 150), 15);
  EXPECT_EQ(g->pixel(94, 150), 15);
  EXPECT_EQ(g->pixel(95, 150), 0);
  EXPECT_EQ(g->pixel(96, 150), 15);
  EXPECT_EQ(g->pixel(97, 150), 0);
  EXPECT_EQ(g->pixel(200, 150), c.window_bg_colour);
  // The cursor goes to (x1, y1) with no line spacing added, unlike window_open.
  EXPECT_EQ(c.text_x, 100);
  EXPECT_EQ(c.line_start_x, 100);
  EXPECT_EQ(c.text_y, 100);

  // Mode 0 blanks the side panel; the tiles are not taken again.
  paint_flat(gfx, 200);
  area.mode = 0;
  // Without clear no outlines are drawn, and the tiles already taken keep their earlier pixels.
  text_area_clear(c, area, false);
  EXPECT_EQ(g->pixel(50, 300), 0);
  EXPECT_EQ(g->pixel(96, 150), 200);  // no outlines without clear
  EXPECT_EQ((*tiles)[1].pixels[0], at(92, 92));
}

TEST(Windows, ValuesFarOutsideTheScreenStaySafe) {
  const Rect rects[] = {
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, true, true},
      {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, true, true},
      {-5000, -5000, 5000, 5000, true, true},
      {630, 390, 700, 500, true, true},
  };
  for (const auto& r : rects) {
    auto g = empty_game();
    ASSERT_TRUE(g->ctx);
    Interpreter& c = *g->ctx;
    window_set_rect(c.windows[0], r.x1, r.y1, r.x2, r.y2, r.frame, r.save);
    window_set_rect(c.menu_windows[0], r.x1, r.y1, r.x2, r.y2, r.frame, r.save);
    c.menu_texts = {u"A", u"B"};
    // Each size also goes into the line spacings, so every call runs with the whole range of sizes
    // on every rectangle, the inverted ones included.
    for (int32_t size : {INT32_MIN, -1, 0, 16, INT32_MAX}) {
      c.menu_text_size = size;
      c.menu_line_spacing = size;
      c.text_size = size;
      c.size_percent = 200;
      window_open(c, g->host, 1, true);
      window_clear(c, g->host, 1, true);
      draw_wait_mark(c, g->host, 1);
      window_hide(c, g->host, 1, true);
      window_open(c, g->host, 1, false);
      menu_window_open(c, g->host, 1);
      // Highlight indices far past the item count at both extremes.
      menu_window_highlight(c, g->host, 1, INT32_MAX);
      menu_window_highlight(c, g->host, 1, INT32_MIN);
      menu_window_close(c, g->host, 1);
    }
    std::optional<std::array<Image, 2>> tiles;
    // The text area runs last, on the same extreme rectangle, with mode 3 and a fresh tile store.
    text_area_clear(c, TextArea{r.x1, r.y1, r.x2, r.y2, 3, &tiles}, true);
  }
}

}  // namespace
