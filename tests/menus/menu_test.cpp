// Menus through interpreter_run: '$' items and ']' chosen by keys and by the
// pointer (distance rule, truncating row mapping, clicks away from the
// items), the 400 ms input delay after the pointer warp, quitting during a
// menu, and an open menu saved as a picture for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/graphics/draw.h"
#include "core/graphics/render.h"
#include "core/vorn/menu.h"
#include "core/vorn/text.h"
#include "core/vorn/vorn.h"
#include "fixtures/menus_game.h"
#include "fixtures/png_writer.h"
#include "fixtures/test_paths.h"

using namespace tessel3;
using fixtures::end_run;
using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::FakeHost;
using fixtures::MenusGame;
using fixtures::PageAsm;

namespace {

using namespace fixtures::menu_keys;

// Game 50's menu window: 464,80 - 623,240; items 20 pixels apart (size 16
// + 4); the pointer is warped to (607, 90).
constexpr int32_t kX1 = 464, kY1 = 80, kX2 = 623;
constexpr PointerPosition kAnchor{kX2 - 16, kY1 + 10};

// Three items: choosing item k sets variable 1 to k + 1; a cancel falls
// through ']' and sets variable 2 to 9.
Bytes three_items(uint8_t gen = 3) {
  PageAsm p(fixtures::expr_gen_of(gen));
  p.menu_text_item("a", "Alpha").menu_text_item("b", "Beta").menu_text_item("c", "Gamma").menu_open();
  p.assign(2, Expr::num(9));
  end_run(p);
  p.label("a").assign(1, Expr::num(1));
  end_run(p);
  p.label("b").assign(1, Expr::num(2));
  end_run(p);
  p.label("c").assign(1, Expr::num(3));
  end_run(p);
  return p.build();
}

// -1 for a cancel, else the chosen index.
int32_t outcome(const MenusGame& g) {
  if (g.var(2) == 9) return -1;
  return int32_t(g.var(1)) - 1;
}

TEST(Menu, KeysChooseAnItem) {
  struct Case {
    const char* name;
    std::vector<uint32_t> keys;
    int32_t chosen;
  } cases[] = {
      {"Return at once", {RET}, 0},
      {"down", {D, RET}, 1},
      {"down three times wraps", {D, D, D, RET}, 0},
      {"up from the first wraps to the last", {U, RET}, 2},
      {"right is the last", {R, RET}, 2},
      {"left is the first", {R, L, RET}, 0},
      {"space cancels", {D, SP}, -1},
      {"two keys at once are ignored", {D | U, RET}, 0},
      {"other bits are ignored", {64, D, RET}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenusGame g({three_items()}, 50, 3);
    ASSERT_TRUE(g.ctx);
    g.host.pointer.emplace_back(0, kAnchor);  // the warp took the pointer there
    fixtures::press_all(g.host, 500, c.keys);
    EXPECT_TRUE(fixtures::reached_end(g.run()));
    EXPECT_EQ(outcome(g), c.chosen);
    EXPECT_TRUE(g.ctx->menu_targets.empty());
    ASSERT_EQ(g.ctx->menu_texts.size(), 3u);  // the texts stay until the next menu
    EXPECT_FALSE(g.ctx->menu_item_text.has_value());
  }
}

TEST(Menu, ItemTextsComeFromTheMessageText) {
  MenusGame g({three_items()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  fixtures::press(g.host, 500, RET);
  EXPECT_TRUE(fixtures::reached_end(g.run()));
  ASSERT_EQ(g.ctx->menu_texts.size(), 3u);
  // Message text is drawn full-width; the same codes go into the item.
  const Bytes alpha{'A', 'l', 'p', 'h', 'a'};
  const auto codes = message_to_codes(*g.ctx, alpha);
  EXPECT_EQ(g.ctx->menu_texts[0], std::u16string(codes.begin(), codes.end()));
  EXPECT_FALSE(g.ctx->menu_texts[0].empty());
}

struct PointerCase {
  const char* name;
  // Pointer positions and the left button over time; then a keyboard key.
  std::vector<std::pair<uint32_t, PointerPosition>> pointer;
  std::vector<std::pair<uint32_t, MouseButtons>> buttons;
  std::vector<std::pair<uint32_t, uint32_t>> key_presses;  // (time, bits)
  int32_t chosen;
};

TEST(Menu, PointerChoosesAnItem) {
  const MouseButtons left{true, false}, right{false, true}, none{};
  auto on_item = [](int32_t k) { return PointerPosition{500, kY1 + 20 * k + 5}; };
  const PointerCase cases[] = {
      {"click on the second item", {{0, kAnchor}, {500, on_item(1)}}, {{700, left}, {730, none}}, {}, 1},
      {"click on the third item", {{0, kAnchor}, {500, on_item(2)}}, {{700, left}, {730, none}}, {}, 2},
      // Down to item 1, then a small pointer move: 2 and 2 pixels is no
      // move (distance² 8), so the click takes item 1; 3 and 3 (distance² 18)
      // is a move onto row 0, and the click takes item 0.
      {"2,2 is no move",
       {{0, kAnchor}, {700, {kAnchor.x + 2, kAnchor.y + 2}}},
       {{900, left}, {930, none}},
       {{500, D}},
       1},
      {"3,3 is a move",
       {{0, kAnchor}, {700, {kAnchor.x + 3, kAnchor.y + 3}}},
       {{900, left}, {930, none}},
       {{500, D}},
       0},
      // Just above the first item, within one pitch of y1: (75 - 80) / 20
      // truncates to row 0.
      {"above the first row maps to row 0",
       {{0, kAnchor}, {700, {500, kY1 - 5}}},
       {{900, left}, {930, none}},
       {{500, D}},
       0},
      // A click away from the items is ignored; the keys go on from the
      // highlighted item and Return takes it wherever the pointer is.
      {"click away ignored, Return key chooses",
       {{0, kAnchor}, {700, {100, 100}}},
       {{900, left}, {930, none}},
       {{500, D}, {1200, D}, {1400, RET}},
       2},
      {"right click cancels", {{0, kAnchor}, {500, on_item(1)}}, {{700, right}, {730, none}}, {}, -1},
  };
  for (const PointerCase& c : cases) {
    SCOPED_TRACE(c.name);
    MenusGame g({three_items()}, 50, 3);
    ASSERT_TRUE(g.ctx);
    g.host.pointer = c.pointer;
    g.host.buttons = c.buttons;
    for (const auto& [t, bits] : c.key_presses) fixtures::press(g.host, t, bits);
    std::sort(g.host.keys.begin(), g.host.keys.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_TRUE(fixtures::reached_end(g.run()));
    EXPECT_EQ(outcome(g), c.chosen);
  }
}

TEST(Menu, InputIsNotReadDuringTheWarpDelay) {
  {
    // Return held from 100 to 300 ms: before the 400 ms are over, so it is
    // not read; Down and Return afterwards choose item 1.
    MenusGame g({three_items()}, 50, 3);
    ASSERT_TRUE(g.ctx);
    g.host.pointer.emplace_back(0, kAnchor);
    g.host.keys = {{100, RET}, {300, 0}, {600, D}, {630, 0}, {800, RET}, {830, 0}};
    EXPECT_TRUE(fixtures::reached_end(g.run()));
    EXPECT_EQ(outcome(g), 1);
    ASSERT_EQ(g.host.warps.size(), 1u);
    EXPECT_EQ(g.host.warps[0], std::make_pair(kAnchor.x, kAnchor.y));
  }
  {
    // Without the warp the same Return is read at once.
    MenusGame g({three_items()}, 50, 3);
    ASSERT_TRUE(g.ctx);
    g.ctx->pointer_warp = false;
    g.host.pointer.emplace_back(0, kAnchor);
    g.host.keys = {{100, RET}, {300, 0}, {600, D}, {630, 0}, {800, RET}, {830, 0}};
    EXPECT_TRUE(fixtures::reached_end(g.run()));
    EXPECT_EQ(outcome(g), 0);
    EXPECT_TRUE(g.host.warps.empty());
  }
  {
    // A key held across the end of the delay is waited out, not taken.
    MenusGame g({three_items()}, 50, 3);
    ASSERT_TRUE(g.ctx);
    g.host.pointer.emplace_back(0, kAnchor);
    g.host.keys = {{300, D}, {500, 0}, {800, RET}, {830, 0}};
    EXPECT_TRUE(fixtures::reached_end(g.run()));
    EXPECT_EQ(outcome(g), 0);
  }
}

TEST(Menu, ClearAfterMenuEmptiesTheMessageWindow) {
  // Game 50's message window 1 is 8,311 - 623,391 with a frame; the menu
  // window lies elsewhere, so only the clear touches the message area.
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear);
    MenusGame g({three_items()}, 50, 3);
    ASSERT_TRUE(g.ctx);
    Interpreter& c = *g.ctx;
    c.clear_after_menu = clear;
    c.window_bg_colour = 7;
    fill_rect(*c.graphics, 0, 0, 0, kLayerWidth - 1, kLayerHeight - 1, 200);
    c.text_y = 370;
    g.host.pointer.emplace_back(0, kAnchor);
    fixtures::press(g.host, 500, RET);
    EXPECT_TRUE(fixtures::reached_end(g.run()));
    EXPECT_EQ(outcome(g), 0);
    const auto px = [&](int x, int y) { return c.graphics->layers[0][size_t(y) * kLayerWidth + x]; };
    EXPECT_EQ(px(300, 350), clear ? 7 : 200);
    EXPECT_EQ(px(300, 395), 200);  // inside the frame band, not redrawn without a fade
    EXPECT_EQ(c.text_y, clear ? 313 : 370);
  }
}

TEST(Menu, QuitDuringTheMenuLeavesTheTargets) {
  MenusGame g({three_items()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  g.host.events.emplace_back(200, HostEvent::quit(0));
  const auto r = interpreter_run(*g.ctx, g.host);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(g.var(1), 0);  // nothing chosen
  EXPECT_EQ(g.var(2), 0);
  EXPECT_EQ(g.ctx->menu_targets.size(), 3u);
}

TEST(Menu, EmptyMenuJumpsToThePageWord) {
  auto page = [](uint16_t fallback) {
    PageAsm p(ExprGen::Tes3, fallback);
    p.menu_open().assign(2, Expr::num(9));
    end_run(p);
    p.label("fallback").assign(1, Expr::num(5));
    end_run(p);
    return p;
  };
  const uint16_t target = page(0).address_of("fallback");
  MenusGame g({page(target).build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  EXPECT_TRUE(fixtures::reached_end(g.run()));
  EXPECT_EQ(g.var(1), 5);
  EXPECT_EQ(g.var(2), 0);
  EXPECT_TRUE(g.host.warps.empty());  // no menu was shown
}

TEST(Menu, IndexWithoutTargetIsACancel) {
  // Texts and targets are collected apart; with more texts than targets a
  // choice past the targets continues after ']' as a cancel does.
  PageAsm p(ExprGen::Tes3);
  p.menu_open().assign(2, Expr::num(9));
  end_run(p);
  MenusGame g({p.build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  g.ctx->menu_texts = {u"one", u"two", u"three"};
  g.ctx->menu_targets = {2};
  g.host.pointer.emplace_back(0, kAnchor);
  fixtures::press_all(g.host, 500, {R, RET});
  EXPECT_TRUE(fixtures::reached_end(g.run()));
  EXPECT_EQ(g.var(2), 9);
  EXPECT_TRUE(g.ctx->menu_targets.empty());
}

TEST(Menu, NegativeTextSizeKeepsTheRowMappingDefined) {
  // A menu text size of -4 would make the row pitch 0.
  MenusGame g({three_items()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  g.ctx->menu_text_size = -4;
  g.host.pointer = {{0, kAnchor}, {500, {500, kY1 + 2}}};
  g.host.buttons = {{700, {true, false}}, {730, {}}};
  EXPECT_TRUE(fixtures::reached_end(g.run()));
  EXPECT_EQ(outcome(g), 2);  // one pixel per row: row 2
}

TEST(Menu, SkippingStopsAtMenusAndTraceLines) {
  GameConfig config = config_default();
  config.trace = true;
  MenusGame g({three_items()}, 50, 3, config);
  ASSERT_TRUE(g.ctx);
  g.ctx->msgskip.options = 4;
  g.ctx->msgskip.skip_active = true;
  g.ctx->msgskip.message_read = true;
  g.host.pointer.emplace_back(0, kAnchor);
  fixtures::press(g.host, 500, RET);
  EXPECT_TRUE(fixtures::reached_end(g.run()));
  EXPECT_FALSE(g.ctx->msgskip.skip_active);
  ASSERT_FALSE(g.host.skip_reports.empty());
  EXPECT_EQ(g.host.skip_reports[0], std::make_pair(true, false));
  const auto& logs = g.host.logs;
  auto has = [&](const std::string& s) { return std::find(logs.begin(), logs.end(), s) != logs.end(); };
  EXPECT_TRUE(has("$"));
  EXPECT_TRUE(has("]"));
  const size_t opens = size_t(std::count_if(logs.begin(), logs.end(), [](const std::string& s) {
    return s.size() > 2 && s[0] == '$' && s.back() == ',';
  }));
  EXPECT_EQ(opens, 3u);
}

TEST(Menu, QexGamesWaitForAKeyBeforeTheMenu) {
  // Games 4 to 13 wait for a key first when none was waited for since the
  // last text: the first Return ends that wait, the second chooses.
  MenusGame g({three_items(2)}, 5, 2);
  ASSERT_TRUE(g.ctx);
  g.ctx->pointer_warp = false;
  g.host.pointer.emplace_back(0, kAnchor);
  fixtures::press_all(g.host, 200, {RET, D, RET});
  EXPECT_TRUE(fixtures::reached_end(g.run()));
  EXPECT_EQ(outcome(g), 1);
}

TEST(Menu, OpenMenuPicture) {
  MenusGame g({three_items()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  // A striped scene under the menu, so that the window's box shows.
  for (int32_t i = 0; i < 16; ++i) fill_rect(*g.ctx->graphics, 0, 0, i * 30, 639, i * 30 + 29, uint8_t(i % 8));
  g.host.pointer = {{0, kAnchor}, {500, {500, kY1 + 25}}};
  g.host.buttons = {{1000, {true, false}}, {1030, {}}};
  bool written = false;
  Interpreter* ctx = g.ctx.get();
  g.host.on_present = [&](FakeHost& h) {
    if (written || h.clock < 700) return;
    written = true;
    std::vector<uint8_t> rgba(size_t(640) * 480 * 4);
    const FrameSize size = render_frame_rgba(*ctx->graphics, rgba);
    ASSERT_EQ(size.width, 640u);
    ASSERT_GT(size.height, uint32_t(kY1 + 60));
    // The highlight outline of the second row is in the frame colour.
    const uint8_t* layer = ctx->graphics->layer(0);
    EXPECT_EQ(layer[size_t(kY1 + 20) * 640 + kX1 + 40], ctx->menu_frame_colour);
    const std::string path = fixtures::artifact_path(TESSEL_ARTIFACT_DIR, "menus_open_menu.png");
    EXPECT_TRUE(fixtures::write_png_rgba(path, rgba, size.width, size.height));
  };
  EXPECT_TRUE(fixtures::reached_end(g.run()));
  EXPECT_TRUE(written);
  EXPECT_EQ(outcome(g), 1);
  // Closing the menu put the scene back.
  const int32_t y = kY1 + 30;
  EXPECT_EQ(g.ctx->graphics->layer(0)[size_t(y) * 640 + kX1 + 10], uint8_t((y / 30) % 8));
}

}  // namespace
