/* The engine runtime's C interface: one handle per engine instance, driven
 * in virtual time from host threads. Every function is safe to call with a
 * NULL handle and never lets a C++ exception out. C11 and C++. */
#ifndef QVTESSEL3_H
#define QVTESSEL3_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define QVTESSEL3_API __declspec(dllexport)
#elif defined(__GNUC__)
#define QVTESSEL3_API __attribute__((visibility("default")))
#else
#define QVTESSEL3_API
#endif

#ifdef __cplusplus
#define QVTESSEL3_NOEXCEPT noexcept
extern "C" {
#else
#define QVTESSEL3_NOEXCEPT
#endif

typedef struct QVTessel3Runtime QVTessel3Runtime;

/* Log levels: 0 engine text, 1 runtime notices, 2 engine warnings, 3 errors.
 * The text lives only during the call; the callback may run on the worker. */
typedef void (*QVTessel3LogCallback)(void* user, int32_t level, const char* text);

/* Creation record: 112 bytes. NULL or "" = not given. Paths are bytes as the
 * system takes them; game_id, encoding ("automatic" in any case = not given)
 * and texthook_suppressions are UTF-8. */
typedef struct QVTessel3Config {
  const char* game_root;
  const char* save_root;
  const char* cache_root;
  const char* game_id;
  const char* encoding;
  const char* font_file;
  const char* playlist_path;
  const char* censor_path;
  const char* texthook_suppressions;
  int32_t sample_rate;
  int32_t scanline;
  int32_t antialias;
  int32_t bgm_device;
  int32_t skip_unread;
  uint32_t texthook_mode;
  int32_t trace;
  int32_t reserved;
  const char* soundfont_path;
} QVTessel3Config;

/* Running state: 176 bytes; flags are 0 or 1. */
typedef struct QVTessel3Status {
  int32_t width;
  int32_t height;
  int32_t logical_width;
  int32_t logical_height;
  uint32_t sample_rate;
  uint32_t generation;
  uint32_t running;
  uint32_t halted;
  uint32_t suspended;
  uint32_t message_read;
  uint32_t skip_active;
  uint32_t read_tracking;
  uint32_t scanline;
  uint32_t antialias;
  int32_t bgm_device;
  uint32_t playlist_available;
  uint32_t pointer_warp;
  uint32_t text_wait;
  int32_t auto_copy_mode;
  uint32_t pointer_x;
  uint32_t pointer_y;
  uint32_t wait_state;
  uint32_t cursor_present;
  int32_t cursor_hotspot_x;
  int32_t cursor_hotspot_y;
  uint32_t request_pending;
  uint64_t frames_presented;
  uint64_t engine_steps;
  uint64_t frame_generation;
  uint64_t cursor_generation;
  uint64_t warp_generation;
  uint64_t saves_written;
  uint64_t warnings;
  uint64_t errors;
  int32_t bgm_devices;
  int32_t music_format;
} QVTessel3Status;

/* Facts shown as text: 7,216 bytes; text fields are NUL-terminated UTF-8. */
typedef struct QVTessel3Info {
  char game_id[64];
  char title[256];
  char encoding[32];
  char scenario_disk[64];
  char recent_text[2048];
  char last_error[512];
  char log_tail[4096];
  uint32_t generation;
  uint32_t page;
  uint32_t command_address;
  uint32_t current_music;
  uint32_t tarlow_vesk_active;
  uint32_t reserved;
  uint64_t frames_presented;
  uint64_t engine_steps;
  uint64_t saves_written;
  uint64_t audio_frames;
  uint64_t warnings;
  uint64_t errors;
  int32_t bgm_devices;
  int32_t playing_device;
  char music_format_name[64];
} QVTessel3Info;

#ifdef __cplusplus
#define QVTESSEL3_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define QVTESSEL3_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
QVTESSEL3_STATIC_ASSERT(sizeof(QVTessel3Config) == 112, "QVTessel3Config is 112 bytes");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, save_root) == 8, "save_root at 8");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, cache_root) == 16, "cache_root at 16");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, game_id) == 24, "game_id at 24");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, encoding) == 32, "encoding at 32");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, font_file) == 40, "font_file at 40");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, playlist_path) == 48, "playlist_path at 48");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, censor_path) == 56, "censor_path at 56");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, texthook_suppressions) == 64, "texthook_suppressions at 64");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, sample_rate) == 72, "sample_rate at 72");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, scanline) == 76, "scanline at 76");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, antialias) == 80, "antialias at 80");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, bgm_device) == 84, "bgm_device at 84");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, skip_unread) == 88, "skip_unread at 88");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, texthook_mode) == 92, "texthook_mode at 92");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, trace) == 96, "trace at 96");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, reserved) == 100, "reserved at 100");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Config, soundfont_path) == 104, "soundfont_path at 104");
QVTESSEL3_STATIC_ASSERT(sizeof(QVTessel3Status) == 176, "QVTessel3Status is 176 bytes");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Status, frames_presented) == 104, "frames_presented at 104");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Status, music_format) == 172, "music_format at 172");
QVTESSEL3_STATIC_ASSERT(sizeof(QVTessel3Info) == 7216, "QVTessel3Info is 7,216 bytes");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Info, generation) == 7072, "generation at 7072");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Info, frames_presented) == 7096, "frames_presented at 7096");
QVTESSEL3_STATIC_ASSERT(offsetof(QVTessel3Info, music_format_name) == 7152, "music_format_name at 7152");

