// qtessel3: the developer program. It runs a game folder headless through
// the engine runtime in virtual time: creates an instance (save and cache
// folders in its output folder), starts it, grants time in 1/60 s steps,
// presses the scripted keys, and writes a PNG for every new frame, the text
// the game printed, and on request the mixed audio and the engine-state
// document. The worker follows a game that ends by itself to the game it
// chains to (a mini-game and back) on the same virtual clock, until the time
// limit. The debugger modes have their own path (qtessel3_debug.cpp).
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <qvtessel3.h>

#include "core/vorn/host.h"
#include "core/vorn/menu.h"
#include "fixtures/png_writer.h"
#include "host/runtime/create.h"
#include "host/runtime/engine.h"
#include "host/runtime/runtime.h"
#include "qtessel3_debug.h"

namespace {

constexpr uint32_t kAudioRate = 48000;

// The engine of every run, wrapped so that the program can say what the
// worker does: which game a chained run builds, and how each run ended.
struct RunReport {
  int builds = 0;
  int32_t last_code = 0;
};

class ReportingEngine final : public tessel3::RunEngine {
 public:
  ReportingEngine(std::unique_ptr<tessel3::RunEngine> inner, std::shared_ptr<RunReport> report)
      : inner_(std::move(inner)), report_(std::move(report)) {}

  tessel3::RunResult run(tessel3::EngineHost& host) override {
    tessel3::RunResult r = inner_->run(host);
    if (r) {
      report_->last_code = *r;
      std::printf("exit code %d after %u ms of virtual time, %llu steps\n", *r, host.now_ms(),
                  (unsigned long long)inner_->status().engine_steps);
    }
    return r;
  }
  void set_safepoint(tessel3::EngineSafepoint hook) override { inner_->set_safepoint(std::move(hook)); }
  std::vector<std::string> take_warnings() override { return inner_->take_warnings(); }
  nlohmann::ordered_json state_document() override { return inner_->state_document(); }
  bool save_read_messages() override { return inner_->save_read_messages(); }
  tessel3::EngineStatus status() override { return inner_->status(); }
  const tessel3::GameIdentity& identity() const override { return inner_->identity(); }
  std::string text_history() override { return inner_->text_history(); }
  void present(tessel3::EngineHost& host) override { inner_->present(host); }
  bool skip_active() override { return inner_->skip_active(); }
  void set_skip_active(bool on) override { inner_->set_skip_active(on); }
  void set_read_tracking(bool on, bool mark_current) override { inner_->set_read_tracking(on, mark_current); }
  bool scanline() override { return inner_->scanline(); }
  bool set_scanline(bool on) override { return inner_->set_scanline(on); }
  bool antialias() override { return inner_->antialias(); }
  void set_antialias(bool on) override { inner_->set_antialias(on); }
  void set_bgm_device(uint8_t device) override { inner_->set_bgm_device(device); }
  bool pointer_warp() override { return inner_->pointer_warp(); }
  void set_pointer_warp(bool on) override { inner_->set_pointer_warp(on); }
  bool text_wait() override { return inner_->text_wait(); }
  void set_text_wait(bool on) override { inner_->set_text_wait(on); }
  uint8_t text_hook_mode() override { return inner_->text_hook_mode(); }
  void set_text_hook_mode(uint8_t mode) override { inner_->set_text_hook_mode(mode); }
  std::expected<void, std::string> set_font(const std::optional<std::string>& path) override {
    return inner_->set_font(path);
  }
  void set_speed_percent(uint16_t percent) override { inner_->set_speed_percent(percent); }
  void set_layout_store(std::shared_ptr<tessel3::TextLayoutStore> store) override {
    inner_->set_layout_store(std::move(store));
  }
  void set_output_rate(uint32_t rate) override { inner_->set_output_rate(rate); }
  bool set_synth_source(tessel3::SoftSynthSource source) override { return inner_->set_synth_source(std::move(source)); }
  bool playlist_empty() override { return inner_->playlist_empty(); }
  void set_music_device(uint8_t device) override { inner_->set_music_device(device); }
  tessel3::MixerRef mixer() override { return inner_->mixer(); }

