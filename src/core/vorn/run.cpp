// The run loop and the small polling and waiting operations through which
// every command talks to the host: the only places where host events are
// taken, frames presented and engine time passes.
#include "core/vorn/debug_target.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

// The hook is moved out while it runs, so a poll made from inside it finds no hook and cannot
// re-enter. False when no hook is set, else the hook's own result.
bool run_safepoint_hook(Interpreter& ctx, EngineHost& host) {
  if (!ctx.safepoint_hook) return false;
  SafepointHook hook = std::move(ctx.safepoint_hook);
  ctx.safepoint_hook = nullptr;
  const bool worked = hook(ctx, host);
  // A hook installed while this one ran is dropped.
  ctx.safepoint_hook = std::move(hook);
  return worked;
}

// Quit records the exit code and sets quit; toggles flip their flag; any other event kind changes
// nothing.
void apply_host_event(Interpreter& ctx, HostEvent event) {
  switch (HostEventKind(event.kind())) {
    case HostEventKind::Quit:
      ctx.exit_code = event.int_arg();
      ctx.quit = true;
      break;
    case HostEventKind::MusicDevice:
      sound_set_bgm_device(*ctx.sound, event.byte_arg(), *ctx.fs);
      break;
    case HostEventKind::TogglePointerWarp:
      ctx.pointer_warp = !ctx.pointer_warp;
      break;
    case HostEventKind::ToggleTextWait:
      ctx.text_wait = !ctx.text_wait;
      break;
    case HostEventKind::ToggleTextCopy:
      texthook_toggle_copy(ctx.text_hook);
      break;
    default:
      break;
  }
}

namespace {

// The hook runs both before and after the host event, so it sees any state the event changed
// before the caller reads the result.
void poll_sequence(Interpreter& ctx, EngineHost& host) {
  run_safepoint_hook(ctx, host);
  const HostEvent ev = host.poll_event(*ctx.graphics, *ctx.sound, ctx.msgskip);
  apply_host_event(ctx, ev);
  run_safepoint_hook(ctx, host);
}

}  // namespace

PointerPosition poll_pointer(Interpreter& ctx, EngineHost& host) {
  poll_sequence(ctx, host);
  return host.pointer_position();
}

// With flush, the current text line is ended and copied text and log lines go to the host before
// polling, so text shown before a wait reaches the host during it.
uint32_t poll_input_keys(Interpreter& ctx, EngineHost& host, bool flush) {
  if (flush) {
    texthook_end_line(ctx.text_hook);
    flush_text_output(ctx, host);
  }
  poll_sequence(ctx, host);
  return host.input_keys();
}

int32_t poll_wheel(Interpreter& ctx, EngineHost& host) {
  poll_sequence(ctx, host);
  return host.take_wheel();
}

// With a hook and a nonzero ms, the sleep is split: after each sleep the hook runs, and if the
// host woke early the remainder is slept. Sleeping 16 ms and waking after 6 leaves 10 to go. A
// failed hook, or a quit with an exit code set, ends it early.
void pump_and_wait(Interpreter& ctx, EngineHost& host, uint32_t ms) {
  poll_sequence(ctx, host);
  report_palette_change(ctx);
  host.present_frame(*ctx.graphics);
  if (ctx.debugger) {
    with_debugger(ctx, host, [](Debugger& d, DebugTarget& t) { d.poll(t); });
  }
  if (ms == 0 || !ctx.safepoint_hook) {
    host.sleep_ms(ms);
    return;
  }
  const uint32_t start = host.now_ms();
  uint32_t remaining = ms;
  for (;;) {
    host.sleep_ms(remaining);
    if (!run_safepoint_hook(ctx, host)) return;
    if (ctx.quit && ctx.exit_code != -1) return;
    const uint32_t elapsed = host.now_ms() - start;
    if (elapsed >= ms) return;
    remaining = ms - elapsed;
  }
}

// The unsigned subtraction keeps the elapsed time right across a wrap of now_ms. The 16 ms slices
// can overshoot ms by up to one slice.
void wait_ms(Interpreter& ctx, EngineHost& host, uint32_t ms) {
  const uint32_t start = host.now_ms();
  while (!ctx.quit) {
    if (uint32_t(host.now_ms() - start) >= ms) return;
    pump_and_wait(ctx, host, 16);
  }
}

// Only the low 8 bits of mask are looked at.
void wait_input_release(Interpreter& ctx, EngineHost& host, uint32_t mask) {
  while (!ctx.quit) {
    const uint32_t keys = poll_input_keys(ctx, host, true);
    if ((keys & mask & 0xFF) == 0) return;
    pump_and_wait(ctx, host, 16);
  }
}

