#include "core/graphics/bmp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <hwy/cache_control.h>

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
  Room<uint32_t> wrg, wb, we;
  Room<int32_t> li;
  Room<uint32_t> cell_count;
  bool busy = false;
  size_t bytes() const { return lr.size() * (3 * sizeof(float) + 4 * sizeof(uint32_t)) + cell_count.size() * 4; }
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
// - the colour cube is cut into cells of 16 red, 8 green and 32 blue values
//   (see cell_of); the first colour met in a cell lists the entries that can
//   be nearest anywhere in it (see box_candidates), usually a dozen or so of
//   the 256, cut from the list of the box of twice its size around the cell
//   (made once for its eight cells);
// - with wide vectors, a row is cut into runs of pixels that share a cell,
//   and each run is searched a vector of pixels at a time against its
//   cell's list (see nearest_runs); otherwise a row becomes one query per
//   run of equal colours, and each query searches only its cell's list; the
//   queries of a row go to the vector kernel together.
class NearestSearch {
 public:
  ~NearestSearch() { give_back_rooms(rooms_); }
  NearestSearch(const NearestSearch&) = delete;
  NearestSearch& operator=(const NearestSearch&) = delete;

  NearestSearch(const Palette& p, size_t width)
      : cell_start_(kCells, kNoCellList), width_(width), per_pixel_(nearest_runs_preferred()) {
    if (!per_pixel_) {
      queries_.resize(width + 1);
      slots_.resize(width);
      answers_.resize(width);
    }
    for (int i = 0; i < 256; ++i) {
      pal_.r[i] = p[size_t(i) * 3];
      pal_.g[i] = p[size_t(i) * 3 + 1];
      pal_.b[i] = p[size_t(i) * 3 + 2];
    }
  }

  // One row of `width` pixels, `bytes_pp` bytes each in B, G, R order.
  void map_row(const uint8_t* src, size_t bytes_pp, uint8_t* out) {
    if (per_pixel_)
      map_row_per_pixel(src, bytes_pp, out);
    else
      map_row_by_runs(src, bytes_pp, out);
  }

 private:
  void map_row_per_pixel(const uint8_t* src, size_t bytes_pp, uint8_t* out) {
    // The kernel stops at a run whose cell has no list yet; build it and go
    // on from there.
    const RowScratch scratch{row_cells_.data(), row_rg_.data(), row_b_.data(), row_ends_.data()};
    row_cells(src, bytes_pp, width_, scratch);
    for (size_t x = 0;;) {
      const RowStop stop = nearest_runs(cells(), scratch, width_, x, out);
      if (stop.next >= width_) return;
      build_for(src + stop.missing * bytes_pp);
      x = stop.next;
    }
  }

  void build_for(const uint8_t* px) {
    build(px[2], px[1], px[0]);
  }

