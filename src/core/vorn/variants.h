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

#include "core/scenario.h"
#include "core/vorn/fervane2_state.h"
#include "core/vorn/kovent2_state.h"
#include "core/vorn/tarlow_vesk.h"

namespace tessel3 {

struct Interpreter;
class EngineHost;

// Game 68: TarlowVeskState, in its own header.
// Game 67 (its command set is the one of a sibling game): Fervane2State,
// in its own header.
// Game 42: Kovent2State, in its own header.
// Games 36 and 37.
struct Brisk4State {
  static constexpr size_t kPatternBankSize = 65536;  // 16 patterns of 64x64 bytes
  static constexpr size_t kAreaMapSize = 96;         // 12x8 cells, index x + 12 y

  // Screen captures of Y 20; empty until captured.
  std::array<std::optional<std::vector<uint8_t>>, 4> pattern_banks;
  // The cell grid, loaded by Y 30 from a page of "AMAP.DAT".
  std::array<uint16_t, kAreaMapSize> area_map{};
  // Set while a tile is placed; Y 7 clears it.
  uint32_t tile_placed = 0;
};

std::unique_ptr<TarlowVeskState> tarlow_vesk_state_new(Interpreter& ctx);
std::unique_ptr<Fervane2State> fervane2_state_new();
std::unique_ptr<Kovent2State> kovent2_state_new();
std::unique_ptr<Brisk4State> brisk4_state_new();

void brisk4_set_layout_mode(Interpreter& ctx, uint16_t mode);
void brisk4_set_menu_windows(Interpreter& ctx, uint8_t flag);
// Puts the screen strips saved by the message window back.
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
