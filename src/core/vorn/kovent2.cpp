// The kovent2 hook, the object lists and the commands that only read or
// write the state: N O T W Z V.
#include "core/vorn/kovent2.h"

#include <algorithm>

#include "core/graphics/draw.h"

namespace tessel3 {

std::unique_ptr<Kovent2State> kovent2_state_new() { return std::make_unique<Kovent2State>(); }

// The image is moved out and its slot reset before drawing, so it is drawn once; later calls do
// nothing until a new image is stored.
void kovent2_show_pending_image(Interpreter& ctx) {
  if (!ctx.kovent2 || !ctx.kovent2->pending_image) return;
  std::optional<Image> image = std::move(ctx.kovent2->pending_image);
  ctx.kovent2->pending_image.reset();
  draw_stored_image(*ctx.graphics, *image);
}

// Any byte not listed returns nullopt, which leaves the command to the caller.
HookResult kovent2_try_command(Interpreter& ctx, EngineHost& host, uint8_t byte) {
  switch (byte) {
    case 'B': return kovent2_cmd_b(ctx, host);
    case 'D': return kovent2_cmd_d(ctx, host);
    case 'E': return kovent2_cmd_e(ctx, host);
    case 'J': return kovent2_cmd_j(ctx, host);
    case 'K': return kovent2_cmd_k(ctx, host);
    case 'N': return kovent2_cmd_n(ctx, host);
    case 'O': return kovent2_cmd_o(ctx, host);
    case 'T': return kovent2_cmd_t(ctx, host);
    case 'V': return kovent2_cmd_v(ctx, host);
    case 'W': return kovent2_cmd_w(ctx, host);
    case 'Z': return kovent2_cmd_z(ctx, host);
    default: return std::nullopt;
  }
}

void kovent2_trace(Interpreter& ctx, EngineHost& host, const std::string& text) {
  if (ctx.trace()) log_line(ctx, host, text);
}

// Joins with bare commas, so {3, 4} gives "3,4".
std::string kovent2_join(std::initializer_list<int64_t> values) {
  std::string out;
  for (int64_t v : values) {
    if (!out.empty()) out += ',';
    out += std::to_string(v);
  }
  return out;
}

// Uses brackets and comma-space, as in "[5, 1, 1, 0]".
std::string kovent2_list_text(const uint16_t* values, size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

// ---- lists ----------------------------------------------------------------------

const Kovent2Object* kovent2_find_object(const std::vector<Kovent2Object>& list, int64_t x, int64_t y) {
  // First match wins. kovent2_set_object and the W flag path update an existing entry rather than
  // add a second one at the same position.
  for (const Kovent2Object& o : list) {
    if (o.x == x && o.y == y) return &o;
  }
  return nullptr;
}

namespace {

Kovent2Object* find_mut(std::vector<Kovent2Object>& list, int64_t x, int64_t y) {
  for (Kovent2Object& o : list) {
    if (o.x == x && o.y == y) return &o;
  }
  return nullptr;
}

// Refuses to grow past kMaxObjects, and callers then warn through list_full.
bool append(std::vector<Kovent2Object>& list, const Kovent2Object& o) {
  if (list.size() >= Kovent2State::kMaxObjects) return false;
  list.push_back(o);
  return true;
}

void list_full(Interpreter& ctx) { warn(ctx, "kovent2: object list full"); }

}  // namespace

// v 254 clears the list and v 255 removes the entry at (x, y); neither can fail. Any other v packs
// the side in its high byte and the value in its low byte, so 0x0203 means side 2, value 3. An
// existing entry is updated in place. The function returns false only when a new entry would pass
// the limit.
bool kovent2_set_object(std::vector<Kovent2Object>& list, uint16_t x, uint16_t y, uint16_t v) {
  if (v == 254) {
    list.clear();
    return true;
  }
  if (v == 255) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Kovent2Object& o) { return o.x == x && o.y == y; });
    if (it != list.end()) list.erase(it);
    return true;
  }
  const uint8_t value = uint8_t(v & 0xFF), side = uint8_t(v >> 8);
  if (Kovent2Object* o = find_mut(list, x, y)) {
    o->value = value;
    o->side = side;
    return true;
  }
  return append(list, Kovent2Object{x, y, value, side});
}

const std::vector<Kovent2Object>& kovent2_active_list(const Kovent2State& st) {
  return st.use_grid_list ? st.grid_objects : st.map_objects;
}

