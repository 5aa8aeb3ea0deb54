// The 16-colour column-plane picture format, and the plane-column decoder it
// shares with the 8-colour double-line format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/graphics/cg_decode.h"
#include "core/graphics/image.h"

namespace tessel3 {

inline constexpr size_t kVspHeaderSize = 58;

// Header: x0, y0, x1, y1 (16-bit), byte 8 = 0, byte 9 bank, 16 entries of
// (blue, red, green) nibbles, then the compressed planes.
// The corner words shared by VSP and VSP2L headers: the picture spans
// columns x0..x1-1 (8 pixels each) and rows y0..y1-1; nothing for an
// empty or inverted span.
struct VspCorners {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int64_t cols = 0;
  int64_t rows = 0;
};
std::optional<VspCorners> read_vsp_corners(std::span<const uint8_t> data);

std::optional<Image> decode_vsp(std::span<const uint8_t> data, const CgDecodeParams& params,
                                CgPalettes& pal);

// Column-wise plane decoder. Per row it keeps 8 bytes: the current byte of
// planes 0..3 and the previous column's byte of planes 0..3. Current bytes are
// never cleared between columns, so a plane that is not decoded (yet, or any
// more once the data ends) still holds the previous column's byte.
class VspPlaneDecoder {
 public:
  VspPlaneDecoder(std::span<const uint8_t> data, size_t start, int rows);

  // Produces the rows of one plane of the current column. Returns false (and
  // stays ended) once the data runs out or a command's operands are missing;
  // such a command is not executed.
  bool decode_plane(int plane);
  // Makes the current bytes the previous column's bytes.
  void end_column();
  bool ended() const { return ended_; }
  size_t pos() const { return pos_; }
  int rows() const { return rows_; }
  // Row r's current bytes of planes 0..3.
  const uint8_t* row(int r) const { return &buf_[size_t(r) * 8]; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_;
  int rows_;
  std::vector<uint8_t> buf_;  // rows * 8: [0..3] current, [4..7] previous column
  uint8_t mask_ = 0;
  bool ended_ = false;
};

// 8 pixels of one column row from its plane bytes: pixel k takes bit 7 - k of
// each plane, plane p weighted 2^p, OR'ed with `base`.
void vsp_column_pixels(const uint8_t* planes, int plane_count, uint8_t base, uint8_t* out8);
// The same for a whole row of `cols` columns stored plane by plane: the
// bytes of plane p stand at planes + p * cols. Writes 8 * cols pixels.
void vsp_row_pixels(const uint8_t* planes, size_t cols, int plane_count, uint8_t base, uint8_t* out);

}  // namespace tessel3
