// Music sources whose players are not part of the engine yet. Each answers
// "nothing", so the sound manager takes its documented fallback: no playlist
// is read and no external MIDI device exists.
#include "core/rune/music_sources.h"

namespace tessel3 {

std::optional<Playlist> playlist_read(GameFs&, std::string_view) { return std::nullopt; }

bool midi_device_play(MidiDeviceHandle&, std::unique_ptr<MidiMusicPlayer>) { return false; }
void midi_device_stop(MidiDeviceHandle&) {}
void midi_device_shutdown(MidiDeviceHandle& handle) { handle.queue.reset(); }
uint32_t midi_device_play_number(const MidiDeviceHandle&) { return 0; }
uint32_t midi_device_loop_count(const MidiDeviceHandle&) { return 0; }
uint32_t midi_device_marker(const MidiDeviceHandle&) { return 0; }

}  // namespace tessel3
