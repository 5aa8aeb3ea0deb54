/*
 * Implements the breakpoint table and position lookups of DebugState. Breakpoints live in a map
 * ordered by (page, address), so one page's entries are reached with lower_bound from (page, 0).
 * Each entry keeps the scenario byte its 0x0F marker replaced. That byte is written through
 * DebugTarget::poke_byte when a breakpoint is set or removed, and into raw page bytes by
 * arm_page_breakpoints when a page is loaded. Temporary breakpoints carry id -1 and user ones
 * positive ids; line lookups binary-search each page's line table.
 */
#include "core/debugger/debug_state.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace tessel3 {

// Prints the unsigned 32-bit pattern: 0x2a gives "2a", -1 gives "ffffffff"; 16 bytes hold the at
// most eight digits and the terminator.
std::string hex_unpadded(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", unsigned(uint32_t(v)));
  return buf;
}

// Pads only up to four digits: 0x2a gives "002a", while 0x12345 gives "12345".
std::string hex4(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04x", unsigned(uint32_t(v)));
  return buf;
}

// Negative pages and pages past the loaded information both give nullptr, so callers need no range
// check of their own.
const PageDebugInfo* DebugState::page_info(int32_t page) const {
  if (page < 0 || size_t(page) >= pages.size()) return nullptr;
  return &pages[size_t(page)];
}

// Ids start at 1 and only grow here; removing a breakpoint does not lower the counter, so this
// method hands out no id twice.
int32_t DebugState::take_next_id() {
  const int32_t id = int32_t(next_breakpoint_id);
  next_breakpoint_id += 1;
  return id;
}

const Breakpoint* DebugState::find_breakpoint(int32_t page, int32_t address) const {
  auto it = breakpoints.find({page, address});
  return it == breakpoints.end() ? nullptr : &it->second;
}

// Writes the saved byte and reads back what it replaced; when that was not a marker, the page had
// been reloaded, so the replaced byte is written back again.
void DebugState::restore_byte(DebugTarget& target, const Breakpoint& bp) {
  auto old = target.poke_byte(bp.page, bp.address, bp.saved_opcode);
  if (old && *old != kBreakpointByte) target.poke_byte(bp.page, bp.address, *old);
}

// Visits only this page's entries. A failed poke leaves an entry unchanged, and a marker already
// in place keeps the recorded saved byte.
void DebugState::replant_page(DebugTarget& target, int32_t page, int32_t except_address) {
  auto it = breakpoints.lower_bound({page, 0});
  for (; it != breakpoints.end() && it->first.first == page; ++it) {
    if (it->first.second == except_address) continue;
    auto old = target.poke_byte(page, it->first.second, kBreakpointByte);
    if (old && *old != kBreakpointByte) it->second.saved_opcode = *old;
  }
}

// Example: a user request for (3, 0x40) whose byte is 0x25 and which has no entry creates one with
// saved byte 0x25 and the next id. A negative position or a failed poke gives (false, 0).
std::pair<bool, int32_t> DebugState::set_breakpoint(DebugTarget& target, int32_t page, int32_t address,
                                                    bool temporary, std::optional<std::string> condition) {
  if (page < 0 || address < 0) return {false, 0};
  auto previous = target.poke_byte(page, address, kBreakpointByte);
  if (!previous) return {false, 0};
  // The poke may have read the page afresh (after the cache was emptied):
  // the other breakpoints of the page need their markers again.
  replant_page(target, page, address);
  auto it = breakpoints.find({page, address});
  // A non-marker byte is the real scenario byte; an existing entry therefore sits on a reloaded
  // page, and its saved byte is renewed.
  if (*previous != kBreakpointByte) {
    if (it != breakpoints.end()) {
      Breakpoint& bp = it->second;
      bp.saved_opcode = *previous;
      // A temporary entry asked for as a user breakpoint gets a fresh id and the given condition;
      // asked for again as temporary it stays at id -1.
      if (bp.id == -1) {
        if (temporary) return {true, -1};
        bp.id = take_next_id();
        bp.condition = std::move(condition);
        return {true, bp.id};
      }
      // On a user breakpoint a temporary request keeps id and condition, while a user request
      // replaces the condition, with nothing when none was given.
      if (temporary) return {true, bp.id};
      bp.condition = std::move(condition);
      return {true, bp.id};
    }
    Breakpoint bp;
    bp.condition = temporary ? std::nullopt : std::move(condition);
    bp.id = temporary ? -1 : take_next_id();
    bp.page = page;
    bp.address = address;
    bp.saved_opcode = *previous;
    breakpoints.emplace(BreakpointKey{page, address}, bp);
    return {true, bp.id};
  }
  if (it == breakpoints.end()) return {false, 0};  // the scenario's own 0x0F
  // The marker was already in place, so the saved byte stays valid; here a user request without a
  // condition keeps the existing one.
  Breakpoint& bp = it->second;
  if (bp.id > 0) {
    if (!temporary && condition) bp.condition = std::move(condition);
    return {true, bp.id};
  }
  if (temporary) return {true, -1};
  bp.id = take_next_id();
  if (condition) bp.condition = std::move(condition);
  return {true, bp.id};
}

