// qtessel3's debugger modes: the interpreter built directly over a scripted
// host, with the debugger attached. Kept apart from the program's ordinary
// path, which only loads the plug-in and never carries a debugger.
#pragma once

#include <cstdint>
#include <string>

struct DebugRunOptions {
  std::string folder;
  std::string mode;        // "cli", "dap" or "config"
  std::string debug_info;  // empty: "tessel3-debug.json" of the game folder
  std::string out = "qtessel3-out";
  uint32_t run_ms = 10000;
};

// Runs the game; the process exit status.
int qtessel3_debug_main(const DebugRunOptions& options);

// The Debug Adapter Protocol mode: requests on standard input, frames on
// standard output, the program's own lines on standard error.
int qtessel3_dap_main(const DebugRunOptions& options);
