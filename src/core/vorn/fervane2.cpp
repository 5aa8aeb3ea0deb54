// The fervane2 hook and the commands without a part of their own:
// E V G U P A % \ } X M, with the noting of unimplemented forms.
#include "core/vorn/fervane2.h"

#include <cstdio>

#include "core/graphics/cg.h"
#include "core/vorn/jump.h"

namespace tessel3 {

std::unique_ptr<Fervane2State> fervane2_state_new() { return std::make_unique<Fervane2State>(); }

// Each distinct text reaches note_unimplemented at most once, because the set of texts already
// noted lives in st. A new state therefore notes every text again.
void fervane2_note_once(Interpreter& ctx, EngineHost& host, Fervane2State& st, const std::string& text) {
  if (st.noted.contains(text)) return;
  // A scenario that makes endless distinct texts must not grow the set
  // without bound: past the cap new texts are dropped unnoted.
  if (st.noted.size() >= kF2NotedCap) return;
  st.noted.insert(text);
  note_unimplemented(ctx, host, text);
}

void fervane2_trace(Interpreter& ctx, EngineHost& host, const std::string& text) {
  if (ctx.trace()) log_line(ctx, host, text);
}

// Joins the values in decimal, separated by commas with no spaces, between head and tail. For
// example, head "L ", values {1, 20, 3} and tail ":" give "L 1,20,3:". An empty list gives head
// followed directly by tail.
std::string fervane2_text(std::string_view head, std::initializer_list<uint32_t> values, std::string_view tail) {
  std::string out(head);
  bool first = true;
  for (uint32_t v : values) {
    if (!first) out += ',';
    out += std::to_string(v);
    first = false;
  }
  out += tail;
  return out;
}

// The waiting loops of the fervane2 parts call this between polls, so the host keeps getting time
// while a command waits.
void fervane2_pump(Interpreter& ctx, EngineHost& host) { pump_and_wait(ctx, host, 16); }

namespace {

bool has_frame(const Scenario& s, FrameKind kind) {
  for (const CallFrame& f : s.stack) {
    if (f.kind == kind) return true;
  }
  return false;
}

// E x,y and V x,y: read and traced only.
VmResult cmd_read_two(Interpreter& ctx, EngineHost& host, char letter) {
  auto v = read_cali_values<2>(ctx);
  // A failed expression read ends the command with that error before anything is traced.
  if (!v) return std::unexpected(std::move(v.error()));
  fervane2_trace(ctx, host, fervane2_text(std::string(1, letter) + " ", {(*v)[0], (*v)[1]}, ":"));
  return {};
}

// G n draws CG n with bank -1, and U n,b passes its second value as the bank. Clearing panel_shown
// makes the next fervane2_show_panel redraw its backdrop. Clearing view_ready makes the next map
// view reapply the saved tile colours.
VmResult cmd_cg(Interpreter& ctx, EngineHost& host, Fervane2State& st, bool with_bank) {
  uint16_t n = 0;
  int32_t bank = -1;
  if (with_bank) {
    auto v = read_cali_values<2>(ctx);
    if (!v) return std::unexpected(std::move(v.error()));
    n = (*v)[0];
    bank = (*v)[1];
    fervane2_trace(ctx, host, fervane2_text("U ", {n, (*v)[1]}, ":"));
  } else {
    auto v = read_cali_values<1>(ctx);
    if (!v) return std::unexpected(std::move(v.error()));
    n = (*v)[0];
    fervane2_trace(ctx, host, fervane2_text("G ", {n}, ":"));
  }
  load_and_draw_cg(*ctx.graphics, *ctx.fs, n, bank, ctx.cg_flags);
  report_palette_change(ctx);
  st.last_cg = n;
  st.panel_shown = 0;
  st.view_ready = 0;
  st.status_dirty = 1;
  return {};
}

VmResult cmd_p(Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<1>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  fervane2_trace(ctx, host, fervane2_text("P ", {(*v)[0]}, ":"));
  // Only the low byte becomes the text colour, so P 300 sets colour 44.
  ctx.text_colour = uint8_t((*v)[0] & 0xFF);
  return {};
}

// Waits through the shared wait-key command and clears view_ready whatever the wait returned. The
// next J therefore reapplies the saved tile colours.
VmResult cmd_a(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  VmResult r = cmd_wait_key(ctx, host);
  st.view_ready = 0;
  return r;
}

VmResult cmd_page(Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<1>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const uint16_t e = (*v)[0];
  fervane2_trace(ctx, host, fervane2_text("%", {e}, ":"));
  Scenario& s = ctx.scenario;
  // Otherwise scenario_page_call performs the call with e. arm_fresh_page then prepares the now
  // current page and is told whether that page was newly loaded.
  if (e == 0 && !has_frame(s, FrameKind::Page)) return {};
  PageCallResult r = scenario_page_call(s, *ctx.fs, e);
  arm_fresh_page(ctx, s.page, r.newly_loaded);
  // A page-call warning is only reported; the command still succeeds.
  if (r.warning) warn(ctx, *r.warning);
  return {};
}

// The target is a raw 16-bit word from the scenario, not an expression. A failed label call
// becomes the command's error, while a returned message is only a warning. The trace shows the
// word in hex, as in "\1a2f:".
VmResult cmd_label(Interpreter& ctx, EngineHost& host) {
  Scenario& s = ctx.scenario;
  const uint16_t a = s.read_u16();
  if (a == 0 && !has_frame(s, FrameKind::Label)) return {};
  auto r = scenario_label_call(s, a);
  if (!r) return std::unexpected(std::move(r.error()));
  if (*r) warn(ctx, **r);
  if (ctx.trace()) {
    // A backslash, at most four hex digits, the colon and the terminator fit easily in 16 bytes.
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\%x:", unsigned(a));
    log_line(ctx, host, buf);
  }
  return {};
}

// The byte n is always read. Only when the value is 0 does the scenario advance n bytes past it;
// any other value lets those bytes run as usual. For example, } 0,5 skips the next five bytes.
VmResult cmd_skip(Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<1>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const uint8_t n = ctx.scenario.read_u8();
  if ((*v)[0] == 0) ctx.scenario.advance(n);
  fervane2_trace(ctx, host, fervane2_text("} ", {(*v)[0], n}, ":"));
  return {};
}

// Only slots 1 to kF2StringSlots are drawn, at the current text wait. Any other n is traced and
// otherwise ignored.
VmResult cmd_x(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  const uint8_t n = ctx.scenario.read_u8();
  fervane2_trace(ctx, host, fervane2_text("X ", {n}, ":"));
  if (n >= 1 && n <= kF2StringSlots) {
    const Bytes text = st.string_slots[n - 1];
    draw_message_text(ctx, host, text, ctx.text_wait);
  }
  return {};
}

// Reads raw bytes up to and including the ':' terminator, or up to the end of the current data.
// Only the first 40 bytes are kept; the rest are consumed and dropped. The text goes to the slot
// named by string_target when that is 1 to kF2StringSlots; otherwise it is discarded.
VmResult cmd_m(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  Scenario& s = ctx.scenario;
  Bytes text;
  const uint64_t len = s.current_length();
  while (s.addr < len) {
    const uint8_t b = s.read_u8();
    if (b == ':') break;
    if (text.size() < 40) text.push_back(b);
  }
  if (ctx.trace()) log_line(ctx, host, "M " + decode_to_utf8(ctx.encoding, ByteSpan(text)) + ":");
  if (st.string_target >= 1 && st.string_target <= kF2StringSlots) st.string_slots[st.string_target - 1] = text;
  return {};
}

// The 22 command bytes this hook takes over. Every other byte makes fervane2_try_command return
// nullopt, so the caller falls through to its tables.
bool owned(uint8_t b) {
  switch (b) {
    case '%': case 'A': case 'B': case 'E': case 'G': case 'I': case 'J': case 'K':
    case 'L': case 'M': case 'N': case 'P': case 'Q': case 'T': case 'U': case 'V':
    case 'W': case 'X': case 'Y': case 'Z': case '\\': case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Unowned bytes give nullopt. An owned byte always gives a result, and that result is a failure
// when the interpreter holds no fervane2 state.
HookResult fervane2_try_command(Interpreter& ctx, EngineHost& host, uint8_t byte) {
  if (!owned(byte)) return std::nullopt;
  // The state is lent by reference: it stays in the interpreter while the
  // command runs, so the expression rules and the state document that look
  // for it there keep seeing it.
  if (!ctx.fervane2) return VmResult(vm_fail("F2 state"));
  Fervane2State& st = *ctx.fervane2;
  switch (byte) {
    case '%': return cmd_page(ctx, host);
    case 'A': return cmd_a(ctx, host, st);
    case 'B': return fervane2_cmd_b(ctx, host, st);
    case 'E': return cmd_read_two(ctx, host, 'E');
    case 'G': return cmd_cg(ctx, host, st, false);
    case 'I': return fervane2_cmd_i(ctx, host, st);
    case 'J': return fervane2_cmd_j(ctx, host, st);
    case 'K': return fervane2_cmd_k(ctx, host, st);
    case 'L': return fervane2_cmd_l(ctx, host, st);
    case 'M': return cmd_m(ctx, host, st);
    case 'N': return fervane2_cmd_n(ctx, host, st);
    case 'P': return cmd_p(ctx, host);
    case 'Q': return fervane2_cmd_q(ctx, host, st);
    case 'T': return fervane2_cmd_t(ctx, host, st);
    case 'U': return cmd_cg(ctx, host, st, true);
    case 'V': return cmd_read_two(ctx, host, 'V');
    case 'W': return fervane2_cmd_w(ctx, host, st);
    case 'X': return cmd_x(ctx, host, st);
    case 'Y': return fervane2_cmd_y(ctx, host, st);
    case 'Z': return fervane2_cmd_z(ctx, host, st);
    case '\\': return cmd_label(ctx, host);
    case '}': return cmd_skip(ctx, host);
    default: return std::nullopt;
  }
}

}  // namespace tessel3
