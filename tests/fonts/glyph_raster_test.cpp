// The coverage rasteriser against shapes whose areas are known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "core/graphics/glyph_raster.h"

using namespace tessel3;

namespace {

using Grid = std::vector<uint8_t>;

// Closed polygon, in order.
void polygon(CoverageRaster& r, std::initializer_list<RasterPoint> pts) {
  // The list is copied into a vector so it can be indexed. (i + 1) % size joins the last point
  // back to the first, which closes the polygon.
  std::vector<RasterPoint> v(pts);
  for (size_t i = 0; i < v.size(); ++i) r.line(v[i], v[(i + 1) % v.size()]);
}

// By default the corners are visited x0,y0 → x1,y0 → x1,y1 → x0,y1. reverse walks them the other
// way round, which gives the opposite winding.
void rect(CoverageRaster& r, float x0, float y0, float x1, float y1, bool reverse = false) {
  if (reverse) {
    polygon(r, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
  } else {
    polygon(r, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
  }
}

// The expected grid is w by h coverage values in row-major order, 0 to 255.
struct ShapeCase {
  const char* name;
  uint32_t w, h;
  void (*draw)(CoverageRaster&);
  Grid expect;
};

TEST(CoverageRaster, ShapesWithKnownCoverage) {
  const ShapeCase cases[] = {
      {"aligned square", 4, 4, [](CoverageRaster& r) { rect(r, 1, 1, 3, 3); },
       {0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0}},
      {"aligned square, other winding", 4, 4, [](CoverageRaster& r) { rect(r, 1, 1, 3, 3, true); },
       {0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0}},
      {"half-pixel offset", 3, 2, [](CoverageRaster& r) { rect(r, 0.5f, 0, 2.5f, 2); },
       {128, 255, 128, 128, 255, 128}},
      {"quarter pixel", 2, 2, [](CoverageRaster& r) { rect(r, 0.5f, 0.5f, 1, 1); }, {64, 0, 0, 0}},
      {"opposite windings cancel", 3, 3,
       [](CoverageRaster& r) {
         rect(r, 0, 0, 3, 3);
         rect(r, 0, 0, 3, 3, true);
       },
       Grid(9, 0)},
      {"ring with a hole", 3, 3,
       [](CoverageRaster& r) {
         rect(r, 0, 0, 3, 3);
         rect(r, 1, 1, 2, 2, true);
       },
       {255, 255, 255, 255, 0, 255, 255, 255, 255}},
      {"same winding caps at full", 2, 1,
       [](CoverageRaster& r) {
         // The two rectangles overlap with the same winding, giving winding 2. Coverage still caps
         // at 255.
         rect(r, 0, 0, 2, 1);
         rect(r, 0.5f, 0, 2, 1);
       },
       {255, 255}},
      {"diagonal halves", 2, 1, [](CoverageRaster& r) { polygon(r, {{0, 0}, {1, 0}, {0, 1}}); }, {128, 0}},
      {"triangle over two cells", 2, 1, [](CoverageRaster& r) { polygon(r, {{0, 0}, {2, 0}, {0, 1}}); },
       {191, 64}},
      // Edges on the right border land on the next row's first cell and must
      // cancel there rather than bleed into it.
      {"full-width rows", 3, 3, [](CoverageRaster& r) { rect(r, 0, 0, 3, 2); },
       {255, 255, 255, 255, 255, 255, 0, 0, 0}},
      {"edge on the right border only", 3, 2, [](CoverageRaster& r) { rect(r, 2, 0, 3, 1); },
       {0, 0, 255, 0, 0, 0}},
  };
  // A fresh raster for each case, so no shape leaks into the next one.
  for (const ShapeCase& c : cases) {
    CoverageRaster r{c.w, c.h};
    c.draw(r);
    EXPECT_EQ(r.coverage(), c.expect) << c.name;
  }
}

// Sums coverage as fractions of a pixel, so the result compares directly with a geometric area.
double area_of(const Grid& g) {
  return std::accumulate(g.begin(), g.end(), 0.0, [](double s, uint8_t v) { return s + v / 255.0; });
}

TEST(CoverageRaster, CurvesEncloseTheirArea) {
  // Quadratic arch over the base (0,8)-(8,8) with control (4,0): the area
  // between the curve and its chord is 2/3 * base * height, height 4.
  {
    CoverageRaster r{8, 8};
    r.quad({0, 8}, {4, 0}, {8, 8});
    r.line({8, 8}, {0, 8});
    // The expected area is 2/3 · 8 · 4 ≈ 21.33 pixels, with a tolerance of 0.15.
    EXPECT_NEAR(area_of(r.coverage()), 2.0 / 3.0 * 8 * 4, 0.15);
  }
  // A circle of radius 10 from four cubic arcs (the usual 0.5523 control
  // distance; its area is within 0.1% of pi r^2).
  {
    const float c = 10, k = 10 * 0.5523f;
    CoverageRaster r{20, 20};
    r.cubic({c + 10, c}, {c + 10, c + k}, {c + k, c + 10}, {c, c + 10});
    r.cubic({c, c + 10}, {c - k, c + 10}, {c - 10, c + k}, {c - 10, c});
    r.cubic({c - 10, c}, {c - 10, c - k}, {c - k, c - 10}, {c, c - 10});
    r.cubic({c, c - 10}, {c + k, c - 10}, {c + 10, c - k}, {c + 10, c});
    Grid g = r.coverage();
    // The expected area is π · 100 ≈ 314.16, with a tolerance of 0.5. The centre pixel (row 10,
    // column 10) is fully covered and the corner pixel is empty.
    EXPECT_NEAR(area_of(g), M_PI * 100, 0.5);
    EXPECT_EQ(g[10 * 20 + 10], 255);
    EXPECT_EQ(g[0], 0);
  }
}

// NaN, infinite, huge and off-grid coordinates must not crash and must not change the grid size.
// The test checks the size only, not the values.
TEST(CoverageRaster, BrokenCoordinatesStayInsideTheGrid) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  CoverageRaster r{4, 4};
  r.line({nan, 0}, {1, 3});
  r.line({0, 0}, {inf, 3});
  r.line({-100, -5}, {200, 100});
  r.line({1e30f, 2}, {-1e30f, 2.5f});
  r.quad({0, 0}, {nan, 1}, {4, 4});
  r.cubic({0, 0}, {1e30f, 1e30f}, {-1e30f, 3}, {4, 4});
  Grid g = r.coverage();
  EXPECT_EQ(g.size(), 16u);

  // A zero-width raster stays empty even after a shape is drawn into it.
  CoverageRaster empty{0, 5};
  rect(empty, 0, 0, 3, 3);
  EXPECT_TRUE(empty.coverage().empty());
}

}  // namespace
