// The seam between the plug-in and the runtime: every runtime call the
// plug-in makes goes through one table of function pointers, so that tests
// can put a scripted runtime behind an instance. Each instance holds its own
// copy of the table; the inspection slots, which have no instance, use the
// process default that a scoped guard can swap.
#pragma once

#include <qvtessel3.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "host/runtime/runtime.h"

namespace tessel3 {

struct RuntimeApi {
  // ---- the C interface ----
  QVTessel3Runtime* (*create)(const QVTessel3Config* config, QVTessel3LogCallback log, void* user) = nullptr;
  int32_t (*start)(QVTessel3Runtime* rt) = nullptr;
  int32_t (*stop)(QVTessel3Runtime* rt) = nullptr;
  void (*destroy)(QVTessel3Runtime* rt) = nullptr;
  int32_t (*step)(QVTessel3Runtime* rt, double dt) = nullptr;
  void (*set_suspended)(QVTessel3Runtime* rt, int32_t suspended) = nullptr;
  int32_t (*command)(QVTessel3Runtime* rt, uint32_t id, uint32_t value) = nullptr;
  int32_t (*sync_saves)(QVTessel3Runtime* rt) = nullptr;
  int32_t (*register_soundfont_synth)() = nullptr;
  size_t (*soundfont_name)(char* out, size_t capacity) = nullptr;
  const char* (*last_error)(QVTessel3Runtime* rt) = nullptr;

  int32_t (*set_key)(QVTessel3Runtime* rt, uint32_t bits, int32_t pressed) = nullptr;
  int32_t (*set_mouse_button)(QVTessel3Runtime* rt, int32_t button, int32_t pressed) = nullptr;
  void (*set_pointer)(QVTessel3Runtime* rt, int32_t x, int32_t y) = nullptr;
  void (*add_wheel)(QVTessel3Runtime* rt, int32_t delta) = nullptr;
  void (*release_input)(QVTessel3Runtime* rt) = nullptr;

  int32_t (*poll_host_request)(QVTessel3Runtime* rt, char* out, size_t capacity) = nullptr;
  int32_t (*answer_host_request)(QVTessel3Runtime* rt, int32_t accepted, const char* text) = nullptr;

  const uint8_t* (*frame_pixels)(QVTessel3Runtime* rt, int32_t* width, int32_t* height, int32_t* stride) = nullptr;
  int32_t (*get_cursor)(QVTessel3Runtime* rt, uint8_t* out, size_t capacity, int32_t* width, int32_t* height,
                        int32_t* hotspot_x, int32_t* hotspot_y) = nullptr;
  void (*render_audio)(QVTessel3Runtime* rt, int16_t* out, int32_t frames) = nullptr;
  int32_t (*copy_text_layout)(QVTessel3Runtime* rt, uint64_t* sequence, char* out, size_t capacity) = nullptr;
  void (*get_status)(QVTessel3Runtime* rt, QVTessel3Status* out) = nullptr;
  int32_t (*set_font)(QVTessel3Runtime* rt, const char* path) = nullptr;
  void (*get_info)(QVTessel3Runtime* rt, QVTessel3Info* out) = nullptr;
  int32_t (*inspect_game)(const char* game_root, const char* game_id, const char* encoding, char* out,
                          size_t capacity) = nullptr;
  int32_t (*inspect_save)(const uint8_t* bytes, size_t len, const char* file_name, const char* encoding,
                          char* out, size_t capacity) = nullptr;

  // ---- the runtime's internal calls ----
  // The oldest copied line whole (NUL bytes as spaces), removed; none when
  // the queue is empty.
  std::optional<std::string> (*pop_copied_line)(QVTessel3Runtime* rt) = nullptr;
  // Kind and id of the pending request, if any.
  std::optional<PendingRequest> (*pending_request)(QVTessel3Runtime* rt) = nullptr;
  // Declines the pending request while it has this id (a dismissed prompt,
  // a refused quit): 0, or -1 when it is no longer pending.
  int32_t (*decline_request)(QVTessel3Runtime* rt, uint64_t request_id) = nullptr;
  // A warning line in the runtime's log.
  void (*log_warning)(QVTessel3Runtime* rt, std::string_view text) = nullptr;
  // Asks the worker to stop and returns without waiting.
  void (*request_stop)(QVTessel3Runtime* rt) = nullptr;
  // The runtime state document and its size-limited text.
  nlohmann::ordered_json (*state_document)(QVTessel3Runtime* rt) = nullptr;
  std::string (*state_document_text)(nlohmann::ordered_json document) = nullptr;
  // The frame copy's pixels, size and generation in one locked read.
  RuntimeFrame (*frame)(QVTessel3Runtime* rt) = nullptr;
  // The text-layout tracking switch.
  void (*set_text_layout_tracking)(QVTessel3Runtime* rt, bool on) = nullptr;

  // ---- the process ----
  // Monotonic clock in nanoseconds.
  uint64_t (*monotonic_ns)() = nullptr;
  // The once flag of the SoundFont synthesizer registration (process-wide
  // in the real table).
  std::once_flag* soundfont_once = nullptr;
};

// The table of the real runtime.
const RuntimeApi& real_runtime_api();

// The table the slots without an instance use: the real one unless a
// ScopedRuntimeApi is alive.
const RuntimeApi& default_runtime_api();

// Makes a copy of `api` the process default for its lifetime (tests); the
// previous default comes back on destruction. Guards nest like scopes.
class ScopedRuntimeApi {
 public:
  explicit ScopedRuntimeApi(const RuntimeApi& api);
  ~ScopedRuntimeApi();
  ScopedRuntimeApi(const ScopedRuntimeApi&) = delete;
  ScopedRuntimeApi& operator=(const ScopedRuntimeApi&) = delete;

 private:
  RuntimeApi api_;
  const RuntimeApi* previous_;
};

}  // namespace tessel3
