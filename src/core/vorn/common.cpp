// Commands every generation shares (A R S X; ! and F beside the step), the fades, and the
// interpreter's reporting: trace and log lines, warnings, unimplemented
// commands and the unknown-command error.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "core/vorn/vorn.h"

namespace tessel3 {

// ---- Expressions ----------------------------------------------------------

std::expected<uint16_t, VmError> cali(Interpreter& ctx) {
  const int32_t v = eval_cali_value(ctx.scenario, ctx.variables, ctx.div_zero_max());
  // A negative value from the evaluator is treated as failure and turned into expression_error.
  if (v < 0) [[unlikely]] return expression_error(ctx.scenario);
  return uint16_t(v);
}

std::expected<uint16_t, VmError> tes1_cali(Interpreter& ctx) {
  const int32_t v = eval_tes1_cali_value(ctx.scenario, ctx.variables);
  if (v < 0) [[unlikely]] return expression_error(ctx.scenario);
  return uint16_t(v);
}

std::expected<uint16_t, VmError> cali2(Interpreter& ctx) { return eval_variable_ref(ctx.scenario); }

std::expected<uint16_t, VmError> gen_cali(Interpreter& ctx) {
  // The cursor is stored back before the sign check, so the position after the expression is kept
  // even when evaluation fails.
  PageCursor c(ctx.scenario);
  const int32_t v = gen_cali_value(ctx, c);
  c.store(ctx.scenario);
  if (v < 0) [[unlikely]] return expression_error(ctx.scenario);
  return uint16_t(v);
}

// ---- Reporting ------------------------------------------------------------

void log_line(Interpreter& ctx, EngineHost& host, std::string_view text) {
  // Under a DAP debugger the text gets a newline and goes to the debugger's output, tagged with
  // the current page and command address. Otherwise the host logs the text unchanged.
  if (ctx.debugger && ctx.debugger->is_dap()) {
    std::string line(text);
    line += '\n';
    ctx.debugger->send_output(line, ctx.scenario.page, ctx.scenario.cmd_addr);
    return;
  }
  host.log_text(text);
}

void warn(Interpreter& ctx, std::string_view text) {
  // Under a DAP debugger a warning is only sent as output: it is neither kept in ctx.warnings nor
  // written to stderr.
  if (ctx.debugger && ctx.debugger->is_dap()) {
    std::string line(text);
    line += '\n';
    ctx.debugger->send_output(line, ctx.scenario.page, ctx.scenario.cmd_addr);
    return;
  }
  // At most kMaxWarnings texts are kept; later warnings still reach stderr.
  if (ctx.warnings.size() < kMaxWarnings) ctx.warnings.emplace_back(text);
  std::string line = "WARNING: ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

// The first n Unicode scalar values of UTF-8 text (bytes of a malformed
// sequence count one each).
std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0;
  size_t count = 0;
  while (i < text.size() && count < n) {
    const uint8_t b = uint8_t(text[i]);
    // The lead byte sets the expected length: below 0xC0 (ASCII or a stray continuation byte) is
    // one byte, below 0xE0 two, below 0xF0 three, anything higher four.
    size_t len = b < 0x80 ? 1 : b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A sequence stops early at the first byte that is not a continuation (top bits 10) or at the
    // end of the text; for example C3 A9 61 counts as two characters over three bytes.
    size_t k = 1;
    while (k < len && i + k < text.size() && (uint8_t(text[i + k]) & 0xC0) == 0x80) ++k;
    i += k;
    ++count;
  }
  return std::string(text.substr(0, i));
}

}  // namespace

void note_unimplemented(Interpreter& ctx, EngineHost& host, std::string_view text) {
  // Texts are keyed by their first 64 characters, so longer texts that share that prefix share one
  // counter.
  std::string key = first_chars(text, 64);
  auto it = ctx.unimplemented.find(key);
  if (it != ctx.unimplemented.end()) {
    // The count stops at UINT64_MAX instead of wrapping to zero.
    if (it->second != UINT64_MAX) ++it->second;
  } else if (ctx.unimplemented.size() < kMaxUnimplementedKeys) {
    ctx.unimplemented.emplace(std::move(key), 1);
  }
  log_line(ctx, host,
           "Unimplemented command at " + format_position(ctx.scenario.page, ctx.scenario.cmd_addr) + " " +
               std::string(text));
}

