// The vector kernels against plain scalar references, on every vector target
// they were built for that this processor runs: random tables, rows of every
// width around the vector sizes (tails included), unaligned output, and
// palettes full of ties.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/graphics/bmp.h"
#include "core/graphics/pixel_kernels.h"
#include "fixtures/vector_target.h"

using namespace tessel3;

namespace {

// Runs `body` once per vector target, with the kernels held to that target.
template <class F>
void for_each_target(F body) {
  const std::vector<VectorTarget> targets = vector_targets();
  ASSERT_FALSE(targets.empty());
  for (const VectorTarget& t : targets) {
    SCOPED_TRACE("target " + t.name);
    const fixtures::OnlyVectorTarget only(t.id);
    body();
  }
}

// Holding the kernels to one target ends with the holder's scope, also when
// an assertion ends it early; a hold inside another gives the outer one back.
TEST(OnlyVectorTarget, LetsGoHoweverItsScopeEnds) {
  const int64_t all = hwy::SupportedTargets();
  const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
  static int64_t held;  // seen by the failing statement, which captures nothing
  for (int64_t t : targets) {
    held = t;
    EXPECT_FATAL_FAILURE(
        {
          const fixtures::OnlyVectorTarget only(held);
          ASSERT_EQ(hwy::SupportedTargets(), held);
          FAIL() << "ends the scope";
        },
        "ends the scope");
    EXPECT_EQ(hwy::SupportedTargets(), all) << hwy::TargetName(t);
  }
  {
    const fixtures::OnlyVectorTarget outer(targets.back());
    {
      const fixtures::OnlyVectorTarget inner(targets.front());
      EXPECT_EQ(hwy::SupportedTargets(), targets.front());
    }
    EXPECT_EQ(hwy::SupportedTargets(), targets.back());
  }
  EXPECT_EQ(hwy::SupportedTargets(), all);
}

TEST(PixelKernels, PaletteRowMatchesTheScalarLookup) {
  std::mt19937 rng(7);
  const size_t widths[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 129, 257, 640, 641};
  for_each_target([&] {
    for (size_t width : widths) {
      std::array<uint32_t, 256> table;
      for (uint32_t& w : table) w = uint32_t(rng());
      std::vector<uint8_t> indices(width);
      for (uint8_t& i : indices) i = uint8_t(rng());
      // The output starts one byte past alignment and is followed by guard
      // bytes that must stay untouched.
      std::vector<uint8_t> got(width * 4 + 1 + 64, 0xA5);
      palette_row(indices, table, got.data() + 1);
      std::vector<uint8_t> want(got.size(), 0xA5);
      for (size_t i = 0; i < width; ++i) std::memcpy(want.data() + 1 + i * 4, &table[indices[i]], 4);
      ASSERT_EQ(got, want) << "width " << width;
    }
  });
}

// Palettes that stress the candidate lists: random colours, a grey ramp,
// coarse values (many equal entries, so ties everywhere), entries along the
// grey diagonal, one colour repeated 256 times, and entries all about equally
// far from the cell 128..135 (long lists there).
std::vector<Palette> test_palettes(std::mt19937& rng) {
  std::vector<Palette> out;
  Palette sphere{};
  std::normal_distribution<double> normal;
  const double weight[3] = {30, 59, 11};
  for (size_t i = 0; i < 256; ++i) {
    double u[3] = {normal(rng), normal(rng), normal(rng)};
    const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) + 1e-9;
    for (size_t ch = 0; ch < 3; ++ch)
      sphere[i * 3 + ch] = uint8_t(std::clamp(std::lround(132 + u[ch] / len * 300 / std::sqrt(weight[ch])), 0L, 255L));
  }
  out.push_back(sphere);
  for (int kind = 0; kind < 5; ++kind) {
    Palette p{};
    for (size_t i = 0; i < 256; ++i) {
      for (size_t ch = 0; ch < 3; ++ch) {
        uint8_t v = 0;
        switch (kind) {
          case 0: v = uint8_t(rng()); break;
          case 1: v = uint8_t(i); break;
          case 2: v = uint8_t(rng() & 0xC0); break;
          case 3: v = uint8_t(i * 21 + ch * 7); break;
          default: v = 0x5A; break;
        }
        p[i * 3 + ch] = v;
      }
    }
    out.push_back(p);
  }
  return out;
}

