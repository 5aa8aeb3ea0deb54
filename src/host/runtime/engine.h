// What the worker and its safepoint do to one run of a game. The worker only
// talks to a RunEngine, so tests can drive it with a scripted engine; the
// real one, InterpreterEngine, wraps the scenario interpreter.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/game_id.h"
#include "core/gamefs.h"
#include "core/rune/sound_manager.h"
#include "core/vorn/host.h"
#include "host/runtime/mixer_ref.h"

namespace tessel3 {

struct TextLayoutStore;
struct Interpreter;

// The engine's status as the safepoint copies it for host threads.
struct EngineStatus {
  int32_t screen_width = 640;
  int32_t screen_height = 400;
  int32_t window_width = 640;
  int32_t window_height = 400;
  uint32_t generation = 3;
  bool halted = false;  // quit set, exit code still the running value -1
  bool message_read = true;
  bool skip_active = false;
  bool read_tracking = false;
  bool scanline = false;
  bool antialias = true;
  int32_t bgm_device = 0;
  bool playlist_available = false;
  int32_t bgm_devices = 0;
  int32_t playing_device = -1;
  int32_t music_format = 0;
  bool pointer_warp = true;
  bool text_wait = false;
  int32_t auto_copy_mode = 0;
  uint64_t engine_steps = 0;
  uint64_t saves_written = 0;
  int32_t page = 0;
  int32_t command_address = 2;
  int32_t current_music = 0;
  bool tarlow_vesk_active = false;
  std::string scenario_disk = "ADISK.DAT";
};

// A run ends with an exit code or with the failure's text.
using RunResult = std::expected<int32_t, std::string>;

class RunEngine;
using EngineSafepoint = std::function<bool(RunEngine&, EngineHost&)>;

class RunEngine {
 public:
  virtual ~RunEngine() = default;

  // Runs the scenario until it ends; host services come from `host`.
  virtual RunResult run(EngineHost& host) = 0;
  // Called at the interpreter's safepoints; replaces any earlier hook.
  virtual void set_safepoint(EngineSafepoint hook) = 0;
  // The queued warning lines; the queue is left empty.
  virtual std::vector<std::string> take_warnings() = 0;
  // The engine-state document (keys in byte order).
  virtual nlohmann::ordered_json state_document() = 0;
  // Writes the read-message file when it changed; counts a written file as
  // a save. True when it wrote.
  virtual bool save_read_messages() = 0;
  virtual EngineStatus status() = 0;
  virtual const GameIdentity& identity() const = 0;
  // The recent text of the text hook (before trimming).
  virtual std::string text_history() = 0;
  // Renders through the host's present_frame.
  virtual void present(EngineHost& host) = 0;

  // Settings the worker commands change, in command-kind order.
  virtual bool skip_active() = 0;
  virtual void set_skip_active(bool on) = 0;
  // On: tracking bit set and, with mark_current, the current message marked
  // read; off: bit cleared.
  virtual void set_read_tracking(bool on, bool mark_current) = 0;
  virtual bool scanline() = 0;
  // False when the value did not change.
  virtual bool set_scanline(bool on) = 0;
  virtual bool antialias() = 0;
  // Sets the flag and marks the whole screen for redrawing.
  virtual void set_antialias(bool on) = 0;
  virtual void set_bgm_device(uint8_t device) = 0;
  virtual bool pointer_warp() = 0;
  virtual void set_pointer_warp(bool on) = 0;
  virtual bool text_wait() = 0;
  virtual void set_text_wait(bool on) = 0;
  virtual uint8_t text_hook_mode() = 0;
  virtual void set_text_hook_mode(uint8_t mode) = 0;
  // On success the whole screen is marked for redrawing.
  virtual std::expected<void, std::string> set_font(const std::optional<std::string>& path) = 0;
  // The message-text size in percent (the host's speed setting).
  virtual void set_speed_percent(uint16_t percent) = 0;

  // Set up by the worker before the run.
  virtual void set_layout_store(std::shared_ptr<TextLayoutStore> store) = 0;
  virtual void set_output_rate(uint32_t rate) = 0;
  virtual bool set_synth_source(SoftSynthSource source) = 0;
  virtual bool playlist_empty() = 0;
  virtual void set_music_device(uint8_t device) = 0;
  virtual MixerRef mixer() = 0;
};

// Builds the engine of one run from its options, identity and file system.
using EngineFactory = std::function<std::expected<std::unique_ptr<RunEngine>, std::string>(
    GameConfig options, GameIdentity identity, std::unique_ptr<GameFs> fs)>;

// The real engine over the scenario interpreter.
class InterpreterEngine final : public RunEngine {
 public:
  explicit InterpreterEngine(std::unique_ptr<Interpreter> interpreter);
  ~InterpreterEngine() override;

  RunResult run(EngineHost& host) override;
  void set_safepoint(EngineSafepoint hook) override;
  std::vector<std::string> take_warnings() override;
  nlohmann::ordered_json state_document() override;
  bool save_read_messages() override;
  EngineStatus status() override;
  const GameIdentity& identity() const override;
  std::string text_history() override;
  void present(EngineHost& host) override;
  bool skip_active() override;
  void set_skip_active(bool on) override;
  void set_read_tracking(bool on, bool mark_current) override;
  bool scanline() override;
  bool set_scanline(bool on) override;
  bool antialias() override;
  void set_antialias(bool on) override;
  void set_bgm_device(uint8_t device) override;
  bool pointer_warp() override;
  void set_pointer_warp(bool on) override;
  bool text_wait() override;
  void set_text_wait(bool on) override;
  uint8_t text_hook_mode() override;
  void set_text_hook_mode(uint8_t mode) override;
  std::expected<void, std::string> set_font(const std::optional<std::string>& path) override;
  void set_speed_percent(uint16_t percent) override;
  void set_layout_store(std::shared_ptr<TextLayoutStore> store) override;
  void set_output_rate(uint32_t rate) override;
  bool set_synth_source(SoftSynthSource source) override;
  bool playlist_empty() override;
  void set_music_device(uint8_t device) override;
  MixerRef mixer() override;

  Interpreter& interpreter() { return *interp_; }

 private:
  std::unique_ptr<Interpreter> interp_;
  EngineSafepoint hook_;
};

// interpreter_new behind the factory signature.
EngineFactory interpreter_engine_factory();

// The status rules over the sound manager's facts: the background-music
// device in effect (0 fm, 1 midi, 2 cd) and the music data in use (0 none,
// 1 music archive, 2 N88-BASIC PLAY file, 3 early-form music archive).
int32_t bgm_device_from_facts(const SoundFacts& facts);
int32_t music_format_from_facts(const SoundFacts& facts);

}  // namespace tessel3
