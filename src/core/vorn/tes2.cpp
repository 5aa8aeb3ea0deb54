// Command table of Tessel 2: windows, CGs, numbers, strings, text colour,
// mesh, loads and saves (B G H K L M P Q U W), the numbered sub-commands of
// Y, and the letters this engine only notes (D E I J N O T V Z, and B V W in
// games 36 and 37). Every handler reads its operands with one reader over the
// letter's operand shape, the same table the block skipper of '{' walks, so
// parsing and skipping cannot drift apart.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include "core/graphics/draw.h"
#include "core/output_file.h"
#include "core/vorn/save_slot.h"
#include "core/vorn/shapes.h"
#include "core/vorn/text.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace {

// ---- Operands ---------------------------------------------------------------

// The most operands a letter has: V's byte and 29 expressions.
constexpr size_t kMaxOperands = 30;

struct Operands {
  std::array<uint16_t, kMaxOperands> v{};
  size_t count = 0;
  Bytes text;  // the 'M' string
};

constexpr char kVarslpName[] = "varslp.dat";
constexpr size_t kVarslpWords = 63;
constexpr size_t kVarslpSize = kVarslpWords * 2;  // 126

bool is_brisk4_game(const Interpreter& ctx) { return ctx.identity.game == 36 || ctx.identity.game == 37; }

// Reads the operands of `letter` by its shape in the game's shape table.
std::expected<Operands, VmError> read_operands(Interpreter& ctx, uint8_t letter) {
  const OperandShapes* table = operand_shapes_for(2, ctx.identity.game);
  const char* shape = table ? (*table)[letter] : nullptr;
  Operands out;
  Scenario& s = ctx.scenario;
  auto put = [&out](uint16_t v) {
    if (out.count < out.v.size()) out.v[out.count++] = v;
  };
  for (const char* p = shape ? shape : ""; *p; ++p) {
    switch (*p) {
      case 'e': {
        auto e = cali(ctx);
        if (!e) return std::unexpected(std::move(e.error()));
        put(*e);
        break;
      }
      case 'b':
        put(s.read_u8());
        break;
      case 'w':
        put(s.read_u16());
        break;
      case 'M': {
        const uint64_t start = s.addr;
        const uint8_t first = s.byte_at(start);
        const bool quoted = first == 0x22 || first == 0x27;
        auto text = read_string_operand(ctx, kTes2StringLimit);
        if (!text) return std::unexpected(std::move(text.error()));
        // Raw text that runs out of the page before its ':' leaves the
        // cursor one byte past the end, where the skipper leaves it.
        const bool found_colon = s.addr - start == text->size() + 1;
        if (!quoted && !found_colon) s.addr = saturating_add(s.current_length(), 1);
        out.text = std::move(*text);
        break;
      }
      default:
        break;
    }
  }
  return out;
}

// "L" + " " + the values joined by `sep` + ":".
std::string command_text(char letter, const Operands& ops, char sep = ',') {
  std::string out(1, letter);
  for (size_t i = 0; i < ops.count; ++i) {
    out += i == 0 ? ' ' : sep;
    out += std::to_string(ops.v[i]);
  }
  out += ':';
  return out;
}

void trace(Interpreter& ctx, EngineHost& host, const std::string& text) {
  if (ctx.trace()) log_line(ctx, host, text);
}

// ---- Letters that are only noted ----------------------------------------------

// Reads the letter's operands and notes it as unimplemented; the V of the
// ordinary games lists its 29 values after the byte with single spaces.
VmResult cmd_note(Interpreter& ctx, EngineHost& host) {
  const uint8_t letter = ctx.current_op;
  auto ops = read_operands(ctx, letter);
  if (!ops) return std::unexpected(std::move(ops.error()));
  const char sep = letter == 'V' && ops->count > 2 ? ' ' : ',';
  note_unimplemented(ctx, host, command_text(char(letter), *ops, sep));
  return {};
}

// Letters noted in every game, and those noted only in games 36 and 37 where
// they have another shape.
constexpr char kNotedAlways[] = "DEIJNOTVZ";
constexpr char kNotedInBrisk4[] = "BW";

