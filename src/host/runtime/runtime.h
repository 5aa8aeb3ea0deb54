// The runtime's internal API: the handle, the record the host threads share
// with the worker, the worker itself and the calls the C exports and the
// plug-in are built from.
//
// Locks: the handle mutex guards every field of QVTessel3Runtime and is
// never held across a wait; the shared mutex guards SharedState; the log has
// locks of its own. Order: handle, shared, log. The mixer slot's lock is
// never held together with the shared lock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/encoding.h"
#include "core/game_id.h"
#include "core/rune/yielding_mutex.h"
#include "host/runtime/engine.h"
#include "host/runtime/runtime_log.h"

struct QVTessel3Status;
struct QVTessel3Info;

namespace tessel3 {

struct TextLayoutStore;

// The runtime configuration every worker run starts from.
struct RuntimeConfig {
  GameConfig engine = config_default();
  GameIdentity identity;
  std::string save_root;
  std::string title = "Tessel 3";
  std::string game_id = "unknown";
  std::string encoding_name = "Shift_JIS";
  std::optional<std::string> ini_font_file;
  std::optional<std::string> soundfont_path;
  uint32_t sample_rate = 44100;
  int32_t bgm_device = -1;  // negative: no preference
  bool skip_unread = false;
};

RuntimeConfig runtime_config_clone(const RuntimeConfig& config);
GameConfig engine_config_clone(const GameConfig& config);

// The folder saves go to: the options' save folder, else save_root, both
// without trailing "@" characters.
std::string effective_save_dir(const RuntimeConfig& config);

enum class HostRequestKind : uint8_t { TextPrompt = 0, ConfirmQuit = 1 };

struct HostRequest {
  HostRequestKind kind = HostRequestKind::TextPrompt;
  uint64_t request_id = 0;
  std::string initial_text;
  uint64_t max_chars = 0;
  uint64_t max_encoded_bytes = 0;
  TextEncoding encoding = TextEncoding::ShiftJis;
};

struct HostAnswer {
  enum class Kind : uint8_t { Pending, Flag, NoText, Text };
  Kind kind = Kind::Pending;
  bool flag = false;
  std::string text;
};

enum class WorkerCommandKind : uint8_t {
  SkipRequest = 0,
  ReadTracking = 1,
  SkipHeld = 2,
  Scanline = 3,
  Antialias = 4,
  BgmDevice = 5,
  PointerWarp = 6,
  TextWait = 7,
  AutoCopyMode = 8,
  Font = 9,
  SaveReadMessages = 10,
};

struct WorkerCommand {
  WorkerCommandKind kind = WorkerCommandKind::SkipRequest;
  uint32_t value = 0;  // the payload of every kind but Font
  std::optional<std::string> font;
};

struct RuntimeCursor {
  std::vector<uint32_t> pixels;
  std::array<uint8_t, 128> and_mask{};
  std::array<uint8_t, 128> xor_mask{};
  int32_t width = 0;
  int32_t height = 0;
  int32_t hotspot_x = 0;
  int32_t hotspot_y = 0;

  bool operator==(const RuntimeCursor&) const = default;
};

inline constexpr size_t kRecentTextBytes = 2047;
inline constexpr size_t kCopiedTextLines = 32;

// The fields under the shared lock.
struct SharedState {
  std::vector<uint8_t> frame_rgba;
  std::string scenario_disk = "ADISK.DAT";
  std::string recent_text;
  std::deque<WorkerCommand> commands;
  std::deque<std::string> copied_text;
  std::optional<RuntimeCursor> cursor;
  std::optional<HostRequest> request;
  HostAnswer answer;
  std::optional<nlohmann::ordered_json> state_doc;
  std::optional<nlohmann::ordered_json> fault_doc;
  uint64_t elapsed_ms = 1;
  uint64_t granted_ms = 1;
  uint64_t cursor_generation = 0;
  uint64_t warp_generation = 0;
  uint64_t frames_presented = 0;
  uint64_t engine_steps = 0;
  uint64_t frame_generation = 0;
  uint64_t frame_hash = 0;
  uint64_t saves_written = 0;
  uint64_t request_counter = 0;
  uint32_t pointer_x = 320;
  uint32_t pointer_y = 200;
  int32_t wheel = 0;
  uint8_t keys = 0;
  uint8_t keys_latched = 0;
  bool left_button = false;
  bool left_latched = false;
  bool right_button = false;
  bool right_latched = false;
  int32_t frame_width = 640;
  int32_t frame_height = 400;
  int32_t logical_width = 640;
  int32_t logical_height = 400;
  uint32_t generation = 3;
  int32_t bgm_device = 0;
  int32_t bgm_devices = 0;
  int32_t playing_device = -1;
  int32_t music_format = 0;
  int32_t auto_copy_mode = 0;
  int32_t page = 0;
  int32_t command_address = 2;
  int32_t current_music = 0;
  uint16_t speed_percent = 100;
  bool worker_idle = false;
  bool commands_pending = false;
  bool stop_requested = false;
  bool restart_requested = false;
  bool exited = false;
  bool faulted = false;
  bool halted = false;
  bool message_read = true;
  bool skip_active = false;
  bool skip_requested = false;
  bool skip_held = false;
  bool read_tracking = false;
  bool scanline = false;
  bool antialias = true;
  bool playlist_available = false;
  bool pointer_warp = true;
  bool text_wait = false;
  uint8_t wait_state = 1;
  bool tarlow_vesk_active = false;
  bool state_doc_wanted = false;
};

// Shared by the handle, the worker and the worker's host services.
struct WorkerShared {
  std::shared_ptr<RuntimeLog> log;
  std::shared_ptr<TextLayoutStore> text_layout;

