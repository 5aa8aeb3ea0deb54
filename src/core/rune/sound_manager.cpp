/*
 * Holds the instrument-archive naming rule and RecordingSoundManager. The manager logs commands as
 * lines in calls, while queries such as music_playing, pcm_playing and facts return its public
 * scripted fields without being logged. It keeps only the current-track, play-count and CD-map
 * bookkeeping, and never touches its mixer.
 */
#include "core/rune/sound_manager.h"

namespace tessel3 {

namespace {
// Builds "name value". Taking long long makes a uint8_t device or a uint32_t rate print as a
// number: call("set_bgm_device", 2) gives "set_bgm_device 2".
std::string call(const char* name, long long a) { return std::string(name) + " " + std::to_string(a); }
}  // namespace

std::optional<std::string> instrument_archive_name(std::string_view name) {
  // Character starts: every byte that is not a UTF-8 continuation byte.
  std::vector<size_t> starts;
  // Example: "ABC.DAT" has starts 0..6, so the third-from-last start is 4 and the answer is
  // "ABC.MDA". A multi-byte last character still counts as one start.
  for (size_t i = 0; i < name.size(); ++i)
    if ((uint8_t(name[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= 2) return std::nullopt;
  return std::string(name.substr(0, starts[starts.size() - 3])) + "MDA";
}

void RecordingSoundManager::play_music(int32_t track, GameFs&) {
  calls.push_back(call("play_music", track));
  // Asking for the track already current leaves everything as it is. Any other track, n < 1
  // included, ends with no current track, because this manager never starts one.
  if (track == current_music_) return;
  current_music_ = 0;
  playing_device_ = MusicDevice::None;
  // Nothing can play, so like a track without data it does not start.
}

void RecordingSoundManager::stop_music() {
  calls.push_back("stop_music");
  current_music_ = 0;
  playing_device_ = MusicDevice::None;
}

bool RecordingSoundManager::music_playing() { return music_playing_answer; }
MusicProgress RecordingSoundManager::music_progress() { return progress_answer; }

void RecordingSoundManager::set_bgm_device(uint8_t device, GameFs&) {
  calls.push_back(call("set_bgm_device", device));
}

uint8_t RecordingSoundManager::available_bgm_devices() { return 0; }

void RecordingSoundManager::set_output_rate(uint32_t rate) {
  calls.push_back(call("set_output_rate", rate));
}

bool RecordingSoundManager::rebuild_synth() { return false; }

void RecordingSoundManager::play_wav(int32_t entry, GameFs&, int32_t play_count) {
  calls.push_back(call("play_wav", entry) + " " + std::to_string(play_count));
}

bool RecordingSoundManager::play_archive_pcm(int32_t entry, GameFs&, int32_t play_count) {
  calls.push_back(call("play_archive_pcm", entry) + " " + std::to_string(play_count));
  return play_archive_pcm_answer;
}

void RecordingSoundManager::stop_pcm() { calls.push_back("stop_pcm"); }
bool RecordingSoundManager::pcm_playing() {
  // Counts down: with pcm_playing_polls = 2 the answers are true, true, and then false from then
  // on.
  if (pcm_playing_polls == 0) return false;
  --pcm_playing_polls;
  return true;
}

void RecordingSoundManager::load_playlist(GameFs&, std::string_view name) {
  calls.push_back("load_playlist " + std::string(name));
}

SoundFacts RecordingSoundManager::facts() const {
  SoundFacts f = facts_answer;
  f.current_music = current_music_;
  f.playing_device = playing_device_;
  return f;
}

void RecordingSoundManager::reopen_music_archive(std::string_view name, GameFs&) {
  calls.push_back("reopen_music_archive " + std::string(name));
}

void RecordingSoundManager::set_next_play_count(int32_t count) {
  calls.push_back(call("set_next_play_count", count));
  next_play_count_ = count;
}

bool RecordingSoundManager::set_synth_source(SoftSynthSource) {
  calls.push_back("set_synth_source");
  return false;
}

void RecordingSoundManager::set_cd_track(int32_t n, int32_t playlist_index) {
  calls.push_back(call("set_cd_track", n) + " " + std::to_string(playlist_index));
  // Every call is logged, but only n in 1..99 is stored; index 0 of the 100-entry map is never
  // written.
  if (n >= 1 && n <= 99) cd_track_map_[size_t(n)] = playlist_index;
}


}  // namespace tessel3
