// The plug-in instance: one runtime plus what the host boundary needs on top
// of it. Opaque to the host.
//
// Locks: the instance lock (`state_mutex`) and the log sink's lock are held
// only briefly, never while calling into the runtime or into a host
// callback, and never together.
#pragma once

#include <tessel3_plugin.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/android_plugin/runtime_api.h"

namespace tessel3 {

// The runtime log callback's context: the host callbacks and the warning
// lines the next step hands out as "warning" events.
struct PluginLogSink {
  static constexpr size_t kMaxQueued = 16;
  static constexpr size_t kMaxSeen = 256;
  static constexpr size_t kMaxLineBytes = 4096;

  std::optional<HostCallbacks> callbacks;
  std::mutex mutex;  // over the two members below
  std::vector<std::string> queued_lines;
  std::unordered_set<std::string> seen_lines;  // never cleared
};

// The runtime's log callback; `sink` is a PluginLogSink*.
void plugin_log_sink(void* sink, int32_t level, const char* message) noexcept;

// Takes every queued line, leaving the queue empty.
std::vector<std::string> take_queued_lines(PluginLogSink& sink);

// Touch emulation: one to three fingers are the left button, the right
// button and the Space key.
struct TouchButtons {
  static constexpr size_t kMaxPointers = 10;
  std::optional<int64_t> primary;
  std::vector<int64_t> pointers;
  bool button_down[3] = {false, false, false};  // buttons 1, 2, 3
  uint8_t finger_count = 0;
};

// How the display size follows the frame (see view_size_for_aspect).
enum class AspectMode : uint8_t { Standard, Square, FourThree };

// The mode an aspect text selects: trimmed of white space and in ASCII lower
// case, "square" and "4:3"; any other text is the standard size.
AspectMode aspect_mode_of(std::string_view text);

// The aspect setting: the host's text, which the state document reports, and
// the mode it selects, worked out once when the text is set (steps and input
// events only read the mode).
class AspectRatio {
 public:
  // The longest text a host can set: the words that mean something are at
  // most 8 bytes ("standard"), so this leaves room for any word a host may
  // use for the standard size while refusing absurd values.
  static constexpr size_t kMaxBytes = 32;

  AspectRatio() : AspectRatio(std::string("standard")) {}
  // Implicit: a text is an aspect setting.
  AspectRatio(std::string text) : text_(std::move(text)), mode_(aspect_mode_of(text_)) {}  // NOLINT
  AspectRatio(const char* text) : AspectRatio(std::string(text)) {}                         // NOLINT

  // A host's setting value, trimmed: none when it is empty or longer than
  // kMaxBytes (the previous setting stays).
  static std::optional<AspectRatio> from_setting(std::string_view trimmed);

  const std::string& text() const { return text_; }
  AspectMode mode() const { return mode_; }
  friend bool operator==(const AspectRatio& a, std::string_view text) { return a.text_ == text; }

 private:
  std::string text_;
  AspectMode mode_ = AspectMode::Standard;
};

// Everything under the instance lock.
struct InstanceState {
  TouchButtons touch;
  std::string recent_text_cache;
  AspectRatio aspect_ratio;
  std::string font_style = "bundled";
  std::string custom_font_policy = "preserve_special";
  std::optional<std::string> font_dir;
  std::optional<std::string> custom_font_path;
  std::optional<std::string> font_path;
  // Frame timing of the step slot, read by the view information.
  uint64_t timed_frames = 0;
  uint64_t timed_ns = 0;
  uint64_t max_frame_ns = 0;
  std::optional<uint64_t> last_frame_instant;
  uint64_t recent_text_revision = 0;
  // The runtime counters as the step slot saw them last.
  uint64_t seen_warp_generation = 0;
  uint64_t seen_cursor_generation = 0;
  uint64_t seen_frames_presented = 0;
  // Set when a request was announced; cleared when a poll finds none or the
  // host answered. A request with another id than the announced one (a
  // restart replaced it) is announced again.
  bool host_request_pending = false;
  std::optional<uint64_t> announced_request_id;
  bool exit_event_sent = false;
  bool ctrl_held = false;
  bool virtual_mouse = false;
  uint8_t axis_keys = 0;
  uint8_t trigger_bits = 0;
  uint8_t pad_mouse_bits = 0;
};

}  // namespace tessel3

struct PluginInstance {
  std::shared_ptr<tessel3::PluginLogSink> log_sink;
  QVTessel3Runtime* runtime = nullptr;
  tessel3::RuntimeApi api;
  std::optional<HostCallbacks> callbacks;

  std::mutex state_mutex;  // the instance lock, over `state`
  tessel3::InstanceState state;

  // Read without a lock by any thread, the audio thread included.
  std::atomic<bool> muted{false};
  std::atomic<bool> focus_muted{false};
  std::atomic<bool> halted{false};
  std::atomic<bool> started{false};

  bool is_muted() const { return muted.load(std::memory_order_relaxed); }
  bool is_focus_muted() const { return focus_muted.load(std::memory_order_relaxed); }
  bool is_halted() const { return halted.load(std::memory_order_relaxed); }
  bool is_started() const { return started.load(std::memory_order_relaxed); }
};

namespace tessel3 {

// The status record, zeroed first.
QVTessel3Status read_status(const PluginInstance& inst);

// Hands one event to the host's `event` callback (when there is one), with
// no lock held. The body is written compactly with its keys in byte order.
bool has_event_callback(const PluginInstance& inst);
void emit_event(const PluginInstance& inst, const char* name, const std::string& json);
void emit_event(const PluginInstance& inst, const char* name, const nlohmann::json& body);

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD.
std::string json_text(const nlohmann::json& value);

struct DisplaySize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const DisplaySize&) const = default;
};
// The size the host shows a frame at for an aspect mode, or for an aspect
// text ("standard", "square", "4:3").
DisplaySize view_size_for_aspect(int32_t frame_width, int32_t frame_height, int32_t logical_width,
                                 int32_t logical_height, AspectMode aspect);
DisplaySize view_size_for_aspect(int32_t frame_width, int32_t frame_height, int32_t logical_width,
                                 int32_t logical_height, std::string_view aspect);

// The aspect mode, read under the instance lock.
AspectMode instance_aspect_mode(PluginInstance& inst);

}  // namespace tessel3
