// One step: start-up screens of some first-generation games, fetch, the
// breakpoint byte, the record of recent commands, the variant hooks, then
// one table dispatch. The common commands that busy scenarios run back to
// back (assignment, the conditional block of the later generations, its end
// and the page restart) are defined here, so that the step runs them
// without going through the table.
#include <cinttypes>
#include <cstdio>

#include "core/graphics/cg.h"
#include "core/graphics/draw.h"
#include "core/vorn/debug_target.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace {

// Shows CG n at its own position, opaque, with the current CG flags.
void show_cg(Interpreter& ctx, int32_t n) {
  Graphics& g = *ctx.graphics;
  load_and_draw_cg(g, *ctx.fs, n, -1, ctx.cg_flags);
  report_palette_change(ctx);
}

void play_music(Interpreter& ctx, int32_t n) { sound_play_music(*ctx.sound, n, *ctx.fs); }

bool has_startup_sequence(uint8_t game) { return game == 3 || game == 15 || game == 22 || game == 24; }

// The start-up screens of the first-generation games that have them.
VmResult startup_sequence(Interpreter& ctx, EngineHost& host) {
  switch (ctx.identity.game) {
    case 3:
      play_music(ctx, 2);
      show_cg(ctx, 1);
      wait_ms(ctx, host, 3000);
      if (ctx.quit) return {};
      show_cg(ctx, 81);
      return {};
    case 15:
      show_cg(ctx, 77);
      wait_ms(ctx, host, 1667);
      if (ctx.quit) return {};
      show_cg(ctx, 74);
      return {};
    case 22: {
      play_music(ctx, 4);
      show_cg(ctx, 3);
      wait_ms(ctx, host, 2000);
      if (ctx.quit) return {};
      show_cg(ctx, 38);
      VmResult r = cmd_wait_key(ctx, host);
      if (!r || ctx.quit) return r;
      fill_rect(*ctx.graphics, ctx.graphics->dst_layer, 0, 0, 639, 479, 0);
      return {};
    }
    case 24:
      ctx.sound->set_cd_track(1, 1);
      show_cg(ctx, 302);
      wait_ms(ctx, host, 3000);
      if (ctx.quit) return {};
      show_cg(ctx, 303);
      wait_ms(ctx, host, 3000);
      if (ctx.quit) return {};
      play_music(ctx, 1);
      show_cg(ctx, 304);
      wait_ms(ctx, host, 4000);
      return {};
    default:
      return {};
  }
}

constexpr bool is_text_byte(uint8_t b) { return b == 0x20 || b >= 0x80; }

bool is_tarlow_vesk_letter(uint8_t b) {
  switch (b) {
    case 'B': case 'I': case 'J': case 'K': case 'L': case 'N':
    case 'P': case 'Q': case 'T': case 'W': case 'Y': case 'Z':
      return true;
    default:
      return false;
  }
}

constexpr bool is_kovent2_letter(uint8_t b) {
  switch (b) {
    case 'B': case 'D': case 'E': case 'J': case 'K': case 'N':
    case 'O': case 'T': case 'V': case 'W': case 'Z':
      return true;
    default:
      return false;
  }
}

constexpr bool is_brisk4_letter(uint8_t b) { return b == 'D' || b == 'K' || b == 'N' || b == 'O' || b == 'T'; }

// The dispatch tables, looked up once.
struct Tables {
  const CommandTable* common;
  const CommandTable* tes1;
  const CommandTable* tes2;
  const CommandTable* tes3;
  const CommandTable& generation(uint8_t gen) const { return gen == 1 ? *tes1 : gen == 2 ? *tes2 : *tes3; }
};

const Tables& tables() {
  static const Tables t{&common_command_table(), &tes1_command_table(), &tes2_command_table(),
                        &tes3_command_table()};
  return t;
}

