// The log sink and the slots that only forward to the runtime: create,
// start, sync, destroy, last error and the text-layout copy.
#include <new>

#include "core/gamefs.h"
#include "host/android_plugin/instance.h"
#include "host/android_plugin/slots.h"
#include "host/runtime/runtime_log.h"

namespace tessel3 {

// Every message goes to the host's log callback first, whatever its level; only messages of level
// 2 and up with valid, non-empty UTF-8 text are also queued as warning lines. Exceptions are
// swallowed because the runtime calls this through a noexcept callback.
void plugin_log_sink(void* sink_ptr, int32_t level, const char* message) noexcept {
  try {
    if (!sink_ptr) return;
    auto& sink = *static_cast<PluginLogSink*>(sink_ptr);
    if (sink.callbacks && sink.callbacks->log) {
      sink.callbacks->log(sink.callbacks->user_data, level, "tessel3", message);
    }
    if (level < 2 || !message) return;
    const std::string_view text(message);
    if (text.empty() || !is_valid_utf8(text)) return;
    std::lock_guard lock(sink.mutex);
    // The queue-full check comes before the line is recorded as seen, so a warning refused here
    // can still be queued after take_queued_lines empties the queue.
    if (sink.queued_lines.size() >= PluginLogSink::kMaxQueued) return;
    if (sink.seen_lines.size() >= PluginLogSink::kMaxSeen) return;
    // Duplicates are judged on the full text, and the seen set keeps at most 256 entries, so each
    // distinct warning is queued at most once per sink.
    if (!sink.seen_lines.emplace(text).second) return;
    // The stored line is cut at a UTF-8 character boundary no later than byte 4096.
    sink.queued_lines.emplace_back(text.substr(0, utf8_cut(text, PluginLogSink::kMaxLineBytes)));
  } catch (...) {
  }
}

std::vector<std::string> take_queued_lines(PluginLogSink& sink) {
  std::lock_guard lock(sink.mutex);
  // The swap happens under the sink lock, so a line logged at the same time lands either in this
  // batch or in the next one, never in neither.
  return std::exchange(sink.queued_lines, {});
}

QVTessel3Status read_status(const PluginInstance& inst) {
  // Zeroing first means any field the runtime leaves unwritten reads as zero.
  QVTessel3Status status{};
  inst.api.get_status(inst.runtime, &status);
  return status;
}

std::string json_text(const nlohmann::json& value) {
  // The false argument keeps non-ASCII text as raw UTF-8 bytes instead of escaping it.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool has_event_callback(const PluginInstance& inst) { return inst.callbacks && inst.callbacks->event; }

void emit_event(const PluginInstance& inst, const char* name, const std::string& json) {
  if (!has_event_callback(inst)) return;
  inst.callbacks->event(inst.callbacks->user_data, name, json.c_str());
}

void emit_event(const PluginInstance& inst, const char* name, const nlohmann::json& body) {
  // The callback is checked before serialising, so no JSON is built when nobody listens.
  if (!has_event_callback(inst)) return;
  emit_event(inst, name, json_text(body));
}

AspectMode instance_aspect_mode(PluginInstance& inst) {
  std::lock_guard lock(inst.state_mutex);
  return inst.state.aspect_ratio.mode();
}

PluginInstance* plugin_create(const PluginCreateConfig* config, const HostCallbacks* callbacks) noexcept {
  try {
    // Any exception thrown during creation, such as a failed allocation, becomes a null instance.
    return create_plugin_instance(config, callbacks, real_runtime_api());
  } catch (...) {
    return nullptr;
  }
}

int32_t plugin_start(PluginInstance* inst) noexcept {
  try {
    if (!inst) return -1;
    if (inst->api.start(inst->runtime) != 0) return -1;
    // Set only after the runtime reports success; the view information reads this flag without a
    // lock.
    inst->started.store(true, std::memory_order_relaxed);
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t plugin_sync_saves(PluginInstance* inst) noexcept {
  try {
    if (!inst) return -1;
    return inst->api.sync_saves(inst->runtime);
  } catch (...) {
    return -1;
  }
}

void plugin_destroy(PluginInstance* inst) noexcept {
  if (!inst) return;
  try {
    // Stop runs before destroy, and the instance is deleted even when either call throws.
    inst->api.stop(inst->runtime);
    inst->api.destroy(inst->runtime);
  } catch (...) {
  }
  // The sink goes only now: the runtime may log until destroy returned.
  delete inst;
}

const char* plugin_last_error(PluginInstance* inst) noexcept {
  try {
    // Without an instance the message comes from the process default table with a null runtime,
    // which a ScopedRuntimeApi may have swapped.
    if (!inst) return default_runtime_api().last_error(nullptr);
    return inst->api.last_error(inst->runtime);
  } catch (...) {
    return "";
  }
}

int32_t plugin_copy_text_layout(PluginInstance* inst, uint64_t* sequence, char* buf, size_t len) noexcept {
  try {
    if (!inst) return -1;
    return inst->api.copy_text_layout(inst->runtime, sequence, buf, len);
  } catch (...) {
    return -1;
  }
}

}  // namespace tessel3
