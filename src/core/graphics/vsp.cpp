/*
 * Decodes 16-colour column-plane pictures. After the header check it takes the bank and an
 * optional palette, then runs VspPlaneDecoder column by column: it decodes planes 0..3, spreads
 * each row into 8 pixels, and saves the column as the previous one. The spread table and pixel
 * helpers also serve the 8-colour format. Planes must run in order before end_column, since
 * commands 0x03..0x05 read lower planes of the same column and 0x00 reads the saved column.
 */
#include "core/graphics/vsp.h"

#include <array>
#include <cstring>

#include "core/bytes.h"

namespace tessel3 {

namespace {

// Each plane byte spread to 8 bytes of 0/1, leftmost pixel first in memory.
// Shifting the whole word by up to 3 never carries between bytes.
const std::array<uint64_t, 256>& spread_table() {
  // Built once on first use; byte k of entry v is bit 7 - k of v, so 0xA0 gives bytes
  // 1,0,1,0,0,0,0,0.
  static const std::array<uint64_t, 256> table = [] {
    std::array<uint64_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
      uint8_t bytes[8];
      for (int k = 0; k < 8; ++k) bytes[k] = uint8_t((v >> (7 - k)) & 1);
      std::memcpy(&t[size_t(v)], bytes, 8);
    }
    return t;
  }();
  return table;
}

// A few pictures of one game sit at fixed places and are cut to the width
// that fits the window there.
int32_t game24_cut_width(int32_t x0, int32_t y0) {
  // Any other position answers -1, which the caller takes as no cut.
  if (x0 == 278 && y0 == 208) return 212;
  if (x0 == 289 && y0 == 92) return 190;
  if (x0 == 289 && y0 == 26) return 188;
  return -1;
}

// Same as resize_image of the drawing code, kept here so the decoder stands
// on its own: a zero-filled buffer of the new width, each row copied as far
// as both widths allow.
void cut_to_width(Image& img, int32_t new_w) {
  // Widening leaves the new columns 0; narrowing drops each row's tail.
  std::vector<uint8_t> out(size_t(new_w) * size_t(img.h), 0);
  const size_t copy = size_t(new_w < img.w ? new_w : img.w);
  for (int32_t y = 0; y < img.h; ++y) {
    std::memcpy(&out[size_t(y) * size_t(new_w)], &img.pixels[size_t(y) * size_t(img.w)], copy);
  }
  img.pixels = std::move(out);
  img.w = new_w;
}

}  // namespace

void vsp_column_pixels(const uint8_t* planes, int plane_count, uint8_t base, uint8_t* out8) {
  const auto& t = spread_table();
  uint64_t v = 0;
  // Plane p lands in bit p of every pixel byte; e.g. plane bytes {0x80,0x80,0,0} with base 0x10
  // give pixel 0 = 0x13 and pixels 1..7 = 0x10.
  for (int p = 0; p < plane_count; ++p) v |= t[planes[p]] << p;
  // Spreads base into all eight bytes so one OR applies it everywhere.
  v |= uint64_t(base) * 0x0101010101010101ull;
  std::memcpy(out8, &v, 8);
}

void vsp_row_pixels(const uint8_t* planes, size_t cols, int plane_count, uint8_t base, uint8_t* out) {
  const auto& t = spread_table();
  const uint64_t b = uint64_t(base) * 0x0101010101010101ull;
  if (plane_count == 4) {
    const uint8_t* p0 = planes;
    const uint8_t* p1 = p0 + cols;
    const uint8_t* p2 = p1 + cols;
    const uint8_t* p3 = p2 + cols;
    for (size_t c = 0; c < cols; ++c) {
      const uint64_t v = t[p0[c]] | t[p1[c]] << 1 | t[p2[c]] << 2 | t[p3[c]] << 3 | b;
      std::memcpy(out + c * 8, &v, 8);
    }
    return;
  }
  for (size_t c = 0; c < cols; ++c) {
    uint64_t v = b;
    for (int p = 0; p < plane_count; ++p) v |= t[planes[size_t(p) * cols + c]] << p;
    std::memcpy(out + c * 8, &v, 8);
  }
}

VspPlaneDecoder::VspPlaneDecoder(std::span<const uint8_t> data, size_t start, int rows)
    : data_(data), pos_(start), rows_(rows), buf_(size_t(rows) * 8, 0) {
  // Clamping a start past the end makes the first decode_plane end at once instead of reading out
  // of range.
  if (pos_ > data_.size()) pos_ = data_.size();
}

