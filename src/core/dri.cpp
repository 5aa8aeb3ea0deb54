#include "core/dri.h"

#include <sys/stat.h>

#include "core/assets.h"
#include "core/assets_mda_layout.h"

namespace tessel3 {

namespace {

constexpr uint64_t kSector = 256;

// Disk byte 0 and 0x1A mark a missing entry; anything above 0x1A would make
// 0x40 + disk wrap past 0xFF or land on a lower-case letter that resolves,
// case-insensitively, to another disk's file.
constexpr bool is_disk_number(uint8_t disk) { return disk >= 1 && disk < 0x1A; }

// Size of the open file, or 0 when unknown.
uint64_t file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
  return uint64_t(st.st_size);
}

// Reads `len` bytes at `offset`; empty on any failure. A range past the end
// of a regular file is refused before anything is allocated.
Bytes read_range(int fd, uint64_t offset, uint64_t len) {
  uint64_t size = file_size(fd);
  if (size == 0 || offset > size || len > size - offset) return {};
  if (!seek_fd(fd, int64_t(offset))) return {};
  Bytes buf(len, 0);
  if (!read_exact(fd, buf.data(), buf.size())) return {};
  return buf;
}

}  // namespace

std::optional<std::string> dri_disk_file_name(std::string_view name, uint8_t disk) {
  if (name.empty() || !is_disk_number(disk)) return std::nullopt;
  std::string s(name);
  s[0] = char(0x40 + disk);
  return s;
}

void dri_open(DriArchive& archive, GameFs& fs, std::string_view name) {
  archive.link_map.clear();
  archive.name = std::string(name);
  FdGuard fd(gamefs_open(fs, name, false));
  if (!fd.valid()) return;
  uint16_t word0 = read_u16_le(fd.get());
  uint16_t word1 = read_u16_le(fd.get());
  if (word0 == 0 || word0 >= word1) return;
  archive.link_map = read_range(fd.get(), (word0 - 1) * kSector, uint64_t(word1 - word0) * kSector);
}

Bytes dri_get(const DriArchive& archive, GameFs& fs, int64_t n) {
  if (n <= 0 || uint64_t(n) >= archive.link_map.size() / 2) return {};
  const size_t p = size_t(n) * 2 - 2;
  const uint8_t disk = archive.link_map[p];
  const uint8_t index = archive.link_map[p + 1];
  auto disk_name = dri_disk_file_name(archive.name, disk);
  if (!disk_name || !is_valid_utf8(*disk_name)) return {};

  // Each entry opens its disk file anew; no descriptor is kept between calls.
  FdGuard fd(gamefs_open(fs, *disk_name, false));
  if (!fd.valid()) return {};
  if (!seek_fd(fd.get(), int64_t(index) * 2)) return {};
  uint16_t start = read_u16_le(fd.get());
  uint16_t next = read_u16_le(fd.get());
  if (start == 0 || start >= next) return {};
  return read_range(fd.get(), (start - 1) * kSector, uint64_t(next - start) * kSector);
}

Bytes mda_load(const GameIdentity& identity, const std::optional<std::string>& asset_dir, int64_t n) {
  return mda_load(int(identity.game), asset_dir, n);
}

Bytes mda_load(int game, const std::optional<std::string>& asset_dir, int64_t n) {
  const MdaChoice choice = mda_choice(game);
  if (n <= 0 || choice.first.empty()) return {};
  auto first = open_embedded_asset(asset_dir, "mda", choice.first);
  if (!first) return {};
  ByteSpan data = first->bytes();

  if (data.size() <= 3) return {};
  const uint64_t word0 = *get_u16_le(data, 0);
  const uint64_t word1 = *get_u16_le(data, 2);
  if (word0 == 0 || word0 >= word1 || uint64_t(n) > (word1 - word0) * 128 - 1) return {};
  const uint64_t p = (word0 - 1) * kSector + uint64_t(n) * 2 - 2;
  if (p + 1 >= data.size()) return {};
  const uint8_t disk = data[p];
  const uint8_t index = data[p + 1];

  std::optional<AssetBytes> second;
  if (disk != 1) {
    if (choice.second.empty() || disk != choice.second_disk) return {};
    second = open_embedded_asset(asset_dir, "mda", choice.second);
    if (!second) return {};
    data = second->bytes();
  }

  auto start = get_u16_le(data, size_t(index) * 2);
  auto next = get_u16_le(data, size_t(index) * 2 + 2);
  if (!start || !next || *start == 0 || *start >= *next) return {};
  const uint64_t from = (uint64_t(*start) - 1) * kSector;
  const uint64_t to = (uint64_t(*next) - 1) * kSector;
  if (data.size() < to) return {};
  return Bytes(data.begin() + ptrdiff_t(from), data.begin() + ptrdiff_t(to));
}

}  // namespace tessel3
