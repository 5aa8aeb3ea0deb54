// Case tables for the text encodings: character decoding and its byte
// consumption, whole-string decoding, encoding, names and counting.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/encoding.h"

using namespace tessel3;

namespace {

using E = TextEncoding;

// Builds a byte vector from plain int literals, keeping only the low eight bits of each value, so
// the tables can list bytes as 0x82 and not as uint8_t(0x82).
std::vector<uint8_t> B(std::initializer_list<int> v) {
  std::vector<uint8_t> r;
  for (int x : v) r.push_back(uint8_t(x));
  return r;
}

// Encodes each code point with append_utf8 and concatenates the results, so that expected text can
// be written as a U"..." literal and compared byte for byte with decoder output.
std::string U8(std::u32string_view s) {
  std::string r;
  for (char32_t c : s) append_utf8(r, c);
  return r;
}

// Renders each byte as two upper-case hex digits followed by a space; for example "A\xE9" becomes
// "41 E9 ". Comparing these strings makes a failed EXPECT print the bytes instead of raw text. buf
// holds the two digits, the space and the terminating NUL.
std::string hex(std::string_view s) {
  std::string r;
  char buf[4];
  for (unsigned char c : s) {
    snprintf(buf, sizeof buf, "%02X ", c);
    r += buf;
  }
  return r;
}

// Checks UTF-8 well-formedness without calling the library's decoder, so the random-input test
// does not judge decoder output with that same decoder. Empty text counts as valid.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t before = i;
    ByteSpan bytes = as_bytes(s);
    // The decoder of the standard consumes exactly one valid character here
    // when the text is well formed.
    uint8_t b = bytes[i];
    // Maps the lead byte to a sequence length. 0x80..0xC1 are continuation bytes or leads that
    // could only start over-long two-byte forms, and 0xF5 and above are also refused; both give 0.
    size_t len = b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
    // A sequence that would run past the end of the text is refused, so no byte beyond s is ever
    // read.
    if (len == 0 || i + len > s.size()) return false;
    // Keeps the payload bits of the lead byte. The mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four; for example, 0xE3 keeps 3.
    uint32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
    // Each continuation byte must have the 10 tag and adds six bits. For E3 81 82 the value goes
    // from 3 to 0xC1 and then to 0x3042.
    for (size_t k = 1; k < len; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    // The smallest value that each length may carry, indexed by length. E0 80 AF builds 0x2F,
    // which is below 0x800, so this over-long form is refused. The same line also applies the
    // is_scalar_value check.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || !is_scalar_value(cp)) return false;
    // Advances past the whole sequence at once, so continuation bytes are never treated as leads.
    i = before + len;
  }
  return true;
}

// One decode_char call from position 0. consumed is the cursor position expected afterwards, and
// note is appended to the failure message.
struct CharCase {
  E encoding;
  std::vector<uint8_t> bytes;
  uint32_t code;
  size_t consumed;
  const char* note;
};

