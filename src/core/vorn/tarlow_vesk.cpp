// tarlow_vesk: construction of the state, the program-file tables, the
// command hooks of the step, and the map grid with its cell commands
// (B N T W Z P) and the path search of the direction pad.
#include "core/vorn/tarlow_vesk.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>

#include "core/graphics/cg.h"
#include "core/graphics/draw.h"
#include "core/vorn/tarlow_vesk_internal.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace tarlow {

// Blocks until every key bit in `mask` is released, as poll_input_keys reports it, or until quit
// is set, pumping the host between polls. Callers use it so that one press is not read again by
// the next loop.
void wait_release(Interpreter& ctx, EngineHost& host, uint32_t mask) {
  while (!ctx.quit && (poll_input_keys(ctx, host, true) & mask) != 0) pump(ctx, host);
}

// Pumps the host until its 32-bit clock reaches `due` or quit is set. The comparison goes through
// before(), not a plain less-than.
void wait_until(Interpreter& ctx, EngineHost& host, uint32_t due) {
  while (!ctx.quit && before(now32(host), due)) pump(ctx, host);
}

// Draws CG n into layer 1, then restores the previous destination layer so later drawing still
// goes where it went before. The palette change is reported afterwards.
void load_cg_into_layer1(Interpreter& ctx, int32_t n) {
  Graphics& g = *ctx.graphics;
  const uint8_t old = g.dst_layer;
  g.dst_layer = 1;
  load_and_draw_cg(g, *ctx.fs, n, -1, ctx.cg_flags);
  g.dst_layer = old;
  report_palette_change(ctx);
}

void load_cg_into_current(Interpreter& ctx, int32_t n) {
  load_and_draw_cg(*ctx.graphics, *ctx.fs, n, -1, ctx.cg_flags);
  report_palette_change(ctx);
}

// Clears the minimap rectangle (392,24)-(591,223) of layer 0 to colour 0.
void clear_minimap(Interpreter& ctx) { fill_rect(*ctx.graphics, 0, 392, 24, 591, 223, 0); }

