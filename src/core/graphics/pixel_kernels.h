// Vector kernels for pixel work: indexed rows through a colour table into
// 4-byte pixels, and the two steps of the nearest-palette-colour search of
// picture decoding. Each kernel is written once and compiled for every vector
// unit of the processor family (SSE4, AVX2, AVX-512 on x86-64; NEON, SVE on
// arm64); the best one the running processor has is picked at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessel3 {

// out[4i .. 4i+3] = the bytes of table[indices[i]] as the word lies in memory,
// for every i. `out` needs room for 4 * indices.size() bytes and no alignment.
// Fill the table in the byte order the output wants (ARGB words, RGBA bytes).
void palette_row(std::span<const uint8_t> indices, std::span<const uint32_t, 256> table, uint8_t* out);

// The nearest-colour measure: 30 dR^2 + 59 dG^2 + 11 dB^2, ties to the lower
// palette index. Below 2^23 for 8-bit channels, so float arithmetic on it is
// exact.

// A 256-colour palette as three columns of channel values.
struct PaletteColumns {
  alignas(64) float r[256];
  alignas(64) float g[256];
  alignas(64) float b[256];
};

// A list of palette entries as columns: channel values and palette indices.
struct ColourList {
  float* r;
  float* g;
  float* b;
  int32_t* index;
};

// Lists are padded to a multiple of this many entries with copies of their
// first entry (a copy changes no answer).
inline constexpr size_t kColourListPad = 16;
// Room a candidate list needs past its start.
inline constexpr size_t kColourListRoom = 256 + 2 * kColourListPad;

// Writes to `out` the palette entries that can be the nearest one somewhere in
// the box of colours lo..hi (inclusive, per channel), in index order and
// padded; returns the padded count. Every colour of the box finds its nearest
// entry (ties included) in the list. Each array of `out` needs
// kColourListRoom entries of room. Two cuts make the list: entries that the
// one entry nearest to the whole box beats everywhere in it go first, then
// entries that any other entry beats everywhere in it. Without the second
// cut the list is longer but costs several times less to make.
size_t box_candidates(const PaletteColumns& palette, const float lo[3], const float hi[3], const ColourList& out,
                      bool second_cut = true);
// The same among the first `count` entries of a list in index order that
// holds every entry that can be nearest in the box (the list of a box around
// it): far cheaper than from the whole palette. `from` is read up to count
// rounded up to kColourListPad and must not overlap `out`.
size_t box_candidates_in_list(const ColourList& from, size_t count, const float lo[3], const float hi[3],
                              const ColourList& out);

// One colour to look up: 0xRRGGBB, and the list to search (entries start ..
// start + count of the lists' arrays; the search reads on up to the list's
// padding, so count need not be padded).
struct ColourQuery {
  uint32_t colour;
  uint32_t start;
  uint32_t count;
};

// out[i] = palette index of the entry nearest to queries[i].colour among its
// list's entries. Many queries in one call keep the vector unit busy.
void nearest_in_lists(const ColourList& lists, std::span<const ColourQuery> queries, uint8_t* out);

