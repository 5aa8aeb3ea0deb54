// Opening SoundFont files: the RIFF layout check, the plain path that plays
// 16-bit sample data in place from a read-only mapping, and the compressed
// path whose samples are decoded on first use into a budgeted cache.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "sfsynth/sf_internal.h"

namespace tessel3 {
namespace {

// Cache budget in bytes that load uses when the caller passes a budget of 0.
constexpr size_t kDefaultBudget = 33554432;

// The bound is written as a subtraction so that it cannot overflow the way off + 4 could near the
// end of size_t.
bool tag_is(ByteSpan d, size_t off, const char* tag) {
  return off <= d.size() && d.size() - off >= 4 && std::memcmp(d.data() + off, tag, 4) == 0;
}

// A chunk identifier is four printable ASCII bytes (0x20 to 0x7E); this shape test judges a pad
// byte where the name of the next chunk is not known in advance.
bool looks_like_tag(ByteSpan d, size_t off) {
  if (off > d.size() || d.size() - off < 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (d[off + i] < 0x20 || d[off + i] > 0x7E) return false;
  return true;
}

// Position of the chunk after one of `size` bytes of data at `pos`. Chunks
// are padded to even sizes, but some writers leave the pad byte out after an
// odd-sized chunk; the unpadded position is taken when only it holds a tag.
// At the top level every chunk is a "LIST", which decides between the two.
size_t next_chunk(ByteSpan d, size_t pos, uint64_t size, bool top_level = false) {
  // Example: a 5-byte chunk at 100 gives plain 113; 114 is returned unless 114 fails the tag test
  // and 113 passes. Even sizes return plain at once.
  size_t plain = pos + 8 + size_t(size);
  if (!(size & 1)) return plain;
  bool padded_ok = top_level ? tag_is(d, plain + 1, "LIST") : looks_like_tag(d, plain + 1);
  bool plain_ok = top_level ? tag_is(d, plain, "LIST") : looks_like_tag(d, plain);
  // When both positions or neither look like a tag, the padded position plain + 1 wins.
  if (!padded_ok && plain_ok) return plain;
  return plain + 1;
}

// Byte offsets into the mapped file; each pos/len pair covers a chunk body past its 8-byte header,
// and pdta_pos also skips the 4-byte list type.
struct Layout {
  size_t pdta_pos = 0, pdta_len = 0;  // contents of the "pdta" list (after its type)
  size_t smpl_pos = 0, smpl_len = 0;
  size_t shdr_pos = 0, shdr_len = 0;
  size_t sample_count = 0;
};

// Walks the top-level LIST chunks of a RIFF "sfbk" file and records the pdta body, the first smpl
// chunk and the one shdr chunk; any size that runs past its parent, or a second pdta or shdr,
// rejects the file.
bool check_layout(ByteSpan f, Layout& out) {
  if (!tag_is(f, 0, "RIFF") || !tag_is(f, 8, "sfbk")) return false;
  uint64_t riff_size = get_u32_le(f, 4).value_or(0);
  // riff_size comes from 32 bits, so adding 8 in uint64_t cannot wrap; once it passes this check
  // riff_end lies inside the file.
  if (riff_size + 8 > f.size() || riff_size < 24) return false;
  size_t riff_end = size_t(riff_size) + 8;
  bool have_pdta = false, have_smpl = false, have_shdr = false;
  size_t pos = 12;
  // Ends when fewer than 8 bytes are left for a header; the break below stops pos from passing
  // riff_end, so the subtraction cannot wrap.
  while (riff_end - pos >= 8) {
    if (!tag_is(f, pos, "LIST")) return false;
    uint64_t size = get_u32_le(f, pos + 4).value_or(0);
    // A LIST needs at least its 4-byte type, or body would start past its end.
    if (size < 4 || pos + 8 + size > riff_end) return false;
    size_t body = pos + 12, body_end = pos + 8 + size_t(size);
    if (tag_is(f, pos + 8, "pdta")) {
      if (have_pdta) return false;
      have_pdta = true;
      out.pdta_pos = body;
      out.pdta_len = body_end - body;
      // Sub-chunks other than shdr are skipped, but every one must still fit inside pdta.
      for (size_t p = body; body_end - p >= 8;) {
        uint64_t sz = get_u32_le(f, p + 4).value_or(0);
        if (p + 8 + sz > body_end) return false;
        if (tag_is(f, p, "shdr")) {
          // shdr must hold whole 46-byte records and at least two of them: one sample plus the
          // terminal record.
          if (have_shdr || sz < 92 || sz % 46 != 0) return false;
          have_shdr = true;
          out.shdr_pos = p + 8;
          out.shdr_len = size_t(sz);
        }
        p = next_chunk(f, p, sz);
        if (p > body_end) break;
      }
    } else if (tag_is(f, pos + 8, "sdta")) {
      for (size_t p = body; body_end - p >= 8;) {
        uint64_t sz = get_u32_le(f, p + 4).value_or(0);
        if (p + 8 + sz > body_end) return false;
        // A font with an "smpo" chunk is refused outright.
        if (tag_is(f, p, "smpo")) return false;
        // Only the first smpl chunk counts; later ones are skipped.
        if (tag_is(f, p, "smpl") && !have_smpl) {
          have_smpl = true;
          out.smpl_pos = p + 8;
          out.smpl_len = size_t(sz);
        }
        p = next_chunk(f, p, sz);
        if (p > body_end) break;
      }
    }
    // top_level makes the pad decision look for "LIST", the only tag allowed at this level.
    pos = next_chunk(f, pos, size, true);
    if (pos > riff_end) break;
  }
  if (!have_pdta || !have_smpl || !have_shdr) return false;
  // The last record is the terminal one, so 138 bytes (three records) give 2 samples.
  out.sample_count = out.shdr_len / 46 - 1;
  return true;
}

// Ogg Vorbis input over a block of memory.
struct MemSource {
  const uint8_t* data;
  size_t length;
  // Read cursor, kept within [0, length] by mem_read and mem_seek.
  size_t pos;
};

// Copies only whole items and returns their count as fread does: with 10 bytes left and size 4,
// two items (8 bytes) are copied and the cursor stops 2 bytes short.
size_t mem_read(void* ptr, size_t size, size_t nmemb, void* src) {
  auto* m = static_cast<MemSource*>(src);
  if (size == 0) return 0;
  size_t want = nmemb;
  size_t avail = (m->length - m->pos) / size;
  size_t n = std::min(want, avail);
  std::memcpy(ptr, m->data + m->pos, n * size);
  m->pos += n * size;
  return n;
}
// A target outside [0, length] returns -1 and leaves the cursor where it was.
int mem_seek(void* src, ogg_int64_t off, int whence) {
  auto* m = static_cast<MemSource*>(src);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->pos) : int64_t(m->length);
  int64_t p = base + off;
  if (p < 0 || p > int64_t(m->length)) return -1;
  m->pos = size_t(p);
  return 0;
}
long mem_tell(void* src) { return long(static_cast<MemSource*>(src)->pos); }

// No close callback: the bytes belong to the file mapping, not to the stream.
const ov_callbacks kMemCallbacks = {mem_read, mem_seek, nullptr, mem_tell};

// Opens compressed sample data; on success `vf` must be cleared by the caller.
bool open_vorbis(const uint8_t* data, size_t len, MemSource& src, OggVorbis_File& vf) {
  // The Ogg capture pattern is checked before libvorbisfile sees the data.
  if (len < 4 || std::memcmp(data, "OggS", 4) != 0) return false;
  src = {data, len, 0};
  // src is the data source behind vf's callbacks, so it must outlive vf.
  if (ov_open_callbacks(&src, &vf, nullptr, 0, kMemCallbacks) != 0) return false;
  vorbis_info* info = ov_info(&vf, -1);
  // Only mono streams are taken, because a slot holds a single channel of 16-bit samples.
  if (!info || info->channels != 1) {
    ov_clear(&vf);
    return false;
  }
  return true;
}

// Scans the sample headers of a compressed font. 0 ok, 2 not a compressed
// font (take the plain path), 3 or 4 final errors.
int scan_samples(SampleCache& c, ByteSpan f, const Layout& L) {
  // Slots are laid out in whole pages so that give_back can drop one sample's pages alone;
  // page_samples is the page size in 2-byte samples.
  long page = sysconf(_SC_PAGESIZE);
  if (page < 64 || (page & (page - 1)) != 0) return SF_ERR_READ;
  c.page_samples = size_t(page) / 2;
  try {
    c.slots.assign(L.sample_count, SampleSlot{});
  } catch (...) {
    return SF_ERR_NO_MEMORY;
  }
  uint64_t total = 0;
  const uint64_t P = c.page_samples;
  for (size_t i = 0; i < L.sample_count; ++i) {
    ByteSpan r = f.subspan(L.shdr_pos + i * 46, 46);
    uint32_t start = get_u32_le(r, 20).value_or(0), end = get_u32_le(r, 24).value_or(0);
    uint16_t type = get_u16_le(r, 44).value_or(0);
    SampleSlot& s = c.slots[i];
    uint64_t frames = 0;
    // Three cases: ROM samples keep kind 0 and no frames; bit 0x10 marks a compressed stream sized
    // by its decoded length (kind 1); the rest are plain 16-bit data (kind 2).
    if (type & 0x8000) {
      // ROM sample: nothing in the file
    } else if (type & 0x10) {
      c.compressed++;
      // Compressed start and end are byte offsets into smpl, while plain points below count
      // samples, hence their bound of smpl_len / 2.
      if (start < end && end <= L.smpl_len) {
        const uint8_t* data = f.data() + L.smpl_pos + start;
        MemSource src{};
        OggVorbis_File vf;
        if (open_vorbis(data, end - start, src, vf)) {
          ogg_int64_t n = ov_pcm_total(&vf, -1);
          // A stream of unknown, zero or oversized length leaves its slot empty instead of failing
          // the font.
          if (n >= 1 && n <= 1073741822) {
            frames = uint64_t(n);
            s.kind = 1;
            s.source_offset = L.smpl_pos + start;
            s.source_length = end - start;
          }
          ov_clear(&vf);
        }
      }
    } else if (start < end && end <= L.smpl_len / 2) {
      frames = end - start;
      s.kind = 2;
      s.source_offset = L.smpl_pos + uint64_t(start) * 2;
      s.source_length = frames * 2;
    }
    s.frames = uint32_t(frames);
    // Frames plus at least 46 spare samples, rounded to whole pages. Example with P = 2048 and
    // 5000 frames: 5000 + 2048 + 45 = 7093, less 7093 % 2048 = 949, gives 6144, three pages.
    uint64_t size = frames + P + 45;
    size -= size % P;
    s.slot_start = uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
    s.slot_size = uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu));
    total += size;
    // The font is refused once the region would reach this many samples, which keeps slot_start +
    // frames within the 32-bit header fields.
    if (total >= (uint64_t(1) << 31) - (uint64_t(1) << 11)) return SF_ERR_UNSUPPORTED;
  }
  // UNSUPPORTED here tells load that no sample is compressed, so it tries the plain path.
  if (c.compressed == 0) return SF_ERR_UNSUPPORTED;
  c.total_slot_samples = total;
  return SF_OK;
}

