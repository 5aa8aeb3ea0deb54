// The music-and-sound operations the interpreter calls. The interpreter owns
// one SoundManager per running game and talks to it only through this
// interface; `sound_new` builds the engine's implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rune/mixer.h"
#include "core/rune/soft_synth.h"

namespace tessel3 {

struct GameFs;
struct GameConfig;
struct GameIdentity;

// 0 fm, 1 midi, 2 cd, 255 none.
enum class MusicDevice : uint8_t { Fm = 0, Midi = 1, Cd = 2, None = 255 };

// Availability bits of sound_available_bgm_devices.
inline constexpr uint8_t kBgmFm = 1;
inline constexpr uint8_t kBgmMidi = 2;
inline constexpr uint8_t kBgmCd = 4;

struct MusicProgress {
  uint32_t marker = 0;
  uint32_t loop_state = 0;
};

// One snapshot of the manager's status facts, read without side effects:
// what the state document, the Tessel 3 Y sub-commands and the runtime ask.
struct SoundFacts {
  int32_t current_music = 0;
  // cd when current_music is 1..99 with a non-zero CD map entry, else fm
  // when use_fm, else midi.
  MusicDevice selected_device = MusicDevice::Fm;
  MusicDevice playing_device = MusicDevice::None;
  uint8_t available_devices = 0;
  std::string music_format = "none";
  size_t playlist_size = 0;  // cd available = playlist_size > 0
  bool cd_map_in_use = false;  // some CD map entry is not 0
  bool use_fm = true;
  bool early_music = false;
  bool n88_music = false;
  bool music_archive_has_entries = false;
  bool wav_archive_has_entries = false;     // "AWAV.DAT"
  bool effect_archive_has_entries = false;  // "AMSE.DAT"
  bool music_playing = false;
  bool pcm_playing = false;
};

class SoundManager {
 public:
  virtual ~SoundManager() = default;

  // Starts track n (n < 1 only stops); the current track is not restarted.
  virtual void play_music(int32_t track, GameFs& fs) = 0;
  virtual void stop_music() = 0;
  virtual bool music_playing() = 0;
  virtual MusicProgress music_progress() = 0;
  virtual void set_bgm_device(uint8_t device, GameFs& fs) = 0;
  virtual uint8_t available_bgm_devices() = 0;
  virtual void set_output_rate(uint32_t rate) = 0;
  virtual bool rebuild_synth() = 0;
  virtual void play_wav(int32_t entry, GameFs& fs, int32_t play_count) = 0;
  virtual bool play_archive_pcm(int32_t entry, GameFs& fs, int32_t play_count) = 0;
  virtual void stop_pcm() = 0;
  virtual bool pcm_playing() = 0;
  virtual void load_playlist(GameFs& fs, std::string_view name) = 0;

