// The plug-in's two C exports and its read-only descriptor.
#include <tessel3_plugin.h>

#include <cstddef>
#include <type_traits>

#include "host/android_plugin/slots.h"

namespace {

using namespace tessel3;

// The descriptor as this library writes it: the public record's layout with
// every slot typed as its own entry point. Each entry point converts to its
// field without a cast, so the whole record is a constant expression; the
// linker then places it with the other read-only data (in a shared object,
// its relocated pointers go to the segment made read-only after loading)
// instead of filling a writable copy at load time. A host reads it through
// the public type, whose slots share this layout (pinned below).
struct DescriptorImage {
  uint64_t abi_version;
  const char* name;
  const char* id;
  uint32_t table_version;
  uint32_t table_flags;
  Tessel3InspectGameFn inspect_game;              // 0
  Tessel3InspectSaveFn inspect_save;              // 1
  Tessel3CreateFn create;                         // 2
  Tessel3StartFn start;                           // 3
  Tessel3StepFn step;                             // 4
  Tessel3LifecycleFn lifecycle;                   // 5
  Tessel3SyncSavesFn sync_saves;                  // 6
  Tessel3RequestStopFn request_stop;              // 7
  Tessel3DestroyFn destroy;                       // 8
  Tessel3GetFrameFn get_frame;                    // 9
  Tessel3PluginSlot empty_10_12[3];               // 10-12
  Tessel3RenderAudioFn render_audio;              // 13
  Tessel3InputEventFn input_event;                // 14
  Tessel3SubmitTextFn submit_text;                // 15
  Tessel3ResetInputFn reset_input;                // 16
  Tessel3SetCommandFn set_command;                // 17
  Tessel3SetSpeedFn set_speed;                    // 18
  Tessel3AnswerHostRequestFn answer_host_request; // 19
  Tessel3PluginSlot empty_20_22[3];               // 20-22
  Tessel3GetRecentTextFn get_recent_text;         // 23
  Tessel3GetViewInfoFn get_view_info;             // 24
  Tessel3GetStateJsonFn get_state_json;           // 25
  Tessel3CopyFrameFn copy_frame;                  // 26
  Tessel3LastErrorFn last_error;                  // 27
  Tessel3SetSettingFn set_setting;                // 28
  Tessel3PluginSlot empty_29_30[2];               // 29-30
};

constexpr size_t slot_offset(size_t n) { return offsetof(EnginePluginV1, slots) + n * sizeof(Tessel3PluginSlot); }

static_assert(std::is_standard_layout_v<DescriptorImage> && std::is_standard_layout_v<EnginePluginV1>);
static_assert(sizeof(DescriptorImage) == sizeof(EnginePluginV1));
static_assert(alignof(DescriptorImage) == alignof(EnginePluginV1));
static_assert(offsetof(DescriptorImage, abi_version) == offsetof(EnginePluginV1, abi_version));
static_assert(offsetof(DescriptorImage, name) == offsetof(EnginePluginV1, name));
static_assert(offsetof(DescriptorImage, id) == offsetof(EnginePluginV1, id));
static_assert(offsetof(DescriptorImage, table_version) == offsetof(EnginePluginV1, table_version));
static_assert(offsetof(DescriptorImage, table_flags) == offsetof(EnginePluginV1, table_flags));
static_assert(offsetof(DescriptorImage, inspect_game) == slot_offset(TESSEL3_SLOT_INSPECT_GAME));
static_assert(offsetof(DescriptorImage, inspect_save) == slot_offset(TESSEL3_SLOT_INSPECT_SAVE));
static_assert(offsetof(DescriptorImage, create) == slot_offset(TESSEL3_SLOT_CREATE));
static_assert(offsetof(DescriptorImage, start) == slot_offset(TESSEL3_SLOT_START));
static_assert(offsetof(DescriptorImage, step) == slot_offset(TESSEL3_SLOT_STEP));
static_assert(offsetof(DescriptorImage, lifecycle) == slot_offset(TESSEL3_SLOT_LIFECYCLE));
static_assert(offsetof(DescriptorImage, sync_saves) == slot_offset(TESSEL3_SLOT_SYNC_SAVES));
static_assert(offsetof(DescriptorImage, request_stop) == slot_offset(TESSEL3_SLOT_REQUEST_STOP));
static_assert(offsetof(DescriptorImage, destroy) == slot_offset(TESSEL3_SLOT_DESTROY));
static_assert(offsetof(DescriptorImage, get_frame) == slot_offset(TESSEL3_SLOT_GET_FRAME));
static_assert(offsetof(DescriptorImage, empty_10_12) == slot_offset(10));
static_assert(offsetof(DescriptorImage, render_audio) == slot_offset(TESSEL3_SLOT_RENDER_AUDIO));
static_assert(offsetof(DescriptorImage, input_event) == slot_offset(TESSEL3_SLOT_INPUT_EVENT));
static_assert(offsetof(DescriptorImage, submit_text) == slot_offset(TESSEL3_SLOT_SUBMIT_TEXT));
static_assert(offsetof(DescriptorImage, reset_input) == slot_offset(TESSEL3_SLOT_RESET_INPUT));
static_assert(offsetof(DescriptorImage, set_command) == slot_offset(TESSEL3_SLOT_SET_COMMAND));
static_assert(offsetof(DescriptorImage, set_speed) == slot_offset(TESSEL3_SLOT_SET_SPEED));
static_assert(offsetof(DescriptorImage, answer_host_request) == slot_offset(TESSEL3_SLOT_ANSWER_HOST_REQUEST));
static_assert(offsetof(DescriptorImage, empty_20_22) == slot_offset(20));
static_assert(offsetof(DescriptorImage, get_recent_text) == slot_offset(TESSEL3_SLOT_GET_RECENT_TEXT));
static_assert(offsetof(DescriptorImage, get_view_info) == slot_offset(TESSEL3_SLOT_GET_VIEW_INFO));
static_assert(offsetof(DescriptorImage, get_state_json) == slot_offset(TESSEL3_SLOT_GET_STATE_JSON));
static_assert(offsetof(DescriptorImage, copy_frame) == slot_offset(TESSEL3_SLOT_COPY_FRAME));
static_assert(offsetof(DescriptorImage, last_error) == slot_offset(TESSEL3_SLOT_LAST_ERROR));
static_assert(offsetof(DescriptorImage, set_setting) == slot_offset(TESSEL3_SLOT_SET_SETTING));
static_assert(offsetof(DescriptorImage, empty_29_30) == slot_offset(29));
static_assert(sizeof(DescriptorImage) == slot_offset(TESSEL3_SLOT_COUNT));

// constinit: a compile error, not a silent load-time initializer, should a
// slot ever stop being a constant.
constinit const DescriptorImage kDescriptor = {
    .abi_version = 2,
    .name = "tessel3",
    .id = "tessel3-android-1",
    .table_version = 1,
    .table_flags = 1,
    .inspect_game = plugin_inspect_game,
    .inspect_save = plugin_inspect_save,
    .create = plugin_create,
    .start = plugin_start,
    .step = plugin_step,
    .lifecycle = plugin_lifecycle,
    .sync_saves = plugin_sync_saves,
    .request_stop = plugin_request_stop,
    .destroy = plugin_destroy,
    .get_frame = plugin_get_frame,
    .empty_10_12 = {},
    .render_audio = plugin_render_audio,
    .input_event = plugin_input_event,
    .submit_text = plugin_submit_text,
    .reset_input = plugin_reset_input,
    .set_command = plugin_set_command,
    .set_speed = plugin_set_speed,
    .answer_host_request = plugin_answer_host_request,
    .empty_20_22 = {},
    .get_recent_text = plugin_get_recent_text,
    .get_view_info = plugin_get_view_info,
    .get_state_json = plugin_get_state_json,
    .copy_frame = plugin_copy_frame,
    .last_error = plugin_last_error,
    .set_setting = plugin_set_setting,
    .empty_29_30 = {},
};

}  // namespace

extern "C" {

// The record is never written, so reading it through the public type sees
// exactly the bytes laid out above.
TESSEL3_PLUGIN_API const EnginePluginV1* qv_android_engine_plugin_v1(void) noexcept {
  return reinterpret_cast<const EnginePluginV1*>(&kDescriptor);
}

TESSEL3_PLUGIN_API int32_t qv_android_copy_text_layout_v1(PluginInstance* inst, uint64_t* sequence, char* buf,
                                                          size_t len) noexcept {
  return tessel3::plugin_copy_text_layout(inst, sequence, buf, len);
}

}  // extern "C"
