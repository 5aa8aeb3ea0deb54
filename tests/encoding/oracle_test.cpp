// Walks whole code spaces against independent decoders run as subprocesses:
// Node's built-in TextDecoder for the converter encodings and Python's cp932
// codec for the Shift_JIS table. Skips (with a message) where the tool is absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_paths.h"

using namespace tessel3;

namespace {

bool have_tool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Every one-byte and every two-byte sequence.
std::vector<std::vector<uint8_t>> all_short_sequences() {
  std::vector<std::vector<uint8_t>> seqs;
  seqs.reserve(256 + 65536);
  for (int a = 0; a < 256; ++a) seqs.push_back({uint8_t(a)});
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) seqs.push_back({uint8_t(a), uint8_t(b)});
  return seqs;
}

// Sentinel for "the oracle rejected the sequence".
const std::u32string kRejected = U"\xFFFFFFFF";

// Runs `command_prefix IN OUT` over the sequences and reads the decodes back.
std::vector<std::u32string> run_decoder(const std::string& command_prefix,
                                        const std::vector<std::vector<uint8_t>>& seqs) {
  fixtures::TempDir dir;
  std::vector<uint8_t> in;
  for (auto& s : seqs) {
    in.push_back(uint8_t(s.size()));
    in.insert(in.end(), s.begin(), s.end());
  }
  std::string in_path = dir.write("in.bin", in);
  std::string out_path = dir.join("out.bin");
  std::string cmd = command_prefix + " \"" + in_path + "\" \"" + out_path + "\"";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<uint8_t> out = slurp(out_path);
  std::vector<std::u32string> result;
  size_t i = 0;
  while (i + 2 <= out.size()) {
    size_t n = out[i] | (out[i + 1] << 8);
    i += 2;
    if (n == 0xFFFF) {
      result.push_back(kRejected);
      continue;
    }
    std::u32string s;
    for (size_t k = 0; k < n && i + 4 <= out.size(); ++k, i += 4)
      s.push_back(char32_t(out[i] | (out[i + 1] << 8) | (out[i + 2] << 16) | (uint32_t(out[i + 3]) << 24)));
    result.push_back(std::move(s));
  }
  return result;
}

std::vector<std::u32string> node_decode(const std::string& label,
                                        const std::vector<std::vector<uint8_t>>& seqs) {
  return run_decoder(std::string("node \"") + TESSEL_SOURCE_DIR + "/tests/encoding/node_decode.js\" " + label, seqs);
}

std::vector<std::u32string> python_decode(const std::string& codec,
                                          const std::vector<std::vector<uint8_t>>& seqs) {
  return run_decoder(std::string("python3 \"") + TESSEL_SOURCE_DIR + "/tests/encoding/python_decode.py\" " + codec, seqs);
}

std::string hex_seq(const std::vector<uint8_t>& s) {
  std::string r;
  char buf[8];
  for (uint8_t b : s) {
    snprintf(buf, sizeof buf, "%02X ", b);
    r += buf;
  }
  return r;
}

std::string hex_cps(const std::u32string& s) {
  std::string r;
  char buf[16];
  for (char32_t c : s) {
    snprintf(buf, sizeof buf, "U+%04X ", unsigned(c));
    r += buf;
  }
  return r;
}

bool has_replacement(const std::u32string& s) { return s.find(U'\uFFFD') != std::u32string::npos; }

// Node's TextDecoder for these labels is backed by ICU converters, which
// depart from the Encoding Standard in a few well-understood ways. A mismatch
// is accepted only when it is one of these; every other sequence must agree.
// (The characters themselves are checked against Python's codecs below.)
const char* known_node_departure(TextEncoding e, const std::vector<uint8_t>& seq,
                                 const std::u32string& ours, const std::u32string& node) {
  for (char32_t c : node) {
    if (c >= 0x80 && c <= 0x9F) return "node gives a C1 control";
    if (c >= 0xE000 && c <= 0xF8FF) return "node gives a private-use character";
  }
  if (seq.size() == 2 && !ours.empty() && !has_replacement(ours) && !node.empty() && node[0] == 0xFFFD)
    return "node lacks a mapping of the standard's index";
  if (seq.size() == 2 && seq[1] >= 0x80 && ours == U"\uFFFD" && node == U"\uFFFD\uFFFD")
    return "node reports an invalid non-ASCII trail byte as a second error";
  if (e == TextEncoding::Gbk && seq.size() == 2 && seq[0] >= 0x81 && seq[0] <= 0xFE && seq[1] >= '0' &&
      seq[1] <= '9' && ours == U"\uFFFD" && node == std::u32string{0xFFFD, char32_t(seq[1])})
    return "four-byte form cut short: the standard reports one error for both bytes";
  if (e == TextEncoding::Big5 && seq == std::vector<uint8_t>{0xF9, 0xFE} && ours == U"\uFFED" &&
      node == U"\u2593")
    return "Big5 F9FE";
  return nullptr;
}

