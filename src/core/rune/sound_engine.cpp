/*
 * Implements the engine's sound manager, which plays music from CD playlist entries, FM music data
 * or MIDI players, and PCM effects, all handed to one audio mixer under MixerLock. play_music
 * tries the CD track map first, then FM or MIDI according to use_fm_. Each starter builds its
 * player outside the lock and swaps it in, and the displaced object lands in a local declared
 * before the lock, so it is destroyed after unlocking. set_bgm_device, set_synth_source and
 * set_output_rate change which device is selected, and each may stop or restart the current piece.
 */
#include "core/rune/sound_engine.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/rune/music_decoder.h"
#include "core/rune/pcm_effects.h"

namespace tessel3 {

namespace {

// A finished MIDI player waits in the slot for the worker to free it; every
// locked section that looks at the slot collects it.
std::unique_ptr<MidiMusicPlayer> take_finished(AudioMixer* m) {
  // This gives nullptr when there is no mixer or no synth slot. Callers keep the result in a local
  // declared before their lock, so the player is freed after the lock is released.
  if (!m || !m->synth_slot) return nullptr;
  return std::move(m->synth_slot->finished_player);
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Counts below 1 become -1, and larger counts pass through: 3 stays 3. pcm_playing_now treats any
// nonzero count as still playing.
int32_t plays_from_count(int32_t count) { return count < 1 ? -1 : count; }

}  // namespace

EngineSoundManager::EngineSoundManager(const GameIdentity& identity, const GameConfig& config, GameFs& fs,
                                       MidiDeviceHandle midi_device)
    : identity_(identity), midi_device_(std::move(midi_device)) {
  music_ = open_music_archive(fs);
  dri_open(wav_archive_, fs, "AWAV.DAT");
  dri_open(effect_archive_, fs, "AMSE.DAT");
  dri_open(instrument_archive_, fs, "AMUS.MDA");
  // The N88 files are probed only when the music archive has no entries, so an archive always
  // takes precedence.
  if (music_.archive.link_map.empty()) n88_music_ = find_n88_music(fs);
  mixer_ = mixer_new(44100);
  // Without an external MIDI device, FM is chosen whatever the configuration says. prefer_midi_ is
  // kept so that set_synth_source can switch to MIDI once a synthesizer appears.
  use_fm_ = midi_device_.present() ? config.fm : true;
  prefer_midi_ = !config.fm;
  if (config.playlist && !config.playlist->empty()) load_playlist(fs, *config.playlist);
}

EngineSoundManager::~EngineSoundManager() {
  // Both players are stopped before the device shuts down, so nothing is left queued on it.
  stop_music();
  stop_pcm();
  midi_device_shutdown(midi_device_);
}

std::unique_ptr<SoundManager> sound_new(const GameIdentity& identity, const GameConfig& config, GameFs& fs) {
  return std::make_unique<EngineSoundManager>(identity, config, fs);
}

uint32_t EngineSoundManager::read_rate() const {
  MixerLock lock(mixer_);
  // The rate falls back to 44,100 when the lock yields no mixer.
  return lock.get() ? lock.get()->rate : 44100;
}

bool EngineSoundManager::synth_exists() const {
  MixerLock lock(mixer_);
  return lock.get() && lock.get()->synth_slot && lock.get()->synth_slot->synth;
}

MusicDevice EngineSoundManager::selected_class() const {
  // A current piece in 1..99 with a nonzero CD track-map entry is reported as CD, whatever use_fm_
  // says.
  if (current_music_ >= 1 && current_music_ <= 99 && cd_track_map_[size_t(current_music_)] != 0)
    return MusicDevice::Cd;
  return use_fm_ ? MusicDevice::Fm : MusicDevice::Midi;
}

std::string EngineSoundManager::cd_path(GameFs& fs, const std::string& entry) const {
  // Candidates are tried in this order: the game folder, the playlist's folder (or the entry alone
  // when that folder is ""), then the entry as written. When none exists, the game-folder path is
  // returned.
  const std::string in_root = gamefs_resolve_in_root(fs, entry);
  if (file_exists(in_root)) return in_root;
  if (playlist_dir_) {
    const std::string joined =
        playlist_dir_->empty() ? entry : (std::filesystem::path(*playlist_dir_) / entry).string();
    if (file_exists(joined)) return joined;
  }
  if (file_exists(entry)) return entry;
  return in_root;
}

bool EngineSoundManager::start_cd(int32_t n, GameFs& fs) {
  if (n > 99) return false;
  const int32_t i = cd_track_map_[size_t(n)];
  // Playlist index 0 is never played because a map value of 0 means "not mapped". An index past
  // the end or an empty playlist line also refuses the piece.
  if (i <= 0 || size_t(i) >= playlist_.size() || !playlist_[size_t(i)]) return false;
  const std::string path = cd_path(fs, *playlist_[size_t(i)]);
  // A file the decoder refused once is not opened again: it will not decode
  // the next time either, and every failed open of a damaged Ogg file costs
  // memory inside the platform decoder that is never given back.
  if (undecodable_cd_files_.contains(path)) return false;
  const uint32_t rate = read_rate();
  StreamFailure failure = StreamFailure::none;
  std::unique_ptr<MusicStream> stream = music_stream_new(path, next_play_count_, rate, &failure);
  if (!stream) {
    if (failure == StreamFailure::undecodable) {
      undecodable_cd_files_.insert(path);
      std::fprintf(stderr, "WARNING: Cannot decode %s\n", path.c_str());
    }
    return false;
  }
  {
    MixerLock lock(mixer_);
    // The swap leaves the previous stream in the local, which is destroyed after the lock scope
    // ends.
    if (lock.get()) std::swap(lock.get()->stream, stream);
  }
  playing_device_ = MusicDevice::Cd;
  return true;
}

bool EngineSoundManager::start_fm(int32_t n, GameFs& fs) {
  Bytes data;
  // An N88 file overrides the archive. Archive entries in the early form are converted, current
  // RUNE data is used as is, and anything else leaves the data empty so the start fails.
  if (n88_music_) {
    auto converted = load_n88_music(*n88_music_, n);
    if (!converted) return false;
    data = std::move(converted->music);
  } else {
    Bytes entry = dri_get(music_.archive, fs, n);
    if (is_early_rune_data(entry)) {
      auto converted = convert_early_rune(entry, identity_.game == 17);
      if (converted) data = std::move(converted->music);
    } else if (is_rune_music_data(entry)) {
      data = std::move(entry);
    }
  }
  if (data.empty()) return false;
  const uint32_t rate = read_rate();
  std::unique_ptr<FmMusicPlayer> player = fm_player_new(rate, data);
  {
    MixerLock lock(mixer_);
    if (lock.get()) std::swap(lock.get()->fm_player, player);
  }
  playing_device_ = MusicDevice::Fm;
  return true;
}

bool EngineSoundManager::start_midi(int32_t n, GameFs& fs) {
  if (!midi_device_.present() && !synth_exists()) return false;
  // The sequence cycles through 1..0x7FFFFFFF: 0x7FFFFFFE steps to 0x7FFFFFFF, which then wraps to
  // 1, so a play number is never 0.
  play_sequence_ = (play_sequence_ >= 1 && play_sequence_ <= 0x7FFFFFFE) ? play_sequence_ + 1 : 1;

  std::unique_ptr<MidiMusicPlayer> player;
  if (n88_music_) {
    if (auto converted = load_n88_music(*n88_music_, n))
      player = midi_player_new(identity_, *converted, next_play_count_, play_sequence_);
  } else if (music_.early) {
    Bytes entry = dri_get(music_.archive, fs, n);
    if (auto converted = convert_early_rune(entry, identity_.game == 17))
      player = midi_player_from_converted(*converted, identity_, next_play_count_, play_sequence_);
  } else {
    player = midi_player_from_archive(identity_, fs, music_.archive, instrument_archive_, n, next_play_count_,
                                      play_sequence_);
  }
  if (!player) return false;

  std::unique_ptr<MidiMusicPlayer> replaced, finished;
  bool installed = false;
  {
    MixerLock lock(mixer_);
    AudioMixer* m = lock.get();
    // The in-process synthesizer is preferred. The replaced and finished players are destroyed
    // when the function returns, outside the lock.
    if (m && m->synth_slot && m->synth_slot->synth) {
      finished = take_finished(m);
      replaced = mixer_start_midi_player(*m->synth_slot, std::move(player));
      installed = true;
    }
  }
  // When there is no synthesizer, the player goes to the external device, and if that refuses it,
  // the start fails.
  if (!installed && !midi_device_play(midi_device_, std::move(player))) return false;
  playing_device_ = MusicDevice::Midi;
  return true;
}

void EngineSoundManager::play_music(int32_t n, GameFs& fs) {
  // Asking again for the current piece does nothing. Any other request stops the current one
  // first, so n below 1 just stops.
  if (n == current_music_) return;
  stop_music();
  if (n < 1) return;
  bool started = start_cd(n, fs);
  if (!started) started = use_fm_ ? start_fm(n, fs) : start_midi(n, fs);
  // current_music_ changes only on success, so after a failed start it stays 0 and the same number
  // will be tried again.
  if (!started) return;
  current_music_ = n;
  next_play_count_ = 0;
}

void EngineSoundManager::stop_music() {
  std::unique_ptr<MidiMusicPlayer> midi, finished;
  std::unique_ptr<MusicStream> stream;
  std::unique_ptr<FmMusicPlayer> fm;
  {
    MixerLock lock(mixer_);
    if (AudioMixer* m = lock.get()) {
      if (m->synth_slot) {
        finished = take_finished(m);
        midi = std::move(m->synth_slot->player);
        // All-off messages go out under the lock, before the player is dropped, so that notes held
        // by the synthesizer are silenced.
        if (m->synth_slot->synth) {
          SynthSink sink(*m->synth_slot->synth);
          midi_all_off(sink);
        }
      }
      // The stream and FM player are moved out too, and all three are destroyed after the lock, in
      // reverse order of declaration.
      stream = std::move(m->stream);
      fm = std::move(m->fm_player);
    }
  }
  midi_device_stop(midi_device_);
  current_music_ = 0;
  playing_device_ = MusicDevice::None;
}

bool EngineSoundManager::playing_now() const {
  {
    MixerLock lock(mixer_);
    if (const AudioMixer* m = lock.get()) {
      // The sources are checked in this order: FM, stream, synth player. FM counts as ended when
      // all nine bits of its ended mask (0x1FF) are set.
      if (m->fm_player) return m->fm_player->ended_mask() != 0x1FF;
      if (m->stream) return m->stream->active;
      if (m->synth_slot && m->synth_slot->player) return true;
    }
  }
  // Without a local player, the external device is playing when it reports a nonzero play number.
  return midi_device_play_number(midi_device_) != 0;
}

bool EngineSoundManager::music_playing() {
  std::unique_ptr<MidiMusicPlayer> finished;
  {
    MixerLock lock(mixer_);
    finished = take_finished(lock.get());
  }
  return playing_now();
}

MusicProgress EngineSoundManager::music_progress() {
  std::unique_ptr<MidiMusicPlayer> finished;
  {
    MixerLock lock(mixer_);
    AudioMixer* m = lock.get();
    if (!m) return {};
    finished = take_finished(m);
    // For FM, the second value is 1 once all channels have ended. Synth-slot values are reported
    // only while MIDI is the playing device.
    if (m->fm_player) return {m->fm_player->marker(), m->fm_player->ended_mask() == 0x1FF ? 1u : 0u};
    if (m->synth_slot && playing_device_ == MusicDevice::Midi)
      return {m->synth_slot->marker, m->synth_slot->loop_count};
  }
  // Without a device, the answer is all zeros.
  if (!midi_device_.present()) return {};
  return {midi_device_marker(midi_device_), midi_device_loop_count(midi_device_)};
}

void EngineSoundManager::set_bgm_device(uint8_t d, GameFs& fs) {
  // The device is compared before and after: the one playing now, or else the one that would be
  // selected.
  const MusicDevice previous = playing_device_ != MusicDevice::None ? playing_device_ : selected_class();
  MusicDevice now;
  if (d == 2) {
    cd_track_map_.fill(0);
    if (identity_.game == 46) {
      // Game 46 maps only pieces 41..45, to entries 4, 5, 1, 2 and 3. Games 53 and 54 shift pieces
      // up by one and send their last piece to entry 1; for example, in game 53 piece 1 plays
      // entry 2 and piece 17 plays entry 1.
      const int32_t tail[5] = {4, 5, 1, 2, 3};
      for (int k = 0; k < 5; ++k) cd_track_map_[size_t(41 + k)] = tail[k];
    } else if (identity_.game == 53) {
      for (int n = 1; n <= 16; ++n) cd_track_map_[size_t(n)] = n + 1;
      cd_track_map_[17] = 1;
    } else if (identity_.game == 54) {
      for (int n = 1; n <= 18; ++n) cd_track_map_[size_t(n)] = n + 1;
      cd_track_map_[19] = 1;
    } else {
      for (int n = 1; n <= 99; ++n) cd_track_map_[size_t(n)] = n;
    }
    now = MusicDevice::Cd;
  } else {
    cd_track_map_.fill(0);
    if (midi_device_.present() || synth_exists()) {
      // use_fm_ follows d only while some MIDI output exists. Otherwise FM is forced.
      use_fm_ = d == 0;
      now = MusicDevice(d);
    } else {
      use_fm_ = true;
      now = MusicDevice::Fm;
    }
  }
  // The piece is saved before stop_music clears current_music_, which stops play_music from
  // ignoring it as "already current".
  if (current_music_ != 0 && now != previous) {
    const int32_t track = current_music_;
    stop_music();
    play_music(track, fs);
  }
}

uint8_t EngineSoundManager::available_now() const {
  uint8_t mask = 0;
  // The FM bit needs music data, and the MIDI bit additionally needs a device or a synthesizer.
  // The CD bit needs any playlist entry, even an empty one.
  if (n88_music_ || !music_.archive.link_map.empty()) {
    mask |= kBgmFm;
    if (midi_device_.present() || synth_exists()) mask |= kBgmMidi;
  }
  if (!playlist_.empty()) mask |= kBgmCd;
  return mask;
}

uint8_t EngineSoundManager::available_bgm_devices() { return available_now(); }

void EngineSoundManager::set_output_rate(uint32_t rate) {
  if (rate == 0) rate = 44100;
  // A rate of 0 means 44,100, and others are clamped; for example, 4,000 becomes 8,000.
  rate = std::clamp<uint32_t>(rate, 8000, 192000);
  AudioMixer fresh(rate);  // made before the lock; holds the old state after it
  bool unchanged = false;
  {
    MixerLock lock(mixer_);
    if (AudioMixer* m = lock.get()) {
      if (m->rate == rate) {
        unchanged = true;
      } else {
        // The whole mixer is replaced, players and voices included, and the old one dies with
        // `fresh` after the lock. That is why the current piece is cleared below, so that playing
        // it again starts it.
        std::swap(*m, fresh);
      }
    }
  }
  if (unchanged) return;
  current_music_ = 0;
  playing_device_ = MusicDevice::None;
  if (synth_source_) rebuild_synth();
}

bool EngineSoundManager::rebuild_synth() {
  uint32_t rate;
  {
    MixerLock lock(mixer_);
    if (!lock.get()) return false;
    rate = lock.get()->rate;
  }
  // The source may load a SoundFont: it runs outside the lock so that the
  // audio thread keeps playing meanwhile.
  std::unique_ptr<SynthSlot> slot;
  if (synth_source_) {
    std::unique_ptr<SoftSynth> synth;
    try {
      // A throwing or failing source leaves `slot` empty, so the swap then removes the old
      // synthesizer.
      synth = synth_source_(rate);
    } catch (...) {
      synth = nullptr;
    }
    if (synth) slot = synth_slot_new(std::move(synth));
  }
  MixerLock lock(mixer_);
  AudioMixer* m = lock.get();
  if (!m) return false;  // `slot` (the new one) is dropped after the lock
  std::swap(m->synth_slot, slot);
  return m->synth_slot != nullptr;
}

bool EngineSoundManager::set_synth_source(SoftSynthSource source) {
  synth_source_ = std::move(source);
  const bool exists = rebuild_synth();
  // MIDI is selected only when the configuration did not ask for FM. FM is forced when no MIDI
  // output remains, and use_fm_ is otherwise left as it was.
  if (exists && prefer_midi_) {
    use_fm_ = false;
  } else if (!midi_device_.present() && !exists) {
    use_fm_ = true;
  }
  return exists;
}

void EngineSoundManager::start_voice(std::vector<uint32_t> frames, int32_t play_count) {
  auto voice = std::make_unique<PcmVoice>();
  voice->frames = std::move(frames);
  voice->position = 0;
  voice->plays = plays_from_count(play_count);
  MixerLock lock(mixer_);
  if (AudioMixer* m = lock.get()) std::swap(m->pcm_voice, voice);
  // `voice` (the old one, or the new one under a poisoned lock) is released
  // after the lock: it is declared before it.
}

void EngineSoundManager::play_wav(int32_t n, GameFs& fs, int32_t play_count) {
  // The previous voice is stopped first, so a failed decode leaves silence.
  stop_pcm();
  if (n < 1) return;
  const uint32_t rate = read_rate();
  std::optional<DecodedSound> sound;
  Bytes entry = dri_get(wav_archive_, fs, n);
  // An AWAV entry takes precedence, and AMSE is used only when AWAV has no such entry. Only AWAV
  // failures are reported.
  if (!entry.empty()) {
    sound = decode_wav_bytes(entry);
    if (!sound || !decoded_sound_fits(*sound, rate)) {
      std::fprintf(stderr, "WARNING: decode_wav_bytes failed for AWAV page %d\n", int(n));
      return;
    }
  } else {
    entry = dri_get(effect_archive_, fs, n);
    if (entry.empty()) return;
    sound = decode_nibble_pcm(entry);
    if (!sound || !decoded_sound_fits(*sound, rate)) return;
  }
  std::vector<uint32_t> frames = resample_to_stereo(sound->samples, sound->rate, sound->channels, rate);
  if (frames.empty()) return;
  start_voice(std::move(frames), play_count);
}

bool EngineSoundManager::play_archive_pcm(int32_t n, GameFs& fs, int32_t play_count) {
  stop_pcm();
  if (n < 1) return false;
  Bytes entry = dri_get(music_.archive, fs, n);
  if (entry.empty()) return false;
  // Music data in either format is refused so that it is not played as noise.
  if (is_rune_music_data(entry) || is_early_rune_data(entry)) return false;
  auto sound = decode_log_nibble_pcm(entry);
  if (!sound) return false;
  const uint32_t rate = read_rate();
  if (!decoded_sound_fits(*sound, rate)) return false;
  std::vector<uint32_t> frames = resample_to_stereo(sound->samples, sound->rate, sound->channels, rate);
  if (frames.empty()) return false;
  start_voice(std::move(frames), play_count);
  return true;
}

void EngineSoundManager::stop_pcm() {
  std::unique_ptr<PcmVoice> voice;
  MixerLock lock(mixer_);
  // The voice is declared before the lock, so it is destroyed after the lock is released.
  if (AudioMixer* m = lock.get()) voice = std::move(m->pcm_voice);
}

bool EngineSoundManager::pcm_playing_now() const {
  MixerLock lock(mixer_);
  const AudioMixer* m = lock.get();
  // A voice counts as playing only while it holds frames and its play count is nonzero.
  return m && m->pcm_voice && !m->pcm_voice->frames.empty() && m->pcm_voice->plays != 0;
}

bool EngineSoundManager::pcm_playing() { return pcm_playing_now(); }

void EngineSoundManager::load_playlist(GameFs& fs, std::string_view name) {
  auto list = playlist_read(fs, name);
  if (!list) return;
  playlist_ = std::move(list->entries);
  playlist_dir_ = std::move(list->dir);
}

std::string EngineSoundManager::music_format() const {
  if (n88_music_) return "N88-BASIC PLAY (.MUS)";
  if (music_.archive.link_map.empty()) return "none";
  return music_.early ? "AMUS.DAT (early RUNE, 1990-91)" : "AMUS.DAT (RUNE)";
}

SoundFacts EngineSoundManager::facts() const {
  SoundFacts f;
  f.current_music = current_music_;
  f.selected_device = selected_class();
  f.playing_device = playing_device_;
  f.available_devices = available_now();
  f.music_format = music_format();
  f.playlist_size = playlist_.size();
  // Index 0 is skipped, matching the 1..99 range of pieces.
  for (size_t n = 1; n < cd_track_map_.size(); ++n)
    if (cd_track_map_[n] != 0) f.cd_map_in_use = true;
  f.use_fm = use_fm_;
  f.early_music = music_.early;
  f.n88_music = n88_music_ != nullptr;
  f.music_archive_has_entries = !music_.archive.link_map.empty();
  f.wav_archive_has_entries = !wav_archive_.link_map.empty();
  f.effect_archive_has_entries = !effect_archive_.link_map.empty();
  f.music_playing = playing_now();
  f.pcm_playing = pcm_playing_now();
  return f;
}

void EngineSoundManager::reopen_music_archive(std::string_view name, GameFs& fs) {
  dri_open(music_.archive, fs, name);
  // The instrument archive is reopened only when a name can be derived from the new one; otherwise
  // the old one stays open.
  if (auto mda = instrument_archive_name(name)) dri_open(instrument_archive_, fs, *mda);
}

void EngineSoundManager::set_cd_track(int32_t n, int32_t playlist_index) {
  // Pieces outside 1..99 are ignored.
  if (n >= 1 && n <= 99) cd_track_map_[size_t(n)] = playlist_index;
}

}  // namespace tessel3
