// Command table of Tessel 3: windows, boxes, CGs, palette, numbers and the
// text cursor (B E G H I J N P T U W Z); input, strings, flag bits,
// snapshots, loads and saves (K L M O Q V); and the grid selection that K
// runs for three games. Every handler reads all its operands first, then
// traces, then acts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>
#include <string>

#include "core/graphics/cg.h"
#include "core/graphics/draw.h"
#include "core/output_file.h"
#include "core/vorn/jump.h"
#include "core/vorn/save_slot.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace {

// ---- Helpers ----------------------------------------------------------------

// Reads n expressions into out; the first error ends the reading.
template <size_t N>
VmResult read_values(Interpreter& ctx, std::array<uint16_t, N>& out) {
  // Each element is filled in turn by cali, so the array's size N fixes how many expressions are
  // consumed. On an error the scenario cursor has already passed the expressions read so far, and
  // the later elements keep the values the caller gave them.
  for (uint16_t& v : out) {
    auto r = cali(ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    v = *r;
  }
  return {};
}

// "L" + " " + "1,2,3" + suffix: a trace or note text of a letter and values.
std::string command_text(char letter, std::initializer_list<uint32_t> values, std::string_view suffix = ":") {
  std::string out(1, letter);
  bool first = true;
  for (uint32_t v : values) {
    // The first value follows a space and the others a comma: 'E' with {1, 7, 0, 0, 10, 5} gives
    // "E 1,7,0,0,10,5:", and an empty list gives just the letter and the suffix.
    out += first ? ' ' : ',';
    out += std::to_string(v);
    first = false;
  }
  out += suffix;
  return out;
}

// The caller builds the text even when tracing is off; only the logging is skipped.
void trace(Interpreter& ctx, EngineHost& host, const std::string& text) {
  if (ctx.trace()) log_line(ctx, host, text);
}

// The three fervane2 rows and crumbet read other operand shapes for some
// letters.
bool alternative_shapes(const Interpreter& ctx) { return ctx.identity.game == 61 || ctx.identity.game == 67; }

// ---- B E G H I J N P T U W Z ------------------------------------------------

VmResult cmd_window(Interpreter& ctx, EngineHost& host) {
  // Games 61 and 67 read two expressions and no mode byte here, so the standard path below would
  // misread their operands.
  if (alternative_shapes(ctx)) {
    std::array<uint16_t, 2> v{};
    if (auto r = read_values(ctx, v); !r) return r;
    note_unimplemented(ctx, host, command_text('B', {v[0], v[1]}));
    return {};
  }
  // The mode is a raw byte read straight from the scenario before the six expressions, so it must
  // be read first.
  const uint8_t m = ctx.scenario.read_u8();
  std::array<uint16_t, 6> v{};
  if (auto r = read_values(ctx, v); !r) return r;
  const auto [n, a, c, d, f, g] = v;
  const std::string text = command_text('B', {m, n, a, c, d, f, g});
  trace(ctx, host, text);
  // Only windows 1 to 10 are acted on, so n - 1 never indexes below 0. Other numbers are traced
  // and then dropped.
  if (n < 1 || n > 10) return {};
  const int32_t game = ctx.identity.game;
  switch (m) {
    case 1: {
      WindowRecord& w = ctx.menu_windows[n - 1];
      // Games 55, 56 and 57 turn on the save flag of every menu window, whatever g says.
      const bool save = g != 0 || game == 55 || game == 56 || game == 57;
      // The right edge is one less than the scaled d, so d names the first column past the window.
      window_set_rect(w, scale_x(ctx, a), c, scale_x(ctx, d) - 1, f, w.frame, save);
      return {};
    }
    case 2:
      ctx.menu_windows[n - 1].frame = a != 0;
      ctx.current_menu_window = n;
      return {};
    case 3: {
      WindowRecord& w = ctx.windows[n - 1];
      window_set_rect(w, scale_x(ctx, a), c, scale_x(ctx, d) - 1, f, w.frame, g != 0);
      return {};
    }
    // With g set the window is hidden, and the call is told whether it is the current one.
    // Otherwise the frame flag is stored before window_open runs, and n becomes the current window
    // only after it is open.
    case 4:
      if (g != 0) {
        window_hide(ctx, host, n, n == ctx.current_window);
      } else {
        ctx.windows[n - 1].frame = a != 0;
        window_open(ctx, host, n, f == 0);
        ctx.current_window = n;
      }
      return {};
    // Unknown modes are warned about with the full command text, operands included.
    default:
      warn(ctx, "Unimplemented command: " + text);
      return {};
  }
}

VmResult cmd_box(Interpreter& ctx, EngineHost& host) {
  std::array<uint16_t, 6> v{};
  if (auto r = read_values(ctx, v); !r) return r;
  const auto [n, c, x1v, y1, x2v, y2] = v;
  trace(ctx, host, command_text('E', {n, c, x1v, y1, x2v, y2}));
  int32_t x1 = x1v, x2 = x2v;
  // In character units, x counts 8-pixel columns and the right edge becomes the last pixel of its
  // column. For example, x1v 3 and x2v 10 give x1 24 and x2 79; y is never scaled.
  if (ctx.char_units) {
    x1 *= 8;
    x2 = x2 * 8 - 1;
  }
  // Only boxes 1 to 20 are stored, with the low byte of c as the colour. Other numbers are traced
  // and ignored.
  if (n >= 1 && n <= 20) ctx.boxes[n - 1] = BoxRecord{x1, y1, x2, y2, uint8_t(c & 0xFF)};
  return {};
}

VmResult cmd_cg(Interpreter& ctx, EngineHost& host) {
  auto n = cali(ctx);
  if (!n) return std::unexpected(std::move(n.error()));
  trace(ctx, host, command_text('G', {*n}));
  draw_cg_with_report(ctx, host, *n, -1);
  return {};
}

VmResult cmd_number(Interpreter& ctx, EngineHost& host) {
  // The width is a raw byte read before the value expression, so the two reads cannot be swapped.
  const uint8_t w = ctx.scenario.read_u8();
  auto v = cali(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  trace(ctx, host, command_text('H', {w, *v}));
  print_number(ctx, host, w, *v, false);
  return {};
}

VmResult cmd_copy(Interpreter& ctx, EngineHost& host) {
  if (alternative_shapes(ctx)) {
    std::array<uint16_t, 3> v{};
    if (auto r = read_values(ctx, v); !r) return r;
    note_unimplemented(ctx, host, command_text('I', {v[0], v[1], v[2]}));
    return {};
  }
  std::array<uint16_t, 6> v{};
  if (auto r = read_values(ctx, v); !r) return r;
  const auto [sx, sy, ex, ey, dx, dy] = v;
  trace(ctx, host, command_text('I', {sx, sy, ex, ey, dx, dy}));
  // The right edge is computed in pixels here and does not pass through scale_x as sx and dx do.
  // Without character units, ex is first rounded down to a multiple of 8. For ex 21 that gives 16,
  // then 23 in game 65 and 15 in every other game.
  int32_t x2;
  if (ctx.char_units) {
    x2 = int32_t(ex) * 8 - 1;
  } else {
    x2 = int32_t(ex & 0xFFF8) + (ctx.identity.game == 65 ? 7 : -1);
  }
  Graphics& gfx = *ctx.graphics;
  copy_rect(gfx, gfx.src_layer, gfx.dst_layer, scale_x(ctx, sx), sy, x2, ey, scale_x(ctx, dx), dy, 256);
  return {};
}

VmResult cmd_cg_position(Interpreter& ctx, EngineHost& host) {
  std::array<uint16_t, 2> v{};
  if (auto r = read_values(ctx, v); !r) return r;
  trace(ctx, host, command_text('J', {v[0], v[1]}));
  // The override stores x through scale_x and leaves y as given.
  ctx.graphics->position_override = ScreenPosition{scale_x(ctx, v[0]), v[1]};
  return {};
}

VmResult cmd_n(Interpreter& ctx, EngineHost& host) {
  if (alternative_shapes(ctx)) {
    std::array<uint16_t, 2> v{};
    if (auto r = read_values(ctx, v); !r) return r;
    note_unimplemented(ctx, host, command_text('N', {v[0], v[1]}));
    return {};
  }
  // N is only noted in both shapes; the standard shape carries a mode byte before its two
  // expressions.
  const uint8_t m = ctx.scenario.read_u8();
  std::array<uint16_t, 2> v{};
  if (auto r = read_values(ctx, v); !r) return r;
  note_unimplemented(ctx, host, command_text('N', {m, v[0], v[1]}));
  return {};
}

VmResult cmd_palette(Interpreter& ctx, EngineHost& host) {
  if (alternative_shapes(ctx)) {
    auto c = cali(ctx);
    if (!c) return std::unexpected(std::move(c.error()));
    trace(ctx, host, command_text('P', {*c}));
    // In games 61 and 67, P carries one expression, which sets the text colour from its low byte.
    ctx.text_colour = uint8_t(*c & 0xFF);
    return {};
  }
  std::array<uint16_t, 4> v{};
  if (auto r = read_values(ctx, v); !r) return r;
  const auto [n, r, g, b] = v;
  trace(ctx, host, command_text('P', {n, r, g, b}));
  // An entry number of 256 or more writes nothing, but the palette change is still reported.
  if (n < 256) {
    // Entries 0 to 15 take 4-bit levels scaled by 17, so 0xF gives 255 and 8 gives 136. Higher
    // entries take the low byte of each component as it is.
    const bool four_bit = n <= 15;
    auto level = [four_bit](uint16_t x) { return four_bit ? uint8_t((x & 0xF) * 17) : uint8_t(x & 0xFF); };
    const std::array<uint8_t, 3> rgb{level(r), level(g), level(b)};
    Graphics& gfx = *ctx.graphics;
    set_palette_entries(gfx, n, rgb);
    // The same three bytes are mirrored into cg_palette at offset n * 3 before
    // apply_palette_load_effects runs, so that call sees both copies updated.
    std::copy(rgb.begin(), rgb.end(), gfx.cg_palette.begin() + size_t(n) * 3);
    apply_palette_load_effects(gfx);
  }
  report_palette_change(ctx);
  return {};
}

VmResult cmd_text_position(Interpreter& ctx, EngineHost& host) {
  if (alternative_shapes(ctx)) {
    std::array<uint16_t, 3> v{};
    if (auto r = read_values(ctx, v); !r) return r;
    note_unimplemented(ctx, host, command_text('T', {v[0], v[1], v[2]}));
    return {};
  }
  std::array<uint16_t, 2> v{};
  if (auto r = read_values(ctx, v); !r) return r;
  trace(ctx, host, command_text('T', {v[0], v[1]}));
  // The text cursor x goes through scale_x; y is stored unchanged.
  ctx.text_x = scale_x(ctx, v[0]);
  ctx.text_y = v[1];
  return {};
}

VmResult cmd_cg_keyed(Interpreter& ctx, EngineHost& host) {
  std::array<uint16_t, 2> v{};
  if (auto r = read_values(ctx, v); !r) return r;
  trace(ctx, host, command_text('U', {v[0], v[1]}));
  int32_t key = v[1];
  // In games 53 and 54, key value 28 is passed on as 12; the trace still shows 28.
  if ((ctx.identity.game == 53 || ctx.identity.game == 54) && key == 28) key = 12;
  draw_cg_with_report(ctx, host, v[0], key);
  return {};
}

VmResult cmd_flood_fill(Interpreter& ctx, EngineHost& host) {
  std::array<uint16_t, 3> v{};
  if (auto r = read_values(ctx, v); !r) return r;
  // An empty suffix makes this trace end without the usual ':', for example "W 10,20,3".
  trace(ctx, host, command_text('W', {v[0], v[1], v[2]}, ""));
  flood_fill(*ctx.graphics, v[0], v[1], uint8_t(v[2] & 0xFF));
  return {};
}

VmResult cmd_colours(Interpreter& ctx, EngineHost& host) {
  if (alternative_shapes(ctx)) {
    std::array<uint16_t, 3> v{};
    if (auto r = read_values(ctx, v); !r) return r;
    note_unimplemented(ctx, host, command_text('Z', {v[0], v[1], v[2]}));
    return {};
  }
  std::array<uint16_t, 2> nv{};
  if (auto r = read_values(ctx, nv); !r) return r;
  const auto [n, v] = nv;
  trace(ctx, host, command_text('Z', {n, v}));
  const uint8_t low = uint8_t(v & 0xFF);
  // Selectors 0 to 6 each set one colour or the bank override from the low byte of v. Selectors
  // 101 to 199 pass n - 100 and the full v to set_cd_track, so Z 103,2 reaches track 3. Any other
  // selector is traced and ignored.
  switch (n) {
    case 0: ctx.graphics->bank_override = low; break;
    case 1: ctx.text_colour = low; break;
    case 2: ctx.menu_text_colour = low; break;
    case 3: ctx.menu_frame_colour = low; break;
    case 4: ctx.menu_bg_colour = low; break;
    case 5: ctx.window_frame_colour = low; break;
    case 6: ctx.window_bg_colour = low; break;
    default:
      if (n >= 101 && n <= 199) ctx.sound->set_cd_track(n - 100, v);
      break;
  }
  return {};
}

// ---- K and the grid selection -----------------------------------------------

struct GridRow {
  // page is matched against the scenario page. variable indexes the variable holding the
  // selection, counted from 1. x and y are the top-left pixel of a grid of rows by columns cells,
  // each cell_width by cell_height. draw makes grid_select draw and later clear the frame, the
  // digits and the highlight itself.
  int32_t page;
  uint16_t variable;
  int32_t x;
  int32_t y;
  int32_t rows;
  int32_t columns;
  int32_t cell_width;
  int32_t cell_height;
  bool draw;
};

constexpr GridRow kGrid49[] = {
    {7, 235, 392, 0, 2, 3, 48, 48, false},
};
// Games 58 and 59 share every geometry and differ only in the variable numbers. Pages 35, 37 and
// 39 have identical rows.
constexpr GridRow kGrid58[] = {
    {71, 61, 463, 28, 5, 1, 162, 48, false},  {72, 60, 32, 0, 2, 3, 192, 138, false},
    {35, 61, 192, 136, 3, 1, 256, 56, false}, {37, 61, 192, 136, 3, 1, 256, 56, false},
    {39, 61, 192, 136, 3, 1, 256, 56, false}, {36, 61, 200, 200, 1, 5, 48, 48, true},
};
constexpr GridRow kGrid59[] = {
    {71, 59, 463, 28, 5, 1, 162, 48, false},  {72, 58, 32, 0, 2, 3, 192, 138, false},
    {35, 59, 192, 136, 3, 1, 256, 56, false}, {37, 59, 192, 136, 3, 1, 256, 56, false},
    {39, 59, 192, 136, 3, 1, 256, 56, false}, {36, 59, 200, 200, 1, 5, 48, 48, true},
};

// Any other game gets an empty span, so K 3 there falls through to the ordinary input wait.
std::span<const GridRow> grid_table(int32_t game) {
  switch (game) {
    case 49: return kGrid49;
    case 58: return kGrid58;
    case 59: return kGrid59;
    default: return {};
  }
}

// This keeps 64-bit geometry sums inside the int32 range the drawing calls take.
int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Waits (16 ms steps) until no key is held, stopping at quit.
void wait_keys_released(Interpreter& ctx, EngineHost& host) {
  while (!ctx.quit && poll_input_keys(ctx, host, true) != 0) pump_and_wait(ctx, host, 16);
}

// The grid selection of K 3: moves within the grid by pointer, or ends on a
// key. Answers false when no row of the table belongs to the current page.
bool grid_select(Interpreter& ctx, EngineHost& host, std::span<const GridRow> table) {
  // The first row matching the current page wins if pages repeat in a table.
  const GridRow* row = nullptr;
  for (const GridRow& r : table) {
    if (uint64_t(r.page) == ctx.scenario.page) {
      row = &r;
      break;
    }
  }
  if (!row) return false;
  Graphics& gfx = *ctx.graphics;
  const int64_t x = row->x, y = row->y, cw = row->cell_width, ch = row->cell_height;
  const int64_t width = int64_t(row->columns) * cw, height = int64_t(row->rows) * ch;
  // The selection counts from 1; 0 stands left of the first cell.
  const int64_t sel = int64_t(ctx.variables[row->variable]) - 1;
  const int64_t sel_col = sel % row->columns, sel_row = sel / row->columns;
  const int32_t bx1 = clamp32(x - 6), by1 = clamp32(y - 6);
  // The frame spans the full width but only one cell height plus the 6-pixel margin. In these
  // tables only the drawn row is used this way, and it has a single row.
  const int32_t bx2 = clamp32(x + width + 6), by2 = clamp32(y + ch + 6);

  // The five digits are drawn at a text size equal to the cell width, and the caller's size is
  // restored afterwards. The highlight covers the selected cell. For page 36, x 200, cell width 48
  // and sel 2 give a box from 296 to 344.
  if (row->draw) {
    draw_window_box(gfx, bx1, by1, bx2, by2, true, ctx.menu_frame_colour, ctx.menu_bg_colour);
    const int32_t saved_size = ctx.text_size;
    ctx.text_x = clamp32(x);
    ctx.text_y = clamp32(y);
    ctx.text_size = row->cell_width;
    draw_message_text(ctx, host, Bytes{'1', '2', '3', '4', '5'}, false);
    ctx.text_size = saved_size;
    draw_box(gfx, 0, clamp32(x + cw * sel), clamp32(y), clamp32(x + cw * (sel + 1)), clamp32(y + ch),
             ctx.text_colour);
  }

  // The toggle flips on every grid call. Successive K 3 waits therefore alternate between
  // preferring the column difference and preferring the row difference when the pointer moves
  // diagonally.
  const bool columns_first = ctx.grid_toggle;
  ctx.grid_toggle = !ctx.grid_toggle;

  while (!ctx.quit) {
    const PointerPosition p = poll_pointer(ctx, host);
    const int64_t px = p.x, py = p.y;
    uint16_t direction = 0;
    // Only a pointer inside the grid counts. A smaller or larger column gives 4 or 8, and a
    // smaller or larger row gives 1 or 2. For example, one row below and one column right yields 2
    // when rows come first, and 8 otherwise; a pointer still on the selected cell gives 0 and
    // keeps waiting.
    if (px >= x && px < x + width && py >= y && py < y + height) {
      const int64_t col = (px - x) / cw, rw = (py - y) / ch;
      const uint16_t by_col = col < sel_col ? 4 : col > sel_col ? 8 : 0;
      const uint16_t by_row = rw < sel_row ? 1 : rw > sel_row ? 2 : 0;
      direction = columns_first ? (by_col ? by_col : by_row) : (by_row ? by_row : by_col);
    }
    if (direction != 0) {
      ctx.variables[0] = direction;
      break;
    }
    const uint32_t keys = poll_input_keys(ctx, host, true);
    if (keys == 0) {
      pump_and_wait(ctx, host, 16);
      continue;
    }
    // Any key ends the selection: the wait for release comes first, then the raw key bits go to
    // variable 0.
    wait_keys_released(ctx, host);
    ctx.variables[0] = uint16_t(keys);
    break;
  }

  // Drawn grids are erased by filling the same rectangle that was framed, even when the loop ended
  // on quit.
  if (row->draw) fill_rect(gfx, 0, bx1, by1, bx2, by2, 0);
  // True is returned once a row matched, even if quit ended the wait and variable 0 was left
  // untouched.
  return true;
}

// The direction a pointer move from (x0, y0) to (x, y) stands for, 0 none.
uint16_t pointer_direction(int64_t x0, int64_t y0, int64_t x, int64_t y, int64_t step) {
  // The larger axis decides, and equal movement on both axes gives 0. The move must reach step
  // along that axis. From (100, 100) to (103, 120) with step 16, ay 20 beats ax 3 and dy 20 is at
  // least 16, so the answer is 2; a negative dy gives 1.
  const int64_t dx = x - x0, dy = y - y0;
  const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
  if (ay > ax) {
    if (dy >= step) return 2;
    if (-dy >= step) return 1;
  } else if (ax > ay) {
    if (-dx >= step) return 4;
    if (dx >= step) return 8;
  }
  return 0;
}

VmResult cmd_wait_input(Interpreter& ctx, EngineHost& host) {
  const uint8_t f = ctx.scenario.read_u8();
  trace(ctx, host, command_text('K', {f}));
  // K 3 tries the grid first. Without a table or a row for the page it continues as an ordinary
  // wait, with pointer directions enabled.
  if (f == 3) {
    const std::span<const GridRow> table = grid_table(ctx.identity.game);
    if (!table.empty() && grid_select(ctx, host, table)) return {};
  }
  if (f == 6) {
    // K 6 samples the keys once and returns without waiting, leaving 0 in variable 0 when none is
    // held.
    ctx.variables[0] = uint16_t(poll_input_keys(ctx, host, true));
    return {};
  }
  // The start position is taken once, so pointer directions measure the total drift since K began,
  // not the movement between polls.
  const PointerPosition start = poll_pointer(ctx, host);
  if (ctx.quit) return {};
  for (;;) {
    const uint32_t keys = poll_input_keys(ctx, host, true);
    if (keys == 0) {
      if (f >= 1 && f <= 3) {
        const PointerPosition p = poll_pointer(ctx, host);
        const uint16_t dir = pointer_direction(start.x, start.y, p.x, p.y, ctx.pointer_step);
        if (dir != 0) {
          ctx.variables[0] = dir;
          return {};
        }
      }
      pump_and_wait(ctx, host, 16);
      if (ctx.quit) return {};
      continue;
    }
    // Modes 0 and 4 do not store the keys. Mode 1 returns at once without waiting for release, and
    // mode 0 goes on to cmd_newline after the release.
    if (f != 0 && f != 4) ctx.variables[0] = uint16_t(keys);
    if (f != 1) {
      wait_ms(ctx, host, 100);
      wait_keys_released(ctx, host);
    }
    if (f != 0) return {};
    break;
  }
  return cmd_newline(ctx, host);
}

// ---- L M O Q V ----------------------------------------------------------------

constexpr std::string_view kGlobalSaveName = "ASLEEP.DAT";
// 20 little-endian words for variables 21 to 40 take 40 bytes. Ten 22-byte string fields add 220
// bytes, giving 260 in all.
constexpr size_t kGlobalSaveSize = 260;
constexpr size_t kGlobalStringField = 22;

// Reads up to n bytes from the descriptor's current offset.
Bytes read_up_to(int fd, size_t n) {
  // EINTR is retried; end of file or any other error ends the read, and the result shrinks to the
  // bytes actually read.
  Bytes out(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  out.resize(got);
  return out;
}

void load_global_save(Interpreter& ctx) {
  FdGuard fd(gamefs_open(*ctx.fs, kGlobalSaveName, true));
  // Without the file nothing changes. Bytes past the end read as 0xFF, so an empty file sets
  // variables 21 to 40 to 0xFFFF.
  if (!fd.valid()) return;
  const Bytes data = read_up_to(fd.get(), kGlobalSaveSize);
  auto byte = [&data](size_t i) -> uint16_t { return i < data.size() ? data[i] : 0xFF; };
  for (size_t i = 0; i < 20; ++i) ctx.variables[21 + i] = uint16_t(byte(2 * i) | (byte(2 * i + 1) << 8));
  for (size_t r = 0; r < 10; ++r) {
    const size_t start = 40 + r * kGlobalStringField;
    Bytes s;
    // A field cut short by the end of the file empties its string register. A complete field
    // yields its bytes up to the first zero, or all 22 bytes.
    if (start + kGlobalStringField <= data.size()) {
      const auto first = data.begin() + long(start);
      const auto last = first + long(kGlobalStringField);
      s.assign(first, std::find(first, last, uint8_t(0)));
    }
    ctx.string_registers[r] = std::move(s);
  }
}

// Variable 0 of L 101..126: the word at offset 128 of a slot file, 255 when
// that offset lies beyond the file.
uint16_t slot_word(Interpreter& ctx, int32_t slot) {
  const std::optional<std::string> name = save_slot_name(slot);
  if (!name) return 255;
  FdGuard fd(gamefs_open(*ctx.fs, *name, true));
  if (!fd.valid() || !seek_fd(fd.get(), 128)) return 255;
  const Bytes b = read_up_to(fd.get(), 2);
  if (b.empty()) return 255;
  // A lone byte at offset 128 gets 0xFF as its high byte, so 0x05 alone reads as 0xFF05.
  return uint16_t(b[0] | ((b.size() > 1 ? b[1] : 0xFF) << 8));
}

VmResult cmd_load(Interpreter& ctx, EngineHost& host) {
  auto n = cali(ctx);
  if (!n) return std::unexpected(std::move(n.error()));
  trace(ctx, host, command_text('L', {*n}));
  if (*n == 0) {
    load_global_save(ctx);
  } else if (*n >= 1 && *n <= 26) {
    // A successful slot load sets variable 0 to 0; on failure variable 0 keeps its value. Numbers
    // outside 0, 1 to 26 and 101 to 126 do nothing after the trace.
    if (load_save_slot(ctx, *n)) ctx.variables[0] = 0;
  } else if (*n >= 101 && *n <= 126) {
    ctx.variables[0] = slot_word(ctx, *n - 100);
  }
  return {};
}

VmResult cmd_string(Interpreter& ctx, EngineHost& host) {
  auto s = read_string_operand(ctx, kTes3StringLimit);
  if (!s) return std::unexpected(std::move(s.error()));
  // The decoded text serves both the trace and the archive names of targets 31 to 33; only
  // registers 1 to 10 keep the raw bytes.
  const std::string text = decode_to_utf8(ctx.encoding, ByteSpan(*s));
  trace(ctx, host, "M " + text + ":");
  const int32_t t = ctx.string_target;
  if (t >= 1 && t <= 10) {
    ctx.string_registers[size_t(t - 1)] = std::move(*s);
  } else if (t == 31) {
    // The new archive replaces the old one only when it has pages, so a bad
    // name never leaves the running scenario without them.
    std::optional<ArchiveSwitch> sw = scenario_switch_archive(ctx.scenario, *ctx.fs, text);
    if (!sw) {
      warn(ctx, "Cannot open scenario archive " + text);
    } else {
      arm_fresh_page(ctx, ctx.scenario.page, sw->load.newly_loaded);
    }
  } else if (t == 32) {
    set_cg_archive(*ctx.graphics, *ctx.fs, text);
  } else if (t == 33) {
    ctx.sound->reopen_music_archive(text, *ctx.fs);
  }
  return {};
}

VmResult cmd_flag_bits(Interpreter& ctx, EngineHost& host) {
  auto n = cali(ctx);
  if (!n) return std::unexpected(std::move(n.error()));
  // A nonzero n packs variables 41 to 56 into bits 0 to 15 of the variable indexed by v. For
  // example, only 41 and 43 nonzero gives 5, and an index beyond the variables drops the result.
  if (*n != 0) {
    auto v = cali2(ctx);
    if (!v) return std::unexpected(std::move(v.error()));
    trace(ctx, host, "O " + std::to_string(*n) + ",var[" + std::to_string(*v) + "]:");
    uint16_t w = 0;
    for (size_t k = 0; k < 16; ++k) {
      if (ctx.variables[41 + k] != 0) w = uint16_t(w | (1u << k));
    }
    if (*v < ctx.variables.size()) ctx.variables[*v] = w;
    return {};
  }
  auto x = cali(ctx);
  if (!x) return std::unexpected(std::move(x.error()));
  trace(ctx, host, command_text('O', {*n, *x}));
  // With n zero, each bit of x becomes 0 or 1 in variables 41 to 56, so O 0,5 sets 41 and 43 to 1
  // and the rest to 0.
  for (size_t k = 0; k < 16; ++k) ctx.variables[41 + k] = uint16_t((*x >> k) & 1);
  return {};
}

Bytes global_save_image(const Interpreter& ctx) {
  Bytes out;
  out.reserve(kGlobalSaveSize);
  for (size_t i = 0; i < 20; ++i) {
    const uint16_t w = ctx.variables[21 + i];
    out.push_back(uint8_t(w & 0xFF));
    out.push_back(uint8_t(w >> 8));
  }
  for (const Bytes& s : ctx.string_registers) {
    // Each string register is cut to 22 bytes and zero-padded. A full 22-byte string has no
    // terminating zero, and load_global_save reads it back whole.
    const size_t n = std::min(s.size(), kGlobalStringField);
    out.insert(out.end(), s.begin(), s.begin() + long(n));
    out.insert(out.end(), kGlobalStringField - n, uint8_t(0));
  }
  return out;
}

void write_global_save(Interpreter& ctx) {
  std::optional<OutputFile> file = resolve_output_path(*ctx.fs, kGlobalSaveName, true);
  if (file) {
    file->data = global_save_image(ctx);
    if (write_file_atomic(*file)) {
      ctx.save_writes += 1;
      return;
    }
  }
  // The scenario cannot learn of the failure, so the player is told.
  warn(ctx, "Cannot write ASLEEP.DAT");
}

VmResult cmd_save(Interpreter& ctx, EngineHost& host) {
  auto n = cali(ctx);
  if (!n) return std::unexpected(std::move(n.error()));
  trace(ctx, host, command_text('Q', {*n}));
  if (*n == 0) {
    write_global_save(ctx);
  } else if (*n >= 1 && *n <= 26) {
    write_save_slot(ctx, *n, save_slot_header(3));
    // The scenario is told the save succeeded whether or not the slot write worked.
    ctx.variables[0] = 1;
  }
  return {};
}

VmResult cmd_snapshot(Interpreter& ctx, EngineHost& host) {
  std::array<uint16_t, 2> v{};
  if (auto r = read_values(ctx, v); !r) return r;
  const auto [m, n] = v;
  trace(ctx, host, command_text('V', {m, n}));
  // Only snapshots 1 to 30 exist; other numbers are traced and ignored.
  if (n < 1 || n > 30) return {};
  SnapshotSlot& slot = ctx.snapshots[n - 1];
  // A nonzero m stores variables 21 to 40 and all string registers into the snapshot, and 0
  // restores them. The restore copies every word the slot holds, starting at variable 21.
  if (m != 0) {
    std::copy_n(ctx.variables.begin() + 21, 20, slot.words.begin());
    slot.strings = ctx.string_registers;
  } else {
    std::copy(slot.words.begin(), slot.words.end(), ctx.variables.begin() + 21);
    ctx.string_registers = slot.strings;
  }
  return {};
}

CommandTable build_tes3() {
  // Letters not assigned below keep the value-initialised entry of the table.
  CommandTable t{};
  t['B'] = cmd_window;
  t['E'] = cmd_box;
  t['G'] = cmd_cg;
  t['H'] = cmd_number;
  t['I'] = cmd_copy;
  t['J'] = cmd_cg_position;
  t['K'] = cmd_wait_input;
  t['L'] = cmd_load;
  t['M'] = cmd_string;
  t['N'] = cmd_n;
  t['O'] = cmd_flag_bits;
  t['P'] = cmd_palette;
  t['Q'] = cmd_save;
  t['T'] = cmd_text_position;
  t['U'] = cmd_cg_keyed;
  t['V'] = cmd_snapshot;
  t['W'] = cmd_flood_fill;
  t['Y'] = cmd_tes3_y;
  t['Z'] = cmd_colours;
  return t;
}

}  // namespace

const CommandTable& tes3_command_table() {
  // The table is built once, on the first call; C++ makes the initialisation of a function-local
  // static thread-safe.
  static const CommandTable t = build_tes3();
  return t;
}

}  // namespace tessel3