/* Creates an instance for a game folder: checks and creates the folders,
 * reads the game's configuration file, applies the record's overrides and
 * identifies the game; no thread is started. The record is read only during
 * the call; `log` (may be NULL) receives every line create logs, on the
 * calling thread. NULL on failure, the reason in qvtessel3_last_error(NULL). */
QVTESSEL3_API QVTessel3Runtime* qvtessel3_create(const QVTessel3Config* config, QVTessel3LogCallback log,
                                                 void* user) QVTESSEL3_NOEXCEPT;
/* Starts the worker and waits until it first waits for time: 0, or -1 with
 * the reason in qvtessel3_last_error(NULL). A second start does nothing. */
QVTESSEL3_API int32_t qvtessel3_start(QVTessel3Runtime* runtime) QVTESSEL3_NOEXCEPT;
/* Stops the worker, waits for its end and flushes the save folder: 0. */
QVTESSEL3_API int32_t qvtessel3_stop(QVTessel3Runtime* runtime) QVTESSEL3_NOEXCEPT;
/* Stops and frees the handle. */
QVTESSEL3_API void qvtessel3_destroy(QVTessel3Runtime* runtime) QVTESSEL3_NOEXCEPT;
/* Grants dt seconds (0 to 0.25, at least 1 ms) of virtual time and waits
 * until the engine used them: 1 running, 0 ended, -1 faulted or failed. */
QVTESSEL3_API int32_t qvtessel3_step(QVTessel3Runtime* runtime, double dt) QVTESSEL3_NOEXCEPT;
QVTESSEL3_API void qvtessel3_set_suspended(QVTessel3Runtime* runtime, int32_t suspended) QVTESSEL3_NOEXCEPT;
/* Settings and actions by id 0..13; value bit 31 toggles: 0 or -1. */
QVTESSEL3_API int32_t qvtessel3_command(QVTessel3Runtime* runtime, uint32_t id, uint32_t value) QVTESSEL3_NOEXCEPT;
/* Saves the read-message file and flushes the save folder: 0, or -1. */
QVTESSEL3_API int32_t qvtessel3_sync_saves(QVTessel3Runtime* runtime) QVTESSEL3_NOEXCEPT;
/* Registers the SoundFont synthesizer with which engines play MIDI music
 * (once per process is enough; again is harmless): 1. */
QVTESSEL3_API int32_t qvtessel3_register_soundfont_synth(void) QVTESSEL3_NOEXCEPT;
/* The path of the SoundFont loaded last, as UTF-8: its length in bytes (0
 * when none). With a buffer of capacity > 0, at most capacity - 1 bytes and
 * a NUL are written (the cut may fall inside a character). */
QVTESSEL3_API size_t qvtessel3_soundfont_name(char* out, size_t capacity) QVTESSEL3_NOEXCEPT;
/* The runtime's last error, or with NULL the calling thread's. The text
 * stays valid until the handle is destroyed (NULL: until the thread's next
 * error). */
QVTESSEL3_API const char* qvtessel3_last_error(QVTessel3Runtime* runtime) QVTESSEL3_NOEXCEPT;

