// The tarlow_vesk variant: program-file tables, the cell commands, the path
// search against a plain breadth-first reference, the pad filter, the slot
// and transfer panels and the Y sub-commands.
#include <array>
#include <deque>
#include <random>

#include "core/graphics/draw.h"
#include "tarlow_vesk/tv_support.h"

using namespace tessel3;
using namespace tv;

namespace {

Bytes page_of(const std::function<void(PageAsm&)>& body) {
  PageAsm a(ExprGen::Tes3);
  body(a);
  return a.build();
}

Bytes empty_page() { return page_of([](PageAsm& a) { a.raw("C"); }); }

// ---- Program file ----------------------------------------------------------------

struct ComCase {
  const char* name;
  size_t size;
  bool tail_short;
  bool tables;
  bool staff;
  const char* message;  // expected on the error stream, "" for none
};

TEST(TarlowVeskCom, SizesAndStaffTail) {
  const ComCase cases[] = {
      {"exact", 19349, false, true, true, ""},
      {"one byte longer", 19350, false, true, true, ""},
      {"one byte short", 19348, false, false, false, "WARNING: TARLOW.COM: too short\n"},
      {"tail ends one early", 19349, true, true, false, "WARNING: TARLOW.COM: unexpected staff roll data\n"},
  };
  for (const ComCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TarlowGameOptions o;
    o.com.size = c.size;
    o.com.tail_one_short = c.tail_short;
    testing::internal::CaptureStderr();
    Game g({empty_page()}, o);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(g.ctx && g.ctx->tarlow_vesk);
    EXPECT_EQ(err, c.message);
    const TarlowVeskState& st = g.st();
    const auto seven = fixtures::tarlow_digit_glyph(7);
    EXPECT_EQ(std::equal(seven.begin(), seven.end(), st.digit_glyphs.begin() + 16 * 7), c.tables);
    EXPECT_EQ(st.wait_marks[2] == fixtures::tarlow_wait_mark(2), c.tables);
    EXPECT_EQ(st.icons[64 * 3 + 32 + 2 * 5 + 1] == uint8_t(fixtures::tarlow_icon(3)[16 + 5] >> 8), c.tables);
    EXPECT_EQ(!st.staff_entries.empty(), c.staff);
    if (c.staff) {
      const auto lines = fixtures::tarlow_staff_lines();
      ASSERT_EQ(st.staff_entries.size(), 99u);
      EXPECT_EQ(std::string(st.staff_title.begin(), st.staff_title.end()), fixtures::kTarlowStaffTitle);
      EXPECT_EQ(std::string(st.staff_subtitle.begin(), st.staff_subtitle.end()), fixtures::kTarlowStaffSubtitle);
      EXPECT_EQ(st.staff_entries[1].column, 1);
      EXPECT_TRUE(st.staff_entries[1].text.empty());
      EXPECT_EQ(st.staff_entries[2].column, 5);
      EXPECT_TRUE(st.staff_entries[2].text.empty()) << "column 5 then a zero: an empty text of two bytes";
      EXPECT_EQ(std::string(st.staff_entries[3].text.begin(), st.staff_entries[3].text.end()), lines[3].text);
    }
  }
}

TEST(TarlowVeskCom, MissingFileIsSilentAndParseNeedsTheWholeFile) {
  fixtures::TarlowGameOptions o;
  o.write_com = false;
  testing::internal::CaptureStderr();
  Game g({empty_page()}, o);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(g.ctx);
  EXPECT_TRUE(g.st().staff_entries.empty());

  TarlowVeskState st;
  const Bytes com = fixtures::tarlow_com();
  EXPECT_FALSE(tarlow_vesk_parse_com(st, std::span(com).first(19348)));
  EXPECT_EQ(st.digit_glyphs[16 * 8 + 1], 0) << "nothing copied from a short buffer";
  EXPECT_TRUE(tarlow_vesk_parse_com(st, com));
}

TEST(TarlowVeskState, ConstructionSettingsAndOtherGames) {
  Game g({empty_page()});
  ASSERT_TRUE(g.ctx);
  EXPECT_EQ(g.ctx->text_delay_ms, 0u);
  EXPECT_EQ(g.ctx->boxes[0].x1, 16);
  EXPECT_EQ(g.ctx->boxes[0].y2, 295);
  EXPECT_EQ(g.ctx->boxes[1].x2, 599);
  EXPECT_EQ(g.ctx->boxes[1].y2, 298);
  EXPECT_EQ(g.st().view_image.w, 384);
  EXPECT_EQ(g.st().view_image.h, 320);
  EXPECT_EQ(g.st().pad_mode, 0xFFFFFFFFu);
  EXPECT_EQ(g.st().loaded_page, -1);

  // Another third-generation game has no state; every try function answers
  // "not handled" without reading an operand.
  Game other({empty_page()}, {}, 50);
  ASSERT_TRUE(other.ctx);
  EXPECT_FALSE(other.ctx->tarlow_vesk);
  other.run_page(page_of([](PageAsm& a) { cmd(a, 'B', {1, 2}); }));
  other.ctx->scenario.jump(3);
  for (auto f : {tarlow_vesk_try_cmd_b, tarlow_vesk_try_cmd_i, tarlow_vesk_try_cmd_j, tarlow_vesk_try_cmd_k,
                 tarlow_vesk_try_cmd_l, tarlow_vesk_try_cmd_n, tarlow_vesk_try_cmd_p, tarlow_vesk_try_cmd_q,
                 tarlow_vesk_try_cmd_t, tarlow_vesk_try_cmd_w, tarlow_vesk_try_cmd_y, tarlow_vesk_try_cmd_z}) {
    auto r = f(*other.ctx, other.host);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(*r);
    EXPECT_EQ(other.ctx->scenario.addr, 3u);
  }
}

// The state stays in its member while a command runs.
TEST(TarlowVeskState, StaysInPlaceDuringTheWaitHook) {
  Game g({page_of([](PageAsm& a) { a.wait_key(); })});
  ASSERT_TRUE(g.ctx);
  bool seen_absent = false;
  size_t presents = 0;
  g.host.on_present = [&](fixtures::FakeHost&) {
    ++presents;
    if (!g.ctx->tarlow_vesk) seen_absent = true;
  };
  g.host.keys = {{0, 0}, {50, 0x10}, {100, 0}};
  g.steps(1);
  EXPECT_GT(presents, 0u);
  EXPECT_FALSE(seen_absent);
  EXPECT_EQ(g.ctx->custom_wait_mark, 1);
  EXPECT_EQ(g.st().redraw, 1);
  // The record follows the xorshift state from the seed 77.
  uint32_t s = 77;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 15;
  const uint32_t r = s & 0xFFFF;
  const int record = r < 1967 ? int(r * 100 / 65536 + 1) : 0;
  EXPECT_EQ(g.ctx->custom_wait_mark_glyph, fixtures::tarlow_wait_mark(record));

  g.st().fixed_marks = 1;
  g.run_page(page_of([](PageAsm& a) { a.wait_key(); }));
  g.host.keys.push_back({g.host.clock + 20, 0x10});
  g.host.keys.push_back({g.host.clock + 60, 0});
  g.steps(1);
  EXPECT_EQ(g.ctx->custom_wait_mark, 0);
  EXPECT_EQ(g.ctx->custom_wait_mark_glyph, (std::array<uint8_t, 32>{}));
}

// ---- Cell commands -----------------------------------------------------------------

TEST(TarlowVeskCells, BNTWZ) {
  Game g({empty_page()});
  ASSERT_TRUE(g.ctx);
  auto run = [&](const std::function<void(PageAsm&)>& body, size_t n) {
    g.run_page(page_of(body));
    g.steps(n);
  };
  // B with V3 = 0x1FF stores tile 0xFF; the attribute lands in bits 8..12.
  g.var(1) = 1, g.var(2) = 1, g.var(3) = 0x1FF, g.var(4) = 0x25;
  run([](PageAsm& a) { cmd(a, 'B', {150, 0}); }, 1);
  EXPECT_EQ(g.st().cells[150], uint16_t(1 << 14 | 1 << 13 | 5 << 8 | 0xFF));
  // N answers the low five bits of the tile, not the attribute.
  g.var(1) = 0, g.var(2) = 0, g.var(3) = 0x23, g.var(4) = 5;
  run([](PageAsm& a) { cmd(a, 'B', {3, 4}); cmd(a, 'N', {3, 4}); }, 2);
  EXPECT_EQ(g.var(3), 0x23);
  EXPECT_EQ(g.var(4), 3);
  // Overlay B wins over overlay A.
  run([](PageAsm& a) { cmd(a, 'W', {5, 5, 7}); cmd(a, 'Z', {5, 5, 9}); cmd(a, 'N', {5, 5}); }, 3);
  EXPECT_EQ(g.var(1), 1);
  EXPECT_EQ(g.var(3), 7);
  EXPECT_EQ(g.var(4), 64);
  run([](PageAsm& a) { cmd(a, 'W', {5, 5, 255}); cmd(a, 'N', {5, 5}); }, 2);
  EXPECT_EQ(g.var(3), 9);
  EXPECT_EQ(g.var(4), 32);
  // W 254 clears all of overlay B, (0, 0) included.
  run([](PageAsm& a) { cmd(a, 'W', {0, 0, 3}); cmd(a, 'W', {9, 9, 4}); cmd(a, 'W', {0, 0, 254}); }, 3);
  EXPECT_EQ(g.st().overlay_b[0], 0xFF);
  EXPECT_EQ(g.st().overlay_b[909], 0xFF);
  // T toggles the two frames of a direction; 255 hides, 9..254 give 0.
  g.st().facing = 255;
  run([](PageAsm& a) { cmd(a, 'T', {7, 8, 8}); }, 1);
  EXPECT_EQ(g.st().facing, 6);
  run([](PageAsm& a) { cmd(a, 'T', {7, 8, 8}); }, 1);
  EXPECT_EQ(g.st().facing, 7);
  EXPECT_EQ(g.st().pos_x, 7);
  EXPECT_EQ(g.st().pos_y, 8);
  run([](PageAsm& a) { cmd(a, 'T', {1, 1, 2}); }, 1);
  EXPECT_EQ(g.st().facing, 2);
  run([](PageAsm& a) { cmd(a, 'T', {1, 1, 100}); }, 1);
  EXPECT_EQ(g.st().facing, 0);
  // Out of range cells only warn; P sets the text colour.
  g.var(3) = 1;
  run([](PageAsm& a) { cmd(a, 'B', {0, 100}); cmd(a, 'N', {60000, 60000}); cmd(a, 'P', {0x10C}); }, 3);
  ASSERT_GE(g.ctx->warnings.size(), 1u);
  EXPECT_EQ(g.ctx->warnings[0], "map cell (0,100) is out of range");
  EXPECT_EQ(g.ctx->text_colour, 0x0C);
}

TEST(TarlowVeskCells, SelectMapLoadsOnceAndFailsCleanly) {
  Game g({empty_page()});
  ASSERT_TRUE(g.ctx);
  TarlowVeskState& st = g.st();
  ASSERT_TRUE(tarlow_vesk_select_map(st, *g.ctx, 1));
  EXPECT_EQ(st.loaded_page, 1);
  EXPECT_EQ(st.cells[50 + 100 * 3], fixtures::tarlow_map_cell(1, 50, 3));
  st.overlay_a[4] = 3;
  st.cells[4] = 0x1234;
  ASSERT_TRUE(tarlow_vesk_select_map(st, *g.ctx, 1));
  EXPECT_EQ(st.cells[4], 0x1234) << "the same page is not read again";
  EXPECT_EQ(st.overlay_a[4], 0xFF) << "but the overlays are cleared";
  auto r = tarlow_vesk_select_map(st, *g.ctx, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "AMAP page 3 is missing or too short (256 bytes)");
  EXPECT_EQ(st.loaded_page, 1);
  r = tarlow_vesk_load_amap_page(st, *g.ctx->fs, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "AMAP page 0 is missing or too short (0 bytes)");
  st.map_blocks[7].fill(1);
  ASSERT_TRUE(tarlow_vesk_select_map(st, *g.ctx, 255));
  EXPECT_EQ(st.map_blocks[7][3], 0);
  EXPECT_EQ(st.map_number, 255u);
  EXPECT_EQ(&tarlow_vesk_current_map_block(st), &st.map_blocks[60]);
}

// ---- Path search against a plain breadth-first search ------------------------------------

// Shortest number of steps from s to t over passable cells (the target too),
// or -1.
int reference_steps(const TarlowVeskState& st, int s, int t) {
  std::vector<int> dist(10000, -1);
  std::deque<int> q{s};
  dist[size_t(s)] = 0;
  while (!q.empty()) {
    const int g = q.front();
    q.pop_front();
    const int x = g % 100, y = g / 100;
    const int nb[4][2] = {{x, y - 1}, {x, y + 1}, {x - 1, y}, {x + 1, y}};
    for (const auto& n : nb) {
      if (n[0] < 0 || n[0] > 99 || n[1] < 0 || n[1] > 99) continue;
      const int i = n[0] + 100 * n[1];
      if (dist[size_t(i)] >= 0 || !tarlow_vesk_cell_passable(st, uint32_t(i))) continue;
      dist[size_t(i)] = dist[size_t(g)] + 1;
      q.push_back(i);
    }
  }
  return dist[size_t(t)];
}

bool adjacent(int a, int b) {
  const int ax = a % 100, ay = a / 100, bx = b % 100, by = b / 100;
  return std::abs(ax - bx) + std::abs(ay - by) == 1;
}

void check_path(TarlowVeskState& st, int sx, int sy, int tx, int ty) {
  SCOPED_TRACE("from (" + std::to_string(sx) + "," + std::to_string(sy) + ") to (" + std::to_string(tx) + "," +
               std::to_string(ty) + ")");
  st.pos_x = uint16_t(sx);
  st.pos_y = uint16_t(sy);
  const int s = sx + 100 * sy, t = tx + 100 * ty;
  const int steps = reference_steps(st, s, t);
  const bool expect = steps >= 1 && steps <= 20;
  ASSERT_EQ(tarlow_vesk_find_path(st, uint32_t(tx), uint32_t(ty)), expect);
  if (!expect) {
    EXPECT_TRUE(st.path.empty());
    return;
  }
  ASSERT_EQ(st.path.size(), size_t(steps));
  EXPECT_EQ(st.path.front(), t);
  EXPECT_TRUE(adjacent(st.path.back(), s));
  for (size_t i = 0; i + 1 < st.path.size(); ++i) EXPECT_TRUE(adjacent(st.path[i], st.path[i + 1])) << i;
  for (uint16_t c : st.path) EXPECT_TRUE(tarlow_vesk_cell_passable(st, c));
}

TEST(TarlowVeskPath, CasesAgainstReference) {
  TarlowVeskState st;
  // An open grid: 20 steps found, 21 not, the own cell never.
  check_path(st, 10, 10, 30, 10);
  check_path(st, 10, 10, 31, 10);
  check_path(st, 10, 10, 20, 20);
  check_path(st, 10, 10, 10, 10);
  st.pos_x = 10, st.pos_y = 10;
  EXPECT_FALSE(tarlow_vesk_find_path(st, 100, 0));
  // A blocked or occupied target is never reached.
  st.cells[12 + 100 * 10] = 0x2000;
  check_path(st, 10, 10, 12, 10);
  st.overlay_b[14 + 100 * 10] = 3;
  check_path(st, 10, 10, 14, 10);
  // Edges: walks along rows 0 and 99 and columns 0 and 99 never leave the
  // grid or wrap into the next row.
  TarlowVeskState edge;
  check_path(edge, 0, 0, 0, 15);
  check_path(edge, 5, 99, 0, 99);
  check_path(edge, 99, 95, 99, 80);
  check_path(edge, 90, 99, 99, 99);
  check_path(edge, 0, 50, 0, 60);
  check_path(edge, 99, 0, 85, 0);
  // Walls along the edge columns force detours that would wrap.
  for (int y = 0; y < 99; ++y) edge.cells[size_t(1 + 100 * y)] = 0x2000;
  check_path(edge, 0, 90, 0, 80);
  check_path(edge, 0, 99, 5, 99);
  for (int y = 1; y < 100; ++y) edge.cells[size_t(98 + 100 * y)] = 0x2000;
  check_path(edge, 99, 99, 99, 90);
  check_path(edge, 99, 5, 97, 5);
}

TEST(TarlowVeskPath, RandomGridsAgainstReference) {
  std::mt19937 rng(5);
  for (int round = 0; round < 30; ++round) {
    TarlowVeskState st;
    for (int i = 0; i < 10000; ++i) {
      const uint32_t r = rng() % 100;
      if (r < 25) st.cells[size_t(i)] = 0x2000;
      else if (r < 28) st.overlay_a[size_t(i)] = 1;
    }
    for (int k = 0; k < 20; ++k) {
      const bool edge = k % 2 == 0;
      const int sx = edge ? (rng() % 2) * 99 : int(rng() % 100), sy = int(rng() % 100);
      const int tx = std::clamp(sx + int(rng() % 21) - 10, 0, 99), ty = std::clamp(sy + int(rng() % 21) - 10, 0, 99);
      check_path(st, sx, sy, tx, ty);
    }
  }
}

// ---- Pad filter ------------------------------------------------------------------------

struct PadCase {
  const char* name;
  uint8_t pressed;
  uint32_t keys;
  int px, py;
  uint32_t answer;
};

TEST(TarlowVeskPad, Filter) {
  Game g({empty_page()});
  ASSERT_TRUE(g.ctx);
  TarlowVeskState& st = g.st();
  st.cells[4 + 100 * 5] = 0x2000;  // left of (5, 5) is blocked
  const PadCase cases[] = {
      {"single direction", 1, 4, 5, 5, 4},
      {"nothing held", 1, 0x10, 5, 5, 0x10},
      {"up held, left added, left passable", 1, 5, 6, 5, 4},
      {"up held, left added, left blocked", 1, 5, 5, 5, 1},
      {"upper bits kept", 1, 0x45, 6, 5, 0x44},
      {"left off the grid at column 0", 1, 5, 0, 5, 1},
      {"up off the grid at row 0", 4, 5, 3, 0, 4},
      {"right off the grid at column 99", 2, 10, 99, 5, 2},
      {"two new directions stay", 1, 13, 5, 5, 13},
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE(c.name);
    st.pad_pressed = c.pressed;
    st.pos_x = uint16_t(c.px);
    st.pos_y = uint16_t(c.py);
    EXPECT_EQ(tarlow_vesk_pad_filter(st, *g.ctx, c.keys), c.answer);
  }
}

// ---- Slot panel and transfer panel ----------------------------------------------------------

TEST(TarlowVeskPanels, SlotMarksAndChoices) {
  Game g({empty_page()});
  ASSERT_TRUE(g.ctx);
  g.run_page(page_of([](PageAsm& a) { cmd(a, 'I', {1, 3, 255}); cmd(a, 'I', {1, 2, 5}); cmd(a, 'I', {1, 9, 64}); }));
  g.steps(3);
  EXPECT_EQ(g.st().slots[0], 3);
  EXPECT_EQ(g.st().slots[4], 2);
  EXPECT_EQ(g.st().slots[62], 3);

  struct Choice {
    const char* name;
    uint32_t form;
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    uint16_t v0;
  };
  const Choice choices[] = {
      {"narrow, confirm at once", 1, {{0, 0x10}}, 1},
      {"narrow, right right down", 1, {{0, 8}, {40, 0}, {80, 8}, {120, 0}, {160, 2}, {200, 0}, {240, 0x10}}, 10},
      {"wide, down right", 2, {{0, 2}, {40, 0}, {80, 8}, {120, 0}, {160, 0x10}}, 4},
      {"cancel", 1, {{0, 0x20}}, 80},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.name);
    Game h({empty_page()});
    h.run_page(page_of([&](PageAsm& a) { cmd(a, 'I', {2, c.form, fixtures::kTarlowSlotCg}); }));
    h.host.keys = c.keys;
    for (auto& k : h.host.keys) k.first += 1;  // after the first poll
    h.host.keys.insert(h.host.keys.begin(), {0, 0});
    h.host.keys.push_back({h.host.keys.back().first + 40, 0});
    h.steps(1);
    EXPECT_EQ(h.var(0), c.v0);
  }
  // A click on a cell while the icon is hidden picks that cell.
  Game click({empty_page()});
  click.run_page(page_of([](PageAsm& a) { cmd(a, 'I', {2, 1, fixtures::kTarlowSlotCg}); }));
  click.host.pointer = {{0, {392, 23}}, {30, {376 + 32 * 3 + 5, 7 + 32 * 2 + 5}}};
  click.host.buttons = {{0, {}}, {60, {true, false}}, {100, {}}};
  click.steps(1);
  EXPECT_EQ(click.var(0), 3 * 1 + 2 * 7 + 1);
  EXPECT_EQ(click.st().cursor_x[0], 376u + 32 * 3 + 16);
  // Quitting before it starts leaves 80.
  Game quit({empty_page()});
  quit.run_page(page_of([](PageAsm& a) { cmd(a, 'I', {2, 1, fixtures::kTarlowSlotCg}); }));
  quit.ctx->quit = true;
  quit.steps(1);
  EXPECT_EQ(quit.var(0), 80);
}

