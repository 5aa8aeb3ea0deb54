// Decoders and encoders of the WHATWG Encoding Standard for the converter
// encodings: EUC-KR, windows-1251, GBK (the gb18030 decoder; the encoder with
// the GBK restriction), Big5, plus UTF-8 and UTF-16 for byte-order marks.
// The index tables are expanded from their packed form once per process.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "core/encoding.h"
#include "core/encoding_tables.h"

namespace tessel3 {
namespace {

using enc_tables::PackedIndex;

// Marks a pointer that has no code point in the expanded table.
constexpr uint16_t kNoCode = 0xFFFF;
// Marks a pointer whose code point is above U+FFFF; code_point then looks it up in the astral
// pairs.
constexpr uint16_t kAstralMark = 0xFFFE;

// A WHATWG index expanded to one uint16 per pointer.
struct Index {
  // One entry per pointer: the code point itself, kNoCode or kAstralMark.
  std::vector<uint16_t> bmp;
  const uint32_t* astral = nullptr;  // (pointer, code point) pairs
  size_t astral_count = 0;

  // The code point of a pointer, or 0 for none (no index maps to U+0000).
  uint32_t code_point(size_t pointer) const {
    // Pointers past the table have no code point.
    if (pointer >= bmp.size()) return 0;
    uint16_t v = bmp[pointer];
    if (v == kNoCode) return 0;
    if (v != kAstralMark) return v;
    // Lower-bound search over pairs sorted by pointer; lo ends at the first pair whose pointer is
    // not below the one sought.
    size_t lo = 0, hi = astral_count;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (astral[mid * 2] < pointer) lo = mid + 1;
      else hi = mid;
    }
    if (lo < astral_count && astral[lo * 2] == pointer) return astral[lo * 2 + 1];
    return 0;
  }
};

// The packed words are runs, each opened by a header word h. Below 0x4000, h literal values
// follow. 0x4000..0x7FFF skips h - 0x4000 pointers, leaving them kNoCode. 0x8000 and up gives h -
// 0x8000 consecutive values starting at the next word. Example: header 0x8003 then 0x3000 fills
// three pointers with 0x3000, 0x3001 and 0x3002.
Index expand(const PackedIndex& packed) {
  Index idx;
  idx.bmp.assign(packed.pointer_count, kNoCode);
  idx.astral = packed.astral;
  idx.astral_count = packed.astral_count;
  size_t p = 0;
  size_t i = 0;
  auto put = [&](uint16_t v) {
    // Values beyond pointer_count are dropped but still advance p, so the packing can never write
    // past the vector.
    if (p < idx.bmp.size()) idx.bmp[p] = v;
    ++p;
  };
  while (i < packed.word_count) {
    uint16_t h = packed.words[i++];
    if (h < 0x4000) {
      for (uint16_t k = 0; k < h && i < packed.word_count; ++k) put(packed.words[i++]);
    } else if (h < 0x8000) {
      p += h - 0x4000u;
    } else {
      // A run header with no start word after it ends the expansion.
      if (i >= packed.word_count) break;
      uint16_t c = packed.words[i++];
      for (uint16_t k = 0; k < h - 0x8000u; ++k) put(uint16_t(c + k));
    }
  }
  return idx;
}

// Each index is expanded once per process under its own once flag. Slot 0 is EUC-KR, slot 1 the
// gb18030 index used for GBK, and slot 2 Big5, which also receives any other value passed in.
const Index& index_for(TextEncoding e) {
  static std::once_flag once[3];
  static std::unique_ptr<Index> tables[3];
  int slot = e == TextEncoding::Cp949 ? 0 : e == TextEncoding::Gbk ? 1 : 2;
  std::call_once(once[slot], [&] {
    const PackedIndex& packed = slot == 0   ? enc_tables::kEucKr
                                : slot == 1 ? enc_tables::kGb18030
                                            : enc_tables::kBig5;
    tables[slot] = std::make_unique<Index>(expand(packed));
  });
  return *tables[slot];
}

// Code point -> pointer + 1 (0 = none) for the encoders, built once.
struct Reverse {
  std::vector<uint16_t> bmp = std::vector<uint16_t>(65536, 0);
  std::vector<std::pair<uint32_t, uint32_t>> astral;  // (code point, pointer), sorted
};

// Built from the decoder index, so encoding is its inverse: each code point takes the first
// pointer that decodes to it.
const Reverse& reverse_for(TextEncoding e) {
  static std::once_flag once[3];
  static std::unique_ptr<Reverse> tables[3];
  int slot = e == TextEncoding::Cp949 ? 0 : e == TextEncoding::Gbk ? 1 : 2;
  std::call_once(once[slot], [&] {
    const Index& idx = index_for(e);
    auto rev = std::make_unique<Reverse>();
    size_t first = 0;
    // (0xA1 - 0x81) * 157 = 5024, the pointer of lead 0xA1 with trail 0x40; lower pointers are
    // left out.
    if (slot == 2) first = (0xA1 - 0x81) * 157;  // Big5: never encode to the HKSCS extension
    for (size_t p = first; p < idx.bmp.size(); ++p) {
      uint32_t cp = idx.code_point(p);
      if (cp == 0) continue;
      // For these six Big5 code points, a later pointer overwrites an earlier one, so the highest
      // pointer wins.
      bool last_wins = slot == 2 && (cp == 0x2550 || cp == 0x255E || cp == 0x2561 ||
                                     cp == 0x256A || cp == 0x5341 || cp == 0x5345);
      if (cp < 0x10000) {
        if (rev->bmp[cp] == 0 || last_wins) rev->bmp[cp] = uint16_t(p + 1);
      } else {
        // Astral pairs are gathered in pointer order, which the stable sort below relies on.
        rev->astral.emplace_back(cp, uint32_t(p));
      }
    }
    // Keep the lowest pointer of each astral code point.
    std::stable_sort(rev->astral.begin(), rev->astral.end(),
                     [](auto& a, auto& b) { return a.first < b.first; });
    // The sort is stable, so pairs with the same code point stay in pointer order and std::unique
    // keeps the first of them.
    rev->astral.erase(std::unique(rev->astral.begin(), rev->astral.end(),
                                  [](auto& a, auto& b) { return a.first == b.first; }),
                      rev->astral.end());
    tables[slot] = std::move(rev);
  });
  return *tables[slot];
}

// A BMP code point is a direct lookup. An astral one is found by lower_bound with pointer 0, which
// lands on its pair if it has one.
std::optional<uint32_t> pointer_for(TextEncoding e, uint32_t cp) {
  const Reverse& rev = reverse_for(e);
  if (cp < 0x10000) {
    if (rev.bmp[cp] == 0) return std::nullopt;
    return rev.bmp[cp] - 1u;
  }
  auto it = std::lower_bound(rev.astral.begin(), rev.astral.end(), std::make_pair(cp, 0u));
  if (it != rev.astral.end() && it->first == cp) return it->second;
  return std::nullopt;
}

bool is_ascii(uint8_t b) { return b < 0x80; }

// The gb18030 ranges index: four-byte sequences.
uint32_t gb18030_ranges_code_point(uint32_t pointer) {
  // Pointers 39420..188999 and above 1237575 have no code point. From 189000 the mapping is linear
  // into the supplementary planes: 189000 gives U+10000 and 1237575 gives U+10FFFF.
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer >= 189000) return 0x10000 + (pointer - 189000);
  if (pointer == 7457) return 0xE7C7;
  size_t lo = 0, hi = enc_tables::kGb18030RangesCount;
  // last entry whose pointer <= pointer (entry 0 has pointer 0)
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    if (enc_tables::kGb18030Ranges[mid][0] <= pointer) lo = mid;
    else hi = mid;
  }
  // The code point is the range's first code point plus the pointer's distance from the range's
  // first pointer.
  return enc_tables::kGb18030Ranges[lo][1] + (pointer - enc_tables::kGb18030Ranges[lo][0]);
}

