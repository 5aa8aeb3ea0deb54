// Scenario text encodings: Shift_JIS (own tables), UTF-8, and the WHATWG
// Encoding Standard's EUC-KR (code page 949), windows-1251, GBK and Big5.
// Converts one character at a time for the message printer, whole strings to
// UTF-8 for logs and documents, and UTF-8 back to game bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace tessel3 {

enum class TextEncoding : uint8_t {
  ShiftJis = 0,
  Utf8 = 1,
  Cp949 = 2,
  Cp1251 = 3,
  Gbk = 4,
  Big5 = 5,
};

inline constexpr uint32_t kReplacementChar = 0xFFFD;
// What the Shift_JIS tables hold for every code without a character; it is
// also the real character of code 0x8145.
inline constexpr uint32_t kSjisUnmapped = 0x30FB;
// Private-use code points standing for the 188 bitmap glyphs of the game.
inline constexpr uint32_t kGaijiFirst = 0xE000;
inline constexpr uint32_t kGaijiLast = 0xE0BB;

// A read position in a byte string.
struct ByteCursor {
  ByteSpan data;
  size_t pos = 0;

  size_t remaining() const { return pos < data.size() ? data.size() - pos : 0; }
};

// Decodes one character at the cursor and moves it past the bytes used;
// 0 when the cursor is at the end. Never reads past the end of the data.
uint32_t decode_char(TextEncoding encoding, ByteCursor& cursor);
// Number of characters; a last character cut short counts as one.
size_t count_chars(TextEncoding encoding, ByteSpan bytes);
// Whole string to UTF-8; malformed input becomes U+30FB (Shift_JIS) or U+FFFD.
std::string decode_to_utf8(TextEncoding encoding, ByteSpan bytes);
inline std::string decode_to_utf8(TextEncoding encoding, std::string_view bytes) {
  return decode_to_utf8(encoding, as_bytes(bytes));
}

struct ParsedEncodingName {
  TextEncoding encoding = TextEncoding::ShiftJis;
  std::optional<std::string> warning;
};
ParsedEncodingName parse_encoding_name(std::string_view text);

// UTF-8 text to game bytes; characters without a code in the target encoding
// become "?".
std::string encode_from_utf8(std::string_view text, TextEncoding encoding);

// Code point -> Shift_JIS code (lead byte high), 0 = none. Built once per
// process on first use; read-only afterwards.
using SjisReverseTable = std::array<uint16_t, 65536>;
const SjisReverseTable& build_sjis_reverse_table();

// The two-byte Shift_JIS decode-table entry (U+30FB when unmapped).
uint16_t sjis_table_lookup(uint8_t lead, uint8_t trail);

// The WHATWG decoders and encoders of the four converter encodings (and of
// UTF-8), without byte-order-mark sniffing. Decoding replaces malformed input
// with U+FFFD. `converter_encode_char` gives the bytes of one character, or
// nothing when the encoding cannot represent it.
std::u32string converter_decode(TextEncoding encoding, ByteSpan bytes);
std::optional<std::string> converter_encode_char(TextEncoding encoding, uint32_t code_point);

// Helpers shared with the configuration and text-hook code.
inline bool is_scalar_value(uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }
// The UTF-8 bytes of a code point (U+FFFD for anything but a scalar value)
// into `out`; answers how many (1 to 4).
inline size_t encode_utf8(uint32_t cp, char out[4]) {
  if (!is_scalar_value(cp)) cp = kReplacementChar;
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}
void append_utf8(std::string& out, uint32_t code_point);
// Strips Unicode white space (White_Space property) from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
bool equals_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace tessel3
