/* The C interface from plain C11: sizes and offsets pinned, and every call
 * safe on a NULL handle. Built with -std=c11 -pedantic -Werror. */
#include <qvtessel3.h>
#include <stdio.h>
#include <string.h>

/* The do/while(0) makes PIN a single statement, so it works inside an if/else. The first false
   condition prints its own source text, which #cond turns into a string, and returns 1 from main. */
#define PIN(cond)                                  \
  do {                                             \
    if (!(cond)) {                                 \
      fprintf(stderr, "failed: %s\n", #cond);      \
      return 1;                                    \
    }                                              \
  } while (0)

/* Field offsets are pinned at compile time, so any header change that moves a field breaks the
   build instead of silently shifting data across the C boundary. */
_Static_assert(offsetof(QVTessel3Config, game_root) == 0, "game_root");
_Static_assert(offsetof(QVTessel3Config, save_root) == 8, "save_root");
_Static_assert(offsetof(QVTessel3Config, cache_root) == 16, "cache_root");
_Static_assert(offsetof(QVTessel3Config, game_id) == 24, "game_id");
_Static_assert(offsetof(QVTessel3Config, encoding) == 32, "encoding");
_Static_assert(offsetof(QVTessel3Config, font_file) == 40, "font_file");
_Static_assert(offsetof(QVTessel3Config, playlist_path) == 48, "playlist_path");
_Static_assert(offsetof(QVTessel3Config, censor_path) == 56, "censor_path");
_Static_assert(offsetof(QVTessel3Config, texthook_suppressions) == 64, "suppressions");
_Static_assert(offsetof(QVTessel3Config, scanline) == 76, "scanline");
_Static_assert(offsetof(QVTessel3Config, antialias) == 80, "antialias");
_Static_assert(offsetof(QVTessel3Config, bgm_device) == 84, "bgm_device");
_Static_assert(offsetof(QVTessel3Config, skip_unread) == 88, "skip_unread");
_Static_assert(offsetof(QVTessel3Config, texthook_mode) == 92, "texthook_mode");
_Static_assert(offsetof(QVTessel3Config, trace) == 96, "trace");
_Static_assert(offsetof(QVTessel3Config, reserved) == 100, "reserved");

/* Only selected fields of the status record are pinned here; main checks its total size of 176 at
   run time. */
_Static_assert(offsetof(QVTessel3Status, sample_rate) == 16, "sample_rate");
_Static_assert(offsetof(QVTessel3Status, running) == 24, "running");
_Static_assert(offsetof(QVTessel3Status, bgm_device) == 56, "bgm_device");
_Static_assert(offsetof(QVTessel3Status, auto_copy_mode) == 72, "auto_copy_mode");
_Static_assert(offsetof(QVTessel3Status, wait_state) == 84, "wait_state");
_Static_assert(offsetof(QVTessel3Status, request_pending) == 100, "request_pending");
_Static_assert(offsetof(QVTessel3Status, engine_steps) == 112, "engine_steps");
_Static_assert(offsetof(QVTessel3Status, saves_written) == 144, "saves_written");
_Static_assert(offsetof(QVTessel3Status, errors) == 160, "errors");
_Static_assert(offsetof(QVTessel3Status, bgm_devices) == 168, "bgm_devices");

/* The large info record is pinned at fields spread through it, from the title up to playing_device
   near its end. */
_Static_assert(offsetof(QVTessel3Info, title) == 64, "title");
_Static_assert(offsetof(QVTessel3Info, encoding) == 320, "encoding");
_Static_assert(offsetof(QVTessel3Info, scenario_disk) == 352, "scenario_disk");
_Static_assert(offsetof(QVTessel3Info, recent_text) == 416, "recent_text");
_Static_assert(offsetof(QVTessel3Info, last_error) == 2464, "last_error");
_Static_assert(offsetof(QVTessel3Info, log_tail) == 2976, "log_tail");
_Static_assert(offsetof(QVTessel3Info, tarlow_vesk_active) == 7088, "tarlow_vesk_active");
_Static_assert(offsetof(QVTessel3Info, reserved) == 7092, "reserved");
_Static_assert(offsetof(QVTessel3Info, audio_frames) == 7120, "audio_frames");
_Static_assert(offsetof(QVTessel3Info, errors) == 7136, "errors");
_Static_assert(offsetof(QVTessel3Info, playing_device) == 7148, "playing_device");

/* The order matters: the empty last-error check has to run before the first failing call, since
   qvtessel3_start(NULL) then sets "runtime is NULL". */
int main(void) {
  PIN(sizeof(QVTessel3Config) == 112);
  PIN(sizeof(QVTessel3Status) == 176);
  PIN(sizeof(QVTessel3Info) == 7216);
  PIN(strcmp(qvtessel3_last_error(NULL), "") == 0);
  PIN(qvtessel3_start(NULL) == -1);
  PIN(strcmp(qvtessel3_last_error(NULL), "runtime is NULL") == 0);
  PIN(qvtessel3_stop(NULL) == -1);
  /* Every call that returns a status gives -1 for a NULL runtime, whatever its other arguments
     are. */
  PIN(qvtessel3_step(NULL, 0.016) == -1);
  PIN(qvtessel3_command(NULL, 5, 1) == -1);
  PIN(qvtessel3_sync_saves(NULL) == -1);
  qvtessel3_set_suspended(NULL, 1);
  {
    /* The record is filled with a marker byte; it must still be there afterwards, showing that a
       NULL runtime writes nothing into the record. */
    QVTessel3Info info;
    memset(&info, 0x5A, sizeof info);
    qvtessel3_get_info(NULL, &info);
    PIN(info.game_id[0] == 0x5A && info.music_format_name[63] == 0x5A);
    /* A NULL runtime together with a NULL record must also just return. */
    qvtessel3_get_info(NULL, NULL);
  }
  /* Calls with no result only have to return. Reaching puts with status 0 means every earlier
     check held. */
  qvtessel3_destroy(NULL);
  puts("C11 ABI ok");
  return 0;
}
