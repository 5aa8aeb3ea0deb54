// The kovent2 grid searches: reach, ring counts, the move planner (D), the
// memoised route builder against a plain recursive reference, and the cell
// choice B.
#include <random>

#include "kv2_game.h"

using namespace kv2test;

namespace {

// One grid object: its cell, value and side, as W places it or as the tests push it straight into
// the list.
struct Unit {
  uint16_t x, y;
  uint8_t value, side;
};

// use_grid_list is set to 1 so the searches read these units.
std::unique_ptr<Kovent2State> grid(const std::vector<Unit>& units) {
  auto st = std::make_unique<Kovent2State>();
  for (const Unit& u : units) st->grid_objects.push_back(Kovent2Object{u.x, u.y, u.value, u.side});
  st->use_grid_list = 1;
  return st;
}

// The reach bitmap as 6 rows of 11 characters.
std::vector<std::string> reach_rows(const Kovent2State& st) {
  std::vector<std::string> rows;
  for (int y = 1; y <= 6; ++y) {
    std::string r;
    for (int x = 1; x <= 11; ++x) r += kovent2_reach_bit(st, x, y) ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

// Clears the reach bitmap before the search, sets range to n and passes a Kovent2Best filled with
// -1.
void fill(Kovent2State& st, int n, int x, int y) {
  st.reach.fill(0);
  st.range = uint16_t(n);
  Kovent2Best best;
  best.fill(-1);
  kovent2_search_reach(st, n, x, y, false, best);
}

// W a,b,c,d places unit c of side d at (a, b) on list B.
PageAsm& unit(PageAsm& p, const Unit& u) { return p.cmd('W', {u.x, u.y, u.value, u.side}); }

}  // namespace

// The reach is cells within n steps in the four directions, stopping at cells that hold units. The
// start cell is always marked, even when it holds a unit. With the wall at x 3 over rows 1 to 5,
// reaching the gap at (3, 6) from (1, 1) would take 7 steps, more than the range 4. With
// ignore_blocking, the units at (2, 1) and (1, 2) are reached. A start off the grid marks nothing.
TEST(Kovent2Reach, Fills) {
  struct Case {
    const char* name;
    std::vector<Unit> units;
    int n, x, y;
    bool ignore;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"range 0", {}, 0, 4, 3, false,
       {"...........", "...........", "...#.......", "...........", "...........", "..........."}},
      {"diamond of 2", {}, 2, 4, 3, false,
       {"...#.......", "..###......", ".#####.....", "..###......", "...#.......", "..........."}},
      {"surrounded",
       {{4, 3, 1, 0}, {3, 3, 2, 0}, {5, 3, 3, 0}, {4, 2, 4, 1}, {4, 4, 5, 1}}, 5, 4, 3, false,
       {"...........", "...........", "...#.......", "...........", "...........", "..........."}},
      {"blocked wall with a gap",
       {{3, 1, 1, 0}, {3, 2, 2, 0}, {3, 3, 3, 0}, {3, 4, 4, 0}, {3, 5, 5, 0}}, 4, 1, 1, false,
       {"##.........", "##.........", "##.........", "##.........", "#..........", "..........."}},
      {"units ignored", {{2, 1, 1, 0}, {1, 2, 2, 0}}, 1, 1, 1, true,
       {"##.........", "#..........", "...........", "...........", "...........", "..........."}},
      {"corner clip", {}, 1, 11, 6, false,
       {"...........", "...........", "...........", "...........", "..........#", ".........##"}},
      {"outside the grid", {}, 3, 12, 3, false,
       {"...........", "...........", "...........", "...........", "...........", "..........."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = grid(c.units);
    // Set before fill because the search reads it.
    st->ignore_blocking = c.ignore;
    fill(*st, c.n, c.x, c.y);
    EXPECT_EQ(reach_rows(*st), c.want);
  }
}

// D mode 1 counts side-0 units and mode 3 side-1 units at exactly |dx| + |dy| = r from (6, 3),
// whatever stands between. For example (6, 1) counts despite (6, 2). Results go to 50 to 52: the
// count, then the cell of the v-th counted unit, or 0, 0 when there is none. D also leaves range
// at r and ignore_blocking at 0.
TEST(Kovent2Reach, CountRingThroughD) {
  const std::vector<Unit> units = {{6, 3, 1, 0}, {6, 1, 2, 0}, {8, 3, 3, 0}, {4, 4, 4, 1},
                                   {7, 4, 5, 0}, {6, 4, 6, 0}, {6, 2, 7, 1}};
  struct Case {
    uint32_t mode, r, v;
    uint16_t count, tx, ty;
  };
  const Case cases[] = {
      {1, 2, 2, 3, 7, 4},  // (8,3), (7,4), (6,1) at exactly 2; (6,1) is behind a unit
      {1, 2, 9, 3, 0, 0},  // no v-th unit: no target
      {3, 3, 1, 1, 4, 4},  // the other side
      {3, 1, 1, 1, 6, 2},
      {1, 0, 1, 1, 6, 3},  // r 0: the start cell alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " r" + std::to_string(c.r));
    PageAsm p = page();
    for (const Unit& u : units) unit(p, u);
    p.cmd('D', {c.mode, 6, 3, c.r, c.v, Operand::ref(50), Operand::ref(51), Operand::ref(52)}).raw("C");
    Kv2Game g({p.build()});
    EXPECT_EQ(g.run(), std::nullopt);
    EXPECT_EQ(g.var(50), c.count);
    EXPECT_EQ(g.var(51), c.tx);
    EXPECT_EQ(g.var(52), c.ty);
    EXPECT_EQ(g.st().ignore_blocking, 0);
    EXPECT_EQ(g.st().range, c.r);
  }
  PageAsm p = page();
  for (const Unit& u : units) unit(p, u);
  p.cmd('D', {1, 6, 3, 2, 2, Operand::ref(50), Operand::ref(51), Operand::ref(52)}).raw("C");
  Kv2Game g({p.build()});
  EXPECT_EQ(g.run(), std::nullopt);
  // The log line gives the five operands and then the three results.
  EXPECT_TRUE(g.logged("D 1,6,3,2,2: [3, 7, 4]"));
}

namespace {

// D mode with x, y and p in variables 60, 61, 62 and the results in 60 to 66.
PageAsm& plan(PageAsm& p, uint32_t mode, uint32_t x, uint32_t y, uint32_t pv) {
  p.assign(60, Expr::num(x)).assign(61, Expr::num(y)).assign(62, value(pv));
  p.raw("D").expr(Expr::num(mode));
  for (uint32_t v = 60; v <= 66; ++v) ref(p, uint16_t(v));
  return p;
}

std::vector<uint16_t> results(const Kv2Game& g) {
  std::vector<uint16_t> out;
  for (size_t v = 60; v <= 66; ++v) out.push_back(g.var(v));
  return out;
}

}  // namespace

// Own unit at (5, 1), other side at (5, 3), and parameter 10003, which leaves range 3 and
// own_value 1. The target becomes (4, 3), beside the enemy. The route (5, 2), (4, 2), (4, 3) gives
// the codes down 2, left 4, down 2, with 8 for right and 1 for up as in the reference below.
TEST(Kovent2Plan, AttacksFromTheLeft) {
  PageAsm p = page();
  unit(p, {5, 1, 1, 0});
  unit(p, {5, 3, 2, 1});
  plan(p, 2, 5, 1, 10003).raw("C");
  Kv2Game g({p.build()});
  EXPECT_EQ(g.run(), std::nullopt);
  EXPECT_EQ(results(g), (std::vector<uint16_t>{2, 4, 2, 0, 0, 0, 0}));
  EXPECT_EQ(g.st().target_x, 4);
  EXPECT_EQ(g.st().target_y, 3);
  EXPECT_EQ(g.st().range, 3);
  EXPECT_EQ(g.st().own_value, 1);
  EXPECT_TRUE(g.logged("D 2,5,1,10003: [2, 4, 2, 0, 0, 0, 0]"));
  // Three route marks: the dot in colour 1 over each route cell.
  for (const auto& [cx, cy] : {std::pair{5, 2}, {4, 2}, {4, 3}}) {
    size_t ones = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) ones += g.px(32 * cx + 120 + x, 32 * cy - 16 + y) == 1;
    }
    EXPECT_GT(ones, 20u) << cx << "," << cy;
  }
}

// All four neighbours of (5, 3) hold units, so mode 0 returns seven zeros and the target is the
// unit's own cell.
TEST(Kovent2Plan, SurroundedUnitStays) {
  PageAsm p = page();
  for (const Unit& u : std::vector<Unit>{{5, 3, 1, 0}, {4, 3, 2, 0}, {6, 3, 3, 0}, {5, 2, 4, 0}, {5, 4, 5, 0}}) {
    unit(p, u);
  }
  plan(p, 0, 5, 3, 10005).raw("C");
  Kv2Game g({p.build()});
  EXPECT_EQ(g.run(), std::nullopt);
  EXPECT_EQ(results(g), (std::vector<uint16_t>(7, 0)));
  EXPECT_EQ(g.st().target_x, 5);
  EXPECT_EQ(g.st().target_y, 3);
}

// The first D from (1, 1) sees unit A and steps down towards it; the unit at (11, 6) is never
// seen. Once W takes A away, the second D still has target_a_seen set, so it does not look
// elsewhere. It returns all zeros and targets its own cell.
TEST(Kovent2Plan, SeenTargetStaysWanted) {
  PageAsm p = page();
  unit(p, {1, 1, 1, 0});
  unit(p, {1, 6, 2, 0});   // unit A
  unit(p, {11, 6, 5, 1});  // the other side, out of reach
  plan(p, 2, 1, 1, 12001);
  p.cmd('W', {1, 6, 255, 0});  // A leaves the grid
  plan(p, 2, 1, 1, 12001).raw("C");
  Kv2Game g({p.build()});
  g.run_to('D');
  ASSERT_TRUE(g.step());
  EXPECT_EQ(g.st().target_a_seen, 1);
  EXPECT_EQ(g.st().target_b_seen, 0);
  EXPECT_EQ(results(g), (std::vector<uint16_t>{2, 0, 0, 0, 0, 0, 0})) << "one step towards A";
  EXPECT_EQ(g.run(), std::nullopt);
  EXPECT_EQ(g.st().target_a_seen, 1);
  EXPECT_EQ(results(g), (std::vector<uint16_t>(7, 0))) << "A is still wanted and not there: stay";
  EXPECT_EQ(g.st().target_x, 1);
  EXPECT_EQ(g.st().target_y, 1);
}

// A parameter of 9999 has four digits, so modes 0 and 2 fail. rfind at 0 checks that the error
// starts with the message.
TEST(Kovent2Plan, ShortParameterIsAnError) {
  for (uint32_t mode : {0u, 2u}) {
    PageAsm p = page();
    plan(p, mode, 3, 3, 9999).raw("C");
    Kv2Game g({p.build()});
    const auto err = g.run();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("D " + std::to_string(mode) + ": parameter 9999 has fewer than five digits", 0), 0u) << *err;
  }
  // Modes 4 and above read seven expressions and do nothing.
  PageAsm p = page();
  p.cmd('D', {4, 1, 2, 3, 4, 5, 6, 7}).raw("C");
  Kv2Game g({p.build()});
  EXPECT_EQ(g.run(), std::nullopt);
}