// A lead 0x81..0xFE with a trail 0x41..0xFE gives pointer (lead - 0x81) * 190 + (trail - 0x41).
// Example: B0 A1 gives 47 * 190 + 96 = 9026.
void decode_euc_kr(ByteSpan in, std::u32string& out) {
  const Index& idx = index_for(TextEncoding::Cp949);
  size_t i = 0;
  while (i < in.size()) {
    uint8_t b = in[i++];
    if (is_ascii(b)) {
      out.push_back(b);
      continue;
    }
    if (b < 0x81 || b > 0xFE) {
      out.push_back(kReplacementChar);
      continue;
    }
    // A lead as the last byte gives one U+FFFD and ends the string.
    if (i >= in.size()) {
      out.push_back(kReplacementChar);
      break;
    }
    uint8_t t = in[i++];
    uint32_t cp = 0;
    if (t >= 0x41 && t <= 0xFE) cp = idx.code_point(size_t(b - 0x81) * 190 + (t - 0x41));
    if (cp != 0) {
      out.push_back(cp);
      continue;
    }
    if (is_ascii(t)) --i;  // the byte is read again on its own
    out.push_back(kReplacementChar);
  }
}

// The two offsets map trails 0x40..0x7E to columns 0..62 and 0xA1..0xFE to 63..156, giving 157
// columns per lead. Example: A1 40 gives 32 * 157 + 0 = 5024.
void decode_big5(ByteSpan in, std::u32string& out) {
  const Index& idx = index_for(TextEncoding::Big5);
  size_t i = 0;
  while (i < in.size()) {
    uint8_t b = in[i++];
    if (is_ascii(b)) {
      out.push_back(b);
      continue;
    }
    if (b < 0x81 || b > 0xFE) {
      out.push_back(kReplacementChar);
      continue;
    }
    if (i >= in.size()) {
      out.push_back(kReplacementChar);
      break;
    }
    uint8_t t = in[i++];
    uint32_t offset = t < 0x7F ? 0x40 : 0x62;
    if ((t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE)) {
      size_t pointer = size_t(b - 0x81) * 157 + (t - offset);
      switch (pointer) {
        // These four pointers decode to two code points each, a base letter and a combining mark,
        // so they are handled before the single-value index.
        case 1133: out += U"\u00CA\u0304"; continue;
        case 1135: out += U"\u00CA\u030C"; continue;
        case 1164: out += U"\u00EA\u0304"; continue;
        case 1166: out += U"\u00EA\u030C"; continue;
        default: break;
      }
      uint32_t cp = idx.code_point(pointer);
      if (cp != 0) {
        out.push_back(cp);
        continue;
      }
    }
    // An ASCII trail that failed is read again as its own character; any other failed trail is
    // swallowed into the U+FFFD.
    if (is_ascii(t)) --i;
    out.push_back(kReplacementChar);
  }
}