// In the Shift_JIS glyph rows, EB9F..EBFC fill 94 slots, E000..E05D. Row EC continues at E05E from
// trail 0x40 and skips trail 0x7F, so EC7E gives E05E+0x3E = E09C, EC80 gives E09D and EC9E gives
// E0BB. Unmapped codes give 0x30FB. A stray UTF-8 continuation byte gives '?', while a truncated
// or malformed UTF-8 sequence gives U+FFFD.
TEST(DecodeChar, CaseTable) {
  const CharCase cases[] = {
      // Shift_JIS
      {E::ShiftJis, B({0x82, 0xA0}), 0x3042, 2, "hiragana a"},
      {E::ShiftJis, B({0xB1}), 0xFF71, 1, "half-width katakana"},
      {E::ShiftJis, B({0xA0}), 0xFF60, 1, "0xA0 is the first single-byte katakana slot"},
      {E::ShiftJis, B({0x41, 0x42}), 'A', 1, "ASCII"},
      {E::ShiftJis, B({0xEB, 0x9F}), 0xE000, 2, "first glyph slot"},
      {E::ShiftJis, B({0xEB, 0xFC}), 0xE05D, 2, "last glyph of row 0x76"},
      {E::ShiftJis, B({0xEC, 0x40}), 0xE05E, 2, "first glyph of row 0x77"},
      {E::ShiftJis, B({0xEC, 0x7E}), 0xE09C, 2, ""},
      {E::ShiftJis, B({0xEC, 0x7F}), 0x30FB, 2, "0xEC7F is no glyph"},
      {E::ShiftJis, B({0xEC, 0x80}), 0xE09D, 2, ""},
      {E::ShiftJis, B({0xEC, 0x9E}), 0xE0BB, 2, "last glyph slot"},
      {E::ShiftJis, B({0xEC, 0x9F}), 0x30FB, 2, "past the glyph slots"},
      {E::ShiftJis, B({0xF0, 0x40}), 0x30FB, 2, "user-defined area unmapped"},
      {E::ShiftJis, B({0x86, 0xA2}), 0x2500, 2, "box drawing"},
      {E::ShiftJis, B({0x86, 0xED}), 0x254B, 2, "box drawing end"},
      {E::ShiftJis, B({0x81, 0x45}), 0x30FB, 2, "the real middle dot"},
      {E::ShiftJis, B({0x81}), 0x30FB, 1, "lead byte at the end"},
      {E::ShiftJis, B({0x81, 0x20}), 0x30FB, 2, "trail below 0x40 is still consumed"},
      {E::ShiftJis, B({0x80, 0x41}), 0x30FB, 1, "lone 0x80"},
      {E::ShiftJis, B({0x82, 0x7F}), 0x30FB, 2, "trail 0x7F unmapped"},
      {E::ShiftJis, B({0xFF, 0xFF}), 0x30FB, 2, "lead 0xFF"},
      {E::ShiftJis, B({0x87, 0x90}), 0x2252, 2, "NEC duplicate decodes"},
      // UTF-8
      {E::Utf8, B({0x41}), 'A', 1, ""},
      {E::Utf8, B({0xC3, 0xA9}), 0xE9, 2, ""},
      {E::Utf8, B({0xE3, 0x81, 0x82}), 0x3042, 3, ""},
      {E::Utf8, B({0xF0, 0x9F, 0x98, 0x80}), 0x1F600, 4, ""},
      {E::Utf8, B({0x80, 0x41}), '?', 1, "stray continuation byte"},
      {E::Utf8, B({0xBF}), '?', 1, ""},
      {E::Utf8, B({0xE3, 0x81}), 0xFFFD, 2, "cut short: cursor moves to the end"},
      {E::Utf8, B({0xF0, 0x9F}), 0xFFFD, 2, ""},
      {E::Utf8, B({0xF8, 0x80, 0xBF, 0x41}), 0xFFFD, 3, "0xF8 skips its continuation bytes"},
      {E::Utf8, B({0xFF}), 0xFFFD, 1, ""},
      // Malformed sequences never yield surrogates, over-long forms or values
      // above U+10FFFF; they consume what a sequence of that lead would.
      {E::Utf8, B({0xED, 0xA0, 0x80}), 0xFFFD, 3, "surrogate D800"},
      {E::Utf8, B({0xED, 0xBF, 0xBF}), 0xFFFD, 3, "surrogate DFFF"},
      {E::Utf8, B({0xF4, 0x90, 0x80, 0x80}), 0xFFFD, 4, "U+110000"},
      {E::Utf8, B({0xF7, 0xBF, 0xBF, 0xBF}), 0xFFFD, 4, "U+1FFFFF"},
      {E::Utf8, B({0xC0, 0x80}), 0xFFFD, 2, "over-long NUL must not end the text"},
      {E::Utf8, B({0xE0, 0x80, 0xAF}), 0xFFFD, 3, "over-long slash"},
      {E::Utf8, B({0xC3, 0x41}), 0xFFFD, 2, "trail without its tag bits"},
      // converters
      {E::Cp949, B({0xB0, 0xA1}), 0xAC00, 2, ""},
      {E::Cp949, B({0x81, 0x41}), 0xAC02, 2, "code page 949 extension"},
      {E::Cp949, B({0x81, 0x20}), 0xFFFD, 2, "invalid pair is one character of two bytes"},
      {E::Cp949, B({0x80, 0x41}), 0xFFFD, 1, ""},
      {E::Cp949, B({0xFF, 0x41}), 0xFFFD, 1, ""},
      {E::Cp949, B({0xB0}), 0xFFFD, 1, "lead at the end"},
      {E::Cp1251, B({0xC0, 0xC1}), 0x0410, 1, ""},
      {E::Cp1251, B({0x88}), 0x20AC, 1, ""},
      {E::Gbk, B({0x80, 0x41}), 0x20AC, 1, "0x80 is the euro sign"},
      {E::Gbk, B({0x81, 0x40}), 0x4E02, 2, ""},
      {E::Gbk, B({0xA1, 0xA1}), 0x3000, 2, ""},
      {E::Gbk, B({0x81, 0x30, 0x81, 0x30}), 0xFFFD, 2, "only two bytes are taken"},
      {E::Gbk, B({0xFF, 0x41}), 0xFFFD, 1, ""},
      {E::Big5, B({0xA4, 0x40}), 0x4E00, 2, ""},
      {E::Big5, B({0x88, 0x62}), 0x00CA, 2, "first of two code points"},
      {E::Big5, B({0xFE, 0xFD}), 0x2910D, 2, "beyond the BMP"},
      {E::Big5, B({0x81, 0x40}), 0xFFFD, 2, ""},
  };
  for (const CharCase& c : cases) {
    // Each row gets a fresh cursor at 0, so consumed is measured from the start of that row's
    // bytes.
    ByteCursor cur{c.bytes, 0};
    uint32_t got = decode_char(c.encoding, cur);
    EXPECT_EQ(got, c.code) << hex(std::string(c.bytes.begin(), c.bytes.end())) << c.note;
    EXPECT_EQ(cur.pos, c.consumed) << hex(std::string(c.bytes.begin(), c.bytes.end())) << c.note;
  }
}