TEST(TarlowVeskPanels, TransferArithmetic) {
  struct Case {
    uint16_t v60, v61, v62;
    int32_t amount;
    uint16_t e60, e62;
  };
  const Case cases[] = {
      {50, 100, 30, 10, 60, 20},     // +10
      {50, 100, 5, 100, 55, 0},      // limited by V62
      {95, 100, 30, 10, 100, 25},    // limited by V61
      {50, 100, 30, -100, 1, 79},    // everything out: 1 stays, taken from V62
      {1, 100, 0, -1, 1, 0},         // V62 at 0 does not wrap
      {120, 100, 30, 10, 100, 50},   // V60 above V61: brought down to V61
      {0, 0, 0, 1, 1, 0},            // never 0
      {10, 100, 65530, -10, 1, 65535},  // V62 saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.v60) + " " + std::to_string(c.amount));
    Game g({empty_page()});
    g.var(60) = c.v60, g.var(61) = c.v61, g.var(62) = c.v62;
    tarlow_vesk_transfer_move(*g.ctx, c.amount);
    EXPECT_EQ(g.var(60), c.e60);
    EXPECT_EQ(g.var(62), c.e62);
    EXPECT_EQ(g.var(59), c.e60);
  }
}

// ---- K ---------------------------------------------------------------------------------

