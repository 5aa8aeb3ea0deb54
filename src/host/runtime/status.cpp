// The status record and the run-time font change.
#include <qvtessel3.h>

#include "host/runtime/runtime.h"

namespace tessel3 {

namespace {
// Gives the 0/1 form that the status record's flag fields take.
uint32_t flag(bool v) { return v ? 1u : 0u; }
}  // namespace

// Does nothing if either pointer is null. The sample rate is read under the handle lock; all other
// engine fields are read in one pass under the shared lock, so they agree with each other. Log
// counters are read after that lock is released, and the output is written only once, at the end.
void runtime_get_status(QVTessel3Runtime* rt, QVTessel3Status* out) {
  if (!rt || !out) return;
  uint32_t sample_rate;
  {
    std::lock_guard hl(rt->handle_mutex);
    sample_rate = rt->config.sample_rate;
  }
  WorkerShared& sh = *rt->shared;
  QVTessel3Status st{};
  {
    std::lock_guard lock(sh.mutex);
    const SharedState& s = sh.inner;
    st.width = s.frame_width;
    st.height = s.frame_height;
    st.logical_width = s.logical_width;
    st.logical_height = s.logical_height;
    st.sample_rate = sample_rate;
    st.generation = s.generation;
    // A halted or suspended worker still reports running; only exit or fault clears it.
    st.running = flag(!s.exited && !s.faulted);
    st.halted = flag(s.halted);
    st.suspended = flag(sh.suspended.load());
    st.message_read = flag(s.message_read);
    st.skip_active = flag(s.skip_active);
    st.read_tracking = flag(s.read_tracking);
    st.scanline = flag(s.scanline);
    st.antialias = flag(s.antialias);
    st.bgm_device = s.bgm_device;
    st.playlist_available = flag(s.playlist_available);
    st.pointer_warp = flag(s.pointer_warp);
    st.text_wait = flag(s.text_wait);
    st.auto_copy_mode = s.auto_copy_mode;
    st.pointer_x = s.pointer_x;
    st.pointer_y = s.pointer_y;
    st.wait_state = s.wait_state;
    st.cursor_present = flag(s.cursor.has_value());
    // With no cursor the hotspot reads 0,0, matching cursor_present of 0.
    st.cursor_hotspot_x = s.cursor ? s.cursor->hotspot_x : 0;
    st.cursor_hotspot_y = s.cursor ? s.cursor->hotspot_y : 0;
    st.request_pending = flag(s.request.has_value());
    st.frames_presented = s.frames_presented;
    st.engine_steps = s.engine_steps;
    st.frame_generation = s.frame_generation;
    st.cursor_generation = s.cursor_generation;
    st.warp_generation = s.warp_generation;
    st.saves_written = s.saves_written;
    st.bgm_devices = s.bgm_devices;
    st.music_format = s.music_format;
  }
  st.warnings = sh.log->warnings();
  st.errors = sh.log->errors();
  *out = st;
}

// A null path, or one whose lossy UTF-8 text is empty, means no override; returns -1 only for a
// null runtime before the command path.
int32_t runtime_set_font(QVTessel3Runtime* rt, const char* path) {
  if (!rt) return -1;
  std::optional<std::string> font;
  if (path) {
    std::string text = utf8_from_c_lossy(path);
    if (!text.empty()) font = std::move(text);
  }
  {
    // Under the handle lock a concurrent start either copies the edited
    // configuration or has already started, and then the command path runs.
    std::lock_guard hl(rt->handle_mutex);
    if (!rt->started) {
      // Before start, the edit lands directly in the configuration; without an override it falls
      // back to the INI font file.
      rt->config.engine.fontfile = font ? font : rt->config.ini_font_file;
      return 0;
    }
  }
  // After start, the change travels to the worker as a Font command, and the result is whatever
  // runtime_send_command returns.
  WorkerCommand c;
  c.kind = WorkerCommandKind::Font;
  c.font = std::move(font);
  return runtime_send_command(rt, std::move(c));
}

}  // namespace tessel3