// Builds the hydra of a compressed font over the decode region: the sample
// headers are rewritten to point at the slots.
int build_compressed(SfFont& font, ByteSpan f, const Layout& L) {
  SampleCache& c = *font.cache;
  // The pdta list is copied so the sample headers can be rewritten while the file mapping stays
  // read-only.
  std::vector<uint8_t> pdta;
  try {
    pdta.assign(f.begin() + long(L.pdta_pos), f.begin() + long(L.pdta_pos + L.pdta_len));
  } catch (...) {
    return SF_ERR_NO_MEMORY;
  }
  // shdr's place in the copy is its file offset less pdta's.
  std::span<uint8_t> shdr(pdta.data() + (L.shdr_pos - L.pdta_pos), L.shdr_len);
  for (size_t i = 0; i < L.sample_count; ++i) {
    std::span<uint8_t> r = shdr.subspan(i * 46, 46);
    const SampleSlot& s = c.slots[i];
    uint32_t start = get_u32_le(r, 20).value_or(0);
    uint32_t ls = get_u32_le(r, 28).value_or(0), le = get_u32_le(r, 32).value_or(0);
    uint16_t type = get_u16_le(r, 44).value_or(0);
    if (!(type & 0x10)) {  // plain: absolute points, made relative
      ls = ls > start ? ls - start : 0;
      le = le > start ? le - start : 0;
    }
    // Points are moved into the slot. Example: slot_start 6144, frames 5000 and a loop start of
    // 5200 clamps to 5000 and is written as 11144.
    set_u32_le(r, 20, s.slot_start);
    set_u32_le(r, 24, s.slot_start + s.frames);
    set_u32_le(r, 28, std::min(ls, s.frames) + s.slot_start);
    set_u32_le(r, 32, std::min(le, s.frames) + s.slot_start);
    // Of the type bits, only 0x8000 is read again later, by sf_read_hydra.
    set_u16_le(r, 44, uint16_t(type & ~0x30));
  }
  // The terminal record is zeroed.
  std::fill(shdr.end() - 46, shdr.end(), uint8_t(0));

  SfHydra h;
  if (!sf_find_hydra(ByteSpan(pdta), h)) return SF_ERR_UNSUPPORTED;
  // The samples point at the anonymous region, which starts zero-filled and is filled per slot
  // only when sample_acquire decodes it.
  font.data.samples = c.region;
  // Every slot ends with at least 46 spare samples, so one more is readable.
  font.data.sample_count = size_t(c.total_slot_samples - 1);
  try {
    if (!sf_read_hydra(h, font.data)) return SF_ERR_UNSUPPORTED;
  } catch (...) {
    return SF_ERR_NO_MEMORY;
  }
  font.kind = 3;
  return SF_OK;
}

