// The MIDI synthesizer as the mixer sees it, its maker, and the MIDI output
// through which the music sequencers drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace tessel3 {

// A MIDI synthesizer. Called on the host's audio thread under the mixer lock.
class SoftSynth {
 public:
  virtual ~SoftSynth() = default;
  // One complete MIDI message (status byte first; system exclusive from 0xF0
  // to 0xF7). Answers 1 handled, 0 ignored, -1 invalid.
  virtual int32_t send(std::span<const uint8_t> message) = 0;
  // Fills n interleaved stereo samples (n even). The mixer zeroes them first,
  // so an implementation may replace them or add to them.
  virtual void render(int16_t* out, size_t n) = 0;
};

// Maker of synthesizers for a sample rate (Hz); nullptr when none can be
// made. An empty function is "no source". Copies share the same callable
// state, so it may be called again whenever the output rate changes.
using SoftSynthSource = std::function<std::unique_ptr<SoftSynth>(uint32_t rate)>;

// Where a music sequencer sends its MIDI messages.
class MidiSink {
 public:
  virtual ~MidiSink() = default;
  virtual void send(std::span<const uint8_t> message) = 0;
};

// The MIDI music player as the mixer drives it: reset once when installed,
// then stepped once per 64-frame slice on the audio thread.
class MidiMusicPlayer {
 public:
  virtual ~MidiMusicPlayer() = default;
  // Sends the reset and per-channel set-up before any note.
  virtual void reset(MidiSink& sink) = 0;
  // Advances by elapsed_ms; writes loop_count and marker when they change.
  // False once the piece has finished (after its all-off messages).
  virtual bool step(MidiSink& sink, uint32_t& loop_count, uint32_t& marker, float elapsed_ms) = 0;
  // The play number the sound manager gave this play (1 to 0x7FFFFFFF); an
  // external MIDI device reports it while the play is queued.
  virtual uint32_t play_number() const { return 0; }
};

// All Sound Off then Reset All Controllers on MIDI channels 0 to 9.
void midi_all_off(MidiSink& sink);

}  // namespace tessel3