VmError unknown_command_error(const Scenario& s, uint8_t byte) {
  char buf[32];
  // Printable ASCII is shown quoted, e.g. 'A'; any other byte is shown as two hex digits, e.g. 0f.
  if (byte >= 0x20 && byte <= 0x7E) {
    std::snprintf(buf, sizeof buf, "'%c'", char(byte));
  } else {
    std::snprintf(buf, sizeof buf, "%02x", unsigned(byte));
  }
  VmError e{std::nullopt, std::nullopt,
            std::string("Unknown Command: ") + buf + " at " + format_position(s.page, s.cmd_addr), std::nullopt};
  return add_error_location(std::move(e), s.page, s.cmd_addr, true, byte);
}

// ---- Commands -------------------------------------------------------------

VmResult cmd_wait_key_generic(Interpreter& ctx, EngineHost& host) {
  // The hooked message is closed and pending text is flushed before waiting, so the text is on
  // screen during the click wait.
  texthook_end_message(ctx.text_hook);
  flush_text_output(ctx, host);
  if (ctx.trace()) log_line(ctx, host, "A");
  wait_click(ctx, host);
  // The flag is set only for game numbers 4 to 13, and not when the wait ended because quit was
  // set.
  if (!ctx.quit && ctx.identity.game >= 4 && ctx.identity.game <= 13) ctx.waited_since_text = true;
  return {};
}

VmResult cmd_wait_key(Interpreter& ctx, EngineHost& host) {
  // The state stays in its member while the hook runs: the state document
  // and every rule keyed on the state's presence still see it.
  if (ctx.tarlow_vesk) return tarlow_vesk_wait_key_hook(*ctx.tarlow_vesk, ctx, host);
  return cmd_wait_key_generic(ctx, host);
}

VmResult cmd_newline(Interpreter& ctx, EngineHost& host) {
  texthook_newline(ctx.text_hook);
  flush_text_output(ctx, host);
  if (ctx.trace()) log_line(ctx, host, "R");
  // When text_line_feed returns true, the newline goes on into a key wait through cmd_wait_key, so
  // the tarlow_vesk hook applies here too.
  if (text_line_feed(ctx, ctx.current_window)) return cmd_wait_key(ctx, host);
  return {};
}

VmResult cmd_play_music(Interpreter& ctx, EngineHost& host) {
  const uint8_t n = ctx.scenario.read_u8();
  if (ctx.trace()) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "S %u:", unsigned(n));
    log_line(ctx, host, buf);
  }
  // Music number 0 stops the music; any other number starts that music.
  if (n != 0) {
    sound_play_music(*ctx.sound, n, *ctx.fs);
  } else {
    sound_stop_music(*ctx.sound);
  }
  return {};
}

VmResult cmd_print_string(Interpreter& ctx, EngineHost& host) {
  const uint8_t i = ctx.scenario.read_u8();
  if (ctx.trace()) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "X %u:", unsigned(i));
    log_line(ctx, host, buf);
  }
  // Numbers 1 to 10 select string_registers[0] to [9]; any other number is consumed and draws
  // nothing.
  if (i >= 1 && i <= 10) {
    const Bytes text = ctx.string_registers[i - 1];
    draw_message_text(ctx, host, text, false);
  }
  return {};
}

// ---- Fades ----------------------------------------------------------------

namespace {

int32_t clamp_level(uint64_t v) { return v > 255 ? 255 : int32_t(v); }

}  // namespace

void fade_in(Interpreter& ctx, EngineHost& host, uint32_t ms) {
  Graphics& g = *ctx.graphics;
  // A level of 0 means there is nothing to fade in, so no frames are pumped.
  if (g.fade_level == 0) return;
  const uint32_t start = host.now_ms();
  while (!ctx.quit) {
    pump_and_wait(ctx, host, 16);
    // The difference is taken in 32 bits, so a wrap of now_ms() still gives the right elapsed
    // time. The level falls linearly: with ms = 1000 and 250 elapsed, (1000 - 250) * 255 / 1000 =
    // 191.
    const uint64_t elapsed = uint32_t(host.now_ms() - start);
    // A duration of 0 counts as already elapsed: no division by it.
    const int32_t level = elapsed < ms ? clamp_level((uint64_t(ms) - elapsed) * 255 / ms) : 0;
    if (level != g.fade_level) {
      g.fade_level = level;
      g.dirty = true;
    }
    if (level == 0) break;
  }
  host.present_frame(g);
}