TEST(TarlowVeskPad, KModes) {
  Game g({empty_page()});
  ASSERT_TRUE(g.ctx);
  g.host.keys = {{0, 0}, {40, 0x10}, {80, 0}};
  g.run_page(page_of([](PageAsm& a) { a.u8('K').u8(2); }));
  g.steps(1);
  EXPECT_EQ(g.var(1), 1) << "mode 2 starts on up";
  EXPECT_EQ(g.st().pad_offset, 264u);
  g.st().pad_pressed = 4;
  g.host.keys = {{g.host.clock, 0}, {g.host.clock + 40, 0x10}, {g.host.clock + 80, 0}};
  g.run_page(page_of([](PageAsm& a) { a.u8('K').u8(2); }));
  g.steps(1);
  EXPECT_EQ(g.var(1), 4) << "a second K 2 keeps the pressed direction";

  // Walking with a path from a click: the next step at once, no input read.
  g.st().pos_x = 10, g.st().pos_y = 10;
  ASSERT_TRUE(tarlow_vesk_find_path(g.st(), 10, 13));
  const size_t polls = g.host.polls;
  g.run_page(page_of([](PageAsm& a) { a.u8('K').u8(1); }));
  g.st().skip_release_wait = 1;
  g.steps(1);
  EXPECT_EQ(g.var(1), 2);
  EXPECT_EQ(g.st().path.size(), 2u);
  EXPECT_EQ(g.st().skip_release_wait, 1);
  EXPECT_EQ(g.host.polls, polls);

  // Keys in walking mode; a byte past the end of the page reads as mode 0,
  // which warns and behaves as mode 2.
  g.st().path.clear();
  g.host.keys = {{g.host.clock, 0}, {g.host.clock + 40, 8}, {g.host.clock + 80, 0}};
  g.run_page(page_of([](PageAsm& a) { a.u8('K').u8(1); }));
  g.steps(1);
  EXPECT_EQ(g.var(1), 8);
  EXPECT_EQ(g.st().pad_last, 8);
  Bytes tail = page_of([](PageAsm&) {});
  tail.push_back('K');
  g.host.keys = {{g.host.clock, 0}, {g.host.clock + 40, 0x20}, {g.host.clock + 80, 0}};
  g.run_page(tail);
  g.steps(1);
  EXPECT_EQ(g.var(1), 32);
  EXPECT_EQ(g.ctx->warnings.back(), "K 0: unsupported mode");
}

