// qtessel3: the developer program. It runs a game folder headless in virtual
// time: identifies the game, builds the interpreter, runs the scenario with
// scripted input, and writes every changed frame as PNG plus the text the
// game printed, and on request the engine-state document. A game that ends by
// itself is followed by the game it chains to (a mini-game and back), on the
// same virtual clock, until the time limit. The plug-in boundary is not built
// yet, so the engine is linked in directly; the plug-in library is only
// loaded to check it loads.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/game_id.h"
#include "core/gamefs.h"
#include "core/graphics/graphics.h"
#include "core/graphics/render.h"
#include "core/rune/mixer.h"
#include "core/rune/sound_manager.h"
#include "core/vorn/engine_state.h"
#include "core/vorn/game_chain.h"
#include "core/vorn/menu.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/png_writer.h"
#include "qtessel3_debug.h"

namespace {

constexpr uint32_t kAudioRate = 48000;

// The scripted host, also pulling the mixer as virtual time passes: every
// poll and sleep pulls the frames due up to the clock, in 10 ms blocks.
class AudioHost final : public fixtures::FakeHost {
 public:
  tessel3::SharedMixer mixer;
  std::vector<int16_t> samples;

  void pump() {
    if (!mixer) return;
    const uint64_t due = uint64_t(clock) * kAudioRate / 1000;
    while (pulled_ < due) {
      const size_t n = size_t(std::min<uint64_t>(due - pulled_, kAudioRate / 100));
      const size_t at = samples.size();
      samples.resize(at + 2 * n);
      tessel3::mixer_pull(mixer, samples.data() + at, n);
      pulled_ += n;
    }
  }
  void sleep_ms(uint32_t ms) override {
    FakeHost::sleep_ms(ms);
    pump();
  }
  tessel3::HostEvent poll_event(tessel3::Graphics& g, tessel3::SoundManager& s, tessel3::MsgSkip& m) override {
    pump();
    return FakeHost::poll_event(g, s, m);
  }