  std::mutex mutex;  // the shared lock, over `inner` and both wake words
  SharedState inner;
  std::condition_variable worker_cv;
  std::condition_variable host_cv;
  uint32_t worker_wake = 0;
  uint32_t host_wake = 0;

  std::atomic<uint64_t> audio_frames{0};
  YieldingMutex mixer_mutex;  // the audio pull only tries it and gives way to a waiter
  MixerRef mixer_slot;
  // Audio pulls that hold a reference taken from the slot; raised under the
  // slot's lock, lowered once the pull has dropped its reference.
  std::atomic<uint32_t> pulls_holding_mixer{0};
  std::atomic<bool> suspended{false};

  // Wakes every thread waiting on a word; the caller holds the shared lock.
  void wake_worker() {
    ++worker_wake;
    worker_cv.notify_all();
  }
  void wake_host() {
    ++host_wake;
    host_cv.notify_all();
  }
  // One wait on a word; the caller re-tests its condition afterwards.
  void wait_worker(std::unique_lock<std::mutex>& lock) {
    const uint32_t seen = worker_wake;
    worker_cv.wait(lock, [&] { return worker_wake != seen; });
  }
  void wait_host(std::unique_lock<std::mutex>& lock) {
    const uint32_t seen = host_wake;
    host_cv.wait(lock, [&] { return host_wake != seen; });
  }
  template <class Pred>
  void wait_host_until(std::unique_lock<std::mutex>& lock, Pred done) {
    while (!done()) wait_host(lock);
  }

  void publish_mixer(MixerRef mixer) {
    std::lock_guard lock(mixer_mutex);
    mixer_slot = std::move(mixer);
  }
  void withdraw_mixer() { publish_mixer(nullptr); }
  // After the mixer was withdrawn, drops the worker's own reference to it
  // once no audio pull holds one, so that the mixer (its players,
  // synthesizer, streams and their files) is freed on the worker: freeing
  // memory or closing a file on the host's audio thread can miss the
  // device's deadline. A pull that took its reference before the withdraw
  // holds it for one render at most, and no pull takes a new one.
  void retire_mixer(MixerRef& mine);
};

// True on the worker thread of this record (the thread the host's log
// callback runs on while the worker logs): waiting calls answer at once there.
bool on_worker_thread(const WorkerShared& shared);

// A started thread: join waits for its end, detach lets it run on alone.
struct WorkerThread {
  std::function<void()> join;
  std::function<void()> detach;
};
// Starts `body` on a new thread named "QVTessel3Worker"; the error is the
// system's text.
using ThreadSpawner = std::function<std::expected<WorkerThread, std::string>(std::function<void()> body)>;
// pthread with an 8 MiB stack.
ThreadSpawner default_thread_spawner();

// Settings the host changed before start that the configuration does not
// carry; applied to the first engine built.
struct FirstBuildSettings {
  std::optional<bool> pointer_warp;
  std::optional<bool> text_wait;
};

struct RuntimeDeps {
  EngineFactory engine_factory;
  ThreadSpawner spawner;
};
RuntimeDeps default_runtime_deps();

// Initial frame and logical size and scenario disk name by game number.
struct InitialFrame {
  int32_t width = 640;
  int32_t height = 400;
  int32_t logical_width = 640;
  int32_t logical_height = 400;
};
InitialFrame initial_frame_for_game(uint8_t game);
std::string scenario_disk_for_game(uint8_t game);

}  // namespace tessel3