// ---- Y sub-commands ---------------------------------------------------------------------

TEST(TarlowVeskY, EdgeCases) {
  Game g({empty_page()});
  ASSERT_TRUE(g.ctx);
  auto y = [&](uint16_t n, uint16_t v) {
    VmResult r = tarlow_vesk_y_subcommand(g.st(), *g.ctx, g.host, n, v);
    EXPECT_TRUE(r.has_value()) << r.error().message;
  };
  y(14, 0);
  EXPECT_EQ(g.ctx->text_delay_ms, 0u);
  y(14, 7);
  EXPECT_EQ(g.ctx->text_delay_ms, 110u);
  y(14, 1);
  EXPECT_EQ(g.ctx->text_delay_ms, 10u);
  y(13, 2);
  EXPECT_EQ(g.ctx->text_delay_ms, 30u);
  y(13, 1);
  EXPECT_EQ(g.ctx->text_delay_ms, 0u);
  y(20, 2);
  EXPECT_EQ(g.var(0), 0) << "no playlist";
  y(20, 5);
  EXPECT_EQ(g.var(0), 1);

  g.ctx->current_menu_window = 3;
  y(25, 1);
  EXPECT_EQ(g.st().fixed_marks, 1);
  EXPECT_EQ(g.ctx->current_window, 2);
  EXPECT_FALSE(g.ctx->windows[1].frame);
  EXPECT_FALSE(g.ctx->menu_windows[2].frame);
  y(25, 0);
  EXPECT_EQ(g.ctx->current_window, 1);
  EXPECT_TRUE(g.ctx->windows[0].frame);
  EXPECT_TRUE(g.ctx->menu_windows[2].frame);
  g.st().fixed_marks = 1;
  y(25, 9);
  EXPECT_EQ(g.st().fixed_marks, 0);
  EXPECT_EQ(g.ctx->current_window, 1);
  y(26, 7);
  EXPECT_EQ(g.ctx->current_menu_window, 3);
  EXPECT_FALSE(g.ctx->menu_windows[2].frame);
  y(26, 0);
  EXPECT_EQ(g.ctx->current_menu_window, 1);
  EXPECT_TRUE(g.ctx->menu_windows[0].frame);

  // CG slots: 0 empties without a load; a missing CG keeps the old one.
  y(50, fixtures::kTarlowFigureCg);
  ASSERT_TRUE(g.st().sprite_cg);
  auto bad = tarlow_vesk_y_subcommand(g.st(), *g.ctx, g.host, 51, 99);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "map resource error: CG page 99 not available");
  EXPECT_EQ(g.st().cg_numbers[1], 99u);
  y(50, 0);
  EXPECT_FALSE(g.st().sprite_cg);
  y(52, fixtures::kTarlowSheetCg[1]);
  ASSERT_TRUE(g.st().tile_cgs[1]);
  EXPECT_EQ(g.st().tile_cgs[1]->transparent_colour, 7);

  // Settings.
  y(56, 0);
  EXPECT_EQ(g.st().tiles_visible, 0);
  EXPECT_EQ(g.st().show_unmarked, 0);
  y(57, 0);
  EXPECT_EQ(g.st().minimap_on, 0);
  EXPECT_EQ(g.st().blink_on, 0);
  y(58, 0x133);
  EXPECT_EQ(g.st().fill_tile, 0x33);
  g.st().map_number = 70;
  y(59, 1);
  EXPECT_EQ(g.st().map_blocks[60][1399], 0xFF);
  y(118, 33);
  y(119, 44);
  EXPECT_EQ(g.ctx->text_x, 33);
  EXPECT_EQ(g.ctx->text_y, 44);
  y(9, 1);
  EXPECT_EQ(g.sound->cd_track_map()[1], 1);
  EXPECT_EQ(g.sound->cd_track_map()[99], 99);
  y(9, 0);
  EXPECT_EQ(g.sound->cd_track_map()[42], 0);

  // Y 83 empties a mixed call stack.
  g.ctx->scenario.stack = {{FrameKind::Label, 0, 5}, {FrameKind::Page, 1, 7}, {FrameKind::Label, 1, 9}};
  y(83, 0);
  EXPECT_TRUE(g.ctx->scenario.stack.empty());

  // Unknown numbers: one log line, not an unimplemented-command count.
  g.ctx->scenario.page = 12;
  g.ctx->scenario.cmd_addr = 0x345;
  y(200, 3);
  ASSERT_FALSE(g.host.logs.empty());
  EXPECT_EQ(g.host.logs.back(), "Unimplemented command at 12:0345 Y 200,3:");
  EXPECT_TRUE(g.ctx->unimplemented.empty());
  // Y 82 outside the saved area warns.
  y(82, 800);
  EXPECT_EQ(g.ctx->warnings.back(), "Y 82: variable 800 is outside the saved area");
  // Passed-on numbers reach the generic set.
  y(240, 1);
  EXPECT_TRUE(g.ctx->half_width_text);
}

