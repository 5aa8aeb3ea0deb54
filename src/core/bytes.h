// Bounds-checked little-endian access to byte buffers. Every parser of outside
// data reads through these, so a short or malformed buffer gives a clean
// failure instead of an out-of-bounds read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessel3 {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

// Sequential reader. Each read either succeeds whole or fails without moving;
// `ok()` turns false after the first failed read, so a parser can read a run
// of fields and check once.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(ByteSpan data) : data_(data) {}

  size_t size() const { return data_.size(); }
  size_t pos() const { return pos_; }
  size_t remaining() const { return pos_ <= data_.size() ? data_.size() - pos_ : 0; }
  bool at_end() const { return pos_ >= data_.size(); }
  bool ok() const { return ok_; }
  ByteSpan data() const { return data_; }

  bool seek(size_t pos) {
    if (pos > data_.size()) return fail();
    pos_ = pos;
    return true;
  }
  bool skip(size_t n) {
    if (n > remaining()) return fail();
    pos_ += n;
    return true;
  }

  std::optional<uint8_t> u8() {
    if (remaining() < 1) return fail_opt<uint8_t>();
    return data_[pos_++];
  }
  std::optional<uint16_t> u16() {
    if (remaining() < 2) return fail_opt<uint16_t>();
    uint16_t v = uint16_t(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  std::optional<uint32_t> u32() {
    if (remaining() < 4) return fail_opt<uint32_t>();
    uint32_t v = uint32_t(data_[pos_]) | (uint32_t(data_[pos_ + 1]) << 8) |
                 (uint32_t(data_[pos_ + 2]) << 16) | (uint32_t(data_[pos_ + 3]) << 24);
    pos_ += 4;
    return v;
  }
  std::optional<int16_t> i16() {
    auto v = u16();
    if (!v) return std::nullopt;
    return int16_t(*v);
  }
  std::optional<int32_t> i32() {
    auto v = u32();
    if (!v) return std::nullopt;
    return int32_t(*v);
  }
  std::optional<uint16_t> u16_be() {
    if (remaining() < 2) return fail_opt<uint16_t>();
    uint16_t v = uint16_t((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  std::optional<uint32_t> u32_be() {
    if (remaining() < 4) return fail_opt<uint32_t>();
    uint32_t v = (uint32_t(data_[pos_]) << 24) | (uint32_t(data_[pos_ + 1]) << 16) |
                 (uint32_t(data_[pos_ + 2]) << 8) | uint32_t(data_[pos_ + 3]);
    pos_ += 4;
    return v;
  }
  // The next n bytes as a view, or nothing when fewer remain.
  std::optional<ByteSpan> bytes(size_t n) {
    if (n > remaining()) return fail_opt<ByteSpan>();
    ByteSpan s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  std::optional<uint8_t> peek_u8(size_t ahead = 0) const {
    if (ahead >= remaining()) return std::nullopt;
    return data_[pos_ + ahead];
  }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }
  template <class T>
  std::optional<T> fail_opt() {
    ok_ = false;
    return std::nullopt;
  }

  ByteSpan data_{};
  size_t pos_ = 0;
  bool ok_ = true;
};

// Random-access reads that answer nothing past the end.
inline std::optional<uint8_t> get_u8(ByteSpan d, size_t off) {
  if (off >= d.size()) return std::nullopt;
  return d[off];
}
inline std::optional<uint16_t> get_u16_le(ByteSpan d, size_t off) {
  if (off > d.size() || d.size() - off < 2) return std::nullopt;
  return uint16_t(d[off] | (d[off + 1] << 8));
}
inline std::optional<uint32_t> get_u32_le(ByteSpan d, size_t off) {
  if (off > d.size() || d.size() - off < 4) return std::nullopt;
  return uint32_t(d[off]) | (uint32_t(d[off + 1]) << 8) | (uint32_t(d[off + 2]) << 16) |
         (uint32_t(d[off + 3]) << 24);
}

inline void put_u8(Bytes& out, uint8_t v) { out.push_back(v); }
inline void put_u16_le(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void put_u32_le(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// In-place writers for fixed layouts; they do nothing past the end.
inline void set_u16_le(std::span<uint8_t> d, size_t off, uint16_t v) {
  if (off > d.size() || d.size() - off < 2) return;
  d[off] = uint8_t(v);
  d[off + 1] = uint8_t(v >> 8);
}
inline void set_u32_le(std::span<uint8_t> d, size_t off, uint32_t v) {
  if (off > d.size() || d.size() - off < 4) return;
  for (int i = 0; i < 4; ++i) d[off + i] = uint8_t(v >> (8 * i));
}

inline ByteSpan as_bytes(std::string_view s) {
  return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace tessel3
