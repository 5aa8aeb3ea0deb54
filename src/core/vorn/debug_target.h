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