TEST(TarlowVeskY, StaffRollWithoutDataDoesNothing) {
  fixtures::TarlowGameOptions o;
  o.write_com = false;
  Game g({empty_page()}, o);
  ASSERT_TRUE(g.ctx);
  fill_rect(*g.ctx->graphics, 1, 160, 0, 471, 399, 9);
  ASSERT_TRUE(tarlow_vesk_y_subcommand(g.st(), *g.ctx, g.host, 81, 0));
  EXPECT_EQ(get_pixel(*g.ctx->graphics, 1, 200, 100), 9);
  EXPECT_TRUE(g.host.presents.empty());
}

// The roll's scroll steps before group `group` begins to scroll: the
// title's and those of the groups before it (all of them for the count).
uint32_t staff_steps_before(size_t group) {
  uint32_t steps = kTarlowStaffTitleSteps;
  for (size_t k = 0; k < group; ++k) steps += uint32_t(kTarlowStaffGroups[k].steps);
  return steps;
}

TEST(TarlowVeskY, StaffRollRunsToTheEnd) {
  Game g({empty_page()});
  ASSERT_TRUE(g.ctx);
  g.host.keys = {{0, 0x40}};  // a held key speeds every scroll step to 16 ms
  ASSERT_TRUE(tarlow_vesk_y_subcommand(g.st(), *g.ctx, g.host, 81, 0));
  const uint32_t steps = staff_steps_before(kTarlowStaffGroups.size());
  EXPECT_GE(g.host.clock, 16 * steps);
  EXPECT_LT(g.host.clock, 18 * steps);
  EXPECT_EQ(g.ctx->text_size, 16);
  EXPECT_EQ(get_pixel(*g.ctx->graphics, 0, 300, 315), 0);
}

