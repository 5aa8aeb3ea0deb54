/*
 * Drives stopping and stepping on top of DebugState. The interpreter calls on_breakpoint_opcode
 * when it fetches a 0x0F marker, after_step before the next command while a stop is pending, and
 * poll while it waits. Each path may end in maybe_stop, which drops a temporary breakpoint, lets
 * Step and Next go on while still on the recorded origin line, and otherwise hands the stop to the
 * console loop or the DAP front end. Stepping over works by single_step planting a temporary
 * breakpoint (id -1) past a '%' or '\\' command and running until it is hit. resume_point_ keeps a
 * user breakpoint from stopping twice at the place just stopped at.
 */
#include "core/debugger/scenario_debugger.h"

#include <utility>

#include "core/debugger/dap.h"
#include "core/debugger/debug_expr.h"
#include "core/debugger/interrupt.h"

namespace tessel3 {

namespace {

// The recorded line is -1 when the page has no line for the command, and on_origin_line then never
// matches.
void record_origin(DebugState& state, DebugTarget& target) {
  const int32_t page = int32_t(target.page());
  state.step_origin_page = page;
  state.step_origin_line = state.line_for_address(page, int32_t(target.cmd_addr()));
}

}  // namespace

// A page number above INT32_MAX turns negative through the cast and never matches.
bool on_origin_line(const DebugState& state, DebugTarget& target) {
  if (state.step_origin_line < 0) return false;
  const int32_t page = int32_t(target.page());
  if (page < 0) return false;
  const PageDebugInfo* info = state.page_info(page);
  if (!info || info->line_table.empty()) return false;
  if (state.line_for_address(page, int32_t(target.cmd_addr())) != state.step_origin_line) return false;
  return page == state.step_origin_page;
}

// The mode becomes Next; single_step turns it to Run when it plants a temporary breakpoint past
// the command at hand.
void debugger_step(DebugState& state, DebugTarget& target) {
  record_origin(state, target);
  state.step_mode = step::Next{};
  single_step(state, target);
}

// No breakpoint is planted: maybe_stop lets commands on the origin line run and stops at the first
// command elsewhere.
void debugger_step_into(DebugState& state, DebugTarget& target) {
  record_origin(state, target);
  state.step_mode = step::Step{};
}

// Reads the command at cmd_addr without running it, then puts pc back so the interpreter's
// position is unchanged.
void single_step(DebugState& state, DebugTarget& target) {
  const int32_t page = int32_t(target.page());
  const uint32_t c = target.cmd_addr();
  const uint32_t r = target.pc();
  // Puts pc back to r: directly when r lies before c, otherwise by setting c and fetching the r -
  // c bytes again.
  auto restore = [&] {
    if (r < c) {
      target.set_pc(int32_t(r));
    } else {
      target.set_pc(int32_t(c));
      for (uint32_t i = 0; i < r - c; ++i) target.fetch_u8();
    }
  };
  target.set_pc(int32_t(c));
  uint8_t byte = target.fetch_u8();
  // A marker owned by a breakpoint stands for its saved byte; a marker without one is not examined
  // further.
  if (byte == kBreakpointByte) {
    const Breakpoint* bp = state.find_breakpoint(page, int32_t(c));
    if (!bp) {
      restore();
      return;
    }
    byte = bp->saved_opcode;
  }
  std::optional<uint32_t> return_addr;
  // For '%' with a nonzero expression value, or '\\' with a nonzero 16-bit operand, the position
  // just past the operand becomes the return address.
  if (byte == '%') {
    if (target.eval_expr() != 0) return_addr = target.pc();
  } else if (byte == '\\') {
    if (target.fetch_u16() != 0) return_addr = target.pc();
  }
  restore();
  if (!return_addr) return;
  // Only a planted breakpoint turns the mode to Run; otherwise Next goes on command by command.
  auto [planted, id] = state.set_breakpoint(target, state.step_origin_page, int32_t(*return_addr), true, std::nullopt);
  (void)id;
  if (planted) state.step_mode = step::Run{};
}

// The innermost frame is the last in the list; the step mode is not changed here.
void debugger_finish(DebugState& state, DebugTarget& target) {
  const auto frames = target.call_frames();
  if (frames.empty()) return;
  const DebugFrame& f = frames.back();
  state.set_breakpoint(target, int32_t(f.page), int32_t(f.return_addr), true, std::nullopt);
}

// Reads the interrupt flags without consuming them; interrupt_poll clears them.
bool ScenarioDebugger::stop_pending() const {
  if (!step_mode_is<step::Run>(debug_state.step_mode)) return true;
  const ConsoleState* c = std::get_if<ConsoleState>(&front_end);
  if (!c) return false;
  if (c->interrupt_requested && c->interrupt_requested->load(std::memory_order_relaxed)) return true;
  return c->use_global_interrupt && global_interrupt_flag.load(std::memory_order_relaxed) != 0;
}

void ScenarioDebugger::interrupt_poll() {
  ConsoleState* c = console();
  if (!c) return;
  // Both flags are exchanged even when the first one hit, so neither causes a second stop later.
  bool hit = c->interrupt_requested && c->interrupt_requested->exchange(false);
  if (c->use_global_interrupt && global_interrupt_flag.exchange(0) != 0) hit = true;
  if (hit) debug_state.step_mode = step::Pause{};
}

bool ScenarioDebugger::maybe_stop(DebugTarget& target, int32_t id) {
  interrupt_poll();
  // Removes one temporary breakpoint, whichever comes first in position order, whether or not it
  // was the one hit.
  debug_state.remove_breakpoint_by_id(target, -1);
  if (step_mode_is<step::Step>(debug_state.step_mode) && on_origin_line(debug_state, target)) return false;
  // Next also examines each command on the origin line, so a call there is stepped over again.
  if (step_mode_is<step::Next>(debug_state.step_mode) && on_origin_line(debug_state, target)) {
    single_step(debug_state, target);
    return false;
  }
  if (ConsoleState* c = console()) {
    cli_command_loop(*c, debug_state, target, id);
  } else if (DapFrontend* d = dap()) {
    dap_stopped(*d, debug_state, target, id, [](DebugTarget&) {});
  } else {
    // Without a front end the stop ends at once and the run goes on.
    debug_state.step_mode = step::Run{};
  }
  return true;
}

std::expected<uint8_t, VmError> ScenarioDebugger::on_breakpoint_opcode(DebugTarget& target, uint64_t page,
                                                                       uint64_t addr) {
  const Breakpoint* bp = nullptr;
  // Positions above INT32_MAX cannot be keys of the table, so a marker there counts as illegal.
  if (page <= uint64_t(INT32_MAX) && addr <= uint64_t(INT32_MAX))
    bp = debug_state.find_breakpoint(int32_t(page), int32_t(addr));
  if (!bp) return std::unexpected(VmError{std::nullopt, std::nullopt, "Illegal BREAKPOINT instruction", std::nullopt});
  // Copied now because the stop below may erase the breakpoint and end the pointer.
  const int32_t id = bp->id;
  const uint8_t saved = bp->saved_opcode;
  // Resuming from a stop right before this command: the user has seen this
  // place already, so the command runs and whatever the resuming command set
  // (a step, a continue) goes on. Its condition is not looked at either.
  const std::optional<ResumePoint> resumed = std::exchange(resume_point_, std::nullopt);
  // Example: after a stop at (2, 0x30) with step count 41, the command fetched there at count 42
  // runs without a stop; a later arrival at count 60 stops again.
  if (id > 0 && resumed && resumed->page == int32_t(page) && resumed->address == int32_t(addr) &&
      target.step_count() == resumed->step_count + 1)
    return saved;
  // A condition that fails to evaluate does not hide the stop; only a false value lets the command
  // run.
  if (bp->condition) {
    auto v = eval_condition(debug_state, target, *bp->condition);
    if (v && !debug_value_truth(*v)) return bp->saved_opcode;
  }
  // A hit temporary breakpoint ends a step over, and Next continues from the return position.
  if (id > 0) debug_state.step_mode = step::Breakpoint{id};
  else debug_state.step_mode = step::Next{};
  maybe_stop(target, id);
  // The breakpoint may have been deleted during the stop (its byte is back in
  // the page then); the command still runs with the byte it replaced.
  if (const Breakpoint* now = debug_state.find_breakpoint(int32_t(page), int32_t(addr))) return now->saved_opcode;
  return saved;
}

void ScenarioDebugger::after_step(DebugTarget& target) {
  // A resume point covers only the next command, so it is cleared before the stop decision.
  resume_point_.reset();
  if (!maybe_stop(target, 0)) return;
  // The run loop fetches the next command at the stop's command address.
  const uint32_t page = target.page(), addr = target.cmd_addr();
  if (page <= uint32_t(INT32_MAX) && addr <= uint32_t(INT32_MAX))
    resume_point_ = ResumePoint{int32_t(page), int32_t(addr), target.step_count()};
}

// Only a Pause or Exception mode, which an interrupt or a served request may have set, stops here;
// other modes wait for after_step.
void ScenarioDebugger::poll(DebugTarget& target) {
  if (std::holds_alternative<Headless>(front_end)) return;
  interrupt_poll();
  if (DapFrontend* d = dap()) drain_requests(*d, target);
  if (!step_mode_is<step::Pause>(debug_state.step_mode) && !step_mode_is<step::Exception>(debug_state.step_mode))
    return;
  maybe_stop(target, 0);
}

// Serves queued requests until none is left; an End payload marks the front end disconnected and
// stops serving.
void ScenarioDebugger::drain_requests(DapFrontend& d, DebugTarget& target) {
  for (;;) {
    DapPayload p = dap_next_payload(d);
    if (p.kind == DapPayload::Kind::None) return;
    if (p.kind == DapPayload::Kind::End) {
      d.disconnected = true;
      return;
    }
    dap_handle_payload(d, debug_state, target, p.text);
  }
}

namespace {
// Positions above INT32_MAX become -1.
int32_t clamp_position(uint64_t v) { return v > uint64_t(INT32_MAX) ? -1 : int32_t(v); }
}  // namespace

// These notices do nothing without a DAP front end.
void ScenarioDebugger::send_output(std::string_view text, uint64_t page, uint64_t addr) {
  if (DapFrontend* d = dap()) dap_send_output(*d, debug_state, text, clamp_position(page), clamp_position(addr));
}

void ScenarioDebugger::send_palette_changed() {
  if (DapFrontend* d = dap()) dap_send_palette_changed(*d);
}

void ScenarioDebugger::send_terminated() {
  if (DapFrontend* d = dap()) dap_send_terminated(*d);
}

void ScenarioDebugger::arm_page_breakpoints(int32_t page, std::span<uint8_t> bytes) {
  debug_state.arm_page_breakpoints(page, bytes);
}

// Answers for any breakpoint at the position, user or temporary.
std::optional<uint8_t> ScenarioDebugger::saved_byte(int32_t page, int32_t addr) const {
  const Breakpoint* bp = debug_state.find_breakpoint(page, addr);
  if (!bp) return std::nullopt;
  return bp->saved_opcode;
}

}  // namespace tessel3
