// Host-thread calls: stepping in virtual time, suspension, commands, save
// syncing, the frame copy and the handle's last error.
#include <cmath>
#include <limits>

#include "host/runtime/runtime.h"

namespace tessel3 {

namespace {

bool is_started(QVTessel3Runtime* rt) {
  std::lock_guard hl(rt->handle_mutex);
  return rt->started;
}

// Faulted outranks exited: -1 faulted, 0 exited, 1 running.
int32_t run_state(const SharedState& s) { return s.faulted ? -1 : s.exited ? 0 : 1; }

bool value_on(uint32_t value) { return value != 0; }
// Bit 31 asks for a toggle. With the toggle bit, new_value flips `current`: 0x80000000 with
// current true gives false. Without it, any nonzero value is on, so 5 gives true.
bool toggles(uint32_t value) { return (value & 0x80000000u) != 0; }
bool new_value(uint32_t value, bool current) { return toggles(value) ? !current : value_on(value); }

int32_t unknown_command(uint32_t id) {
  set_last_error("Unknown QVTessel3 command: " + std::to_string(id));
  return -1;
}

int32_t send_kind(QVTessel3Runtime* rt, WorkerCommandKind kind, uint32_t value) {
  WorkerCommand c;
  c.kind = kind;
  c.value = value;
  return runtime_send_command(rt, std::move(c));
}

// Refused on the worker thread, which would otherwise wait on itself. Clearing worker_idle before
// the wake makes the wait last until the worker reports idle again or exits.
int32_t restart(QVTessel3Runtime* rt) {
  WorkerShared& sh = *rt->shared;
  if (on_worker_thread(sh)) return -1;
  {
    std::unique_lock lock(sh.mutex);
    if (sh.inner.exited) return sh.inner.faulted ? -1 : 0;
    sh.inner.restart_requested = true;
    sh.inner.worker_idle = false;
    sh.wake_worker();
    sh.wait_host_until(lock, [&] { return sh.inner.worker_idle || sh.inner.exited; });
  }
  runtime_refresh_frame(rt);
  return 0;
}

}  // namespace

// `dt` is in seconds. It is clamped to 0..0.25, and a non-finite value counts as 0. Whole
// milliseconds are returned and the fraction is carried. For example, dt 0.0166 with carry 0 gives
// 16 and carry 0.6. The next call gives 17.2, which returns 17 with carry 0.2.
uint64_t step_milliseconds(double dt, double& carry) {
  double ms = 0.0;
  if (std::isfinite(dt)) ms = std::clamp(dt, 0.0, 0.25) * 1000.0;
  const double sum = ms + carry;
  const double whole = std::floor(sum);
  uint64_t n;
  if (!(whole > 0.0)) {
    n = 0;
  } else if (whole >= 18446744073709551616.0) {
    n = std::numeric_limits<uint64_t>::max();
  } else {
    n = uint64_t(whole);
  }
  carry = sum - double(n);
  return n;
}

void runtime_refresh_frame(QVTessel3Runtime* rt) {
  std::lock_guard hl(rt->handle_mutex);
  runtime_refresh_frame_locked(rt);
}

// Lock order is handle_mutex first, then sh.mutex. Nothing is copied when the generation is
// already seen or the shared frame is empty.
void runtime_refresh_frame_locked(QVTessel3Runtime* rt) {
  WorkerShared& sh = *rt->shared;
  std::lock_guard lock(sh.mutex);
  const SharedState& s = sh.inner;
  if (s.frame_generation == rt->frame_generation || s.frame_rgba.empty()) return;
  // A pointer handed out by frame_pixels stays valid memory until the size
  // changes: same-size frames overwrite the buffer in place.
  if (rt->frame.size() == s.frame_rgba.size()) {
    std::copy(s.frame_rgba.begin(), s.frame_rgba.end(), rt->frame.begin());
  } else {
    rt->frame = std::vector<uint8_t>(s.frame_rgba.begin(), s.frame_rgba.end());
  }
  rt->frame_width = s.frame_width;
  rt->frame_height = s.frame_height;
  rt->frame_generation = s.frame_generation;
}

// The first step starts the run. While suspended, the run state is returned without advancing and
// the carry is left untouched.
int32_t runtime_step(QVTessel3Runtime* rt, double dt) {
  if (!rt) return -1;
  WorkerShared& sh = *rt->shared;
  if (on_worker_thread(sh)) return -1;
  if (!is_started(rt) && runtime_start(rt) != 0) return -1;
  if (sh.suspended.load()) {
    std::lock_guard lock(sh.mutex);
    return run_state(sh.inner);
  }
  uint64_t n;
  {
    std::lock_guard hl(rt->handle_mutex);
    n = step_milliseconds(dt, rt->ms_carry);
  }
  {
    std::unique_lock lock(sh.mutex);
    SharedState& s = sh.inner;
    if (s.faulted) return -1;
    if (s.exited) return 0;
    // While a request is pending, no time is granted and the host does not wait.
    if (!s.request) {
      // At least 1 ms is granted, so every step lets the worker run. The addition saturates at the
      // maximum instead of wrapping.
      const uint64_t add = std::max<uint64_t>(n, 1);
      s.granted_ms = s.granted_ms > std::numeric_limits<uint64_t>::max() - add ? std::numeric_limits<uint64_t>::max()
                                                                                 : s.granted_ms + add;
      s.worker_idle = false;
      sh.wake_worker();
      sh.wait_host_until(lock, [&] { return s.worker_idle || s.exited; });
    }
  }
  runtime_refresh_frame(rt);
  std::lock_guard lock(sh.mutex);
  return run_state(sh.inner);
}

// Suspending drops held and latched input, so nothing stays pressed. Resuming does not restore it.
void runtime_set_suspended(QVTessel3Runtime* rt, int32_t flag) {
  if (!rt) return;
  WorkerShared& sh = *rt->shared;
  sh.suspended.store(flag != 0);
  if (flag == 0) return;
  std::lock_guard lock(sh.mutex);
  SharedState& s = sh.inner;
  s.skip_held = false;
  s.wheel = 0;
  s.keys = 0;
  s.keys_latched = 0;
  s.left_button = s.left_latched = s.right_button = s.right_latched = false;
}

// The command is queued even when a request is pending, but the call then returns without waiting.
// Otherwise it waits until the worker has drained the queue and cleared commands_pending, or
// exits, or raises a request.
int32_t runtime_send_command(QVTessel3Runtime* rt, WorkerCommand command) {
  WorkerShared& sh = *rt->shared;
  if (on_worker_thread(sh)) return -1;
  {
    std::unique_lock lock(sh.mutex);
    SharedState& s = sh.inner;
    if (s.exited) return s.faulted ? -1 : 0;
    s.commands.push_back(std::move(command));
    if (s.request) return 0;
    s.worker_idle = false;
    s.commands_pending = true;
    sh.wake_worker();
    sh.wait_host_until(lock, [&] {
      return (!s.commands_pending && s.commands.empty()) || s.exited || s.request.has_value();
    });
  }
  runtime_refresh_frame(rt);
  return 0;
}

int32_t runtime_command(QVTessel3Runtime* rt, uint32_t id, uint32_t value) {
  if (!rt) return -1;
  WorkerShared& sh = *rt->shared;
  const bool on = value_on(value);

  // Ids that act the same before and after start.
  if (id <= 2) {
    std::lock_guard lock(sh.mutex);
    // Ids 0, 1 and 2 latch bits 0x10, 0x20 and 0x40.
    sh.inner.keys_latched |= uint8_t(0x10u << id);
    return 0;
  }
  if (id == 13) {
    // Only 50 to 200 percent is accepted.
    if (value < 50 || value > 200) return unknown_command(id);
    std::lock_guard lock(sh.mutex);
    sh.inner.speed_percent = uint16_t(value);
    return 0;
  }
  if (id > 13) return unknown_command(id);

  // This lock must be released before send_kind, because runtime_send_command ends in
  // runtime_refresh_frame, which locks handle_mutex again.
  std::unique_lock hl(rt->handle_mutex);
  if (rt->started) {
    switch (id) {
      case 3: hl.unlock(); return send_kind(rt, WorkerCommandKind::SkipRequest, value);
      case 4:
        rt->config.skip_unread = on;
        hl.unlock();
        return send_kind(rt, WorkerCommandKind::ReadTracking, on ? 1 : 0);
      case 5: hl.unlock(); return send_kind(rt, WorkerCommandKind::Scanline, value);
      case 6: hl.unlock(); return send_kind(rt, WorkerCommandKind::Antialias, value);
      case 7:
        // Returns -1 without setting a last error. A toggle value exceeds 2 and is rejected here.
        if (value > 2) return -1;
        rt->config.bgm_device = int32_t(value);
        hl.unlock();
        return send_kind(rt, WorkerCommandKind::BgmDevice, value);
      case 8: hl.unlock(); return send_kind(rt, WorkerCommandKind::PointerWarp, value);
      case 9: hl.unlock(); return send_kind(rt, WorkerCommandKind::TextWait, value);
      case 10:
        // As int32_t, the toggle value 0x80000000 is negative, so it passes this check.
        if (int32_t(value) > 2) return -1;
        hl.unlock();
        return send_kind(rt, WorkerCommandKind::AutoCopyMode, value);
      case 11: hl.unlock(); return restart(rt);
      case 12: hl.unlock(); return send_kind(rt, WorkerCommandKind::SkipHeld, on ? 1 : 0);
      default: return unknown_command(id);
    }
  }

  // Not started: the settings go to the configuration the first engine is
  // built from, and to the shared copies the host reads.
  std::lock_guard lock(sh.mutex);
  // handle_mutex is still held here, keeping the same lock order as runtime_refresh_frame_locked.
  SharedState& s = sh.inner;
  switch (id) {
    case 3: {
      // Skip is active when either requested or held. A toggle flips the currently active state.
      const bool v = toggles(value) ? !s.skip_active : on;
      s.skip_requested = v;
      s.skip_active = v || s.skip_held;
      return 0;
    }
    case 4:
      rt->config.skip_unread = on;
      s.read_tracking = on;
      return 0;
    case 5: {
      const bool v = new_value(value, s.scanline);
      s.scanline = v;
      rt->config.engine.scanline = v;
      return 0;
    }
    case 6: {
      const bool v = new_value(value, s.antialias);
      s.antialias = v;
      rt->config.engine.noantialias = !v;
      return 0;
    }
    case 7:
      if (value > 2) return -1;
      rt->config.bgm_device = int32_t(value);
      s.bgm_device = int32_t(value);
      // The first build reads the device preference from the options.
      if (value == 0) rt->config.engine.fm = true;
      // Device 2 leaves the fm preference as it was.
      if (value == 1) rt->config.engine.fm = false;
      return 0;
    case 8: {
      const bool v = new_value(value, s.pointer_warp);
      s.pointer_warp = v;
      rt->first_build.pointer_warp = v;
      return 0;
    }
    case 9: {
      const bool v = new_value(value, s.text_wait);
      s.text_wait = v;
      rt->first_build.text_wait = v;
      return 0;
    }
    case 10: {
      if (int32_t(value) > 2) return -1;
      // A toggle alternates between 0 and 2: from 2 it goes to 0, and from 0 or 1 it goes to 2.
      const int32_t mode = toggles(value) ? (s.auto_copy_mode == 2 ? 0 : 2) : int32_t(value);
      s.auto_copy_mode = mode;
      rt->config.engine.texthook = uint8_t(mode);
      return 0;
    }
    // Restart before start has nothing to do.
    case 11:
      return 0;
    case 12:
      s.skip_held = on;
      s.skip_active = on || s.skip_requested;
      return 0;
    default:
      return unknown_command(id);
  }
}

// When started, the worker first writes the read-message file. The save folder is then flushed in
// either case. A non-null handle always gets 0.
int32_t runtime_sync_saves(QVTessel3Runtime* rt) {
  if (!rt) return -1;
  if (is_started(rt)) send_kind(rt, WorkerCommandKind::SaveReadMessages, 0);
  std::string dir;
  {
    std::lock_guard hl(rt->handle_mutex);
    dir = effective_save_dir(rt->config);
  }
  fsync_save_dir(dir);
  return 0;
}

// Without a handle, this gives the thread's last error. Otherwise the returned pointer refers to
// an element kept in last_errors, not to a temporary, and equal texts share one element.
const char* runtime_last_error(QVTessel3Runtime* rt) {
  if (!rt) return thread_last_error();
  std::string text = cstring_lossy(rt->shared->log->last_error());
  std::lock_guard hl(rt->handle_mutex);
  return rt->last_errors.insert(std::move(text)).first->c_str();
}

}  // namespace tessel3
