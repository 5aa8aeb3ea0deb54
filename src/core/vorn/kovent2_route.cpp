// The kovent2 grid searches: the reach fill, the ring count, the route
// search towards a target, the move planner and the route builder, with the
// commands B (the player chooses a cell) and D (counts and computer moves).
#include "core/vorn/kovent2.h"

#include <algorithm>

#include "core/graphics/draw.h"
#include "core/graphics/text_draw.h"
#include "core/vorn/text.h"

namespace tessel3 {

namespace {

// Cells are 1-based, so 0 and anything past 11 or 6 fall outside; the searches stop at the edge
// and never wrap.
bool in_grid(int64_t x, int64_t y) { return x >= 1 && x <= kKovent2GridW && y >= 1 && y <= kKovent2GridH; }

// A cell blocks when the active list has any entry there, whichever side that entry belongs to.
bool occupied(const Kovent2State& st, int32_t x, int32_t y) {
  return kovent2_find_object(kovent2_active_list(st), x, y) != nullptr;
}

// -1 in every slot lets the first visit of any cell go ahead, even with a budget of 0.
Kovent2Best fresh_best() {
  Kovent2Best b;
  b.fill(-1);
  return b;
}

// Whether a wait that ends at `due` is still running at `now` (both the low
// 32 bits of the clock).
bool before(uint32_t now, int32_t due) { return int32_t(now - uint32_t(due)) < 0; }

}  // namespace

// Cell (x, y) is bit number 16 y + x, so each row takes 16 bits although only 11 are used. For
// example, (3, 2) is bit 35, which is byte 4 with mask 0x10. Negative cells and cells past the
// array read as unset.
bool kovent2_reach_bit(const Kovent2State& st, int32_t x, int32_t y) {
  if (x < 0 || y < 0) return false;
  const size_t i = size_t(16 * y + x) / 8;
  if (i >= st.reach.size()) return false;
  return (st.reach[i] & (0x80 >> (x % 8))) != 0;
}

// Uses the same layout as kovent2_reach_bit; a cell outside the array is ignored, not written.
void kovent2_set_reach_bit(Kovent2State& st, int32_t x, int32_t y, bool on) {
  if (x < 0 || y < 0) return;
  const size_t i = size_t(16 * y + x) / 8;
  if (i >= st.reach.size()) return;
  const uint8_t bit = uint8_t(0x80 >> (x % 8));
  st.reach[i] = on ? uint8_t(st.reach[i] | bit) : uint8_t(st.reach[i] & ~bit);
}

// Marks every cell reachable from (x, y) in at most n unit steps, or unmarks them when clear is
// set. Each fill needs its own best array from fresh_best. Every caller passes st.range as the
// first n, so the start cell is entered even when occupied.
void kovent2_search_reach(Kovent2State& st, int32_t n, int32_t x, int32_t y, bool clear, Kovent2Best& best) {
  if (!in_grid(x, y)) return;
  // Every cell is entered only with a budget above its best so far, so a
  // way never crosses itself: the depth stays within the 66 cells.
  for (;;) {
    int32_t& b = best[size_t(16 * y + x)];
    if (b >= n) return;
    // A cell ignores occupation when it is entered with the whole budget (the start cell), when
    // ignore_blocking is set, or when the active list is empty.
    const bool free = n == int32_t(st.range) || st.ignore_blocking || kovent2_active_list(st).empty();
    if (!free && occupied(st, x, y)) return;
    b = n;
    // With clear set the bit is dropped, so a second fill with a smaller budget erases the inner
    // cells of an earlier fill.
    kovent2_set_reach_bit(st, x, y, !clear);
    if (n == 0) return;
    n -= 1;
    kovent2_search_reach(st, n, x - 1, y, clear, best);
    kovent2_search_reach(st, n, x + 1, y, clear, best);
    kovent2_search_reach(st, n, x, y - 1, clear, best);
    // The fourth neighbour, downwards, is taken by the loop instead of a call; only y needs a
    // bound here, since x is unchanged and already on the grid.
    if (y + 1 > kKovent2GridH) return;
    y += 1;
  }
}

// Counts the units of one side whose cells lie exactly r steps from (x, y), ignoring blocking, and
// takes the v-th as the target. Example: (3, 3) with r 1. The first fill marks the diamond of
// radius 1, and the clearing fill of radius 0 removes (3, 3). That leaves (2, 3), (4, 3), (3, 2)
// and (3, 4).
void kovent2_count_ring(Kovent2State& st, uint16_t x, uint16_t y, uint16_t r, uint16_t v, bool side) {
  st.sel_x = x;
  st.sel_y = y;
  st.range = r;
  st.step_value = v;
  st.ignore_blocking = 1;
  st.reach.fill(0);
  Kovent2Best best = fresh_best();
  kovent2_search_reach(st, r, x, y, false, best);
  if (r != 0) {
    best = fresh_best();
    // Clears every cell within r - 1, so only the ring at exactly r stays; with r 0 only (x, y)
    // itself stays.
    kovent2_search_reach(st, r - 1, x, y, true, best);
  }
  st.ignore_blocking = 0;
  st.count = 0;
  st.target_x = 0;
  st.target_y = 0;
  const auto& list = kovent2_active_list(st);
  // Scans by columns from the right: x from 11 to 1, and in each column y from 6 to 1. For the
  // ring above the order is (4, 3), (3, 4), (3, 2), (2, 3). When v is 0 or larger than the count,
  // the target stays (0, 0).
  for (int32_t cx = kKovent2GridW; cx >= 1; --cx) {
    for (int32_t cy = kKovent2GridH; cy >= 1; --cy) {
      if (!kovent2_reach_bit(st, cx, cy)) continue;
      const Kovent2Object* o = kovent2_find_object(list, cx, cy);
      // With side true this matches units with a nonzero side; with side false, units with side 0.
      if (!o || (o->side != 0) != side) continue;
      st.count = uint16_t(st.count + 1);
      if (st.count == v) {
        st.target_x = uint16_t(cx);
        st.target_y = uint16_t(cy);
      }
    }
  }
}

// Depth-first search from (x, y) with budget a that returns the first cell found with its reach
// bit set. The starting call (a equal to full) is not blocked by the unit on its own cell. Any
// later cell holding an object whose value differs from own_value blocks. Each search needs a
// zeroed seen array.
std::optional<Kovent2Cell> kovent2_find_route(const Kovent2State& st, int32_t a, int32_t x, int32_t y, int32_t full,
                                              bool prefer_left, Kovent2Seen& seen) {
  if (!in_grid(x, y)) return std::nullopt;
  uint8_t& s = seen[size_t(x + 11 * y)];
  // Skips a cell already tried with at least this budget, since that try covered everything this
  // one could reach.
  if (int32_t(s) >= a) return std::nullopt;
  s = uint8_t(a);
  if (a != full) {
    const Kovent2Object* o = kovent2_find_object(kovent2_active_list(st), x, y);
    if (o && o->value != st.own_value) return std::nullopt;
  }
  if (kovent2_reach_bit(st, x, y)) return Kovent2Cell{x, y};
  if (a == 0) return std::nullopt;
  // The first cell found wins, so prefer_left decides whether x - 1 or x + 1 is tried first; up
  // and down come between those two.
  const int32_t first = prefer_left ? x - 1 : x + 1, last = prefer_left ? x + 1 : x - 1;
  const Kovent2Cell tries[] = {{first, y}, {x, y - 1}, {x, y + 1}, {last, y}};
  for (const Kovent2Cell& c : tries) {
    if (auto found = kovent2_find_route(st, a - 1, c.x, c.y, full, prefer_left, seen)) return found;
  }
  return std::nullopt;
}

namespace {

// One pass of the route builder's step search, from the target back to the
// cursor. The plain recursion tries four neighbours at every level with no
// visited test; a pass changes nothing until it succeeds, so a failure at
// (cell, budget) is a failure at that cell with any smaller budget too, and
// is remembered for the rest of the pass.
struct StepSearch {
  Kovent2State& st;
  std::array<int32_t, 128> failed;  // largest failed budget per cell, -1 none