// Every colour of a box finds its nearest palette entry (the full search's
// answer, ties to the lowest index) in the box's list; the lists come in
// index order, padded with copies of their first entry. The boxes are the
// search's cells (listed from the palette and from the list of the box of
// twice their size around them) and a few odd shapes, all searched in one
// batch.
TEST(PixelKernels, BoxListsHoldEveryNearestEntry) {
  std::mt19937 rng(11);
  const std::vector<Palette> palettes = test_palettes(rng);
  for_each_target([&] {
    size_t longest = 0;
    for (const Palette& pal : palettes) {
      PaletteColumns cols;
      for (size_t i = 0; i < 256; ++i) {
        cols.r[i] = pal[i * 3];
        cols.g[i] = pal[i * 3 + 1];
        cols.b[i] = pal[i * 3 + 2];
      }
      std::vector<float> r, g, b;
      std::vector<int32_t> index;
      std::vector<ColourQuery> queries;
      std::vector<uint8_t> want;
      for (int box = 0; box < 14; ++box) {
        std::array<uint32_t, 3> lo, hi;
        const unsigned shift[3] = {kCellShiftR, kCellShiftG, kCellShiftB};
        for (size_t ch = 0; ch < 3; ++ch) {
          if (box < 10) {
            // A search cell.
            lo[ch] = box == 0 ? 128 : (rng() % (256u >> shift[ch])) << shift[ch];
            hi[ch] = lo[ch] + (1u << shift[ch]) - 1;
          } else {
            lo[ch] = box == 10 ? 0 : box == 11 ? 255 : rng() % 250;
            hi[ch] = box < 12 ? lo[ch] : lo[ch] + 1 + rng() % 5;
          }
        }
        // Search cells are listed twice: from the palette, and cut from the
        // list of the box of twice their size around them (made with the
        // first cut only), as the picture search does.
        for (int from_parent = 0; from_parent < (box < 10 ? 2 : 1); ++from_parent) {
          const size_t start = r.size();
          r.resize(start + kColourListRoom);
          g.resize(start + kColourListRoom);
          b.resize(start + kColourListRoom);
          index.resize(start + kColourListRoom);
          const float flo[3] = {float(lo[0]), float(lo[1]), float(lo[2])};
          const float fhi[3] = {float(hi[0]), float(hi[1]), float(hi[2])};
          const ColourList list{r.data() + start, g.data() + start, b.data() + start, index.data() + start};
          size_t n = 0;
          if (from_parent) {
            std::vector<float> pr(kColourListRoom), pg(kColourListRoom), pb(kColourListRoom);
            std::vector<int32_t> pi(kColourListRoom);
            float plo[3], phi[3];
            for (size_t ch = 0; ch < 3; ++ch) {
              plo[ch] = float(lo[ch] >> (shift[ch] + 1) << (shift[ch] + 1));
              phi[ch] = plo[ch] + float((2u << shift[ch]) - 1);
            }
            const size_t pn = box_candidates(cols, plo, phi, {pr.data(), pg.data(), pb.data(), pi.data()}, false);
            size_t preal = 1;
            while (preal < pn && pi[preal] > pi[preal - 1]) ++preal;
            n = box_candidates_in_list({pr.data(), pg.data(), pb.data(), pi.data()}, preal, flo, fhi, list);
          } else {
            n = box_candidates(cols, flo, fhi, list);
          }
          ASSERT_GE(n, kColourListPad);
          ASSERT_EQ(n % kColourListPad, 0u);
          ASSERT_LE(n, 256 + kColourListPad);
          size_t real = 1;
          while (real < n && index[start + real] > index[start + real - 1]) ++real;
          for (size_t k = start; k < start + real; ++k) {
            const size_t e = size_t(index[k]);
            ASSERT_LT(e, 256u);
            ASSERT_EQ(r[k], cols.r[e]);
            ASSERT_EQ(g[k], cols.g[e]);
            ASSERT_EQ(b[k], cols.b[e]);
          }
          for (size_t k = start + real; k < start + n; ++k) {
            ASSERT_EQ(index[k], index[start]);
            ASSERT_EQ(r[k], r[start]);
          }
          longest = std::max(longest, real);
          r.resize(start + n);
          g.resize(start + n);
          b.resize(start + n);
          index.resize(start + n);
          for (uint32_t cr = lo[0]; cr <= hi[0]; ++cr) {
            for (uint32_t cg = lo[1]; cg <= hi[1]; ++cg) {
              for (uint32_t cb = lo[2]; cb <= hi[2]; ++cb) {
                queries.push_back({cr << 16 | cg << 8 | cb, uint32_t(start), uint32_t(n)});
                want.push_back(bmp_nearest_colour(pal, uint8_t(cr), uint8_t(cg), uint8_t(cb)));
              }
            }
          }
        }
      }
      // Room for the last list's reads.
      for (auto* v : {&r, &g, &b}) v->resize(v->size() + kColourListRoom);
      index.resize(index.size() + kColourListRoom);
      std::vector<uint8_t> got(queries.size());
      nearest_in_lists({r.data(), g.data(), b.data(), index.data()}, queries, got.data());
      for (size_t i = 0; i < queries.size(); ++i) {
        ASSERT_EQ(got[i], want[i]) << "colour " << std::hex << queries[i].colour;
      }
    }
    EXPECT_GT(longest, 2 * kColourListPad) << "no list needed more than two padded blocks";
  });
}