// Orders the active list by grid position, from the bottom row to the top and from right to left
// within each row. Entries outside 1..kKovent2GridW by 1..kKovent2GridH, such as flag entries at y
// 0, are left out.
std::vector<Kovent2Object> kovent2_object_list(const Kovent2State& st) {
  const auto& list = kovent2_active_list(st);
  std::vector<Kovent2Object> out;
  if (list.empty()) return out;
  for (int32_t y = kKovent2GridH; y >= 1; --y) {
    for (int32_t x = kKovent2GridW; x >= 1; --x) {
      if (const Kovent2Object* o = kovent2_find_object(list, x, y)) out.push_back(*o);
    }
  }
  return out;
}

// ---- N O T W Z V --------------------------------------------------------------------

HookResult kovent2_cmd_n(Interpreter& ctx, EngineHost& host) {
  if (!ctx.kovent2) return std::nullopt;
  auto v = read_cali_values<2>(ctx);
  if (!v) return VmResult(std::unexpected(std::move(v.error())));
  const auto [x, y] = *v;
  Kovent2State& st = *ctx.kovent2;
  st.sel_x = x;
  st.sel_y = y;
  st.use_grid_list = 0;
  // Cells are indexed x + 100*y, and an index past the array reads as 0.
  const uint64_t i = uint64_t(x) + 100u * uint64_t(y);
  uint8_t d = i < st.cells.size() ? st.cells[i] : 0;
  // An object here replaces the cell byte with its value plus bits 6 and 7.
  if (const Kovent2Object* o = kovent2_find_object(st.map_objects, x, y)) d = uint8_t(o->value | 0xC0);
  // V[1] to V[4] get bits 0-4, bit 7, bit 6 and bit 5 of d, so d 0xC5 gives 5, 1, 1, 0.
  const uint16_t out[4] = {uint16_t(d & 31), uint16_t((d >> 7) & 1), uint16_t((d >> 6) & 1), uint16_t((d >> 5) & 1)};
  for (size_t k = 0; k < 4; ++k) ctx.variables[1 + k] = out[k];
  kovent2_trace(ctx, host, "N " + kovent2_join({x, y}) + ": " + kovent2_list_text(out, 4));
  return VmResult{};
}

HookResult kovent2_cmd_o(Interpreter& ctx, EngineHost& host) {
  if (!ctx.kovent2) return std::nullopt;
  auto v = read_cali_values<3>(ctx);
  if (!v) return VmResult(std::unexpected(std::move(v.error())));
  const auto [x, y, d] = *v;
  kovent2_trace(ctx, host, "O " + kovent2_join({x, y, d}) + ":");
  Kovent2State& st = *ctx.kovent2;
  st.cursor_x = x;
  st.cursor_y = y;
  // Wraps at 16 bits, so d 0 stores 65535.
  st.step_value = uint16_t(d - 1);
  return VmResult{};
}

HookResult kovent2_cmd_t(Interpreter& ctx, EngineHost& host) {
  if (!ctx.kovent2) return std::nullopt;
  auto v = read_cali_values<3>(ctx);
  if (!v) return VmResult(std::unexpected(std::move(v.error())));
  const auto [x, y, val] = *v;
  kovent2_trace(ctx, host, "T " + kovent2_join({x, y, val}) + ":");
  Kovent2State& st = *ctx.kovent2;
  // T always edits the map list and makes it the active one.
  st.use_grid_list = 0;
  if (!kovent2_set_object(st.map_objects, x, y, val)) list_full(ctx);
  return VmResult{};
}

