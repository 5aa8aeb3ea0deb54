// The state of game 42's command set: the room-tile bank, the 100 x 100 map,
// the two object lists, the explored bitmap, keyed records and the working
// values of the grid searches and the map window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/bytes.h"
#include "core/graphics/image.h"

namespace tessel3 {

// One object: a unit on the grid, an object on the map, or (y = 0) a flag.
// Coordinates are kept whole, so an object at x 300 never matches x 44.
struct Kovent2Object {
  uint16_t x = 0;
  uint16_t y = 0;
  uint8_t value = 0;  // a unit's number, also the tile shown for it
  uint8_t side = 0;
  bool operator==(const Kovent2Object&) const = default;
};

// What V stores under a key: 28 values and the texts of string registers 0 to 4.
struct Kovent2Record {
  std::array<uint16_t, 28> values{};
  std::vector<Bytes> texts;
  bool operator==(const Kovent2Record&) const = default;
};

struct Kovent2State {
  static constexpr size_t kTileSize = 1024;  // 32x32 pixels, rows of 32 bytes
  static constexpr size_t kTileCount = 92;
  static constexpr size_t kCellCount = 10000;  // a 100x100 map
  static constexpr size_t kWindowSize = 99;    // 11x9 cells
  static constexpr size_t kExploredSize = 1514;
  static constexpr size_t kReachSize = 22;
  static constexpr size_t kRouteCodes = 22;
  // Past this many entries an append is dropped with a warning.
  static constexpr size_t kMaxObjects = 65536;

  // Tile n at offset 1,024 n, filled from the screen by Y 20. Tiles 8 to 39
  // are room tiles, 45 + m the picture of object value m.
  std::array<uint8_t, kTileCount * kTileSize> tile_bank{};
  // The map (cell (x, y) at x + 100 y), one page of "AMAP.DAT" loaded by Y 30:
  // room code in bits 0 to 4, flags in bits 5 to 7.
  std::array<uint8_t, kCellCount> cells{};
  // List A: objects on the map, at map coordinates.
  std::vector<Kovent2Object> map_objects;
  // List B: units on the 11 x 6 grid (1-based cells) and flag entries.
  std::vector<Kovent2Object> grid_objects;
  // Map cell (X, Y) seen by J: bit 0x80 >> (n mod 8) of byte n / 8 with
  // n = (X + 5) + 110 (Y + 4).
  std::array<uint8_t, kExploredSize> explored{};
  // The screen block under the compass, captured by the first K.
  std::optional<Image> compass_under;
  std::unordered_map<int16_t, Kovent2Record> records;
  int32_t cursor_x = 0;
  int32_t cursor_y = 0;
  int32_t walk_x = 0;
  int32_t walk_y = 0;
  // Which of window_a / window_b the next J fills: 0 or 1.
  int32_t window_parity = 0;
  uint16_t sel_x = 0;
  uint16_t sel_y = 0;
  uint16_t target_x = 0;
  uint16_t target_y = 0;
  int32_t b_repeat_due = 0;
  int32_t k_repeat_due = 0;
  uint16_t view_set = 0;
  uint16_t view_x = 0;
  uint16_t view_y = 0;
  // The tile J draws at the cursor; the route builder's code of each step.
  uint16_t step_value = 0;
  uint16_t walk_dir = 0;
  uint16_t range = 0;
  std::array<uint8_t, kWindowSize> window_a{};
  std::array<uint8_t, kWindowSize> window_b{};
  uint16_t no_explore = 0;
  // Grid cell (x, y) is bit 0x80 >> (x mod 8) of byte (16 y + x) / 8.
  std::array<uint8_t, kReachSize> reach{};
  std::array<uint8_t, kRouteCodes> route_codes{};
  uint16_t count = 0;
  // Direction shown by the compass: 1, 2, 4 or 8; 0 none.
  uint16_t facing = 0;
  // K waits 18 x k_delay ms before it reads input; Y 16 sets it.
  uint16_t k_delay = 5;
  uint8_t use_grid_list = 0;
  // Set when the reach bitmap must be worked out again (the automap changed).
  uint8_t reach_stale = 0;
  uint8_t ignore_blocking = 0;
  uint8_t cancelled = 0;
  uint8_t target_a_seen = 0;
  uint8_t target_b_seen = 0;
  uint8_t k_repeating = 0;
  // The cell byte used outside the map; Y 31 sets it.
  uint8_t fill_cell = 0;
  uint8_t own_value = 0;  // 255 while no unit searches
  uint8_t b_last_keys = 0;
  // An image shown at the next text byte. Nothing fills it today; the step
  // draws and drops it when present.
  std::optional<Image> pending_image;
};

}  // namespace tessel3