namespace {

// The route builder as a plain recursion, without memory, on a copy of the
// state.
struct Reference {
  // Searches depth-first from the target back to the cursor over reach-marked cells, to depth a.
  // On reaching the cursor it stores walk_dir, the code of the move from the cursor to the cell it
  // came from. It then moves the cursor to walk_x, walk_y, that next route cell.
  Kovent2State& st;
  void step(int32_t a, int32_t x, int32_t y) {
    // A nonzero step_value ends every remaining branch, so the first hit in the order left, right,
    // up, down wins.
    if (x < 1 || x > 11 || y < 1 || y > 6 || st.step_value != 0 || !kovent2_reach_bit(st, x, y)) return;
    if (x == st.cursor_x && y == st.cursor_y) {
      st.step_value = st.walk_dir;
      st.cursor_x = st.walk_x;
      st.cursor_y = st.walk_y;
      return;
    }
    st.walk_x = x;
    st.walk_y = y;
    // At depth 0 the cell can only be checked against the cursor.
    if (a == 0) return;
    st.walk_dir = 8;
    step(a - 1, x - 1, y);
    // walk_x and walk_y are reset after each branch because the recursion overwrites them.
    st.walk_x = x, st.walk_y = y;
    st.walk_dir = 4;
    step(a - 1, x + 1, y);
    st.walk_x = x, st.walk_y = y;
    st.walk_dir = 2;
    step(a - 1, x, y - 1);
    st.walk_x = x, st.walk_y = y;
    st.walk_dir = 1;
    step(a - 1, x, y + 1);
    st.walk_x = x, st.walk_y = y;
  }
  // Runs one search for each n from range down to 1 and advances the cursor one cell per hit. The
  // first 22 codes are kept, with 0 where a search found nothing. A cell is pushed only when
  // blocking is honoured. When the selection is the target, the route is empty and the codes stay
  // zero.
  std::vector<Kovent2Cell> build() {
    std::vector<Kovent2Cell> route;
    st.cursor_x = st.walk_x = st.sel_x;
    st.cursor_y = st.walk_y = st.sel_y;
    st.route_codes.fill(0);
    if (st.sel_x == st.target_x && st.sel_y == st.target_y) return route;
    size_t j = 0;
    for (int32_t n = st.range; n >= 1; --n, ++j) {
      st.step_value = 0;
      st.walk_dir = 0;
      step(n, st.target_x, st.target_y);
      if (j < 22) st.route_codes[j] = uint8_t(st.step_value);
      if (st.step_value != 0 && !st.ignore_blocking) route.push_back(Kovent2Cell{st.cursor_x, st.cursor_y});
    }
    return route;
  }
};

}  // namespace