// A byte already equal to the marker keeps the recorded saved byte; addresses past the loaded
// bytes are skipped.
void DebugState::arm_page_breakpoints(int32_t page, std::span<uint8_t> bytes) {
  if (page < 0 || breakpoints.empty()) return;
  auto it = breakpoints.lower_bound({page, 0});
  for (; it != breakpoints.end() && it->first.first == page; ++it) {
    const int32_t a = it->first.second;
    if (a < 0 || size_t(a) >= bytes.size()) continue;
    uint8_t& b = bytes[size_t(a)];
    if (b == kBreakpointByte) continue;
    it->second.saved_opcode = b;
    b = kBreakpointByte;
  }
}

// Scans linearly because the map is keyed by position; only the first match in position order is
// removed, so id -1 removes one temporary breakpoint per call. The entry is copied before erase
// ends its reference.
bool DebugState::remove_breakpoint_by_id(DebugTarget& target, int32_t id) {
  for (auto it = breakpoints.begin(); it != breakpoints.end(); ++it) {
    if (it->second.id != id) continue;
    Breakpoint bp = it->second;
    breakpoints.erase(it);
    restore_byte(target, bp);
    return true;
  }
  return false;
}

// Keys are gathered first so no iterator is used across an erase.
void DebugState::clear_page_breakpoints(DebugTarget& target, int32_t page) {
  if (page < 0) return;
  std::vector<BreakpointKey> keys;
  for (auto it = breakpoints.lower_bound({page, 0}); it != breakpoints.end() && it->first.first == page; ++it)
    keys.push_back(it->first);
  for (const auto& k : keys) {
    auto it = breakpoints.find(k);
    Breakpoint bp = it->second;
    breakpoints.erase(it);
    restore_byte(target, bp);
  }
}

// Gives the line of the last entry at or below the address, or -1 before the first entry. Example:
// with (1, 0x00), (3, 0x10), (5, 0x20), address 0x18 gives 3 and 0x20 gives 5.
int32_t DebugState::line_for_address(int32_t page, int32_t address) const {
  const PageDebugInfo* info = page_info(page);
  if (!info || info->line_table.empty()) return -1;
  const auto& t = info->line_table;
  auto it = std::upper_bound(t.begin(), t.end(), address,
                             [](int32_t a, const LineEntry& e) { return a < e.address; });
  if (it == t.begin()) return -1;
  return std::prev(it)->line;
}

std::optional<int32_t> DebugState::address_for_line(int32_t page, int32_t line) const {
  const PageDebugInfo* info = page_info(page);
  if (!info) return std::nullopt;
  const auto& t = info->line_table;
  auto it = std::lower_bound(t.begin(), t.end(), line, [](const LineEntry& e, int32_t l) { return e.line < l; });
  if (it == t.end()) return std::nullopt;
  return it->address;
}

namespace {

// Folds only ASCII letters; every other byte must match exactly.
bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// An empty name would match each page without debug information, so it is refused; otherwise the
// lowest matching page number wins.
std::optional<int32_t> DebugState::find_page_by_source_name(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (equals_nocase(pages[i].source_name, name)) return int32_t(i);
  }
  return std::nullopt;
}

// Example: "start.adv:12" when a line of at least 1 is known, otherwise "3:0x4a".
std::string DebugState::format_source_location(int32_t page, int32_t address) const {
  const PageDebugInfo* info = page_info(page);
  if (info && !info->source_name.empty()) {
    const int32_t line = line_for_address(page, address);
    if (line >= 1) return info->source_name + ":" + std::to_string(line);
  }
  return std::to_string(page) + ":0x" + hex_unpadded(address);
}

// Frames run innermost first: the current command, then the call frames from the last one in the
// list to the first.
std::vector<StackFrame> DebugState::stack_frames(DebugTarget& target) const {
  auto frame_at = [this](int32_t page, int32_t address, int32_t lookup) {
    StackFrame f;
    f.page = page;
    f.address = address;
    f.line = line_for_address(page, lookup);
    const PageDebugInfo* info = page_info(page);
    if (info && !info->source_name.empty()) f.source_name = info->source_name;
    return f;
  };
  std::vector<StackFrame> out;
  const int32_t page = int32_t(target.page());
  const int32_t address = int32_t(target.cmd_addr());
  out.push_back(frame_at(page, address, address));
  auto frames = target.call_frames();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    const int32_t p = int32_t(it->page);
    const int32_t a = int32_t(it->return_addr);
    // The line is looked up one byte before the return address, so it falls on the calling
    // command; INT32_MIN is looked up as is because subtracting 1 would overflow.
    out.push_back(frame_at(p, a, a == INT32_MIN ? a : a - 1));
  }
  return out;
}

}  // namespace tessel3