// Returns the neighbour of cell g = x + 100 y in direction d, where 1 is up, 2 down, 4 left and 8
// right. It returns none at the grid edge or for any other d. Example: g 4399 (x 99, y 43) has no
// right neighbour, so a search cannot wrap into row 44.
std::optional<uint32_t> grid_neighbour(uint32_t g, uint32_t d) {
  const uint32_t x = g % 100, y = g / 100;
  switch (d) {
    case 1: return y > 0 ? std::optional<uint32_t>(g - 100) : std::nullopt;
    case 2: return y < 99 ? std::optional<uint32_t>(g + 100) : std::nullopt;
    case 4: return x > 0 ? std::optional<uint32_t>(g - 1) : std::nullopt;
    case 8: return x < 99 ? std::optional<uint32_t>(g + 1) : std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace tarlow

using namespace tarlow;

// ---- State ------------------------------------------------------------------

namespace {

// Writes one line to stderr in a single fwrite, with the newline appended.
void error_stream_line(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Up to `want` bytes of an open file; fewer when it ends early, none on a
// read failure.
std::optional<Bytes> read_up_to(int fd, size_t want) {
  Bytes data(want);
  size_t have = 0;
  while (have < want) {
    const ssize_t n = ::read(fd, data.data() + have, want - have);
    // A read interrupted by a signal is retried rather than taken as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // Zero means end of file: the bytes read so far are kept and the buffer is shrunk to them.
    if (n == 0) break;
    have += size_t(n);
  }
  data.resize(have);
  return data;
}

}  // namespace

// Sets the interpreter's text delay and two box records, then allocates the state with a 384 x 320
// view image that shares the graphics palette. It then fills the tables from TARLOW.COM and opens
// AMAP.DAT. When TARLOW.COM cannot be opened this is passed over silently, and a short file only
// warns; in both cases the glyph, icon and staff tables stay zero.
std::unique_ptr<TarlowVeskState> tarlow_vesk_state_new(Interpreter& ctx) {
  ctx.text_delay_ms = 0;
  ctx.boxes[0] = BoxRecord{16, 8, 367, 295, 0};
  ctx.boxes[1] = BoxRecord{40, 0, 599, 298, 0};

  auto st = std::make_unique<TarlowVeskState>();
  st->view_image.w = 384;
  st->view_image.h = 320;
  st->view_image.pixels.assign(size_t(384) * 320, 0);
  st->view_image.palette = ctx.graphics->palette.get();

  FdGuard fd(gamefs_open(*ctx.fs, "TARLOW.COM", false));
  if (fd.valid()) {
    // Reading stops at 19,349 bytes, so a longer file is cut to the size the tables expect.
    std::optional<Bytes> data = read_up_to(fd.get(), kTarlowComSize);
    if (!data || data->size() < kTarlowComSize) {
      error_stream_line("WARNING: TARLOW.COM: too short");
    } else {
      tarlow_vesk_parse_com(*st, *data);
    }
  }
  dri_open(st->amap, *ctx.fs, "AMAP.DAT");
  return st;
}

bool tarlow_vesk_parse_com(TarlowVeskState& st, std::span<const uint8_t> bytes) {
  if (bytes.size() < kTarlowComSize) return false;
  const std::span<const uint8_t> com = bytes.first(kTarlowComSize);
  // The tables sit at fixed offsets: 160 glyph bytes from 3224, 384 icon bytes from 10898, and
  // four 32-byte wait marks from 2218 onward.
  std::copy_n(com.begin() + 3224, st.digit_glyphs.size(), st.digit_glyphs.begin());
  std::copy_n(com.begin() + 10898, st.icons.size(), st.icons.begin());
  for (size_t i = 0; i < 4; ++i) std::copy_n(com.begin() + 2218 + 32 * i, 32, st.wait_marks[i].begin());

  // The staff roll: title, subtitle and 99 entries, each text ended by a
  // zero byte; the last entry must end exactly at the end of the file.
  size_t pos = 18582;
  // Reads bytes up to the next zero into `out` and steps past the zero. It returns false when the
  // file ends first, leaving pos at the end.
  auto text_to_zero = [&](Bytes& out) {
    const size_t start = pos;
    while (pos < com.size() && com[pos] != 0) ++pos;
    if (pos >= com.size()) return false;
    out.assign(com.begin() + long(start), com.begin() + long(pos));
    ++pos;
    return true;
  };
  Bytes title, subtitle;
  std::vector<TarlowStaffEntry> entries;
  bool ok = text_to_zero(title) && text_to_zero(subtitle);
  // Each entry is a column byte, followed by a zero-ended text only when the column is above 1; a
  // column of 0 or 1 makes an entry with no text. Example: bytes 02 'A' 00 01 give an entry at
  // column 2 reading "A", then a textless entry at column 1.
  for (int i = 0; ok && i < 99; ++i) {
    if (pos >= com.size()) {
      ok = false;
      break;
    }
    TarlowStaffEntry e;
    e.column = com[pos++];
    if (e.column > 1) ok = text_to_zero(e.text);
    entries.push_back(std::move(e));
  }
  // The staff fields are replaced only when all 99 entries parse and the last one ends exactly at
  // byte 19,349. Otherwise they keep their earlier contents.
  if (!ok || pos != com.size()) {
    error_stream_line("WARNING: TARLOW.COM: unexpected staff roll data");
    return false;
  }
  st.staff_title = std::move(title);
  st.staff_subtitle = std::move(subtitle);
  st.staff_entries = std::move(entries);
  return true;
}

// ---- Hooks of the step --------------------------------------------------------

namespace {

using Command = VmResult (*)(TarlowVeskState&, Interpreter&, EngineHost&);

// Lends the state to the command; it stays in its member throughout.
TarlowTry lend(Interpreter& ctx, EngineHost& host, Command cmd) {
  // Without a state, the command is reported as not taken (false) rather than as an error.
  if (!ctx.tarlow_vesk) return false;
  VmResult r = cmd(*ctx.tarlow_vesk, ctx, host);
  // A command error is passed through unchanged; success becomes true.
  if (!r) return std::unexpected(std::move(r.error()));
  return true;
}

}  // namespace

TarlowTry tarlow_vesk_try_cmd_b(Interpreter& ctx, EngineHost& host) { return lend(ctx, host, tarlow_vesk_cmd_b); }
TarlowTry tarlow_vesk_try_cmd_i(Interpreter& ctx, EngineHost& host) { return lend(ctx, host, tarlow_vesk_cmd_i); }
TarlowTry tarlow_vesk_try_cmd_j(Interpreter& ctx, EngineHost& host) { return lend(ctx, host, tarlow_vesk_cmd_j); }
TarlowTry tarlow_vesk_try_cmd_k(Interpreter& ctx, EngineHost& host) { return lend(ctx, host, tarlow_vesk_cmd_k); }
TarlowTry tarlow_vesk_try_cmd_l(Interpreter& ctx, EngineHost& host) { return lend(ctx, host, tarlow_vesk_cmd_l); }
TarlowTry tarlow_vesk_try_cmd_n(Interpreter& ctx, EngineHost& host) { return lend(ctx, host, tarlow_vesk_cmd_n); }
TarlowTry tarlow_vesk_try_cmd_p(Interpreter& ctx, EngineHost& host) { return lend(ctx, host, tarlow_vesk_cmd_p); }
TarlowTry tarlow_vesk_try_cmd_q(Interpreter& ctx, EngineHost& host) { return lend(ctx, host, tarlow_vesk_cmd_q); }
TarlowTry tarlow_vesk_try_cmd_t(Interpreter& ctx, EngineHost& host) { return lend(ctx, host, tarlow_vesk_cmd_t); }
TarlowTry tarlow_vesk_try_cmd_w(Interpreter& ctx, EngineHost& host) { return lend(ctx, host, tarlow_vesk_cmd_w); }
TarlowTry tarlow_vesk_try_cmd_y(Interpreter& ctx, EngineHost& host) { return lend(ctx, host, tarlow_vesk_cmd_y); }
TarlowTry tarlow_vesk_try_cmd_z(Interpreter& ctx, EngineHost& host) { return lend(ctx, host, tarlow_vesk_cmd_z); }

// Routes the twelve variant letters to their lenders. Any other byte gives false, meaning it is
// not handled here.
std::expected<bool, VmError> tarlow_vesk_try_command(Interpreter& ctx, EngineHost& host, uint8_t byte) {
  switch (byte) {
    case 'B': return tarlow_vesk_try_cmd_b(ctx, host);
    case 'I': return tarlow_vesk_try_cmd_i(ctx, host);
    case 'J': return tarlow_vesk_try_cmd_j(ctx, host);
    case 'K': return tarlow_vesk_try_cmd_k(ctx, host);
    case 'L': return tarlow_vesk_try_cmd_l(ctx, host);
    case 'N': return tarlow_vesk_try_cmd_n(ctx, host);
    case 'P': return tarlow_vesk_try_cmd_p(ctx, host);
    case 'Q': return tarlow_vesk_try_cmd_q(ctx, host);
    case 'T': return tarlow_vesk_try_cmd_t(ctx, host);
    case 'W': return tarlow_vesk_try_cmd_w(ctx, host);
    case 'Y': return tarlow_vesk_try_cmd_y(ctx, host);
    case 'Z': return tarlow_vesk_try_cmd_z(ctx, host);
    default: return false;
  }
}

// ---- Map grid ------------------------------------------------------------------

std::optional<uint32_t> tarlow_vesk_cell_index(Interpreter& ctx, uint16_t x, uint16_t y) {
  // Example: (5, 3) gives 305. (0, 100) gives 10,000, which is refused with a warning.
  const uint32_t index = (uint32_t(x) + 100u * y) & 0xFFFFu;
  if (index < kTarlowCellCount) return index;
  warn(ctx, "map cell (" + std::to_string(x) + "," + std::to_string(y) + ") is out of range");
  return std::nullopt;
}

// A cell can be walked on only when both overlays hold 0xFF and bit 13 of its word is clear. Bit
// 13 is the bit that B sets from variable 2.
bool tarlow_vesk_cell_passable(const TarlowVeskState& st, uint32_t index) {
  return index < kTarlowCellCount && st.overlay_a[index] == 0xFF && st.overlay_b[index] == 0xFF &&
         (st.cells[index] & 0x2000) == 0;
}

// Page n holds 10,000 little-endian 16-bit cell words. An n below 1 is never fetched, so it fails
// as an empty page. loaded_page records the page so select_map can skip reloading it.
VmResult tarlow_vesk_load_amap_page(TarlowVeskState& st, GameFs& fs, int64_t n) {
  Bytes page;
  if (n >= 1) page = dri_get(st.amap, fs, n);
  if (page.size() < 2 * kTarlowCellCount) {
    return vm_fail("AMAP page " + std::to_string(n) + " is missing or too short (" + std::to_string(page.size()) +
                   " bytes)");
  }
  for (size_t i = 0; i < kTarlowCellCount; ++i) st.cells[i] = uint16_t(page[2 * i] | (page[2 * i + 1] << 8));
  st.loaded_page = int32_t(n);
  return {};
}

TarlowMapBlock& tarlow_vesk_current_map_block(TarlowVeskState& st) {
  // Map numbers above 60 share the last block.
  return st.map_blocks[std::min<size_t>(st.map_number, kTarlowMapBlockCount - 1)];
}

// Map 255 clears every map block and stops there. Any other nonzero map loads its page when it
// differs from the loaded one, empties both overlays and resets the fill tile. Map 0 instead fills
// the pad square (16,304)-(103,391) of layer 0 with colour 1. Every case drops the pending path
// and requests a redraw; all but 255 also clear the minimap.
VmResult tarlow_vesk_select_map(TarlowVeskState& st, Interpreter& ctx, uint16_t v) {
  st.redraw = 1;
  st.map_number = v;
  st.path.clear();
  if (v == 255) {
    for (TarlowMapBlock& b : st.map_blocks) b.fill(0);
    return {};
  }
  if (v != 0) {
    if (int32_t(v) != st.loaded_page) {
      // A failed load returns before the overlays or fill tile change, and the cells still hold
      // the previous page.
      if (VmResult r = tarlow_vesk_load_amap_page(st, *ctx.fs, v); !r) return r;
    }
    std::fill(st.overlay_a.begin(), st.overlay_a.end(), uint8_t(0xFF));
    std::fill(st.overlay_b.begin(), st.overlay_b.end(), uint8_t(0xFF));
    st.fill_tile = 255;
  } else {
    fill_rect(*ctx.graphics, 0, 16, 304, 103, 391, 1);
  }
  st.redraw = 1;
  clear_minimap(ctx);
  return {};
}

// dist holds the hop count plus one: 0 means unvisited and 1 is the figure's cell. Each cell is
// queued at most once, so a queue of 10,000 entries cannot overflow. The target must itself be
// passable to be reached.
bool tarlow_vesk_find_path(TarlowVeskState& st, uint32_t tx, uint32_t ty) {
  st.path.clear();
  if (tx >= 100 || ty >= 100 || st.pos_x >= 100 || st.pos_y >= 100) return false;
  std::array<uint8_t, kTarlowCellCount> dist{};
  const uint32_t s = st.pos_x + 100u * st.pos_y;
  const uint32_t t = tx + 100 * ty;
  std::array<uint16_t, kTarlowCellCount> queue{};
  size_t head = 0, tail = 0;
  dist[s] = 1;
  queue[tail++] = uint16_t(s);
  static constexpr uint32_t kSearchOrder[4] = {1, 2, 4, 8};
  while (dist[t] == 0 && head < tail) {
    const uint32_t g = queue[head++];
    // The queue pops cells in order of distance. Popping one at 21 therefore means nothing within
    // 20 steps reached the target, and the search gives up.
    if (dist[g] > 20) return false;
    for (uint32_t d : kSearchOrder) {
      const std::optional<uint32_t> nb = grid_neighbour(g, d);
      if (!nb || dist[*nb] != 0 || !tarlow_vesk_cell_passable(st, *nb)) continue;
      dist[*nb] = uint8_t(dist[g] + 1);
      queue[tail++] = uint16_t(*nb);
    }
  }
  // Below 2 means the target is unreachable (0) or is the figure's own cell (1).
  if (dist[t] < 2) return false;
  // Walk back from the target through cells one step nearer the start,
  // staying on the grid: a walker in row 99 has no "down" neighbour and one
  // in column 0 or 99 does not wrap into the next row.
  static constexpr uint32_t kWalkOrder[4] = {2, 1, 8, 4};
  uint32_t walker = t;
  // Example: a target two steps away has dist 3. At k = 2 the target is pushed and the walker
  // moves to its dist-2 neighbour; at k = 1 that cell is pushed and the walker moves onto the
  // start. The walk order (down, up, right, left) breaks ties between equally near neighbours.
  for (uint32_t k = dist[t] - 1u; k >= 1; --k) {
    st.path.push_back(uint16_t(walker));
    bool moved = false;
    for (uint32_t d : kWalkOrder) {
      const std::optional<uint32_t> nb = grid_neighbour(walker, d);
      if (nb && dist[*nb] == k) {
        walker = *nb;
        moved = true;
        break;
      }
    }
    if (!moved) {
      st.path.clear();
      return false;
    }
  }
  return true;
}

// ---- Cell commands ---------------------------------------------------------------

VmResult tarlow_vesk_cmd_b(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<2>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, y] = *v;
  trace(ctx, host, "B", {x, y});
  if (auto i = tarlow_vesk_cell_index(ctx, x, y)) {
    const auto& var = ctx.variables;
    // Bit 14 comes from variable 1, bit 13 (the blocking bit) from variable 2, bits 8 to 12 from
    // variable 4 and the low byte from variable 3. Example: variables 1 to 4 = 0, 1, 7, 3 give
    // 0x2307.
    st.cells[*i] = uint16_t((var[1] & 1) << 14 | (var[2] & 1) << 13 | (var[4] & 31) << 8 | (var[3] & 255));
  }
  return {};
}

VmResult tarlow_vesk_cmd_n(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<2>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, y] = *v;
  trace(ctx, host, "N", {x, y});
  const auto i = tarlow_vesk_cell_index(ctx, x, y);
  if (!i) return {};
  auto& var = ctx.variables;
  // An overlay value hides the cell word. overlay_b is checked first and reported with variable 4
  // = 64, then overlay_a with 32; both set variables 1 and 2 to 1.
  if (st.overlay_b[*i] != 0xFF) {
    var[1] = 1, var[2] = 1, var[3] = st.overlay_b[*i], var[4] = 64;
  } else if (st.overlay_a[*i] != 0xFF) {
    var[1] = 1, var[2] = 1, var[3] = st.overlay_a[*i], var[4] = 32;
  } else {
    // Otherwise bits 14 and 13 of the word go to variables 1 and 2, and its low byte to variable
    // 3.
    const uint16_t w = st.cells[*i];
    var[1] = (w >> 14) & 1;
    var[2] = (w >> 13) & 1;
    var[3] = w & 255;
    var[4] = w & 31;
  }
  return {};
}

VmResult tarlow_vesk_cmd_t(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<3>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, y, d] = *v;
  trace(ctx, host, "T", {x, y, d});
  st.pos_x = x;
  st.pos_y = y;
  static constexpr uint8_t kFrames[8] = {0, 2, 0, 4, 0, 0, 0, 6};
  // 0 and 255 are stored as they are. Directions 1, 2, 4 and 8 pick base frames 0, 2, 4 and 6, the
  // other values up to 8 pick 0, and adding 1 - (facing & 1) alternates odd and even frames on
  // each call. Example: d 2 with facing 3 gives 2; the next d 2 gives 3. A d above 8 resets the
  // facing to 0.
  if (d == 0 || d == 255) {
    st.facing = uint8_t(d);
  } else if (d <= 8) {
    st.facing = uint8_t(kFrames[d - 1] + (1 - (st.facing & 1)));
  } else {
    st.facing = 0;
  }
  return {};
}

