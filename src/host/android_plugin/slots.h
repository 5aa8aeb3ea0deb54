// The descriptor's entry points. Each is noexcept, tests its instance for
// NULL first and answers its failure value when anything goes wrong inside.
#pragma once

#include <tessel3_plugin.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/android_plugin/runtime_api.h"

namespace tessel3 {

// Instance creation with a given runtime table; slot 2 passes the real one.
PluginInstance* create_plugin_instance(const PluginCreateConfig* config, const HostCallbacks* callbacks,
                                       const RuntimeApi& api);

// ---- slots ----
int32_t plugin_inspect_game(const char* game_root, const char* settings_json, char* out, size_t cap) noexcept;
int32_t plugin_inspect_save(const uint8_t* bytes, size_t len, const char* options, char* out, size_t cap) noexcept;
PluginInstance* plugin_create(const PluginCreateConfig* config, const HostCallbacks* callbacks) noexcept;
int32_t plugin_start(PluginInstance* inst) noexcept;
int32_t plugin_step(PluginInstance* inst, double dt_seconds) noexcept;
void plugin_lifecycle(PluginInstance* inst, uint32_t kind) noexcept;
int32_t plugin_sync_saves(PluginInstance* inst) noexcept;
void plugin_request_stop(PluginInstance* inst) noexcept;
void plugin_destroy(PluginInstance* inst) noexcept;
int32_t plugin_get_frame(PluginInstance* inst, FrameInfo* out) noexcept;
void plugin_render_audio(PluginInstance* inst, int16_t* out, uint64_t reserved, int32_t frames) noexcept;
void plugin_input_event(PluginInstance* inst, const HostInputEvent* event) noexcept;
void plugin_submit_text(PluginInstance* inst, const char* text) noexcept;
void plugin_reset_input(PluginInstance* inst) noexcept;
int32_t plugin_set_command(PluginInstance* inst, int32_t id, int32_t value) noexcept;
int32_t plugin_set_speed(PluginInstance* inst, float factor) noexcept;
int32_t plugin_answer_host_request(PluginInstance* inst, uint64_t request_id, int32_t accepted,
                                   const char* answer) noexcept;
int32_t plugin_get_recent_text(PluginInstance* inst, uint64_t* revision, char* aux, size_t aux_len, char* out,
                               size_t cap) noexcept;
void plugin_get_view_info(PluginInstance* inst, ViewInfo* info) noexcept;
int32_t plugin_get_state_json(PluginInstance* inst, char* out, size_t cap) noexcept;
int32_t plugin_copy_frame(PluginInstance* inst, uint8_t* buf, size_t len, int32_t* width, int32_t* height) noexcept;
const char* plugin_last_error(PluginInstance* inst) noexcept;
int32_t plugin_set_setting(PluginInstance* inst, const char* key, const char* value) noexcept;

// The text-layout copy behind qv_android_copy_text_layout_v1.
int32_t plugin_copy_text_layout(PluginInstance* inst, uint64_t* sequence, char* buf, size_t len) noexcept;

// The "host_request" event body for a runtime request document; none when
// the text is not JSON.
std::optional<std::string> host_request_event_json(std::string_view text);
// Standard Base64 with "=" padding.
std::string base64_encode(const uint8_t* bytes, size_t len);

}  // namespace tessel3
