// Stepping, the lifecycle and stop slots, and the host events a step emits.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/gamefs.h"
#include "host/android_plugin/host_json.h"
#include "host/android_plugin/instance.h"
#include "host/android_plugin/setting_values.h"
#include "host/android_plugin/slots.h"

namespace tessel3 {
namespace {

// The first poll buffer, doubled each time the request does not fit. Sizes 4096, 8192, 16384,
// 32768 and 65536 give at most five polls.
constexpr size_t kPollBytes = 4096;
// A request document is at most this long (NUL included); a prompt's
// initial text is a short name, so only game data gone wrong reaches it.
constexpr size_t kMaxPollBytes = 65536;
// A gap longer than 5 s between presented frames, for example across a pause, is left out of the
// frame timing but still moves the last-frame instant.
constexpr uint64_t kMaxCountedIntervalNs = 5'000'000'000ull;
// A cursor image is fetched only up to this many pixels, for example 128x128, so its RGBA copy
// stays within 65536 bytes.
constexpr int64_t kMaxCursorPixels = 16384;

// A warning line that contains this code is replaced by the fixed message below.
constexpr const char* kMinigameCode = "tessel3.notice.minigameMissing";
constexpr const char* kMinigameMessage =
    "ADISK.PAT is missing, so the mini-game cannot start. The game returns to its menu.";

// Like json_integer, but negatives and floating-point numbers give none.
std::optional<uint64_t> non_negative_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    if (n >= 0) return uint64_t(n);
  }
  return std::nullopt;
}

// Any other warning uses its whole line as both code and message.
nlohmann::json warning_body(const std::string& line) {
  if (line.find(kMinigameCode) != std::string::npos) {
    return {{"code", kMinigameCode}, {"message", kMinigameMessage}};
  }
  return {{"code", line}, {"message", line}};
}

// What the step saw under the instance lock.
struct StepView {
  bool warp_changed = false;
  bool cursor_changed = false;
  AspectMode aspect = AspectMode::Standard;
};

// Adds the newly presented frames and the time since the last frame instant to the timing totals.
// The worst per-frame time is the interval's average, so 3 frames in 50 ms give 16.67 ms. The
// first frame only sets the instant, and an interval counts only when the clock has moved forward.
// Generations are compared with the last seen ones, so each change is reported once.
StepView note_status(PluginInstance& inst, const QVTessel3Status& status) {
  StepView view;
  std::lock_guard lock(inst.state_mutex);
  InstanceState& s = inst.state;
  if (status.frames_presented > s.seen_frames_presented) {
    const uint64_t frames = status.frames_presented - s.seen_frames_presented;
    const uint64_t now = inst.api.monotonic_ns();
    if (s.last_frame_instant && *s.last_frame_instant < now) {
      const uint64_t elapsed = now - *s.last_frame_instant;
      if (elapsed <= kMaxCountedIntervalNs) {
        s.timed_frames += frames;
        s.timed_ns += elapsed;
        s.max_frame_ns = std::max(s.max_frame_ns, elapsed / frames);
      }
    }
    s.last_frame_instant = now;
  }
  // Stored even when the count did not grow, so a lower count becomes the new baseline.
  s.seen_frames_presented = status.frames_presented;
  view.warp_changed = status.warp_generation != s.seen_warp_generation;
  view.cursor_changed = status.cursor_generation != s.seen_cursor_generation;
  s.seen_warp_generation = status.warp_generation;
  s.seen_cursor_generation = status.cursor_generation;
  // Copied under the lock, so the caller can size the display without taking it again.
  view.aspect = s.aspect_ratio.mode();
  return view;
}

// The exit event goes out once per instance. The flag is tested and set under one lock, so two
// concurrent steps cannot both emit it.
void announce_exit(PluginInstance& inst) {
  bool first = false;
  {
    std::lock_guard lock(inst.state_mutex);
    first = !inst.state.exit_event_sent;
    inst.state.exit_event_sent = true;
  }
  if (first) emit_event(inst, "request_exit", std::string("{}"));
}

// The request's id as the event will carry it: the document's, else the
// runtime's own id of the pending request.
std::optional<uint64_t> request_id_of(PluginInstance& inst, const std::optional<nlohmann::json>& doc) {
  // A non-negative integer request_id in the document wins. Otherwise, whether it is missing,
  // negative or not a number, the runtime's pending id is used.
  if (doc && doc->is_object()) {
    const auto it = doc->find("request_id");
    if (it != doc->end()) {
      if (auto id = non_negative_integer(*it)) return id;
    }
  }
  if (const auto pending = inst.api.pending_request(inst.runtime)) return pending->request_id;
  return std::nullopt;
}

