/*
 * Opens the music archive. AMUS.DAT is kept when its first non-empty entry passes
 * is_early_rune_data, which also sets early, or is_rune_music_data. Otherwise AMUSVA.DAT replaces
 * it only when its own first entry is early data.
 */
#include "core/rune/music_sources.h"
#include "fm/runefm.h"

namespace tessel3 {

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
  // An AMUS.DAT with no link map is returned without trying AMUSVA.DAT.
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
