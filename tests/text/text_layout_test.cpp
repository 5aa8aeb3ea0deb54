// Where message text lands: as it stands at 100 %, laid out again with
// word-aware wrapping and page waits at other sizes, the line feed of the
// text cursor, the per-character delay, and scenario values far outside the
// screen.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "core/graphics/text_draw.h"
#include "core/vorn/text.h"
#include "core/vorn/vorn.h"
#include "fixtures/text_game.h"

using namespace tessel3;
using fixtures::ExprGen;
using fixtures::PageAsm;
using fixtures::TextGame;

namespace {

// A game whose only page draws `text` as quoted text, with message window 1
// at (x1, y1)-(x2, y2), unframed, opened empty at `percent` before the run.
std::unique_ptr<TextGame> text_in_window(std::string_view text, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                         uint16_t percent) {
  PageAsm p(ExprGen::Tes3);
  p.quoted(text);
  auto g = std::make_unique<TextGame>(std::vector<Bytes>{p.build()});
  if (!g->ctx) return g;
  Interpreter& c = *g->ctx;
  c.half_width_text = true;  // Latin letters as they are
  c.wait_mark = false;
  c.default_size_percent = percent;
  window_set_rect(c.windows[0], x1, y1, x2, y2, false, false);
  window_open(c, g->host, 1, true);
  return g;
}

int32_t advance(TextGame& g, char c, int32_t size) { return rasterize_glyph(g.gfx(), size, uint8_t(c)).advance; }

// Overlays of message text grouped by line (their y), each line as text with
// the x of its first character.
struct Line {
  std::string text;
  int32_t x = 0;
};
std::map<int32_t, Line> lines_of(const TextGame& g) {
  std::map<int32_t, Line> lines;
  for (const auto& o : g.overlays(0)) {
    auto [it, fresh] = lines.try_emplace(o.y);
    if (fresh) it->second.x = o.x;
    it->second.text.push_back(char(o.code_point));
  }
  return lines;
}

std::vector<std::string> line_texts(const std::map<int32_t, Line>& lines) {
  std::vector<std::string> out;
  for (const auto& [y, line] : lines) out.push_back(line.text);
  return out;
}

TEST(TextLayout, AtHundredPercentALineRunsPastTheWindow) {
  auto g = text_in_window("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 100, 100, 200, 300, 100);
  ASSERT_TRUE(g->ctx);
  g->run_to_end();
  const auto lines = lines_of(*g);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.begin()->second.text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_GT(g->ctx->text_x, 200);
}

TEST(TextLayout, WrapsAtOneHundredFiftyPercent) {
  // At 150 % the 16-pixel text is 24 pixels; lines are 24 + 3 apart.
  struct Case {
    const char* name;
    const char* text;
    // Window width (x2 + 1 - x1) from the advances a of 'A', b of 'B' and s
    // of ' ' at 24 pixels.
    int32_t (*width)(int32_t a, int32_t b, int32_t s);
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      // The space does not fit: it is dropped, the next line starts flush.
      {"space wraps", "AAAA BB", [](int32_t a, int32_t, int32_t s) { return 4 * a + s - 1; }, {"AAAA", "BB"}},
      // A word that does not fit moves to the next line whole.
      {"word moves whole", "AA BBBB", [](int32_t a, int32_t b, int32_t s) { return 2 * a + s + 3 * b - 1; },
       {"AA ", "BBBB"}},
      // A word longer than a line breaks between characters.
      {"long word breaks", "BBBBBBBB", [](int32_t, int32_t b, int32_t) { return 3 * b + b / 2; },
       {"BBB", "BBB", "BB"}},
  };
  for (const auto& c : cases) {
    auto probe = text_in_window("", 0, 0, 639, 399, 150);
    ASSERT_TRUE(probe->ctx);
    const int32_t a = advance(*probe, 'A', 24), b = advance(*probe, 'B', 24), s = advance(*probe, ' ', 24);
    ASSERT_GT(s, 0);
    const int32_t x1 = 100, y1 = 100;
    auto g = text_in_window(c.text, x1, y1, x1 + c.width(a, b, s) - 1, 300, 150);
    ASSERT_TRUE(g->ctx);
    g->run_to_end();
    const auto lines = lines_of(*g);
    EXPECT_EQ(line_texts(lines), c.lines) << c.name;
    int32_t prev_y = INT32_MIN;
    for (const auto& [y, line] : lines) {
      EXPECT_EQ(line.x, x1) << c.name << ": every line starts at the window's left edge";
      if (prev_y != INT32_MIN) {
        EXPECT_EQ(y - prev_y, 27) << c.name;
      }
      prev_y = y;
    }
  }
}

TEST(TextLayout, FullPageWaitsForAClickAndGoesOnAtTheTop) {
  // A window with room for one enlarged line: the second line waits for a
  // click, which clears the window, and continues at its top. In the first
  // text the wrapping space is dropped before the wait, in the second the
  // word that moves to the next line waits.
  for (const char* text : {"AAAA AAAA", "AA AAAA"}) {
    auto probe = text_in_window("", 0, 0, 639, 399, 150);
    ASSERT_TRUE(probe->ctx);
    const int32_t a = advance(*probe, 'A', 24), s = advance(*probe, ' ', 24);
    auto g = text_in_window(text, 100, 100, 100 + 4 * a + s - 2, 129, 150);
    ASSERT_TRUE(g->ctx);
    g->host.keys = {{0, 0}, {200, kKeyLeftButton}, {260, 0}};
    g->run_to_end();
    EXPECT_GE(g->host.clock, 260u) << text;
    const auto lines = lines_of(*g);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_EQ(lines.begin()->second.text, "AAAA") << text;
    EXPECT_EQ(lines.begin()->second.x, 100) << text;
    EXPECT_EQ(g->ctx->text_y, 102) << text;
  }
}

TEST(TextLayout, RoomForTheWaitMarkOnTheLastLine) {
  // One enlarged line; with the mark the line ends m + 1 pixels earlier
  // (m = 24 at 150 %).
  auto probe = text_in_window("", 0, 0, 639, 399, 150);
  ASSERT_TRUE(probe->ctx);
  const int32_t a = advance(*probe, 'A', 24);
  for (bool mark : {false, true}) {
    const int32_t width = 5 * a + 2;  // five letters fit, with 2 pixels to spare
    auto g = text_in_window("AAAAA", 100, 100, 100 + width - 1, 129, 150);
    ASSERT_TRUE(g->ctx);
    g->ctx->wait_mark = mark;
    g->host.keys = {{0, 0}, {100, kKeyLeftButton}, {150, 0}};
    g->run_to_end();
    const auto lines = lines_of(*g);
    ASSERT_EQ(lines.size(), 1u);
    // Without the mark all five stay; with it the line is full earlier and
    // the rest goes to a new page after a click.
    if (mark) {
      EXPECT_LT(lines.begin()->second.text.size(), 5u);
      EXPECT_GE(g->host.clock, 150u);
    } else {
      EXPECT_EQ(lines.begin()->second.text, "AAAAA");
      EXPECT_EQ(g->host.clock, 0u);
    }
  }
}

TEST(TextLineFeed, ScaledAndPlainAdvance) {
  struct Case {
    uint16_t percent;
    int32_t text_y;
    int32_t line_height_max;
    int32_t window;
    int32_t new_y;
    bool past_bottom;
  };
  // Window 1 of game 50: y2 = 391; text 16, spacing 2; screen height 400.
  const Case cases[] = {
      {100, 300, 0, 1, 318, false},  {100, 370, 0, 1, 388, true},   {100, 300, 30, 1, 332, false},
      {150, 300, 0, 1, 327, false},  {150, 340, 0, 1, 367, false},  {150, 341, 0, 1, 368, true},
      {150, 500, 0, 1, 518, true},   // off the screen: unscaled
      {150, 300, 0, 0, 327, false},  // no window: never past its bottom
      {150, 300, 0, 11, 327, false},
  };
  TextGame g({PageAsm(ExprGen::Tes3).build()});
  ASSERT_TRUE(g.ctx);
  Interpreter& c = *g.ctx;
  for (const auto& k : cases) {
    c.size_percent = k.percent;
    c.text_y = k.text_y;
    c.text_x = 400;
    c.line_start_x = 8;
    c.line_height_max = k.line_height_max;
    EXPECT_EQ(text_line_feed(c, k.window), k.past_bottom) << k.percent << " " << k.text_y;
    EXPECT_EQ(c.text_y, k.new_y) << k.percent << " " << k.text_y;
    EXPECT_EQ(c.text_x, 8);
    EXPECT_EQ(c.line_height_max, 0);
  }
}

TEST(TextDelay, PerCharacterDelay) {
  struct Case {
    const char* name;
    uint16_t percent;
    uint32_t key;
    bool key_ends_wait;
    bool skipping;
    bool delayed;
  };
  const Case cases[] = {
      {"plain", 100, 0, true, false, true},
      {"laid out", 150, 0, true, false, true},
      {"key ends it", 100, 1, true, false, false},
      {"key ignored", 150, 1, false, false, true},
      {"skipping", 100, 0, true, true, false},
  };
  for (const auto& c : cases) {
    auto g = text_in_window("ABC", 100, 100, 600, 300, c.percent);
    ASSERT_TRUE(g->ctx);
    g->ctx->text_wait = true;
    g->ctx->text_delay_ms = 50;
    g->ctx->key_ends_wait = c.key_ends_wait;
    g->ctx->msgskip.message_read = true;
    g->ctx->msgskip.skip_active = c.skipping;
    g->ctx->msgskip.options = 0x01;  // new text counts as read: skipping stays on
    g->host.keys = {{0, c.key}};
    g->run_to_end();
    EXPECT_EQ(lines_of(*g).begin()->second.text, "ABC") << c.name;
    if (c.delayed) {
      EXPECT_GE(g->host.clock, 150u) << c.name;
      EXPECT_LT(g->host.clock, 250u) << c.name;
    } else {
      EXPECT_LT(g->host.clock, 16u) << c.name;
    }
  }
}

TEST(TextDelay, QuitDuringTheDelayStopsTheText) {
  for (uint16_t percent : {100, 150}) {
    auto g = text_in_window("ABCDEF", 100, 100, 600, 300, percent);
    ASSERT_TRUE(g->ctx);
    g->ctx->text_wait = true;
    g->ctx->text_delay_ms = 50;
    g->host.events = {{60, HostEvent::quit(0)}};
    auto r = interpreter_run(*g->ctx, g->host);
    ASSERT_TRUE(r.has_value());
    const std::string drawn = lines_of(*g).begin()->second.text;
    EXPECT_GE(drawn.size(), 1u);
    EXPECT_LT(drawn.size(), 3u) << percent;
  }
}

TEST(TextLayout, ValuesFarOutsideTheScreenStaySafe) {
  // Sizes, spacings and rectangles straight from scenario values or save
  // files; nothing here may overflow or divide by zero.
  struct Case {
    int32_t text_size, line_spacing, x1, y1, x2, y2, text_x, text_y;
    uint16_t percent;
  };
  const Case cases[] = {
      {INT32_MAX, INT32_MAX, 8, 311, 623, 391, 8, 313, 200},
      {INT32_MIN, INT32_MIN, 8, 311, 623, 391, 8, 313, 200},
      {-1000, 2, 8, 311, 623, 391, 8, 313, 150},
      {0, 0, 8, 311, 623, 391, 8, 313, 50},
      {16, 2, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 8, 313, 200},
      {INT32_MAX, 2, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 8, 313, 200},
      {16, 2, 8, 311, 623, 391, INT32_MAX, INT32_MAX, 150},
      {16, 2, 8, 311, 623, 391, INT32_MIN, INT32_MIN, 100},
      {16, 2, 623, 391, 8, 311, 8, 313, 150},  // inverted window
  };
  for (const auto& k : cases) {
    PageAsm p(ExprGen::Tes3);
    p.quoted("AB CD EF GH").newline().quoted("IJ KL").newline();
    TextGame g({p.build()});
    ASSERT_TRUE(g.ctx);
    Interpreter& c = *g.ctx;
    c.half_width_text = true;
    c.wait_mark = true;
    c.text_size = k.text_size;
    c.line_spacing = k.line_spacing;
    window_set_rect(c.windows[0], k.x1, k.y1, k.x2, k.y2, true, true);
    c.default_size_percent = c.size_percent = k.percent;
    c.text_x = c.line_start_x = k.text_x;
    c.text_y = k.text_y;
    g.host.keys = {{0, 0}, {50, kKeyLeftButton}, {80, 0}};
    g.host.deadline_ms = 100'000;
    auto r = interpreter_run(c, g.host);
    // Either it ran off the page or a page wait outlasted the scripted host.
    EXPECT_TRUE(!r.has_value() || *r == 99);
    draw_wait_mark(c, g.host, 1);
    window_clear(c, g.host, 1, true);
    window_hide(c, g.host, 1, true);
    window_open(c, g.host, 1, false);
  }
}

}  // namespace

namespace {

// A scenario that prints "Text " and jumps back, never clearing its window:
// the overlay list must stay bounded (boxes that leave the layer are not
// kept), however long it runs. At 100 % the pen runs off to the right; with
// the text cursor put back each time, the same cells are drawn again and
// replace what was there.
TEST(TextLayout, LoopingTextKeepsTheOverlayListBounded) {
  struct Case {
    uint32_t extra_ms;  // added to the clock at every frame, so 60 s pass in fewer steps
    bool put_back;      // the text cursor goes back to the line start at every frame
    uint32_t ms;
  } cases[] = {{0, false, 5'000}, {190, false, 60'000}, {190, true, 60'000}};
  for (const Case& k : cases) {
    PageAsm p(ExprGen::Tes3);
    p.label("top").quoted("Text ").label_jump("top");
    TextGame g({p.build()});
    ASSERT_TRUE(g.ctx);
    Interpreter& c = *g.ctx;
    c.half_width_text = true;
    size_t most = 0, frames = 0;
    g.host.on_present = [&](fixtures::FakeHost& h) {
      ++frames;
      h.clock += k.extra_ms;
      most = std::max(most, c.graphics->overlays[0].size());
      if (k.put_back) c.text_x = c.line_start_x;
    };
    g.host.deadline_ms = k.ms;
    auto r = interpreter_run(c, g.host);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_GE(g.host.clock, k.ms);
    EXPECT_GT(frames, 20u);
    EXPECT_GT(most, 0u);
    // One screen row of characters at most, however long the loop runs.
    EXPECT_LE(most, 80u) << k.put_back;
    EXPECT_LE(c.graphics->overlays[0].size(), 80u);
  }
}

}  // namespace