bool in_range(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Single bytes: ASCII is kept as is, 0x80 becomes U+20AC and 0xFF becomes U+FFFD. A lead
// 0x81..0xFE followed by 0x30..0x39 starts a four-byte sequence; any other second byte starts a
// two-byte one.
void decode_gb18030(ByteSpan in, std::u32string& out) {
  const Index& idx = index_for(TextEncoding::Gbk);
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    uint8_t b = in[i++];
    if (is_ascii(b)) {
      out.push_back(b);
      continue;
    }
    if (b == 0x80) {
      out.push_back(0x20AC);
      continue;
    }
    if (b == 0xFF) {
      out.push_back(kReplacementChar);
      continue;
    }
    // b is a first byte 0x81..0xFE.
    if (i >= n) {
      out.push_back(kReplacementChar);
      break;
    }
    uint8_t b2 = in[i++];
    // Example: 90 30 81 30 gives pointer 15 * 12600 = 189000, which is U+10000; 81 30 81 30 gives
    // pointer 0.
    if (in_range(b2, 0x30, 0x39)) {
      // four-byte form: first, second, third, fourth
      if (i >= n) {
        out.push_back(kReplacementChar);
        break;
      }
      uint8_t b3 = in[i++];
      if (!in_range(b3, 0x81, 0xFE)) {
        i -= 2;  // the second and third bytes are read again
        out.push_back(kReplacementChar);
        continue;
      }
      if (i >= n) {
        out.push_back(kReplacementChar);
        break;
      }
      uint8_t b4 = in[i++];
      if (!in_range(b4, 0x30, 0x39)) {
        i -= 3;  // restore second, third and fourth bytes
        out.push_back(kReplacementChar);
        continue;
      }
      uint32_t pointer = uint32_t(b - 0x81) * (10 * 126 * 10) + uint32_t(b2 - 0x30) * (10 * 126) +
                         uint32_t(b3 - 0x81) * 10 + uint32_t(b4 - 0x30);
      uint32_t cp = gb18030_ranges_code_point(pointer);
      // A pointer in a gap of the ranges index gives U+FFFD with all four bytes consumed.
      out.push_back(cp != 0 ? cp : kReplacementChar);
      continue;
    }
    // The offset skips trail 0x7F: 0x40..0x7E map to columns 0..62 and 0x80..0xFE to 63..189, 190
    // per lead.
    uint32_t offset = b2 < 0x7F ? 0x40 : 0x41;
    uint32_t cp = 0;
    if (in_range(b2, 0x40, 0x7E) || in_range(b2, 0x80, 0xFE))
      cp = idx.code_point(size_t(b - 0x81) * 190 + (b2 - offset));
    if (cp != 0) {
      out.push_back(cp);
      continue;
    }
    if (is_ascii(b2)) --i;
    out.push_back(kReplacementChar);
  }
}

