// What the interpreter asks of an attached debugger. The interpreter holds an
// optional Debugger and calls these hooks only when one is present; engines
// built for the host never hold one.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scenario.h"

namespace tessel3 {

// One call frame as the debugger sees it (kind 0 label call, 1 page call).
struct DebugFrame {
  uint32_t page = 0;
  uint32_t return_addr = 0;
  uint8_t kind = 0;
};

// The running scenario as the debugger sees it. The interpreter hands itself
// to the hooks through this interface. The operations never fail: requests
// out of range give a neutral result or do nothing.
class DebugTarget {
 public:
  virtual ~DebugTarget() = default;

  virtual uint32_t page() = 0;
  virtual uint32_t cmd_addr() = 0;
  // Commands begun so far (one per interpreter step): tells the command that
  // follows a stop from a later arrival at the same place.
  virtual uint64_t step_count() = 0;
  virtual uint32_t pc() = 0;
  virtual void set_pc(int32_t addr) = 0;
  virtual uint8_t fetch_u8() = 0;
  virtual uint16_t fetch_u16() = 0;
  virtual uint16_t eval_expr() = 0;
  virtual std::vector<DebugFrame> call_frames() = 0;
  virtual std::optional<uint8_t> poke_byte(int32_t page, int32_t addr, uint8_t byte) = 0;
  virtual uint16_t get_var(size_t index) = 0;
  virtual void set_var(size_t index, uint16_t value) = 0;
  virtual std::string get_string(size_t index) = 0;
  virtual void set_string(size_t index, std::string value) = 0;
  virtual uint8_t text_encoding() = 0;
  virtual std::vector<uint32_t> palette() = 0;
  virtual bool quit_requested() = 0;
  virtual void request_quit(int32_t code) = 0;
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
  // The scenario byte that a breakpoint marker at (page, addr) hides, or
  // nothing when no breakpoint owns that position. Code that walks commands
  // without executing them (the skipper of false blocks) reads through it.
  virtual std::optional<uint8_t> saved_byte(int32_t page, int32_t addr) const {
    (void)page;
    (void)addr;
    return std::nullopt;
  }

  // Debug Adapter Protocol notices.
  virtual void send_output(std::string_view text, uint64_t page, uint64_t addr) = 0;
  virtual void send_palette_changed() = 0;
  virtual void send_terminated() = 0;
};

}  // namespace tessel3
