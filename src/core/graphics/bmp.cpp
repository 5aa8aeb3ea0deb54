#include "core/graphics/bmp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bytes.h"
#include "core/graphics/pixel_kernels.h"

namespace tessel3 {

namespace {

inline uint8_t cube_level(uint8_t v) { return uint8_t((unsigned(v) * 5 + 127) / 255); }

void install_cube(Palette& p) {
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        size_t e = size_t(16 + 36 * r + 6 * g + b) * 3;
        p[e] = uint8_t(51 * r);
        p[e + 1] = uint8_t(51 * g);
        p[e + 2] = uint8_t(51 * b);
      }
    }
  }
}

// An array that grows without initialising its new room (the lists are
// written before they are read) and copies only what is in use.
template <class T>
struct Room {
  std::unique_ptr<T[]> p;
  size_t n = 0;
  T* data() { return p.get(); }
  const T* data() const { return p.get(); }
  T& operator[](size_t i) { return p[i]; }
  size_t size() const { return n; }
  void grow(size_t size, size_t used) {
    auto q = std::make_unique_for_overwrite<T[]>(size);
    if (used > 0) std::memcpy(q.get(), p.get(), used * sizeof(T));
    p = std::move(q);
    n = size;
  }
};

struct ListRooms {
  Room<float> lr, lg, lb;
  Room<int32_t> li;
  Room<uint32_t> cell_count;
  bool busy = false;
  size_t bytes() const { return lr.size() * (3 * sizeof(float) + sizeof(int32_t)) + cell_count.size() * 4; }
};

thread_local ListRooms t_rooms;
// Arrays larger than this go back to the system after a picture.
constexpr size_t kKeepRoomBytes = size_t(8) << 20;

// The thread's pool, or fresh arrays if it is in use (no search nests today).
ListRooms& take_rooms() {
  if (t_rooms.busy) {
    auto* own = new ListRooms;
    own->busy = true;
    return *own;
  }
  t_rooms.busy = true;
  return t_rooms;
}

void give_back_rooms(ListRooms& rooms) {
  if (&rooms != &t_rooms) {
    delete &rooms;
    return;
  }
  if (rooms.bytes() > kKeepRoomBytes) rooms = ListRooms{};
  rooms.busy = false;
}

// The nearest-colour search of a whole picture, exact (the same index as
// bmp_nearest_colour, ties to the lowest) but far cheaper per pixel:
// - the colour cube is cut into 8 x 8 x 8 cells; the first colour met in a
//   cell lists the entries that can be nearest anywhere in it (see
//   box_candidates), usually a handful of the 256;
// - a row becomes one query per run of equal colours, and each query
//   searches only its cell's list; the queries of a row go to the vector
//   kernel together.
class NearestSearch {
 public:
  ~NearestSearch() { give_back_rooms(rooms_); }
  NearestSearch(const NearestSearch&) = delete;
  NearestSearch& operator=(const NearestSearch&) = delete;

  NearestSearch(const Palette& p, size_t width)
      : cell_start_(kCells, kUnbuilt), queries_(width + 1), slots_(width), answers_(width) {
    for (int i = 0; i < 256; ++i) {
      pal_.r[i] = p[size_t(i) * 3];
      pal_.g[i] = p[size_t(i) * 3 + 1];
      pal_.b[i] = p[size_t(i) * 3 + 2];
    }
  }

  // One row of `width` pixels, `bytes_pp` bytes each in B, G, R order.
  void map_row(const uint8_t* src, size_t bytes_pp, uint8_t* out) {
    const size_t width = slots_.size();
    // Runs of one colour share a query. No branch on the colour: the next
    // query's slot is written every time and kept only when the colour
    // changes.
    uint32_t prev = 0xFFFFFFFFu;
    size_t n = 0;
    for (size_t x = 0; x < width; ++x, src += bytes_pp) {
      const uint32_t key = (uint32_t(src[2]) << 16) | (uint32_t(src[1]) << 8) | src[0];
      queries_[n].colour = key;
      n += key != prev;
      prev = key;
      slots_[x] = uint32_t(n - 1);
    }
    for (size_t i = 0; i < n; ++i) {
      const uint32_t c = queries_[i].colour;
      const uint32_t cell = ((c >> 9) & 0x7C00) | ((c >> 6) & 0x3E0) | ((c >> 3) & 0x1F);
      if (cell_start_[cell] == kUnbuilt)
        build(cell, float((c >> 16) & 0xF8), float((c >> 8) & 0xF8), float(c & 0xF8));
      queries_[i].start = cell_start_[cell];
      queries_[i].count = cell_count_[cell_start_[cell] / kColourListPad];
    }
    nearest_in_lists(list_at(0), std::span<const ColourQuery>(queries_.data(), n), answers_.data());
    for (size_t x = 0; x < width; ++x) out[x] = answers_[slots_[x]];
  }

 private:
  static constexpr size_t kCells = 32 * 32 * 32;
  static constexpr uint32_t kUnbuilt = 0xFFFFFFFFu;
  static constexpr size_t kReserve = 16384;

  ColourList list_at(uint32_t start) {
    return {lr_.data() + start, lg_.data() + start, lb_.data() + start, li_.data() + start};
  }

  void build(uint32_t cell, float rlo, float glo, float blo) {
    // Lists start at multiples of the padding, so one count slot per start.
    if (used_ + kColourListRoom > lr_.size()) {
      const size_t size = std::max<size_t>(lr_.size() * 2, kReserve);
      for (auto* v : {&lr_, &lg_, &lb_}) v->grow(size, used_);
      li_.grow(size, used_);
      cell_count_.grow(size / kColourListPad, used_ / kColourListPad);
    }
    const uint32_t start = used_;
    const float lo[3] = {rlo, glo, blo};
    const float hi[3] = {rlo + 7.0f, glo + 7.0f, blo + 7.0f};
    const uint32_t n = uint32_t(box_candidates(pal_, lo, hi, list_at(start)));
    used_ = start + n;
    cell_start_[cell] = start;
    cell_count_[start / kColourListPad] = n;
  }