void clear_announced_request(PluginInstance& inst) {
  std::lock_guard lock(inst.state_mutex);
  inst.state.host_request_pending = false;
  inst.state.announced_request_id.reset();
}

// A request the host can never be shown (its document does not fit the
// largest buffer, or is not JSON) is answered as the user declining it: the
// engine waits for an answer without a limit, and the game must go on.
void decline_unreadable_request(PluginInstance& inst, const PendingRequest& request, const char* why) {
  // The decline carries the id, so a request that has replaced the one read is never declined. A
  // non-zero answer means it is gone, and then nothing is cleared or logged.
  if (inst.api.decline_request(inst.runtime, request.request_id) != 0) return;  // no longer pending
  clear_announced_request(inst);
  const char* what = request.kind == HostRequestKind::ConfirmQuit ? "Quit confirmation" : "Text prompt";
  inst.api.log_warning(inst.runtime, std::string(what) + " " + std::to_string(request.request_id) +
                                         " declined: its request document " + why);
}

void poll_host_request(PluginInstance& inst) {
  // The request being read, so that a decline can only ever reach this one
  // (a restart may replace it at any moment).
  const std::optional<PendingRequest> pending = inst.api.pending_request(inst.runtime);
  // The runtime keeps a request that did not fit; ask again with twice the
  // room, up to the bound.
  std::vector<char> buffer;
  // -2 is the runtime's answer for a request that did not fit. Starting there makes the loop poll
  // at least once.
  int32_t r = -2;
  for (size_t capacity = kPollBytes; r == -2 && capacity <= kMaxPollBytes; capacity *= 2) {
    buffer.assign(capacity, '\0');
    r = inst.api.poll_host_request(inst.runtime, buffer.data(), buffer.size());
  }
  // 0 means nothing is pending. Clearing the announcement lets a later request with the same id be
  // announced again.
  if (r == 0) {
    clear_announced_request(inst);
    return;
  }
  if (r == -2) {
    if (pending) decline_unreadable_request(inst, *pending, "does not fit in 65536 bytes");
    return;
  }
  // Any other result leaves the announcement state untouched.
  if (r != 1) return;
  // Ensures a terminating NUL even when the runtime filled the whole buffer.
  buffer.back() = '\0';
  // Invalid bytes are replaced, so they cannot stop the JSON parse.
  const std::string text = utf8_from_c_lossy(buffer.data());
  const std::optional<nlohmann::json> doc = parse_host_json(text);
  if (!doc) {
    if (pending) decline_unreadable_request(inst, *pending, "is not valid JSON");
    return;
  }
  const std::optional<uint64_t> id = request_id_of(inst, doc);
  {
    std::lock_guard lock(inst.state_mutex);
    InstanceState& s = inst.state;
    // A request stays announced while it stays pending; one that replaced it
    // (a restart cancelled the first) is new even if no step saw the gap.
    if (s.host_request_pending && s.announced_request_id == id) return;
    s.host_request_pending = true;
    s.announced_request_id = id;
  }
  if (const auto body = host_request_event_json(text)) emit_event(inst, "host_request", *body);
}

void announce_warp(PluginInstance& inst, const QVTessel3Status& status, DisplaySize display) {
  // A frame size of zero falls back to 640x400, and the display size is at least 1. Adding 0.5
  // maps the pixel's centre: with a 640x400 frame shown at 640x480, pointer_y 199 gives 480 x
  // 199.5 / 400 = 239.4.
  const double fw = status.width > 0 ? status.width : 640;
  const double fh = status.height > 0 ? status.height : 400;
  const float x = float(double(std::max(display.width, 1)) * (double(status.pointer_x) + 0.5) / fw);
  const float y = float(double(std::max(display.height, 1)) * (double(status.pointer_y) + 0.5) / fh);
  emit_event(inst, "pointer_warp", nlohmann::json{{"x", double(x)}, {"y", double(y)}});
}

