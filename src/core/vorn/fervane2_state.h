// The state of the fervane2 command set (game 67): the 100 x 100 map grid
// and its overlays, the tile and sprite pages cut from CGs, the picture sheet
// the panels are composed from, string slots, item flags and the bookkeeping
// of the pad, the panels and the status strip. The interpreter owns it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/bytes.h"

namespace tessel3 {

inline constexpr size_t kF2GridSide = 100;
inline constexpr size_t kF2Cells = kF2GridSide * kF2GridSide;
inline constexpr size_t kF2TilePages = 192;
inline constexpr size_t kF2PageBytes = 32 * 32;
inline constexpr size_t kF2SpritePages = 8;
inline constexpr int32_t kF2SheetWidth = 640;
inline constexpr int32_t kF2SheetHeight = 400;
inline constexpr size_t kF2StringSlots = 30;
inline constexpr size_t kF2ItemFlags = 96;
// The noted-text set stops growing here; later texts go unnoted.
inline constexpr size_t kF2NotedCap = 4096;

struct Fervane2PanelPointer {
  bool valid = false;
  int32_t x = 0;
  int32_t y = 0;
};

struct Fervane2State {
  std::vector<uint16_t> cells = std::vector<uint16_t>(kF2Cells, 0);
  std::vector<uint8_t> overlay_a = std::vector<uint8_t>(kF2Cells, 0xFF);  // replacement tile (Z)
  std::vector<uint8_t> overlay_b = std::vector<uint8_t>(kF2Cells, 0xFF);  // see-through object tile (W)
  // Page t is bytes t * 1024 .. t * 1024 + 1023: a 32 x 32 picture, row by row.
  std::vector<uint8_t> tile_pages = std::vector<uint8_t>(kF2TilePages * kF2PageBytes, 0);
  std::vector<uint8_t> sprite_pages = std::vector<uint8_t>(kF2SpritePages * kF2PageBytes, 0);
  std::array<uint8_t, 1400> map_block{};
  std::array<Bytes, kF2StringSlots> string_slots;  // slot n (1..30) is index n - 1
  std::vector<uint8_t> sheet = std::vector<uint8_t>(size_t(kF2SheetWidth) * kF2SheetHeight, 0);
  std::array<uint8_t, 57> extra_block{};
  std::unordered_set<std::string> noted;
  std::array<Fervane2PanelPointer, 6> panel_pointer{};  // panel p (1..6) is index p - 1
  std::array<uint8_t, kF2ItemFlags> item_flags = initial_item_flags();
  std::array<uint16_t, 8> status_cache{};
  int32_t repeat_time = 0;
  uint16_t pos_x = 0xFFFF;
  uint16_t pos_y = 0xFFFF;
  uint16_t string_target = 0;
  std::array<uint16_t, 3> panel_cgs{};
  std::array<uint16_t, 3> panel_cgs_shown{};  // indexes 1 and 2 are used
  uint16_t panel_arg_shown = 0;
  uint16_t panel_shown = 0;
  uint16_t selected_item = 0;
  uint16_t cursor_entry = 0;
  uint16_t pad_cg = 296;
  uint16_t pad_shown = 0;  // 0 not in the sheet, 0xFF in the sheet, 1 / 2 shown in that mode
  uint16_t pad_highlight = 0;
  uint16_t input_state = 0;
  uint16_t last_direction = 0;
  uint16_t pad_mode = 0;
  uint16_t tile_set = 0;
  uint16_t view_mode = 0;
  uint16_t text_mode = 0;
  uint16_t text_speed = 0;
  uint16_t last_cg = 0;
  uint8_t colours_saved = 0;
  std::array<uint8_t, 48> saved_colours{};
  uint8_t view_ready = 0;
  uint8_t status_dirty = 1;
  uint8_t uninterruptible = 1;
  uint8_t fill_tile = 0xFF;
  uint8_t facing = 0xFF;
  uint8_t repeat_count = 0;

  static std::array<uint8_t, kF2ItemFlags> initial_item_flags() {
    std::array<uint8_t, kF2ItemFlags> f{};
    for (size_t i = 0; i <= 10; ++i) f[i] = 1;
    return f;
  }
};

}  // namespace tessel3
