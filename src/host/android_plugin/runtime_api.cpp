// The real runtime table and the swappable process default.
#include "host/android_plugin/runtime_api.h"

#include <qvtessel3.h>

#include <atomic>
#include <chrono>

#include <nlohmann/json.hpp>

#include "host/runtime/runtime_log.h"

namespace tessel3 {
namespace {

// The steady clock keeps counting forward when the wall clock is changed; its signed count is cast
// to the unsigned type the table expects.
uint64_t steady_now_ns() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

std::optional<std::string> pop_copied_line(QVTessel3Runtime* rt) { return runtime_pop_copied_text(rt); }


// There is one flag per process, and every table built by make_real_api points to it, so work
// passed to call_once on this flag runs once per process, not once per instance.
std::once_flag g_soundfont_once;

// Binds each slot either to the runtime's C entry point or to a host-side helper; the returned
// table is what real_runtime_api caches.
RuntimeApi make_real_api() {
  RuntimeApi api;
  api.create = qvtessel3_create;
  api.start = qvtessel3_start;
  api.stop = qvtessel3_stop;
  api.destroy = qvtessel3_destroy;
  api.step = qvtessel3_step;
  api.set_suspended = qvtessel3_set_suspended;
  api.command = qvtessel3_command;
  api.sync_saves = qvtessel3_sync_saves;
  api.register_soundfont_synth = qvtessel3_register_soundfont_synth;
  api.soundfont_name = qvtessel3_soundfont_name;
  api.last_error = qvtessel3_last_error;
  api.set_key = qvtessel3_set_key;
  api.set_mouse_button = qvtessel3_set_mouse_button;
  api.set_pointer = qvtessel3_set_pointer;
  api.add_wheel = qvtessel3_add_wheel;
  api.release_input = qvtessel3_release_input;
  api.poll_host_request = qvtessel3_poll_host_request;
  api.answer_host_request = qvtessel3_answer_host_request;
  api.frame_pixels = qvtessel3_frame_pixels;
  api.get_cursor = qvtessel3_get_cursor;
  api.render_audio = qvtessel3_render_audio;
  api.copy_text_layout = qvtessel3_copy_text_layout;
  api.get_status = qvtessel3_get_status;
  api.set_font = qvtessel3_set_font;
  api.get_info = qvtessel3_get_info;
  api.inspect_game = qvtessel3_inspect_game;
  api.inspect_save = qvtessel3_inspect_save;
  api.pop_copied_line = pop_copied_line;
  api.pending_request = runtime_pending_request;
  api.decline_request = runtime_decline_host_request;
  api.log_warning = runtime_log_warning;
  api.request_stop = runtime_request_stop;
  api.state_document = build_runtime_state_json;
  api.state_document_text = state_json_to_text;
  api.frame = runtime_frame;
  api.set_text_layout_tracking = runtime_set_text_layout_tracking;
  api.monotonic_ns = steady_now_ns;
  api.soundfont_once = &g_soundfont_once;
  return api;
}

// Null means no swap is active; the atomic lets default_runtime_api read it while a
// ScopedRuntimeApi installs or restores a table on another thread.
std::atomic<const RuntimeApi*> g_default{nullptr};

}  // namespace

const RuntimeApi& real_runtime_api() {
  // A function-local static is built once, and its initialization is thread-safe.
  static const RuntimeApi api = make_real_api();
  return api;
}

const RuntimeApi& default_runtime_api() {
  const RuntimeApi* swapped = g_default.load();
  return swapped ? *swapped : real_runtime_api();
}

// The exchange installs this table and keeps the earlier default; the destructor puts that back,
// so nested scopes must end in reverse order of creation.
ScopedRuntimeApi::ScopedRuntimeApi(const RuntimeApi& api) : api_(api), previous_(g_default.exchange(&api_)) {}
ScopedRuntimeApi::~ScopedRuntimeApi() { g_default.store(previous_); }

}  // namespace tessel3
