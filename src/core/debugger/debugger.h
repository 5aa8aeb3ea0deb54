// What the interpreter asks of an attached debugger. The interpreter holds an
// optional Debugger and calls these hooks only when one is present; engines
// built for the host never hold one.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "core/scenario.h"

namespace tessel3 {

// The running scenario as the debugger sees it. The interpreter hands itself
// to the hooks through this interface.
class DebugTarget {
 public:
  virtual ~DebugTarget() = default;
};

class Debugger {
 public:
  virtual ~Debugger() = default;

  // True for a Debug Adapter Protocol front end, false for the console.
  virtual bool is_dap() const = 0;
  // A stop is pending before the next command.
  virtual bool stop_pending() const = 0;

  // A 0x0F byte was fetched at (page, addr): answers the byte the breakpoint
  // replaced, or an error ("Illegal BREAKPOINT instruction", ...).
  virtual std::expected<uint8_t, VmError> on_breakpoint_opcode(DebugTarget& target, uint64_t page,
                                                               uint64_t addr) = 0;
  // Handles a pending stop before the next command.
  virtual void after_step(DebugTarget& target) = 0;
  // Serves pending front-end requests (every poll of a wait).
  virtual void poll(DebugTarget& target) = 0;
  // Plants the breakpoints recorded for a freshly loaded page.
  virtual void arm_page_breakpoints(int32_t page, std::span<uint8_t> bytes) = 0;

  // Debug Adapter Protocol notices.
  virtual void send_output(std::string_view text, uint64_t page, uint64_t addr) = 0;
  virtual void send_palette_changed() = 0;
  virtual void send_terminated() = 0;
};

}  // namespace tessel3
