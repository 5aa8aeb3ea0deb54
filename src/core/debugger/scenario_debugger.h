// The debugger the interpreter carries: its breakpoint table, step state and
// debug information (DebugState), and one front end. It answers the
// interpreter's hooks: the breakpoint marker, the check before a step, the
// event pump and the arming of freshly loaded pages.
#pragma once

#include <memory>
#include <variant>

#include "core/debugger/console.h"
#include "core/debugger/dap_frontend.h"
#include "core/debugger/debug_state.h"
#include "core/debugger/debugger.h"

namespace tessel3 {

// No front end: a stop only resets the step mode.
struct Headless {};

// The protocol front end.
using Dap = DapFrontend;

// The front ends.
using DebugFrontEnd = std::variant<Headless, ConsoleState, DapFrontend>;

// Stepping operations used by the front ends.
// Step over: records the origin, sets Next and plants a temporary breakpoint
// behind a call.
void debugger_step(DebugState& state, DebugTarget& target);
// Records the origin and sets Step (step into).
void debugger_step_into(DebugState& state, DebugTarget& target);
// Plants a temporary breakpoint behind the current command when it is a call.
void single_step(DebugState& state, DebugTarget& target);
// Runs to the return of the current call.
void debugger_finish(DebugState& state, DebugTarget& target);
// The position is still on the line where the step started.
bool on_origin_line(const DebugState& state, DebugTarget& target);

class ScenarioDebugger final : public Debugger {
 public:
  explicit ScenarioDebugger(DebugFrontEnd front_end = Headless{}) : front_end(std::move(front_end)) {}

  DebugFrontEnd front_end;
  DebugState debug_state;

  ConsoleState* console() { return std::get_if<ConsoleState>(&front_end); }
  DapFrontend* dap() { return std::get_if<DapFrontend>(&front_end); }

  bool is_dap() const override { return std::holds_alternative<DapFrontend>(front_end); }
  // Only reads the flags: the hooks consume them.
  bool stop_pending() const override;
  std::expected<uint8_t, VmError> on_breakpoint_opcode(DebugTarget& target, uint64_t page,
                                                       uint64_t addr) override;
  void after_step(DebugTarget& target) override;
  void poll(DebugTarget& target) override;
  void arm_page_breakpoints(int32_t page, std::span<uint8_t> bytes) override;
  std::optional<uint8_t> saved_byte(int32_t page, int32_t addr) const override;
  void send_output(std::string_view text, uint64_t page, uint64_t addr) override;
  void send_palette_changed() override;
  void send_terminated() override;

  // The stop check shared by the hooks; true when it stopped (a front end
  // took over, or the headless reset).
  bool maybe_stop(DebugTarget& target, int32_t id);

 private:
  // The command a stop before a step resumes with: its own breakpoint must
  // not stop it a second time. Only the command of the very next step
  // matches, so a later arrival at the same place (a loop) stops as usual.
  struct ResumePoint {
    int32_t page = 0;
    int32_t address = 0;
    uint64_t step_count = 0;  // the target's count at the stop
  };
  std::optional<ResumePoint> resume_point_;

  void interrupt_poll();
  // Serves the protocol requests that are pending.
  void drain_requests(DapFrontend& dap, DebugTarget& target);
};

}  // namespace tessel3