// While an already read message is being skipped, no wait mark is drawn; with option bit 8, a key
// held at that moment stops the skipping.
void wait_click(Interpreter& ctx, EngineHost& host) {
  auto skip_on = [&ctx] { return ctx.msgskip.message_read && ctx.msgskip.skip_active; };
  bool skipping = skip_on();
  if (skipping) {
    if ((ctx.msgskip.options & 8) != 0 && (poll_input_keys(ctx, host, true) & 0xFF) != 0 &&
        ctx.msgskip.skip_active) {
      ctx.msgskip.skip_active = false;
      host.report_skip(ctx.msgskip.message_read, false);
    }
  } else if (ctx.wait_mark) {
    draw_wait_mark(ctx, host, ctx.current_window);
  }
  // This wheel value is discarded, so only a negative value read inside the loop ends the wait.
  poll_wheel(ctx, host);
  // Skipping is looked at on every pass: the host may turn it on while we
  // wait (a message already read), and that ends the wait at the next slice.
  while (!(skipping = skip_on())) {
    if (ctx.quit) return;
    if ((poll_input_keys(ctx, host, true) & 0xFF) != 0) break;
    if (poll_wheel(ctx, host) < 0) break;
    pump_and_wait(ctx, host, 16);
  }
  // After a 30 ms pause, the low five key bits (Up to Return) must be released, so the key that
  // ended the wait does not also reach the next command; skipping leaves this out.
  pump_and_wait(ctx, host, 30);
  if (!skipping && !ctx.quit) {
    while ((poll_input_keys(ctx, host, true) & 0x1F) != 0) {
      pump_and_wait(ctx, host, 16);
      if (ctx.quit) break;
    }
  }
  // The message window is cleared however the wait ended, quit included.
  window_clear(ctx, host, ctx.current_window, true);
}

void flush_text_output(Interpreter& ctx, EngineHost& host) {
  if (ctx.text_hook.copied_text) {
    std::string text = std::move(*ctx.text_hook.copied_text);
    ctx.text_hook.copied_text.reset();
    host.push_copied_text(text);
  }
  texthook_flush_log_lines(ctx.text_hook, ctx.log_flush_pos,
                           [&host](std::string_view line) { host.log_text(line); });
}

// Runs commands until quit and returns the exit code, or the first command error. Host events are
// taken only every 512 steps (counter is masked to 9 bits) or inside commands that wait; after
// quit the text logs and message-skip data are saved.
std::expected<int32_t, VmError> interpreter_run(Interpreter& ctx, EngineHost& host) {
  msgskip_load(ctx.msgskip.bitmap, *ctx.fs);
  run_safepoint_hook(ctx, host);
  uint16_t counter = 0;  // 9 bits: a poll after every 512 steps
  while (!ctx.quit) {
    if (ctx.debugger && ctx.debugger->stop_pending()) {
      // Before handing over to the debugger, cmd_addr is set to the address of the command about
      // to run, and the frame is presented so the screen matches.
      ctx.scenario.cmd_addr = ctx.scenario.addr;
      host.present_frame(*ctx.graphics);
      with_debugger(ctx, host, [](Debugger& d, DebugTarget& t) { d.after_step(t); });
      if (ctx.quit) break;
    }
    VmResult r = interpreter_step(ctx, host);
    if (!r) return std::unexpected(std::move(r.error()));
    // Warnings queued by a step prompt an extra hook run so they go out before the next poll.
    if (!ctx.warnings.empty() && ctx.safepoint_hook) run_safepoint_hook(ctx, host);
    counter = (counter + 1) & 0x1FF;
    if (counter == 0) pump_and_wait(ctx, host, 10);
  }
  while (ctx.exit_code == -1) pump_and_wait(ctx, host, 16);
  flush_text_output(ctx, host);
  texthook_flush_log_rest(ctx.text_hook, ctx.log_flush_pos,
                          [&host](std::string_view rest) { host.log_text(rest); });
  // Saving the message-skip data counts in save_writes only when msgskip_save reports a write.
  if (msgskip_save(ctx.msgskip, *ctx.fs)) ctx.save_writes += 1;
  run_safepoint_hook(ctx, host);
  // A debug adapter is told of the end for every exit code but -2.
  if (ctx.exit_code != -2 && ctx.debugger && ctx.debugger->is_dap()) ctx.debugger->send_terminated();
  return ctx.exit_code;
}

}  // namespace tessel3