bool VspPlaneDecoder::decode_plane(int plane) {
  if (ended_) return false;
  const uint8_t* d = data_.data();
  const size_t n = data_.size();
  uint8_t* b = buf_.data();
  int row = 0;
  // Bytes 0x08 and above are one-row literals; smaller bytes are commands whose count operand
  // means operand + 1, so 0x01 0x02 0x55 fills three rows with 0x55.
  while (row < rows_) {
    if (pos_ >= n) {
      ended_ = true;
      return false;
    }
    uint8_t c = d[pos_];
    if (c >= 0x08) {
      b[size_t(row++) * 8 + plane] = c;
      pos_ += 1;
      continue;
    }
    size_t len = c == 0x06 ? 1 : c == 0x01 ? 3 : c == 0x02 ? 4 : 2;
    if (n - pos_ < len) {
      ended_ = true;
      return false;
    }
    // 0x06 has no operand.
    const int count = len >= 2 ? d[pos_ + 1] + 1 : 0;
    switch (c) {
      case 0x00:
        // Repeats this plane's byte from the previous column; runs stop at the last row and drop
        // the rest of their count.
        for (int i = 0; i < count && row < rows_; ++i, ++row) {
          b[size_t(row) * 8 + plane] = b[size_t(row) * 8 + 4 + plane];
        }
        break;
      case 0x01: {
        uint8_t v = d[pos_ + 2];
        for (int i = 0; i < count && row < rows_; ++i, ++row) b[size_t(row) * 8 + plane] = v;
        break;
      }
      case 0x02: {
        uint8_t v[2] = {d[pos_ + 2], d[pos_ + 3]};
        for (int i = 0; i < count * 2 && row < rows_; ++i, ++row) {
          b[size_t(row) * 8 + plane] = v[i & 1];
        }
        break;
      }
      case 0x03:
      case 0x04:
      case 0x05: {
        // Copies plane 0, 1 or 2 of this row's current column, inverted when a preceding 0x06 set
        // the mask; the mask lasts for this one command only.
        int src = c - 3;
        for (int i = 0; i < count && row < rows_; ++i, ++row) {
          b[size_t(row) * 8 + plane] = b[size_t(row) * 8 + src] ^ mask_;
        }
        mask_ = 0;
        break;
      }
      case 0x06:
        mask_ = 0xFF;
        break;
      case 0x07:
        b[size_t(row++) * 8 + plane] = d[pos_ + 1];
        break;
    }
    pos_ += len;
  }
  return true;
}

void VspPlaneDecoder::end_column() {
  uint8_t* b = buf_.data();
  // Previous-column bytes change only here, so 0x00 in the next column sees this column's final
  // values.
  for (int r = 0; r < rows_; ++r) std::memcpy(b + size_t(r) * 8 + 4, b + size_t(r) * 8, 4);
}

std::optional<VspCorners> read_vsp_corners(std::span<const uint8_t> data) {
  auto x0 = get_u16_le(data, 0), y0 = get_u16_le(data, 2), x1 = get_u16_le(data, 4), y1 = get_u16_le(data, 6);
  // Example: x0 = 2, x1 = 5 gives 3 columns, 24 pixels wide.
  if (!x0 || !y0 || !x1 || !y1 || *x0 >= *x1 || *y0 >= *y1) return std::nullopt;
  return VspCorners{*x0, *y0, int64_t(*x1) - *x0, int64_t(*y1) - *y0};
}

std::optional<Image> decode_vsp(std::span<const uint8_t> data, const CgDecodeParams& params,
                                CgPalettes& pal) {
  if (data.size() < kVspHeaderSize) return std::nullopt;
  auto corners = read_vsp_corners(data);
  if (!corners) return std::nullopt;
  const int32_t x0 = corners->x0;
  const int32_t y0 = corners->y0;
  const int64_t cols = corners->cols;
  const int64_t w = cols * 8;
  const int64_t h = corners->rows;
  if (!image_size_allowed(w, h)) return std::nullopt;

  // Header byte 9 gives the bank without an override, and always for games 44 and 45.
  const bool header_bank = params.bank_override == -1 || params.game == 44 || params.game == 45;
  const uint8_t base = cg_bank_base(header_bank ? int64_t(data[9]) : int64_t(params.bank_override));

  // Entries are 4-bit blue, red, green; multiplying by 17 spreads 0..15 over 0..255 (0x0F gives
  // 255).
  if ((params.flags & kCgFlagReadPalette) && params.transparent != 101) {
    for (int i = 0; i < 16; ++i) {
      uint8_t bl = data[size_t(10 + 3 * i)] & 0x0F;
      uint8_t r = data[size_t(11 + 3 * i)] & 0x0F;
      uint8_t g = data[size_t(12 + 3 * i)] & 0x0F;
      // One game keeps the old colour where the file leaves an entry black.
      if (params.game == 24 && r == 0 && g == 0 && bl == 0) continue;
      size_t e = size_t(base + i) * 3;
      pal.cg_palette[e] = uint8_t(r * 17);
      pal.cg_palette[e + 1] = uint8_t(g * 17);
      pal.cg_palette[e + 2] = uint8_t(bl * 17);
    }
  }
  if (params.apply) copy_palette_entries(pal.cg_palette, pal.palette, base, 16);

  Image img;
  img.w = int32_t(w);
  img.h = int32_t(h);
  img.pixels.assign(size_t(w) * size_t(h), 0);
  VspPlaneDecoder dec(data, kVspHeaderSize, int32_t(h));
  for (int64_t col = 0; col < cols; ++col) {
    // Return values are ignored: once the data ends, later columns repeat the planes' last bytes.
    for (int p = 0; p < 4; ++p) dec.decode_plane(p);
    uint8_t* out = img.pixels.data() + col * 8;
    for (int32_t r = 0; r < img.h; ++r) vsp_column_pixels(dec.row(r), 4, base, out + size_t(r) * size_t(w));
    dec.end_column();
  }

  // Game 24 takes x0 as a pixel position; others count it in 8-pixel columns.
  img.x = params.game == 24 ? x0 : x0 * 8;
  img.y = y0;
  cg_set_colour_key(img, params.transparent, base);
  if (params.game == 24) {
    int32_t cut = game24_cut_width(x0, y0);
    if (cut > 0) cut_to_width(img, cut);
  }
  return img;
}

}  // namespace tessel3