// 500 random grids from a fixed seed, so any failure repeats. Each cell holds a unit one time in
// four, the range is 0 to 10, and one round in five ignores blocking. Every walk field is
// compared, not just the route.
TEST(Kovent2Route, MemoisedEqualsPlainRecursion) {
  std::mt19937 rng(2026);
  size_t with_steps = 0;
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE(round);
    auto st = grid({});
    for (int y = 1; y <= 6; ++y) {
      for (int x = 1; x <= 11; ++x) {
        if (rng() % 4 == 0) st->grid_objects.push_back(Kovent2Object{uint16_t(x), uint16_t(y), uint8_t(rng() % 9), 0});
      }
    }
    const int sx = int(1 + rng() % 11), sy = int(1 + rng() % 6), n = int(rng() % 11);
    st->ignore_blocking = rng() % 5 == 0;
    fill(*st, n, sx, sy);
    st->sel_x = uint16_t(sx);
    st->sel_y = uint16_t(sy);
    st->target_x = uint16_t(1 + rng() % 11);
    st->target_y = uint16_t(1 + rng() % 6);
    // The copy is taken before kovent2_build_route, which changes the state, so both runs start
    // alike.
    auto ref = std::make_unique<Kovent2State>(*st);
    const std::vector<Kovent2Cell> got = kovent2_build_route(*st);
    const std::vector<Kovent2Cell> want = Reference{*ref}.build();
    ASSERT_EQ(got, want);
    ASSERT_EQ(st->route_codes, ref->route_codes);
    ASSERT_EQ(st->cursor_x, ref->cursor_x);
    ASSERT_EQ(st->cursor_y, ref->cursor_y);
    ASSERT_EQ(st->walk_x, ref->walk_x);
    ASSERT_EQ(st->walk_y, ref->walk_y);
    ASSERT_EQ(st->walk_dir, ref->walk_dir);
    ASSERT_EQ(st->step_value, ref->step_value);
    with_steps += st->route_codes[0] != 0;
  }
  // At least 100 rounds must produce a first step, so the comparison covers real routes.
  EXPECT_GT(with_steps, 100u) << "the grids must give routes to compare";
}

