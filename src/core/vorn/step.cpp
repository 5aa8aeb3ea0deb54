// One step: start-up screens of some first-generation games, fetch, the
// breakpoint byte, the record of recent commands, the variant hooks, then
// one table dispatch.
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

bool is_text_byte(uint8_t b) { return b == 0x20 || b >= 0x80; }

bool is_tarlow_vesk_letter(uint8_t b) {
  switch (b) {
    case 'B': case 'I': case 'J': case 'K': case 'L': case 'N':
    case 'P': case 'Q': case 'T': case 'W': case 'Y': case 'Z':
      return true;
    default:
      return false;
  }
}

bool is_kovent2_letter(uint8_t b) {
  switch (b) {
    case 'B': case 'D': case 'E': case 'J': case 'K': case 'N':
    case 'O': case 'T': case 'V': case 'W': case 'Z':
      return true;
    default:
      return false;
  }
}

bool is_brisk4_letter(uint8_t b) { return b == 'D' || b == 'K' || b == 'N' || b == 'O' || b == 'T'; }

// Runs the command of `byte` once no variant claimed it.
VmResult dispatch(Interpreter& ctx, EngineHost& host, uint8_t byte) {
  if (byte == 'Y' && ctx.safepoint_hook) {
    if (msgskip_save(ctx.msgskip, *ctx.fs)) ctx.save_writes += 1;
    run_safepoint_hook(ctx, host);
  }
  const uint8_t gen = ctx.identity.generation;
  if (CommandHandler h = common_command_table()[byte]) return h(ctx, host);
  if (gen != 1 && gen != 2 && ctx.tarlow_vesk && is_tarlow_vesk_letter(byte)) {
    auto handled = tarlow_vesk_try_command(ctx, host, byte);
    if (!handled) return std::unexpected(std::move(handled.error()));
    if (*handled) return {};
  }
  if (CommandHandler h = generation_command_table(gen)[byte]) return h(ctx, host);
  if (is_text_byte(byte)) return cmd_text(ctx, host);
  return std::unexpected(unknown_command_error(ctx.scenario, byte));
}

}  // namespace

VmResult interpreter_step(Interpreter& ctx, EngineHost& host) {
  ctx.step_count += 1;
  Scenario& s = ctx.scenario;
  if (ctx.identity.generation == 1 && s.page == 0 && s.addr == 2) {
    VmResult r = startup_sequence(ctx, host);
    if (!r) return r;
    if (ctx.quit) return {};
  }
  auto fetched = scenario_fetch_u8(s);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  uint8_t byte = *fetched;
  const uint64_t page = s.page;
  const uint64_t cmd_addr = s.cmd_addr;
  auto locate = [&](VmResult r, uint8_t op) -> VmResult {
    if (r) return r;
    return std::unexpected(add_error_location(std::move(r.error()), page, cmd_addr, true, op));
  };

  if (ctx.auto_verb_menu && byte != ':' && byte != '[') {
    if (s.addr > 0) s.addr -= 1;
    return verb_object_menu(ctx, host);
  }

  if (byte == 0x0F) {
    if (!ctx.debugger) {
      return locate(vm_fail("Illegal BREAKPOINT instruction"), 0x0F);
    }
    host.present_frame(*ctx.graphics);
    auto answered = with_debugger(ctx, host, [&](Debugger& d, DebugTarget& t) {
      return d.on_breakpoint_opcode(t, page, cmd_addr);
    });
    if (!answered) return locate(std::unexpected(std::move(answered.error())), 0x0F);
    if (ctx.quit) return {};
    byte = *answered;
  }

  ctx.recent_ops.push(RecentOp{ctx.step_count, page, cmd_addr, byte});
  ctx.current_op = byte;

  if (ctx.fervane2) {
    if (HookResult r = fervane2_try_command(ctx, host, byte)) return locate(std::move(*r), byte);
  } else if (ctx.kovent2) {
    if (is_text_byte(byte) || byte == 0x22 || byte == 0x27) {
      kovent2_show_pending_image(ctx);
    } else if (is_kovent2_letter(byte)) {
      if (HookResult r = kovent2_try_command(ctx, host, byte)) return locate(std::move(*r), byte);
    }
  } else if (ctx.brisk4 && is_brisk4_letter(byte)) {
    if (HookResult r = brisk4_try_command(ctx, host, byte)) return locate(std::move(*r), byte);
  }

  return locate(dispatch(ctx, host, byte), byte);
}

}  // namespace tessel3