namespace {

// Value 254 empties the whole overlay whatever x and y are. Any other value stores its low byte in
// the cell, so 255 empties one cell; an out-of-range cell is skipped after its warning.
VmResult overlay_command(std::vector<uint8_t>& overlay, std::string_view letter, Interpreter& ctx,
                         EngineHost& host) {
  auto v = read_cali_values<3>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto [x, y, value] = *v;
  trace(ctx, host, letter, {x, y, value});
  if (value == 254) {
    std::fill(overlay.begin(), overlay.end(), uint8_t(0xFF));
  } else if (auto i = tarlow_vesk_cell_index(ctx, x, y)) {
    overlay[*i] = uint8_t(value & 0xFF);
  }
  return {};
}

}  // namespace

// W writes overlay_b, the overlay that N checks first.
VmResult tarlow_vesk_cmd_w(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  return overlay_command(st.overlay_b, "W", ctx, host);
}

VmResult tarlow_vesk_cmd_z(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  return overlay_command(st.overlay_a, "Z", ctx, host);
}

VmResult tarlow_vesk_cmd_p(TarlowVeskState&, Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<1>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  trace(ctx, host, "P", {(*v)[0]});
  // Only the operand's low byte becomes the text colour.
  ctx.text_colour = uint8_t((*v)[0] & 0xFF);
  return {};
}

}  // namespace tessel3