// Runs the command of `byte` once no variant claimed it.
VmResult dispatch(Interpreter& ctx, EngineHost& host, uint8_t byte) {
  if (byte == 'Y' && ctx.safepoint_hook) {
    if (msgskip_save(ctx.msgskip, *ctx.fs)) ctx.save_writes += 1;
    run_safepoint_hook(ctx, host);
  }
  const Tables& t = tables();
  const uint8_t gen = ctx.identity.generation;
  if (CommandHandler h = (*t.common)[byte]) [[likely]]
    return h(ctx, host);
  if (gen != 1 && gen != 2 && ctx.tarlow_vesk && is_tarlow_vesk_letter(byte)) {
    auto handled = tarlow_vesk_try_command(ctx, host, byte);
    if (!handled) return std::unexpected(std::move(handled.error()));
    if (*handled) return {};
  }
  if (CommandHandler h = t.generation(gen)[byte]) return h(ctx, host);
  if (is_text_byte(byte)) return cmd_text(ctx, host);
  return std::unexpected(unknown_command_error(ctx.scenario, byte));
}

// Everything before the record of the command that the common step never
// meets: the start-up screens, the fetch at the edges of a page, the
// automatic verb/object menu and the breakpoint byte, in the step's order.
// `fetched` tells whether the byte was fetched already. Answers whether the
// step goes on with `byte`; when not, `result` is the step's result.
[[gnu::noinline]] bool step_prologue(Interpreter& ctx, EngineHost& host, bool fetched, uint8_t& byte,
                                     uint64_t& page, uint64_t& cmd_addr, VmResult& result) {
  Scenario& s = ctx.scenario;
  if (!fetched) {
    if (ctx.identity.generation == 1 && s.page == 0 && s.addr == 2) {
      VmResult r = startup_sequence(ctx, host);
      if (!r || ctx.quit) {
        result = std::move(r);
        return false;
      }
    }
    if (!s.fetch_fast(byte)) {
      auto f = scenario_fetch_u8(s);
      if (!f) {
        result = std::unexpected(std::move(f.error()));
        return false;
      }
      byte = *f;
    }
  }
  // The location of the command as fetched, whatever a debugger does below.
  page = s.page;
  cmd_addr = s.cmd_addr;

  if (ctx.auto_verb_menu && byte != ':' && byte != '[') {
    if (s.addr > 0) s.addr -= 1;
    result = verb_object_menu(ctx, host);
    return false;
  }

  if (byte == 0x0F) {
    if (!ctx.debugger) {
      result = std::unexpected(add_error_location(vm_fail("Illegal BREAKPOINT instruction").error(), page,
                                                  cmd_addr, true, 0x0F));
      return false;
    }
    host.present_frame(*ctx.graphics);
    auto answered = with_debugger(ctx, host, [&](Debugger& d, DebugTarget& t) {
      return d.on_breakpoint_opcode(t, page, cmd_addr);
    });
    if (!answered) {
      result = std::unexpected(add_error_location(std::move(answered.error()), page, cmd_addr, true, 0x0F));
      return false;
    }
    if (ctx.quit) {
      result = {};
      return false;
    }
    byte = *answered;
  }
  return true;
}

// A failed command's error with the command's position.
[[gnu::noinline, gnu::cold]] void locate_error(VmResult& r, uint64_t page, uint64_t cmd_addr, uint8_t op) {
  r = std::unexpected(add_error_location(std::move(r.error()), page, cmd_addr, true, op));
}

[[gnu::noinline, gnu::cold]] void trace_assign(Interpreter& ctx, EngineHost& host, uint16_t index, uint16_t value) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "!var[%u]:%u!", unsigned(index), unsigned(value));
  log_line(ctx, host, buf);
}

[[gnu::noinline, gnu::cold]] void trace_if(Interpreter& ctx, EngineHost& host, uint16_t cond, uint64_t behind,
                                           uint16_t end) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "{%u: T:%4" PRIx64 ", F:%4x", unsigned(cond), behind, unsigned(end));
  log_line(ctx, host, buf);
}

// Runs the command of `byte` once no variant claimed it; the commands
// defined here are called directly.
VmResult run_command(Interpreter& ctx, EngineHost& host, uint8_t byte) {
  switch (byte) {
    case '!': return cmd_assign(ctx, host);
    case '{':
      if (ctx.identity.generation != 1 && ctx.identity.generation != 2) return cmd_if_stored_end(ctx, host);
      return cmd_if(ctx, host);
    case '}': return cmd_end_if(ctx, host);
    case 'F': return cmd_restart_page(ctx, host);
    default: return dispatch(ctx, host, byte);
  }
}

}  // namespace

