// The brisk4 variant of the second generation (games 36 and 37): five
// letters of its own on top of the ordinary command table. D keeps screen
// areas in 64 numbered slots, T and N write and read marks on a 12 x 8 area
// grid, O moves a walking figure over a grid of 64 x 64 screen tiles with a
// four-frame animation, and K waits for a key with auto-repeat, turning
// pointer clicks into directions around the figure. The state (Brisk4State,
// variants.h) lives in its Interpreter member for the whole run; a command
// is lent the state by reference and does not look it up again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/graphics/image.h"
#include "core/scenario.h"
#include "core/vorn/variants.h"

namespace tessel3 {

struct Interpreter;
class EngineHost;

inline constexpr int32_t kBrisk4TileSide = 64;
inline constexpr int32_t kBrisk4GridWidth = 12;
inline constexpr int32_t kBrisk4GridHeight = 8;

// The commands, each with its operands still at the read cursor.
VmResult brisk4_cmd_d(Brisk4State& st, Interpreter& ctx, EngineHost& host);
VmResult brisk4_cmd_k(Brisk4State& st, Interpreter& ctx, EngineHost& host);
VmResult brisk4_cmd_n(Brisk4State& st, Interpreter& ctx, EngineHost& host);
VmResult brisk4_cmd_o(Brisk4State& st, Interpreter& ctx, EngineHost& host);
VmResult brisk4_cmd_t(Brisk4State& st, Interpreter& ctx, EngineHost& host);

// Places the standing figure of direction (the low four bits of `direction`:
// 1 up, 2 down, 4 left, 8 right) on screen tile (x, y), keeping the screen
// under it, then waits one figure step.
void brisk4_capture_tile(Interpreter& ctx, EngineHost& host, uint16_t x, uint16_t y, uint16_t direction);
// Puts the screen kept under the figure back on screen tile (x, y).
void brisk4_draw_tile(Interpreter& ctx, uint16_t x, uint16_t y);

// The standing pattern of a direction (1 up 7, 2 down 1, 4 left 4, 8 right
// 10; anything else 1).
int brisk4_standing_pattern(uint32_t direction);
// Pattern k of bank 0, or nothing when the bank is empty or too short.
std::optional<std::span<const uint8_t>> brisk4_pattern(const Brisk4State& st, int k);
// Merges a 64 x 64 pattern into an image at (ox, oy): a pattern value other
// than 7 (low four bits) replaces the low four bits of the pixel; pixels
// outside the image are skipped.
void brisk4_merge_pattern(Image& image, std::span<const uint8_t> pattern, int64_t ox, int64_t oy);

// Top-left pixel of screen tile (x, y), 1-based: 64 (x - 1), 64 (y - 1).
inline int64_t brisk4_tile_origin(int64_t v) { return int64_t(kBrisk4TileSide) * (v - 1); }

}  // namespace tessel3
