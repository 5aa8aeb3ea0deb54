// The four variant states and the hooks through which the step lets a
// variant command set claim a command before the generic tables. Until the
// variant command sets are written, every hook answers "not handled".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "core/graphics/image.h"
#include "core/scenario.h"
#include "core/vorn/fervane2_state.h"
#include "core/vorn/tarlow_vesk.h"

namespace tessel3 {

struct Interpreter;
class EngineHost;

// Game 68: TarlowVeskState, in its own header.
// Game 67 (its command set is the one of a sibling game): Fervane2State,
// in its own header.
// Game 42.
struct Kovent2State {
  static constexpr size_t kTileSize = 1024;  // 32x32 pixels, rows of 32 bytes
  static constexpr size_t kTileCount = 92;
  static constexpr size_t kCellCount = 10000;  // a 100x100 map
  static constexpr size_t kWindowSize = 99;    // 11x9 cells

  // Tile n at offset 1,024 n, filled from the screen by Y 20.
  std::array<uint8_t, kTileCount * kTileSize> tile_bank{};
  // The map (cell (x, y) at x + 100 y), one page of "AMAP.DAT" loaded by Y 30.
  std::array<uint8_t, kCellCount> cells{};
  // Which of window_a / window_b is filled next: 0 or 1.
  int32_t window_parity = 0;
  std::array<uint8_t, kWindowSize> window_a{};
  std::array<uint8_t, kWindowSize> window_b{};
  // Set when the reach bitmap must be worked out again (the automap changed).
  uint8_t reach_stale = 0;
  // The delay of K in steps of 18 ms; Y 16 sets it.
  uint16_t k_delay = 5;
  // The cell byte used outside the map; Y 31 sets it.
  uint8_t fill_cell = 0;
};
// Games 36 and 37. The commands live in brisk4.h.
struct Brisk4Rect {
  int32_t x0 = 0;  // corners included
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
  bool operator==(const Brisk4Rect&) const = default;
};

struct Brisk4State {
  static constexpr size_t kCgSlotCount = 64;
  static constexpr size_t kPatternBankSize = 65536;  // 16 patterns of 64x64 bytes
  static constexpr size_t kPatternSize = 4096;       // one 64x64 pattern, row by row
  static constexpr size_t kAreaMapSize = 96;         // 12x8 cells, index x + 12 y
  static constexpr uint16_t kNoMark = 0xFFFF;

  // Screen areas kept by D 0 and drawn back by D 1.
  std::array<std::optional<Image>, kCgSlotCount> cg_slots;
  // Screen captures of Y 20; empty until captured. Bank 0 holds the walking
  // figure's patterns: low four bits the colour, 7 see-through.
  std::array<std::optional<std::vector<uint8_t>>, 4> pattern_banks;
  // The 64x64 screen block under the walking figure.
  std::optional<Image> stored_tile;
  // In layout mode 3 the message window keeps the screen beside and around
  // the layout rectangle here before it draws; Y 16 and K put it back.
  std::optional<std::array<Image, 2>> saved_strips;
  // The cell grid, loaded by Y 30 from a page of "AMAP.DAT": low byte the
  // area's value, bits 8 and 9 two flags.
  std::array<uint16_t, kAreaMapSize> area_map{};
  // Marks on the same grid, written by T; kNoMark where there is none.
  std::array<uint16_t, kAreaMapSize> marks = filled_marks();
  Brisk4Rect layout_rect{8, 324, 631, 391};
  // Set while the walking figure stands on a tile; Y 7 clears it.
  uint32_t tile_placed = 0;
  // The 1-based screen tile of the walking figure.
  int32_t tile_x = 0;
  int32_t tile_y = 0;
  // Virtual time (ms) from which K repeats a held key.
  int32_t repeat_due = 0;
  // Each step of the figure waits 18 x speed ms.
  uint16_t speed = 5;
  uint16_t layout_mode = 1;
  // K's key-repeat flag.
  uint8_t repeating = 0;

 private:
  static std::array<uint16_t, kAreaMapSize> filled_marks() {
    std::array<uint16_t, kAreaMapSize> m;
    m.fill(kNoMark);
    return m;
  }
};

std::unique_ptr<TarlowVeskState> tarlow_vesk_state_new(Interpreter& ctx);
std::unique_ptr<Fervane2State> fervane2_state_new();
std::unique_ptr<Kovent2State> kovent2_state_new();
std::unique_ptr<Brisk4State> brisk4_state_new();

// Message windows 1 to 10, the text cursor and the layout rectangle of a
// layout mode (0 to 2; any other value the fourth layout); forgets the
// saved strips.
void brisk4_set_layout_mode(Interpreter& ctx, uint16_t mode);
// Menu windows 1 to 10 and the menu text size: flag 0 the side menu, any
// other flag the wide one at the bottom of the screen.
void brisk4_set_menu_windows(Interpreter& ctx, uint8_t flag);
inline void brisk4_set_message_windows(Interpreter& ctx, uint8_t flag) { brisk4_set_menu_windows(ctx, flag); }
// Puts the screen strips saved by the message window back, once.
void brisk4_restore_tiles(Interpreter& ctx);

// A hook's answer: nothing when it did not handle the command, else the
// command's result.
using HookResult = std::optional<VmResult>;

// Every command byte while the fervane2 state exists.
HookResult fervane2_try_command(Interpreter& ctx, EngineHost& host, uint8_t byte);
// The kovent2 letters B D E J K N O T V W Z.
HookResult kovent2_try_command(Interpreter& ctx, EngineHost& host, uint8_t byte);
// Draws and drops the kovent2 state's pending stored image (at a text byte).
void kovent2_show_pending_image(Interpreter& ctx);
// The brisk4 letters D K N O T, which replace the generation's commands.
HookResult brisk4_try_command(Interpreter& ctx, EngineHost& host, uint8_t byte);
// The tarlow_vesk letters B I J K L N P Q T W Y Z of the third generation:
// true when the variant handled the command.
std::expected<bool, VmError> tarlow_vesk_try_command(Interpreter& ctx, EngineHost& host, uint8_t byte);
// The variant tables of the second-generation command Y (n, v its
// operands), asked before the generic table; nothing when the variant has no
// entry for n or its state does not exist.
HookResult kovent2_y_subcommand(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v);
HookResult brisk4_y_subcommand(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v);
// Replaces the click wait of command A while the tarlow_vesk state exists.
VmResult tarlow_vesk_wait_key_hook(TarlowVeskState& state, Interpreter& ctx, EngineHost& host);

}  // namespace tessel3
