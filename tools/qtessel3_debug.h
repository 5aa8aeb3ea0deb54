// qtessel3's debugger modes: the interpreter built directly over a scripted
// host, with the debugger attached. Kept apart from the program's ordinary
// path, which never carries a debugger.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/fake_host.h"

struct DebugRunOptions {
  std::string folder;
  std::string mode;        // "cli", "dap" or "config"
  std::string debug_info;  // empty: "tessel3-debug.json" of the game folder
  std::string out = "qtessel3-out";
  uint32_t run_ms = 10000;
};

// Runs the game; the process exit status.
int qtessel3_debug_main(const DebugRunOptions& options);

// The debugger modes' host: time is real here. A sleep of the engine sleeps,
// so a game that waits for keys idles instead of spinning.
class RealTimeHost : public fixtures::FakeHost {
 public:
  void sleep_ms(uint32_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    FakeHost::sleep_ms(ms);
    // The records of a long session are of no use here.
    sleeps.clear();
    presents.clear();
  }
};

// The Debug Adapter Protocol mode: requests on standard input, frames on
// standard output, the program's own lines on standard error.
int qtessel3_dap_main(const DebugRunOptions& options);