/* ---- Input, host requests, frames, cursor, audio, status and font ---- */

/* Key bits 1..255 down (pressed non-zero) or up; presses are latched until
 * the game has read them: 0, or -1 for bits outside 1..255. */
QVTESSEL3_API int32_t qvtessel3_set_key(QVTessel3Runtime* runtime, uint32_t bits, int32_t pressed) QVTESSEL3_NOEXCEPT;
/* Button 1 left, 2 right: 0, or -1 for any other button. */
QVTESSEL3_API int32_t qvtessel3_set_mouse_button(QVTessel3Runtime* runtime, int32_t button,
                                                 int32_t pressed) QVTESSEL3_NOEXCEPT;
/* The pointer in frame pixels, clamped into the frame. */
QVTESSEL3_API void qvtessel3_set_pointer(QVTessel3Runtime* runtime, int32_t x, int32_t y) QVTESSEL3_NOEXCEPT;
/* Adds wheel steps, saturating. */
QVTESSEL3_API void qvtessel3_add_wheel(QVTessel3Runtime* runtime, int32_t delta) QVTESSEL3_NOEXCEPT;
/* Releases every key, button, the wheel and held skipping. */
QVTESSEL3_API void qvtessel3_release_input(QVTessel3Runtime* runtime) QVTESSEL3_NOEXCEPT;

/* The pending request as a compact JSON object: 1 written, 0 none, -2 out
 * missing or too small (the request stays pending). */
QVTESSEL3_API int32_t qvtessel3_poll_host_request(QVTessel3Runtime* runtime, char* out,
                                                  size_t capacity) QVTESSEL3_NOEXCEPT;
/* Answers the pending request (accepted non-zero = yes/OK; text UTF-8 or
 * NULL) and waits until the engine took it: 0, or -1 with nothing pending. */
QVTESSEL3_API int32_t qvtessel3_answer_host_request(QVTessel3Runtime* runtime, int32_t accepted,
                                                    const char* text) QVTESSEL3_NOEXCEPT;
/* The oldest copied text line: 1 written and removed, 0 none, -2 out missing
 * or too small (the line stays queued). */
QVTESSEL3_API int32_t qvtessel3_pop_copied_text(QVTessel3Runtime* runtime, char* out,
                                                size_t capacity) QVTESSEL3_NOEXCEPT;

/* The last frame as RGBA rows (alpha 255), or NULL. The pointer stays valid
 * until the frame size changes or the handle is destroyed. */
QVTESSEL3_API const uint8_t* qvtessel3_frame_pixels(QVTessel3Runtime* runtime, int32_t* width_out,
                                                    int32_t* height_out, int32_t* stride_out) QVTESSEL3_NOEXCEPT;
/* The game's cursor as RGBA bytes (width x height x 4): 1 copied, 0 no
 * cursor, -2 out missing or too small (the sizes are written anyway). */
QVTESSEL3_API int32_t qvtessel3_get_cursor(QVTessel3Runtime* runtime, uint8_t* out, size_t capacity,
                                           int32_t* width_out, int32_t* height_out, int32_t* hotspot_x_out,
                                           int32_t* hotspot_y_out) QVTESSEL3_NOEXCEPT;
/* Fills frames interleaved stereo 16-bit frames (2 x frames samples); never
 * blocks, delivers silence when the mixer is busy or absent. */
QVTESSEL3_API void qvtessel3_render_audio(QVTessel3Runtime* runtime, int16_t* out, int32_t frames) QVTESSEL3_NOEXCEPT;
/* The text-layout document: see the layout store's copy rules; -1 for a
 * NULL handle. */
QVTESSEL3_API int32_t qvtessel3_copy_text_layout(QVTessel3Runtime* runtime, uint64_t* sequence_out, char* out,
                                                 size_t capacity) QVTESSEL3_NOEXCEPT;
/* Fills the whole status record in one locked section. */
QVTESSEL3_API void qvtessel3_get_status(QVTessel3Runtime* runtime, QVTessel3Status* out) QVTESSEL3_NOEXCEPT;
/* The message font file (UTF-8), or NULL/"" for the configuration file's
 * font: 0, or -1 after a faulted end. */
QVTESSEL3_API int32_t qvtessel3_set_font(QVTessel3Runtime* runtime, const char* path) QVTESSEL3_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QVTESSEL3_H */
