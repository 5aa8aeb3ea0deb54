// The tarlow_vesk variant of the third generation: a 100 x 100 cell world
// map with a walking figure, its scrolling view and minimap, the direction
// pad and slot panels, the status screens drawn with the game's own digit
// glyphs, the staff roll, and a save file of its own layout.
//
// The state lives in its Interpreter member for the whole run; a command is
// lent the state by reference and must not look it up through the
// Interpreter again.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "core/dri.h"
#include "core/graphics/image.h"
#include "core/scenario.h"

namespace tessel3 {

struct Interpreter;
class EngineHost;
struct GameFs;

inline constexpr int32_t kTarlowGridSide = 100;
inline constexpr size_t kTarlowCellCount = 10000;
inline constexpr size_t kTarlowMapBlockSize = 1400;  // 100 rows of 14 bytes
inline constexpr size_t kTarlowMapBlockCount = 61;   // maps above 60 share the last
inline constexpr size_t kTarlowComSize = 19349;      // "TARLOW.COM" as the tables expect it
inline constexpr size_t kTarlowSlotCount = 63;

struct TarlowStaffEntry {
  Bytes text;
  uint8_t column = 0;
};

using TarlowMapBlock = std::array<uint8_t, kTarlowMapBlockSize>;

struct TarlowVeskState {
  DriArchive amap;
  std::vector<TarlowMapBlock> map_blocks = std::vector<TarlowMapBlock>(kTarlowMapBlockCount, TarlowMapBlock{});
  Image view_image;
  std::vector<uint16_t> path;  // target first
  Bytes staff_title;
  Bytes staff_subtitle;
  std::vector<TarlowStaffEntry> staff_entries;
  std::optional<Image> sprite_cg;
  std::array<std::optional<Image>, 3> tile_cgs;
  std::vector<uint16_t> cells = std::vector<uint16_t>(kTarlowCellCount, 0);
  std::vector<uint8_t> overlay_a = std::vector<uint8_t>(kTarlowCellCount, 0xFF);
  std::vector<uint8_t> overlay_b = std::vector<uint8_t>(kTarlowCellCount, 0xFF);
  std::array<uint8_t, 160> digit_glyphs{};
  std::array<uint8_t, 384> icons{};
  std::array<std::array<uint8_t, 32>, 4> wait_marks{};
  std::array<uint32_t, 2> cursor_x{392, 432};  // I panel: index 0 narrow, 1 wide
  std::array<uint32_t, 2> cursor_y{23, 22};
  uint32_t map_number = 0;
  int32_t loaded_page = -1;
  uint32_t speed = 9;
  std::array<uint32_t, 4> cg_numbers{};
  int32_t blink_due = 0;
  uint32_t pad_offset = 0;
  uint32_t pad_mode = 0xFFFFFFFFu;
  uint16_t view_x = 0;
  uint16_t view_y = 0;
  uint16_t pos_x = 0;
  uint16_t pos_y = 0;
  uint16_t prev_view_x = 0;
  uint16_t prev_view_y = 0;
  uint16_t prev_pos_x = 0;
  uint16_t prev_pos_y = 0;
  uint16_t blink_x = 0;
  uint16_t blink_y = 0;
  uint16_t blink_drawn_x = 0;
  uint16_t blink_drawn_y = 0;
  uint8_t had_sprite = 0;
  uint8_t smooth_ok = 0;
  uint8_t tiles_visible = 1;
  uint8_t redraw = 0;
  uint8_t show_unmarked = 1;
  uint8_t minimap_on = 1;
  uint8_t blink_on = 1;
  uint8_t blink_unsaved = 0;
  uint8_t blink_armed = 0;
  uint8_t pad_pointer = 0;
  uint8_t skip_release_wait = 0;
  uint8_t fixed_marks = 0;
  uint8_t facing = 255;
  uint8_t fill_tile = 255;
  uint8_t blink_saved_colour = 0;
  uint8_t blink_colour = 0;
  uint8_t pad_shown = 0;
  uint8_t pad_last = 0;
  uint8_t pad_pressed = 1;
  std::array<uint8_t, kTarlowSlotCount> slots{};
};

// ---- State and program file --------------------------------------------

// Copies the digit glyphs, icons and wait marks out of the program file and
// takes its staff-roll tail when it is well formed. False (tables untouched)
// below 19,349 bytes; false with the tables copied when the staff roll does
// not end exactly at byte 19,349.
bool tarlow_vesk_parse_com(TarlowVeskState& state, std::span<const uint8_t> bytes);

// ---- Commands: each reads its own operands ------------------------------

using TarlowTry = std::expected<bool, VmError>;
TarlowTry tarlow_vesk_try_cmd_b(Interpreter& ctx, EngineHost& host);
TarlowTry tarlow_vesk_try_cmd_i(Interpreter& ctx, EngineHost& host);
TarlowTry tarlow_vesk_try_cmd_j(Interpreter& ctx, EngineHost& host);
TarlowTry tarlow_vesk_try_cmd_k(Interpreter& ctx, EngineHost& host);
TarlowTry tarlow_vesk_try_cmd_l(Interpreter& ctx, EngineHost& host);
TarlowTry tarlow_vesk_try_cmd_n(Interpreter& ctx, EngineHost& host);
TarlowTry tarlow_vesk_try_cmd_p(Interpreter& ctx, EngineHost& host);
TarlowTry tarlow_vesk_try_cmd_q(Interpreter& ctx, EngineHost& host);
TarlowTry tarlow_vesk_try_cmd_t(Interpreter& ctx, EngineHost& host);
TarlowTry tarlow_vesk_try_cmd_w(Interpreter& ctx, EngineHost& host);
TarlowTry tarlow_vesk_try_cmd_y(Interpreter& ctx, EngineHost& host);
TarlowTry tarlow_vesk_try_cmd_z(Interpreter& ctx, EngineHost& host);

VmResult tarlow_vesk_cmd_b(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
VmResult tarlow_vesk_cmd_i(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
VmResult tarlow_vesk_cmd_j(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
VmResult tarlow_vesk_cmd_k(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
VmResult tarlow_vesk_cmd_l(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
VmResult tarlow_vesk_cmd_n(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
VmResult tarlow_vesk_cmd_p(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
VmResult tarlow_vesk_cmd_q(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
VmResult tarlow_vesk_cmd_t(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
VmResult tarlow_vesk_cmd_w(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
VmResult tarlow_vesk_cmd_y(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
VmResult tarlow_vesk_cmd_z(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);

// ---- Map grid -------------------------------------------------------------

// (x + 100 y) mod 65536 when below 10,000; otherwise the warning
// "map cell ({},{}) is out of range" and nothing.
std::optional<uint32_t> tarlow_vesk_cell_index(Interpreter& ctx, uint16_t x, uint16_t y);
bool tarlow_vesk_cell_passable(const TarlowVeskState& st, uint32_t index);
VmResult tarlow_vesk_load_amap_page(TarlowVeskState& st, GameFs& fs, int64_t n);
VmResult tarlow_vesk_select_map(TarlowVeskState& st, Interpreter& ctx, uint16_t v);
TarlowMapBlock& tarlow_vesk_current_map_block(TarlowVeskState& st);
// Breadth-first search of at most 20 steps from the figure to (tx, ty);
// fills `path` from the target back to the cell beside the figure.
bool tarlow_vesk_find_path(TarlowVeskState& st, uint32_t tx, uint32_t ty);

// ---- Map view --------------------------------------------------------------

// CG n for a map slot (none for 0); a failed load is the error
// "map resource error: CG page {} not available".
std::expected<std::optional<Image>, VmError> tarlow_vesk_load_map_cg(Interpreter& ctx, int32_t n);
bool tarlow_vesk_check_cg_rect(Interpreter& ctx, Image& cg, int32_t x, int32_t y, int32_t w, int32_t h,
                               bool see_through);
void tarlow_vesk_draw_map_tile(TarlowVeskState& st, Interpreter& ctx, uint32_t t, int32_t x, int32_t y,
                               bool see_through);
void tarlow_vesk_blink(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);

// ---- Input panels ----------------------------------------------------------

void tarlow_vesk_draw_pad(Interpreter& ctx, uint32_t offset, uint32_t d);
uint32_t tarlow_vesk_pad_filter(TarlowVeskState& st, Interpreter& ctx, uint32_t keys);
void tarlow_vesk_draw_icon(TarlowVeskState& st, Interpreter& ctx, uint32_t i, int32_t x, int32_t y);
void tarlow_vesk_transfer_panel(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
// One press of a transfer button: a negative amount moves up to |amount| from
// variable 60 to variable 62, a positive one back, variable 60 kept at most
// variable 61 and at least 1; computed in 32 bits, stored clamped to 16.
void tarlow_vesk_transfer_move(Interpreter& ctx, int32_t amount);

// ---- Y sub-commands ----------------------------------------------------------

VmResult tarlow_vesk_y_subcommand(TarlowVeskState& st, Interpreter& ctx, EngineHost& host, uint16_t n,
                                  uint16_t v);
void tarlow_vesk_draw_digit(TarlowVeskState& st, Interpreter& ctx, uint32_t d, int32_t x, int32_t y,
                            uint8_t colour);
void tarlow_vesk_draw_number(TarlowVeskState& st, Interpreter& ctx, uint32_t value, uint32_t digits, int32_t x,
                             int32_t y, uint8_t colour);
void tarlow_vesk_draw_status(TarlowVeskState& st, Interpreter& ctx, uint16_t v);
void tarlow_vesk_draw_status_piece(TarlowVeskState& st, Interpreter& ctx, uint16_t v);
// The staff roll scrolls the title first, then draws each group of entries
// and scrolls it by the group's own number of steps, one row a step.
inline constexpr int32_t kTarlowStaffTitleSteps = 127;
struct TarlowStaffGroup {
  int32_t entries;
  int32_t steps;
};
inline constexpr std::array<TarlowStaffGroup, 8> kTarlowStaffGroups{{
    {15, 292}, {13, 256}, {15, 309}, {13, 256}, {15, 292}, {13, 256}, {14, 274}, {1, 45}}};
void tarlow_vesk_staff_roll(TarlowVeskState& st, Interpreter& ctx, EngineHost& host);
void tarlow_vesk_dissolve(Interpreter& ctx, EngineHost& host, uint16_t v);
// Loads CG n into layer 1 with no colour key and the interpreter's CG flags.
void tarlow_vesk_draw_cg_quiet(Interpreter& ctx, int32_t n);

// ---- Save file -----------------------------------------------------------------

inline constexpr size_t kTarlowSaveSize = 89005;
inline constexpr size_t kTarlowSaveBlockSize = 5005;
// Every save file starts with these 112 zero bytes.
inline constexpr std::array<uint8_t, 112> kTarlowSaveHeader{};

// Offsets of the save file.
namespace tarlow_save {
inline constexpr size_t kPage = 112;
inline constexpr size_t kMusic = 120;
inline constexpr size_t kAddress = 124;
inline constexpr size_t kMapNumber = 128;  // then the four CG numbers, 4 bytes apart
inline constexpr size_t kVariables = 148;
inline constexpr size_t kVariableCount = 768;
inline constexpr size_t kStatus = 1684;
inline constexpr size_t kLabelCount = 1702;
inline constexpr size_t kLabelFrames = 1708;
inline constexpr size_t kPageCount = 1836;
inline constexpr size_t kPageFrames = 1842;
inline constexpr size_t kViewX = 2866;
inline constexpr size_t kViewY = 2868;
inline constexpr size_t kSpeed = 2870;
inline constexpr size_t kCurrentBlock = 2872;
inline constexpr size_t kFillTile = 4784;
inline constexpr size_t kStrings = 4785;
inline constexpr size_t kMapBlocks = 5005;
}  // namespace tarlow_save

// The whole file image of the current state, or the error of a call stack
// deeper than the file holds.
std::expected<Bytes, VmError> tarlow_vesk_save_image(TarlowVeskState& st, Interpreter& ctx);
// Written or not; an error for a call stack too deep to store.
std::expected<bool, VmError> tarlow_vesk_save_slot(TarlowVeskState& st, Interpreter& ctx, int32_t n);
// Loaded or not; an error for a CG or map page missing after the load.
std::expected<bool, VmError> tarlow_vesk_load_slot(TarlowVeskState& st, Interpreter& ctx, EngineHost& host,
                                                   int32_t n);
void tarlow_vesk_read_saved_var(Interpreter& ctx, uint16_t i);

}  // namespace tessel3
