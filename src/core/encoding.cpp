// Shift_JIS and UTF-8 with the engine's own rules, the dispatch to the WHATWG
// converters, encoding names and the UTF-8 helpers.
#include "core/encoding.h"

#include <memory>
#include <mutex>

#include "core/encoding_tables.h"

namespace tessel3 {

// Defined in encoding_whatwg.cpp.
void whatwg_utf8_decode(ByteSpan in, std::u32string& out);
// Decodes the character at in[i] and moves i past it; next_utf8 uses it, so scanning UTF-8 text
// here follows the same maximal-prefix rule as whole-string decoding.
uint32_t whatwg_utf8_next(ByteSpan in, size_t& i);
void whatwg_utf16_decode(ByteSpan in, bool big_endian, std::u32string& out);

namespace {

// Lead bytes are 0x81..0x9F and 0xE0..0xFF; 0xA0..0xDF are left out because each of those bytes is
// a half-width katakana on its own.
bool is_sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || b >= 0xE0; }

// Reads one or two bytes. A lead takes its trail only when one remains, so a lead as the very last
// byte is read alone and decodes as U+30FB. Example: 0xB1 alone gives 0xFF60 + 0x11 = U+FF71.
uint32_t decode_sjis_char(ByteCursor& c) {
  const uint8_t b = c.data[c.pos];
  uint32_t code = b;
  bool two = false;
  if (is_sjis_lead(b) && c.remaining() >= 2) {
    code = (uint32_t(b) << 8) | c.data[c.pos + 1];
    two = true;
    c.pos += 2;
  } else {
    c.pos += 1;
    if (b < 0x80) return b;
  }
  if (!two) {
    if (b >= 0xA0 && b <= 0xDF) return 0xFF60 + (b - 0xA0);
    return kSjisUnmapped;  // a lone 0x80, a lead byte at the end, 0xA0..
  }
  // The games' own glyphs (JIS rows 0x76 and 0x77).
  if (code >= 0xEB9F && code <= 0xEBFC) return kGaijiFirst + (code - 0xEB9F);
  // The three ranges run on without a gap. 0xEB9F..0xEBFC give U+E000..U+E05D, 0xEC40..0xEC7E give
  // U+E05E..U+E09C, and 0xEC80..0xEC9E (trail 0x7F skipped) give U+E09D..U+E0BB, which is
  // kGaijiLast: 94 + 63 + 31 = 188 glyphs.
  if (code >= 0xEC40 && code <= 0xEC7E) return 0xE05E + (code - 0xEC40);
  if (code >= 0xEC80 && code <= 0xEC9E) return 0xE09D + (code - 0xEC80);
  const uint8_t trail = uint8_t(code & 0xFF);
  // Trails below 0x40 are not in the table; such a pair still consumes both bytes and gives
  // U+30FB.
  if (trail >= 0x40) return sjis_table_lookup(b, trail);
  return kSjisUnmapped;
}

// Combines a 2- to 4-byte sequence as the engine always has (the following
// bytes are not checked for their tag bits), but never lets a malformed
// sequence through as a surrogate, an over-long form or a value above
// U+10FFFF: those give U+FFFD with the same number of bytes consumed.
uint32_t decode_utf8_char(ByteCursor& c) {
  const uint8_t b = c.data[c.pos];
  if (b < 0x80) {
    c.pos += 1;
    return b;
  }
  // A continuation byte with no lead is one byte and decodes to '?', not U+FFFD.
  if (b < 0xC0) {
    c.pos += 1;
    return '?';
  }
  // Leads 0xF8..0xFF start no valid length. The lead and any continuation bytes after it are
  // swallowed as one U+FFFD.
  if (b >= 0xF8) {
    c.pos += 1;
    while (c.remaining() > 0 && c.data[c.pos] >= 0x80 && c.data[c.pos] <= 0xBF) c.pos += 1;
    return kReplacementChar;
  }
  size_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut short by the end of the data consumes everything left, so the caller's loop
  // ends.
  if (c.remaining() < len) {
    c.pos = c.data.size();
    return kReplacementChar;
  }
  uint32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  bool tags_ok = true;
  for (size_t k = 1; k < len; ++k) {
    uint8_t t = c.data[c.pos + k];
    if ((t & 0xC0) != 0x80) tags_ok = false;
    cp = (cp << 6) | (t & 0x3F);
  }
  c.pos += len;
  // This is the smallest code point each length may encode. Example: C0 80 combines to 0, which is
  // below 0x80, so it is an over-long form and gives U+FFFD after two bytes.
  static constexpr uint32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (!tags_ok || cp < kMinForLength[len] || !is_scalar_value(cp)) return kReplacementChar;
  return cp;
}

// Windows-1251 maps every high byte through its table. The other encodings hand one or two bytes
// to converter_decode and answer the first code point it gives, or U+FFFD when it gives none.
uint32_t decode_converter_char(TextEncoding e, ByteCursor& c) {
  const uint8_t b = c.data[c.pos];
  if (b < 0x80) {
    c.pos += 1;
    return b;
  }
  if (e == TextEncoding::Cp1251) {
    c.pos += 1;
    return enc_tables::kWindows1251[b - 0x80];
  }
  // 0x80 and 0xFF are taken alone, as is a high byte at the end; any other high byte is taken
  // together with the byte after it.
  size_t len = (b == 0x80 || b == 0xFF || c.remaining() < 2) ? 1 : 2;
  std::u32string s = converter_decode(e, c.data.subspan(c.pos, len));
  c.pos += len;
  return s.empty() ? kReplacementChar : s.front();
}

void append_u32(std::string& out, const std::u32string& s) {
  for (char32_t cp : s) append_utf8(out, cp);
}

// Whole-string Shift_JIS without the gaiji ranges of decode_sjis_char: those codes go through the
// table like any other pair. Any byte from 0x80 up outside 0xA0..0xDF is read as a lead when a
// byte of 0x40 or more follows. Otherwise that byte alone gives U+30FB and the next byte is read
// on its own.
std::string sjis_to_utf8(ByteSpan in) {
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  size_t i = 0;
  while (i < in.size()) {
    uint8_t b = in[i];
    if (b < 0x80) {
      out.push_back(char(b));
      ++i;
    } else if (b >= 0xA0 && b <= 0xDF) {
      append_utf8(out, 0xFF60 + (b - 0xA0));
      ++i;
    } else if (i + 1 < in.size() && in[i + 1] >= 0x40) {
      append_utf8(out, sjis_table_lookup(b, in[i + 1]));
      i += 2;
    } else {
      append_utf8(out, kSjisUnmapped);
      ++i;
    }
  }
  return out;
}

// A byte-order mark overrides the chosen encoding and is dropped. EF BB BF selects UTF-8, FF FE
// little-endian UTF-16 and FE FF big-endian UTF-16; without one, the whole input goes to
// converter_decode.
std::string converter_to_utf8(TextEncoding e, ByteSpan in) {
  std::u32string s;
  if (in.size() >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF) {
    whatwg_utf8_decode(in.subspan(3), s);
  } else if (in.size() >= 2 && in[0] == 0xFF && in[1] == 0xFE) {
    whatwg_utf16_decode(in.subspan(2), false, s);
  } else if (in.size() >= 2 && in[0] == 0xFE && in[1] == 0xFF) {
    whatwg_utf16_decode(in.subspan(2), true, s);
  } else {
    s = converter_decode(e, in);
  }
  std::string out;
  out.reserve(in.size() * 3 / 2);
  append_u32(out, s);
  return out;
}

uint32_t next_utf8(std::string_view text, size_t& i) { return whatwg_utf8_next(as_bytes(text), i); }

// These are the code points with the Unicode White_Space property.
bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

// Both bytes are bounds-checked before indexing. A lead below 0x80 or a trail below 0x40 is
// outside the tables, and a lead whose row number is kSjisRowCount or more has no row. The trail,
// offset by 0x40, is the column.
uint16_t sjis_table_lookup(uint8_t lead, uint8_t trail) {
  if (lead < 0x80 || trail < 0x40) return uint16_t(kSjisUnmapped);
  uint8_t row = enc_tables::kSjisRowOfLead[lead - 0x80];
  if (row >= enc_tables::kSjisRowCount) return uint16_t(kSjisUnmapped);
  return enc_tables::kSjisRows[row][trail - 0x40];
}

// Each decoder is called only with at least one byte left, which lets it read data[pos] unchecked.
uint32_t decode_char(TextEncoding encoding, ByteCursor& cursor) {
  if (cursor.remaining() == 0) {
    cursor.pos = std::max(cursor.pos, cursor.data.size());
    return 0;
  }
  switch (encoding) {
    case TextEncoding::ShiftJis: return decode_sjis_char(cursor);
    case TextEncoding::Utf8: return decode_utf8_char(cursor);
    case TextEncoding::Cp949:
    case TextEncoding::Cp1251:
    case TextEncoding::Gbk:
    case TextEncoding::Big5: return decode_converter_char(encoding, cursor);
  }
  // Reached only for a value outside the enumeration; one byte is skipped so that a loop over the
  // data still advances.
  cursor.pos += 1;
  return kReplacementChar;
}

// Judges each character's length from its first byte alone, without checking the bytes after it,
// and clamps the last one to what remains. Example: UTF-8 E3 81 at the end has length 3 but only 2
// bytes left, so it advances 2 and still counts one.
size_t count_chars(TextEncoding encoding, ByteSpan bytes) {
  size_t n = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t b = bytes[i];
    size_t len = 1;
    switch (encoding) {
      case TextEncoding::ShiftJis: len = is_sjis_lead(b) ? 2 : 1; break;
      case TextEncoding::Utf8: len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; break;
      case TextEncoding::Cp1251: len = 1; break;
      case TextEncoding::Cp949:
      case TextEncoding::Gbk:
      case TextEncoding::Big5: len = (b >= 0x81 && b <= 0xFE) ? 2 : 1; break;
    }
    i += std::min(len, bytes.size() - i);
    ++n;
  }
  return n;
}