 private:
  std::unique_ptr<tessel3::RunEngine> inner_;
  std::shared_ptr<RunReport> report_;
};

tessel3::EngineFactory reporting_factory() {
  auto report = std::make_shared<RunReport>();
  return [report, real = tessel3::interpreter_engine_factory()](tessel3::GameConfig options,
                                                                tessel3::GameIdentity identity,
                                                                std::unique_ptr<tessel3::GameFs> fs)
             -> std::expected<std::unique_ptr<tessel3::RunEngine>, std::string> {
    // Every build after the first follows an exit: a restart (-2) runs the
    // same game again, any other code a chained game.
    if (report->builds++ > 0 && report->last_code != -2)
      std::printf("chain: %s (game %d)\n", identity.id ? identity.id->c_str() : "?", identity.game);
    auto built = real(std::move(options), std::move(identity), std::move(fs));
    if (!built) return std::unexpected(built.error());
    return std::unique_ptr<tessel3::RunEngine>(new ReportingEngine(std::move(*built), report));
  };
}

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

  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // Saves and the runtime's own files go to folders beside the frames,
  // never into the game.
  std::filesystem::create_directories(out);
  const std::string out_abs = std::filesystem::absolute(out).string();
  const std::string save_root = out_abs + "/saves";
  const std::string cache_root = out_abs + "/cache";

  struct TextLog {
    std::mutex mutex;
    std::vector<std::string> lines;
  } text_log;
  // Level 0 is the game's own text, kept for text.log; the runtime's notices,
  // warnings and errors are shown as they come.
  auto on_log = [](void* user, int32_t level, const char* text) {
    auto* log = static_cast<TextLog*>(user);
    if (level == 0) {
      std::lock_guard lock(log->mutex);
      log->lines.emplace_back(text);
    } else {
      std::printf("%s\n", text);
    }
  };

  QVTessel3Config record{};
  record.game_root = folder.c_str();
  record.save_root = save_root.c_str();
  record.cache_root = cache_root.c_str();
  record.sample_rate = int32_t(kAudioRate);
  record.scanline = -1;
  record.antialias = -1;
  record.bgm_device = -1;
  record.texthook_mode = 3;
  tessel3::RuntimeDeps deps;
  deps.engine_factory = reporting_factory();
  tessel3::RuntimeHandle rt = tessel3::runtime_create(&record, on_log, &text_log, std::move(deps));
  if (!rt) {
    std::fprintf(stderr, "qtessel3: %s\n", qvtessel3_last_error(nullptr));
    return 1;
  }
  const tessel3::GameIdentity& identity = rt->config.identity;
  std::printf("game: %s (game %d, generation %d, %s)\n", identity.id ? identity.id->c_str() : "?", identity.game,
              identity.generation, identity.title ? identity.title->c_str() : "");

  // Each press holds its keys for 50 ms. The down state is sent again before
  // every step of the hold: the worker lets go of every key when a game ends,
  // and a key still held must reach the game that follows (a chained
  // mini-game reading keys at once). Sending a held key again is no new press.
  struct Press {
    uint32_t at;
    uint32_t bits;
    bool released = false;
  };
  std::vector<Press> held;
  for (auto& [at, bits] : presses) held.push_back({at, bits});
  uint32_t clock = 0;
  auto apply_keys = [&] {
    for (Press& p : held) {
      if (p.released || clock < p.at) continue;
      if (clock < p.at + 50) {
        qvtessel3_set_key(rt.get(), p.bits, 1);
      } else {
        qvtessel3_set_key(rt.get(), p.bits, 0);
        p.released = true;
      }
    }
  };