 private:
  uint64_t pulled_ = 0;
};

bool write_wav(const std::string& path, const std::vector<int16_t>& s, uint32_t rate) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const uint32_t bytes = uint32_t(s.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  u32(36 + bytes);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(bytes);
  for (int16_t v : s) u16(uint16_t(v));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

void usage() {
  std::fprintf(stderr,
               "usage: qtessel3 [options] GAME_FOLDER\n"
               "  --out DIR        write frames (PNG) and the text log here (default: qtessel3-out)\n"
               "  --ms N           virtual milliseconds to run before stopping (default 10000)\n"
               "  --press T:KEY    press KEY at virtual time T ms; KEY is up, down, left, right,\n"
               "                   return, space or click, or key bits as a number (0x70 holds\n"
               "                   three keys together) (repeatable)\n"
               "  --max-frames N   stop writing frames after N (default 100)\n"
               "  --state FILE     write the engine-state document (JSON) after the run\n"
               "  --audio          pull the mixer in step with virtual time into audio.wav (48 kHz)\n"
               "  --plugin PATH    plug-in library to load (default: the built one)\n"
               "  --debugger MODE  none (default), cli (the line console on this terminal), dap\n"
               "                   (Debug Adapter Protocol on stdin/stdout), or config (the\n"
               "                   \"debugger\" key of tessel3.ini)\n"
               "  --dap            the same as --debugger dap; the game folder may come from the\n"
               "                   launch request (\"gameFolder\") instead\n"
               "  --debug-info F   debug information file (default: tessel3-debug.json of the game)\n");
}

bool parse_press(const std::string& arg, uint32_t& at, uint32_t& bits) {
  size_t colon = arg.find(':');
  if (colon == std::string::npos) return false;
  at = uint32_t(std::strtoul(arg.substr(0, colon).c_str(), nullptr, 10));
  std::string key = arg.substr(colon + 1);
  struct {
    const char* name;
    uint32_t bits;
  } keys[] = {{"up", tessel3::kMenuKeyUp},         {"down", tessel3::kMenuKeyDown},
              {"left", tessel3::kMenuKeyLeft},     {"right", tessel3::kMenuKeyRight},
              {"return", tessel3::kMenuKeyReturn}, {"space", tessel3::kMenuKeySpace},
              {"click", tessel3::kKeyLeftButton}};
  for (auto& k : keys)
    if (key == k.name) {
      bits = k.bits;
      return true;
    }
  // Raw key bits, decimal or 0x hexadecimal, for keys held together.
  if (key.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(key.c_str(), &end, 0);
  if (*end != '\0' || v == 0 || v > 0xFFFFFFFFul) return false;
  bits = uint32_t(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = TESSEL_PLUGIN_PATH;
  std::string folder, out = "qtessel3-out", state_file;
  uint32_t run_ms = 10000;
  size_t max_frames = 100;
  bool audio = false;
  std::vector<std::pair<uint32_t, uint32_t>> presses;
  std::string debugger_mode = "none", debug_info;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--plugin") plugin = next();
    else if (a == "--out") out = next();
    else if (a == "--state") state_file = next();
    else if (a == "--ms") run_ms = uint32_t(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "--audio") audio = true;
    else if (a == "--max-frames") max_frames = size_t(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "--debugger") debugger_mode = next();
    else if (a == "--dap") debugger_mode = "dap";
    else if (a == "--debug-info") debug_info = next();
    else if (a == "--press") {
      uint32_t at = 0, bits = 0;
      if (!parse_press(next(), at, bits)) {
        usage();
        return 2;
      }
      presses.emplace_back(at, bits);
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      usage();
      return 2;
    } else folder = a;
  }
  if (debugger_mode != "none" && debugger_mode != "cli" && debugger_mode != "config" && debugger_mode != "dap") {
    usage();
    return 2;
  }
  if (debugger_mode == "dap") {
    DebugRunOptions options;
    options.folder = folder;
    options.mode = debugger_mode;
    options.debug_info = debug_info;
    options.out = out;
    return qtessel3_dap_main(options);
  }
  if (folder.empty()) {
    usage();
    return 2;
  }
  if (debugger_mode != "none") {
    DebugRunOptions options;
    options.folder = folder;
    options.mode = debugger_mode;
    options.debug_info = debug_info;
    options.out = out;
    options.run_ms = run_ms;
    return qtessel3_debug_main(options);
  }

  if (void* lib = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    std::printf("plug-in loads: %s\n", plugin.c_str());
    dlclose(lib);
  } else {
    std::fprintf(stderr, "qtessel3: cannot load plug-in: %s\n", dlerror());
    return 1;
  }

  auto fs = tessel3::gamefs_new(folder);
  tessel3::GameConfig config = tessel3::config_default();
  config.game_dir = folder;
  if (auto r = tessel3::config_load_ini(config, *fs); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
  for (const auto& w : config.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  auto identity = tessel3::identify_game(config, *fs);
  if (!identity) {
    std::fprintf(stderr, "qtessel3: %s\n", identity.error().c_str());
    return 1;
  }
  std::printf("game: %s (game %d, generation %d, %s)\n", identity->id ? identity->id->c_str() : "?",
              identity->game, identity->generation, identity->title ? identity->title->c_str() : "");

  // Saves go to a folder of their own beside the frames, never into the game.
  std::filesystem::create_directories(out);
  std::string out_abs = std::filesystem::absolute(out).string();
  if (!config.savedir) config.savedir = out_abs + "/saves";

  // The game the player started; a chained game returns here.
  const tessel3::GameConfig base_config = tessel3::config_clone(config);
  const tessel3::GameIdentity base_identity = *identity;

  AudioHost host;
  for (auto& [at, bits] : presses) {
    host.keys.emplace_back(at, bits);
    host.keys.emplace_back(at + 50, 0);
  }
  host.events.push_back({run_ms, tessel3::HostEvent::quit(0)});
  size_t frames = 0;
  uint64_t last_hash = 0;
  std::vector<uint8_t> rgba;
  tessel3::Interpreter* current = nullptr;
  host.on_present = [&](fixtures::FakeHost& h) {
    if (frames >= max_frames || !current || !current->graphics) return;
    tessel3::Graphics& g = *current->graphics;
    rgba.assign(size_t(g.screen_width) * size_t(g.screen_height) * 4, 0);
    auto size = tessel3::render_frame_rgba(g, rgba);
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t b : rgba) hash = (hash ^ b) * 1099511628211ull;
    if (frames > 0 && hash == last_hash) return;
    last_hash = hash;
    char name[64];
    std::snprintf(name, sizeof name, "/frame-%04zu-%06ums.png", ++frames, h.clock);
    fixtures::write_png_rgba(out_abs + name, rgba, uint32_t(size.width), uint32_t(size.height));
  };

  auto write_logs = [&] {
    if (audio) {
      host.pump();
      size_t loud = 0;
      for (int16_t v : host.samples) loud += v != 0;
      if (write_wav(out_abs + "/audio.wav", host.samples, kAudioRate))
        std::printf("audio written: %zu frames, %zu non-zero samples to %s/audio.wav\n", host.samples.size() / 2,
                    loud, out_abs.c_str());
      else
        std::fprintf(stderr, "qtessel3: cannot write audio.wav\n");
    }
    std::FILE* log = std::fopen((out_abs + "/text.log").c_str(), "wb");
    for (const auto& line : host.logs) {
      std::printf("log: %s\n", line.c_str());
      if (log) std::fprintf(log, "%s\n", line.c_str());
    }
    if (log) std::fclose(log);
    std::printf("frames written: %zu to %s\n", frames, out_abs.c_str());
  };

  tessel3::GameIdentity run_identity = *identity;
  std::unique_ptr<tessel3::GameFs> run_fs = std::move(fs);
  int status = 0;
  for (;;) {
    auto built = tessel3::interpreter_new(tessel3::config_clone(config), run_identity, std::move(run_fs));
    if (!built) {
      write_logs();
      std::fprintf(stderr, "qtessel3: %s\n", built.error().message.c_str());
      return 1;
    }
    tessel3::Interpreter& ctx = **built;
    current = &ctx;
    if (audio) {
      host.pump();
      ctx.sound->set_output_rate(kAudioRate);
      host.mixer = ctx.sound->mixer();
    }
    const uint32_t started = host.clock;
    auto result = tessel3::interpreter_run(ctx, host);
    current = nullptr;
    host.pump();
    host.mixer = nullptr;
    if (!state_file.empty()) {
      // The last run's document is what stays in the file.
      std::string text = tessel3::engine_state_json(ctx).dump(-1, ' ', false,
                                                              nlohmann::ordered_json::error_handler_t::replace);
      if (std::FILE* f = std::fopen(state_file.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
      } else {
        std::fprintf(stderr, "qtessel3: cannot write %s\n", state_file.c_str());
        status = 1;
      }
    }
    if (!result) {
      write_logs();
      std::fprintf(stderr, "qtessel3: %s\n", result.error().message.c_str());
      return 1;
    }
    std::printf("exit code %d after %u ms of virtual time, %llu steps\n", *result, host.clock,
                (unsigned long long)ctx.step_count);

    // The time limit (or the host's safety net) stopped this run: done.
    if (host.clock >= run_ms || host.clock >= host.deadline_ms) break;
    // A game that ends at once on every run would otherwise chain forever
    // without the clock moving; give each such run a frame of time.
    if (host.clock == started) host.sleep_ms(16);
    if (host.clock >= run_ms) break;

    if (*result == -2) {
      // A restart: the same game again from the start.
    } else {
      tessel3::ChainOutcome next = tessel3::next_game_after_exit(base_config, base_identity, run_identity, *result);
      if (next.kind == tessel3::ChainOutcome::Kind::None) break;
      if (next.kind == tessel3::ChainOutcome::Kind::MinigameMissing) {
        std::printf("%s\n", tessel3::kMinigameMissingNotice);
        config = tessel3::config_clone(base_config);
        run_identity = base_identity;
      } else {
        config = std::move(next.config);
        run_identity = std::move(next.identity);
      }
      std::printf("chain: %s (game %d)\n", run_identity.id ? run_identity.id->c_str() : "?", run_identity.game);
    }
    run_fs = tessel3::gamefs_new(config.game_dir);
  }
  write_logs();
  return status;
}
