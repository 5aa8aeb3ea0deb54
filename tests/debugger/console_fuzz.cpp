// Any bytes as console lines at a stop of the debug game: every command must
// answer with text or resume, never touch memory outside the scenario.
#include <cstdint>
#include <memory>

#include "debug_support.h"

namespace {

dbgtest::World& world() {
  static dbgtest::World w(3, true, {});
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dbgtest::World& w = world();
  auto t = w.target();
  dbgtest::StringWriter out;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int lines = 0;
  while (!text.empty() && lines++ < 32) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    tessel3::cli_run_line(*w.debugger->console(), w.state(), t, out, line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  // Keep the state bounded between inputs.
  w.state().clear_page_breakpoints(t, 0);
  w.state().clear_page_breakpoints(t, 1);
  w.state().breakpoints.clear();
  w.ctx->quit = false;
  return 0;
}