// At the end of the input every encoding returns 0 and leaves pos alone. The cursor placed at 5
// over one byte checks that a position already past the end is handled too; only its value is
// checked.
TEST(DecodeChar, EndOfInputGivesZeroAndStays) {
  for (E e : {E::ShiftJis, E::Utf8, E::Cp949, E::Cp1251, E::Gbk, E::Big5}) {
    std::vector<uint8_t> none;
    ByteCursor cur{none, 0};
    EXPECT_EQ(decode_char(e, cur), 0u);
    EXPECT_EQ(cur.pos, 0u);
    std::vector<uint8_t> one = {0x41};
    ByteCursor past{one, 5};
    EXPECT_EQ(decode_char(e, past), 0u);
  }
}

// The lone 0x80 consumes only itself (see the table), so 'A' is still read as its own character,
// and the third call hits the end and gives 0.
TEST(DecodeChar, LoneLeadThenAsciiReadsBothCharacters) {
  auto bytes = B({0x80, 0x41});
  ByteCursor cur{bytes, 0};
  EXPECT_EQ(decode_char(E::ShiftJis, cur), 0x30FBu);
  EXPECT_EQ(decode_char(E::ShiftJis, cur), uint32_t('A'));
  EXPECT_EQ(decode_char(E::ShiftJis, cur), 0u);
}

// text lists the expected code points; it is converted with U8 before the comparison.
struct Utf8Case {
  E encoding;
  std::vector<uint8_t> bytes;
  std::u32string text;
  const char* note;
};