// Shift_JIS goes to sjis_to_utf8 and the four converter encodings to converter_to_utf8 with its
// byte-order-mark sniffing. UTF-8 goes through the WHATWG decoder, which strips no byte-order
// mark, so a mark comes out as U+FEFF.
std::string decode_to_utf8(TextEncoding encoding, ByteSpan bytes) {
  switch (encoding) {
    case TextEncoding::ShiftJis: return sjis_to_utf8(bytes);
    case TextEncoding::Utf8: {
      std::u32string s;
      whatwg_utf8_decode(bytes, s);
      std::string out;
      out.reserve(bytes.size());
      append_u32(out, s);
      return out;
    }
    case TextEncoding::Cp949:
    case TextEncoding::Cp1251:
    case TextEncoding::Gbk:
    case TextEncoding::Big5: return converter_to_utf8(encoding, bytes);
  }
  return {};
}

// Trims white space, then compares the text against each alias, ignoring ASCII case. An unknown
// name falls back to Shift_JIS with a warning that quotes the text as given, before trimming.
ParsedEncodingName parse_encoding_name(std::string_view text) {
  struct Name {
    const char* name;
    TextEncoding encoding;
  };
  static constexpr Name kNames[] = {
      {"sjis", TextEncoding::ShiftJis},      {"shift_jis", TextEncoding::ShiftJis},
      {"shift-jis", TextEncoding::ShiftJis}, {"cp932", TextEncoding::ShiftJis},
      {"utf8", TextEncoding::Utf8},          {"utf-8", TextEncoding::Utf8},
      {"utf_8", TextEncoding::Utf8},         {"uhc", TextEncoding::Cp949},
      {"cp949", TextEncoding::Cp949},        {"euckr", TextEncoding::Cp949},
      {"euc-kr", TextEncoding::Cp949},       {"euc_kr", TextEncoding::Cp949},
      {"korean", TextEncoding::Cp949},       {"ks_c_5601-1987", TextEncoding::Cp949},
      {"cp1251", TextEncoding::Cp1251},      {"win1251", TextEncoding::Cp1251},
      {"windows1251", TextEncoding::Cp1251}, {"windows-1251", TextEncoding::Cp1251},
      {"russian", TextEncoding::Cp1251},     {"cyrillic", TextEncoding::Cp1251},
      {"gbk", TextEncoding::Gbk},            {"cp936", TextEncoding::Gbk},
      {"gb2312", TextEncoding::Gbk},         {"gb18030", TextEncoding::Gbk},
      {"big5", TextEncoding::Big5},          {"cp950", TextEncoding::Big5},
  };
  std::string_view t = trim_unicode_space(text);
  for (const Name& n : kNames) {
    if (equals_ascii_nocase(t, n.name)) return {n.encoding, std::nullopt};
  }
  std::string warning = "Unrecognized encoding: \"";
  warning.append(text);
  warning.push_back('"');
  return {TextEncoding::ShiftJis, std::move(warning)};
}