  explicit StepSearch(Kovent2State& s) : st(s) { failed.fill(-1); }

  // Searches from (x, y) over reach cells only, looking for the cursor. On reaching it, the code
  // is the direction of the last move, and the cursor moves to walk_x/walk_y, the cell the search
  // came from. That is one step from the cursor toward the target. As a move from the old cursor
  // to the new one, 1 is up (y - 1), 2 down, 4 left and 8 right.
  void run(int32_t a, int32_t x, int32_t y) {
    // Once step_value is set the pass is done, and every remaining call returns here.
    if (!in_grid(x, y) || st.step_value != 0 || !kovent2_reach_bit(st, x, y)) return;
    if (x == st.cursor_x && y == st.cursor_y) {
      st.step_value = st.walk_dir;
      st.cursor_x = st.walk_x;
      st.cursor_y = st.walk_y;
      return;
    }
    int32_t& memo = failed[size_t(16 * y + x)];
    // walk_x/walk_y hold the cell of the current level, so a success one level down reads them as
    // the new cursor.
    st.walk_x = x;
    st.walk_y = y;
    if (a <= memo) return;
    // A budget of 0 can only succeed on the cursor itself, and that case is handled above.
    if (a == 0) return;
    const struct {
      int32_t dx, dy;
      uint16_t dir;
    } kTries[] = {{-1, 0, 8}, {1, 0, 4}, {0, -1, 2}, {0, 1, 1}};
    // After a success the remaining tries still set their direction and
    // the working cell, as the plain recursion does; they return at once.
    for (const auto& t : kTries) {
      st.walk_dir = t.dir;
      run(a - 1, x + t.dx, y + t.dy);
      st.walk_x = x;
      st.walk_y = y;
    }
    if (st.step_value == 0) memo = a;
  }
};

}  // namespace

// Turns the reach bitmap into step codes from sel toward target. Each pass searches within n steps
// of the target, moves the cursor one cell and stores its code in route_codes[j]; n shrinks by one
// each pass. A pass that finds no step stores 0. Cells are collected only with ignore_blocking
// off, and passes past the 22nd store no code.
std::vector<Kovent2Cell> kovent2_build_route(Kovent2State& st) {
  std::vector<Kovent2Cell> route;
  st.cursor_x = st.walk_x = st.sel_x;
  st.cursor_y = st.walk_y = st.sel_y;
  st.route_codes.fill(0);
  // When the start is already the target there is no route, and every code stays 0.
  if (st.sel_x == st.target_x && st.sel_y == st.target_y) return route;
  size_t j = 0;
  for (int32_t n = st.range; n >= 1; --n, ++j) {
    st.step_value = 0;
    st.walk_dir = 0;
    // Each pass gets a fresh StepSearch, because the cursor has moved and earlier failures no
    // longer hold.
    StepSearch search(st);
    search.run(n, st.target_x, st.target_y);
    if (j < st.route_codes.size()) st.route_codes[j] = uint8_t(st.step_value);
    if (st.step_value != 0 && !st.ignore_blocking) route.push_back(Kovent2Cell{st.cursor_x, st.cursor_y});
  }
  return route;
}

// Plans a computer unit's move from (x, y). The destination is the first reach cell beside a unit
// of the side, widening the budget up to the range digit. Failing that, it is the first reach cell
// found by kovent2_find_route from a wanted unit, with budgets 1 to 20. Failing both, it is (x, y)
// itself, which gives an empty route.
std::vector<Kovent2Cell> kovent2_plan_move(Kovent2State& st, uint16_t x, uint16_t y, uint16_t p, bool side) {
  st.sel_x = x;
  st.sel_y = y;
  const Kovent2Object* me = kovent2_find_object(kovent2_active_list(st), x, y);
  st.own_value = me ? me->value : 255;
  // Digits of a five-digit p: A the second, B the third, the range the fifth.
  const uint16_t a = uint16_t(p / 1000 % 10), b = uint16_t(p / 100 % 10);
  const uint16_t max_range = uint16_t(p % 10);

  const std::vector<Kovent2Object> units = kovent2_object_list(st);
  std::vector<uint16_t> wanted;
  if (a != 0) {
    for (const Kovent2Object& o : units) {
      // These flags are set here and not cleared by this function, so a value seen on an earlier D
      // is still wanted later.
      if (o.value == a) st.target_a_seen = 1;
      if (o.value == b) st.target_b_seen = 1;
    }
    if (st.target_a_seen) wanted.push_back(a);
    if (st.target_b_seen) wanted.push_back(b);
  }
  // Without A, or when neither A nor B has been seen, every unit of the given side is a candidate,
  // in scan order.
  if (a == 0 || wanted.empty()) {
    wanted.clear();
    for (const Kovent2Object& o : units) {
      if ((o.side != 0) == side) wanted.push_back(o.value);
    }
  }
  // Cuts wanted at its first 0, dropping that value and every value after it; with B 0, only A can
  // remain.
  auto zero = std::find(wanted.begin(), wanted.end(), uint16_t(0));
  wanted.erase(zero, wanted.end());

  std::vector<Kovent2Cell> targets;
  for (uint16_t w : wanted) {
    // Maps each wanted value to the cell of its first unit in scan order; a value with no unit
    // adds no target.
    auto it = std::find_if(units.begin(), units.end(), [&](const Kovent2Object& o) { return o.value == w; });
    if (it != units.end()) targets.push_back(Kovent2Cell{it->x, it->y});
  }

  std::optional<Kovent2Cell> dest;
  // Widens the budget from 1 and always runs at least once, even with a range digit of 0. It stops
  // at the first budget whose fill reaches a cell beside a unit. Each pass rebuilds reach with
  // blocking on. range is left at the last budget, and kovent2_build_route takes that as its step
  // count.
  for (int32_t r = 1; !dest && (r <= max_range || r == 1); ++r) {
    st.ignore_blocking = 0;
    st.reach.fill(0);
    st.range = uint16_t(r);
    Kovent2Best best = fresh_best();
    kovent2_search_reach(st, r, x, y, false, best);
    // Checks every unit of the side here, not only the wanted ones. The left neighbour wins over
    // the right, and an earlier unit in scan order wins over later ones.
    for (const Kovent2Object& o : units) {
      if ((o.side != 0) != side) continue;
      if (o.x >= 2 && kovent2_reach_bit(st, o.x - 1, o.y)) {
        dest = Kovent2Cell{o.x - 1, o.y};
      } else if (o.x <= 11 && kovent2_reach_bit(st, o.x + 1, o.y)) {
        dest = Kovent2Cell{o.x + 1, o.y};
      }
      if (dest) break;
    }
  }
  // The fallback searches from each target toward the reach cells of the last pass, with
  // prefer_left taken from side. It raises the budget until some target finds a cell.
  if (!dest) {
    st.ignore_blocking = 0;
    for (int32_t bud = 1; bud <= 20 && !dest; ++bud) {
      for (const Kovent2Cell& t : targets) {
        Kovent2Seen seen{};
        dest = kovent2_find_route(st, bud, t.x, t.y, bud, side, seen);
        if (dest) break;
      }
    }
  }
  if (!dest) dest = Kovent2Cell{x, y};
  st.target_x = uint16_t(dest->x);
  st.target_y = uint16_t(dest->y);
  return kovent2_build_route(st);
}

// Numbers each route cell in order at pixel (32 x + 120, 32 y - 16), 8 pixels in from the cell's
// top-left corner; cell (1, 1) is at (152, 16). A two-byte dot is drawn in colour 1, then a
// two-byte code whose second byte rises by one per cell, in the text colour.
void kovent2_draw_route_marks(Interpreter& ctx, const std::vector<Kovent2Cell>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    const int32_t x = 32 * cells[i].x + 120, y = 32 * cells[i].y - 16;
    const uint8_t dot[2] = {0x81, 0x9C};
    const uint32_t n = 0x8740u + uint32_t(i);
    const uint8_t number[2] = {uint8_t(n >> 8), uint8_t(n)};
    const std::vector<uint16_t> dot_codes = message_to_codes(ctx, dot);
    const std::vector<uint16_t> number_codes = message_to_codes(ctx, number);
    draw_text_run(*ctx.graphics, 0, x, y, dot_codes, 16, 1);
    draw_text_run(*ctx.graphics, 0, x, y, number_codes, 16, ctx.text_colour);
  }
}