// The whole-string decoder differs from decode_char in several rows. The glyph rows give U+30FB,
// not private use. After 81 20 the space is decoded again. Malformed UTF-8 gives one U+FFFD per
// byte. The GBK four-byte form 81 30 81 30 decodes to U+0080, while decode_char takes two bytes.
// In the converter encodings a UTF-8 mark is dropped, while UTF-16 marks switch the decoding, so
// FF FE 3D D8 00 DE joins a surrogate pair into U+1F600.
TEST(DecodeToUtf8, CaseTable) {
  const Utf8Case cases[] = {
      {E::ShiftJis, B({0x82, 0xA0, 0x41}), U"\u3042A", ""},
      {E::ShiftJis, B({0xEB, 0x9F}), U"\u30FB", "no glyph mapping in whole strings"},
      {E::ShiftJis, B({0x81, 0x20}), U"\u30FB ", "the space is decoded on its own"},
      {E::ShiftJis, B({0x86, 0xA2}), U"\u2500", ""},
      {E::ShiftJis, B({0x80, 0x41}), U"\u30FB", "0x80 is a lead byte here"},
      {E::ShiftJis, B({0xB1, 0xDF}), U"\uFF71\uFF9F", ""},
      {E::ShiftJis, B({0x82}), U"\u30FB", ""},
      {E::ShiftJis, B({0xF0, 0x40}), U"\u30FB", ""},
      {E::Utf8, B({0xEF, 0xBB, 0xBF, 0x41}), U"\uFEFFA", "the mark stays"},
      {E::Utf8, B({0xE3, 0x81}), U"\uFFFD", ""},
      {E::Utf8, B({0xF0, 0x9F, 0x98, 0x41}), U"\uFFFDA", ""},
      {E::Utf8, B({0xED, 0xA0, 0x80}), U"\uFFFD\uFFFD\uFFFD", "no surrogates"},
      {E::Utf8, B({0xC0, 0xAF}), U"\uFFFD\uFFFD", ""},
      {E::Utf8, B({0xF4, 0x90, 0x80, 0x80}), U"\uFFFD\uFFFD\uFFFD\uFFFD", ""},
      {E::Cp949, B({0xEF, 0xBB, 0xBF, 0x41}), U"A", "UTF-8 mark"},
      {E::Cp949, B({0xEF, 0xBB}), U"\u7664", "two bytes are no mark"},
      {E::Cp1251, B({0xEF, 0xBB}), U"\u043F\u00BB", ""},
      {E::Gbk, B({0xFF, 0xFE, 0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE}), U"A\U0001F600", "UTF-16LE mark"},
      {E::Big5, B({0xFE, 0xFF, 0x00, 0x41, 0xD8}), U"A\uFFFD", "UTF-16BE mark, odd byte"},
      {E::Cp1251, B({0xFF, 0xFE, 0x00, 0xDC, 0x41, 0x00}), U"\uFFFDA", "lone trail surrogate"},
      {E::Cp1251, B({0xFE, 0xFF, 0xD8, 0x00, 0x00, 0x41}), U"\uFFFDA", "lone lead surrogate"},
      {E::Cp949, B({0x81, 0x20, 0x8E, 0xFF, 0x41}), U"\uFFFD \uFFFDA", "ASCII trail is read again"},
      {E::Gbk, B({0x81, 0x30, 0x81, 0x30}), U"\u0080", "four-byte form"},
      {E::Gbk, B({0x84, 0x31, 0xA4, 0x39}), U"\uFFFF", ""},
      {E::Gbk, B({0x90, 0x30, 0x81, 0x30}), U"\U00010000", ""},
      {E::Gbk, B({0xE3, 0x32, 0x9A, 0x35}), U"\U0010FFFF", ""},
      {E::Gbk, B({0xE3, 0x32, 0x9A, 0x36}), U"\uFFFD", "past U+10FFFF"},
      {E::Gbk, B({0x84, 0x31, 0xA5, 0x30}), U"\uFFFD", "gap of the four-byte space"},
      {E::Gbk, B({0x81, 0x35, 0xF4, 0x37}), U"\uE7C7", ""},
      {E::Gbk, B({0x81, 0x30, 0x20}), U"\uFFFD0 ", ""},
      {E::Gbk, B({0x81, 0x30, 0x81, 0x20}), U"\uFFFD0\uFFFD ", ""},
      {E::Gbk, B({0x81, 0x30, 0x81}), U"\uFFFD", "cut short"},
      {E::Gbk, B({0x80, 0xFF}), U"\u20AC\uFFFD", ""},
      {E::Big5, B({0x88, 0x62, 0x88, 0x64}), U"\u00CA\u0304\u00CA\u030C", ""},
      {E::Big5, B({0x87, 0x40}), U"\u43F0", ""},
      {E::Big5, B({0xA1, 0xFF, 0x41}), U"\uFFFDA", ""},
      {E::Big5, B({0xF9, 0xFE}), U"\uFFED", ""},
  };
  for (const Utf8Case& c : cases) {
    // The bytes go in as a ByteSpan, and hex() on both sides makes a mismatch print the exact
    // UTF-8 bytes.
    std::string got = decode_to_utf8(c.encoding, ByteSpan(c.bytes));
    EXPECT_EQ(hex(got), hex(U8(c.text))) << hex(std::string(c.bytes.begin(), c.bytes.end())) << c.note;
  }
}