// The text that layer 1's overlays spell on one row, left to right, with
// full-width forms (as text drawn with the half-width flag off has them)
// read as their ASCII letters.
std::string layer1_row_text(const Graphics& g, int32_t y) {
  std::vector<TextOverlay> row;
  for (const TextOverlay& o : g.overlays[1]) {
    if (o.y <= y && y < o.y + o.h) row.push_back(o);
  }
  std::sort(row.begin(), row.end(), [](const TextOverlay& a, const TextOverlay& b) { return a.x < b.x; });
  std::string text;
  for (const TextOverlay& o : row) {
    const int32_t cp = o.code_point;
    text += char(cp >= 0xFF01 && cp <= 0xFF5E ? cp - 0xFEE0 : cp);
  }
  return text;
}

// A quit during the title's scroll still lets the first group be drawn;
// its scroll then ends at once and the roll stops there.
TEST(TarlowVeskY, StaffRollQuitDuringTheTitleDrawsTheFirstGroupAndStops) {
  Game g({empty_page()});
  ASSERT_TRUE(g.ctx);
  g.host.events.push_back({500, HostEvent::quit(0)});
  ASSERT_TRUE(tarlow_vesk_y_subcommand(g.st(), *g.ctx, g.host, 81, 0));
  EXPECT_TRUE(g.ctx->quit);
  const Graphics& gr = *g.ctx->graphics;
  // Entry 3, the first with text, is at (8 * 23, 72 + 18 + 2 + 18).
  EXPECT_EQ(layer1_row_text(gr, 115).substr(0, 5), "NAME3");
  EXPECT_EQ(layer1_row_text(gr, 77), "");  // the title was cleared away
  EXPECT_LT(g.host.clock, 500u + 200u);    // no group scrolled after the quit
  EXPECT_EQ(g.ctx->text_size, 16);
}

