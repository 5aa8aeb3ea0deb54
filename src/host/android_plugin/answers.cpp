// Host answers, the state document and the inspection slots.
#include "host/android_plugin/instance.h"
#include "host/android_plugin/slots.h"

namespace tessel3 {

int32_t plugin_inspect_game(const char*, const char*, char*, size_t) noexcept { return -1; }

int32_t plugin_inspect_save(const uint8_t*, size_t, const char*, char*, size_t) noexcept { return 0; }

void plugin_submit_text(PluginInstance*, const char*) noexcept {}

int32_t plugin_answer_host_request(PluginInstance*, uint64_t, int32_t, const char*) noexcept { return -1; }

int32_t plugin_get_state_json(PluginInstance*, char*, size_t) noexcept { return -1; }

}  // namespace tessel3
