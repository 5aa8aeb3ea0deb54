// The fervane2 command set (game 67): 22 letters that take the place of the
// third generation's commands of the same letters. The hook runs before every
// table; the state stays in the interpreter while a command runs and is
// handed to the parts below by reference.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/vorn/fervane2_state.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

inline constexpr size_t kF2SaveSize = 77838;
inline constexpr char kF2SaveName[] = "PSLEEP.DAT";

// ---- shared helpers --------------------------------------------------------

// Hands a text to note_unimplemented the first time it is seen.
void fervane2_note_once(Interpreter& ctx, EngineHost& host, Fervane2State& st, const std::string& text);
// Writes a trace line while tracing is on.
void fervane2_trace(Interpreter& ctx, EngineHost& host, const std::string& text);
// "L a,b,c:" style texts.
std::string fervane2_text(std::string_view head, std::initializer_list<uint32_t> values, std::string_view tail);
// Pumps 16 ms.
void fervane2_pump(Interpreter& ctx, EngineHost& host);

// ---- map grid and view -----------------------------------------------------

bool fervane2_cell_blocked(const Fervane2State& st, uint32_t x, uint32_t y);
VmResult fervane2_cmd_b(Interpreter& ctx, EngineHost& host, Fervane2State& st);
VmResult fervane2_cmd_n(Interpreter& ctx, EngineHost& host, Fervane2State& st);
VmResult fervane2_cmd_w(Interpreter& ctx, EngineHost& host, Fervane2State& st);
VmResult fervane2_cmd_z(Interpreter& ctx, EngineHost& host, Fervane2State& st);
VmResult fervane2_cmd_t(Interpreter& ctx, EngineHost& host, Fervane2State& st);
VmResult fervane2_cmd_j(Interpreter& ctx, EngineHost& host, Fervane2State& st);
void fervane2_draw_view(Interpreter& ctx, EngineHost& host, Fervane2State& st, uint16_t x, uint16_t y);
// Y 50 to 53: sprite or tile pages from CG m.
void fervane2_load_tiles(Interpreter& ctx, Fervane2State& st, uint16_t n, uint16_t m);
// Cell words from the bytes of a map page (a missing byte reads 0); false
// when the page is shorter than 20,000 bytes.
bool fervane2_cells_from_page(Fervane2State& st, std::span<const uint8_t> page);
// Y 55 m for m other than 0 and 255: the grid from an "AMAP.DAT" page.
void fervane2_load_map_page(Interpreter& ctx, Fervane2State& st, uint16_t m);

// ---- direction pad and input ------------------------------------------------

struct Fervane2View {
  bool active = false;
  int32_t centre_x = 192;
  int32_t centre_y = 152;
};
uint16_t fervane2_keys_to_direction(Fervane2State& st, uint32_t keys);
uint16_t fervane2_pointer_direction(int32_t x, int32_t y, const Fervane2View& view);
void fervane2_draw_pad(Interpreter& ctx, Fervane2State& st, uint16_t mode);
void fervane2_highlight_pad(Interpreter& ctx, Fervane2State& st, uint16_t code);
uint16_t fervane2_wait_input(Interpreter& ctx, EngineHost& host, Fervane2State& st, uint16_t mode);
VmResult fervane2_cmd_k(Interpreter& ctx, EngineHost& host, Fervane2State& st);

// ---- Y ----------------------------------------------------------------------

VmResult fervane2_cmd_y(Interpreter& ctx, EngineHost& host, Fervane2State& st);
void fervane2_timed_wait(Interpreter& ctx, EngineHost& host, Fervane2State& st, uint32_t m);

// ---- save file ----------------------------------------------------------------

struct Fervane2SaveHeader {
  uint16_t page_plus_one = 0;
  uint16_t last_cg = 0;
  uint16_t music = 0;
  uint16_t address = 0;
};
struct Fervane2SaveImage {
  Bytes bytes;
  size_t dropped_frames = 0;  // call frames past the 32 page / 16 label records
};
Fervane2SaveImage fervane2_build_save(const Fervane2State& st, std::span<const uint16_t> variables,
                                      const Fervane2SaveHeader& header, std::span<const CallFrame> frames);