  void map_row_by_runs(const uint8_t* src, size_t bytes_pp, uint8_t* out) {
    const size_t width = width_;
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
      const uint32_t cell = cell_of(c >> 16, (c >> 8) & 0xFF, c & 0xFF);
      if (cell_start_[cell] == kNoCellList) build(c >> 16, (c >> 8) & 0xFF, c & 0xFF);
      queries_[i].start = cell_start_[cell];
      queries_[i].count = cell_count_[cell_start_[cell] / kColourListPad];
    }
    nearest_in_lists(list_at(0), std::span<const ColourQuery>(queries_.data(), n), answers_.data());
    for (size_t x = 0; x < width; ++x) out[x] = answers_[slots_[x]];
  }

  static constexpr size_t kParents = kCells / 8;
  static constexpr size_t kReserve = 16384;

  ColourList list_at(uint32_t start) {
    return {lr_.data() + start, lg_.data() + start, lb_.data() + start, li_.data() + start};
  }

  CellLists cells() {
    return {cell_start_.data(), cell_count_.data(), wrg_.data(), wb_.data(), we_.data()};
  }

  // Room for one more list.
  void reserve() {
    // Lists start at multiples of the padding, so one count slot per start.
    if (used_ + kColourListRoom > lr_.size()) {
      const size_t size = std::max<size_t>(lr_.size() * 2, kReserve);
      for (auto* v : {&lr_, &lg_, &lb_}) v->grow(size, used_);
      for (auto* v : {&wrg_, &wb_, &we_}) v->grow(size, used_);
      li_.grow(size, used_);
      cell_count_.grow(size / kColourListPad, used_ / kColourListPad);
    }
  }

  // The box of channel values that keep the top bits of r, g, b above the
  // given shifts.
  static void box_of(uint32_t r, uint32_t g, uint32_t b, unsigned sr, unsigned sg, unsigned sb, float lo[3],
                     float hi[3]) {
    lo[0] = float(r >> sr << sr);
    lo[1] = float(g >> sg << sg);
    lo[2] = float(b >> sb << sb);
    hi[0] = lo[0] + float((1u << sr) - 1);
    hi[1] = lo[1] + float((1u << sg) - 1);
    hi[2] = lo[2] + float((1u << sb) - 1);
  }

  void build(uint32_t r, uint32_t g, uint32_t b) {
    reserve();
    // The cell's list comes from the list of the box of twice its size around
    // it, built on first need from the whole palette.
    const uint32_t cell = cell_of(r, g, b);
    const uint32_t parent = box_index(r, g, b, kCellShiftR + 1, kCellShiftG + 1, kCellShiftB + 1);
    if (parent_start_[parent] == kNoCellList) {
      const uint32_t start = used_;
      float lo[3], hi[3];
      box_of(r, g, b, kCellShiftR + 1, kCellShiftG + 1, kCellShiftB + 1, lo, hi);
      // Only the cheap first cut: the list is a source, never searched.
      const uint32_t n = uint32_t(box_candidates(pal_, lo, hi, list_at(start), false));
      used_ = start + n;
      parent_start_[parent] = start;
      parent_count_[parent] = listed(start, n);
      reserve();
    }
    const uint32_t start = used_;
    float lo[3], hi[3];
    box_of(r, g, b, kCellShiftR, kCellShiftG, kCellShiftB, lo, hi);
    const uint32_t n = uint32_t(
        box_candidates_in_list(list_at(parent_start_[parent]), parent_count_[parent], lo, hi, list_at(start)));
    finish_cell(cell, start, n);
  }

  // Entries of the list at `start` (n with its padding) before the padding:
  // a padding entry copies the first, so the indices stop rising there.
  uint32_t listed(uint32_t start, uint32_t n) const {
    uint32_t real = 1;
    while (real < n && li_[start + real] > li_[start + real - 1]) ++real;
    return real;
  }

  void finish_cell(uint32_t cell, uint32_t start, uint32_t n) {
    // The per-pixel search reads the entries up to the padding as weights,
    // and one more where two at a time would pass an odd count.
    const uint32_t real = listed(start, n);
    for (uint32_t k = start; per_pixel_ && k < start + (real + 1) / 2 * 2; ++k) {
      const CellEntry c = cell_entry(int32_t(lr_[k]), int32_t(lg_[k]), int32_t(lb_[k]), uint32_t(li_[k]));
      wrg_[k] = c.wrg;
      wb_[k] = c.wb;
      we_[k] = c.e;
    }
    used_ = start + n;
    cell_start_[cell] = start;
    cell_count_[start / kColourListPad] = real;
  }

  PaletteColumns pal_;
  std::vector<uint32_t> cell_start_;
  // Lists of the boxes of eight cells, whose cells' lists are cut from them:
  // first entries (or kNoCellList) and entry counts (unpadded).
  std::vector<uint32_t> parent_start_ = std::vector<uint32_t>(kParents, kNoCellList);
  std::vector<uint32_t> parent_count_ = std::vector<uint32_t>(kParents);
  // Built cells' lists, one after another.
  // The list arrays come from the thread's pool and go back to it, so a
  // run of pictures does not allocate and fault in fresh memory each time.
  ListRooms& rooms_ = take_rooms();
  Room<float>& lr_ = rooms_.lr;
  Room<float>& lg_ = rooms_.lg;
  Room<float>& lb_ = rooms_.lb;
  Room<int32_t>& li_ = rooms_.li;  // the entries' palette indices
  // The entries as the per-pixel search weighs them (see CellLists).
  Room<uint32_t>& wrg_ = rooms_.wrg;
  Room<uint32_t>& wb_ = rooms_.wb;
  Room<uint32_t>& we_ = rooms_.we;
  Room<uint32_t>& cell_count_ = rooms_.cell_count;  // entry count (unpadded) of the list starting at kColourListPad x slot
  uint32_t used_ = 0;  // entries of the list arrays taken by built cells
  size_t width_;
  bool per_pixel_;  // nearest_runs, or queries by runs of one colour
  // One row's work by runs: queries, each pixel's query, the queries' answers.
  std::vector<ColourQuery> queries_;
  std::vector<uint32_t> slots_;
  std::vector<uint8_t> answers_;
  // One row's work by runs of one cell (see RowScratch).
  std::vector<uint32_t> row_cells_ = std::vector<uint32_t>(width_ + 32);
  std::vector<uint32_t> row_rg_ = std::vector<uint32_t>(width_ + 32);
  std::vector<uint32_t> row_b_ = std::vector<uint32_t>(width_ + 32);
  std::vector<uint64_t> row_ends_ = std::vector<uint64_t>(width_ / 64 + 1);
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

  // Where row i's pixels lie in the data, or null past the data's end.
  const auto row_data = [&](int64_t i) -> const uint8_t* {
    const uint64_t stored = height > 0 ? uint64_t(abs_h - 1 - i) : uint64_t(i);
    const uint64_t start = pixel_offset + stored * stride;
    if (start > data.size() || data.size() - start < row_bytes) return nullptr;
    return data.data() + start;
  };
  for (int64_t i = 0; i < abs_h; ++i) {
    const uint8_t* src = row_data(i);
    // Filling stops at the first row that runs past the data.
    if (!src) break;
    uint8_t* out = img.pixels.data() + size_t(i) * size_t(width);
    if (bpp == 8) {
      std::memcpy(out, src, size_t(width));
      continue;
    }
    if (!cube) {
      if (i + 1 < abs_h) {
        if (const uint8_t* next = row_data(i + 1))
          for (uint64_t k = 0; k < row_bytes; k += 64) hwy::Prefetch(next + k);
      }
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
