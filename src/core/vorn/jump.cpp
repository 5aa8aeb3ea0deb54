// Jumps, calls and returns: the four commands that move the read cursor
// within a page or between pages. They are the same in every generation.
#include <cstdio>

#include "core/vorn/jump.h"

namespace tessel3 {

namespace {

// Nothing is formatted unless tracing is on. Labels print in hex and pages in decimal, so '@' with
// target 0x1a0 logs "@1a0:".
void trace_number(Interpreter& ctx, EngineHost& host, char letter, uint64_t n, bool hex) {
  if (!ctx.trace()) return;
  char buf[32];
  std::snprintf(buf, sizeof buf, hex ? "%c%llx:" : "%c%llu:", letter, static_cast<unsigned long long>(n));
  log_line(ctx, host, buf);
}

}  // namespace

// Skips pages that are already cached, sessions with no debugger, and page numbers that are out of
// range or empty.
void arm_fresh_page(Interpreter& ctx, uint64_t page, bool newly_loaded) {
  if (!newly_loaded || !ctx.debugger) return;
  Scenario& s = ctx.scenario;
  if (page >= s.pages.size() || s.pages[page].empty()) return;
  ctx.debugger->arm_page_breakpoints(int32_t(page), std::span<uint8_t>(s.pages[page]));
}

VmResult cmd_page_call(Interpreter& ctx, EngineHost& host) {
  auto page = gen_cali(ctx);
  if (!page) return std::unexpected(std::move(page.error()));
  PageCallResult r = scenario_page_call(ctx.scenario, *ctx.fs, *page);
  // Breakpoints go to whichever page is current after the call.
  arm_fresh_page(ctx, ctx.scenario.page, r.newly_loaded);
  // A warning from the call is reported but does not fail the command.
  if (r.warning) warn(ctx, *r.warning);
  trace_number(ctx, host, '%', *page, false);
  return {};
}

VmResult cmd_page_jump(Interpreter& ctx, EngineHost& host) {
  auto page = gen_cali(ctx);
  if (!page) return std::unexpected(std::move(page.error()));
  Scenario& s = ctx.scenario;
  const PageLoad load = scenario_load_page(s, *ctx.fs, *page);
  // The loaded page becomes current before jump(2) and before breakpoints are armed for it.
  s.page = *page;
  s.jump(2);
  arm_fresh_page(ctx, s.page, load.newly_loaded);
  trace_number(ctx, host, '&', *page, false);
  return {};
}

VmResult cmd_label_call(Interpreter& ctx, EngineHost& host) {
  // The target is a 16-bit literal read from the code, not an expression. A failed call is an
  // error, and a returned warning is only reported.
  const uint16_t target = ctx.scenario.read_u16();
  auto r = scenario_label_call(ctx.scenario, target);
  if (!r) return std::unexpected(std::move(r.error()));
  if (*r) warn(ctx, **r);
  trace_number(ctx, host, '\\', target, true);
  return {};
}

VmResult cmd_label_jump(Interpreter& ctx, EngineHost& host) {
  const uint16_t target = ctx.scenario.read_u16();
  ctx.scenario.jump(target);
  trace_number(ctx, host, '@', target, true);
  return {};
}

}  // namespace tessel3