void announce_cursor(PluginInstance& inst, const QVTessel3Status& status) {
  int32_t w = 0;
  int32_t h = 0;
  int32_t hx = status.cursor_hotspot_x;
  int32_t hy = status.cursor_hotspot_y;
  std::optional<std::string> rgba;
  if (status.cursor_present) {
    // The first call passes no buffer and only learns the size; both 1 and -2 (did not fit) report
    // it. The image is fetched only within kMaxCursorPixels, and it is kept only if the second
    // call answers 1 with the same size. Otherwise the event goes out with custom false.
    const int32_t r = inst.api.get_cursor(inst.runtime, nullptr, 0, &w, &h, &hx, &hy);
    if ((r == 1 || r == -2) && w > 0 && h > 0 && int64_t(w) * int64_t(h) <= kMaxCursorPixels) {
      std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
      int32_t w2 = w;
      int32_t h2 = h;
      int32_t hx2 = hx;
      int32_t hy2 = hy;
      if (inst.api.get_cursor(inst.runtime, pixels.data(), pixels.size(), &w2, &h2, &hx2, &hy2) == 1 && w2 == w &&
          h2 == h) {
        rgba = base64_encode(pixels.data(), pixels.size());
      }
    }
  } else {
    // With no cursor, the size is 0 while the hotspot still comes from the status.
    w = 0;
    h = 0;
  }
  // Visibility follows wait_state, not cursor_present.
  nlohmann::json body = {{"visible", status.wait_state != 0},
                         {"custom", rgba.has_value()},
                         {"width", w},
                         {"height", h},
                         {"hotspot_x", hx},
                         {"hotspot_y", hy}};
  if (rgba) body["rgba_base64"] = std::move(*rgba);
  emit_event(inst, "cursor_state", body);
}

int32_t step_impl(PluginInstance& inst, double dt_seconds) {
  // A halted instance answers 0 without stepping the runtime.
  if (inst.is_halted()) return 0;
  const int32_t result = inst.api.step(inst.runtime, dt_seconds);
  const QVTessel3Status status = read_status(inst);
  const StepView view = note_status(inst, status);
  // The log lines are taken even when there is no event callback, so they do not pile up; they are
  // then simply dropped.
  std::vector<std::string> lines = take_queued_lines(*inst.log_sink);

  if (has_event_callback(inst)) {
    // A step result of 0 is announced as an exit, and only once.
    if (result == 0) announce_exit(inst);
    poll_host_request(inst);
    for (const std::string& line : lines) emit_event(inst, "warning", warning_body(line));
    const DisplaySize display =
        view_size_for_aspect(status.width, status.height, status.logical_width, status.logical_height, view.aspect);
    if (view.warp_changed) announce_warp(inst, status, display);
    if (view.cursor_changed) announce_cursor(inst, status);
  }

  if (inst.callbacks && inst.callbacks->text) {
    // Whole lines: a line of any length is delivered and never blocks the
    // ones behind it.
    while (auto line = inst.api.pop_copied_line(inst.runtime)) {
      inst.callbacks->text(inst.callbacks->user_data, line->c_str());
    }
  }
  return result;
}

}  // namespace

std::optional<std::string> host_request_event_json(std::string_view text) {
  const std::optional<nlohmann::json> doc = parse_host_json(text);
  if (!doc) return std::nullopt;
  const nlohmann::json* kind = nullptr;
  if (doc->is_object()) {
    const auto it = doc->find("kind");
    if (it != doc->end() && it->is_string()) kind = &*it;
  }
  const auto member = [&](const char* key) -> const nlohmann::json* {
    const auto it = doc->find(key);
    return it == doc->end() ? nullptr : &*it;
  };
  // Documents of any other kind, and non-objects, are passed on unchanged as their own JSON text.
  if (!kind || (*kind != "confirm_quit" && *kind != "text_prompt")) return json_text(*doc);

  // A missing or invalid id becomes 1.
  uint64_t request_id = 1;
  if (const auto* id = member("request_id")) request_id = non_negative_integer(*id).value_or(1);
  nlohmann::json body;
  body["request_id"] = request_id;
  if (*kind == "confirm_quit") {
    body["kind"] = "confirm";
    body["title"] = "Quit Game";
    body["message"] = "Exit the game?";
    return json_text(body);
  }
  body["kind"] = "prompt";
  body["title"] = "Text Input";
  body["message"] = "";
  const auto* initial = member("initial_text");
  // An initial text that is not a string becomes "".
  body["initial"] = initial && initial->is_string() ? *initial : nlohmann::json("");
  // Each limit is copied only when it is a non-negative integer; otherwise it is left out.
  for (const char* key : {"max_chars", "max_encoded_bytes"}) {
    if (const auto* v = member(key)) {
      if (const auto n = non_negative_integer(*v)) body[key] = *n;
    }
  }
  if (const auto* enc = member("encoding"); enc && enc->is_string()) body["encoding"] = *enc;
  return json_text(body);
}

