// Coverage rasteriser for glyph outlines.
//
// Segments are given in grid coordinates (x right, y down, one unit per
// pixel). Each segment adds the signed area it encloses to an accumulation
// buffer; a pixel's coverage is the running sum of that buffer in row-major
// order. The running sum deliberately spans row ends: an edge lying on the
// right border of the grid lands on the first cell of the next row and cancels
// the row's winding there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessel3 {

struct RasterPoint {
  float x = 0;
  float y = 0;
};

class CoverageRaster {
 public:
  // The caller keeps width * height sane; a zero size accepts and ignores
  // every segment.
  CoverageRaster(uint32_t width, uint32_t height);

  void line(RasterPoint a, RasterPoint b);
  void quad(RasterPoint a, RasterPoint control, RasterPoint b);
  void cubic(RasterPoint a, RasterPoint c1, RasterPoint c2, RasterPoint b);

  // Coverage bytes, width x height, row-major: |running sum| capped at 1,
  // times 255, plus 0.5, truncated.
  std::vector<uint8_t> coverage() const;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  void accumulate_row(size_t row_base, float xa, float xb, float dy);

  uint32_t width_;
  uint32_t height_;
  std::vector<float> acc_;
};

}  // namespace tessel3