// Filled on the first call under std::call_once, so concurrent first callers wait for one build.
// Leads 0xA0..0xDF are skipped because those bytes are single half-width katakana, which the
// encoder maps directly. Codes are scanned upward and the first hit is kept, so each code point
// gets its lowest code.
const SjisReverseTable& build_sjis_reverse_table() {
  static std::once_flag once;
  static std::unique_ptr<SjisReverseTable> table;
  std::call_once(once, [] {
    auto t = std::make_unique<SjisReverseTable>();
    t->fill(0);
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
      if (lead >= 0xA0 && lead <= 0xDF) continue;
      for (unsigned trail = 0x40; trail <= 0xFF; ++trail) {
        uint16_t code = uint16_t((lead << 8) | trail);
        uint16_t cp = sjis_table_lookup(uint8_t(lead), uint8_t(trail));
        // Unmapped pairs also read as U+30FB, so only 0x8145, the real one, may claim that slot.
        if (cp == kSjisUnmapped && code != 0x8145) continue;
        if ((*t)[cp] == 0) (*t)[cp] = code;
      }
    }
    table = std::move(t);
  });
  return *table;
}

// UTF-8 passes through unchanged. Otherwise ASCII is copied and every other code point goes to
// converter_encode_char. Malformed UTF-8 reaches it as U+FFFD, and anything it cannot encode
// becomes '?'.
std::string encode_from_utf8(std::string_view text, TextEncoding encoding) {
  if (encoding == TextEncoding::Utf8) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = next_utf8(text, i);
    if (cp < 0x80) {
      out.push_back(char(cp));
      continue;
    }
    auto bytes = converter_encode_char(encoding, cp);
    if (bytes) out += *bytes;
    else out.push_back('?');
  }
  return out;
}

void append_utf8(std::string& out, uint32_t cp) {
  char bytes[4];
  out.append(bytes, encode_utf8(cp, bytes));
}

// Scans the code points, recording where the first non-space one starts and where the last one
// ends. Example: "  sjis " gives start 2 and end 6, so "sjis". Text that is empty or all space
// gives an empty view at its start.
std::string_view trim_unicode_space(std::string_view text) {
  size_t start = text.size(), end = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t at = i;
    uint32_t cp = next_utf8(text, i);
    if (is_unicode_space(cp)) continue;
    if (start == text.size()) start = at;
    end = i;
  }
  if (start >= end) return text.substr(0, 0);
  return text.substr(start, end - start);
}

// Only A..Z are folded. Other bytes, including every byte of a multi-byte UTF-8 character, must
// match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tessel3