// On an empty grid with range 99, the route from (1, 1) to (11, 6) is its Manhattan length 10 + 5
// = 15. After that the cursor is on the target, so each later pass, as in the reference, hits it
// at once with walk_dir 0 and adds nothing.
TEST(Kovent2Route, LongRangeOnAnEmptyGridEnds) {
  auto st = grid({});
  st->use_grid_list = 0;
  fill(*st, 99, 1, 1);
  st->sel_x = 1;
  st->sel_y = 1;
  st->target_x = 11;
  st->target_y = 6;
  const auto route = kovent2_build_route(*st);
  ASSERT_EQ(route.size(), 15u);
  EXPECT_EQ(route.back(), (Kovent2Cell{11, 6}));
  // 10 steps right and 5 down, as the unit sees them.
  EXPECT_EQ(std::count(st->route_codes.begin(), st->route_codes.end(), 8), 10);
  EXPECT_EQ(std::count(st->route_codes.begin(), st->route_codes.end(), 2), 5);
}

// ---- B ----------------------------------------------------------------------------------------

namespace {

// With e of 100 or more, B takes two references (70 and 71) and then the numbers 1 and 2;
// otherwise it takes four references, 70 to 73.
PageAsm& choose(PageAsm& p, uint32_t x, uint32_t y, uint32_t e) {
  p.raw("B").expr(Expr::num(x)).expr(Expr::num(y)).expr(Expr::num(e));
  for (uint32_t v = 70; v < (e >= 100 ? 72u : 74u); ++v) ref(p, uint16_t(v));
  if (e >= 100) p.expr(Expr::num(1)).expr(Expr::num(2));
  return p;
}

}  // namespace