void fade_out(Interpreter& ctx, EngineHost& host, uint32_t ms, bool white) {
  Graphics& g = *ctx.graphics;
  // A fade out starts only from level 0; the target is 255 for white and 0 for black.
  if (g.fade_level != 0) return;
  g.fade_target = white ? 255 : 0;
  g.dirty = true;
  const uint32_t start = host.now_ms();
  while (!ctx.quit) {
    pump_and_wait(ctx, host, 16);
    const uint64_t elapsed = uint32_t(host.now_ms() - start);
    // The level rises linearly: with ms = 500 and 100 elapsed, 100 * 255 / 500 = 51. Once ms have
    // passed, or when ms = 0, it becomes 255 and the loop ends.
    const int32_t level = elapsed < ms ? clamp_level(elapsed * 255 / ms) : 255;
    if (level != g.fade_level) {
      g.fade_level = level;
      g.dirty = true;
    }
    if (level > 254) break;
  }
  host.present_frame(g);
}

uint32_t xorshift_step(Interpreter& ctx) {
  // A zero state would stay zero under xorshift, so 0 is replaced by 1 before stepping.
  uint32_t x = ctx.rng_state == 0 ? 1 : ctx.rng_state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 15;
  ctx.rng_state = x;
  return x;
}

uint16_t random_1_to(Interpreter& ctx, uint16_t v) {
  const uint32_t x = xorshift_step(ctx);
  // The low 16 bits times v, shifted right by 16, give 0 to v-1, so the result runs from 1 to v.
  // For example 0x8000 with v = 6 gives (32768 * 6) >> 16 = 3, plus 1 = 4; with v = 0 the result
  // is always 1.
  return uint16_t((((x & 0xFFFFu) * uint32_t(v)) >> 16) + 1);
}

void report_palette_change(Interpreter& ctx) {
  Graphics& g = *ctx.graphics;
  const bool changed = g.palette_changed;
  // The flag is cleared even without a DAP debugger, so each change is reported at most once and
  // is lost when no debugger listens.
  g.palette_changed = false;
  if (changed && ctx.debugger && ctx.debugger->is_dap()) ctx.debugger->send_palette_changed();
}

// ---- Shared by the command sets of the later generations -------------------

int32_t scale_x(const Interpreter& ctx, int32_t v) {
  // Operands are 16-bit expression values, so v * 8 stays far from overflow;
  // the 64-bit product only guards callers passing something wider.
  if (ctx.char_units) return int32_t(std::clamp<int64_t>(int64_t(v) * 8, INT32_MIN, INT32_MAX));
  // Without char units the value is rounded down to a multiple of 8 by clearing the low three
  // bits: 13 becomes 8 and -3 becomes -8.
  return v & ~int32_t(7);
}

std::optional<Bytes> number_print_text(uint8_t w, uint16_t v, bool whole_field_when_wide) {
  if (w == 0) {
    const std::string digits = std::to_string(v);
    return Bytes(digits.begin(), digits.end());
  }
  // Widths above 8 give no text unless whole_field_when_wide is set, in which case all 8 bytes are
  // used.
  if (w > 8 && !whole_field_when_wide) return std::nullopt;
  // Three spaces and five digits; leading zeros above the units become spaces.
  char field[8] = {' ', ' ', ' ', 0, 0, 0, 0, 0};
  uint32_t n = v;
  for (int i = 7; i >= 3; --i) {
    field[i] = char('0' + n % 10);
    n /= 10;
  }
  // The units digit is never blanked, so 0 prints as "0"; 42 goes from "   00042" to "      42".
  for (int i = 3; i < 7 && field[i] == '0'; ++i) field[i] = ' ';
  // The rightmost w bytes are kept: 42 with w = 4 gives "  42", and 12345 with w = 3 gives "345".
  const size_t take = w > 8 ? 8 : w;
  return Bytes(field + 8 - take, field + 8);
}

void print_number(Interpreter& ctx, EngineHost& host, uint8_t w, uint16_t v, bool whole_field_when_wide) {
  std::optional<Bytes> text = number_print_text(w, v, whole_field_when_wide);
  if (text) draw_message_text(ctx, host, *text, ctx.text_wait);
}

std::expected<Bytes, VmError> read_string_operand(Interpreter& ctx, size_t limit) {
  Scenario& s = ctx.scenario;
  const uint8_t first = s.byte_at(s.addr);
  // A double- or single-quote byte (0x22 or 0x27) is consumed, and scenario_read_string reads the
  // rest with that quote, limit and ctx.encoding.
  if (first == 0x22 || first == 0x27) {
    s.advance(1);
    return scenario_read_string(s, limit, ctx.encoding, first);
  }
  Bytes out;
  const uint64_t len = s.current_length();
  // Unquoted text is copied raw up to ':', which is consumed but not kept. At the end of the page
  // the bytes gathered so far are returned, and limit does not apply to this form.
  while (s.addr < len) {
    const uint8_t b = s.read_u8();
    if (b == ':') return out;
    out.push_back(b);
  }
  return out;
}

}  // namespace tessel3
