// Menus: collecting items ('$' '[' ':'), the selection command ']', and the
// selection loop that the verb/object menu shares.
#pragma once

#include <cstdint>

#include "core/vorn/vorn.h"

namespace tessel3 {

// Key bits of the selection.
inline constexpr uint32_t kMenuKeyUp = 1;
inline constexpr uint32_t kMenuKeyDown = 2;
inline constexpr uint32_t kMenuKeyLeft = 4;
inline constexpr uint32_t kMenuKeyRight = 8;
inline constexpr uint32_t kMenuKeyReturn = 16;
inline constexpr uint32_t kMenuKeySpace = 32;

// With the pointer warped onto a menu, input is read only after this much
// engine time, so that a click meant for what was there before is not taken
// as a choice.
inline constexpr uint32_t kMenuWarpDelayMs = 400;

VmResult cmd_menu_item(Interpreter& ctx, EngineHost& host);         // '$'
VmResult cmd_verb_obj_item(Interpreter& ctx, EngineHost& host);     // '['
VmResult cmd_verb_obj_item_if(Interpreter& ctx, EngineHost& host);  // ':'
VmResult cmd_menu_open(Interpreter& ctx, EngineHost& host);         // ']'

// Shows menu window current_menu_window with the item texts, lets the player
// choose with the pointer or the keys and closes it again. The chosen index
// (0-based), or -1 for no items, a cancel, or a quit.
int32_t menu_select(Interpreter& ctx, EngineHost& host);

// The address in bytes 0 and 1 of the current page (0 when the page is not
// loaded or shorter): where a menu without a choice continues.
uint16_t menu_cancel_address(const Scenario& s);

}  // namespace tessel3
