/* The plug-in boundary an Android host loads: one read-only descriptor whose
 * slots are the entry points, and a copy call for the text-layout document.
 * Every record is little-endian with natural alignment on a 64-bit target;
 * sizes and offsets are pinned below. Text is NUL-terminated UTF-8.
 * C11 and C++. */
#ifndef TESSEL3_PLUGIN_H
#define TESSEL3_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TESSEL3_PLUGIN_API __declspec(dllexport)
#elif defined(__GNUC__)
#define TESSEL3_PLUGIN_API __attribute__((visibility("default")))
#else
#define TESSEL3_PLUGIN_API
#endif

#ifdef __cplusplus
#define TESSEL3_PLUGIN_NOEXCEPT noexcept
extern "C" {
#else
#define TESSEL3_PLUGIN_NOEXCEPT
#endif

/* One engine instance; opaque to the host. */
typedef struct PluginInstance PluginInstance;

/* ---- Records ---- */

/* The host's callbacks (48 bytes). Any pointer may be NULL, which switches
 * that kind of callback off. Texts live only during the call; callbacks are
 * never called with a plug-in lock held. */
typedef struct HostCallbacks {
  void* user_data;
  /* tag is always "tessel3"; level 0..3. May run on the engine's worker. */
  void (*log)(void* user, int32_t level, const char* tag, const char* message);
  /* name and a compact JSON object. */
  void (*event)(void* user, const char* name, const char* json);
  /* one line of copied game text. */
  void (*text)(void* user, const char* line);
  void* reserved[2];
} HostCallbacks;

/* One input event of the host (32 bytes). */
typedef struct HostInputEvent {
  uint32_t type;   /* TESSEL3_INPUT_* */
  uint32_t code;   /* key code, button, axis or command id */
  int32_t action;  /* touch action; pressed != 0; command value */
  float x;         /* view units, or a relative amount */
  float y;
  float value;     /* wheel steps or axis position */
  int64_t pointer_id;
} HostInputEvent;

/* The latest frame (32 bytes); the pixels belong to the engine and stay
 * valid until the next frame call for the instance. */
typedef struct FrameInfo {
  const uint8_t* pixels; /* RGBA8 rows */
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t format; /* 1 = RGBA8 */
  uint64_t frame_generation;
} FrameInfo;

/* View information: 40 bytes (version 1) or 72 bytes (version 2). The
 * caller sets size: 1..71 asks for version 1, 0 or 72 and more version 2. */
typedef struct ViewInfo {
  uint32_t size;
  int32_t running;
  int32_t suspended;
  uint32_t flags; /* TESSEL3_VIEW_STARTED after a successful start */
  int32_t display_width;
  int32_t display_height;
  int32_t reserved;
  int32_t skip_active;
  uint64_t frames_presented;
  /* version 2 */
  uint64_t timed_frames;
  uint64_t timed_ns;
  uint64_t max_frame_ns;
  uint64_t timing_version;
} ViewInfo;

/* The host's creation record (96 bytes); only read during create. Texts are
 * UTF-8 or NULL. The reserved fields are not read. */
typedef struct PluginCreateConfig {
  const void* reserved0;
  const char* game_root;
  const char* save_root;
  const char* cache_root;
  const char* font_dir;
  const void* reserved1;
  const char* soundfont_path;
  const char* game_id;       /* wins over the settings' game id */
  const char* settings_json; /* a JSON object of creation settings */
  int32_t sample_rate;       /* <= 0: 48000 */
  uint32_t reserved2[3];
  float speed;               /* 1.0 = normal */
  int32_t start_muted;       /* non-zero: audio starts muted */
} PluginCreateConfig;

/* ---- Slots ---- */

typedef void (*Tessel3PluginSlot)(void);

typedef struct EnginePluginV1 {
  uint64_t abi_version;   /* 2 */
  const char* name;       /* "tessel3" */
  const char* id;         /* "tessel3-android-1" */
  uint32_t table_version; /* 1 */
  uint32_t table_flags;   /* 1 */
  /* Slot n at offset 32 + 8n; a NULL slot is a feature the host must not
   * call. Cast a slot to its function type below before calling it. */
  Tessel3PluginSlot slots[31];
} EnginePluginV1;

enum {
  TESSEL3_SLOT_INSPECT_GAME = 0,
  TESSEL3_SLOT_INSPECT_SAVE = 1,
  TESSEL3_SLOT_CREATE = 2,
  TESSEL3_SLOT_START = 3,
  TESSEL3_SLOT_STEP = 4,
  TESSEL3_SLOT_LIFECYCLE = 5,
  TESSEL3_SLOT_SYNC_SAVES = 6,
  TESSEL3_SLOT_REQUEST_STOP = 7,
  TESSEL3_SLOT_DESTROY = 8,
  TESSEL3_SLOT_GET_FRAME = 9,
  TESSEL3_SLOT_RENDER_AUDIO = 13,
  TESSEL3_SLOT_INPUT_EVENT = 14,
  TESSEL3_SLOT_SUBMIT_TEXT = 15,
  TESSEL3_SLOT_RESET_INPUT = 16,
  TESSEL3_SLOT_SET_COMMAND = 17,
  TESSEL3_SLOT_SET_SPEED = 18,
  TESSEL3_SLOT_ANSWER_HOST_REQUEST = 19,
  TESSEL3_SLOT_GET_RECENT_TEXT = 23,
  TESSEL3_SLOT_GET_VIEW_INFO = 24,
  TESSEL3_SLOT_GET_STATE_JSON = 25,
  TESSEL3_SLOT_COPY_FRAME = 26,
  TESSEL3_SLOT_LAST_ERROR = 27,
  TESSEL3_SLOT_SET_SETTING = 28,
  TESSEL3_SLOT_COUNT = 31
};

/* Function types of the slots. */
typedef int32_t (*Tessel3InspectGameFn)(const char* game_root, const char* settings_json, char* out, size_t cap);
typedef int32_t (*Tessel3InspectSaveFn)(const uint8_t* bytes, size_t len, const char* options, char* out,
                                        size_t cap);
typedef PluginInstance* (*Tessel3CreateFn)(const PluginCreateConfig* config, const HostCallbacks* callbacks);
typedef int32_t (*Tessel3StartFn)(PluginInstance* inst);
typedef int32_t (*Tessel3StepFn)(PluginInstance* inst, double dt_seconds);
typedef void (*Tessel3LifecycleFn)(PluginInstance* inst, uint32_t kind);
typedef int32_t (*Tessel3SyncSavesFn)(PluginInstance* inst);
typedef void (*Tessel3RequestStopFn)(PluginInstance* inst);
typedef void (*Tessel3DestroyFn)(PluginInstance* inst);
typedef int32_t (*Tessel3GetFrameFn)(PluginInstance* inst, FrameInfo* out);
typedef void (*Tessel3RenderAudioFn)(PluginInstance* inst, int16_t* out, uint64_t reserved, int32_t frames);
typedef void (*Tessel3InputEventFn)(PluginInstance* inst, const HostInputEvent* event);
typedef void (*Tessel3SubmitTextFn)(PluginInstance* inst, const char* text);
typedef void (*Tessel3ResetInputFn)(PluginInstance* inst);
typedef int32_t (*Tessel3SetCommandFn)(PluginInstance* inst, int32_t id, int32_t value);
typedef int32_t (*Tessel3SetSpeedFn)(PluginInstance* inst, float factor);
typedef int32_t (*Tessel3AnswerHostRequestFn)(PluginInstance* inst, uint64_t request_id, int32_t accepted,
                                              const char* answer);
typedef int32_t (*Tessel3GetRecentTextFn)(PluginInstance* inst, uint64_t* revision, char* aux, size_t aux_len,
                                          char* out, size_t cap);
typedef void (*Tessel3GetViewInfoFn)(PluginInstance* inst, ViewInfo* info);
typedef int32_t (*Tessel3GetStateJsonFn)(PluginInstance* inst, char* out, size_t cap);
typedef int32_t (*Tessel3CopyFrameFn)(PluginInstance* inst, uint8_t* buf, size_t len, int32_t* width,
                                      int32_t* height);
typedef const char* (*Tessel3LastErrorFn)(PluginInstance* inst);
typedef int32_t (*Tessel3SetSettingFn)(PluginInstance* inst, const char* key, const char* value);

/* Input event types (HostInputEvent.type). */
enum {
  TESSEL3_INPUT_POINTER_MOVE = 0,
  TESSEL3_INPUT_TOUCH = 1,
  TESSEL3_INPUT_MOUSE_BUTTON = 2,
  TESSEL3_INPUT_WHEEL = 3,
  TESSEL3_INPUT_KEYBOARD = 4,
  TESSEL3_INPUT_GAMEPAD_BUTTON = 5,
  TESSEL3_INPUT_AXIS = 6,
  TESSEL3_INPUT_COMMAND = 7,
  TESSEL3_INPUT_VIRTUAL_MOUSE = 8,
  TESSEL3_INPUT_RELATIVE_MOVE = 9,
  TESSEL3_INPUT_HOVER = 10
};

/* Touch actions (HostInputEvent.action for TESSEL3_INPUT_TOUCH). */
enum { TESSEL3_TOUCH_UP = 0, TESSEL3_TOUCH_DOWN = 1, TESSEL3_TOUCH_MOVE = 2, TESSEL3_TOUCH_CANCEL = 3 };

/* Lifecycle kinds. */
enum {
  TESSEL3_LIFECYCLE_RESUME = 1,
  TESSEL3_LIFECYCLE_PAUSE = 2,
  TESSEL3_LIFECYCLE_STOPPED = 3,
  TESSEL3_LIFECYCLE_STARTED = 4,
  TESSEL3_LIFECYCLE_AUDIO_FOCUS_LOST = 6,
  TESSEL3_LIFECYCLE_AUDIO_FOCUS_GAINED = 7
};

/* ViewInfo.flags */
enum { TESSEL3_VIEW_STARTED = 8 };

/* The command id of the plug-in's own mute switch. */
enum { TESSEL3_COMMAND_MUTE = 999 };

#ifdef __cplusplus
#define TESSEL3_PLUGIN_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TESSEL3_PLUGIN_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
TESSEL3_PLUGIN_STATIC_ASSERT(sizeof(EnginePluginV1) == 280, "EnginePluginV1 is 280 bytes");
TESSEL3_PLUGIN_STATIC_ASSERT(offsetof(EnginePluginV1, table_version) == 24, "table_version at 24");
TESSEL3_PLUGIN_STATIC_ASSERT(offsetof(EnginePluginV1, slots) == 32, "slots at 32");
TESSEL3_PLUGIN_STATIC_ASSERT(sizeof(HostCallbacks) == 48, "HostCallbacks is 48 bytes");
TESSEL3_PLUGIN_STATIC_ASSERT(offsetof(HostCallbacks, text) == 24, "text at 24");
TESSEL3_PLUGIN_STATIC_ASSERT(sizeof(HostInputEvent) == 32, "HostInputEvent is 32 bytes");
TESSEL3_PLUGIN_STATIC_ASSERT(offsetof(HostInputEvent, pointer_id) == 24, "pointer_id at 24");
TESSEL3_PLUGIN_STATIC_ASSERT(sizeof(FrameInfo) == 32, "FrameInfo is 32 bytes");
TESSEL3_PLUGIN_STATIC_ASSERT(offsetof(FrameInfo, frame_generation) == 24, "frame_generation at 24");
TESSEL3_PLUGIN_STATIC_ASSERT(sizeof(ViewInfo) == 72, "ViewInfo is 72 bytes");
TESSEL3_PLUGIN_STATIC_ASSERT(offsetof(ViewInfo, timed_frames) == 40, "version 1 ends at 40");
TESSEL3_PLUGIN_STATIC_ASSERT(offsetof(ViewInfo, timing_version) == 64, "timing_version at 64");
TESSEL3_PLUGIN_STATIC_ASSERT(sizeof(PluginCreateConfig) == 96, "PluginCreateConfig is 96 bytes");
TESSEL3_PLUGIN_STATIC_ASSERT(offsetof(PluginCreateConfig, settings_json) == 64, "settings_json at 64");
TESSEL3_PLUGIN_STATIC_ASSERT(offsetof(PluginCreateConfig, sample_rate) == 72, "sample_rate at 72");
TESSEL3_PLUGIN_STATIC_ASSERT(offsetof(PluginCreateConfig, speed) == 88, "speed at 88");
TESSEL3_PLUGIN_STATIC_ASSERT(offsetof(PluginCreateConfig, start_muted) == 92, "start_muted at 92");

/* ---- Exports ---- */

/* The static descriptor; the same pointer on every call, from any thread. */
TESSEL3_PLUGIN_API const EnginePluginV1* qv_android_engine_plugin_v1(void) TESSEL3_PLUGIN_NOEXCEPT;
/* The instance's text-layout document (the runtime's copy rules); -1 for a
 * NULL instance, which touches neither sequence nor buf. */
TESSEL3_PLUGIN_API int32_t qv_android_copy_text_layout_v1(PluginInstance* inst, uint64_t* sequence, char* buf,
                                                          size_t len) TESSEL3_PLUGIN_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TESSEL3_PLUGIN_H */
