/* The plug-in boundary from plain C11: record layouts pinned, the library
 * loaded with dlopen (and never closed), the descriptor's bytes and the
 * protection of its pages, and every slot called with a NULL instance.
 * Built with -std=c11 -pedantic -Werror. */
#include <tessel3_plugin.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* On a false condition prints the condition's source text and returns 1 from the enclosing
   function, so it only fits functions returning int, such as main; the do/while(0) lets it stand
   as one statement after an if. */
#define PIN(cond)                                  \
  do {                                             \
    if (!(cond)) {                                 \
      fprintf(stderr, "failed: %s\n", #cond);      \
      return 1;                                    \
    }                                              \
  } while (0)

/* Pins the descriptor to 280 bytes: a 32-byte header (the 8-byte ABI word, two 8-byte string
   pointers, two 4-byte words), then the slot table filling the remaining 248 bytes. */
_Static_assert(sizeof(EnginePluginV1) == 280, "descriptor");
_Static_assert(offsetof(EnginePluginV1, abi_version) == 0, "abi_version");
_Static_assert(offsetof(EnginePluginV1, name) == 8, "name");
_Static_assert(offsetof(EnginePluginV1, id) == 16, "id");
_Static_assert(offsetof(EnginePluginV1, table_version) == 24, "word at 24");
_Static_assert(offsetof(EnginePluginV1, table_flags) == 28, "word at 28");
_Static_assert(offsetof(EnginePluginV1, slots) == 32, "slots");

/* Four 8-byte fields end at 32, so reserved takes the last 16 of the 48 bytes. */
_Static_assert(sizeof(HostCallbacks) == 48, "callbacks");
_Static_assert(offsetof(HostCallbacks, user_data) == 0, "user_data");
_Static_assert(offsetof(HostCallbacks, log) == 8, "log");
_Static_assert(offsetof(HostCallbacks, event) == 16, "event");
_Static_assert(offsetof(HostCallbacks, text) == 24, "text");
_Static_assert(offsetof(HostCallbacks, reserved) == 32, "reserved");

/* Seven fields at 4-byte steps end at 28; the 32-byte size leaves 4 bytes after pointer_id. */
_Static_assert(sizeof(HostInputEvent) == 32, "input event");
_Static_assert(offsetof(HostInputEvent, type) == 0, "type");
_Static_assert(offsetof(HostInputEvent, code) == 4, "code");
_Static_assert(offsetof(HostInputEvent, action) == 8, "action");
_Static_assert(offsetof(HostInputEvent, x) == 12, "x");
_Static_assert(offsetof(HostInputEvent, y) == 16, "y");
_Static_assert(offsetof(HostInputEvent, value) == 20, "value");
_Static_assert(offsetof(HostInputEvent, pointer_id) == 24, "pointer_id");

_Static_assert(sizeof(FrameInfo) == 32, "frame info");
_Static_assert(offsetof(FrameInfo, pixels) == 0, "pixels");
_Static_assert(offsetof(FrameInfo, width) == 8, "width");
_Static_assert(offsetof(FrameInfo, height) == 12, "height");
_Static_assert(offsetof(FrameInfo, stride) == 16, "stride");
_Static_assert(offsetof(FrameInfo, format) == 20, "format");
_Static_assert(offsetof(FrameInfo, frame_generation) == 24, "frame_generation");

/* timing_version at 64 plus the 72-byte size leaves 8 bytes for it and any padding. */
_Static_assert(sizeof(ViewInfo) == 72, "view info");
_Static_assert(offsetof(ViewInfo, size) == 0, "size");
_Static_assert(offsetof(ViewInfo, running) == 4, "running");
_Static_assert(offsetof(ViewInfo, suspended) == 8, "suspended");
_Static_assert(offsetof(ViewInfo, flags) == 12, "flags");
_Static_assert(offsetof(ViewInfo, display_width) == 16, "display_width");
_Static_assert(offsetof(ViewInfo, display_height) == 20, "display_height");
_Static_assert(offsetof(ViewInfo, reserved) == 24, "reserved");
_Static_assert(offsetof(ViewInfo, skip_active) == 28, "skip_active");
_Static_assert(offsetof(ViewInfo, frames_presented) == 32, "frames_presented");
_Static_assert(offsetof(ViewInfo, timed_frames) == 40, "timed_frames");
_Static_assert(offsetof(ViewInfo, timed_ns) == 48, "timed_ns");
_Static_assert(offsetof(ViewInfo, max_frame_ns) == 56, "max_frame_ns");
_Static_assert(offsetof(ViewInfo, timing_version) == 64, "timing_version");

/* Only the named fields are pinned here; offsets 0, 40 and 80 are not checked. */
_Static_assert(sizeof(PluginCreateConfig) == 96, "create config");
_Static_assert(offsetof(PluginCreateConfig, game_root) == 8, "game_root");
_Static_assert(offsetof(PluginCreateConfig, save_root) == 16, "save_root");
_Static_assert(offsetof(PluginCreateConfig, cache_root) == 24, "cache_root");
_Static_assert(offsetof(PluginCreateConfig, font_dir) == 32, "font_dir");
_Static_assert(offsetof(PluginCreateConfig, soundfont_path) == 48, "soundfont_path");
_Static_assert(offsetof(PluginCreateConfig, game_id) == 56, "game_id");
_Static_assert(offsetof(PluginCreateConfig, settings_json) == 64, "settings_json");
_Static_assert(offsetof(PluginCreateConfig, sample_rate) == 72, "sample_rate");
_Static_assert(offsetof(PluginCreateConfig, speed) == 88, "speed");
_Static_assert(offsetof(PluginCreateConfig, start_muted) == 92, "start_muted");

/* Types for the two exported entry points that main looks up with dlsym. */
typedef const EnginePluginV1* (*DescriptorFn)(void);
typedef int32_t (*CopyLayoutFn)(PluginInstance*, uint64_t*, char*, size_t);

/* The permissions of the mapping that holds an address, from
 * /proc/self/maps ("r--p", "rw-p", ...); 0 when no mapping holds it. */
static int mapping_permissions(const void* address, char perms[5]) {
  /* Each line of /proc/self/maps starts "lo-hi perms", with hexadecimal bounds and a half-open
     range: for the line "7f00-7f10 r--p" and address 0x7f08, found becomes 1 and perms "r--p". */
  FILE* maps = fopen("/proc/self/maps", "r");
  char line[512];
  unsigned long long at = (unsigned long long)(uintptr_t)address;
  int found = 0;
  /* With no maps file the answer is 0, and the caller's PIN then fails. */
  if (!maps) return 0;
  while (!found && fgets(line, sizeof line, maps)) {
    unsigned long long lo, hi;
    char p[5];
    /* %4s stops after four characters, so p gets four flag characters and a NUL, and the memcpy of
       5 carries that NUL into perms. */
    if (sscanf(line, "%llx-%llx %4s", &lo, &hi, p) == 3 && lo <= at && at < hi) {
      memcpy(perms, p, 5);
      found = 1;
    }
  }
  fclose(maps);
  return found;
}

/* Casts a slot to its function type. */
#define SLOT(d, n, type) ((type)(d)->slots[n])

int main(void) {
  /* RTLD_NOW resolves every symbol at load time, so an unresolved reference fails here instead of
     at a later call; RTLD_LOCAL keeps the library's symbols out of the global namespace. */
  void* lib = dlopen(TESSEL3_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  /* The library stays loaded: a host never unloads the plug-in. */
  DescriptorFn descriptor_fn;
  CopyLayoutFn copy_layout;
  void* sym = dlsym(lib, "qv_android_engine_plugin_v1");
  PIN(sym != NULL);
  /* ISO C has no conversion from void* to a function pointer, and -pedantic -Werror would reject
     the cast, so the pointer's bytes are copied instead. */
  memcpy(&descriptor_fn, &sym, sizeof sym);
  sym = dlsym(lib, "qv_android_copy_text_layout_v1");
  PIN(sym != NULL);
  memcpy(&copy_layout, &sym, sizeof sym);

  const EnginePluginV1* d = descriptor_fn();
  PIN(d != NULL);
  /* A second call must return the same address, so the descriptor is one fixed object. */
  PIN(descriptor_fn() == d);

  /* The descriptor as bytes. */
  {
    const unsigned char* bytes = (const unsigned char*)d;
    uint64_t abi;
    uint32_t w24, w28;
    const char* name;
    const char* id;
    /* Reading at fixed byte offsets with memcpy checks the layout without the struct definition
       and without unaligned or aliased access. */
    memcpy(&abi, bytes, 8);
    memcpy(&name, bytes + 8, 8);
    memcpy(&id, bytes + 16, 8);
    memcpy(&w24, bytes + 24, 4);
    memcpy(&w28, bytes + 28, 4);
    /* abi == 2 with bytes[0] == 2 also requires the ABI word to be stored low byte first. */
    PIN(bytes[0] == 2 && abi == 2);
    PIN(strcmp(name, "tessel3") == 0);
    PIN(strcmp(id, "tessel3-android-1") == 0);
    PIN(w24 == 1 && w28 == 1);
  }

  /* Read-only after loading: the first and the last byte of the descriptor
   * lie in pages mapped without write permission. */
#if defined(__linux__)
  {
    const unsigned char* bytes = (const unsigned char*)d;
    const void* ends[2];
    int k;
    /* Both ends are checked because the 280-byte descriptor may span two pages with different
       permissions. */
    ends[0] = bytes;
    ends[1] = bytes + sizeof *d - 1;
    for (k = 0; k < 2; ++k) {
      char perms[5];
      PIN(mapping_permissions(ends[k], perms));
      /* The second character of the permission field is 'w' or '-'. */
      if (perms[1] != '-') {
        fprintf(stderr, "descriptor byte %d lies in a writable mapping (%s)\n", k == 0 ? 0 : (int)sizeof *d - 1,
                perms);
        return 1;
      }
    }
  }
#endif

  /* Exactly these slots are empty. */
  {
    /* Indices of the slots that must be NULL; every other slot below TESSEL3_SLOT_COUNT must hold
       a function. */
    static const int empty[] = {10, 11, 12, 20, 21, 22, 29, 30};
    int n;
    int expected_empty = 0;
    for (n = 0; n < TESSEL3_SLOT_COUNT; ++n) {
      size_t k;
      int is_empty = 0;
      for (k = 0; k < sizeof empty / sizeof empty[0]; ++k) {
        if (empty[k] == n) is_empty = 1;
      }
      /* Counts only the listed indices the loop reaches, so the check of 8 below fails if
         TESSEL3_SLOT_COUNT is too small to include index 30. */
      expected_empty += is_empty;
      if (is_empty != (d->slots[n] == NULL)) {
        fprintf(stderr, "slot %d: expected %s\n", n, is_empty ? "NULL" : "a function");
        return 1;
      }
    }
    PIN(expected_empty == 8);
  }

  /* One function per call: no two slots share an entry point. */
  {
    int a, b;
    for (a = 0; a < TESSEL3_SLOT_COUNT; ++a) {
      for (b = a + 1; b < TESSEL3_SLOT_COUNT; ++b) {
        /* NULL slots are skipped, so the eight empty slots may share their NULL value. */
        if (d->slots[a] != NULL && d->slots[a] == d->slots[b]) {
          fprintf(stderr, "slots %d and %d are the same function\n", a, b);
          return 1;
        }
      }
    }
  }

  /* Every slot with a NULL instance answers its NULL value. */
  {
    /* Each output starts at a known value (the text "untouched", 77, samples 1 to 8, structures
       filled with 0x5A) so any write by a NULL-instance call shows up. */
    char out[64] = "untouched";
    uint64_t sequence = 77;
    int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    FrameInfo frame;
    ViewInfo view;
    uint64_t revision = 5;
    int32_t w = 9, h = 9;
    HostInputEvent event;
    int i;
    memset(&frame, 0x5A, sizeof frame);
    memset(&view, 0x5A, sizeof view);
    /* The event is zeroed because it is only passed in, and it must not carry indeterminate bytes. */
    memset(&event, 0, sizeof event);

    PIN(copy_layout(NULL, &sequence, out, sizeof out) == -1);
    PIN(sequence == 77 && strcmp(out, "untouched") == 0);

    PIN(SLOT(d, TESSEL3_SLOT_CREATE, Tessel3CreateFn)(NULL, NULL) == NULL);
    PIN(SLOT(d, TESSEL3_SLOT_START, Tessel3StartFn)(NULL) == -1);
    PIN(SLOT(d, TESSEL3_SLOT_STEP, Tessel3StepFn)(NULL, 0.016) == -1);
    /* Slots returning void are only required not to crash on a NULL instance. */
    SLOT(d, TESSEL3_SLOT_LIFECYCLE, Tessel3LifecycleFn)(NULL, 2);
    PIN(SLOT(d, TESSEL3_SLOT_SYNC_SAVES, Tessel3SyncSavesFn)(NULL) == -1);
    SLOT(d, TESSEL3_SLOT_REQUEST_STOP, Tessel3RequestStopFn)(NULL);
    SLOT(d, TESSEL3_SLOT_DESTROY, Tessel3DestroyFn)(NULL);
    PIN(SLOT(d, TESSEL3_SLOT_GET_FRAME, Tessel3GetFrameFn)(NULL, &frame) == 0);
    /* A width still at 0x5A5A5A5A shows GET_FRAME wrote nothing into frame. */
    PIN(frame.width == 0x5A5A5A5A);
    SLOT(d, TESSEL3_SLOT_RENDER_AUDIO, Tessel3RenderAudioFn)(NULL, samples, 0, 4);
    /* All eight samples must read 0 afterwards, so a NULL instance writes silence over the buffer
       instead of leaving it. */
    for (i = 0; i < 8; ++i) PIN(samples[i] == 0);
    SLOT(d, TESSEL3_SLOT_INPUT_EVENT, Tessel3InputEventFn)(NULL, &event);
    SLOT(d, TESSEL3_SLOT_SUBMIT_TEXT, Tessel3SubmitTextFn)(NULL, "a");
    SLOT(d, TESSEL3_SLOT_RESET_INPUT, Tessel3ResetInputFn)(NULL);
    PIN(SLOT(d, TESSEL3_SLOT_SET_COMMAND, Tessel3SetCommandFn)(NULL, 5, -1) == -1);
    PIN(SLOT(d, TESSEL3_SLOT_SET_SPEED, Tessel3SetSpeedFn)(NULL, 1.0f) == -1);
    PIN(SLOT(d, TESSEL3_SLOT_ANSWER_HOST_REQUEST, Tessel3AnswerHostRequestFn)(NULL, 1, 1, "x") == -1);
    /* Must return 0 and leave revision at 5. */
    PIN(SLOT(d, TESSEL3_SLOT_GET_RECENT_TEXT, Tessel3GetRecentTextFn)(NULL, &revision, NULL, 0, out, sizeof out) == 0);
    PIN(revision == 5);
    SLOT(d, TESSEL3_SLOT_GET_VIEW_INFO, Tessel3GetViewInfoFn)(NULL, &view);
    PIN(view.size == 0x5A5A5A5A);
    PIN(SLOT(d, TESSEL3_SLOT_GET_STATE_JSON, Tessel3GetStateJsonFn)(NULL, out, sizeof out) == -1);
    /* w and h must stay 9: no frame size is reported without an instance. */
    PIN(SLOT(d, TESSEL3_SLOT_COPY_FRAME, Tessel3CopyFrameFn)(NULL, NULL, 0, &w, &h) == 0);
    PIN(w == 9 && h == 9);
    /* LAST_ERROR must return some string even without an instance. */
    PIN(SLOT(d, TESSEL3_SLOT_LAST_ERROR, Tessel3LastErrorFn)(NULL) != NULL);
    PIN(SLOT(d, TESSEL3_SLOT_SET_SETTING, Tessel3SetSettingFn)(NULL, "scanline", "1") == -1);
    PIN(SLOT(d, TESSEL3_SLOT_INSPECT_GAME, Tessel3InspectGameFn)(NULL, NULL, out, sizeof out) == -1);
    /* INSPECT_SAVE is only required not to return 1. */
    PIN(SLOT(d, TESSEL3_SLOT_INSPECT_SAVE, Tessel3InspectSaveFn)(NULL, 0, NULL, out, sizeof out) != 1);
  }
  printf("plug-in descriptor and NULL slots: ok\n");
  return 0;
}