// The per-pixel form of the search. The colour cube is cut into cells of 16
// red, 8 green and 32 blue values (see cell_of): the measure weighs green
// most and blue least, so these cells are about as wide in it along each
// channel. A cell's list holds its candidate entries in index order, each as
// weights w = (60 R', 118 G', 22 B') and e = 30 R'^2 + 59 G'^2 + 11 B'^2 + kCellKeyBase,
// with R' = R - 128 and so on. For a colour x (also counted from 128),
// d = e - w . x is the measure less a term of x alone plus kCellKeyBase: it
// orders the entries alike. |w . x| is at most 3,276,800 and the rest of e at
// most 1,638,400, so d is an integer in [0, 2^23), and 256 d + index orders by
// the measure, then by index, in 32 bits. The search computes it in 32-bit
// integers from pairs of 16-bit products: a list entry holds -w as 16-bit
// pairs (red, green) and (blue, 0), and 256 e + index; a pixel holds 256 x as
// the pairs (red, green) and (blue, 0). Every 16-bit value fits (|256 x| <=
// 32768, |w| <= 15104), and each pair's sum of products fits 31 bits.
// Past a list's last entry, up to an even count, lies a copy of its first.
inline constexpr uint32_t kCellKeyBase = 3276800;
// A colour's cell: the top bits of each channel, those below these shifts
// dropped.
inline constexpr unsigned kCellShiftR = 4, kCellShiftG = 3, kCellShiftB = 5;
inline constexpr uint32_t kCells = uint32_t(1) << (24 - kCellShiftR - kCellShiftG - kCellShiftB);
// The index of a colour's box when boxes keep the top bits of each channel
// above the given shifts.
inline constexpr uint32_t box_index(uint32_t r, uint32_t g, uint32_t b, unsigned sr, unsigned sg, unsigned sb) {
  return (r >> sr) << (16 - sg - sb) | (g >> sg) << (8 - sb) | b >> sb;
}
inline constexpr uint32_t cell_of(uint32_t r, uint32_t g, uint32_t b) {
  return box_index(r, g, b, kCellShiftR, kCellShiftG, kCellShiftB);
}
inline constexpr uint32_t kNoCellList = 0xFFFFFFFFu;
// A palette entry (channels 0..255 and its index) as a cell's list holds it.
struct CellEntry {
  uint32_t wrg, wb, e;
};
inline constexpr CellEntry cell_entry(int32_t r, int32_t g, int32_t b, uint32_t index) {
  r -= 128, g -= 128, b -= 128;
  return {uint32_t(uint16_t(-60 * r)) | uint32_t(uint16_t(-118 * g)) << 16, uint16_t(-22 * b),
          (uint32_t(30 * r * r + 59 * g * g + 11 * b * b) + kCellKeyBase) << 8 | index};
}
struct CellLists {
  const uint32_t* start;  // per cell: the first entry of its list, or kNoCellList
  const uint32_t* count;  // entries of the list starting at entry s: count[s / kColourListPad]
  const uint32_t* wrg;    // -w: red in the low 16 bits, green in the high ones
  const uint32_t* wb;     // -w: blue in the low 16 bits
  const uint32_t* e;      // 256 e + palette index
};

// Where nearest_runs stopped: the pixel to resume at, and a pixel whose cell
// has no list yet. next == width once the row is done.
struct RowStop {
  size_t next;
  size_t missing;
};

// One row's pixels as the search by runs reads them: each pixel's cell and
// channels (256 x, as 16-bit pairs, see CellLists), and where its runs of one
// cell end (bit x % 64 of ends[x / 64]: pixel x is the last of its run). The
// arrays need room for width + 32 entries, `ends` for width / 64 + 1.
struct RowScratch {
  uint32_t* cells;
  uint32_t* rg;
  uint32_t* b;
  uint64_t* ends;
};
void row_cells(const uint8_t* row, size_t bytes_pp, size_t width, const RowScratch& out);
// out[x] = palette index of the entry nearest to pixel x of a row that
// row_cells read, for x from `from` (the start of a run) to width - 1. Each
// run of one cell walks its cell's list once, a vector of pixels at a time.
// Stops before a run whose cell has no list.
RowStop nearest_runs(const CellLists& cells, const RowScratch& row, size_t width, size_t from, uint8_t* out);
// Whether nearest_runs beats nearest_in_lists over runs of equal colours on
// the running target: only with vectors of 8 lanes of 32 bits or more (with
// fewer, a run's vectors need as many list walks per pixel and lose the
// sharing of runs of one colour).
bool nearest_runs_preferred();

// Test and benchmark seam: the vector units the kernels were compiled for and
// this processor runs, best first; and a way to run on one of them only.
struct VectorTarget {
  int64_t id = 0;
  std::string name;
};
std::vector<VectorTarget> vector_targets();
// Until called with 0, every kernel runs on the given target only.
void use_only_vector_target(int64_t id);

}  // namespace tessel3
