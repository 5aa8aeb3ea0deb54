// The kovent2 command set (game 42, second generation): B D E J K N O T V W Z
// take the place of the generation's commands of those letters while the
// state exists. The state stays in the interpreter while a command runs and
// is handed to the parts below by reference.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/vorn/kovent2_state.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

// A 1-based grid cell (x 1 to 11, y 1 to 6).
struct Kovent2Cell {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Kovent2Cell&) const = default;
};

inline constexpr int32_t kKovent2GridW = 11;
inline constexpr int32_t kKovent2GridH = 6;
inline constexpr int32_t kKovent2AreaX = 144;  // left of the map window and grid
inline constexpr int32_t kKovent2AreaY = 8;

// ---- state, lists and records ------------------------------------------------

// The list edit of T and W: 254 empties the list, 255 removes the first
// entry at (x, y), anything else sets value (low byte) and side (high byte)
// of the first entry there or appends one. False when an append was dropped
// because the list is full.
bool kovent2_set_object(std::vector<Kovent2Object>& list, uint16_t x, uint16_t y, uint16_t v);
// The active list: list B while use_grid_list is set, else list A.
const std::vector<Kovent2Object>& kovent2_active_list(const Kovent2State& st);
// The first entry of a list at (x, y), whole coordinates compared.
const Kovent2Object* kovent2_find_object(const std::vector<Kovent2Object>& list, int64_t x, int64_t y);
// The units on the grid in scan order: y from 6 down to 1, x from 11 down to
// 1, the first active-list entry of each cell.
std::vector<Kovent2Object> kovent2_object_list(const Kovent2State& st);

// ---- searches ------------------------------------------------------------------

bool kovent2_reach_bit(const Kovent2State& st, int32_t x, int32_t y);
void kovent2_set_reach_bit(Kovent2State& st, int32_t x, int32_t y, bool on);
using Kovent2Best = std::array<int32_t, 128>;
using Kovent2Seen = std::array<uint8_t, 78>;
void kovent2_search_reach(Kovent2State& st, int32_t n, int32_t x, int32_t y, bool clear, Kovent2Best& best);
void kovent2_count_ring(Kovent2State& st, uint16_t x, uint16_t y, uint16_t r, uint16_t v, bool side);
std::optional<Kovent2Cell> kovent2_find_route(const Kovent2State& st, int32_t a, int32_t x, int32_t y, int32_t full,
                                              bool prefer_left, Kovent2Seen& seen);
// The route cells; `range` comes from p's fifth digit (p must be 10,000 or more).
std::vector<Kovent2Cell> kovent2_plan_move(Kovent2State& st, uint16_t x, uint16_t y, uint16_t p, bool side);
std::vector<Kovent2Cell> kovent2_build_route(Kovent2State& st);
void kovent2_draw_route_marks(Interpreter& ctx, const std::vector<Kovent2Cell>& cells);

// ---- drawing -----------------------------------------------------------------

// Copies tile n of the bank to (x, y) of layer 0; see-through replaces the
// pixels whose low 4 bits are 14 by the screen under them. Nothing when the
// bank does not hold tile n.
void kovent2_draw_tile(Interpreter& ctx, const Kovent2State& st, int64_t n, int64_t x, int64_t y, bool see_through);
void kovent2_update_automap(Kovent2State& st, Interpreter& ctx, uint16_t fog);
void kovent2_draw_map_cell(Interpreter& ctx, int32_t c, int32_t r);
void kovent2_draw_compass(Interpreter& ctx, const Kovent2State& st);
void draw_line(Interpreter& ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t colour);

// ---- commands ----------------------------------------------------------------

HookResult kovent2_cmd_b(Interpreter& ctx, EngineHost& host);
HookResult kovent2_cmd_d(Interpreter& ctx, EngineHost& host);
HookResult kovent2_cmd_e(Interpreter& ctx, EngineHost& host);
HookResult kovent2_cmd_j(Interpreter& ctx, EngineHost& host);
HookResult kovent2_cmd_k(Interpreter& ctx, EngineHost& host);
HookResult kovent2_cmd_n(Interpreter& ctx, EngineHost& host);
HookResult kovent2_cmd_o(Interpreter& ctx, EngineHost& host);
HookResult kovent2_cmd_t(Interpreter& ctx, EngineHost& host);
HookResult kovent2_cmd_v(Interpreter& ctx, EngineHost& host);
HookResult kovent2_cmd_w(Interpreter& ctx, EngineHost& host);
HookResult kovent2_cmd_z(Interpreter& ctx, EngineHost& host);

// Shared by the command files.
void kovent2_trace(Interpreter& ctx, EngineHost& host, const std::string& text);
// "a,b,c" of the values.
std::string kovent2_join(std::initializer_list<int64_t> values);
// "[a, b, c]" of the values.
std::string kovent2_list_text(const uint16_t* values, size_t n);

}  // namespace tessel3