// Every byte is one character; high bytes map through the 128-entry table.
void decode_windows1251(ByteSpan in, std::u32string& out) {
  for (uint8_t b : in) out.push_back(b < 0x80 ? b : enc_tables::kWindows1251[b - 0x80]);
}

}  // namespace

// The UTF-8 decoder of the Encoding Standard, one character at a time: a
// malformed sequence gives U+FFFD and consumes its maximal valid prefix.
uint32_t whatwg_utf8_next(ByteSpan in, size_t& i) {
  const size_t n = in.size();
  // The caller must keep i below in.size(), since this byte is read unchecked.
  uint8_t b = in[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  uint32_t needed = 0, cp = 0;
  // These bounds hold only for the first continuation byte. E0 and F0 raise the lower one to
  // reject over-long forms, ED lowers the upper one to reject surrogates, and F4 lowers it to stay
  // at or below U+10FFFF. After one byte they reset to 0x80..0xBF.
  uint8_t lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
    needed = 2;
    cp = b & 0xF;
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
    needed = 3;
    cp = b & 0x7;
  } else {
    // C0, C1, F5..FF and stray continuation bytes give one U+FFFD per byte.
    ++i;
    return kReplacementChar;
  }
  size_t j = i + 1;
  for (uint32_t k = 0; k < needed; ++k) {
    if (j >= n || in[j] < lower || in[j] > upper) {
      // The offending byte is not consumed, so the next call starts there. Example: E3 41 gives
      // U+FFFD for E3 and then 'A'.
      i = j;
      return kReplacementChar;
    }
    cp = (cp << 6) | (in[j] & 0x3F);
    lower = 0x80;
    upper = 0xBF;
    ++j;
  }
  i = j;
  return cp;
}

void whatwg_utf8_decode(ByteSpan in, std::u32string& out) {
  size_t i = 0;
  while (i < in.size()) out.push_back(whatwg_utf8_next(in, i));
}

// The UTF-16 decoders of the Encoding Standard (lone surrogates and an odd
// last byte become U+FFFD).
void whatwg_utf16_decode(ByteSpan in, bool big_endian, std::u32string& out) {
  size_t i = 0;
  const size_t n = in.size();
  auto unit_at = [&](size_t k) -> uint32_t {
    return big_endian ? (uint32_t(in[k]) << 8) | in[k + 1] : (uint32_t(in[k + 1]) << 8) | in[k];
  };
  // Reads whole 16-bit units; an odd byte left over is handled after the loop.
  while (i + 1 < n) {
    uint32_t cu = unit_at(i);
    i += 2;
    if (cu >= 0xD800 && cu <= 0xDBFF) {
      if (i + 1 < n) {
        uint32_t next = unit_at(i);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 2;
          // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
          out.push_back(0x10000 + ((cu - 0xD800) << 10) + (next - 0xDC00));
          continue;
        }
        out.push_back(kReplacementChar);  // the next unit is read again
        continue;
      }
      // lead surrogate at the end (maybe with an odd byte): one error
      out.push_back(kReplacementChar);
      return;
    }
    // A trail surrogate without a lead is one U+FFFD.
    if (cu >= 0xDC00 && cu <= 0xDFFF) {
      out.push_back(kReplacementChar);
      continue;
    }
    out.push_back(cu);
  }
  if (i < n) out.push_back(kReplacementChar);
}

