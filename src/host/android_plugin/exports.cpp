// The plug-in's two C exports and its read-only descriptor.
#include <tessel3_plugin.h>

#include "host/android_plugin/slots.h"

namespace {

using namespace tessel3;

template <class F>
Tessel3PluginSlot slot(F* fn) {
  return reinterpret_cast<Tessel3PluginSlot>(fn);
}

const EnginePluginV1 kDescriptor = {
    2,
    "tessel3",
    "tessel3-android-1",
    1,
    1,
    {
        slot(plugin_inspect_game),         // 0
        slot(plugin_inspect_save),         // 1
        slot(plugin_create),               // 2
        slot(plugin_start),                // 3
        slot(plugin_step),                 // 4
        slot(plugin_lifecycle),            // 5
        slot(plugin_sync_saves),           // 6
        slot(plugin_request_stop),         // 7
        slot(plugin_destroy),              // 8
        slot(plugin_get_frame),            // 9
        nullptr,                           // 10
        nullptr,                           // 11
        nullptr,                           // 12
        slot(plugin_render_audio),         // 13
        slot(plugin_input_event),          // 14
        slot(plugin_submit_text),          // 15
        slot(plugin_reset_input),          // 16
        slot(plugin_set_command),          // 17
        slot(plugin_set_speed),            // 18
        slot(plugin_answer_host_request),  // 19
        nullptr,                           // 20
        nullptr,                           // 21
        nullptr,                           // 22
        slot(plugin_get_recent_text),      // 23
        slot(plugin_get_view_info),        // 24
        slot(plugin_get_state_json),       // 25
        slot(plugin_copy_frame),           // 26
        slot(plugin_last_error),           // 27
        slot(plugin_set_setting),          // 28
        nullptr,                           // 29
        nullptr,                           // 30
    },
};

}  // namespace

extern "C" {

TESSEL3_PLUGIN_API const EnginePluginV1* qv_android_engine_plugin_v1(void) noexcept { return &kDescriptor; }

TESSEL3_PLUGIN_API int32_t qv_android_copy_text_layout_v1(PluginInstance* inst, uint64_t* sequence, char* buf,
                                                          size_t len) noexcept {
  return tessel3::plugin_copy_text_layout(inst, sequence, buf, len);
}

}  // extern "C"