struct NodeCase {
  const char* label;
  TextEncoding encoding;
};

class NodeOracle : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeOracle, EveryShortSequenceAgreesWithTextDecoder) {
  if (!have_tool("node")) GTEST_SKIP() << "node is not installed; oracle comparison skipped";
  const NodeCase& c = GetParam();
  auto seqs = all_short_sequences();
  auto expected = node_decode(c.label, seqs);
  ASSERT_EQ(expected.size(), seqs.size()) << "node produced no usable output";
  size_t mismatches = 0, departures = 0;
  for (size_t i = 0; i < seqs.size(); ++i) {
    std::u32string got = converter_decode(c.encoding, seqs[i]);
    if (got != expected[i]) {
      if (known_node_departure(c.encoding, seqs[i], got, expected[i])) {
        ++departures;
        continue;
      }
      if (++mismatches <= 20)
        ADD_FAILURE() << c.label << " " << hex_seq(seqs[i]) << ": ours " << hex_cps(got) << " node "
                      << hex_cps(expected[i]);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  if (c.encoding == TextEncoding::Cp1251) {
    EXPECT_EQ(departures, 0u);
  }
  std::printf("%s: %zu sequences, %zu known departures of node's decoder\n", c.label, seqs.size(),
              departures);
}

INSTANTIATE_TEST_SUITE_P(Converters, NodeOracle,
                         ::testing::Values(NodeCase{"windows-1251", TextEncoding::Cp1251},
                                           NodeCase{"euc-kr", TextEncoding::Cp949},
                                           NodeCase{"gbk", TextEncoding::Gbk},
                                           NodeCase{"big5", TextEncoding::Big5}),
                         [](const auto& info) {
                           std::string n = info.param.label;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// The characters of every valid two-byte sequence against Python's codecs:
// cp949 for EUC-KR (the same mapping), gb18030 for GBK (the standard keeps
// A3A0 -> U+3000 and A8BC -> U+1E3F), big5hkscs for Big5 (where the standard
// follows code page 950 for eleven symbols, and where Python's table predates
// the newest HKSCS additions and rejects them).
TEST(PythonOracle, ValidPairsMatchPythonCodecs) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed; oracle comparison skipped";
  std::vector<std::vector<uint8_t>> pairs;
  for (int a = 0x81; a <= 0xFE; ++a)
    for (int b = 0x30; b <= 0xFE; ++b) pairs.push_back({uint8_t(a), uint8_t(b)});
  struct Case {
    TextEncoding e;
    const char* codec;
  };
  for (Case c : {Case{TextEncoding::Cp949, "cp949"}, Case{TextEncoding::Gbk, "gb18030"},
                 Case{TextEncoding::Big5, "big5hkscs"}}) {
    auto expected = python_decode(c.codec, pairs);
    auto cp950 = c.e == TextEncoding::Big5 ? python_decode("cp950", pairs) : expected;
    ASSERT_EQ(expected.size(), pairs.size()) << c.codec;
    ASSERT_EQ(cp950.size(), pairs.size());
    size_t compared = 0, bad = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
      std::u32string got = converter_decode(c.e, pairs[i]);
      if (got.empty() || has_replacement(got) || (pairs[i][1] < 0x40)) continue;
      ++compared;
      if (got == expected[i]) continue;
      uint16_t code = uint16_t(pairs[i][0] << 8 | pairs[i][1]);
      if (c.e == TextEncoding::Gbk && ((code == 0xA3A0 && got == U"\u3000") ||
                                       (code == 0xA8BC && got == U"\u1E3F")))
        continue;
      if (c.e == TextEncoding::Big5 && (expected[i] == kRejected || got == cp950[i])) continue;
      if (++bad <= 20)
        ADD_FAILURE() << c.codec << " " << hex_seq(pairs[i]) << ": ours " << hex_cps(got) << " python "
                      << hex_cps(expected[i]);
    }
    EXPECT_EQ(bad, 0u) << c.codec;
    EXPECT_GT(compared, 10000u) << c.codec;
  }
}

// The Shift_JIS table against code page 932, except where the engine departs
// on purpose: the user-defined area (lead bytes F0..F9) is unmapped and
// 86A2..86ED are box-drawing characters.
TEST(PythonOracle, ShiftJisTableMatchesCp932) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed; oracle comparison skipped";
  std::vector<std::vector<uint8_t>> pairs;
  for (int a = 0x81; a <= 0xFC; ++a) {
    if (a >= 0xA0 && a <= 0xDF) continue;
    for (int b = 0x40; b <= 0xFF; ++b) pairs.push_back({uint8_t(a), uint8_t(b)});
  }
  auto expected = python_decode("cp932", pairs);
  ASSERT_EQ(expected.size(), pairs.size());
  size_t bad = 0, mapped = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const uint16_t code = uint16_t(pairs[i][0] << 8 | pairs[i][1]);
    char32_t want;
    if (pairs[i][0] >= 0xF0 && pairs[i][0] <= 0xF9) want = 0x30FB;
    else if (code >= 0x86A2 && code <= 0x86ED) want = 0x2500 + (code - 0x86A2);
    else if (expected[i] == kRejected || expected[i].size() != 1) want = 0x30FB;
    else want = expected[i][0];
    if (want != 0x30FB) ++mapped;
    // The whole-string decoder reads the table directly...
    std::string utf8 = decode_to_utf8(TextEncoding::ShiftJis, pairs[i]);
    std::string want_utf8;
    append_utf8(want_utf8, want);
    // ...while decode_char maps the games' glyph rows to private use first.
    ByteCursor cur{pairs[i], 0};
    uint32_t ch = decode_char(TextEncoding::ShiftJis, cur);
    bool glyph_row = (code >= 0xEB9F && code <= 0xEBFC) || (code >= 0xEC40 && code <= 0xEC9E && code != 0xEC7F);
    uint32_t want_char = glyph_row ? ch : uint32_t(want);
    if (utf8 != want_utf8 || ch != want_char || cur.pos != 2) {
      if (++bad <= 20)
        ADD_FAILURE() << "cp932 " << hex_seq(pairs[i]) << ": table " << hex_cps(std::u32string(1, ch))
                      << " want " << hex_cps(std::u32string(1, want));
    }
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_GT(mapped, 7000u);
}

// The committed Shift_JIS table is exactly what its generator writes.
TEST(GeneratedTables, ShiftJisSourceMatchesItsGenerator) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed; generator check skipped";
  fixtures::TempDir dir;
  std::string out = dir.join("sjis.cpp");
  std::string cmd = std::string("python3 \"") + TESSEL_SOURCE_DIR + "/tools/gen_sjis_encoding_table.py\" \"" + out + "\" >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint8_t> fresh = slurp(out);
  std::vector<uint8_t> committed = slurp(std::string(TESSEL_SOURCE_DIR) + "/src/core/encoding_tables_sjis.cpp");
  EXPECT_FALSE(fresh.empty());
  EXPECT_TRUE(fresh == committed) << "run tools/gen_sjis_encoding_table.py";
}

// The generated sources stay small enough to keep in the tree.
TEST(GeneratedTables, SourcesStayCompact) {
  size_t total = 0;
  for (const char* name : {"encoding_tables_sjis.cpp", "encoding_tables_whatwg.cpp"}) {
    size_t n = slurp((std::string(TESSEL_SOURCE_DIR) + "/src/core/") + name).size();
    EXPECT_GT(n, 0u) << name;
    total += n;
  }
  EXPECT_LT(total, size_t(2) << 20);
}

}  // namespace
