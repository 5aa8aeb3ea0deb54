/*
 * Presents the running interpreter to the debugger. Each query and each edit reads or writes the
 * shared Interpreter context directly, so changes made by the debugger are what execution sees
 * next. Positions are reported as their low 32 bits. Variable and string indexes out of range read
 * as zero or empty and are ignored on write.
 */
#include "core/vorn/debug_target.h"

namespace tessel3 {

uint32_t InterpreterDebugTarget::page() { return uint32_t(ctx_.scenario.page); }
uint32_t InterpreterDebugTarget::cmd_addr() { return uint32_t(ctx_.scenario.cmd_addr); }
uint32_t InterpreterDebugTarget::pc() { return uint32_t(ctx_.scenario.addr); }

void InterpreterDebugTarget::set_pc(int32_t addr) {
  // A negative address leaves the position unchanged.
  if (addr < 0) return;
  ctx_.scenario.jump(uint64_t(addr));
}

// Both fetches advance the scenario's read position, just as the interpreter's own operand reads
// do.
uint8_t InterpreterDebugTarget::fetch_u8() { return ctx_.scenario.read_u8(); }
uint16_t InterpreterDebugTarget::fetch_u16() { return ctx_.scenario.read_u16(); }

uint16_t InterpreterDebugTarget::eval_expr() {
  auto v = gen_cali(ctx_);
  // A failed evaluation reads as 0, the same as a genuine zero result.
  return v ? *v : 0;
}

// The full page and address of every frame (low 32 bits), not the packed
// word's 8-bit page.
std::vector<DebugFrame> InterpreterDebugTarget::call_frames() {
  std::vector<DebugFrame> out;
  out.reserve(ctx_.scenario.stack.size());
  for (const CallFrame& f : ctx_.scenario.stack) {
    out.push_back(DebugFrame{uint32_t(f.page), uint32_t(f.addr), uint8_t(f.kind)});
  }
  return out;
}

std::optional<uint8_t> InterpreterDebugTarget::poke_byte(int32_t page, int32_t addr, uint8_t byte) {
  if (page < 0 || addr < 0 || !ctx_.fs) return std::nullopt;
  // The page is loaded through scenario_load_page when needed. A failed load, a negative argument
  // or a missing file system gives nullopt and writes nothing.
  PageLoad load = scenario_load_page(ctx_.scenario, *ctx_.fs, uint64_t(page));
  if (!load.bytes) return std::nullopt;
  Bytes& bytes = ctx_.scenario.pages[size_t(page)];
  // An address at or past the page's end is rejected.
  if (size_t(addr) >= bytes.size()) return std::nullopt;
  uint8_t old = bytes[size_t(addr)];
  bytes[size_t(addr)] = byte;
  // The old byte is returned so the caller can restore it later.
  return old;
}

uint16_t InterpreterDebugTarget::get_var(size_t index) {
  return index < ctx_.variables.size() ? ctx_.variables[index] : 0;
}

void InterpreterDebugTarget::set_var(size_t index, uint16_t value) {
  if (index < ctx_.variables.size()) ctx_.variables[index] = value;
}

std::string InterpreterDebugTarget::get_string(size_t index) {
  if (index >= ctx_.string_registers.size()) return {};
  const Bytes& b = ctx_.string_registers[index];
  return std::string(b.begin(), b.end());
}

void InterpreterDebugTarget::set_string(size_t index, std::string value) {
  if (index >= ctx_.string_registers.size()) return;
  ctx_.string_registers[index] = Bytes(value.begin(), value.end());
}

uint8_t InterpreterDebugTarget::text_encoding() { return uint8_t(ctx_.encoding); }

std::vector<uint32_t> InterpreterDebugTarget::palette() {
  std::vector<uint32_t> out(256, 0);
  if (!ctx_.graphics) return out;
  const auto& p = ctx_.graphics->palette;
  for (size_t i = 0; i < 256; ++i) {
    // The three bytes of each entry are packed with the first in bits 16 to 23: bytes 0x12, 0x34,
    // 0x56 give 0x123456. Without graphics, all 256 entries stay 0.
    out[i] = (uint32_t(p[3 * i]) << 16) | (uint32_t(p[3 * i + 1]) << 8) | uint32_t(p[3 * i + 2]);
  }
  return out;
}

bool InterpreterDebugTarget::quit_requested() { return ctx_.quit; }

void InterpreterDebugTarget::request_quit(int32_t code) {
  ctx_.exit_code = code;
  ctx_.quit = true;
}

}  // namespace tessel3
