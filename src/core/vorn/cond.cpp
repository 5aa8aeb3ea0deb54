// '{': conditional blocks. Tessel 3 stores the block's end address (that
// form, and '}', live beside the step); the first two generations skip a
// false block by walking its commands with their operand shapes up to the
// matching '}'.
#include <cinttypes>
#include <cstdio>

#include "core/vorn/shapes.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

// Skips the operands of one command of a false block. `menu_item_open`
// tracks the '$' pairs that enclose menu item text.
VmResult skip_operands(Interpreter& ctx, const char* shape, uint8_t byte, bool& menu_item_open) {
  Scenario& s = ctx.scenario;
  for (const char* p = shape; *p; ++p) {
    switch (*p) {
      case 'e': {
        auto v = gen_cali(ctx);
        if (!v) return std::unexpected(v.error());
        break;
      }
      case 'b': s.advance(1); break;
      case 'w': s.advance(2); break;
      case 'v': read_assign_target(s); break;
      case 's': scenario_skip_string(s, ctx.encoding, byte); break;
      case 't': s.advance(char_length(ctx.encoding, byte) - 1); break;
      case 'M': {
        const uint8_t c = s.read_u8();
        if (c == 0x22 || c == 0x27) {
          scenario_skip_string(s, ctx.encoding, c);
        } else if (c != ':') {
          const uint64_t len = s.current_length();
          uint64_t a = s.addr;
          while (a < len && s.byte_at(a) != ':') ++a;
          s.addr = a < len ? a + 1 : saturating_add(len, 1);
        }
        break;
      }
      case '$':
        if (!menu_item_open) s.advance(2);
        menu_item_open = !menu_item_open;
        break;
      default: break;
    }
  }
  return {};
}

namespace {

void trace_tes12(Interpreter& ctx, EngineHost& host, uint16_t cond) {
  if (!ctx.trace()) return;
  char buf[16];
  std::snprintf(buf, sizeof buf, "{%u:", unsigned(cond));
  log_line(ctx, host, buf);
}

}  // namespace

VmResult cmd_if(Interpreter& ctx, EngineHost& host) {
  Scenario& s = ctx.scenario;
  const uint8_t gen = ctx.identity.generation;
  if (stores_block_end(gen)) return cmd_if_stored_end(ctx, host);
  auto cond = gen_cali(ctx);
  if (!cond) return std::unexpected(cond.error());
  if (*cond != 0) {
    trace_tes12(ctx, host, *cond);
    return {};
  }
  const OperandShapes& shapes = *operand_shapes_for(gen, ctx.identity.game);
  uint64_t depth = 0;
  bool menu_item_open = false;
  for (;;) {
    uint8_t byte;
    if (!s.fetch_fast(byte)) {
      auto fetched = scenario_fetch_u8(s);
      if (!fetched) return std::unexpected(fetched.error());
      byte = *fetched;
    }
    // A breakpoint marker inside the block stands for the command it hides;
    // skipping never stops at it.
    if (byte == 0x0F && ctx.debugger && s.page <= uint64_t(INT32_MAX) && s.cmd_addr <= uint64_t(INT32_MAX)) {
      if (auto saved = ctx.debugger->saved_byte(int32_t(s.page), int32_t(s.cmd_addr))) byte = *saved;
    }
    if (byte == '}') {
      if (depth == 0) break;
      --depth;
      continue;
    }
    const char* shape = shapes[byte];
    if (!shape) return std::unexpected(unknown_command_error(s, byte));
    if (byte == '{') ++depth;
    VmResult r = skip_operands(ctx, shape, byte, menu_item_open);
    if (!r) return r;
  }
  trace_tes12(ctx, host, 0);
  return {};
}

}  // namespace tessel3