// ---- D ------------------------------------------------------------------------------

namespace {

// Reads N variable references with cali2 in order; the first failure is returned and the rest are
// not read.
template <size_t N>
std::expected<std::array<uint16_t, N>, VmError> read_refs(Interpreter& ctx) {
  std::array<uint16_t, N> out{};
  for (uint16_t& v : out) {
    auto r = cali2(ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    v = *r;
  }
  return out;
}

}  // namespace

// Without kovent2 state D is not handled here. Mode 1 or 3 counts ring units (3 counts
// side-nonzero units) and writes count, target x and target y. Mode 0 or 2 plans a move for side
// false or true and writes seven step codes.
HookResult kovent2_cmd_d(Interpreter& ctx, EngineHost& host) {
  if (!ctx.kovent2) return std::nullopt;
  auto mode = cali(ctx);
  if (!mode) return VmResult(std::unexpected(std::move(mode.error())));
  Kovent2State& st = *ctx.kovent2;
  auto& var = ctx.variables;
  if (*mode == 1 || *mode == 3) {
    auto v = read_cali_values<4>(ctx);
    if (!v) return VmResult(std::unexpected(std::move(v.error())));
    auto refs = read_refs<3>(ctx);
    if (!refs) return VmResult(std::unexpected(std::move(refs.error())));
    const auto [x, y, r, want] = *v;
    kovent2_count_ring(st, x, y, r, want, *mode == 3);
    const uint16_t out[3] = {st.count, st.target_x, st.target_y};
    for (size_t k = 0; k < 3; ++k) var[(*refs)[k]] = out[k];
    kovent2_trace(ctx, host, "D " + kovent2_join({*mode, x, y, r, want}) + ": " + kovent2_list_text(out, 3));
    return VmResult{};
  }
  if (*mode == 0 || *mode == 2) {
    auto refs = read_refs<7>(ctx);
    if (!refs) return VmResult(std::unexpected(std::move(refs.error())));
    // The first three references name the variables holding x, y and p; all seven, these included,
    // are then overwritten with route_codes 0 to 6.
    const uint16_t x = var[(*refs)[0]], y = var[(*refs)[1]], p = var[(*refs)[2]];
    if (p < 10000) {
      // The planner reads five decimal digits of p; fewer is a scenario fault.
      return VmResult(vm_fail("D " + std::to_string(*mode) + ": parameter " + std::to_string(p) +
                              " has fewer than five digits"));
    }
    const std::vector<Kovent2Cell> route = kovent2_plan_move(st, x, y, p, *mode == 2);
    kovent2_draw_route_marks(ctx, route);
    uint16_t out[7];
    for (size_t k = 0; k < 7; ++k) {
      out[k] = st.route_codes[k];
      var[(*refs)[k]] = out[k];
    }
    kovent2_trace(ctx, host, "D " + kovent2_join({*mode, x, y, p}) + ": " + kovent2_list_text(out, 7));
    return VmResult{};
  }
  // Other modes still read their seven operands, so reading continues after them.
  auto ignored = read_cali_values<7>(ctx);
  if (!ignored) return VmResult(std::unexpected(std::move(ignored.error())));
  return VmResult{};
}

// ---- B ------------------------------------------------------------------------------

namespace {

// Mesh over every grid cell outside the reach: pixel j of the block keeps
// its colour when j + j / 32 is odd.
void fog_unreached(Interpreter& ctx, Kovent2State& st) {
  Graphics& g = *ctx.graphics;
  uint8_t* layer = g.layer(0);
  for (int32_t y = 1; y <= kKovent2GridH; ++y) {
    for (int32_t x = 1; x <= kKovent2GridW; ++x) {
      if (kovent2_reach_bit(st, x, y)) continue;
      const int32_t left = kKovent2AreaX + 32 * (x - 1), top = kKovent2AreaY + 32 * (y - 1);
      for (int32_t j = 0; j < 1024; ++j) {
        if ((j + j / 32) % 2 == 1) continue;
        const int32_t px = left + j % 32, py = top + j / 32;
        if (layer && px < kLayerWidth && py < kLayerHeight) layer[size_t(py) * kLayerWidth + size_t(px)] = 1;
      }
      mark_dirty(g, left, top, 32, 32);
    }
  }
  g.dirty = true;
  // reach_stale makes the next kovent2_update_automap redraw all 66 cells, unit cells included,
  // which paints over the mesh.
  st.reach_stale = 1;
}

// This is the pixel rectangle of the 11 x 6 grid: 144 + 352 - 1 = 495 and 8 + 192 - 1 = 199.
bool in_area(const PointerPosition& p) {
  return p.x >= kKovent2AreaX && p.x <= 495 && p.y >= kKovent2AreaY && p.y <= 199;
}

// The interactive choice of a cell; leaves target_x / target_y and cancelled.
void choose_cell(Interpreter& ctx, EngineHost& host, Kovent2State& st, int32_t x, int32_t y) {
  // Repeats until the accepted cell has a reach bit; a choice outside the reach starts over from
  // (x, y).
  for (;;) {
    const PointerPosition saved = host.pointer_position();
    st.cancelled = 0;
    // Puts the pointer on the centre of the start cell; cell (1, 1) is pixel (160, 24).
    if (ctx.pointer_warp) host.warp_pointer(32 * x + 128, 32 * y - 8);
    // The cursor is 0-based here. kovent2_draw_map_cell inverts the cell, so a second draw at the
    // same cell removes the highlight.
    st.cursor_x = x - 1;
    st.cursor_y = y - 1;
    kovent2_draw_map_cell(ctx, st.cursor_x, st.cursor_y);
    auto move_to = [&](int32_t c, int32_t r) {
      kovent2_draw_map_cell(ctx, st.cursor_x, st.cursor_y);
      st.cursor_x = c;
      st.cursor_y = r;
      kovent2_draw_map_cell(ctx, st.cursor_x, st.cursor_y);
    };
    // Only a pointer that moves takes the cursor along; warping it to the
    // start cell counts as a move to the cell the cursor is on.
    std::optional<PointerPosition> last_pointer = saved;
    while (!ctx.quit) {
      const PointerPosition p = poll_pointer(ctx, host);
      const bool moved = !last_pointer || last_pointer->x != p.x || last_pointer->y != p.y;
      last_pointer = p;
      if (moved && in_area(p)) {
        const int32_t c = (p.x - kKovent2AreaX) / 32, r = (p.y - kKovent2AreaY) / 32;
        if (c != st.cursor_x || r != st.cursor_y) {
          move_to(c, r);
          continue;
        }
      }
      // Bits 1, 2, 4 and 8 move up, down, left and right. 0x10 or the left button accepts; 0x20,
      // the right button or 0x40 cancels.
      uint32_t flags = poll_input_keys(ctx, host, true) & 0x7F;
      const MouseButtons mb = host.mouse_buttons();
      if (mb.left) flags |= 0x10;
      if (mb.right) flags |= 0x20;
      const uint32_t now = host.now_ms();
      bool accept = false;
      // A new key state acts at once and starts a 396 ms wait. The same state, held, acts again
      // only after that wait, and then on every poll, because the due time is not moved.
      if (flags != st.b_last_keys) {
        st.b_last_keys = uint8_t(flags);
        st.b_repeat_due = int32_t(now + 396);
        accept = (flags & 0x10) != 0;
      } else if (flags != 0) {
        if (before(now, st.b_repeat_due)) {
          flags = 0;
        } else {
          accept = (flags & 0x10) != 0;
        }
      }
      if (accept) break;
      // flags is at most 0x7F here, so 32 or more means 0x20 or 0x40 is set. Cancelling puts the
      // cursor back on the start cell, which holds a reach bit whenever the start is on the grid.
      if (flags >= 32) {
        st.cancelled = 1;
        move_to(x - 1, y - 1);
        break;
      }
      int32_t c = st.cursor_x, r = st.cursor_y;
      if ((flags & 1) && r > 0) r -= 1;
      if ((flags & 2) && r < kKovent2GridH - 1) r += 1;
      if ((flags & 4) && c > 0) c -= 1;
      if ((flags & 8) && c < kKovent2GridW - 1) c += 1;
      if (c != st.cursor_x || r != st.cursor_y) {
        move_to(c, r);
        pump_and_wait(ctx, host, 36);
      } else {
        pump_and_wait(ctx, host, 16);
      }
    }
    // Removes the highlight, then turns the 0-based cursor back into a 1-based target.
    kovent2_draw_map_cell(ctx, st.cursor_x, st.cursor_y);
    st.target_x = uint16_t(st.cursor_x + 1);
    st.target_y = uint16_t(st.cursor_y + 1);
    if (ctx.pointer_warp) host.warp_pointer(saved.x, saved.y);
    // Waits until 0x10, 0x20, 0x40 and both buttons are up, so the press that ended the choice is
    // over when B returns.
    while (!ctx.quit) {
      const uint32_t keys = poll_input_keys(ctx, host, true);
      const MouseButtons mb = host.mouse_buttons();
      if ((keys & 0x70) == 0 && !mb.left && !mb.right) break;
      pump_and_wait(ctx, host, 16);
    }
    st.b_last_keys = 0;
    // A start off the grid has no reach bits at all, so this returns instead of asking again
    // forever.
    if (ctx.quit || !in_grid(x, y) || kovent2_reach_bit(st, st.target_x, st.target_y)) return;
  }
}

}  // namespace

// With e under 100 it reads four references and fills with range e, blocked by units. It then
// stores the first four step codes of the route, and the first becomes 0 when cancelled. With e
// 100 or more it reads two references and two ignored values, with range e - 100. It then stores
// the chosen cell, x 0 when cancelled.
HookResult kovent2_cmd_b(Interpreter& ctx, EngineHost& host) {
  if (!ctx.kovent2) return std::nullopt;
  auto v = read_cali_values<3>(ctx);
  if (!v) return VmResult(std::unexpected(std::move(v.error())));
  const auto [x, y, e] = *v;
  const bool wide = e >= 100;
  std::array<uint16_t, 4> refs{};
  for (size_t k = 0; k < (wide ? 2u : 4u); ++k) {
    auto r = cali2(ctx);
    if (!r) return VmResult(std::unexpected(std::move(r.error())));
    refs[k] = *r;
  }
  if (wide) {
    auto ignored = read_cali_values<2>(ctx);
    if (!ignored) return VmResult(std::unexpected(std::move(ignored.error())));
  }
  kovent2_trace(ctx, host, "B " + kovent2_join({x, y, e}) + ":");
  Kovent2State& st = *ctx.kovent2;
  st.sel_x = x;
  st.sel_y = y;
  // The wide form leaves ignore_blocking set when B returns.
  st.ignore_blocking = wide ? 1 : 0;
  st.range = wide ? uint16_t(e - 100) : e;
  st.reach.fill(0);
  Kovent2Best best = fresh_best();
  kovent2_search_reach(st, st.range, x, y, false, best);
  fog_unreached(ctx, st);
  choose_cell(ctx, host, st, x, y);
  auto& var = ctx.variables;
  if (wide) {
    var[refs[0]] = st.cancelled ? 0 : st.target_x;
    var[refs[1]] = st.target_y;
  } else {
    const std::vector<Kovent2Cell> route = kovent2_build_route(st);
    kovent2_draw_route_marks(ctx, route);
    for (size_t k = 0; k < 4; ++k) var[refs[k]] = st.route_codes[k];
    if (st.cancelled) var[refs[0]] = 0;
  }
  const uint16_t codes[4] = {st.route_codes[0], st.route_codes[1], st.route_codes[2], st.route_codes[3]};
  kovent2_trace(ctx, host,
                "B: sel (" + std::to_string(st.target_x) + ", " + std::to_string(st.target_y) + ") path " +
                    kovent2_list_text(codes, 4));
  return VmResult{};
}

}  // namespace tessel3
