// Host input: keys, mouse buttons, pointer and wheel go into the shared
// record; the game reads them through its host services. Presses latch so a
// press and release between two reads of the game is still seen once.
#include <limits>

#include "host/runtime/runtime.h"

namespace tessel3 {

namespace {

// Clamps a coordinate into 0..dimension-1. For a width of 640, x = -5 gives 0, x = 700 gives 639
// and x = 300 stays 300. A dimension of zero or below makes the upper bound 0, so every value maps
// to 0.
uint32_t clamp_to_frame(int32_t v, int32_t dimension) {
  if (v < 0) return 0;
  return uint32_t(std::min(v, std::max(dimension - 1, 0)));
}

}  // namespace

int32_t runtime_set_key(QVTessel3Runtime* rt, uint32_t bits, int32_t pressed) {
  // `bits` is a mask and may hold several keys at once. Only masks of 1..255 are accepted; zero or
  // anything wider than one byte returns -1 and changes nothing.
  if (!rt || bits == 0 || bits > 255) return -1;
  WorkerShared& sh = *rt->shared;
  std::lock_guard lock(sh.mutex);
  SharedState& s = sh.inner;
  const uint8_t b = uint8_t(bits);
  if (pressed != 0) {
    s.keys |= b;
    // A press sets both the held bit and the latched bit, but a release clears only the held bit.
    // A press and release that both arrive before the game reads therefore still leave the latched
    // bit set.
    s.keys_latched |= b;
  } else {
    s.keys &= uint8_t(~b);
  }
  return 0;
}

int32_t runtime_set_mouse_button(QVTessel3Runtime* rt, int32_t button, int32_t pressed) {
  if (!rt) return -1;
  WorkerShared& sh = *rt->shared;
  std::lock_guard lock(sh.mutex);
  SharedState& s = sh.inner;
  const bool down = pressed != 0;
  // Button 1 is the left button and 2 the right; any other number returns -1 and changes nothing.
  switch (button) {
    case 1:
      s.left_button = down;
      if (down) s.left_latched = true;
      return 0;
    case 2:
      s.right_button = down;
      if (down) s.right_latched = true;
      return 0;
    default:
      return -1;
  }
}

void runtime_set_pointer(QVTessel3Runtime* rt, int32_t x, int32_t y) {
  if (!rt) return;
  WorkerShared& sh = *rt->shared;
  std::lock_guard lock(sh.mutex);
  SharedState& s = sh.inner;
  // The frame size is read under the same lock as the pointer is written, so the clamp uses the
  // current size.
  s.pointer_x = clamp_to_frame(x, s.frame_width);
  s.pointer_y = clamp_to_frame(y, s.frame_height);
}

void runtime_add_wheel(QVTessel3Runtime* rt, int32_t delta) {
  if (!rt) return;
  WorkerShared& sh = *rt->shared;
  std::lock_guard lock(sh.mutex);
  // The sum is taken in 64 bits and then saturated to the int32 range. A wheel at INT32_MAX plus a
  // delta of 1 stays at INT32_MAX instead of wrapping to a negative value.
  const int64_t sum = int64_t(sh.inner.wheel) + int64_t(delta);
  sh.inner.wheel = int32_t(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max()));
}

void runtime_release_input(QVTessel3Runtime* rt) {
  if (!rt) return;
  WorkerShared& sh = *rt->shared;
  {
    std::lock_guard lock(sh.mutex);
    SharedState& s = sh.inner;
    // Held and latched state is cleared together, so no latched press survives the release.
    s.skip_held = false;
    s.wheel = 0;
    s.keys = 0;
    s.keys_latched = 0;
    s.left_button = s.left_latched = s.right_button = s.right_latched = false;
  }
  // The runtime handle lock is taken only after the shared-state lock has been released; this
  // function never holds both at once.
  bool started;
  {
    std::lock_guard hl(rt->handle_mutex);
    started = rt->started;
  }
  // Before the runtime is started no worker receives commands, so only the shared record is reset.
  if (!started) return;
  WorkerCommand c;
  c.kind = WorkerCommandKind::SkipHeld;
  c.value = 0;
  runtime_send_command(rt, std::move(c));
}

}  // namespace tessel3
