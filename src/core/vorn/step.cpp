// One step: start-up screens of some first-generation games, fetch, the
// breakpoint byte, the record of recent commands, the variant hooks, then
// one table dispatch. The common commands that busy scenarios run back to
// back (assignment, the conditional block of the later generations, its end
// and the page restart) are defined here, each once, so that the step runs
// them without going through the table.
#include <cinttypes>
#include <cstdio>
#include <span>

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

// One action of a start-up sequence.
struct StartupAction {
  enum Kind : uint8_t {
    kMusic,    // plays music n
    kCg,       // shows CG n
    kWait,     // waits n ms; a quit ends the sequence
    kWaitKey,  // waits for a click; a quit ends the sequence
    kClear,    // fills the screen with colour 0
    kCdTrack,  // selects CD track n
  } kind;
  int32_t n = 0;
};

constexpr StartupAction kStartup3[] = {
    {StartupAction::kMusic, 2}, {StartupAction::kCg, 1}, {StartupAction::kWait, 3000}, {StartupAction::kCg, 81}};
constexpr StartupAction kStartup15[] = {
    {StartupAction::kCg, 77}, {StartupAction::kWait, 1667}, {StartupAction::kCg, 74}};
constexpr StartupAction kStartup22[] = {{StartupAction::kMusic, 4}, {StartupAction::kCg, 3},
                                        {StartupAction::kWait, 2000}, {StartupAction::kCg, 38},
                                        {StartupAction::kWaitKey},     {StartupAction::kClear}};
constexpr StartupAction kStartup24[] = {{StartupAction::kCdTrack, 1}, {StartupAction::kCg, 302},
                                        {StartupAction::kWait, 3000},  {StartupAction::kCg, 303},
                                        {StartupAction::kWait, 3000},  {StartupAction::kMusic, 1},
                                        {StartupAction::kCg, 304},     {StartupAction::kWait, 4000}};

// The start-up screens of a first-generation game; empty for a game that
// has none.
[[gnu::always_inline]] constexpr std::span<const StartupAction> startup_actions(uint8_t game) {
  switch (game) {
    case 3: return kStartup3;
    case 15: return kStartup15;
    case 22: return kStartup22;
    case 24: return kStartup24;
    default: return {};
  }
}

VmResult startup_sequence(Interpreter& ctx, EngineHost& host) {
  for (const StartupAction& a : startup_actions(ctx.identity.game)) {
    switch (a.kind) {
      case StartupAction::kMusic: play_music(ctx, a.n); break;
      case StartupAction::kCg: show_cg(ctx, a.n); break;
      case StartupAction::kWait:
        wait_ms(ctx, host, uint32_t(a.n));
        if (ctx.quit) return {};
        break;
      case StartupAction::kWaitKey: {
        VmResult r = cmd_wait_key(ctx, host);
        if (!r || ctx.quit) return r;
        break;
      }
      case StartupAction::kClear: fill_rect(*ctx.graphics, ctx.graphics->dst_layer, 0, 0, 639, 479, 0); break;
      case StartupAction::kCdTrack: ctx.sound->set_cd_track(a.n, 1); break;
    }
  }
  return {};
}