// After the three numbers, W reads a variable index when c is 0 and a is not. Otherwise it reads a
// fourth number d. sel and step_value are set in both cases.
HookResult kovent2_cmd_w(Interpreter& ctx, EngineHost& host) {
  if (!ctx.kovent2) return std::nullopt;
  auto v = read_cali_values<3>(ctx);
  if (!v) return VmResult(std::unexpected(std::move(v.error())));
  const auto [a, b, c] = *v;
  Kovent2State& st = *ctx.kovent2;
  st.sel_x = a;
  st.sel_y = b;
  st.step_value = c;
  if (c == 0 && a != 0) {
    // a not 0, c 0: the value and side of the unit at (a, b) into a variable.
    auto i = cali2(ctx);
    if (!i) return VmResult(std::unexpected(std::move(i.error())));
    st.use_grid_list = 1;
    const Kovent2Object* o = kovent2_find_object(st.grid_objects, a, b);
    // A missing object stores 0; otherwise the side is the high byte and the value the low byte.
    const uint16_t word = o ? uint16_t(o->value | (o->side << 8)) : 0;
    ctx.variables[*i] = word;
    kovent2_trace(ctx, host, "W " + kovent2_join({a, b}) + ",0,V" + std::to_string(*i) + ": " + std::to_string(word));
    return VmResult{};
  }
  auto dv = cali(ctx);
  if (!dv) return VmResult(std::unexpected(std::move(dv.error())));
  const uint16_t d = *dv;
  kovent2_trace(ctx, host, "W " + kovent2_join({a, b, c, d}) + ":");
  if (a == 0 && b == 0 && c == 0) {
    // A flag entry (y 0) named by d.
    st.use_grid_list = 1;
    // Resets an existing flag entry for d to value 0 and side 0, or appends one.
    if (Kovent2Object* o = find_mut(st.grid_objects, d, 0)) {
      *o = Kovent2Object{d, 0, 0, 0};
    } else if (!append(st.grid_objects, Kovent2Object{d, 0, 0, 0})) {
      list_full(ctx);
    }
  } else if (a == 0 && c == 0) {
    if (d != 0) {
      // b and d are 1-based, so b 5, d 3 gives cursor (4, 2). d 0 leaves the cursor alone.
      st.cursor_x = int32_t(b) - 1;
      st.cursor_y = int32_t(d) - 1;
      kovent2_draw_map_cell(ctx, st.cursor_x, st.cursor_y);
    }
  } else if (a == 0 && b == 0) {
    st.use_grid_list = 1;
    kovent2_update_automap(st, ctx, c);
  } else {
    st.use_grid_list = 1;
    // The word is d * 256 + the low byte of c, so kovent2_set_object takes d as the side and c as
    // the value.
    if (!kovent2_set_object(st.grid_objects, a, b, uint16_t(d * 256u + (c & 255u)))) list_full(ctx);
  }
  return VmResult{};
}

HookResult kovent2_cmd_z(Interpreter& ctx, EngineHost& host) {
  if (!ctx.kovent2) return std::nullopt;
  auto v = read_cali_values<2>(ctx);
  if (!v) return VmResult(std::unexpected(std::move(v.error())));
  const auto [a, b] = *v;
  kovent2_trace(ctx, host, "Z " + kovent2_join({a, b}) + ":");
  Kovent2State& st = *ctx.kovent2;
  if (a != 0) {
    note_unimplemented(ctx, host, "Z " + kovent2_join({a, b}) + ": automap view");
  } else if (b == 0) {
    // b 0 clears all explored marks; any other b stores b - 1 in no_explore.
    st.explored.fill(0);
  } else {
    st.no_explore = uint16_t(b - 1);
  }
  return VmResult{};
}

// c 0 loads and any other c stores. A load reads 28 variable indices and fills them from the
// record under key, or with 0 when there is none. A store reads 28 values and saves them together
// with the first five string registers.
HookResult kovent2_cmd_v(Interpreter& ctx, EngineHost& host) {
  if (!ctx.kovent2) return std::nullopt;
  const uint8_t c = ctx.scenario.read_u8();
  auto key = cali(ctx);
  if (!key) return VmResult(std::unexpected(std::move(key.error())));
  kovent2_trace(ctx, host, "V " + kovent2_join({c, *key}) + ":");
  Kovent2State& st = *ctx.kovent2;
  // The key is taken as signed 16-bit, so 65535 and -1 name the same record.
  const int16_t k = int16_t(*key);
  std::array<uint16_t, 28> ops{};
  for (uint16_t& op : ops) {
    auto r = c == 0 ? cali2(ctx) : cali(ctx);
    if (!r) return VmResult(std::unexpected(std::move(r.error())));
    op = *r;
  }
  if (c == 0) {
    auto it = st.records.find(k);
    for (size_t j = 0; j < ops.size(); ++j) ctx.variables[ops[j]] = it == st.records.end() ? 0 : it->second.values[j];
    if (it != st.records.end()) {
      // Texts are restored only when a record exists, and at most five of them; otherwise the
      // registers keep their contents.
      for (size_t j = 0; j < it->second.texts.size() && j < 5; ++j) ctx.string_registers[j] = it->second.texts[j];
    }
  } else {
    Kovent2Record rec;
    rec.values = ops;
    rec.texts.assign(ctx.string_registers.begin(), ctx.string_registers.begin() + 5);
    st.records[k] = std::move(rec);
  }
  return VmResult{};
}

}  // namespace tessel3
