// Scenario pages, the read cursor and the call stack. Every command handler
// reads its operands through the cursor kept here; jumps, calls and returns
// move it. Reads never touch memory outside a loaded page: a byte past the
// end, or any byte of a page that is not loaded, reads as 0.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/dri.h"
#include "core/encoding.h"

namespace tessel3 {

struct GameFs;

// The error value of a command, a step or a run. Errors are made with a
// message only; add_error_location completes them with the position.
struct VmError {
  std::optional<uint64_t> page;
  std::optional<uint64_t> addr;
  std::string message;
  std::optional<uint8_t> op;
};

using VmResult = std::expected<void, VmError>;

inline std::unexpected<VmError> vm_fail(std::string message) {
  return std::unexpected(VmError{std::nullopt, std::nullopt, std::move(message), std::nullopt});
}

// Fills page, address and command byte where still empty and appends
// " [page=P addr=0xAAAA]" (with " op=0xOO" when a command byte is known),
// unless the message already carries such a suffix.
VmError add_error_location(VmError error, uint64_t page, uint64_t addr, bool has_op, uint8_t op);

// "P:AAAA": a scenario position as messages name it.
std::string format_position(uint64_t page, uint64_t addr);

enum class FrameKind : uint8_t { Label = 0, Page = 1 };

// One entry of the call stack. The full page and address are kept so that a
// return to a page above 255 or an address above 0xFFFF lands where the call
// was made; word() gives the packed 32-bit form (kind in bits 24-31, low 8
// bits of the page in 16-23, low 16 bits of the address in 0-15) that the
// state document and the debugger show.
struct CallFrame {
  FrameKind kind = FrameKind::Label;
  uint64_t page = 0;
  uint64_t addr = 0;

  uint32_t word() const {
    return (uint32_t(kind) << 24) | (uint32_t(page & 0xFF) << 16) | uint32_t(addr & 0xFFFF);
  }
};

// Bytes taken by a character whose first byte is b.
size_t char_length(TextEncoding encoding, uint8_t b);

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The address of the command byte that a fetch at address `a` of page
// `page` (bytes data[0, len)) reads: `a`, or 5 where page 0 opens with the
// mark "REV", which the fetch steps over. The fetch succeeds when the
// answer lies inside the page and is at least 2.
[[gnu::always_inline]] inline uint64_t command_address(uint64_t page, uint64_t a, const uint8_t* data, uint64_t len) {
  if (a == 2 && page == 0 && len >= 5 && data[2] == 'R' && data[3] == 'E' && data[4] == 'V') [[unlikely]]
    return 5;
  return a;
}
constexpr bool command_address_valid(uint64_t a, uint64_t len) { return a >= 2 && a < len; }

struct Scenario {
  DriArchive archive;
  // Page n at index n; an empty entry is a page not loaded (yet).
  std::vector<Bytes> pages;
  std::vector<CallFrame> stack;  // oldest first
  uint64_t page = 0;
  uint64_t addr = 0;      // read cursor
  uint64_t cmd_addr = 0;  // address of the command being executed