  // Status facts, read without side effects.
  virtual int32_t current_music() const = 0;
  virtual MusicDevice playing_device() const = 0;
  virtual bool cd_available() const = 0;
  virtual std::string music_format() const = 0;
  virtual SoundFacts facts() const = 0;
  // Opens the music archive under another name (and its instrument
  // archive); names come from scenario bytes and open only through GameFs.
  virtual void reopen_music_archive(std::string_view name, GameFs& fs) = 0;
  // Play count for the next track started (the scenario sets it).
  virtual void set_next_play_count(int32_t count) = 0;
  // Entry n (1..99) of the CD track map; other n are ignored.
  virtual void set_cd_track(int32_t n, int32_t playlist_index) = 0;
  // The mixing state the host's audio thread pulls; shared, never null.
  virtual SharedMixer mixer() const = 0;
  // Installs the maker of MIDI synthesizers and rebuilds the synth slot;
  // true when a synthesizer now exists.
  virtual bool set_synth_source(SoftSynthSource source) = 0;
};

// The instrument archive that goes with a music archive name: the name with
// its last three characters replaced by "MDA", or nothing for a name of two
// characters or fewer. Characters are those of the UTF-8 text (a byte of a
// malformed sequence counts as one), so no character is ever cut in half.
std::optional<std::string> instrument_archive_name(std::string_view name);

// The engine's sound manager for a game.
std::unique_ptr<SoundManager> sound_new(const GameIdentity& identity, const GameConfig& config, GameFs& fs);

// The operation names the scenario commands use.
inline void sound_play_music(SoundManager& m, int32_t n, GameFs& fs) { m.play_music(n, fs); }
inline void sound_stop_music(SoundManager& m) { m.stop_music(); }
inline bool sound_music_playing(SoundManager& m) { return m.music_playing(); }
inline MusicProgress sound_music_progress(SoundManager& m) { return m.music_progress(); }
inline void sound_set_bgm_device(SoundManager& m, uint8_t d, GameFs& fs) { m.set_bgm_device(d, fs); }
inline uint8_t sound_available_bgm_devices(SoundManager& m) { return m.available_bgm_devices(); }
inline void sound_set_output_rate(SoundManager& m, uint32_t rate) { m.set_output_rate(rate); }
inline bool sound_rebuild_synth(SoundManager& m) { return m.rebuild_synth(); }
inline void sound_play_wav(SoundManager& m, int32_t n, GameFs& fs, int32_t count) { m.play_wav(n, fs, count); }
inline bool sound_play_archive_pcm(SoundManager& m, int32_t n, GameFs& fs, int32_t count) {
  return m.play_archive_pcm(n, fs, count);
}
inline void sound_stop_pcm(SoundManager& m) { m.stop_pcm(); }
inline bool sound_pcm_playing(SoundManager& m) { return m.pcm_playing(); }
inline void sound_load_playlist(SoundManager& m, GameFs& fs, std::string_view name) { m.load_playlist(fs, name); }
inline bool sound_set_synth_source(SoundManager& m, SoftSynthSource s) { return m.set_synth_source(std::move(s)); }

// A sound manager that plays nothing and records every call as a line such
// as "play_music 3" or "stop_music". It keeps the current-track bookkeeping
// of the real manager (starting the current track again does nothing, a
// stop clears it), so scenario logic that asks what plays behaves the same.
class RecordingSoundManager final : public SoundManager {
 public:
  std::vector<std::string> calls;

  void play_music(int32_t track, GameFs& fs) override;
  void stop_music() override;
  bool music_playing() override;
  MusicProgress music_progress() override;
  void set_bgm_device(uint8_t device, GameFs& fs) override;
  uint8_t available_bgm_devices() override;
  void set_output_rate(uint32_t rate) override;
  bool rebuild_synth() override;
  void play_wav(int32_t entry, GameFs& fs, int32_t play_count) override;
  bool play_archive_pcm(int32_t entry, GameFs& fs, int32_t play_count) override;
  void stop_pcm() override;
  bool pcm_playing() override;
  void load_playlist(GameFs& fs, std::string_view name) override;
  int32_t current_music() const override { return current_music_; }
  MusicDevice playing_device() const override { return playing_device_; }
  bool cd_available() const override { return false; }
  std::string music_format() const override { return "none"; }
  SoundFacts facts() const override;
  void reopen_music_archive(std::string_view name, GameFs& fs) override;
  void set_next_play_count(int32_t count) override;
  void set_cd_track(int32_t n, int32_t playlist_index) override;
  SharedMixer mixer() const override { return mixer_; }
  bool set_synth_source(SoftSynthSource source) override;

  // What facts() answers; current_music and playing_device follow the
  // recorded bookkeeping.
  SoundFacts facts_answer;
  // Scripted answers of the queries.
  bool music_playing_answer = false;
  MusicProgress progress_answer;
  // pcm_playing answers true for this many more calls, then false.
  uint32_t pcm_playing_polls = 0;
  bool play_archive_pcm_answer = false;

  const std::vector<int32_t>& cd_track_map() const { return cd_track_map_; }

 private:
  int32_t current_music_ = 0;
  int32_t next_play_count_ = 0;
  MusicDevice playing_device_ = MusicDevice::None;
  std::vector<int32_t> cd_track_map_ = std::vector<int32_t>(100, 0);
  SharedMixer mixer_ = mixer_new();
};

}  // namespace tessel3