int build_plain(SfFont& font, ByteSpan f, const Layout& L) {
  // build_plain is also reached when scan_samples refused a compressed font for its size, so any
  // sample flagged 0x10 ends the load here.
  for (size_t i = 0; i < L.sample_count; ++i)
    if (get_u16_le(f, L.shdr_pos + i * 46 + 44).value_or(0) & 0x10) return SF_ERR_UNSUPPORTED;
  size_t n = L.smpl_len / 2;
  const uint8_t* p = f.data() + L.smpl_pos;
  try {
    // The mapping is used in place only when it is 2-byte aligned and 2 more bytes follow the
    // data, so one sample past the end can be read; otherwise the data is copied.
    if ((reinterpret_cast<uintptr_t>(p) & 1) == 0 && L.smpl_pos + L.smpl_len + 2 <= f.size()) {
      font.data.samples = reinterpret_cast<const int16_t*>(p);
    } else {
      // The copy has n + 1 zeroed entries; the last stays 0 as the extra readable sample.
      font.data.owned_samples.assign(n + 1, 0);
      std::memcpy(font.data.owned_samples.data(), p, n * 2);
      font.data.samples = font.data.owned_samples.data();
    }
    font.data.sample_count = n;
    SfHydra h;
    if (!sf_find_hydra(f.subspan(L.pdta_pos, L.pdta_len), h)) return SF_ERR_UNSUPPORTED;
    if (!sf_read_hydra(h, font.data)) return SF_ERR_UNSUPPORTED;
  } catch (...) {
    return SF_ERR_NO_MEMORY;
  }
  font.kind = 2;
  return SF_OK;
}

