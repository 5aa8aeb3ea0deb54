// Commands, run-time settings and the speed factor.
#include "host/android_plugin/instance.h"
#include "host/android_plugin/slots.h"

namespace tessel3 {

int32_t plugin_set_command(PluginInstance*, int32_t, int32_t) noexcept { return -1; }

int32_t plugin_set_speed(PluginInstance*, float) noexcept { return -1; }

int32_t plugin_set_setting(PluginInstance*, const char*, const char*) noexcept { return -1; }

}  // namespace tessel3