// Whether the step runs the start-up sequence instead of a command: at the
// start of page 0 of a first-generation game that has screens. At the start
// of a game without screens the sequence does nothing, and the step goes on
// unless quit is already set.
[[gnu::always_inline]] inline bool startup_due(const Interpreter& ctx) {
  const Scenario& s = ctx.scenario;
  return ctx.identity.generation == 1 && s.page == 0 && s.addr == 2 &&
         (!startup_actions(ctx.identity.game).empty() || ctx.quit);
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

// ---- Variant hooks ----------------------------------------------------------

// The variant states with hooks, in the order the step asks them: the first
// present is the one whose hooks run.
enum class HookedVariant : uint8_t { kNone, kFervane2, kKovent2, kBrisk4, kCount };

[[gnu::always_inline]] inline HookedVariant variant_of(const Interpreter& ctx) {
  if (ctx.fervane2) return HookedVariant::kFervane2;
  if (ctx.kovent2) return HookedVariant::kKovent2;
  if (ctx.brisk4) return HookedVariant::kBrisk4;
  return HookedVariant::kNone;
}

// What the hooks of a variant do with a command byte.
enum class VariantHook : uint8_t {
  kNone,          // nothing
  kFervane2,      // fervane2's command set is asked
  kKovent2Image,  // the pending stored image is drawn; the command runs as usual
  kKovent2,       // kovent2's command set is asked
  kBrisk4,        // brisk4's command set is asked
};

constexpr VariantHook variant_hook(HookedVariant v, uint8_t byte) {
  switch (v) {
    case HookedVariant::kFervane2: return VariantHook::kFervane2;  // every byte
    case HookedVariant::kKovent2:
      if (is_text_byte(byte) || byte == 0x22 || byte == 0x27) return VariantHook::kKovent2Image;
      return is_kovent2_letter(byte) ? VariantHook::kKovent2 : VariantHook::kNone;
    case HookedVariant::kBrisk4: return is_brisk4_letter(byte) ? VariantHook::kBrisk4 : VariantHook::kNone;
    case HookedVariant::kNone:
    case HookedVariant::kCount: break;
  }
  return VariantHook::kNone;
}

// Whether the hooks of every variant but fervane2 leave `byte` alone.
constexpr bool only_fervane2_hooks(uint8_t byte) {
  for (uint8_t i = 0; i < uint8_t(HookedVariant::kCount); ++i) {
    const HookedVariant v = HookedVariant(i);
    if (v != HookedVariant::kFervane2 && variant_hook(v, byte) != VariantHook::kNone) return false;
  }
  return true;
}

// The hooks of the variant state present; nothing when none claimed the
// byte.
[[gnu::noinline]] std::optional<VmResult> variant_hooks(Interpreter& ctx, EngineHost& host, uint8_t byte) {
  switch (variant_hook(variant_of(ctx), byte)) {
    case VariantHook::kNone: return std::nullopt;
    case VariantHook::kFervane2: return fervane2_try_command(ctx, host, byte);
    case VariantHook::kKovent2Image: kovent2_show_pending_image(ctx); return std::nullopt;
    case VariantHook::kKovent2: return kovent2_try_command(ctx, host, byte);
    case VariantHook::kBrisk4: return brisk4_try_command(ctx, host, byte);
  }
  return std::nullopt;
}

// ---- Dispatch ---------------------------------------------------------------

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

// The command of `byte` through the variant hooks, if any, and the tables.
VmResult hooks_or_command(Interpreter& ctx, EngineHost& host, uint8_t byte) {
  if (variant_of(ctx) != HookedVariant::kNone) [[unlikely]] {
    if (std::optional<VmResult> h = variant_hooks(ctx, host, byte)) return std::move(*h);
  }
  return dispatch(ctx, host, byte);
}

// ---- Before and around the command ----------------------------------------------

// Everything before the record of the command that the common step never
// meets: the start-up screens, the fetch at the edges of a page, the
// automatic verb/object menu and the breakpoint byte, in the step's order.
// `fetched` tells whether the byte was fetched already. Answers whether the
// step goes on with `byte`; when not, `result` is the step's result.
[[gnu::noinline]] bool step_prologue(Interpreter& ctx, EngineHost& host, bool fetched, uint8_t& byte,
                                     uint64_t& page, uint64_t& cmd_addr, VmResult& result) {
  Scenario& s = ctx.scenario;
  if (!fetched) {
    if (startup_due(ctx)) {
      VmResult r = startup_sequence(ctx, host);
      if (!r || ctx.quit) {
        result = std::move(r);
        return false;
      }
    }
    auto f = scenario_fetch_u8(s);
    if (!f) {
      result = std::unexpected(std::move(f.error()));
      return false;
    }
    byte = *f;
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

// The record of the command fetched at `cmd_addr` of `page`.
[[gnu::always_inline]] inline void record_command(Interpreter& ctx, uint64_t page, uint64_t cmd_addr, uint8_t byte) {
  ctx.recent_ops.push(RecentOp{ctx.step_count, page, cmd_addr, byte});
  ctx.current_op = byte;
}

// A failed command's error with the command's position.
[[gnu::noinline, gnu::cold]] void locate_error(VmResult& r, uint64_t page, uint64_t cmd_addr, uint8_t op) {
  r = std::unexpected(add_error_location(std::move(r.error()), page, cmd_addr, true, op));
}

[[gnu::noinline, gnu::cold]] VmResult located_expression_error(const Interpreter& ctx, uint64_t page,
                                                               uint64_t cmd_addr, uint8_t byte) {
  return std::unexpected(add_error_location(expression_error(ctx.scenario).error(), page, cmd_addr, true, byte));
}

// The way a command goes to its handler.
enum class CommandRoute : uint8_t {
  kTablesOnly,       // no variant state: straight to the tables
  kHooksThenTables,  // a variant state's hooks, when there is one, before the tables
};

// The command of `byte` by `route`, its error located at the command as
// fetched.
[[gnu::noinline]] VmResult located_command(Interpreter& ctx, EngineHost& host, uint8_t byte, uint64_t page,
                                           uint64_t cmd_addr, CommandRoute route) {
  VmResult r = route == CommandRoute::kHooksThenTables ? hooks_or_command(ctx, host, byte) : dispatch(ctx, host, byte);
  if (!r) [[unlikely]] locate_error(r, page, cmd_addr, byte);
  return r;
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

// ---- The common commands, read from their bytes ------------------------------

// The assignment and the conditionals with the cursor the step fetched
// their byte through, so that the page is looked up once a step. They answer
// false for a malformed expression, whose error expression_error gives.
[[gnu::always_inline]] inline bool assign_at(Interpreter& ctx, EngineHost& host, PageCursor& c) {
  const uint16_t index = read_assign_target(c);
  const int32_t value = gen_cali_value(ctx, c);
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
  const int32_t cond = eval_cali_value(c, ctx.variables, ctx.div_zero_max());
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
    if (gen_cali_value(ctx, c) < 0) return false;
  }
}

// An attempt at '{' of the first two generations (which walk a false block
// to its end) on the bytes at the cursor. True when it ran the command: a
// true condition stores the cursor, now past the expression, in the
// scenario; a false one walks the block when walk_false_block can. Every
// other case (and tracing) is left to cmd_if with nothing stored: `c` may
// have moved past the expression, but the scenario stands behind the command
// byte, and cmd_if reads the same bytes again from there.
[[gnu::always_inline]] inline bool try_if_walking_at(Interpreter& ctx, PageCursor& c) {
  if (ctx.trace()) [[unlikely]] return false;
  const int32_t cond = gen_cali_value(ctx, c);
  if (cond > 0) {
    c.store(ctx.scenario);
    return true;
  }
  return cond == 0 && walk_false_block(ctx, c);
}

// ---- The common commands, decoded ------------------------------------------------

// The value of a decoded command, as gen_cali_value gives it. kQuick: every
// variable the command names lies inside the array and there is no fervane2
// state, so the evaluation checks no index.
template <bool kQuick = false>
[[gnu::always_inline]] inline uint32_t decoded_value(const Interpreter& ctx, const DecodedCommand& d) {
  return d.generation == 1 ? eval_chain<true, kQuick>(d.expr, ctx.variables, false)
                           : eval_chain<false, kQuick>(d.expr, ctx.variables, !kQuick && ctx.div_zero_max());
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

// ---- One body for each common command --------------------------------------------

// Who runs a common command.
enum class Runner : uint8_t {
  // quick_step, which decides before anything changes: with no tracing,
  // no automatic menu and no fervane2 state, only the decoded forms whose
  // variables all lie inside the array. Nothing it runs can fail; the
  // fetch is made (commit_fetch) once the command is sure to run here.
  kQuick,
  // general_step without a variant state, after the fetch: the decoded
  // forms unless tracing.
  kGeneralStep,
  // The table handlers (cmd_assign and the others): the bytes read as they
  // stand.
  kTableHandler,
};

// What the body of a common command did.
enum class Outcome : uint8_t {
  kDone,
  kNotHandled,  // nothing done: the command is left to the tables
  kMalformed,   // a malformed expression (expression_error gives the error)
};

// The fetch of a command that quick_step runs, as general_step makes it:
// the step count, the command address, the cursor behind the byte and the
// record. The other runners come after the fetch.
template <Runner kRun>
[[gnu::always_inline]] inline void commit_fetch(Interpreter& ctx, uint64_t page, uint64_t cmd_addr, uint8_t byte) {
  if constexpr (kRun == Runner::kQuick) {
    ctx.step_count += 1;
    ctx.scenario.cmd_addr = cmd_addr;
    ctx.scenario.addr = cmd_addr + 1;
    record_command(ctx, page, cmd_addr, byte);
  }
}

// The decoded form of the command whose byte the step fetched through `c`,
// or nullptr. quick_step takes only what the cache holds, with every index
// inside the array (variables past it read as 0 and are not written, which
// the general step minds); general_step decodes what the cache lacks.
template <Runner kRun>
[[gnu::always_inline]] inline const DecodedCommand* decoded_for(Interpreter& ctx, const PageCursor& c,
                                                                uint64_t cmd_addr) {
  static_assert(kRun != Runner::kTableHandler);
  const uint8_t gen = ctx.identity.generation;
  const DecodedCommand* d = ctx.decoded_commands.find(cmd_addr, c.data, c.len, gen);
  if constexpr (kRun == Runner::kQuick) {
    return d && d->max_index < ctx.variables.size() ? d : nullptr;
  } else {
    if (d) [[likely]] return d;
    return ctx.decoded_commands.decode(cmd_addr, c.data, c.len, gen);
  }
}

// '!', and '{' of the generations that store the block's end: the decoded
// form where there is one (never while tracing: the reading below writes
// the trace lines), else the bytes read on `c`, which stands behind the
// command byte.
template <Runner kRun, uint8_t kOp>
[[gnu::always_inline]] inline Outcome assign_or_stored_end_if(Interpreter& ctx, EngineHost& host, PageCursor& c,
                                                          uint64_t page, uint64_t cmd_addr) {
  static_assert(kOp == '!' || kOp == '{');
  if constexpr (kRun != Runner::kTableHandler) {
    if (kRun == Runner::kQuick || !ctx.trace()) [[likely]] {
      if (const DecodedCommand* d = decoded_for<kRun>(ctx, c, cmd_addr)) [[likely]] {
        commit_fetch<kRun>(ctx, page, cmd_addr, kOp);
        run_decoded<kRun == Runner::kQuick>(ctx, *d, cmd_addr, kOp);
        return Outcome::kDone;
      }
    }
  }
  if constexpr (kRun == Runner::kQuick) {
    return Outcome::kNotHandled;
  } else {
    const bool ok = kOp == '!' ? assign_at(ctx, host, c) : if_stored_end_at(ctx, host, c);
    return ok ? Outcome::kDone : Outcome::kMalformed;
  }
}

// The body of '{' of the first two generations for each runner: only
// general_step runs it (through try_if_walking_at), and only where it can
// walk a false block of assignments and nested blocks itself; everything
// else is cmd_if's.
template <Runner kRun>
[[gnu::always_inline]] inline Outcome if_walking_command(Interpreter& ctx, PageCursor& c) {
  if constexpr (kRun == Runner::kGeneralStep) {
    if (try_if_walking_at(ctx, c)) [[likely]] return Outcome::kDone;
  }
  return Outcome::kNotHandled;
}

// '}': the block's end, nothing to do beyond the fetch.
template <Runner kRun>
[[gnu::always_inline]] inline Outcome end_if_command(Interpreter& ctx, uint64_t page, uint64_t cmd_addr) {
  commit_fetch<kRun>(ctx, page, cmd_addr, '}');
  return Outcome::kDone;
}

// 'F': back to the start of the page.
template <Runner kRun>
[[gnu::always_inline]] inline Outcome restart_page_command(Interpreter& ctx, EngineHost& host, uint64_t page,
                                               uint64_t cmd_addr) {
  commit_fetch<kRun>(ctx, page, cmd_addr, 'F');
  if (kRun != Runner::kQuick && ctx.trace()) [[unlikely]] log_line(ctx, host, "F");
  ctx.scenario.jump(2);
  return Outcome::kDone;
}

// A byte the steps run without the tables. quick_step runs it with the
// state of a variant other than fervane2 present and no hook asked, so no
// such variant may claim it; each case below checks that when it compiles.
template <uint8_t kByte>
consteval uint8_t common_byte() {
  static_assert(only_fervane2_hooks(kByte));
  return kByte;
}

// The common command of `byte`, fetched at `cmd_addr` of `page` (for
// kQuick: about to be fetched); `c` stands behind the byte.
template <Runner kRun>
[[gnu::always_inline]] inline Outcome common_command(Interpreter& ctx, EngineHost& host, PageCursor& c, uint8_t byte,
                                                 uint64_t page, uint64_t cmd_addr) {
  switch (byte) {
    case common_byte<'!'>():
      return assign_or_stored_end_if<kRun, '!'>(ctx, host, c, page, cmd_addr);
    case common_byte<'{'>():
      if (stores_block_end(ctx.identity.generation))
        return assign_or_stored_end_if<kRun, '{'>(ctx, host, c, page, cmd_addr);
      return if_walking_command<kRun>(ctx, c);
    case common_byte<'}'>():
      return end_if_command<kRun>(ctx, page, cmd_addr);
    case common_byte<'F'>():
      return restart_page_command<kRun>(ctx, host, page, cmd_addr);
    default:
      return Outcome::kNotHandled;
  }
}

// A table handler's result for what a body did.
VmResult table_handler_result(const Interpreter& ctx, Outcome r) {
  if (r == Outcome::kMalformed) [[unlikely]] return expression_error(ctx.scenario);
  return {};
}

}  // namespace

VmResult cmd_assign(Interpreter& ctx, EngineHost& host) {
  const Scenario& s = ctx.scenario;
  PageCursor c(s);
  return table_handler_result(
      ctx, assign_or_stored_end_if<Runner::kTableHandler, '!'>(ctx, host, c, s.page, s.cmd_addr));
}

VmResult cmd_if_stored_end(Interpreter& ctx, EngineHost& host) {
  const Scenario& s = ctx.scenario;
  PageCursor c(s);
  return table_handler_result(
      ctx, assign_or_stored_end_if<Runner::kTableHandler, '{'>(ctx, host, c, s.page, s.cmd_addr));
}

VmResult cmd_end_if(Interpreter& ctx, EngineHost&) {
  const Scenario& s = ctx.scenario;
  return table_handler_result(ctx, end_if_command<Runner::kTableHandler>(ctx, s.page, s.cmd_addr));
}

VmResult cmd_restart_page(Interpreter& ctx, EngineHost& host) {
  const Scenario& s = ctx.scenario;
  return table_handler_result(ctx,
                              restart_page_command<Runner::kTableHandler>(ctx, host, s.page, s.cmd_addr));
}

namespace {

// ---- The step -------------------------------------------------------------------

[[gnu::noinline]] VmResult slow_step(Interpreter& ctx, EngineHost& host, bool fetched, uint8_t byte) {
  uint64_t page = ctx.scenario.page;
  uint64_t cmd_addr = ctx.scenario.cmd_addr;
  VmResult result;
  if (!step_prologue(ctx, host, fetched, byte, page, cmd_addr, result)) return result;
  record_command(ctx, page, cmd_addr, byte);
  return located_command(ctx, host, byte, page, cmd_addr, CommandRoute::kHooksThenTables);
}

// The step of everything quick_step leaves.
[[gnu::noinline]] VmResult general_step(Interpreter& ctx, EngineHost& host) {
  ctx.step_count += 1;
  Scenario& s = ctx.scenario;
  uint8_t byte = 0;
  // The common step: no start-up screens due, a command byte inside a
  // loaded page, no automatic menu, no breakpoint byte.
  PageCursor c(s);
  const bool fetched = !startup_due(ctx) && fetch_command(s, c.data, c.len, byte);
  if (!fetched || ctx.auto_verb_menu || byte == 0x0F) [[unlikely]]
    return slow_step(ctx, host, fetched, byte);
  c.addr = s.addr;
  const uint64_t page = s.page;
  const uint64_t cmd_addr = s.cmd_addr;
  record_command(ctx, page, cmd_addr, byte);
  // Without a variant state the busiest commands run here on the cursor
  // of the fetch: nothing moves the page between the fetch and their
  // operands.
  if (variant_of(ctx) != HookedVariant::kNone) [[unlikely]]
    return located_command(ctx, host, byte, page, cmd_addr, CommandRoute::kHooksThenTables);
  switch (common_command<Runner::kGeneralStep>(ctx, host, c, byte, page, cmd_addr)) {
    case Outcome::kDone: return {};
    case Outcome::kMalformed: return located_expression_error(ctx, page, cmd_addr, byte);
    case Outcome::kNotHandled: break;
  }
  return located_command(ctx, host, byte, page, cmd_addr, CommandRoute::kTablesOnly);
}

// The busiest steps, decided before anything changes: a common command
// whose body runs in the quick form, inside a loaded page, with no start-up
// screens due, no fervane2 state (whose hooks claim every byte), no
// automatic menu and no tracing. True when it ran the step; false, with
// nothing changed, when general_step must.
[[gnu::always_inline]] inline bool quick_step(Interpreter& ctx, EngineHost& host) {
  const Scenario& s = ctx.scenario;
  const uint64_t page = s.page;
  if (page >= s.pages.size()) return false;
  const Bytes& bytes = s.pages[page];
  PageCursor c(bytes.data(), bytes.size(), 0);
  const uint64_t a = command_address(page, s.addr, c.data, c.len);
  if (!command_address_valid(a, c.len)) return false;  // a page not loaded has length 0
  // Of the variant states only fervane2's hooks claim the common commands
  // (common_byte checks that when it compiles). One condition: computed
  // apart, the flags are combined without branches, measurably slower.
  if (startup_due(ctx) || ctx.auto_verb_menu || ctx.trace() ||
      variant_of(ctx) == HookedVariant::kFervane2) [[unlikely]]
    return false;
  c.addr = a + 1;
  return common_command<Runner::kQuick>(ctx, host, c, c.data[a], page, a) == Outcome::kDone;
}

}  // namespace

// The step's stores are single words (the record, the cursor); packing
// pairs of them into vector registers first costs more than it saves on
// this path, measurably so.
[[gnu::optimize("no-tree-slp-vectorize")]] VmResult interpreter_step(Interpreter& ctx, EngineHost& host) {
  if (quick_step(ctx, host)) [[likely]] return {};
  return general_step(ctx, host);
}

}  // namespace tessel3