// The handle (host side only).
struct QVTessel3Runtime {
  std::mutex handle_mutex;  // guards every field below but `shared`'s contents
  tessel3::RuntimeConfig config;
  std::vector<uint8_t> frame;
  std::shared_ptr<tessel3::WorkerShared> shared;
  // Every distinct last-error text handed out, kept until destroy.
  std::set<std::string> last_errors;
  std::optional<tessel3::WorkerThread> worker;
  double ms_carry = 0.0;
  uint64_t frame_generation = 0;
  int32_t frame_width = 640;
  int32_t frame_height = 400;
  bool started = false;
  tessel3::FirstBuildSettings first_build;
  tessel3::RuntimeDeps deps;
};

namespace tessel3 {

// Owns a handle: destruction stops the worker (waiting for it) and frees it.
struct RuntimeDestroy {
  void operator()(QVTessel3Runtime* rt) const noexcept;
};
using RuntimeHandle = std::unique_ptr<QVTessel3Runtime, RuntimeDestroy>;

// Builds a handle with every initial value; no thread is started.
RuntimeHandle runtime_new(RuntimeConfig config, RuntimeLogCallback callback, void* user,
                                              RuntimeDeps deps);
// Same, with a log that already exists (creation logs before the handle is
// built, and those lines belong to the instance's log).
RuntimeHandle runtime_new(RuntimeConfig config, std::shared_ptr<RuntimeLog> log, RuntimeDeps deps);

int32_t runtime_start(QVTessel3Runtime* rt);
int32_t runtime_stop(QVTessel3Runtime* rt);
void runtime_destroy(QVTessel3Runtime* rt);
int32_t runtime_step(QVTessel3Runtime* rt, double dt);
void runtime_set_suspended(QVTessel3Runtime* rt, int32_t flag);
int32_t runtime_command(QVTessel3Runtime* rt, uint32_t id, uint32_t value);
int32_t runtime_sync_saves(QVTessel3Runtime* rt);
// Asks the worker to stop and returns at once: suspends stepping, withdraws
// the mixer, drops a pending request unanswered and wakes every waiter. The
// worker ends on its own; stop or destroy joins it.
void runtime_request_stop(QVTessel3Runtime* rt);
const char* runtime_last_error(QVTessel3Runtime* rt);

// Queues a command and waits until the worker took it: 0, or -1 after a
// faulted end (and on the worker thread).
int32_t runtime_send_command(QVTessel3Runtime* rt, WorkerCommand command);
// Brings the handle's frame copy up to date.
void runtime_refresh_frame(QVTessel3Runtime* rt);
// The same with the handle mutex already held by the caller.
void runtime_refresh_frame_locked(QVTessel3Runtime* rt);
// The milliseconds one step of dt seconds grants, with the carried fraction.
uint64_t step_milliseconds(double dt, double& carry);

// The worker's body.
void run_worker(RuntimeConfig start_config, std::shared_ptr<WorkerShared> shared, EngineFactory factory,
                FirstBuildSettings first = {});

// The safepoint's work on one engine; true when it woke host threads.
bool apply_safepoint(const std::optional<std::string>& ini_font_file, WorkerShared& shared, RunEngine& engine,
                     EngineHost& host);

// Posts a request and waits for the answer; none when a stop or restart
// cancelled it.
std::optional<HostAnswer> host_request_round_trip(WorkerShared& shared, HostRequest request);

// Flushes every regular file of a folder and the folder; failures ignored.
void fsync_save_dir(const std::string& path);

// The recent-text rule: trailing white space removed, the last 2,047 bytes
// on a character boundary.
std::string recent_text_from_history(std::string_view history);

// The fault document: the state document with the four fault members set.
nlohmann::ordered_json fault_document(nlohmann::ordered_json doc, std::string_view message);


// ---- Input, host requests, frames, cursor, audio, status and font ----

// Input: only the input fields of the shared record change; presses latch.
int32_t runtime_set_key(QVTessel3Runtime* rt, uint32_t bits, int32_t pressed);
int32_t runtime_set_mouse_button(QVTessel3Runtime* rt, int32_t button, int32_t pressed);
void runtime_set_pointer(QVTessel3Runtime* rt, int32_t x, int32_t y);
void runtime_add_wheel(QVTessel3Runtime* rt, int32_t delta);
void runtime_release_input(QVTessel3Runtime* rt);

// The request's JSON document (compact, members in a fixed order).
std::string host_request_json(const HostRequest& request);
// The name of an encoding in the request document, e.g. "shift_jis".
const char* host_request_encoding_name(TextEncoding encoding);
int32_t runtime_poll_host_request(QVTessel3Runtime* rt, char* out, size_t capacity);
int32_t runtime_answer_host_request(QVTessel3Runtime* rt, int32_t accepted, const char* text);
int32_t runtime_pop_copied_text(QVTessel3Runtime* rt, char* out, size_t capacity);
// The oldest copied line, whole (NUL bytes as spaces), removed from the queue.
std::optional<std::string> runtime_pop_copied_text(QVTessel3Runtime* rt);
struct PendingRequest {
  HostRequestKind kind = HostRequestKind::TextPrompt;
  uint64_t request_id = 0;
};
std::optional<PendingRequest> runtime_pending_request(QVTessel3Runtime* rt);
// Answers the pending request as the user declining it (a dismissed prompt,
// a refused quit), but only while it is the one with this id: 0, or -1 when
// that request is no longer pending. Waits like an answer from the host.
int32_t runtime_decline_host_request(QVTessel3Runtime* rt, uint64_t request_id);
// A warning line in the instance's log (level 2), as the engine's own.
void runtime_log_warning(QVTessel3Runtime* rt, std::string_view text);

// Frames, cursor, audio and the text layout.
// The handle's frame copy, brought up to date, with the generation of exactly
// these pixels; all read in one locked section so the generation can never
// be newer than the pixels. No frame: pixels null, sizes 0.
struct RuntimeFrame {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  uint64_t generation = 0;
};
RuntimeFrame runtime_frame(QVTessel3Runtime* rt);
const uint8_t* runtime_frame_pixels(QVTessel3Runtime* rt, int32_t* width_out, int32_t* height_out,
                                    int32_t* stride_out);
int32_t runtime_get_cursor(QVTessel3Runtime* rt, uint8_t* out, size_t capacity, int32_t* width_out,
                           int32_t* height_out, int32_t* hotspot_x_out, int32_t* hotspot_y_out);
void runtime_render_audio(QVTessel3Runtime* rt, int16_t* out, int32_t frames);
int32_t runtime_copy_text_layout(QVTessel3Runtime* rt, uint64_t* sequence_out, char* out, size_t capacity);
// Switches the recording of the text layout (on by default); off empties the
// store. A null handle does nothing.
void runtime_set_text_layout_tracking(QVTessel3Runtime* rt, bool on);

// The status record, filled in one locked section.
void runtime_get_status(QVTessel3Runtime* rt, QVTessel3Status* out);

// The message font: before start it is the font of the first build, later a
// command for the worker. An empty path means the configuration file's font.
int32_t runtime_set_font(QVTessel3Runtime* rt, const char* path);

// A C string read as UTF-8, invalid sequences replaced by U+FFFD.
std::string utf8_from_c_lossy(const char* text);

// ---- State document and info record ----

// What the state documents need of the handle, read under the handle lock.
struct RuntimeDocFacts {
  bool started = false;
  std::string game_id = "unknown";
  std::string encoding_name = "Shift_JIS";
};
RuntimeDocFacts runtime_doc_facts(QVTessel3Runtime* rt);

// The music data name by music_format: 1 "AMUS.DAT (RUNE)", 2 "N88-BASIC PLAY
// (.MUS)", 3 "AMUS.DAT (early RUNE, 1990-91)", anything else "none".
const char* music_format_name(int32_t music_format);

// The last component of a '/'-separated path; the whole text when it has
// none (empty, "/", ending in "..").
std::string last_path_component(std::string_view path);

// Milliseconds since the Unix epoch on the wall clock; 0 before the epoch.
uint64_t wall_clock_ms();

// The document of the engine-state schema built from the runtime's own facts
// when no engine document can be had. `shared` is read as given: the caller
// holds the shared lock. Keys come out in byte order.
nlohmann::ordered_json engine_state_v1_json(const RuntimeDocFacts& handle, const SharedState& shared,
                                            bool suspended, std::string_view status);

// The runtime state document: the engine's last document (fresh from the
// worker when it answers within 200 ms), or the default one, patched with
// what only the runtime knows. Never fails; a NULL handle gives the default
// document of a fresh instance with status "offline".
nlohmann::ordered_json build_runtime_state_json(QVTessel3Runtime* rt);

// Compact text of a state document. A text over 262,144 bytes is made again
// from a shortened document (status "truncated", 16 recent operations and log
// lines, no sampled numbers), however long that one is.
inline constexpr size_t kStateTextLimit = 262144;
std::string state_json_to_text(nlohmann::ordered_json document);

// Fills the info record; a NULL handle or record does nothing.
void runtime_get_info(QVTessel3Runtime* rt, QVTessel3Info* out);

}  // namespace tessel3
