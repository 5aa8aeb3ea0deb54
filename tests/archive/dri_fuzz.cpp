// Arbitrary bytes as a sector archive: written as disks A and B, opened, and
// every entry of the map read. The same bytes with a header that points the
// map at sector 1 reach the entry reader far more often. Finally the bytes
// stand in for a game's built-in music archives in the asset folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/dri.h"
#include "core/assets_mda_layout.h"
#include "fixtures/temp_dir.h"

namespace {

// Rewrites a file in place: no truncation to zero first, which on some file
// systems forces a flush to disk on every close and slows the fuzzer a lot.
void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) __builtin_trap();
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t r = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (r <= 0) __builtin_trap();
    done += size_t(r);
  }
  if (::ftruncate(fd, off_t(bytes.size())) != 0) __builtin_trap();
  ::close(fd);
}

struct World {
  fixtures::TempDir dir;
  std::unique_ptr<tessel3::GameFs> fs;
  World() {
    dir.mkdir("game");
    dir.mkdir("assets/mda");
    fs = tessel3::gamefs_new(dir.join("game"));
  }
};

void read_all(World& w, const std::vector<uint8_t>& bytes) {
  put_file(w.dir.join("game/ADISK.DAT"), bytes);
  put_file(w.dir.join("game/BDISK.DAT"), bytes);
  tessel3::DriArchive a;
  tessel3::dri_open(a, *w.fs, "ADISK.DAT");
  const int64_t last = int64_t(a.link_map.size() / 2);
  for (int64_t n = 0; n <= last + 1 && n < 600; ++n) {
    tessel3::Bytes e = tessel3::dri_get(a, *w.fs, n);
    if (e.size() % 256 != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  std::vector<uint8_t> bytes(data, data + size);
  read_all(w, bytes);
  if (bytes.size() >= 4) {
    std::vector<uint8_t> b = bytes;
    b[0] = 1, b[1] = 0, b[2] = 2, b[3] = 0;
    if (b.size() < 256) b.resize(256, 0);
    read_all(w, b);
  }
  // Built-in archive reader, games 21 (disk 3) and 5 (disk 2).
  for (int game : {21, 5}) {
    auto c = tessel3::mda_choice(game);
    put_file(w.dir.join("assets/mda/" + std::string(c.first)), bytes);
    put_file(w.dir.join("assets/mda/" + std::string(c.second)), bytes);
    // Entries near both ends of a one-sector map, and a few the bytes name.
    std::vector<int64_t> ns = {0, 1, 2, 3, 4, 126, 127, 128, 129};
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) ns.push_back(bytes[i]);
    for (int64_t n : ns) {
      tessel3::Bytes e = tessel3::mda_load(game, w.dir.join("assets"), n);
      if (e.size() % 256 != 0) __builtin_trap();
    }
  }
  return 0;
}