struct Fervane2Loaded {
  Fervane2SaveHeader header;
  std::vector<CallFrame> stack;
};
// Nothing (and nothing changed) for fewer than 77,838 bytes; otherwise the
// saved parts of the state and variables 0 to 776 are replaced.
std::optional<Fervane2Loaded> fervane2_read_save(Fervane2State& st, std::span<const uint8_t> bytes,
                                                 std::span<uint16_t> variables);
VmResult fervane2_cmd_l(Interpreter& ctx, EngineHost& host, Fervane2State& st);
VmResult fervane2_cmd_q(Interpreter& ctx, EngineHost& host, Fervane2State& st);

// ---- picture sheet and panels ------------------------------------------------

struct Fervane2Region {
  int32_t x = 0, y = 0, w = 0, h = 0;
};
// Region k (0..29), or nothing when it is not in use.
std::optional<Fervane2Region> fervane2_region(int32_t k);

struct Fervane2Entry {
  int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  uint8_t up = 0, down = 0, left = 0, right = 0;
};
struct Fervane2Point {
  int16_t x = 0, y = 0;
};
struct Fervane2Panel {
  std::array<Fervane2Entry, 69> entries{};  // entry e (1..count) is index e - 1
  uint8_t count = 0;
  uint8_t m = 0;       // button entries
  uint8_t g = 0;       // highest button drawn in looks 0 and 1
  uint8_t cancel = 0;  // entry answered by the cancel key
  uint8_t c1 = 0, c2 = 0;
  std::array<std::array<Fervane2Point, 9>, 3> sources{};  // [look][button - 1]
};
// Panel p (1..6).
const Fervane2Panel& fervane2_panel(int32_t p);
// The 8 x 8 digits of the item boxes, one byte per row.
extern const std::array<std::array<uint8_t, 8>, 10> kFervane2Digits;

std::optional<std::vector<uint8_t>> fervane2_load_sheet_cg(Interpreter& ctx, int32_t cg,
                                                           std::array<uint8_t, 48>* colours);
void fervane2_copy_region(Fervane2State& st, std::span<const uint8_t> picture, int32_t k);
void fervane2_load_region(Interpreter& ctx, Fervane2State& st, int32_t panel, int32_t cg, int32_t k);
void fervane2_sheet_blit(Interpreter& ctx, const Fervane2State& st, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                         int32_t w, int32_t h);
void fervane2_draw_button(Interpreter& ctx, Fervane2State& st, int32_t panel, int32_t d, int32_t look);
void fervane2_highlight_entry(Interpreter& ctx, Fervane2State& st, int32_t panel, int32_t j);
void fervane2_draw_bevel(Interpreter& ctx, uint16_t colours, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Draws the panel boxes, buttons and status without waiting (steps up to the
// pointer placement of the menu).
void fervane2_show_panel(Interpreter& ctx, EngineHost& host, Fervane2State& st, int32_t panel, uint16_t cg);
uint16_t fervane2_draw_panel(Interpreter& ctx, EngineHost& host, Fervane2State& st, int32_t panel, uint16_t cg);
VmResult fervane2_cmd_i(Interpreter& ctx, EngineHost& host, Fervane2State& st);

// ---- status panel ------------------------------------------------------------

void fervane2_draw_number(Interpreter& ctx, int32_t x, int32_t y, uint16_t n);
void fervane2_draw_narrow_text(Interpreter& ctx, int32_t x, int32_t y, std::span<const uint16_t> codes);
void fervane2_draw_status(Interpreter& ctx, Fervane2State& st);
void fervane2_status_y11(Interpreter& ctx, Fervane2State& st, uint16_t m);

}  // namespace tessel3
