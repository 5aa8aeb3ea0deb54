// The debugger's data: debug information per page, the breakpoint table with
// its 0x0F markers patched into the scenario pages, the step state, and the
// lookups that map scenario positions to source lines. Everything reaches the
// interpreter through DebugTarget.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/debugger/debugger.h"

namespace tessel3 {

inline constexpr uint8_t kBreakpointByte = 0x0F;

struct LineEntry {
  int32_t line = 0;
  int32_t address = 0;
};

struct PageDebugInfo {
  std::string source_name;
  std::vector<std::string> source_lines;  // line 1 first
  std::vector<LineEntry> line_table;      // ascending addresses
};

struct Breakpoint {
  std::optional<std::string> condition;
  int32_t id = -1;  // positive: user breakpoint; -1: temporary (stepping)
  int32_t page = 0;
  int32_t address = 0;
  uint8_t saved_opcode = 0;
};

struct StackFrame {
  std::optional<std::string> source_name;
  int32_t page = 0;
  int32_t address = 0;
  int32_t line = -1;
};

// The step modes.
namespace step {
struct Run {};
struct StopOnEntry {};
struct Step {};
struct Next {};
struct Breakpoint {
  int32_t id = 0;
};
struct Pause {};
struct Exception {
  std::string message;
};
}  // namespace step

using StepMode =
    std::variant<step::Run, step::StopOnEntry, step::Step, step::Next, step::Breakpoint, step::Pause, step::Exception>;

template <class T>
bool step_mode_is(const StepMode& m) {
  return std::holds_alternative<T>(m);
}

using BreakpointKey = std::pair<int32_t, int32_t>;  // (page, address)

struct DebugState {
  std::vector<PageDebugInfo> pages;  // indexed by page number
  std::vector<std::string> variable_names;
  bool symbols_loaded = false;
  StepMode step_mode = step::Run{};
  std::map<BreakpointKey, Breakpoint> breakpoints;
  int32_t step_origin_page = 0;
  int32_t step_origin_line = -1;
  uint32_t next_breakpoint_id = 1;

  // The page's debug information, or nullptr.
  const PageDebugInfo* page_info(int32_t page) const;

  // (planted, id).
  std::pair<bool, int32_t> set_breakpoint(DebugTarget& target, int32_t page, int32_t address, bool temporary,
                                          std::optional<std::string> condition);
  // Plants the page's recorded breakpoints into its freshly loaded bytes.
  void arm_page_breakpoints(int32_t page, std::span<uint8_t> bytes);
  bool remove_breakpoint_by_id(DebugTarget& target, int32_t id);
  void clear_page_breakpoints(DebugTarget& target, int32_t page);
  const Breakpoint* find_breakpoint(int32_t page, int32_t address) const;

  int32_t line_for_address(int32_t page, int32_t address) const;
  std::optional<int32_t> address_for_line(int32_t page, int32_t line) const;
  std::optional<int32_t> find_page_by_source_name(std::string_view name) const;
  std::string format_source_location(int32_t page, int32_t address) const;
  std::vector<StackFrame> stack_frames(DebugTarget& target) const;

 private:
  int32_t take_next_id();
  // Writes a breakpoint's saved byte back, but only over a marker: after the
  // page cache was emptied (an archive switch) the page holds fresh bytes
  // that must not be overwritten with an old one.
  static void restore_byte(DebugTarget& target, const Breakpoint& bp);
  // Plants the page's other breakpoints again after a poke may have loaded
  // the page afresh; a byte other than the marker becomes the saved byte.
  void replant_page(DebugTarget& target, int32_t page, int32_t except_address);
};

// Lower-case hexadecimal without leading zeros; a negative value shows its
// 32-bit pattern.
std::string hex_unpadded(int32_t v);
// At least four lower-case hexadecimal digits.
std::string hex4(int32_t v);

}  // namespace tessel3