// Open, check, map, close, parse the layout, then try the compressed path and fall back to the
// plain one; on any early return the mapping and descriptor stay in font, where ~SfFont releases
// them.
int load(SfFont& font, const char* path, size_t budget) {
  int fd;
  do {
    // Non-blocking: a named pipe given as the font must not stall the
    // caller in open(). Only regular files are accepted.
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SF_ERR_MISSING;
  // Stored before any further return so the destructor closes the descriptor on failure.
  font.fd = fd;
  struct stat st;
  if (fstat(fd, &st) != 0) return SF_ERR_READ;
  if (!S_ISREG(st.st_mode)) return SF_ERR_MISSING;
  if (st.st_size < 12) return SF_ERR_UNSUPPORTED;
  if (uint64_t(st.st_size) > SIZE_MAX / 2) return SF_ERR_READ;
  // The size_t cast is safe after the check above.
  void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (m == MAP_FAILED) return SF_ERR_READ;
  font.map = static_cast<const uint8_t*>(m);
  font.map_length = size_t(st.st_size);
  ::close(fd);
  font.fd = -1;
  ByteSpan f(font.map, font.map_length);

  Layout L;
  if (!check_layout(f, L)) return SF_ERR_UNSUPPORTED;

  font.cache = std::make_unique<SampleCache>();
  SampleCache& c = *font.cache;
  c.file = font.map;
  c.file_length = font.map_length;
  c.smpl_pos = L.smpl_pos;
  c.smpl_length = L.smpl_len;
  int rc = scan_samples(c, f, L);
  if (rc == SF_OK) {
    // Two bytes per slot sample; every slot is a whole number of pages, so the region is too.
    size_t bytes = size_t(c.total_slot_samples) * 2;
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return SF_ERR_NO_MEMORY;
    c.region = static_cast<int16_t*>(region);
    c.region_length = bytes;
    c.budget = budget ? budget : kDefaultBudget;
    return build_compressed(font, f, L);
  }
  // Any error other than UNSUPPORTED is final.
  if (rc != SF_ERR_UNSUPPORTED) return rc;
  // A plain font has no cache, so sf_font_cache_stats returns false for it.
  font.cache.reset();
  return build_plain(font, f, L);
}

// Rounds a byte count up to whole pages: 10000 bytes with a 4096-byte page gives 12288.
size_t page_round(const SampleCache& c, uint64_t bytes) {
  uint64_t page = c.page_samples * 2;
  return size_t((bytes + page - 1) / page * page);
}

// Maps fresh zero pages over the slot with MAP_FIXED so its decoded pages go back to the system;
// if that fails the bytes are zeroed instead, so the slot reads as zeros either way.
void give_back(SampleCache& c, SampleSlot& s) {
  size_t bytes = page_round(c, uint64_t(s.frames) * 2);
  void* at = c.region + s.slot_start;
  void* m = mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (m == MAP_FAILED) std::memset(at, 0, bytes);
  s.resident = 0;
  // The subtraction is capped at resident_bytes so the count cannot wrap below zero.
  c.resident_bytes -= std::min<uint64_t>(c.resident_bytes, bytes);
  c.evictions++;
}

// Plain slots are copied byte for byte; compressed ones are read as signed 16-bit little-endian
// samples. A short decode leaves the rest of the slot zero and counts a failure.
void decode(SampleCache& c, SampleSlot& s) {
  int16_t* dst = c.region + s.slot_start;
  const uint8_t* src = c.file + s.source_offset;
  if (s.kind == 2) {
    std::memcpy(dst, src, size_t(s.frames) * 2);
    c.decoded_bytes += uint64_t(s.frames) * 2;
    return;
  }
  MemSource ms{};
  OggVorbis_File vf;
  uint64_t got = 0;
  if (open_vorbis(src, size_t(s.source_length), ms, vf)) {
    char* out = reinterpret_cast<char*>(dst);
    uint64_t want = uint64_t(s.frames) * 2;
    while (got < want) {
      int bs = 0;
      // ov_read never returns more than asked for, so the slot cannot overflow
      // even when the stream holds more than its stated length.
      int piece = int(std::min<uint64_t>(want - got, 65536));
      long n = ov_read(&vf, out + got, piece, 0, 2, 1, &bs);
      // OV_HOLE marks a gap in the stream; reading goes on past it.
      if (n == OV_HOLE) continue;
      if (n <= 0) break;
      got += uint64_t(n);
    }
    ov_clear(&vf);
    if (got < want) c.decode_failures++;
  } else {
    c.decode_failures++;
  }
  c.decoded_bytes += got;
}

}  // namespace