  size_t frames = 0;
  uint64_t seen_generation = 0;
  auto write_new_frame = [&] {
    QVTessel3Status st{};
    qvtessel3_get_status(rt.get(), &st);
    if (frames >= max_frames || st.frame_generation == seen_generation) return;
    seen_generation = st.frame_generation;
    int32_t w = 0, h = 0, stride = 0;
    const uint8_t* px = qvtessel3_frame_pixels(rt.get(), &w, &h, &stride);
    if (!px || w <= 0 || h <= 0) return;
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(rgba.data() + size_t(y) * size_t(w) * 4, px + size_t(y) * size_t(stride), size_t(w) * 4);
    char name[64];
    std::snprintf(name, sizeof name, "/frame-%04zu-%06ums.png", ++frames, clock);
    fixtures::write_png_rgba(out_abs + name, rgba, uint32_t(w), uint32_t(h));
  };

  std::vector<int16_t> samples;
  uint64_t pulled = 0;
  auto pull_audio = [&] {
    if (!audio) return;
    const uint64_t due = uint64_t(clock) * kAudioRate / 1000;
    while (pulled < due) {
      const size_t n = size_t(std::min<uint64_t>(due - pulled, kAudioRate / 100));
      const size_t at = samples.size();
      samples.resize(at + 2 * n);
      qvtessel3_render_audio(rt.get(), samples.data() + at, int32_t(n));
      pulled += n;
    }
  };

  apply_keys();
  int status = 0;
  if (qvtessel3_start(rt.get()) != 0) {
    std::fprintf(stderr, "qtessel3: %s\n", qvtessel3_last_error(nullptr));
    return 1;
  }
  write_new_frame();
  constexpr double kStep = 1.0 / 60.0;
  double carry = 0.0;
  while (clock < run_ms) {
    // The runtime grants whole milliseconds and carries the fraction; the
    // program keeps the same count for its clock.
    const uint64_t ms = tessel3::step_milliseconds(kStep, carry);
    const int32_t r = qvtessel3_step(rt.get(), kStep);
    clock += uint32_t(ms);
    pull_audio();
    write_new_frame();
    if (r == 0) break;
    if (r < 0) {
      std::fprintf(stderr, "qtessel3: %s\n", qvtessel3_last_error(rt.get()));
      status = 1;
      break;
    }
    apply_keys();
  }
  qvtessel3_stop(rt.get());
  write_new_frame();

  if (!state_file.empty()) {
    // The document of the last run the worker ended.
    std::optional<nlohmann::ordered_json> doc;
    {
      std::lock_guard lock(rt->shared->mutex);
      doc = rt->shared->inner.state_doc ? rt->shared->inner.state_doc : rt->shared->inner.fault_doc;
    }
    std::FILE* f = doc ? std::fopen(state_file.c_str(), "wb") : nullptr;
    if (f) {
      const std::string text = doc->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    } else {
      std::fprintf(stderr, "qtessel3: cannot write %s\n", state_file.c_str());
      status = 1;
    }
  }
  if (audio) {
    size_t loud = 0;
    for (int16_t v : samples) loud += v != 0;
    if (write_wav(out_abs + "/audio.wav", samples, kAudioRate))
      std::printf("audio written: %zu frames, %zu non-zero samples to %s/audio.wav\n", samples.size() / 2, loud,
                  out_abs.c_str());
    else
      std::fprintf(stderr, "qtessel3: cannot write audio.wav\n");
  }
  {
    std::lock_guard lock(text_log.mutex);
    std::FILE* log = std::fopen((out_abs + "/text.log").c_str(), "wb");
    for (const auto& line : text_log.lines) {
      std::printf("log: %s\n", line.c_str());
      if (log) std::fprintf(log, "%s\n", line.c_str());
    }
    if (log) std::fclose(log);
  }
  std::printf("frames written: %zu to %s\n", frames, out_abs.c_str());
  return status;
}
