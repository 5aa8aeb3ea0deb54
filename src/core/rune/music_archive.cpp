#include "core/rune/music_sources.h"

namespace tessel3 {

bool is_rune_music_data(ByteSpan bytes) {
  const size_t s = bytes.size();
  if (s < 40) return false;
  auto word = [&](size_t at) { return size_t(bytes[at] | (bytes[at + 1] << 8)); };
  const size_t voices = word(0);
  if (voices == 0x504D || voices < 40 || voices >= s) return false;
  for (size_t at = 4; at <= 36; at += 4) {
    const size_t offset = word(at);
    if (offset != 0 && (offset < 40 || offset >= s)) return false;
  }
  return true;
}

namespace {
Bytes first_entry(const DriArchive& archive, GameFs& fs) {
  for (int n = 1; n <= 255; ++n) {
    Bytes entry = dri_get(archive, fs, n);
    if (!entry.empty()) return entry;
  }
  return {};
}
}  // namespace

MusicArchive open_music_archive(GameFs& fs) {
  MusicArchive out;
  dri_open(out.archive, fs, "AMUS.DAT");
  if (out.archive.link_map.empty()) return out;
  Bytes first = first_entry(out.archive, fs);
  if (!first.empty()) {
    if (is_early_rune_data(first)) {
      out.early = true;
      return out;
    }
    if (is_rune_music_data(first)) return out;
  }
  DriArchive va;
  dri_open(va, fs, "AMUSVA.DAT");
  if (!va.link_map.empty()) {
    Bytes e = first_entry(va, fs);
    if (!e.empty() && is_early_rune_data(e)) {
      out.archive = std::move(va);
      out.early = true;
    }
  }
  return out;
}

}  // namespace tessel3