namespace {

// The value of an assignment's expression, or of a condition of the first
// two generations (read as cmd_if reads it); -1 when malformed.
[[gnu::always_inline]] inline int32_t cali_value_at(Interpreter& ctx, PageCursor& c) {
  return ctx.identity.generation == 1 ? eval_tes1_cali_value(c, ctx.variables)
                                      : eval_cali_value(c, ctx.variables, ctx.fervane2 != nullptr);
}

// The assignment and the conditionals with the cursor the step fetched
// their byte through, so that the page is looked up once a step. They answer
// false for a malformed expression, whose error expression_error gives.
[[gnu::always_inline]] inline bool assign_at(Interpreter& ctx, EngineHost& host, PageCursor& c) {
  const uint16_t index = read_assign_target(c);
  const int32_t value = cali_value_at(ctx, c);
  c.store(ctx.scenario);
  if (value < 0) [[unlikely]] return false;
  // read_assign_target yields at most 16,383; the check keeps the array safe
  // should the encoding ever change.
  if (index < ctx.variables.size()) ctx.variables[index] = uint16_t(value);
  if (ctx.trace()) [[unlikely]] trace_assign(ctx, host, index, uint16_t(value));
  return true;
}

[[gnu::always_inline]] inline bool if_stored_end_at(Interpreter& ctx, EngineHost& host, PageCursor& c) {
  Scenario& s = ctx.scenario;
  const int32_t cond = eval_cali_value(c, ctx.variables, ctx.fervane2 != nullptr);
  if (cond < 0) [[unlikely]] {
    c.store(s);
    return false;
  }
  const uint16_t lo = c.next();
  const uint16_t end = uint16_t(lo | (c.next() << 8));
  const uint64_t behind = c.addr;
  s.jump(cond != 0 ? behind : end);
  if (ctx.trace()) [[unlikely]] trace_if(ctx, host, uint16_t(cond), behind, end);
  return true;
}

// The walk of cmd_if over a false block from the cursor, for blocks made
// only of assignments and nested blocks: the scenario's cursor ends behind
// the matching '}' and the command address stands at it, as after cmd_if.
// False, with nothing stored, for anything else (another command, a breakpoint byte, the page's
// end, a malformed expression); cmd_if then walks the block itself.
[[gnu::noinline]] bool walk_false_block(Interpreter& ctx, PageCursor c) {
  Scenario& s = ctx.scenario;
  uint64_t depth = 0;
  for (;;) {
    const uint64_t a = c.addr;
    if (a >= c.len || (s.page == 0 && a == 2)) return false;
    const uint8_t byte = c.data[a];
    c.addr = a + 1;
    if (byte == '}') {
      if (depth == 0) {
        s.cmd_addr = a;
        c.store(s);
        return true;
      }
      --depth;
      continue;
    }
    if (byte == '!') {
      read_assign_target(c);
    } else if (byte == '{') {
      ++depth;
    } else {
      return false;
    }
    if (cali_value_at(ctx, c) < 0) return false;
  }
}

// '{' of the first two generations, which walk a false block to its end.
// True when it ran the command: a true condition moves the cursor past the
// expression, a false one walks the block when walk_false_block can. Every
// other case (and tracing) is left to cmd_if with nothing moved; it reads
// the same bytes again.
[[gnu::always_inline]] inline bool if_walked_at(Interpreter& ctx, PageCursor& c) {
  if (ctx.trace()) [[unlikely]] return false;
  const int32_t cond = cali_value_at(ctx, c);
  if (cond > 0) {
    c.store(ctx.scenario);
    return true;
  }
  return cond == 0 && walk_false_block(ctx, c);
}

}  // namespace

VmResult cmd_assign(Interpreter& ctx, EngineHost& host) {
  PageCursor c(ctx.scenario);
  if (!assign_at(ctx, host, c)) [[unlikely]] return expression_error(ctx.scenario);
  return {};
}

VmResult cmd_if_stored_end(Interpreter& ctx, EngineHost& host) {
  PageCursor c(ctx.scenario);
  if (!if_stored_end_at(ctx, host, c)) [[unlikely]] return expression_error(ctx.scenario);
  return {};
}