// The cells' lists as the search by runs reads them, each built (from the
// whole palette) when the search stops at a run whose cell has none.
struct RunSearchCells {
  explicit RunSearchCells(size_t lists)
      : r(lists * kColourListRoom), g(r.size()), b(r.size()), index(r.size()), wrg(r.size()), wb(r.size()),
        e(r.size()), count(r.size() / kColourListPad) {}
  CellLists lists() const { return {start.data(), count.data(), wrg.data(), wb.data(), e.data()}; }
  void build(const PaletteColumns& cols, uint32_t cr, uint32_t cg, uint32_t cb) {
    const unsigned shift[3] = {kCellShiftR, kCellShiftG, kCellShiftB};
    const uint32_t rgb[3] = {cr, cg, cb};
    float lo[3], hi[3];
    for (size_t ch = 0; ch < 3; ++ch) {
      lo[ch] = float(rgb[ch] >> shift[ch] << shift[ch]);
      hi[ch] = lo[ch] + float((1u << shift[ch]) - 1);
    }
    const uint32_t n = uint32_t(box_candidates(cols, lo, hi, {&r[used], &g[used], &b[used], &index[used]}));
    uint32_t real = 1;
    while (real < n && index[used + real] > index[used + real - 1]) ++real;
    // Two entries at a time read one past an odd count: the padding's copy.
    for (uint32_t k = used; k < used + (real + 1) / 2 * 2; ++k) {
      const CellEntry c = cell_entry(int32_t(r[k]), int32_t(g[k]), int32_t(b[k]), uint32_t(index[k]));
      wrg[k] = c.wrg;
      wb[k] = c.wb;
      e[k] = c.e;
    }
    start[cell_of(cr, cg, cb)] = used;
    count[used / kColourListPad] = real;
    used += n;
  }
  std::vector<float> r, g, b;
  std::vector<int32_t> index;
  std::vector<uint32_t> wrg, wb, e, count;
  std::vector<uint32_t> start = std::vector<uint32_t>(kCells, kNoCellList);
  uint32_t used = 0;
};

