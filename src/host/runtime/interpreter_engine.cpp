// The real engine of a run: the scenario interpreter behind RunEngine.
#include "core/graphics/graphics.h"
#include "core/graphics/overlay.h"
#include "core/graphics/text_draw.h"
#include "core/graphics/text_layout.h"
#include "core/msgskip.h"
#include "core/vorn/vorn.h"
#include "core/vorn/engine_state.h"
#include "host/runtime/engine.h"

namespace tessel3 {

// Cases: the CD device selected gives 2; FM off gives 1; FM on with an empty playlist gives 0; FM
// on with a playlist gives 2 when the CD map is in use, else 0.
int32_t bgm_device_from_facts(const SoundFacts& f) {
  if (f.selected_device == MusicDevice::Cd) return 2;
  if (!f.use_fm) return 1;
  if (f.playlist_size == 0) return 0;
  return f.cd_map_in_use ? 2 : 0;
}

// N88 music outranks the archive and gives 2. An archive with entries gives 3 when early and 1
// otherwise; neither gives 0.
int32_t music_format_from_facts(const SoundFacts& f) {
  if (f.n88_music) return 2;
  if (f.music_archive_has_entries) return f.early_music ? 3 : 1;
  return 0;
}

InterpreterEngine::InterpreterEngine(std::unique_ptr<Interpreter> interpreter) : interp_(std::move(interpreter)) {}
InterpreterEngine::~InterpreterEngine() = default;

RunResult InterpreterEngine::run(EngineHost& host) {
  auto r = interpreter_run(*interp_, host);
  // An interpreter error is passed on as its message text only.
  if (!r) return std::unexpected(r.error().message);
  return *r;
}

void InterpreterEngine::set_safepoint(EngineSafepoint hook) {
  hook_ = std::move(hook);
  // An empty hook clears the interpreter's hook as well, so no safepoint call reaches an empty
  // function.
  if (!hook_) {
    interp_->safepoint_hook = nullptr;
    return;
  }
  // The lambda reads `hook_` when it is called, and passes this engine rather than the interpreter
  // to the hook.
  interp_->safepoint_hook = [this](Interpreter&, EngineHost& host) { return hook_(*this, host); };
}

// exchange hands the list over and leaves it empty, so each warning is returned only once.
std::vector<std::string> InterpreterEngine::take_warnings() { return std::exchange(interp_->warnings, {}); }

nlohmann::ordered_json InterpreterEngine::state_document() { return engine_state_json(*interp_); }

bool InterpreterEngine::save_read_messages() {
  MsgSkip& ms = interp_->msgskip;
  // msgskip_save answers whether the bitmap was dirty; a failed write keeps
  // the flag set, so only a cleared flag means a file was written.
  const bool wrote = msgskip_save(ms, *interp_->fs) && !ms.dirty;
  // Only a write that actually happened is counted in `save_writes`.
  if (wrote) interp_->save_writes += 1;
  return wrote;
}

EngineStatus InterpreterEngine::status() {
  const Interpreter& c = *interp_;
  EngineStatus s;
  s.screen_width = c.graphics->screen_width;
  s.screen_height = c.graphics->screen_height;
  s.window_width = c.graphics->window_width;
  s.window_height = c.graphics->window_height;
  s.generation = c.identity.generation;
  // The engine counts as halted only when it has quit with exit code -1.
  s.halted = c.quit && c.exit_code == -1;
  s.message_read = c.msgskip.message_read;
  s.skip_active = c.msgskip.skip_active;
  // Bit 0 of the message-skip options is the read-tracking switch; set_read_tracking sets and
  // clears the same bit.
  s.read_tracking = (c.msgskip.options & 1) != 0;
  s.scanline = c.graphics->scanline;
  s.antialias = c.graphics->antialias;
  const SoundFacts f = c.sound->facts();
  s.bgm_device = bgm_device_from_facts(f);
  s.playlist_available = f.playlist_size > 0;
  s.bgm_devices = f.available_devices;
  // When no device is playing, -1 is reported; otherwise the device's enum value.
  s.playing_device = f.playing_device == MusicDevice::None ? -1 : int32_t(f.playing_device);
  s.music_format = music_format_from_facts(f);
  s.current_music = f.current_music;
  s.pointer_warp = c.pointer_warp;
  s.text_wait = c.text_wait;
  s.auto_copy_mode = c.text_hook.mode;
  s.engine_steps = c.step_count;
  s.saves_written = c.save_writes;
  s.page = int32_t(uint32_t(c.scenario.page));
  s.command_address = int32_t(uint32_t(c.scenario.cmd_addr));
  s.tarlow_vesk_active = c.tarlow_vesk != nullptr;
  s.scenario_disk = c.scenario.archive.name;
  return s;
}

const GameIdentity& InterpreterEngine::identity() const { return interp_->identity; }
std::string InterpreterEngine::text_history() { return interp_->text_hook.history.str(); }
void InterpreterEngine::present(EngineHost& host) { host.present_frame(*interp_->graphics); }
bool InterpreterEngine::skip_active() { return interp_->msgskip.skip_active; }
void InterpreterEngine::set_skip_active(bool on) { interp_->msgskip.skip_active = on; }

void InterpreterEngine::set_read_tracking(bool on, bool mark_current) {
  MsgSkip& ms = interp_->msgskip;
  // Turning tracking off clears only bit 0 and leaves the read flag as it is.
  if (!on) {
    ms.options &= uint16_t(~1u);
    return;
  }
  ms.options |= 1;
  // Marking uses the current page and address and sets `message_read` at once, so the current
  // message counts as read right away.
  if (mark_current) {
    msgskip_mark(ms, uint32_t(interp_->scenario.page), uint32_t(interp_->scenario.addr));
    ms.message_read = true;
  }
}

bool InterpreterEngine::scanline() { return interp_->graphics->scanline; }

bool InterpreterEngine::set_scanline(bool on) {
  Graphics& g = *interp_->graphics;
  // Returns whether anything changed. The frame is marked dirty only on a real change.
  if (g.scanline == on) return false;
  g.scanline = on;
  g.dirty = true;
  return true;
}

namespace {
void redraw_all(Graphics& g) {
  // The whole screen is marked dirty, so every pixel is drawn again under the new setting or font.
  mark_dirty(g, 0, 0, g.screen_width, g.screen_height);
  g.dirty = true;
}
}  // namespace

bool InterpreterEngine::antialias() { return interp_->graphics->antialias; }

void InterpreterEngine::set_antialias(bool on) {
  interp_->graphics->antialias = on;
  redraw_all(*interp_->graphics);
}

void InterpreterEngine::set_bgm_device(uint8_t device) { sound_set_bgm_device(*interp_->sound, device, *interp_->fs); }
bool InterpreterEngine::pointer_warp() { return interp_->pointer_warp; }
void InterpreterEngine::set_pointer_warp(bool on) { interp_->pointer_warp = on; }
bool InterpreterEngine::text_wait() { return interp_->text_wait; }
void InterpreterEngine::set_text_wait(bool on) { interp_->text_wait = on; }
uint8_t InterpreterEngine::text_hook_mode() { return interp_->text_hook.mode; }
void InterpreterEngine::set_text_hook_mode(uint8_t mode) { texthook_set_mode(interp_->text_hook, mode); }

std::expected<void, std::string> InterpreterEngine::set_font(const std::optional<std::string>& path) {
  auto r = set_font_sources(*interp_->graphics, path, *interp_->fs);
  // The screen is redrawn only when the font change succeeded; an error is returned without a
  // redraw.
  if (r) redraw_all(*interp_->graphics);
  return r;
}

void InterpreterEngine::set_speed_percent(uint16_t percent) { interp_->default_size_percent = percent; }

void InterpreterEngine::set_layout_store(std::shared_ptr<TextLayoutStore> store) {
  interp_->graphics->layout_store = std::move(store);
  // The text overlays are rebuilt at once with the new layout store.
  rebuild_text_overlays(*interp_->graphics);
}

void InterpreterEngine::set_output_rate(uint32_t rate) { sound_set_output_rate(*interp_->sound, rate); }

bool InterpreterEngine::set_synth_source(SoftSynthSource source) {
  return sound_set_synth_source(*interp_->sound, std::move(source));
}

bool InterpreterEngine::playlist_empty() { return interp_->sound->facts().playlist_size == 0; }
void InterpreterEngine::set_music_device(uint8_t device) { set_bgm_device(device); }

MixerRef InterpreterEngine::mixer() { return interp_->sound->mixer(); }

EngineFactory interpreter_engine_factory() {
  return [](GameConfig options, GameIdentity identity,
            std::unique_ptr<GameFs> fs) -> std::expected<std::unique_ptr<RunEngine>, std::string> {
    auto built = interpreter_new(std::move(options), std::move(identity), std::move(fs));
    if (!built) return std::unexpected(built.error().message);
    return std::make_unique<InterpreterEngine>(std::move(*built));
  };
}

}  // namespace tessel3
