// Shared helpers of the runtime I/O tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/fake_engine/fake_engine.h"
#include "host/runtime/runtime.h"

namespace io_test {

// Runs f on the inner shared state while holding the runtime's mutex and returns whatever f
// returns, so tests can read and set fields without racing the worker.
template <class F>
auto locked(QVTessel3Runtime* rt, F f) {
  std::lock_guard lock(rt->shared->mutex);
  return f(rt->shared->inner);
}

// Collects (level, text) pairs from the log callback; snapshot copies them under the lock so a
// test can read while the worker still logs.
struct LogSink {
  std::mutex mutex;
  std::vector<std::pair<int32_t, std::string>> lines;
  std::vector<std::pair<int32_t, std::string>> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};
// Matches the log callback shape; user must point at a LogSink.
inline void sink_log(void* user, int32_t level, const char* text) {
  auto* s = static_cast<LogSink*>(user);
  std::lock_guard lock(s->mutex);
  s->lines.emplace_back(level, text);
}

}  // namespace io_test
