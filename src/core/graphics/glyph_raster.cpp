#include "core/graphics/glyph_raster.h"

#include <algorithm>
#include <cmath>

namespace tessel3 {

namespace {

// Curves are flattened into chords no further than this from the curve.
constexpr float kFlatness = 0.01f;
constexpr int kMaxCurvePieces = 256;

float clampf(float v, float lo, float hi) {
  // NaN becomes lo, so a broken coordinate can never index outside the grid.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

float length(float x, float y) { return std::sqrt(x * x + y * y); }

int pieces_for(float deviation, float factor) {
  if (!std::isfinite(deviation)) return 1;
  float n = std::ceil(std::sqrt(deviation * factor / kFlatness));
  if (!(n >= 1.0f)) return 1;
  return n > float(kMaxCurvePieces) ? kMaxCurvePieces : int(n);
}

}  // namespace

CoverageRaster::CoverageRaster(uint32_t width, uint32_t height)
    : width_(width), height_(height), acc_(size_t(width) * height + 2, 0.0f) {
  if (width_ == 0 || height_ == 0) width_ = height_ = 0;
}

// Adds the piece of an edge that lies within one pixel row: it runs from x =
// xa at the top of the piece to x = xb at its bottom and spans dy rows
// (signed by the edge's direction). Each cell it crosses gets the share of dy
// that falls into it, split between that cell (the part right of the edge
// inside the cell) and the next cell (everything further right).
void CoverageRaster::accumulate_row(size_t row_base, float xa, float xb, float dy) {
  float xl = std::min(xa, xb);
  float xr = std::max(xa, xb);
  float first = std::floor(xl);
  if (xr <= first + 1.0f) {
    size_t c = row_base + size_t(first);
    float mid = (xa + xb) * 0.5f - first;
    acc_[c] += dy * (1.0f - mid);
    acc_[c + 1] += dy * mid;
    return;
  }
  float span = xr - xl;
  for (float col = first; col < xr; col += 1.0f) {
    float lo = std::max(xl, col);
    float hi = std::min(xr, col + 1.0f);
    if (hi <= lo) continue;
    float share = dy * (hi - lo) / span;
    float mid = (lo + hi) * 0.5f - col;
    size_t c = row_base + size_t(col);
    acc_[c] += share * (1.0f - mid);
    acc_[c + 1] += share * mid;
  }
}

void CoverageRaster::line(RasterPoint a, RasterPoint b) {
  if (width_ == 0) return;
  if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return;
  if (a.y == b.y) return;  // horizontal edges enclose no area
  float dir = 1.0f;
  if (a.y > b.y) {
    std::swap(a, b);
    dir = -1.0f;
  }
  const float w = float(width_);
  const float h = float(height_);
  const float dxdy = (b.x - a.x) / (b.y - a.y);
  const float y_top = std::max(a.y, 0.0f);
  const float y_bottom = std::min(b.y, h);
  if (!(y_top < y_bottom)) return;
  auto x_at = [&](float y) { return clampf(a.x + (y - a.y) * dxdy, 0.0f, w); };
  for (float row = std::floor(y_top); row < y_bottom; row += 1.0f) {
    float r0 = std::max(row, y_top);
    float r1 = std::min(row + 1.0f, y_bottom);
    if (!(r1 > r0)) continue;
    accumulate_row(size_t(row) * width_, x_at(r0), x_at(r1), dir * (r1 - r0));
  }
}

void CoverageRaster::quad(RasterPoint a, RasterPoint c, RasterPoint b) {
  // A uniform split into n chords strays at most |a - 2c + b| / (4 n^2).
  int n = pieces_for(length(a.x - 2 * c.x + b.x, a.y - 2 * c.y + b.y), 0.25f);
  RasterPoint prev = a;
  for (int i = 1; i <= n; ++i) {
    float t = float(i) / float(n);
    float u = 1.0f - t;
    RasterPoint p{u * u * a.x + 2 * u * t * c.x + t * t * b.x, u * u * a.y + 2 * u * t * c.y + t * t * b.y};
    if (i == n) p = b;
    line(prev, p);
    prev = p;
  }
}

void CoverageRaster::cubic(RasterPoint a, RasterPoint c1, RasterPoint c2, RasterPoint b) {
  // The second derivative is at most 6 max(d1, d2), so a uniform split into
  // n chords strays at most 3 max(d1, d2) / (4 n^2).
  float d1 = length(a.x - 2 * c1.x + c2.x, a.y - 2 * c1.y + c2.y);
  float d2 = length(c1.x - 2 * c2.x + b.x, c1.y - 2 * c2.y + b.y);
  int n = pieces_for(std::max(d1, d2), 0.75f);
  RasterPoint prev = a;
  for (int i = 1; i <= n; ++i) {
    float t = float(i) / float(n);
    float u = 1.0f - t;
    float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    RasterPoint p{w0 * a.x + w1 * c1.x + w2 * c2.x + w3 * b.x, w0 * a.y + w1 * c1.y + w2 * c2.y + w3 * b.y};
    if (i == n) p = b;
    line(prev, p);
    prev = p;
  }
}

std::vector<uint8_t> CoverageRaster::coverage() const {
  size_t n = size_t(width_) * height_;
  std::vector<uint8_t> out(n);
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    sum += acc_[i];
    float v = std::min(std::fabs(sum), 1.0f) * 255.0f + 0.5f;
    out[i] = uint8_t(clampf(v, 0.0f, 255.0f));
  }
  return out;
}

}  // namespace tessel3
