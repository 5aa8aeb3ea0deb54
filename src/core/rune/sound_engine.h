// The engine's sound manager: the game's sound archives, the playlist, the
// background-music device choice and the starts and stops of music and
// effects. It never renders: every source goes into the shared mixer, which
// it touches only in short locked sections; decoding, conversion, file
// reading and player construction happen outside the lock, and removed
// sources are dropped after it is released.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/dri.h"
#include "core/game_id.h"
#include "core/gamefs.h"
#include "core/rune/mixer.h"
#include "core/rune/music_sources.h"
#include "core/rune/sound_manager.h"

namespace tessel3 {

class EngineSoundManager final : public SoundManager {
 public:
  EngineSoundManager(const GameIdentity& identity, const GameConfig& config, GameFs& fs,
                     MidiDeviceHandle midi_device = {});
  ~EngineSoundManager() override;
  EngineSoundManager(const EngineSoundManager&) = delete;
  EngineSoundManager& operator=(const EngineSoundManager&) = delete;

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
  bool cd_available() const override { return !playlist_.empty(); }
  std::string music_format() const override;
  SoundFacts facts() const override;
  void reopen_music_archive(std::string_view name, GameFs& fs) override;
  void set_next_play_count(int32_t count) override { next_play_count_ = count; }
  void set_cd_track(int32_t n, int32_t playlist_index) override;
  SharedMixer mixer() const override { return mixer_; }
  bool set_synth_source(SoftSynthSource source) override;

  // Read-only views for inspection.
  const std::array<int32_t, 100>& cd_track_map() const { return cd_track_map_; }
  const std::vector<std::optional<std::string>>& playlist() const { return playlist_; }
  const std::optional<std::string>& playlist_dir() const { return playlist_dir_; }
  const DriArchive& music_archive() const { return music_.archive; }
  const DriArchive& instrument_archive() const { return instrument_archive_; }
  bool use_fm() const { return use_fm_; }
  int32_t next_play_count() const { return next_play_count_; }
  uint32_t play_sequence() const { return play_sequence_; }

 private:
  uint32_t read_rate() const;
  bool synth_exists() const;
  bool playing_now() const;
  bool pcm_playing_now() const;
  uint8_t available_now() const;
  MusicDevice selected_class() const;
  std::string cd_path(GameFs& fs, const std::string& entry) const;
  bool start_cd(int32_t n, GameFs& fs);
  bool start_fm(int32_t n, GameFs& fs);
  bool start_midi(int32_t n, GameFs& fs);
  void start_voice(std::vector<uint32_t> frames, int32_t play_count);

  MusicArchive music_;
  DriArchive wav_archive_;
  DriArchive effect_archive_;
  DriArchive instrument_archive_;
  std::vector<std::optional<std::string>> playlist_;
  GameIdentity identity_;
  std::shared_ptr<N88Music> n88_music_;
  std::optional<std::string> playlist_dir_;
  // Resolved paths of CD tracks the decoder refused; never opened again.
  std::set<std::string> undecodable_cd_files_;
  SharedMixer mixer_;
  std::array<int32_t, 100> cd_track_map_{};
  MidiDeviceHandle midi_device_;
  uint32_t play_sequence_ = 0;
  SoftSynthSource synth_source_;
  int32_t current_music_ = 0;
  int32_t next_play_count_ = 0;
  bool use_fm_ = true;
  bool prefer_midi_ = false;
  MusicDevice playing_device_ = MusicDevice::None;
};

}  // namespace tessel3
