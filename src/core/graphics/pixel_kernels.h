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
// kColourListRoom entries of room.
size_t box_candidates(const PaletteColumns& palette, const float lo[3], const float hi[3], const ColourList& out);

// One colour to look up: 0xRRGGBB, and the list to search (entries start ..
// start + count of the lists' arrays, count a multiple of kColourListPad).
struct ColourQuery {
  uint32_t colour;
  uint32_t start;
  uint32_t count;
};

// out[i] = palette index of the entry nearest to queries[i].colour among its
// list's entries. Many queries in one call keep the vector unit busy.
void nearest_in_lists(const ColourList& lists, std::span<const ColourQuery> queries, uint8_t* out);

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