  // The current page's bytes, or nullptr when it is not loaded.
  const Bytes* current() const {
    if (page >= pages.size() || pages[page].empty()) return nullptr;
    return &pages[page];
  }
  uint64_t current_length() const {
    const Bytes* p = current();
    return p ? p->size() : 0;
  }
  // The byte at an address of the current page; 0 outside it.
  uint8_t byte_at(uint64_t a) const {
    const Bytes* p = current();
    return (p && a < p->size()) ? (*p)[a] : 0;
  }
  // Operand reads: the cursor always advances, a missing byte reads 0.
  uint8_t read_u8() {
    uint8_t b = byte_at(addr);
    addr = saturating_add(addr, 1);
    return b;
  }
  uint16_t read_u16() {
    uint16_t lo = read_u8();
    uint16_t hi = read_u8();
    return uint16_t(lo | (hi << 8));
  }
  void advance(uint64_t n) { addr = saturating_add(addr, n); }
  // scenario_fetch_u8 without building a result, for every fetch that
  // succeeds; false (with nothing changed) where it would fail, and
  // scenario_fetch_u8 then makes the error.
  bool fetch_fast(uint8_t& out);
  // Moves both the read cursor and the command address.
  void jump(uint64_t a) {
    addr = a;
    cmd_addr = a;
  }
};

// The fetch of a command byte from the current page, data[0, len): sets
// the command address and moves the cursor behind the byte. False, with
// nothing changed, where the fetch fails.
[[gnu::always_inline]] inline bool fetch_command(Scenario& s, const uint8_t* data, uint64_t len, uint8_t& out) {
  const uint64_t a = command_address(s.page, s.addr, data, len);
  if (!command_address_valid(a, len)) return false;
  s.cmd_addr = a;
  out = data[a];
  s.addr = a + 1;
  return true;
}

inline bool Scenario::fetch_fast(uint8_t& out) {
  const Bytes* p = page < pages.size() ? &pages[page] : nullptr;
  return fetch_command(*this, p ? p->data() : nullptr, p ? p->size() : 0, out);
}

// The read cursor of the current page for readers that take several bytes
// in a row: the page and its length are looked up once. Reads behave as
// Scenario::read_u8 does (0 past the end or on a page not loaded, the
// address advancing every time); store() hands the address back. The page
// must not change while the cursor is in use.
struct PageCursor {
  const uint8_t* data = nullptr;
  uint64_t len = 0;
  uint64_t addr = 0;

  explicit PageCursor(const Scenario& s) : addr(s.addr) {
    if (const Bytes* p = s.current()) {
      data = p->data();
      len = p->size();
    }
  }
  PageCursor(const uint8_t* data_, uint64_t len_, uint64_t addr_) : data(data_), len(len_), addr(addr_) {}
  uint8_t next() {
    if (addr < len) [[likely]]
      return data[addr++];
    addr = saturating_add(addr, 1);
    return 0;
  }
  void store(Scenario& s) const { s.addr = addr; }
};

// Fetches the command byte at the cursor: sets cmd_addr, steps over the
// "REV" mark at the start of page 0, fails outside the page.
std::expected<uint8_t, VmError> scenario_fetch_u8(Scenario& s);

// Reads a string up to `terminator` (consumed, not returned); the result has
// at most max_len - 1 bytes. "\" escapes the next byte.
std::expected<Bytes, VmError> scenario_read_string(Scenario& s, size_t max_len, TextEncoding encoding,
                                                   uint8_t terminator);
// Moves the cursor past such a string; never fails.
void scenario_skip_string(Scenario& s, TextEncoding encoding, uint8_t terminator);

struct PageLoad {
  bool newly_loaded = false;
  const Bytes* bytes = nullptr;  // nullptr when the page is missing
};
// Page n from the cache, reading archive entry n + 1 on first use.
PageLoad scenario_load_page(Scenario& s, GameFs& fs, uint64_t n);
// Empties the page cache and reopens the archive; cursor and stack stay.
void scenario_open(Scenario& s, GameFs& fs, std::string_view name);

// Switches a running scenario to another archive. The archive is opened
// aside first: only when it has entries does it replace the old one, the
// page cache is dropped and the current page is loaded from it at once
// (`load` tells whether that happened, for breakpoint arming). Otherwise
// the old archive and its pages stay and the answer is nothing.
struct ArchiveSwitch {
  PageLoad load;
};
std::optional<ArchiveSwitch> scenario_switch_archive(Scenario& s, GameFs& fs, std::string_view name);

// Label call (target != 0) or return (target 0). A warning text is returned
// for underflows and returns past page frames; an unmatched return fails.
std::expected<std::optional<std::string>, VmError> scenario_label_call(Scenario& s, uint64_t target);

struct PageCallResult {
  bool newly_loaded = false;
  std::optional<std::string> warning;
};
// Page call (page != 0) or return (page 0). Never fails.
PageCallResult scenario_page_call(Scenario& s, GameFs& fs, uint64_t page);

void scenario_drop_last_page_frame(Scenario& s);
void scenario_drop_last_label_frame(Scenario& s);
void scenario_drop_page_frames(Scenario& s);
void scenario_drop_label_frames(Scenario& s);

}  // namespace tessel3