bool noted_here(const Interpreter& ctx, uint8_t letter) {
  for (const char* p = kNotedAlways; *p; ++p)
    if (uint8_t(*p) == letter) return true;
  if (!is_brisk4_game(ctx)) return false;
  for (const char* p = kNotedInBrisk4; *p; ++p)
    if (uint8_t(*p) == letter) return true;
  return false;
}

// ---- B G H K L M P Q U W --------------------------------------------------------

bool always_save_windows(int32_t game) { return game == 26 || game == 27 || game == 32; }

VmResult cmd_window(Interpreter& ctx, EngineHost& host) {
  if (noted_here(ctx, 'B')) return cmd_note(ctx, host);
  auto ops = read_operands(ctx, 'B');
  if (!ops) return std::unexpected(std::move(ops.error()));
  const std::string text = command_text('B', *ops);
  trace(ctx, host, text);
  const auto& v = ops->v;
  const uint16_t m = v[0], n = v[1], c = v[3], f = v[5];
  uint16_t a = v[2], g = v[6];
  if (n < 1 || n > 10) return {};
  const int32_t game = ctx.identity.game;
  // Window x coordinates always count in 8-pixel columns here.
  const int32_t x1 = int32_t(v[2]) * 8, x2 = int32_t(v[4]) * 8 - 1;
  switch (m) {
    case 1: {
      WindowRecord& w = ctx.menu_windows[n - 1];
      window_set_rect(w, x1, c, x2, f, w.frame, g != 0 || always_save_windows(game));
      return {};
    }
    case 2:
      ctx.menu_windows[n - 1].frame = a != 0 || always_save_windows(game);
      ctx.current_menu_window = n;
      return {};
    case 3: {
      WindowRecord& w = ctx.windows[n - 1];
      window_set_rect(w, x1, c, x2, f, w.frame, g != 0);
      return {};
    }
    case 4:
      if (game == 26 || game == 27) {
        a = 1;
        g = 0;
      } else if (game == 32) {
        a = 1;
      }
      if (g != 0) {
        window_hide(ctx, host, n, n == ctx.current_window);
      } else {
        ctx.windows[n - 1].frame = a != 0;
        window_open(ctx, host, n, f == 0);
        ctx.current_window = n;
      }
      return {};
    default:
      warn(ctx, "Unimplemented command: " + text);
      return {};
  }
}

VmResult cmd_cg(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'G');
  if (!ops) return std::unexpected(std::move(ops.error()));
  trace(ctx, host, command_text('G', *ops));
  int32_t n = ops->v[0];
  const int32_t game = ctx.identity.game;
  if ((game == 40 || game == 41) && n >= 20 && n <= 100) n -= 1;
  draw_cg_with_report(ctx, host, n, -1);
  if ((game == 31 && n == 3) || (game == 35 && n == 25)) wait_ms(ctx, host, 2000);
  return {};
}

VmResult cmd_number(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'H');
  if (!ops) return std::unexpected(std::move(ops.error()));
  trace(ctx, host, command_text('H', *ops));
  print_number(ctx, host, uint8_t(ops->v[0]), ops->v[1], true);
  return {};
}

// Reads at most the 126 bytes of "varslp.dat" from the save folder, else
// from the game folder; nothing when neither has it.
std::optional<Bytes> read_varslp(Interpreter& ctx) {
  for (const bool in_save_root : {true, false}) {
    FdGuard fd(gamefs_open(*ctx.fs, kVarslpName, in_save_root));
    if (!fd.valid()) continue;
    Bytes out(kVarslpSize);
    size_t got = 0;
    while (got < out.size()) {
      const ssize_t r = ::read(fd.get(), out.data() + got, out.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += size_t(r);
    }
    out.resize(got);
    return out;
  }
  return std::nullopt;
}

VmResult cmd_load(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'L');
  if (!ops) return std::unexpected(std::move(ops.error()));
  trace(ctx, host, command_text('L', *ops));
  const uint16_t n = ops->v[0];
  if (n == 100 && ctx.identity.game == 42 && ctx.kovent2) {
    if (std::optional<Bytes> data = read_varslp(ctx)) {
      // A short file fills only the whole words it holds.
      for (size_t i = 0; i < kVarslpWords && 2 * i + 1 < data->size(); ++i) {
        ctx.variables[i] = uint16_t((*data)[2 * i] | ((*data)[2 * i + 1] << 8));
      }
    }
  } else if (n >= 1 && n <= 26) {
    if (load_save_slot(ctx, n)) ctx.variables[0] = 0;
  }
  return {};
}

