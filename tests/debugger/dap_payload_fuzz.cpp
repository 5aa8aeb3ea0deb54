// Any bytes as request payloads while the debug game is stopped: every text
// gets at most one response plus one event, written as well-formed frames.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/debugger/dap.h"
#include "debug_support.h"

namespace {

class Keep final : public tessel3::DapWriter {
 public:
  std::string bytes;
  bool write(std::string_view b) override {
    bytes.append(b);
    return true;
  }
  bool flush() override { return true; }
};

// The number of frames; aborts on any byte outside a well-formed frame.
size_t count_frames(const std::string& bytes) {
  size_t at = 0, n = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find("\r\n\r\n", at);
    if (end == std::string::npos || bytes.compare(at, 16, "Content-Length: ") != 0) std::abort();
    const size_t len = std::stoul(bytes.substr(at + 16, end - at - 16));
    if (end + 4 + len > bytes.size()) std::abort();
    if (!nlohmann::json::accept(bytes.substr(end + 4, len))) std::abort();
    at = end + 4 + len;
    ++n;
  }
  return n;
}

dbgtest::World& world() {
  static dbgtest::World w(3, false);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dbgtest::World& w = world();
  auto t = w.target();
  static tessel3::DapFrontend fe = [] {
    tessel3::DapFrontend f;
    f.writer = std::make_unique<Keep>();
    return f;
  }();
  Keep& out = static_cast<Keep&>(*fe.writer);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each line is one payload; a few canned requests give the fuzzer a start.
  int n = 0;
  while (!text.empty() && n++ < 16) {
    const size_t nl = text.find('\n');
    std::string_view one = text.substr(0, nl);
    out.bytes.clear();
    tessel3::dap_handle_payload(fe, w.state(), t, one);
    if (count_frames(out.bytes) > 2) std::abort();
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  fe.source_folder.clear();
  w.state().clear_page_breakpoints(t, 0);
  w.state().clear_page_breakpoints(t, 1);
  w.state().breakpoints.clear();
  w.state().step_mode = tessel3::step::Run{};
  w.ctx->quit = false;
  return 0;
}