VmResult cmd_end_if(Interpreter&, EngineHost&) { return {}; }

VmResult cmd_restart_page(Interpreter& ctx, EngineHost& host) {
  if (ctx.trace()) [[unlikely]] log_line(ctx, host, "F");
  ctx.scenario.jump(2);
  return {};
}

namespace {

// The variant hooks, consulted in this order when a variant state is
// present; nothing when none claimed the byte.
[[gnu::noinline]] std::optional<VmResult> variant_hooks(Interpreter& ctx, EngineHost& host, uint8_t byte) {
  if (ctx.fervane2) return fervane2_try_command(ctx, host, byte);
  if (ctx.kovent2) {
    if (is_text_byte(byte) || byte == 0x22 || byte == 0x27) {
      kovent2_show_pending_image(ctx);
    } else if (is_kovent2_letter(byte)) {
      return kovent2_try_command(ctx, host, byte);
    }
    return std::nullopt;
  }
  if (ctx.brisk4 && is_brisk4_letter(byte)) return brisk4_try_command(ctx, host, byte);
  return std::nullopt;
}

// Whether variant_hooks leaves `byte` to run_command when the variant state
// present is not fervane2's.
constexpr bool only_fervane2_hooks(uint8_t byte) {
  return !is_text_byte(byte) && byte != 0x22 && byte != 0x27 && !is_kovent2_letter(byte) && !is_brisk4_letter(byte);
}

VmResult hooks_or_command(Interpreter& ctx, EngineHost& host, uint8_t byte) {
  if (ctx.fervane2 || ctx.kovent2 || ctx.brisk4) [[unlikely]] {
    if (std::optional<VmResult> h = variant_hooks(ctx, host, byte)) return std::move(*h);
  }
  return run_command(ctx, host, byte);
}

// The step from the record of the fetched command on; errors are located
// at the command as fetched.
[[gnu::always_inline]] inline VmResult finish_step(Interpreter& ctx, EngineHost& host, uint8_t byte, uint64_t page,
                                                   uint64_t cmd_addr) {
  ctx.recent_ops.push(RecentOp{ctx.step_count, page, cmd_addr, byte});
  ctx.current_op = byte;
  VmResult r = hooks_or_command(ctx, host, byte);
  if (!r) [[unlikely]] locate_error(r, page, cmd_addr, byte);
  return r;
}

// The command of `byte` through the variant hooks (`hooks`) or the tables,
// its error located at the command as fetched.
[[gnu::noinline]] VmResult located_command(Interpreter& ctx, EngineHost& host, uint8_t byte, uint64_t page,
                                           uint64_t cmd_addr, bool hooks) {
  VmResult r = hooks ? hooks_or_command(ctx, host, byte) : run_command(ctx, host, byte);
  if (!r) [[unlikely]] locate_error(r, page, cmd_addr, byte);
  return r;
}

[[gnu::noinline, gnu::cold]] VmResult located_expression_error(const Interpreter& ctx, uint64_t page,
                                                               uint64_t cmd_addr, uint8_t byte) {
  return std::unexpected(add_error_location(expression_error(ctx.scenario).error(), page, cmd_addr, true, byte));
}

[[gnu::noinline]] VmResult slow_step(Interpreter& ctx, EngineHost& host, bool fetched, uint8_t byte) {
  uint64_t page = ctx.scenario.page;
  uint64_t cmd_addr = ctx.scenario.cmd_addr;
  VmResult result;
  if (!step_prologue(ctx, host, fetched, byte, page, cmd_addr, result)) return result;
  return finish_step(ctx, host, byte, page, cmd_addr);
}

// The decoded form of the assignment or condition whose byte the step
// fetched through `c`, decoding it when the cache has none; nullptr when it
// has no decoded form.
[[gnu::always_inline]] inline const DecodedCommand* decoded_at(Interpreter& ctx, const PageCursor& c,
                                                               uint64_t cmd_addr, uint8_t gen) {
  if (const DecodedCommand* d = ctx.decoded_commands.find(cmd_addr, c.data, c.len, gen)) [[likely]]
    return d;
  return ctx.decoded_commands.decode(cmd_addr, c.data, c.len, gen);
}

// The value of a decoded command, as cali_value_at gives it. kQuick: every
// variable the command names lies inside the array and there is no fervane2
// state, so the evaluation checks no index.
template <bool kQuick = false>
[[gnu::always_inline]] inline uint32_t decoded_value(const Interpreter& ctx, const DecodedCommand& d) {
  return d.generation == 1 ? eval_chain<true, kQuick>(d.expr, ctx.variables, false)
                           : eval_chain<false, kQuick>(d.expr, ctx.variables, !kQuick && ctx.fervane2 != nullptr);
}

// A decoded assignment ('!') or condition ('{') at `cmd_addr`, its command
// fetched. (Callers pass the command byte as a constant.) The cursor is
// written before the evaluation, so that the page and the address are no
// longer held during it.
template <bool kQuick = false>
[[gnu::always_inline]] inline void run_decoded(Interpreter& ctx, const DecodedCommand& d, uint64_t cmd_addr,
                                               uint8_t op) {
  if (op == '!') {
    ctx.scenario.addr = cmd_addr + d.length;
    const uint32_t value = decoded_value<kQuick>(ctx, d);
    if (kQuick || d.operand < ctx.variables.size()) ctx.variables[d.operand] = uint16_t(value);
  } else {
    ctx.scenario.jump(decoded_value<kQuick>(ctx, d) != 0 ? cmd_addr + d.length : d.operand);
  }
}

// Scenario::fetch_fast through a cursor over the current page: the command
// byte when it lies inside the loaded page, the cursor standing behind it.
[[gnu::always_inline]] inline bool fetch_at(Scenario& s, PageCursor& c, uint8_t& out) {
  uint64_t a = s.addr;
  if (a < 2 || a >= c.len) return false;  // a page not loaded has length 0
  if (s.page == 0 && a == 2 && c.len >= 5 && c.data[2] == 'R' && c.data[3] == 'E' && c.data[4] == 'V') [[unlikely]] {
    if (c.len <= 5) return false;
    a = 5;
  }
  s.cmd_addr = a;
  out = c.data[a];
  s.addr = a + 1;
  c.addr = a + 1;
  return true;
}

// The step of everything quick_step leaves.
[[gnu::noinline]] VmResult general_step(Interpreter& ctx, EngineHost& host) {
  ctx.step_count += 1;
  Scenario& s = ctx.scenario;
  uint8_t byte = 0;
  // The common step: no start-up screens due, a command byte inside a
  // loaded page, no automatic menu, no breakpoint byte. (At the start of a
  // game without screens the sequence does nothing, and the step goes on
  // unless quit is already set.)
  const uint8_t gen = ctx.identity.generation;
  const bool startup_due = gen == 1 && s.page == 0 && s.addr == 2 && (has_startup_sequence(ctx.identity.game) || ctx.quit);
  PageCursor c(s);
  const bool fetched = !startup_due && fetch_at(s, c, byte);
  if (!fetched || ctx.auto_verb_menu || byte == 0x0F) [[unlikely]]
    return slow_step(ctx, host, fetched, byte);
  const uint64_t page = s.page;
  const uint64_t cmd_addr = s.cmd_addr;
  ctx.recent_ops.push(RecentOp{ctx.step_count, page, cmd_addr, byte});
  ctx.current_op = byte;
  // Without a variant state the busiest commands run here on the cursor
  // of the fetch: nothing moves the page between the fetch and their
  // operands.
  if (ctx.fervane2 || ctx.kovent2 || ctx.brisk4) [[unlikely]]
    return located_command(ctx, host, byte, page, cmd_addr, true);
  switch (byte) {
    case '!':
      // Tracing takes the general path, which writes the trace lines.
      if (!ctx.trace()) [[likely]] {
        if (const DecodedCommand* d = decoded_at(ctx, c, cmd_addr, gen)) [[likely]] {
          run_decoded(ctx, *d, cmd_addr, '!');
          return {};
        }
      }
      if (assign_at(ctx, host, c)) [[likely]] return {};
      return located_expression_error(ctx, page, cmd_addr, byte);
    case '{':
      if (gen != 1 && gen != 2) {
        if (!ctx.trace()) [[likely]] {
          if (const DecodedCommand* d = decoded_at(ctx, c, cmd_addr, gen)) [[likely]] {
            run_decoded(ctx, *d, cmd_addr, '{');
            return {};
          }
        }
        if (if_stored_end_at(ctx, host, c)) [[likely]] return {};
        return located_expression_error(ctx, page, cmd_addr, byte);
      }
      if (if_walked_at(ctx, c)) [[likely]] return {};
      break;
    case '}':
      return {};  // cmd_end_if
    case 'F':
      if (ctx.trace()) [[unlikely]] break;
      s.jump(2);  // cmd_restart_page
      return {};
    default:
      break;
  }
  return located_command(ctx, host, byte, page, cmd_addr, false);
}

// The fetch of quick_step: the step count, the record of the command and
// the command address, as general_step leaves them.
[[gnu::always_inline]] inline void quick_fetch(Interpreter& ctx, uint64_t page, uint64_t a, uint8_t byte) {
  ctx.step_count += 1;
  ctx.recent_ops.push(RecentOp{ctx.step_count, page, a, byte});
  ctx.current_op = byte;
  ctx.scenario.cmd_addr = a;
}

// The busiest steps, decided before anything changes: a '}', an 'F', or an
// assignment or (after the first two generations) a condition the cache has
// decoded, inside a loaded page, with no start-up screens due, no fervane2 state,
// no automatic menu and no tracing. True when it ran the step; false, with
// nothing changed, when general_step must.
[[gnu::always_inline]] inline bool quick_step(Interpreter& ctx) {
  Scenario& s = ctx.scenario;
  const uint64_t page = s.page;
  const uint64_t a = s.addr;
  if (page >= s.pages.size()) return false;
  const Bytes& bytes = s.pages[page];
  const uint8_t* data = bytes.data();
  const uint64_t len = bytes.size();
  if (a < 2 || a >= len) return false;
  const uint8_t gen = ctx.identity.generation;
  if (a == 2 && page == 0) [[unlikely]] {
    // The start-up screens, or the mark that the fetch steps over.
    if (gen == 1 || (len >= 5 && data[2] == 'R' && data[3] == 'E' && data[4] == 'V')) return false;
  }
  // Of the variant states only fervane2's changes these commands (its own
  // '}', and its division by zero); the other variants leave them to the
  // tables, which run them as below.
  static_assert(only_fervane2_hooks('!') && only_fervane2_hooks('{') && only_fervane2_hooks('}') &&
                only_fervane2_hooks('F'));
  if (ctx.auto_verb_menu || ctx.trace() || ctx.fervane2) [[unlikely]]
    return false;
  const uint8_t byte = data[a];
  switch (byte) {
    case '!': {
      const DecodedCommand* d = ctx.decoded_commands.find(a, data, len, gen);
      // Variables past the array (read as 0, not written) take the general
      // path; here every index is inside, so the evaluation checks none.
      if (!d || d->max_index >= ctx.variables.size()) return false;
      // Nothing can fail from here on.
      quick_fetch(ctx, page, a, byte);
      run_decoded<true>(ctx, *d, a, '!');
      return true;
    }
    case '{': {
      if (gen == 1 || gen == 2) return false;
      const DecodedCommand* d = ctx.decoded_commands.find(a, data, len, gen);
      if (!d || d->max_index >= ctx.variables.size()) return false;
      quick_fetch(ctx, page, a, byte);
      run_decoded<true>(ctx, *d, a, '{');
      return true;
    }
    case '}':
      quick_fetch(ctx, page, a, byte);
      s.addr = a + 1;
      return true;
    case 'F':
      quick_fetch(ctx, page, a, byte);
      s.jump(2);
      return true;
    default:
      return false;
  }
}

}  // namespace

// The step's stores are single words (the record, the cursor); packing
// pairs of them into vector registers first costs more than it saves on
// this path, measurably so.
[[gnu::optimize("no-tree-slp-vectorize")]] VmResult interpreter_step(Interpreter& ctx, EngineHost& host) {
  if (quick_step(ctx)) [[likely]] return {};
  return general_step(ctx, host);
}

}  // namespace tessel3