// B starts at (3, 2), and its first pointer warp goes to that cell's centre: 144 + 32 * 2 + 16 =
// 224 and 8 + 32 + 16 = 56. Key 8 moves the choice to (4, 2) before the confirm. The right button
// cancels, leaving (3, 2) despite the earlier key 2. A click outside the reach is refused, with
// two more warps, until a key confirms.
TEST(Kovent2Choose, AcceptCancelAndChooseAgain) {
  struct Case {
    const char* name;
    uint32_t e;
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    std::vector<std::pair<uint32_t, MouseButtons>> buttons;
    std::vector<std::pair<uint32_t, PointerPosition>> pointer;
    std::vector<uint16_t> vars;  // 70.. 73
    size_t warps;
    std::string trace;
  };
  const std::vector<Case> cases = {
      {"key right, then confirm", 2, {{40, 8}, {60, 0}, {200, 0x10}, {260, 0}}, {}, {}, {8, 0, 0, 0}, 2,
       "B: sel (4, 2) path [8, 0, 0, 0]"},
      {"confirm by the left button at the start", 2, {}, {{80, {true, false}}, {120, {}}}, {}, {0, 0, 0, 0}, 2,
       "B: sel (3, 2) path [0, 0, 0, 0]"},
      {"cancel by the right button", 2, {{40, 2}, {60, 0}}, {{100, {false, true}}, {140, {}}}, {}, {0, 0, 0, 0}, 2,
       "B: sel (3, 2) path [0, 0, 0, 0]"},
      {"pointer outside the reach, chosen again", 101, {{400, 0x10}, {430, 0}},
       {{100, {true, false}}, {150, {}}}, {{50, {144 + 5 * 32 + 3, 8 + 32 + 3}}}, {3, 2}, 4,
       "B: sel (3, 2) path [0, 0, 0, 0]"},
      {"pointer inside the reach", 101, {}, {{100, {true, false}}, {150, {}}}, {{50, {144 + 3 * 32 + 3, 8 + 32 + 3}}},
       {4, 2}, 2, "B: sel (4, 2) path [0, 0, 0, 0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageAsm p = page();
    choose(p, 3, 2, c.e).raw("C");
    Kv2Game g({p.build()});
    g.host.keys = c.keys;
    g.host.buttons = c.buttons;
    g.host.pointer = c.pointer;
    g.host.deadline_ms = 20000;
    EXPECT_EQ(g.run(), std::nullopt);
    EXPECT_FALSE(g.c().quit);
    for (size_t k = 0; k < c.vars.size(); ++k) EXPECT_EQ(g.var(70 + k), c.vars[k]) << k;
    ASSERT_EQ(g.host.warps.size(), c.warps);
    EXPECT_EQ(g.host.warps[0], (std::pair<int32_t, int32_t>{224, 56}));
    EXPECT_TRUE(g.logged(c.trace)) << g.host.logs.back();
    EXPECT_EQ(g.st().reach_stale, 1);
    EXPECT_EQ(g.st().b_last_keys, 0);
    EXPECT_EQ(g.st().cancelled, std::string(c.name).starts_with("cancel") ? 1 : 0);
    // Every highlight was taken back: the screen holds only the fog mesh.
    for (int cy = 0; cy < 6; ++cy) {
      for (int cx = 0; cx < 11; ++cx) {
        const bool reached = kovent2_reach_bit(g.st(), cx + 1, cy + 1);
        const int x = 144 + 32 * cx, y = 8 + 32 * cy;
        ASSERT_EQ(g.px(x, y), reached ? 0 : 1) << cx << "," << cy;
        ASSERT_EQ(g.px(x + 1, y), 0) << cx << "," << cy;
      }
    }
  }
}
