// Menus: '$' collects a text item with its jump address, '[' and ':' collect
// verb/object items, ']' lets the player choose and jumps to the choice.
// menu_select is the selection loop with pointer and keys.
#include "core/vorn/menu.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "core/graphics/overlay.h"

namespace tessel3 {

namespace {

// Object goes in bits 24 to 31, verb in 16 to 23 and the jump address in the low 16 bits;
// cmd_menu_open masks with 0xFFFF and uses only the address. Verb 3, object 5 and address 0x1234
// pack to 0x05031234.
uint32_t menu_target(uint8_t verb, uint8_t object, uint16_t addr) {
  return (uint32_t(object) << 24) | (uint32_t(verb) << 16) | addr;
}

// A word number past the list gives an empty string, so a trace line for an unknown verb or object
// still prints with that field blank.
std::string word_text(const Interpreter& ctx, const std::vector<Bytes>& names, size_t n) {
  if (n >= names.size()) return {};
  return decode_to_utf8(ctx.encoding, ByteSpan(names[n]));
}

// The line reads prefix, address in hex, verb text and object text. Prefix "[" with address 0x1a2
// starts "[1a2," and ends with ':'.
void trace_verb_obj(Interpreter& ctx, EngineHost& host, std::string prefix, uint16_t addr, uint8_t verb,
                    uint8_t object) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x,", unsigned(addr));
  prefix += buf;
  prefix += word_text(ctx, ctx.verb_names, verb);
  prefix += ',';
  prefix += word_text(ctx, ctx.object_names, object);
  prefix += ':';
  log_line(ctx, host, prefix);
}

// Any key bit at all counts as held; the poll also flushes pending text and takes host events.
bool key_held(Interpreter& ctx, EngineHost& host) { return poll_input_keys(ctx, host, true) != 0; }

// Waits until no key is held; false when the game quits meanwhile.
bool wait_keys_released(Interpreter& ctx, EngineHost& host) {
  while (key_held(ctx, host)) {
    pump_and_wait(ctx, host, 16);
    if (ctx.quit) return false;
  }
  return true;
}

// Only left, top and right are kept: the loop tests the pointer's x against both sides and derives
// the item row from y, so the bottom edge is never used.
struct MenuRect {
  int32_t x1 = 0, y1 = 0, x2 = 0;
};

// Menu windows are numbered 1 to 10 and stored 0-based at n - 1; any other number gives an
// all-zero rect.
MenuRect menu_rect(const Interpreter& ctx, int32_t n) {
  if (n < 1 || n > 10) return {};
  const WindowRecord& w = ctx.menu_windows[size_t(n - 1)];
  return {w.x1, w.y1, w.x2};
}

// The selection once the window is open; the chosen index or -1.
int32_t run_selection(Interpreter& ctx, EngineHost& host, int32_t window, int32_t n) {
  const MenuRect r = menu_rect(ctx, window);
  // The pointer is warped to, and movement is measured from, 16 pixels left of the right edge and
  // 10 below the top.
  const int32_t anchor_x = r.x2 - 16;
  const int32_t anchor_y = r.y1 + 10;
  // A text size of -4 or less would make the pitch 0 or negative; one pixel
  // per item keeps the mapping defined.
  const int64_t pitch = std::max<int64_t>(1, int64_t(ctx.menu_text_size) + 4);

  if (ctx.pointer_warp) {
    host.warp_pointer(anchor_x, anchor_y);
    const uint32_t start = host.now_ms();
    while (ctx.pointer_warp && uint32_t(host.now_ms() - start) < kMenuWarpDelayMs) {
      pump_and_wait(ctx, host, 10);
      if (ctx.quit) return -1;
    }
  }
  if (ctx.quit) return -1;
  if (!wait_keys_released(ctx, host)) return -1;

  int64_t last_x = anchor_x;
  int64_t last_y = anchor_y;
  int32_t current = 0;
  bool over_item = true;
  // A pass either treats a pointer move with squared distance over 10 (more than about 3 pixels)
  // as hovering, or, when the pointer is still, reads the keys. Small jitter therefore never
  // undoes a keyboard choice.
  for (;;) {
    const PointerPosition p = poll_pointer(ctx, host);
    const int64_t dx = int64_t(p.x) - last_x;
    const int64_t dy = int64_t(p.y) - last_y;
    if (dx * dx + dy * dy > 10) {
      // Leaving the item rows clears over_item, so a later click there chooses nothing.
      over_item = false;
      last_x = p.x;
      last_y = p.y;
      if (r.x1 <= p.x && p.x <= r.x2) {
        // With menu_text_size 16 the pitch is 20, so a pointer at y1 + 45 gives k = 2, the third
        // item.
        const int64_t k = (int64_t(p.y) - r.y1) / pitch;
        if (k >= 0 && k < n) {
          menu_window_highlight(ctx, host, window, int32_t(k));
          current = int32_t(k);
          over_item = true;
        }
      }
    } else {
      const uint32_t keys = poll_input_keys(ctx, host, true);
      if (keys == 0) {
        pump_and_wait(ctx, host, 16);
      } else {
        // The button is sampled before the pause and the release wait, so it belongs to the press
        // that produced these keys.
        const bool left_button = host.mouse_buttons().left;
        pump_and_wait(ctx, host, 100);
        while (!ctx.quit && key_held(ctx, host)) pump_and_wait(ctx, host, 16);
        // Only one bit among the six menu keys acts; a chord or a higher bit is ignored, though it
        // was still waited out above.
        if (std::popcount(keys) == 1 && keys <= kMenuKeySpace) {
          int32_t next = -1;
          switch (keys) {
            // Up from the first item wraps to the last and Down from the last wraps to the first:
            // with n = 4, Up from 0 gives 3 and Down from 3 gives 0.
            case kMenuKeyUp: next = (current <= 0 ? n : current) - 1; break;
            case kMenuKeyDown: next = current >= n - 1 ? 0 : current + 1; break;
            case kMenuKeyLeft: next = 0; break;
            case kMenuKeyRight: next = n - 1; break;
            case kMenuKeyReturn:
              // A click away from the items chooses nothing; the Return key
              // chooses the highlighted item wherever the pointer is.
              if (!(left_button && !over_item)) return current;
              break;
            case kMenuKeySpace: return -1;
            default: break;
          }
          if (next >= 0) {
            menu_window_highlight(ctx, host, window, next);
            current = next;
            over_item = true;
          }
        }
      }
    }
    if (ctx.quit) return -1;
  }
}

}  // namespace