SampleCache::~SampleCache() {
  if (region) munmap(region, region_length);
}

SfFont::~SfFont() {
  // The cache is destroyed before the file mapping it points into is unmapped.
  cache.reset();
  if (map) munmap(const_cast<uint8_t*>(map), map_length);
  if (fd >= 0) ::close(fd);
}

// Finds the slot holding region.offset by binary search on the ascending slot_start values: starts
// 0, 6144, 12288 with offset 7000 give index 1. On a miss it decodes under the mutex, first
// evicting unreferenced slots by oldest stamp until the need fits the budget.
bool sample_acquire(SampleCache& c, std::vector<uint64_t>& held, const SfRegion& region) {
  if (c.slots.empty()) return true;
  auto it = std::upper_bound(c.slots.begin(), c.slots.end(), region.offset,
                             [](uint32_t off, const SampleSlot& s) { return off < s.slot_start; });
  if (it == c.slots.begin()) return true;
  size_t idx = size_t(it - c.slots.begin()) - 1;
  // A set bit in the caller's held bitmap means it already holds a reference, so it returns
  // without locking.
  if (idx / 64 < held.size() && (held[idx / 64] >> (idx % 64)) & 1) return true;
  std::lock_guard<std::mutex> lock(c.mutex);
  SampleSlot& s = c.slots[idx];
  if (!s.resident && s.frames) {
    uint64_t need = page_round(c, uint64_t(s.frames) * 2);
    // A sample larger than the whole budget is refused, since no eviction could make room.
    if (need > c.budget) {
      c.refusals++;
      return false;
    }
    while (c.resident_bytes + need > c.budget) {
      SampleSlot* victim = nullptr;
      for (SampleSlot& o : c.slots)
        if (o.resident && o.refs == 0 && o.frames && (!victim || o.stamp < victim->stamp)) victim = &o;
      if (!victim) {
        c.refusals++;
        return false;
      }
      give_back(c, *victim);
    }
    decode(c, s);
    s.resident = 1;
    c.resident_bytes += need;
    c.page_bytes += need;
    c.peak_bytes = std::max(c.peak_bytes, c.resident_bytes);
    c.decodes++;
  }
  s.refs++;
  // The stamp marks the slot as most recently used, which protects it longest from eviction.
  s.stamp = ++c.stamp_counter;
  if (idx / 64 < held.size()) held[idx / 64] |= uint64_t(1) << (idx % 64);
  return true;
}

