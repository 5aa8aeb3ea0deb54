// Frames, audio, view information and recent text.
#include "host/android_plugin/instance.h"
#include "host/android_plugin/slots.h"

namespace tessel3 {

int32_t plugin_get_frame(PluginInstance*, FrameInfo*) noexcept { return 0; }

void plugin_render_audio(PluginInstance*, int16_t* out, uint64_t, int32_t frames) noexcept {
  if (!out || frames <= 0) return;
  for (int64_t i = 0; i < int64_t(frames) * 2; ++i) out[i] = 0;
}

int32_t plugin_get_recent_text(PluginInstance*, uint64_t*, char*, size_t, char*, size_t) noexcept { return 0; }

void plugin_get_view_info(PluginInstance*, ViewInfo*) noexcept {}

int32_t plugin_copy_frame(PluginInstance*, uint8_t*, size_t, int32_t*, int32_t*) noexcept { return 0; }

}  // namespace tessel3
