// Frames, audio, view information and recent text.
#include <cstring>
#include <string>

#include "host/android_plugin/instance.h"
#include "host/android_plugin/slots.h"

namespace tessel3 {
namespace {

constexpr uint32_t kViewInfoV1Bytes = 40;
constexpr uint32_t kViewInfoV2Bytes = 72;

// A frame the copy slot can read row by row.
bool usable(const RuntimeFrame& f) {
  return f.pixels && f.width > 0 && f.height > 0 && f.stride > 0 && int64_t(f.stride) >= int64_t(f.width) * 4;
}

// The recent text of the info record: up to its first NUL, with invalid
// UTF-8 replaced.
std::string recent_text_of(const QVTessel3Info& info) {
  const size_t n = strnlen(info.recent_text, sizeof info.recent_text);
  return utf8_from_c_lossy(std::string(info.recent_text, n).c_str());
}

}  // namespace

int32_t plugin_get_frame(PluginInstance* inst, FrameInfo* out) noexcept {
  if (!inst || !out) return 0;
  try {
    // Pointer, size and generation from one locked read: the generation is
    // that of these very pixels, never of a newer frame.
    const RuntimeFrame f = inst->api.frame(inst->runtime);
    if (!f.pixels || f.width <= 0 || f.height <= 0) return 0;
    out->pixels = f.pixels;
    out->width = f.width;
    out->height = f.height;
    out->stride = f.stride;
    out->format = 1;
    out->frame_generation = f.generation;
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t plugin_copy_frame(PluginInstance* inst, uint8_t* buf, size_t len, int32_t* width,
                          int32_t* height) noexcept {
  if (!inst) return 0;
  try {
    const RuntimeFrame f = inst->api.frame(inst->runtime);
    if (!usable(f)) return 0;
    if (width) *width = f.width;
    if (height) *height = f.height;
    const uint64_t row = uint64_t(f.width) * 4;
    const uint64_t need = row * uint64_t(f.height);
    if (!buf || uint64_t(len) < need) return -2;
    for (int32_t y = 0; y < f.height; ++y) {
      std::memcpy(buf + size_t(row) * size_t(y), f.pixels + size_t(f.stride) * size_t(y), size_t(row));
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

// The host's audio thread: no lock, no allocation, no wait. The runtime's
// pull only tries its locks.
void plugin_render_audio(PluginInstance* inst, int16_t* out, uint64_t, int32_t frames) noexcept {
  if (frames <= 0 || !out) return;
  const bool halted = inst && inst->is_halted();
  if (inst && !halted) inst->api.render_audio(inst->runtime, out, frames);
  // Muting keeps the mixer running (music goes on) while the host hears
  // silence.
  if (!inst || halted || inst->is_muted() || inst->is_focus_muted()) {
    std::memset(out, 0, size_t(frames) * 2 * sizeof(int16_t));
  }
}

void plugin_get_view_info(PluginInstance* inst, ViewInfo* info) noexcept {
  if (!inst || !info) return;
  try {
    const uint32_t asked = info->size;
    // A record smaller than version 1 has no room for any version.
    if (asked >= 1 && asked < kViewInfoV1Bytes) return;
    const bool v2 = asked == 0 || asked >= kViewInfoV2Bytes;
    const QVTessel3Status st = read_status(*inst);
    ViewInfo v{};
    {
      std::lock_guard lock(inst->state_mutex);
      const InstanceState& s = inst->state;
      const DisplaySize d = view_size_for_aspect(st.width, st.height, st.logical_width, st.logical_height,
                                                 s.aspect_ratio.mode());
      v.display_width = d.width;
      v.display_height = d.height;
      if (v2) {
        v.timed_frames = s.timed_frames;
        v.timed_ns = s.timed_ns;
        v.max_frame_ns = s.max_frame_ns;
        inst->state.max_frame_ns = 0;
        v.timing_version = 1;
      }
    }
    v.size = v2 ? kViewInfoV2Bytes : kViewInfoV1Bytes;
    v.running = int32_t(st.running);
    v.suspended = int32_t(st.suspended);
    v.flags = inst->is_started() ? TESSEL3_VIEW_STARTED : 0;
    v.reserved = 0;
    v.skip_active = int32_t(st.skip_active);
    v.frames_presented = st.frames_presented;
    // Only the bytes of the version the caller's record has room for.
    std::memcpy(info, &v, v.size);
  } catch (...) {
  }
}

int32_t plugin_get_recent_text(PluginInstance* inst, uint64_t* revision, char* aux, size_t aux_len, char* out,
                               size_t cap) noexcept {
  if (!inst) return 0;
  try {
    QVTessel3Info info{};
    inst->api.get_info(inst->runtime, &info);
    const std::string text = recent_text_of(info);
    if (text.empty()) return 0;
    uint64_t rev = 0;
    {
      std::lock_guard lock(inst->state_mutex);
      InstanceState& s = inst->state;
      if (text != s.recent_text_cache) {
        ++s.recent_text_revision;
        s.recent_text_cache = text;
      }
      rev = s.recent_text_revision;
    }
    if (revision) *revision = rev;
    if (aux && aux_len != 0) aux[0] = '\0';
    if (!out || cap == 0 || cap < text.size() + 1) return -2;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace tessel3