  PaletteColumns pal_;
  std::vector<uint32_t> cell_start_;
  // Built cells' lists, one after another.
  // The list arrays come from the thread's pool and go back to it, so a
  // run of pictures does not allocate and fault in fresh memory each time.
  ListRooms& rooms_ = take_rooms();
  Room<float>& lr_ = rooms_.lr;
  Room<float>& lg_ = rooms_.lg;
  Room<float>& lb_ = rooms_.lb;
  Room<int32_t>& li_ = rooms_.li;  // the entries' palette indices
  Room<uint32_t>& cell_count_ = rooms_.cell_count;  // entry count of the list starting at kColourListPad x slot
  uint32_t used_ = 0;  // entries of the list arrays taken by built cells
  // One row's work: queries, each pixel's query, the queries' answers.
  std::vector<ColourQuery> queries_;
  std::vector<uint32_t> slots_;
  std::vector<uint8_t> answers_;
};

}  // namespace

uint8_t bmp_nearest_colour(const Palette& palette, uint8_t r, uint8_t g, uint8_t b) {
  // The largest distance, 100 * 255^2, fits 32 bits.
  int32_t best = INT32_MAX;
  int best_index = 0;
  for (int i = 0; i < 256; ++i) {
    const int32_t dr = int32_t(r) - palette[size_t(i) * 3];
    const int32_t dg = int32_t(g) - palette[size_t(i) * 3 + 1];
    const int32_t db = int32_t(b) - palette[size_t(i) * 3 + 2];
    const int32_t dist = 30 * dr * dr + 59 * dg * dg + 11 * db * db;
    if (dist < best) {
      best = dist;
      best_index = i;
    }
  }
  return uint8_t(best_index);
}

std::optional<Image> decode_bmp(std::span<const uint8_t> data, const CgDecodeParams& params,
                                CgPalettes& pal) {
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return std::nullopt;
  const uint64_t pixel_offset = *get_u32_le(data, 10);
  const uint64_t info_size = *get_u32_le(data, 14);
  const int64_t width = int32_t(*get_u32_le(data, 18));
  const int64_t height = int32_t(*get_u32_le(data, 22));
  const uint16_t bpp = *get_u16_le(data, 28);
  const uint32_t compression = *get_u32_le(data, 30);
  const uint32_t colours_used = *get_u32_le(data, 46);
  if (info_size < 40 || data.size() < info_size + 14) return std::nullopt;
  if (compression != 0 || width < 1 || height == 0) return std::nullopt;
  if (bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
  // 64-bit throughout: a height of INT32_MIN has no 32-bit magnitude.
  const int64_t abs_h = height < 0 ? -height : height;
  if (!image_size_allowed(width, abs_h)) return std::nullopt;

  const uint64_t table_offset = 14 + info_size;
  const int count = colours_used >= 1 && colours_used <= 256 ? int(colours_used) : 256;
  if (bpp == 8 && data.size() < table_offset + uint64_t(count) * 4) return std::nullopt;

  Image img;
  img.w = int32_t(width);
  img.h = int32_t(abs_h);
  cg_set_colour_key(img, params.transparent, 0);

  const bool read = params.flags & kCgFlagReadPalette;
  bool cube = false;
  if (bpp == 8) {
    if (read) {
      for (int i = 0; i < count; ++i) {
        size_t t = size_t(table_offset) + size_t(i) * 4;
        pal.cg_palette[size_t(i) * 3] = data[t + 2];
        pal.cg_palette[size_t(i) * 3 + 1] = data[t + 1];
        pal.cg_palette[size_t(i) * 3 + 2] = data[t];
      }
    }
    if (params.apply) copy_palette_entries(pal.cg_palette, pal.palette, 0, count);
  } else if (read) {
    install_cube(pal.cg_palette);
    if (params.apply) {
      install_cube(pal.palette);
      cube = true;
    }
  }

  const uint64_t bytes_pp = bpp / 8;
  const uint64_t row_bytes = uint64_t(width) * bytes_pp;
  const uint64_t stride = (row_bytes + 3) / 4 * 4;
  img.pixels.assign(size_t(width) * size_t(abs_h), 0);
  std::optional<NearestSearch> nearest;
  if (bpp != 8 && !cube) nearest.emplace(pal.palette, size_t(width));

  for (int64_t i = 0; i < abs_h; ++i) {
    const uint64_t stored = height > 0 ? uint64_t(abs_h - 1 - i) : uint64_t(i);
    const uint64_t start = pixel_offset + stored * stride;
    // Filling stops at the first row that runs past the data.
    if (start > data.size() || data.size() - start < row_bytes) break;
    const uint8_t* src = data.data() + start;
    uint8_t* out = img.pixels.data() + size_t(i) * size_t(width);
    if (bpp == 8) {
      std::memcpy(out, src, size_t(width));
      continue;
    }
    if (!cube) {
      nearest->map_row(src, size_t(bytes_pp), out);
      continue;
    }
    for (int64_t x = 0; x < width; ++x, src += bytes_pp) {
      const uint8_t b = src[0], g = src[1], r = src[2];
      out[x] = uint8_t(16 + 36 * cube_level(r) + 6 * cube_level(g) + cube_level(b));
    }
  }
  return img;
}

}  // namespace tessel3
