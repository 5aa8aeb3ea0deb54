// The engine's output to the host: the frame copy, the game's cursor, the
// audio pull and the text-layout document.
#include <cstring>
#include <optional>

#include "core/graphics/text_layout.h"
#include "core/rune/mixer.h"
#include "host/runtime/runtime.h"

namespace tessel3 {

RuntimeFrame runtime_frame(QVTessel3Runtime* rt) {
  RuntimeFrame f;
  if (!rt) return f;
  std::lock_guard hl(rt->handle_mutex);
  runtime_refresh_frame_locked(rt);
  if (rt->frame.empty()) return f;
  f.pixels = rt->frame.data();
  f.width = rt->frame_width;
  f.height = rt->frame_height;
  f.stride = int32_t(int64_t(rt->frame_width) * 4);
  f.generation = rt->frame_generation;
  return f;
}

const uint8_t* runtime_frame_pixels(QVTessel3Runtime* rt, int32_t* width_out, int32_t* height_out,
                                    int32_t* stride_out) {
  const RuntimeFrame f = runtime_frame(rt);
  if (!f.pixels) return nullptr;
  if (width_out) *width_out = f.width;
  if (height_out) *height_out = f.height;
  if (stride_out) *stride_out = f.stride;
  return f.pixels;
}

int32_t runtime_get_cursor(QVTessel3Runtime* rt, uint8_t* out, size_t capacity, int32_t* width_out,
                           int32_t* height_out, int32_t* hotspot_x_out, int32_t* hotspot_y_out) {
  if (!rt) return 0;
  WorkerShared& sh = *rt->shared;
  std::lock_guard lock(sh.mutex);
  const std::optional<RuntimeCursor>& c = sh.inner.cursor;
  if (!c || c->width <= 0 || c->height <= 0) return 0;
  const uint64_t count = uint64_t(c->width) * uint64_t(c->height);
  // A cursor that claims more pixels than it holds is no cursor.
  if (count > c->pixels.size()) return 0;
  const uint64_t bytes = count * 4;
  if (width_out) *width_out = c->width;
  if (height_out) *height_out = c->height;
  if (hotspot_x_out) *hotspot_x_out = c->hotspot_x;
  if (hotspot_y_out) *hotspot_y_out = c->hotspot_y;
  if (!out || capacity < bytes) return -2;
  // The words already hold R, G, B, A in memory order.
  std::memcpy(out, c->pixels.data(), size_t(bytes));
  return 1;
}

void runtime_render_audio(QVTessel3Runtime* rt, int16_t* out, int32_t frames) {
  if (frames <= 0 || !out) return;
  const size_t samples = size_t(frames) * 2;
  const auto silence = [&] { std::memset(out, 0, samples * sizeof(int16_t)); };
  if (!rt) return silence();
  WorkerShared& sh = *rt->shared;
  if (sh.suspended.load(std::memory_order_relaxed)) return silence();
  // The reference is counted while it is held: the worker keeps its own
  // until the count is back to zero, so the mixer is never freed here.
  struct CountedRef {
    WorkerShared& sh;
    MixerRef mixer;
    ~CountedRef() {
      mixer.reset();
      sh.pulls_holding_mixer.fetch_sub(1, std::memory_order_release);
    }
  };
  std::optional<CountedRef> held;
  {
    std::unique_lock slot(sh.mixer_mutex, std::try_to_lock);
    if (!slot.owns_lock() || !sh.mixer_slot) return silence();
    sh.pulls_holding_mixer.fetch_add(1, std::memory_order_relaxed);
    held.emplace(sh, sh.mixer_slot);
  }
  // mixer_pull zeroes first and only tries the mixer's own lock.
  if (!mixer_pull(held->mixer, out, size_t(frames))) return;
  for (size_t i = 0; i < samples; ++i) {
    if (out[i] != 0) {
      sh.audio_frames.fetch_add(uint64_t(frames), std::memory_order_relaxed);
      break;
    }
  }
}

int32_t runtime_copy_text_layout(QVTessel3Runtime* rt, uint64_t* sequence_out, char* out, size_t capacity) {
  if (!rt || !rt->shared->text_layout) return -1;
  return copy_text_layout(*rt->shared->text_layout, sequence_out, out, capacity);
}

void runtime_set_text_layout_tracking(QVTessel3Runtime* rt, bool on) {
  if (!rt || !rt->shared->text_layout) return;
  set_text_layout_tracking(*rt->shared->text_layout, on);
}

}  // namespace tessel3