// The search by runs of one cell gives the full search's index (ties to the
// lowest) for every pixel, on every target, whichever search the target
// prefers for pictures: rows of every width around the vector sizes, at 3 and
// 4 bytes a pixel, of random pixels (a new cell almost every pixel), smooth
// ramps, long runs of one cell ending inside a vector, and pixels alternating
// between two cells. It stops exactly at runs whose cell has no list yet and
// writes nothing past the row.
TEST(PixelKernels, RunSearchMatchesTheFullSearch) {
  std::mt19937 rng(17);
  const std::vector<Palette> palettes = test_palettes(rng);
  const size_t widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 127, 129, 200};
  enum Row { kRandom, kRamp, kLongRuns, kAlternating };
  for_each_target([&] {
    for (size_t p = 0; p < palettes.size(); ++p) {
      const Palette& pal = palettes[p];
      PaletteColumns cols;
      for (size_t i = 0; i < 256; ++i) {
        cols.r[i] = pal[i * 3];
        cols.g[i] = pal[i * 3 + 1];
        cols.b[i] = pal[i * 3 + 2];
      }
      for (size_t bpp : {size_t(3), size_t(4)}) {
        for (size_t w : widths) {
          for (Row kind : {kRandom, kRamp, kLongRuns, kAlternating}) {
            SCOPED_TRACE("palette " + std::to_string(p) + ", " + std::to_string(bpp) + " bytes a pixel, width " +
                         std::to_string(w) + ", row kind " + std::to_string(int(kind)));
            std::vector<uint8_t> row(w * bpp);
            for (size_t x = 0; x < w; ++x) {
              uint8_t rgb[3];
              for (size_t ch = 0; ch < 3; ++ch) {
                switch (kind) {
                  case kRandom: rgb[ch] = uint8_t(rng()); break;
                  case kRamp: rgb[ch] = uint8_t(ch == 0 ? 40 + x : ch == 1 ? 200 - x / 2 : 3 * x); break;
                  // Red 101 .. 111, then from 112 (a cell boundary) on.
                  case kLongRuns: rgb[ch] = uint8_t(ch == 0 ? 101 + x / 4 : ch == 1 ? 36 : 70); break;
                  case kAlternating: rgb[ch] = uint8_t(x % 2 ? 130 + ch : 20 + 60 * ch); break;
                }
              }
              uint8_t* px = row.data() + x * bpp;
              px[0] = rgb[2], px[1] = rgb[1], px[2] = rgb[0];
              if (bpp == 4) px[3] = 0xA5;
            }
            std::vector<uint32_t> cells(w + 32), rg(w + 32), b(w + 32);
            std::vector<uint64_t> ends(w / 64 + 1);
            const RowScratch scratch{cells.data(), rg.data(), b.data(), ends.data()};
            row_cells(row.data(), bpp, w, scratch);
            RunSearchCells lists(w);
            // Guard bytes after the row stay untouched.
            std::vector<uint8_t> out(w + 64, 0xEE);
            size_t x = 0;
            for (size_t stops = 0;; ++stops) {
              ASSERT_LE(stops, w) << "a stop for a cell that has its list";
              const RowStop stop = nearest_runs(lists.lists(), scratch, w, x, out.data());
              if (stop.next >= w) break;
              ASSERT_GE(stop.next, x);
              ASSERT_GE(stop.missing, stop.next);
              ASSERT_LT(stop.missing, w);
              const uint8_t* px = row.data() + stop.missing * bpp;
              ASSERT_EQ(lists.start[cell_of(px[2], px[1], px[0])], kNoCellList) << "pixel " << stop.missing;
              lists.build(cols, px[2], px[1], px[0]);
              x = stop.next;
            }
            for (size_t i = 0; i < w; ++i) {
              const uint8_t* px = row.data() + i * bpp;
              ASSERT_EQ(out[i], bmp_nearest_colour(pal, px[2], px[1], px[0])) << "pixel " << i;
            }
            for (size_t i = w; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "past the row at " << i;
          }
        }
      }
    }
  });
}

}  // namespace