std::string base64_encode(const uint8_t* bytes, size_t len) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every three bytes, rounded up: 5 bytes give 8 characters.
  out.reserve((len + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // A tail of one byte gives two characters and "==", and two bytes give three characters and "=".
  // For example, "M" (0x4D) becomes "TQ==".
  if (len - i == 1) {
    const uint32_t v = uint32_t(bytes[i]) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (len - i == 2) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

// Trimmed and case-insensitive. Anything else, the empty text included, is Standard.
AspectMode aspect_mode_of(std::string_view text) {
  const std::string key = ascii_lower(trim_white_space(text));
  if (key == "square") return AspectMode::Square;
  if (key == "4:3") return AspectMode::FourThree;
  return AspectMode::Standard;
}

std::optional<AspectRatio> AspectRatio::from_setting(std::string_view trimmed) {
  // Empty values, and values longer than kMaxBytes, give none.
  if (trimmed.empty() || trimmed.size() > kMaxBytes) return std::nullopt;
  return AspectRatio(std::string(trimmed));
}

DisplaySize view_size_for_aspect(int32_t frame_width, int32_t frame_height, int32_t logical_width,
                                 int32_t logical_height, AspectMode aspect) {
  // A frame size that is not positive falls back to 640x400. Square shows the raw frame size.
  // FourThree stretches only 640x400, to 640x480, and uses the base size otherwise. Standard uses
  // the logical size when both of its sides are positive, else the frame size.
  const int32_t fw = frame_width > 0 ? frame_width : 640;
  const int32_t fh = frame_height > 0 ? frame_height : 400;
  const DisplaySize base =
      logical_width > 0 && logical_height > 0 ? DisplaySize{logical_width, logical_height} : DisplaySize{fw, fh};
  switch (aspect) {
    case AspectMode::Square:
      return {fw, fh};
    case AspectMode::FourThree:
      return fw == 640 && fh == 400 ? DisplaySize{640, 480} : base;
    case AspectMode::Standard:
      break;
  }
  return base;
}

DisplaySize view_size_for_aspect(int32_t frame_width, int32_t frame_height, int32_t logical_width,
                                 int32_t logical_height, std::string_view aspect) {
  return view_size_for_aspect(frame_width, frame_height, logical_width, logical_height, aspect_mode_of(aspect));
}

int32_t plugin_step(PluginInstance* inst, double dt_seconds) noexcept {
  try {
    if (!inst) return -1;
    return step_impl(*inst, dt_seconds);
  } catch (...) {
    return -1;
  }
}

void plugin_lifecycle(PluginInstance* inst, uint32_t kind) noexcept {
  try {
    if (!inst) return;
    // Resume and started unsuspend the runtime. Pause and stop clear the plug-in's held input
    // under the lock and reset the frame instant, so the paused time is never counted as a frame
    // gap. They then send command 12 with value 0, release the runtime's input and suspend it. The
    // two focus events only flip focus_muted.
    switch (kind) {
      case TESSEL3_LIFECYCLE_RESUME:
      case TESSEL3_LIFECYCLE_STARTED:
        inst->api.set_suspended(inst->runtime, 0);
        break;
      case TESSEL3_LIFECYCLE_PAUSE:
      case TESSEL3_LIFECYCLE_STOPPED: {
        {
          std::lock_guard lock(inst->state_mutex);
          InstanceState& s = inst->state;
          s.touch = TouchButtons{};
          s.ctrl_held = false;
          s.axis_keys = 0;
          s.trigger_bits = 0;
          s.pad_mouse_bits = 0;
          s.last_frame_instant.reset();
        }
        inst->api.command(inst->runtime, 12, 0);
        inst->api.release_input(inst->runtime);
        inst->api.set_suspended(inst->runtime, 1);
        break;
      }
      case TESSEL3_LIFECYCLE_AUDIO_FOCUS_LOST:
        inst->focus_muted.store(true, std::memory_order_relaxed);
        break;
      case TESSEL3_LIFECYCLE_AUDIO_FOCUS_GAINED:
        inst->focus_muted.store(false, std::memory_order_relaxed);
        break;
      default:
        break;
    }
  } catch (...) {
  }
}

void plugin_request_stop(PluginInstance* inst) noexcept {
  try {
    if (!inst) return;
    // Marks the instance halted before asking the runtime to stop. The request returns without
    // waiting for the worker.
    inst->halted.store(true, std::memory_order_relaxed);
    inst->api.request_stop(inst->runtime);
  } catch (...) {
  }
}

}  // namespace tessel3