// Drops one reference for each bit set in held and clears the bitmap. bits &= bits - 1 removes the
// lowest set bit, whose index ctz gives: word 1 holding 0b1010 yields slots 65 and 67. Slots left
// with no references stay decoded until evicted.
void sample_release_all(SampleCache& c, std::vector<uint64_t>& held) {
  std::lock_guard<std::mutex> lock(c.mutex);
  for (size_t w = 0; w < held.size(); ++w) {
    for (uint64_t bits = held[w]; bits; bits &= bits - 1) {
      size_t idx = w * 64 + size_t(__builtin_ctzll(bits));
      if (idx < c.slots.size() && c.slots[idx].refs > 0) c.slots[idx].refs--;
    }
    held[w] = 0;
  }
}

SfFont* sf_load_file(const char* path, size_t budget, int* error) noexcept {
  int dummy;
  // error is optional; without it results go to a local.
  int& err = error ? *error : dummy;
  if (!path || !*path) {
    err = SF_ERR_INVALID;
    return nullptr;
  }
  // nothrow, so a failed allocation is reported as NO_MEMORY and no exception leaves this noexcept
  // function.
  SfFont* font = new (std::nothrow) SfFont;
  if (!font) {
    err = SF_ERR_NO_MEMORY;
    return nullptr;
  }
  int rc;
  try {
    rc = load(*font, path, budget);
  } catch (...) {
    rc = SF_ERR_NO_MEMORY;
  }
  if (rc != SF_OK) {
    // The destructor frees whatever load had mapped or opened.
    delete font;
    err = rc;
    return nullptr;
  }
  err = SF_OK;
  return font;
}

void sf_font_release(SfFont* font) noexcept {
  // fetch_sub returns the old count, so 1 means this call dropped the last reference.
  if (font && font->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete font;
}

bool sf_font_info(const SfFont* font, SfFontInfo* out) noexcept {
  if (!font || !out) return false;
  out->kind = font->kind;
  out->preset_count = int(font->data.presets.size());
  out->region_count = 0;
  // region_count totals the regions of every preset.
  for (const SfPreset& p : font->data.presets) out->region_count += int(p.regions.size());
  out->sample_count = font->data.sample_headers;
  return true;
}

bool sf_font_cache_stats(SfFont* font, SfCacheStats* out) noexcept {
  if (!font || !out || !font->cache) return false;
  SampleCache& c = *font->cache;
  // Read under the mutex so the figures agree with each other while sample_acquire updates them.
  std::lock_guard<std::mutex> lock(c.mutex);
  out->decodes = c.decodes;
  out->evictions = c.evictions;
  out->refusals = c.refusals;
  out->decode_failures = c.decode_failures;
  out->bytes_resident = c.resident_bytes;
  out->peak_bytes_resident = c.peak_bytes;
  out->budget = c.budget;
  out->compressed_samples = c.compressed;
  return true;
}

int sf_font_refcount(const SfFont* font) noexcept {
  return font ? font->refs.load(std::memory_order_acquire) : 0;
}

}  // namespace tessel3