// A quit during a group's scroll ends that scroll at once and the roll with
// it: the group stays on layer 1 and no later group is drawn.
TEST(TarlowVeskY, StaffRollQuitDuringAGroupStopsAfterThatGroup) {
  for (size_t group : {0, 1, 6}) {
    SCOPED_TRACE(group);
    const TarlowStaffGroup& shown = kTarlowStaffGroups[group];
    const uint32_t first_step = staff_steps_before(group);
    uint32_t first_entry = 0;
    for (size_t k = 0; k < group; ++k) first_entry += uint32_t(kTarlowStaffGroups[k].entries);
    // A held key makes each scroll step take 16 to 18 ms: the quit comes
    // between the latest start of the group's scroll and its earliest end.
    const uint32_t quit_at = (18 * first_step + 16 * (first_step + uint32_t(shown.steps))) / 2;
    Game g({empty_page()});
    ASSERT_TRUE(g.ctx);
    g.host.keys = {{0, 0x40}};
    g.host.events.push_back({quit_at, HostEvent::quit(0)});
    ASSERT_TRUE(tarlow_vesk_y_subcommand(g.st(), *g.ctx, g.host, 81, 0));
    EXPECT_TRUE(g.ctx->quit);
    const Graphics& gr = *g.ctx->graphics;
    // The group's first entry with text at y 110, its last at 110 + 18 (n - 4).
    EXPECT_EQ(layer1_row_text(gr, 115), "NAME" + std::to_string(first_entry + 3));
    const uint32_t last = first_entry + uint32_t(shown.entries) - 1;
    EXPECT_EQ(layer1_row_text(gr, 115 + 18 * (shown.entries - 4)), "NAME" + std::to_string(last));
    EXPECT_LT(g.host.clock, quit_at + 200u);  // the scroll ended at the quit
    EXPECT_EQ(g.ctx->text_size, 16);
  }
}

