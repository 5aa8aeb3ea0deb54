// Host input mapping: touch, mouse, keyboard, gamepad and axes to the
// runtime's pointer, buttons and keys.
#include "host/android_plugin/instance.h"
#include "host/android_plugin/slots.h"

namespace tessel3 {

void plugin_input_event(PluginInstance*, const HostInputEvent*) noexcept {}

void plugin_reset_input(PluginInstance*) noexcept {}

}  // namespace tessel3