uint16_t menu_cancel_address(const Scenario& s) {
  if (s.current_length() < 2) return 0;
  return uint16_t(s.byte_at(0) | (s.byte_at(1) << 8));
}

int32_t menu_select(Interpreter& ctx, EngineHost& host) {
  const size_t count = ctx.menu_texts.size();
  if (count == 0) return -1;
  // More items than a signed index can reach cannot be drawn anyway.
  const int32_t n = count > size_t(INT32_MAX) ? INT32_MAX : int32_t(count);
  // With option bit 4 set, opening a menu stops message skipping and tells the host it stopped.
  if ((ctx.msgskip.options & 4) != 0 && ctx.msgskip.skip_active) {
    ctx.msgskip.skip_active = false;
    host.report_skip(ctx.msgskip.message_read, false);
  }
  const int32_t window = ctx.current_menu_window;
  menu_window_open(ctx, host, window);
  const int32_t chosen = run_selection(ctx, host, window, n);
  menu_window_close(ctx, host, window);
  // The message window is cleared only after the menu window has closed.
  if (ctx.clear_after_menu) window_clear(ctx, host, ctx.current_window, true);
  return chosen;
}

VmResult cmd_menu_item(Interpreter& ctx, EngineHost& host) {
  // An open text means this '$' ends an item: the collected text joins menu_texts. Otherwise this
  // '$' starts an item and reads its address.
  std::optional<std::u16string> open = std::move(ctx.menu_item_text);
  ctx.menu_item_text.reset();
  if (open) {
    ctx.menu_texts.push_back(std::move(*open));
    if (ctx.trace()) log_line(ctx, host, "$");
    return {};
  }
  // The first item of a new menu, with no targets yet, drops the texts and the tag-2 text overlays
  // left from the previous menu.
  if (ctx.menu_targets.empty()) {
    ctx.menu_texts.clear();
    remove_text_overlays_by_tag(*ctx.graphics, 0, 2);
  }
  const uint16_t addr = ctx.scenario.read_u16();
  ctx.menu_targets.push_back(menu_target(0, 0, addr));
  ctx.menu_item_text.emplace();
  if (ctx.identity.game == 24) ctx.current_menu_window = 2;
  if (ctx.trace()) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%x,", unsigned(addr));
    log_line(ctx, host, buf);
  }
  return {};
}

VmResult cmd_verb_obj_item(Interpreter& ctx, EngineHost& host) {
  Scenario& s = ctx.scenario;
  const uint8_t verb = s.read_u8();
  const uint8_t object = s.read_u8();
  const uint16_t addr = s.read_u16();
  ctx.menu_targets.push_back(menu_target(verb, object, addr));
  ctx.auto_verb_menu = true;
  if (ctx.trace()) trace_verb_obj(ctx, host, "[", addr, verb, object);
  return {};
}

VmResult cmd_verb_obj_item_if(Interpreter& ctx, EngineHost& host) {
  // The condition comes first in the scenario, then verb, object and address. All four are always
  // read, so the stream stays aligned even when a zero condition leaves the item out.
  auto cond = gen_cali(ctx);
  if (!cond) return std::unexpected(std::move(cond.error()));
  Scenario& s = ctx.scenario;
  const uint8_t verb = s.read_u8();
  const uint8_t object = s.read_u8();
  const uint16_t addr = s.read_u16();
  if (*cond != 0) ctx.menu_targets.push_back(menu_target(verb, object, addr));
  ctx.auto_verb_menu = true;
  if (ctx.trace()) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ":%u,", unsigned(*cond));
    trace_verb_obj(ctx, host, buf, addr, verb, object);
  }
  return {};
}

VmResult cmd_menu_open(Interpreter& ctx, EngineHost& host) {
  if (ctx.trace()) log_line(ctx, host, "]");
  Scenario& s = ctx.scenario;
  // An empty menu shows nothing and jumps to the address stored in the first two bytes of the
  // page.
  if (ctx.menu_targets.empty()) {
    s.jump(menu_cancel_address(s));
    return {};
  }
  const uint8_t game = ctx.identity.game;
  // Games 4 to 13 wait for a key first when none was waited for since the last text; an error from
  // that wait ends the command.
  if (game >= 4 && game <= 13 && !ctx.waited_since_text) {
    VmResult r = cmd_wait_key(ctx, host);
    if (!r) return r;
  }
  const int32_t chosen = menu_select(ctx, host);
  // A quit during selection returns without jumping and leaves the targets in place.
  if (ctx.quit) return {};
  // Item texts and targets are collected apart; an index without a target
  // (more texts than targets) is taken as a cancel rather than read past
  // the list.
  if (chosen >= 0 && size_t(chosen) < ctx.menu_targets.size()) {
    s.jump(ctx.menu_targets[size_t(chosen)] & 0xFFFF);
  }
  // Targets are cleared after every menu, so the next '$' sees an empty list and clears the old
  // texts.
  ctx.menu_targets.clear();
  return {};
}

}  // namespace tessel3