// Characters that an encoding cannot represent become '?'. For Shift_JIS, duplicates encode to one
// chosen code: U+2252 becomes 81E0 and not NEC's 8790, and U+2170 becomes EEEF. Private-use glyph
// slots such as U+E000 have no code. For Big5, the HKSCS extension is never produced.
TEST(EncodeFromUtf8, CaseTable) {
  struct Case {
    E encoding;
    std::u32string text;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {E::ShiftJis, U"\u30FB", B({0x81, 0x45})},
      {E::ShiftJis, U"\uFF71", B({0xB1})},
      {E::ShiftJis, U"\u2252", B({0x81, 0xE0})},  // not the NEC duplicate 0x8790
      {E::ShiftJis, U"\u2170", B({0xEE, 0xEF})},  // lowest of its duplicates
      {E::ShiftJis, U"\U0001F600", B({'?'})},
      {E::ShiftJis, U"\uE000", B({'?'})},  // glyph slots have no code
      {E::ShiftJis, U"A\u3042\u2500", B({'A', 0x82, 0xA0, 0x84, 0x9F})},
      {E::Utf8, U"\u3042", B({0xE3, 0x81, 0x82})},
      {E::Cp949, U"\uAC00\uAC02\u20AC", B({0xB0, 0xA1, 0x81, 0x41, 0xA2, 0xE6})},
      {E::Cp949, U"\u00C0", B({'?'})},
      {E::Cp1251, U"A\u20AC\u0411\u00E9", B({'A', 0x88, 0xC1, '?'})},
      {E::Gbk, U"\u20AC\u4E02\u3000", B({0x80, 0x81, 0x40, 0xA1, 0xA1})},
      {E::Gbk, U"\uE5E5\u0080\U0001F600", B({'?', '?', '?'})},
      {E::Big5, U"\u4E00", B({0xA4, 0x40})},
      {E::Big5, U"\u43F0", B({'?'})},  // never encoded to the HKSCS extension
      {E::Big5, U"\u2550\u5341\u4E00", B({0xF9, 0xF9, 0xA4, 0x51, 0xA4, 0x40})},  // last code
  };
  for (const Case& c : cases) {
    // Each row's text is first turned into UTF-8 with U8, because encode_from_utf8 takes UTF-8
    // input; the encoding is printed as its integer value.
    std::string got = encode_from_utf8(U8(c.text), c.encoding);
    EXPECT_EQ(hex(got), hex(std::string(c.bytes.begin(), c.bytes.end())))
        << "encoding " << int(c.encoding) << " text " << hex(U8(c.text));
  }
  // Malformed UTF-8 input becomes "?" in the byte encodings, stays as is in UTF-8.
  EXPECT_EQ(encode_from_utf8("a\xFF" "b", E::ShiftJis), "a?b");
  // With UTF-8 as the target, the malformed byte passes through unchanged, while the byte
  // encodings above turn it into '?'.
  EXPECT_EQ(encode_from_utf8("a\xFF" "b", E::Utf8), "a\xFF" "b");
}

// Every character the encoders produce decodes back to itself.
TEST(EncodeFromUtf8, EveryEncodableCharacterRoundTrips) {
  // For every converter encoding, every value from 0x80 to 0x2FFFF that converter_encode_char
  // accepts must decode back to itself. The range goes past the BMP because Big5 holds characters
  // such as U+2910D. ASCII is left out.
  for (E e : {E::ShiftJis, E::Cp949, E::Cp1251, E::Gbk, E::Big5}) {
    size_t encodable = 0;
    for (uint32_t cp = 0x80; cp <= 0x2FFFF; ++cp) {
      if (!is_scalar_value(cp)) continue;
      auto bytes = converter_encode_char(e, cp);
      // An empty result means the encoding has no code for cp; it is skipped and not counted.
      if (!bytes) continue;
      ++encodable;
      std::string back = decode_to_utf8(e, *bytes);
      std::string want;
      append_utf8(want, cp);
      ASSERT_EQ(hex(back), hex(want)) << "encoding " << int(e) << " U+" << std::hex << cp;
    }
    // Cp1251 is a single-byte encoding and clears only the lower bar of 100 characters; the
    // multi-byte encodings must each encode more than 7000.
    EXPECT_GT(encodable, e == E::Cp1251 ? 100u : 7000u) << int(e);
  }
}

