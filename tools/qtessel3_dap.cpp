// qtessel3's Debug Adapter Protocol mode. A reader thread turns the framed
// messages of standard input into request texts on a channel; this thread
// serves them. Before "launch" a front end with no game answers with neutral
// values; the launch builds the game, and the debugger takes over the same
// front end (the message numbers go on). The game runs once the client has
// configured it (or asked to stop at entry); afterwards requests are served
// until "disconnect" or the end of input. stdout carries frames only.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/config.h"
#include "core/debugger/dap.h"
#include "core/debugger/dap_framing.h"
#include "core/debugger/debug_info.h"
#include "core/debugger/scenario_debugger.h"
#include "core/game_id.h"
#include "core/gamefs.h"
#include "core/vorn/debug_target.h"
#include "core/vorn/vorn.h"
#include "qtessel3_debug.h"
#include "qtessel3_realtime_host.h"

namespace {

using tessel3::DapFrontend;
using tessel3::DapJson;
using tessel3::DapPayload;

// The end of the client's input is a quit request from the host: an
// abandoned adapter never lingers.
class DapHost final : public RealTimeHost {
 public:
  const DapFrontend* frontend = nullptr;
  tessel3::HostEvent poll_event(tessel3::Graphics& g, tessel3::SoundManager& s, tessel3::MsgSkip& m) override {
    if (frontend && frontend->disconnected) return tessel3::HostEvent::quit(0);
    return FakeHost::poll_event(g, s, m);
  }
};

// The next payload, waiting without limit; the end of input (or a channel
// without senders) gives the end marker and marks the front end.
DapPayload wait_payload(DapFrontend& f) {
  DapPayload p = tessel3::dap_next_payload(f);
  if (p.kind == DapPayload::Kind::Text) return p;
  if (p.kind == DapPayload::Kind::End || f.disconnected) {
    f.disconnected = true;
    return {DapPayload::Kind::End, {}};
  }
  tessel3::DapReceived r = f.requests.receive();
  if (r.status == tessel3::DapReceiveStatus::Message && r.message) return {DapPayload::Kind::Text, std::move(*r.message)};
  f.disconnected = true;
  return {DapPayload::Kind::End, {}};
}

// The request when the text is a "launch" request.
std::optional<DapJson> as_launch(const std::string& text) {
  if (!tessel3::dap_payload_is_valid_json(text)) return std::nullopt;
  DapJson v = DapJson::parse(text, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  auto type = v.find("type");
  auto command = v.find("command");
  if (type == v.end() || command == v.end() || !type->is_string() || !command->is_string()) return std::nullopt;
  if (type->get<std::string>() != "request" || command->get<std::string>() != "launch") return std::nullopt;
  return v;
}

const DapJson& launch_args(const DapJson& request) {
  static const DapJson empty = DapJson::object();
  auto it = request.find("arguments");
  return it != request.end() && it->is_object() ? *it : empty;
}

std::optional<std::string> string_arg(const DapJson& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct Game {
  std::unique_ptr<tessel3::Interpreter> ctx;
  std::optional<tessel3::DebugInfo> info;
};

std::expected<Game, std::string> open_game(const DapJson& args, const DebugRunOptions& options) {
  const std::string folder = string_arg(args, "gameFolder").value_or(options.folder);
  if (folder.empty()) return std::unexpected("no game folder given");
  if (!std::filesystem::is_directory(folder)) return std::unexpected("not a folder: " + folder);
  auto fs = tessel3::gamefs_new(folder);
  tessel3::GameConfig config = tessel3::config_default();
  config.game_dir = folder;
  if (auto r = tessel3::config_load_ini(config, *fs); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
  for (const auto& w : config.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  auto identity = tessel3::identify_game(config, *fs);
  if (!identity) return std::unexpected(identity.error());
  std::fprintf(stderr, "game: %s (game %d, generation %d)\n", identity->id ? identity->id->c_str() : "?",
               identity->game, identity->generation);

  std::error_code ec;
  std::filesystem::create_directories(options.out, ec);
  const std::string out_abs = std::filesystem::absolute(options.out, ec).string();
  if (!config.savedir) config.savedir = out_abs + "/saves";

  Game game;
  const std::string info_path = string_arg(args, "debugInfo").value_or(options.debug_info);
  auto info = info_path.empty() ? tessel3::load_debug_info_from_game(*fs) : tessel3::load_debug_info_file(info_path);
  if (info) game.info = std::move(*info);
  else std::fprintf(stderr, "Cannot load debug information: %s\n", info.error().c_str());

  auto built = tessel3::interpreter_new(std::move(config), *identity, std::move(fs));
  if (!built) return std::unexpected(built.error().message);
  game.ctx = std::move(*built);
  return game;
}

std::optional<uint32_t> run_ms_arg(const DapJson& args) {
  auto it = args.find("runMs");
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) return uint32_t(std::min<uint64_t>(it->get<uint64_t>(), UINT32_MAX));
  if (it->is_number_integer() && it->get<int64_t>() >= 0)
    return uint32_t(std::min<int64_t>(it->get<int64_t>(), int64_t(UINT32_MAX)));
  return std::nullopt;
}

// Runs the launched game under the debugger; the exit status.
int run_game(DapFrontend frontend, Game game, const std::string& launch_text, const DapJson& args) {
  tessel3::Interpreter& ctx = *game.ctx;
  auto owned = std::make_unique<tessel3::ScenarioDebugger>(std::move(frontend));
  tessel3::ScenarioDebugger& d = *owned;
  if (game.info) tessel3::install_debug_info(d.debug_state, std::move(*game.info));
  DapFrontend& f = *d.dap();
  // The launch is answered by the debugger, now that it has the symbols.
  f.backlog.push_front(launch_text);
  ctx.debugger = std::move(owned);

  DapHost host;
  host.frontend = &f;
  host.deadline_ms = UINT32_MAX;
  if (auto ms = run_ms_arg(args)) host.events.push_back({*ms, tessel3::HostEvent::quit(0)});
  const bool no_debug = args.contains("noDebug") && args["noDebug"].is_boolean() && args["noDebug"].get<bool>();

  auto poll = [&] { tessel3::with_debugger(ctx, host, [](tessel3::Debugger& dd, tessel3::DebugTarget& t) { dd.poll(t); }); };
  bool refused = false;
  for (;;) {
    poll();
    if (!no_debug && !d.debug_state.symbols_loaded) {
      refused = true;
      break;
    }
    if (f.configured || tessel3::step_mode_is<tessel3::step::StopOnEntry>(d.debug_state.step_mode) ||
        f.disconnected || f.disconnect_requested || ctx.quit)
      break;
    DapPayload p = wait_payload(f);
    if (p.kind != DapPayload::Kind::Text) break;
    f.backlog.push_back(std::move(p.text));
  }

  bool failed = refused;
  if (!refused) {
    auto result = tessel3::interpreter_run(ctx, host);
    if (!result) {
      failed = true;
      std::fprintf(stderr, "qtessel3: %s\n", result.error().message.c_str());
      // Stop for inspection before the end is announced.
      d.debug_state.step_mode = tessel3::step::Exception{result.error().message};
      tessel3::with_debugger(ctx, host, [&](tessel3::Debugger&, tessel3::DebugTarget& t) {
        tessel3::dap_stopped(f, d.debug_state, t, 0, {});
      });
    } else {
      std::fprintf(stderr, "exit code %d after %u ms, %llu steps\n", *result, host.clock,
                   (unsigned long long)ctx.step_count);
    }
    // Once only: the run has usually sent it already.
    tessel3::dap_send_terminated(f);
  }
  for (const auto& line : host.logs) std::fprintf(stderr, "log: %s\n", line.c_str());

  while (!f.disconnect_requested && !f.disconnected) {
    DapPayload p = wait_payload(f);
    if (p.kind != DapPayload::Kind::Text) break;
    tessel3::with_debugger(ctx, host, [&](tessel3::Debugger&, tessel3::DebugTarget& t) {
      tessel3::dap_handle_payload(f, d.debug_state, t, p.text);
    });
  }
  return failed ? 1 : 0;
}

int serve(DapFrontend& frontend, const DebugRunOptions& options) {
  tessel3::DebugState no_game;
  tessel3::NullDebugTarget nothing;
  for (;;) {
    DapPayload p = wait_payload(frontend);
    if (p.kind != DapPayload::Kind::Text) return 0;
    if (auto launch = as_launch(p.text)) {
      const DapJson& args = launch_args(*launch);
      auto game = open_game(args, options);
      if (!game) {
        DapJson r = tessel3::dap_response(*launch);
        r["success"] = false;
        r["message"] = "tessel3: Cannot open game: " + game.error();
        tessel3::dap_send_message(frontend, std::move(r));
        continue;
      }
      return run_game(std::move(frontend), std::move(*game), p.text, args);
    }
    tessel3::dap_handle_payload(frontend, no_game, nothing, p.text);
    if (frontend.disconnect_requested) return 0;
  }
}

}  // namespace

int qtessel3_dap_main(const DebugRunOptions& options) {
  // A client that closes its end must not kill us with SIGPIPE: writes fail
  // instead, and failed writes are dropped.
  signal(SIGPIPE, SIG_IGN);
  tessel3::DapChannel channel = tessel3::dap_channel();
  tessel3::DapStreamReader reader(0, channel.sender);
  channel.sender.reset();
  if (!reader.start()) {
    std::fprintf(stderr, "qtessel3: cannot start the request reader\n");
    return 1;
  }
  int status = 0;
  {
    DapFrontend frontend;
    frontend.requests = std::move(channel.receiver);
    status = serve(frontend, options);
  }
  reader.stop();
  std::fflush(stdout);
  return status;
}
