/*
 * Implements the scenario reader: command fetches that report where they fail, string reads and
 * skips that follow the text encoding and "\" escapes, a page cache filled from the archive on
 * first use, archive switching, and the label and page call stack. Returns look up the newest
 * frame of their own kind, so frames of the other kind above it stay.
 */
#include "core/scenario.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "core/gamefs.h"

namespace tessel3 {

// The page is printed in decimal and the address in lowercase hex of at least four digits: page 3,
// address 0x1F gives "3:001f".
std::string format_position(uint64_t page, uint64_t addr) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%" PRIu64 ":%04" PRIx64, page, addr);
  return buf;
}

// Only empty fields are filled, so the location set nearest the failure survives as the error
// travels outward, and the "[page=" check stops a second suffix. Page 2, address 0x10 with no op
// gives " [page=2 addr=0x0010]".
VmError add_error_location(VmError error, uint64_t page, uint64_t addr, bool has_op, uint8_t op) {
  if (!error.page) error.page = page;
  if (!error.addr) error.addr = addr;
  if (!error.op && has_op) error.op = op;
  if (error.message.find("[page=") != std::string::npos) return error;
  char buf[96];
  if (error.op) {
    std::snprintf(buf, sizeof buf, " [page=%" PRIu64 " addr=0x%04" PRIx64 " op=0x%02x]", *error.page,
                  *error.addr, unsigned(*error.op));
  } else {
    std::snprintf(buf, sizeof buf, " [page=%" PRIu64 " addr=0x%04" PRIx64 "]", *error.page, *error.addr);
  }
  error.message += buf;
  return error;
}

size_t char_length(TextEncoding encoding, uint8_t b) {
  switch (encoding) {
    case TextEncoding::ShiftJis:
      return ((b >= 0x81 && b <= 0x9F) || b >= 0xE0) ? 2 : 1;
    case TextEncoding::Utf8:
      // Bytes below 0xC0, stray continuation bytes included, count as one, so a malformed sequence
      // never stalls a reader.
      if (b < 0xC0) return 1;
      if (b < 0xE0) return 2;
      if (b < 0xF0) return 3;
      return 4;
    case TextEncoding::Cp949:
    case TextEncoding::Gbk:
    case TextEncoding::Big5:
      return (b >= 0x81 && b <= 0xFE) ? 2 : 1;
    case TextEncoding::Cp1251:
      return 1;
  }
  return 1;
}

std::expected<uint8_t, VmError> scenario_fetch_u8(Scenario& s) {
  uint8_t b;
  if (s.fetch_fast(b)) return b;
  // The error names the address the fetch read, behind the mark if there
  // is one.
  const Bytes* p = s.current();
  // Recomputing the address makes a failure at address 2 of page 0 behind "REV" name 5; the cursor
  // is left at that address.
  s.addr = command_address(s.page, s.addr, p ? p->data() : nullptr, p ? p->size() : 0);
  VmError e{std::nullopt, std::nullopt, "Scenario error: invalid address " + format_position(s.page, s.addr),
            std::nullopt};
  return std::unexpected(add_error_location(std::move(e), s.page, s.addr, false, 0));
}

std::expected<Bytes, VmError> scenario_read_string(Scenario& s, size_t max_len, TextEncoding encoding,
                                                   uint8_t terminator) {
  PageCursor c(s);
  const uint64_t len = c.len;
  Bytes out;
  out.reserve(std::min<size_t>(max_len, 64));
  // The loop also reads at len itself, where next() yields 0, so a terminator of 0 still matches
  // at the page end.
  while (c.addr <= len) {
    uint8_t b = c.next();
    if (b == terminator) {
      c.store(s);
      return out;
    }
    // The backslash is dropped, and the following byte is taken as the character without being
    // compared with the terminator.
    if (b == 0x5C) b = c.next();
    size_t n = char_length(encoding, b);
    // Example: with max_len 4 and 2 bytes already held, a two-byte character fails. The error
    // names the command's address, not the string's.
    if (out.size() + n >= max_len) {
      c.store(s);
      return vm_fail("String buffer overrun at " + format_position(s.page, s.cmd_addr));
    }
    out.push_back(b);
    for (size_t i = 1; i < n; ++i) out.push_back(c.next());
  }
  c.store(s);
  return vm_fail("Unterminated string at " + format_position(s.page, s.cmd_addr));
}

void scenario_skip_string(Scenario& s, TextEncoding encoding, uint8_t terminator) {
  const Bytes* p = s.current();
  const uint64_t len = p ? p->size() : 0;
  if (s.addr > len) return;
  uint64_t c = s.addr;
  for (;;) {
    if (c == len) {
      // Running off the end leaves the cursor one past it, where scenario_read_string's cursor
      // also ends.
      s.addr = len + 1;
      return;
    }
    uint8_t b = (*p)[c];
    if (b == terminator) {
      s.addr = c + 1;
      return;
    }
    if (b == 0x5C) {
      b = c + 1 < len ? (*p)[c + 1] : 0;
      c += 2;
    } else {
      c += 1;
    }
    c += char_length(encoding, b) - 1;
    if (c > len) {
      s.addr = c;
      return;
    }
  }
}

