// The interpreter as the debugger's target, and the rule for calling a
// debugger hook: the debugger state is taken out of the context for the
// call (so the hook sees a context without a debugger, and log lines and
// warnings go to the host) and put back afterwards; a debugger installed
// meanwhile is dropped.
#pragma once

#include <utility>

#include "core/vorn/vorn.h"

namespace tessel3 {

class InterpreterDebugTarget final : public DebugTarget {
 public:
  InterpreterDebugTarget(Interpreter& ctx, EngineHost& host) : ctx_(ctx), host_(host) {}
  Interpreter& interpreter() { return ctx_; }
  EngineHost& host() { return host_; }

  uint32_t page() override;
  uint32_t cmd_addr() override;
  uint64_t step_count() override { return ctx_.step_count; }
  uint32_t pc() override;
  void set_pc(int32_t addr) override;
  uint8_t fetch_u8() override;
  uint16_t fetch_u16() override;
  uint16_t eval_expr() override;
  std::vector<DebugFrame> call_frames() override;
  // Loads a missing page without arming breakpoints: the caller plants what
  // it needs.
  std::optional<uint8_t> poke_byte(int32_t page, int32_t addr, uint8_t byte) override;
  uint16_t get_var(size_t index) override;
  void set_var(size_t index, uint16_t value) override;
  std::string get_string(size_t index) override;
  void set_string(size_t index, std::string value) override;
  uint8_t text_encoding() override;
  std::vector<uint32_t> palette() override;
  bool quit_requested() override;
  void request_quit(int32_t code) override;

 private:
  Interpreter& ctx_;
  EngineHost& host_;
};

template <class F>
auto with_debugger(Interpreter& ctx, EngineHost& host, F&& f) {
  std::unique_ptr<Debugger> d = std::move(ctx.debugger);
  ctx.debugger.reset();
  InterpreterDebugTarget target(ctx, host);
  struct Restore {
    Interpreter& ctx;
    std::unique_ptr<Debugger>& d;
    ~Restore() { ctx.debugger = std::move(d); }
  } restore{ctx, d};
  return std::forward<F>(f)(*d, static_cast<DebugTarget&>(target));
}

}  // namespace tessel3