VmResult cmd_string(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'M');
  if (!ops) return std::unexpected(std::move(ops.error()));
  trace(ctx, host, "M " + decode_to_utf8(ctx.encoding, ByteSpan(ops->text)) + ":");
  // Only the ten string registers exist here; other targets drop the text.
  const int32_t t = ctx.string_target;
  if (t >= 1 && t <= 10) ctx.string_registers[size_t(t - 1)] = std::move(ops->text);
  return {};
}

VmResult cmd_text_colour(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'P');
  if (!ops) return std::unexpected(std::move(ops.error()));
  trace(ctx, host, command_text('P', *ops));
  const int32_t game = ctx.identity.game;
  if (game != 35 && game != 39 && game != 42) ctx.text_colour = uint8_t((ops->v[0] & 7) + 16);
  return {};
}

void write_varslp(Interpreter& ctx) {
  Bytes image;
  image.reserve(kVarslpSize);
  for (size_t i = 0; i < kVarslpWords; ++i) put_u16_le(image, ctx.variables[i]);
  std::optional<OutputFile> file = resolve_output_path(*ctx.fs, kVarslpName, true);
  if (file) {
    file->data = std::move(image);
    if (write_file_atomic(*file)) {
      ctx.save_writes += 1;
      return;
    }
  }
  // The scenario cannot learn of the failure, so the player is told.
  warn(ctx, "Cannot write varslp.dat");
}

VmResult cmd_save(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'Q');
  if (!ops) return std::unexpected(std::move(ops.error()));
  trace(ctx, host, command_text('Q', *ops));
  const uint16_t n = ops->v[0];
  if (n == 100 && ctx.identity.game == 42 && ctx.kovent2) {
    write_varslp(ctx);
  } else if (n >= 1 && n <= 26) {
    // The slot writer warns about a failure itself and counts real writes
    // only; the scenario is told it saved either way.
    write_save_slot(ctx, n, save_slot_header(2));
    ctx.variables[0] = 1;
  }
  return {};
}

VmResult cmd_cg_keyed(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'U');
  if (!ops) return std::unexpected(std::move(ops.error()));
  trace(ctx, host, command_text('U', *ops));
  draw_cg_with_report(ctx, host, ops->v[0], ops->v[1]);
  return {};
}

VmResult cmd_mesh(Interpreter& ctx, EngineHost& host) {
  if (noted_here(ctx, 'W')) return cmd_note(ctx, host);
  auto ops = read_operands(ctx, 'W');
  if (!ops) return std::unexpected(std::move(ops.error()));
  trace(ctx, host, command_text('W', *ops));
  const auto& v = ops->v;
  mesh_rect(*ctx.graphics, v[0], v[1], int32_t(v[2]) - int32_t(v[0]), int32_t(v[3]) - int32_t(v[1]));
  return {};
}

VmResult cmd_v(Interpreter& ctx, EngineHost& host) { return cmd_note(ctx, host); }

CommandTable build_tes2() {
  CommandTable t{};
  for (const char* p = kNotedAlways; *p; ++p) t[uint8_t(*p)] = cmd_note;
  t['B'] = cmd_window;
  t['G'] = cmd_cg;
  t['H'] = cmd_number;
  t['K'] = cmd_newline;
  t['L'] = cmd_load;
  t['M'] = cmd_string;
  t['P'] = cmd_text_colour;
  t['Q'] = cmd_save;
  t['U'] = cmd_cg_keyed;
  t['V'] = cmd_v;
  t['W'] = cmd_mesh;
  t['Y'] = cmd_tes2_y;
  return t;
}

// ---- Y ----------------------------------------------------------------------------

void unimplemented_y(Interpreter& ctx, uint16_t n, uint16_t v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Unimplemented command: Y %u, %u", unsigned(n), unsigned(v));
  warn(ctx, buf);
}