PageLoad scenario_load_page(Scenario& s, GameFs& fs, uint64_t n) {
  if (n < s.pages.size() && !s.pages[n].empty()) return {false, &s.pages[n]};
  // Entry numbers of the archive are signed 64-bit; a page beyond them is missing.
  if (n >= uint64_t(INT64_MAX)) return {false, nullptr};
  // Page n is archive entry n + 1.
  Bytes data = dri_get(s.archive, fs, int64_t(n + 1));
  // An empty entry counts as missing and is never cached, since an empty slot means not loaded;
  // each request reads it again.
  if (data.empty()) return {false, nullptr};
  if (s.pages.size() < n + 1) s.pages.resize(n + 1);
  s.pages[n] = std::move(data);
  return {true, &s.pages[n]};
}

void scenario_open(Scenario& s, GameFs& fs, std::string_view name) {
  // Clearing first means no page of the old archive outlives it.
  s.pages.clear();
  dri_open(s.archive, fs, name);
}

std::optional<ArchiveSwitch> scenario_switch_archive(Scenario& s, GameFs& fs, std::string_view name) {
  DriArchive fresh;
  dri_open(fresh, fs, name);
  // Entry 1 is the first reachable one; a link map without it names nothing.
  if (fresh.link_map.size() / 2 < 2) return std::nullopt;
  s.archive = std::move(fresh);
  s.pages.clear();
  ArchiveSwitch r;
  // The current page is read from the new archive at once; the switch stands even if that page is
  // missing there.
  r.load = scenario_load_page(s, fs, s.page);
  return r;
}

namespace {

// Index of the newest frame of a kind, or -1.
ptrdiff_t newest_frame(const Scenario& s, FrameKind kind) {
  for (size_t i = s.stack.size(); i-- > 0;) {
    if (s.stack[i].kind == kind) return ptrdiff_t(i);
  }
  return -1;
}

}  // namespace

std::expected<std::optional<std::string>, VmError> scenario_label_call(Scenario& s, uint64_t target) {
  if (target != 0) {
    s.stack.push_back(CallFrame{FrameKind::Label, s.page, s.addr});
    s.jump(target);
    return std::optional<std::string>{};
  }
  ptrdiff_t i = newest_frame(s, FrameKind::Label);
  // A missing label frame is only a warning, and the cursor stays where it is.
  if (i < 0) return std::optional<std::string>{"Label stack underflow"};
  const CallFrame frame = s.stack[size_t(i)];
  if (frame.page != s.page) {
    return std::unexpected(
        VmError{std::nullopt, std::nullopt, "Illegal label return at " + format_position(s.page, s.cmd_addr),
                std::nullopt});
  }
  const bool top = size_t(i) + 1 == s.stack.size();
  // Only this frame is removed; page frames above it stay, and the return is reported as non-top.
  s.stack.erase(s.stack.begin() + i);
  s.jump(frame.addr);
  if (!top) return std::optional<std::string>{"Return from non-top label call"};
  return std::optional<std::string>{};
}

PageCallResult scenario_page_call(Scenario& s, GameFs& fs, uint64_t page) {
  if (page != 0) {
    s.stack.push_back(CallFrame{FrameKind::Page, s.page, s.addr});
    PageLoad load = scenario_load_page(s, fs, page);
    s.page = page;
    // A called page runs from address 2 even when it is missing; the next fetch then fails.
    s.jump(2);
    return {load.newly_loaded, std::nullopt};
  }
  ptrdiff_t i = newest_frame(s, FrameKind::Page);
  if (i < 0) return {false, std::string("Page stack underflow")};
  const CallFrame frame = s.stack[size_t(i)];
  const bool top = size_t(i) + 1 == s.stack.size();
  // Label frames above this page frame stay on the stack after it is removed.
  s.stack.erase(s.stack.begin() + i);
  PageLoad load = scenario_load_page(s, fs, frame.page);
  s.page = frame.page;
  s.jump(frame.addr);
  PageCallResult r{load.newly_loaded, std::nullopt};
  if (!top) r.warning = "Return from non-top page call";
  return r;
}

void scenario_drop_last_page_frame(Scenario& s) {
  ptrdiff_t i = newest_frame(s, FrameKind::Page);
  if (i >= 0) s.stack.erase(s.stack.begin() + i);
}

void scenario_drop_last_label_frame(Scenario& s) {
  ptrdiff_t i = newest_frame(s, FrameKind::Label);
  if (i >= 0) s.stack.erase(s.stack.begin() + i);
}

void scenario_drop_page_frames(Scenario& s) {
  std::erase_if(s.stack, [](const CallFrame& f) { return f.kind == FrameKind::Page; });
}

void scenario_drop_label_frames(Scenario& s) {
  std::erase_if(s.stack, [](const CallFrame& f) { return f.kind == FrameKind::Label; });
}

}  // namespace tessel3
