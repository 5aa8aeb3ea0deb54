/*
 * Keeps the message-skip bitmap in memory and on disk. msgskip_load fills it from MSGSKIP.DAT
 * behind a fixed header. msgskip_mark sets eight hashed bits per page and address and marks the
 * bitmap dirty when any bit was new, and msgskip_save writes it back only while dirty.
 * save_slot_time reads a save file's modification time as local calendar fields.
 */
#include "core/msgskip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace tessel3 {

void msgskip_load(std::vector<uint8_t>& bitmap, GameFs& fs) {
  int fd = gamefs_open(fs, "MSGSKIP.DAT", true);
  if (fd < 0) return;
  FdGuard guard(fd);
  // A wrong header leaves the bitmap untouched; a short bitmap is grown, but a longer one keeps
  // its extra bytes.
  if (read_u32_le(fd) != kMsgSkipHeader) return;
  if (bitmap.size() < kMsgSkipBytes) bitmap.resize(kMsgSkipBytes, 0);
  size_t got = 0;
  while (got < kMsgSkipBytes) {
    ssize_t r = ::read(fd, bitmap.data() + got, kMsgSkipBytes - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // what was read stays; the rest keeps its content
    got += size_t(r);
  }
}

bool msgskip_save(MsgSkip& msgskip, GameFs& fs) {
  if (!msgskip.dirty) return false;
  auto out = resolve_output_path(fs, "MSGSKIP.DAT", true);
  bool ok = false;
  if (out) {
    out->data.reserve(4 + kMsgSkipBytes);
    for (int i = 0; i < 4; ++i) out->data.push_back(uint8_t(kMsgSkipHeader >> (8 * i)));
    out->data.insert(out->data.end(), msgskip.bitmap.begin(), msgskip.bitmap.end());
    // Pads a short bitmap with zeros and drops bytes past kMsgSkipBytes, so the file is header
    // plus exactly kMsgSkipBytes.
    out->data.resize(4 + kMsgSkipBytes, 0);
    ok = write_file_atomic(*out);
  }
  if (ok) {
    msgskip.dirty = false;
  } else {
    // The flag stays set so the next save tries again; say so, since the
    // caller only learns that the bitmap was dirty.
    std::fprintf(stderr, "WARNING: %s\n", "failed to write MSGSKIP.DAT");
  }
  // True means the bitmap was dirty, whether or not the write succeeded.
  return true;
}

SlotTime save_slot_time(GameFs& fs, int slot) {
  SlotTime t;
  if (slot < 1 || slot > 26) return t;
  std::string name = "ASLEEP_";
  // Slots 1..26 map to letters A..Z, e.g. slot 3 reads ASLEEP_C.DAT.
  name.push_back(char(0x40 + slot));
  name += ".DAT";
  std::string path = gamefs_resolve(fs.save_root, fs.save_cache, name, false);
  if (path.empty()) return t;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return t;
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1000000000L) return t;
  time_t secs = st.st_mtim.tv_sec;
  std::tm tm{};
  if (!::localtime_r(&secs, &tm)) return t;
  t.present = 1;
  t.year = int16_t(tm.tm_year + 1900);
  t.month = uint16_t(tm.tm_mon + 1);
  t.day = uint16_t(tm.tm_mday);
  t.hour = uint16_t(tm.tm_hour);
  t.minute = uint16_t(tm.tm_min);
  t.second = uint16_t(tm.tm_sec);
  // Weekday counts 1..7 from Sunday.
  t.weekday = uint16_t(tm.tm_wday + 1);
  return t;
}

bool msgskip_mark(MsgSkip& ms, uint32_t page, uint32_t address) {
  // Marking needs the bitmap at exactly kMsgSkipBytes.
  if (ms.bitmap.size() != kMsgSkipBytes) return false;
  const uint32_t a = (page * 3635633u) >> 5;
  const uint32_t b = (address * 506952113u) >> 11;
  bool fresh = false;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t bit = a + i * b;
    uint8_t& byte = ms.bitmap[(bit >> 3) & 0xFFFF];
    const uint8_t mask = uint8_t(1u << (bit & 7));
    if (!(byte & mask)) fresh = true;
    byte |= mask;
  }
  if (fresh) ms.dirty = true;
  return fresh;
}

}  // namespace tessel3
