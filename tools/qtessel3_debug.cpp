// The debugger path of qtessel3. stdout carries the console's output only;
// the program's own lines go to stderr. Time is real here: a sleep of the
// engine sleeps, so a game that waits for keys idles instead of spinning,
// and Ctrl-C (SIGINT) can interrupt it into the console.
#include "qtessel3_debug.h"
#include "qtessel3_realtime_host.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/config.h"
#include "core/debugger/debug_info.h"
#include "core/debugger/interrupt.h"
#include "core/debugger/scenario_debugger.h"
#include "core/game_id.h"
#include "core/gamefs.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"

namespace {

// Only an atomic store happens inside the handler; with use_global_interrupt set, the console
// reads this flag to break into the running game.
void on_sigint(int) { tessel3::global_interrupt_flag.store(1); }

void install_sigint() {
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART makes interrupted system calls that support restarting resume instead of failing
  // with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int qtessel3_debug_main(const DebugRunOptions& options) {
  auto fs = tessel3::gamefs_new(options.folder);
  tessel3::GameConfig config = tessel3::config_default();
  if (auto r = tessel3::config_load_ini(config, *fs); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
  for (const auto& w : config.warnings) std::fprintf(stderr, "%s\n", w.c_str());

  // Mode 1 is the console and 2 is DAP; with "config", any other value of config.debugger runs the
  // game with no debugger and no SIGINT handler.
  uint8_t mode = 1;  // cli
  if (options.mode == "config") mode = config.debugger;
  if (mode == 2) return qtessel3_dap_main(options);

  auto identity = tessel3::identify_game(config, *fs);
  if (!identity) {
    std::fprintf(stderr, "qtessel3: %s\n", identity.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "game: %s (game %d, generation %d)\n", identity->id ? identity->id->c_str() : "?",
               identity->game, identity->generation);

  // The folder is created before absolute() so that the default savedir, set only when the ini
  // gave none, resolves to "<out>/saves".
  std::filesystem::create_directories(options.out);
  const std::string out_abs = std::filesystem::absolute(options.out).string();
  if (!config.savedir) config.savedir = out_abs + "/saves";

  std::unique_ptr<tessel3::ScenarioDebugger> debugger;
  if (mode == 1) {
    tessel3::ConsoleState console;
    console.use_global_interrupt = true;
    // Stop before the first command.
    console.interrupt_requested->store(true);
    debugger = std::make_unique<tessel3::ScenarioDebugger>(std::move(console));
    auto info = options.debug_info.empty() ? tessel3::load_debug_info_from_game(*fs)
                                           : tessel3::load_debug_info_file(options.debug_info);
    if (info) {
      tessel3::install_debug_info(debugger->debug_state, std::move(*info));
    } else if (!options.debug_info.empty() || info.error() != "absent") {
      std::fprintf(stderr, "Cannot load debug information: %s\n", info.error().c_str());
    }
  }

  auto built = tessel3::interpreter_new(std::move(config), *identity, std::move(fs));
  if (!built) {
    std::fprintf(stderr, "qtessel3: %s\n", built.error().message.c_str());
    return 1;
  }
  tessel3::Interpreter& ctx = **built;
  ctx.debugger = std::move(debugger);
  // The handler goes in only after the interpreter is built, so a Ctrl-C before then still ends
  // the process.
  if (mode == 1) install_sigint();

  RealTimeHost host;
  // The quit event fires at run_ms on the host clock; the default of 10000 ends the run after ten
  // seconds.
  host.events.push_back({options.run_ms, tessel3::HostEvent::quit(0)});
  auto result = tessel3::interpreter_run(ctx, host);
  for (const auto& line : host.logs) std::fprintf(stderr, "log: %s\n", line.c_str());
  // Console output is flushed before the closing stderr lines so it is not left waiting in the
  // buffer.
  std::fflush(stdout);
  if (!result) {
    std::fprintf(stderr, "qtessel3: %s\n", result.error().message.c_str());
    return 1;
  }
  std::fprintf(stderr, "exit code %d after %u ms of virtual time, %llu steps\n", *result, host.clock,
               (unsigned long long)ctx.step_count);
  return 0;
}