// Eight threads call build_sjis_reverse_table at the same time. All eight must receive the same
// address, which shows that they share one table.
TEST(SjisReverseTable, LowestCodeWinsAndBuiltOnce) {
  std::vector<const SjisReverseTable*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &build_sjis_reverse_table(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  const SjisReverseTable& rev = *seen[0];
  EXPECT_EQ(rev[0x30FB], 0x8145);
  EXPECT_EQ(rev[0x2252], 0x81E0);
  // ASCII is decoded without the two-byte table, so its entries stay 0, and 0 also serves as "no
  // code".
  EXPECT_EQ(rev[0x0041], 0);  // single bytes are not in the table
  // Each entry is the lowest two-byte code that decodes to it; codes holding
  // the unmapped marker are not entered.
  std::vector<uint16_t> lowest(65536, 0);
  // Builds the reverse map by brute force. Codes are scanned upward and only the first hit is
  // kept, so the kept code is the lowest one. Trails below 0x40 and the single-byte katakana leads
  // A0..DF are skipped.
  for (uint32_t code = 0x8040; code <= 0xFFFF; ++code) {
    uint8_t lead = uint8_t(code >> 8), trail = uint8_t(code);
    if (trail < 0x40 || (lead >= 0xA0 && lead <= 0xDF)) continue;
    uint16_t cp = sjis_table_lookup(lead, trail);
    // 0x30FB is what unmapped codes decode to, so only 8145, its real code, may enter it;
    // otherwise every gap would compete for that slot.
    if (cp == 0x30FB && code != 0x8145) continue;
    if (lowest[cp] == 0) lowest[cp] = uint16_t(code);
  }
  size_t entries = 0;
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    // ASSERT stops at the first code point that differs. entries counts the code points that have
    // any code.
    ASSERT_EQ(rev[cp], lowest[cp]) << "U+" << std::hex << cp;
    entries += rev[cp] != 0;
  }
  EXPECT_GT(entries, 7000u);
}

// Matching ignores ASCII case and trims surrounding spaces, including U+3000, U+00A0, tabs and
// newlines. Each accepted name must produce no warning.
TEST(ParseEncodingName, AcceptedNames) {
  const std::pair<const char*, E> names[] = {
      {"sjis", E::ShiftJis},        {"shift_jis", E::ShiftJis},    {"shift-jis", E::ShiftJis},
      {"cp932", E::ShiftJis},       {"utf8", E::Utf8},             {"utf-8", E::Utf8},
      {"utf_8", E::Utf8},           {"uhc", E::Cp949},             {"cp949", E::Cp949},
      {"euckr", E::Cp949},          {"euc-kr", E::Cp949},          {"euc_kr", E::Cp949},
      {"korean", E::Cp949},         {"ks_c_5601-1987", E::Cp949},  {"cp1251", E::Cp1251},
      {"win1251", E::Cp1251},       {"windows1251", E::Cp1251},    {"windows-1251", E::Cp1251},
      {"russian", E::Cp1251},       {"cyrillic", E::Cp1251},       {"gbk", E::Gbk},
      {"cp936", E::Gbk},            {"gb2312", E::Gbk},            {"gb18030", E::Gbk},
      {"big5", E::Big5},            {"cp950", E::Big5},            {"  Shift-JIS ", E::ShiftJis},
      {"UTF-8", E::Utf8},           {"\u3000Big5\u00A0\t", E::Big5}, {"KS_C_5601-1987\n", E::Cp949},
  };
  for (auto& [name, e] : names) {
    ParsedEncodingName p = parse_encoding_name(name);
    EXPECT_EQ(p.encoding, e) << name;
    EXPECT_FALSE(p.warning.has_value()) << name;
  }
}

// An unknown name falls back to ShiftJis, and the warning quotes the name untrimmed, as the caller
// gave it. A byte-order mark is not trimmed as a space, and non-ASCII letters are not folded to
// ASCII.
TEST(ParseEncodingName, UnknownNameWarnsWithTheTextAsGiven) {
  const std::pair<const char*, const char*> cases[] = {
      {"latin1", "Unrecognized encoding: \"latin1\""},
      {" koi8 ", "Unrecognized encoding: \" koi8 \""},
      {"", "Unrecognized encoding: \"\""},
      {"\xEF\xBB\xBFutf-8", "Unrecognized encoding: \"\xEF\xBB\xBFutf-8\""},  // a mark is no space
      {"utf-\xC5\xBF", "Unrecognized encoding: \"utf-\xC5\xBF\""},  // no Unicode case folding
  };
  for (auto& [name, warning] : cases) {
    ParsedEncodingName p = parse_encoding_name(name);
    EXPECT_EQ(p.encoding, E::ShiftJis) << name;
    ASSERT_TRUE(p.warning.has_value()) << name;
    EXPECT_EQ(*p.warning, warning);
  }
}

