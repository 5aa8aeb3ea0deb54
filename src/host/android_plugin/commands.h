// Commands the plug-in sends on top of the runtime's: device cycling,
// change events for toggled options, and the virtual-mouse switch. Shared
// by the command slot, the settings slot and the input mapping.
#pragma once

#include <cstdint>

struct PluginInstance;

namespace tessel3 {

// Command 7 with a negative value cycles to the next usable music device;
// toggles (negative values) of 5, 9 and 10 report the new state as an event.
// Everything else is the runtime's command unchanged.
int32_t run_command_with_toggle(PluginInstance& inst, int32_t id, int32_t value);

// Without `notify` the runtime's result unchanged. With it: -1 when the
// runtime refused, else 0 after emitting the change event of ids 5, 7, 9
// and 10 (the state after the command, or the state it will have once the
// engine applies it while a request holds it queued).
int32_t run_command_and_notify(PluginInstance& inst, int32_t id, int32_t value, bool notify);

// Gamepad A and B act as mouse buttons while on; switching releases every
// emulated button.
void set_virtual_mouse(PluginInstance& inst, bool on);

}  // namespace tessel3