void clear_variables(Interpreter& ctx, size_t first, size_t last) {
  last = std::min(last, ctx.variables.size() - 1);
  for (size_t i = first; i <= last; ++i) ctx.variables[i] = 0;
}

int32_t text_size_for(uint16_t v) {
  switch (v) {
    case 2: return 24;
    case 3: return 32;
    case 4: return 48;
    case 5: return 64;
    default: return 16;
  }
}

uint32_t fade_duration(uint16_t v) { return uint32_t(uint64_t(v) * 16000u / 60u); }

// Y 253: a key press, a short pause, then the release of the main keys.
void wait_key_press(Interpreter& ctx, EngineHost& host) {
  while (!ctx.quit && poll_input_keys(ctx, host, true) == 0) pump_and_wait(ctx, host, 16);
  if (ctx.quit) return;
  wait_ms(ctx, host, 100);
  if (ctx.quit) return;
  wait_input_release(ctx, host, 0x1F);
}

}  // namespace

void tes2_y_subcommand(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  auto& var = ctx.variables;
  switch (n) {
    case 1:
      window_clear(ctx, host, ctx.current_window, v == 0);
      return;
    case 2:
      if (v == 0) clear_variables(ctx, 1, 20);
      else if (v == 1) clear_variables(ctx, 21, 40);
      else if (v == 2) clear_variables(ctx, 41, 56);
      return;
    case 3:
      // Keys do not end this wait, and variable 0 keeps its value.
      wait_ms(ctx, host, uint32_t(v) * 1000u / 60u);
      return;
    case 4:
      var[0] = v < 2 ? 0 : random_1_to(ctx, v);
      return;
    case 7:
      if (ctx.identity.game != 39) draw_numbered_box(ctx, v);
      return;
    case 8:
      ctx.string_target = v;
      return;
    case 10:
      ctx.graphics->palette_skip_cgs.insert(v);
      return;
    case 14:
      var[0] = 1;
      return;
    case 25:
      ctx.menu_text_size = text_size_for(v);
      return;
    case 26:
      ctx.text_size = text_size_for(v);
      return;
    case 27: {
      const int32_t saved = ctx.string_target;
      ctx.string_target = v;
      ctx.prompt_max_len = 8;
      prompt_string_register(ctx, host);
      ctx.string_target = saved;
      return;
    }
    case 40:
    case 42:
      fade_in(ctx, host, fade_duration(v));
      return;
    case 41:
    case 43:
      fade_out(ctx, host, fade_duration(v), n == 43);
      return;
    case 221:
    case 222:
    case 223:
    case 224:
    case 225:
    case 226:
    case 227:
    case 228:
    case 229:
      print_string_register_padded(ctx, host, v, size_t(n - 220));
      return;
    case 240:
      ctx.half_width_text = v == 1;
      return;
    case 252:
      var[0] = 8;
      return;
    case 253:
      wait_key_press(ctx, host);
      return;
    case 254:
      var[0] = 0;
      return;
    case 255:
      ctx.exit_code = v == 1 ? -1 : int32_t(var[0]);
      ctx.quit = true;
      return;
    default:
      unimplemented_y(ctx, n, v);
      return;
  }
}

VmResult cmd_tes2_y(Interpreter& ctx, EngineHost& host) {
  auto ops = read_operands(ctx, 'Y');
  if (!ops) return std::unexpected(std::move(ops.error()));
  const uint16_t n = ops->v[0], v = ops->v[1];
  const int32_t game = ctx.identity.game;
  HookResult r;
  if (game == 42 && ctx.kovent2) {
    r = kovent2_y_subcommand(ctx, host, n, v);
  } else if ((game == 36 || game == 37) && ctx.brisk4) {
    r = brisk4_y_subcommand(ctx, host, n, v);
  }
  if (r) return std::move(*r);
  if (ctx.trace()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Y %u,%u:", unsigned(n), unsigned(v));
    log_line(ctx, host, buf);
  }
  tes2_y_subcommand(ctx, host, n, v);
  return {};
}

const CommandTable& tes2_command_table() {
  static const CommandTable t = build_tes2();
  return t;
}

}  // namespace tessel3