// Layer 0's scroll window: rows 314 to 387, x 160 to 471. Scroll step i
// copies rows i to i + 73 of layer 1 there, then blanks four rows of it.
constexpr int32_t kWindowTop = 314, kWindowRows = 74, kWindowLeft = 160, kWindowWidth = 312;

// Rows top to top + 73 of a layer, x 160 to 471.
std::vector<uint8_t> window_rows(const std::vector<uint8_t>& layer, int32_t top) {
  std::vector<uint8_t> rows;
  for (int32_t y = top; y < top + kWindowRows; ++y) {
    const auto row = layer.begin() + ptrdiff_t(y) * kLayerWidth + kWindowLeft;
    rows.insert(rows.end(), row, row + kWindowWidth);
  }
  return rows;
}

// The steps of a scroll of `steps` over `source` whose picture layer 0's
// window shows.
std::vector<int32_t> steps_shown(const std::vector<uint8_t>& layer0, const std::vector<uint8_t>& source,
                                 int32_t steps) {
  const std::vector<uint8_t> shown = window_rows(layer0, kWindowTop);
  std::vector<int32_t> found;
  for (int32_t i = 0; i < steps; ++i) {
    std::vector<uint8_t> rows = window_rows(source, i);
    for (int32_t y : {315, 317, 384, 386}) {
      std::fill_n(rows.begin() + ptrdiff_t(y - kWindowTop) * kWindowWidth, kWindowWidth, uint8_t(0));
    }
    if (rows == shown) found.push_back(i);
  }
  return found;
}

// A quit during a scroll stops the rows of layer 0 at the step that saw it,
// not at the scroll's last step, and nothing scrolls after it (a quit in the
// title's scroll leaves the first group's scroll nothing to do). A held key
// makes every step one 16 ms frame, so the quit lands on a known step.
TEST(TarlowVeskY, StaffRollQuitLeavesTheRowsWhereTheScrollWas) {
  for (int group : {-1, 0, 1, 6}) {  // -1: the title
    SCOPED_TRACE(group);
    // The scroll's first step in the roll, and its number of steps.
    const int32_t start = group < 0 ? 0 : int32_t(staff_steps_before(size_t(group)));
    const int32_t steps = group < 0 ? kTarlowStaffTitleSteps : kTarlowStaffGroups[size_t(group)].steps;
    const int32_t at = steps / 3;  // the scroll's step whose poll sees the quit
    Game g({empty_page()});
    ASSERT_TRUE(g.ctx);
    g.host.keys = {{0, 0x40}};
    g.host.events.push_back({uint32_t(16 * (start + at) - 8), HostEvent::quit(0)});
    // Layer 1 as the scroll reads it, kept at each frame before the quit (the
    // title's is gone once the first group is drawn).
    std::vector<uint8_t> source;
    g.host.on_present = [&](fixtures::FakeHost&) {
      if (!g.ctx->quit) source = g.ctx->graphics->layers[1];
    };
    ASSERT_TRUE(tarlow_vesk_y_subcommand(g.st(), *g.ctx, g.host, 81, 0));
    ASSERT_TRUE(g.ctx->quit);
    ASSERT_EQ(source.size(), size_t(kLayerSize));
    EXPECT_EQ(steps_shown(g.ctx->graphics->layers[0], source, steps), std::vector<int32_t>{at});
    EXPECT_EQ(g.host.clock, uint32_t(16 * (start + at)));
  }
}

}  // namespace
