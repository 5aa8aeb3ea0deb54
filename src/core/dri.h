// Sector archives: sets of disk files whose entries are addressed by number
// (scenario pages, CG images, music, sound effects), and the built-in music
// archives that stand in when a game's own instrument maps lack an entry.
//
// Format (little-endian, 256-byte sectors numbered from 1): every disk file
// starts with 16-bit pointer words, word i = first sector of pointer index i,
// ending where word i+1 begins. In the file opened by name, index 0 is the
// link map: entry n at offset 2n-2 is (disk number, pointer index). Disk d is
// the file whose name has its first byte replaced by 0x40 + d.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/game_id.h"
#include "core/gamefs.h"

namespace tessel3 {

struct DriArchive {
  std::string name;  // archive file name as opened (disk 1)
  Bytes link_map;    // empty when the archive could not be opened
};

// (Re)opens an archive; never fails: a missing file or a bad header leaves
// the link map empty, and every entry then reads as empty.
void dri_open(DriArchive& archive, GameFs& fs, std::string_view name);

// The bytes of entry n (whole sectors, padding included), or empty when the
// entry is missing or cannot be read. Entries 1 to link_map.size()/2 - 1 are
// reachable.
Bytes dri_get(const DriArchive& archive, GameFs& fs, int64_t n);

// Name of the disk file holding disk `disk` of archive `name`, or nothing
// for disk numbers that name no disk (0, 0x1A and above: they would wrap or
// give lower-case letters that match another disk case-insensitively).
std::optional<std::string> dri_disk_file_name(std::string_view name, uint8_t disk);

// Entry n of the identified game's built-in instrument archive (or of a
// same-named file in asset_dir/mda), or empty.
Bytes mda_load(const GameIdentity& identity, const std::optional<std::string>& asset_dir, int64_t n);
Bytes mda_load(int game, const std::optional<std::string>& asset_dir, int64_t n);

}  // namespace tessel3