// Shift_JIS goes character by character through decode_char, so it keeps the engine's gaiji
// mapping, which sjis_to_utf8 does not.
std::u32string converter_decode(TextEncoding encoding, ByteSpan bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  switch (encoding) {
    case TextEncoding::Cp949: decode_euc_kr(bytes, out); break;
    case TextEncoding::Cp1251: decode_windows1251(bytes, out); break;
    case TextEncoding::Gbk: decode_gb18030(bytes, out); break;
    case TextEncoding::Big5: decode_big5(bytes, out); break;
    case TextEncoding::Utf8: whatwg_utf8_decode(bytes, out); break;
    case TextEncoding::ShiftJis: {
      ByteCursor c{bytes, 0};
      while (c.remaining() > 0) out.push_back(decode_char(TextEncoding::ShiftJis, c));
      break;
    }
  }
  return out;
}

// ASCII comes back as itself for every encoding, and non-scalar values are refused before the
// switch.
std::optional<std::string> converter_encode_char(TextEncoding encoding, uint32_t cp) {
  if (cp < 0x80) return std::string(1, char(cp));
  if (!is_scalar_value(cp)) return std::nullopt;
  switch (encoding) {
    case TextEncoding::Cp1251:
      // A linear search of the 128 high bytes. U+FFFD is never matched, so it does not encode.
      for (int k = 0; k < 128; ++k)
        if (enc_tables::kWindows1251[k] == cp && cp != kReplacementChar)
          return std::string(1, char(0x80 + k));
      return std::nullopt;
    case TextEncoding::Cp949: {
      auto p = pointer_for(encoding, cp);
      if (!p) return std::nullopt;
      // This is the inverse of the EUC-KR decoder. Pointer 9026 gives lead 9026 / 190 + 0x81 =
      // 0xB0 and trail 96 + 0x41 = 0xA1.
      return std::string{char(*p / 190 + 0x81), char(*p % 190 + 0x41)};
    }
    case TextEncoding::Gbk: {
      // U+E5E5 is refused and U+20AC is written as the single byte 0x80, matching the decoder.
      // Only two-byte forms are produced, never four-byte ones.
      if (cp == 0xE5E5) return std::nullopt;
      if (cp == 0x20AC) return std::string(1, char(0x80));
      auto p = pointer_for(encoding, cp);
      if (!p) return std::nullopt;
      uint32_t trail = *p % 190;
      // Columns 0..62 get offset 0x40 and the rest 0x41, so trail byte 0x7F is never produced.
      uint32_t offset = trail < 0x3F ? 0x40 : 0x41;
      return std::string{char(*p / 190 + 0x81), char(trail + offset)};
    }
    case TextEncoding::Big5: {
      auto p = pointer_for(encoding, cp);
      if (!p) return std::nullopt;
      uint32_t trail = *p % 157;
      // Columns 0..62 become trails 0x40..0x7E and columns 63..156 become 0xA1..0xFE; pointer 5024
      // gives A1 40.
      uint32_t offset = trail < 0x3F ? 0x40 : 0x62;
      return std::string{char(*p / 157 + 0x81), char(trail + offset)};
    }
    case TextEncoding::Utf8: {
      std::string s;
      append_utf8(s, cp);
      return s;
    }
    case TextEncoding::ShiftJis: {
      // Half-width katakana U+FF61..U+FF9F map to the single bytes 0xA1..0xDF, the inverse of
      // decode_sjis_char. Example: U+FF71 gives 0xB1.
      if (cp >= 0xFF61 && cp <= 0xFF9F) return std::string(1, char(cp - 0xFEC0));
      if (cp > 0xFFFF) return std::nullopt;
      uint16_t code = build_sjis_reverse_table()[cp];
      if (code == 0) return std::nullopt;
      return std::string{char(code >> 8), char(code & 0xFF)};
    }
  }
  // Reached only for a value outside the enumeration.
  return std::nullopt;
}

}  // namespace tessel3