// A truncated multi-byte sequence at the end counts as one character. For example, Big5 A4 40 A4
// counts 2 and UTF-8 'a' E3 counts 2. Empty input counts 0.
TEST(CountChars, CaseTable) {
  struct Case {
    E encoding;
    std::vector<uint8_t> bytes;
    size_t count;
  };
  const Case cases[] = {
      {E::Utf8, B({'a', 0xE3}), 2},
      {E::Utf8, B({0xE3, 0x81, 0x82, 'b'}), 2},
      {E::Utf8, B({0x80, 0xBF}), 2},
      {E::Utf8, B({0xF8, 0x80, 0x80, 0x80, 0x80}), 2},
      {E::ShiftJis, B({0x82, 0xA0, 'A'}), 2},
      {E::ShiftJis, B({0xB1, 0x81}), 2},
      {E::ShiftJis, B({0x80, 0x41}), 2},
      {E::Cp1251, B({0xC0, 0xC1, 0x81}), 3},
      {E::Gbk, B({0x81, 0x40, 'A'}), 2},
      {E::Gbk, B({0x80, 0xFF, 0x81}), 3},
      {E::Big5, B({0xA4, 0x40, 0xA4}), 2},
      {E::Cp949, B({}), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(count_chars(c.encoding, c.bytes), c.count)
        << int(c.encoding) << " " << hex(std::string(c.bytes.begin(), c.bytes.end()));
}

// Random and truncated input: every decoder stays inside the buffer (the
// sanitizer build checks that), always moves forward, yields only Unicode
// scalar values and valid UTF-8 text.
TEST(MalformedInput, RandomBytesStayInBoundsAndYieldScalarValues) {
  // A fixed seed makes a failing round reproducible.
  std::mt19937 rng(12345);
  for (E e : {E::ShiftJis, E::Utf8, E::Cp949, E::Cp1251, E::Gbk, E::Big5}) {
    for (int round = 0; round < 3000; ++round) {
      // Buffers of 0 to 11 bytes. Roughly one byte in four is forced into 0x80..0xFF, so lead
      // bytes and truncated sequences turn up often.
      std::vector<uint8_t> buf(rng() % 12);
      for (auto& b : buf) b = uint8_t(rng() % 4 == 0 ? 0x80 + rng() % 0x80 : rng());
      ByteCursor cur{buf, 0};
      size_t steps = 0;
      while (cur.remaining() > 0) {
        size_t before = cur.pos;
        uint32_t cp = decode_char(e, cur);
        // Each call must consume at least one byte, stay within the buffer and return a value that
        // passes is_scalar_value; otherwise the loop could spin or read past the end.
        ASSERT_GT(cur.pos, before);
        ASSERT_LE(cur.pos, buf.size());
        ASSERT_TRUE(is_scalar_value(cp));
        ++steps;
      }
      // Outside UTF-8, count_chars must agree with the number of decode_char steps; UTF-8 is left
      // out of this comparison.
      if (e != E::Utf8) {
        EXPECT_EQ(steps, count_chars(e, buf));
      }
      std::string text = decode_to_utf8(e, ByteSpan(buf));
      ASSERT_TRUE(valid_utf8(text)) << int(e);
      std::u32string wide = converter_decode(e, buf);
      for (char32_t c : wide) ASSERT_TRUE(is_scalar_value(c));
      // The random bytes are passed as "UTF-8" to encode_from_utf8 so that malformed input reaches
      // the encoder; only absence of a crash is checked.
      std::string back = encode_from_utf8(std::string(buf.begin(), buf.end()), e);
      (void)back;
    }
  }
}

TEST(Helpers, TrimUnicodeSpace) {
  // Trims ASCII spaces and Unicode spaces such as U+3000 and U+2003. It leaves a byte-order mark
  // in place and keeps an invalid byte such as 0xFF while still trimming the space after it; text
  // made only of spaces becomes empty.
  EXPECT_EQ(trim_unicode_space(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_unicode_space("\u3000x\u2003"), "x");
  EXPECT_EQ(trim_unicode_space("\xEF\xBB\xBF x"), "\xEF\xBB\xBF x");
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_unicode_space("x\xFF "), "x\xFF");
}

}  // namespace
