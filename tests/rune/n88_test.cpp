// N88-BASIC PLAY music: file validation and search, the item and line
// readers, the MML reader byte for byte, the conversion's layout, and the
// converted pieces played by the FM player (pitch and onsets).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "core/rune/n88mus.h"
#include "fixtures/audio_measure.h"
#include "fixtures/early_music.h"
#include "fixtures/temp_dir.h"
#include "fm/rune_opna.h"

namespace {

using namespace tessel3;
using fixtures::N88File;
using fixtures::N88Piece;
using Vec = std::vector<uint8_t>;

// Little-endian 16-bit read; at + 1 must lie inside b.
uint16_t word(const Vec& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// Keeps the output next to the instrument list the channel state points at; the list starts with
// entry (0, 21), which the default voice and volume reuse.
struct Played {
  Vec out;
  std::vector<InstrumentEntry> instruments{{0, 21}};
};

// One MML text on a fresh channel state, pending note written.
Played play(std::string_view text, bool fm = true, bool first = true) {
  Played p;
  MmlState st;
  st.fm = fm;
  st.first = first;
  st.instruments = &p.instruments;
  // The reader holds the last note back so & and ^ can still extend it; n88_emit_note writes it
  // out, which is why c4&c4 comes out as one note of 96 ticks.
  n88_parse_play(st, text);
  n88_emit_note(st);
  p.out = std::move(st.out);
  return p;
}

// Lengths are ticks with a whole note of 192: quarter 48 (0x30), eighth 24, dotted quarter 72.
// Fifths alternate 38 and 39 so five of them still sum to 192. A note byte is its semitone plus
// one (c 0x01, d 0x03, e 0x05, b 0x0C), and 0x00 is a rest.
TEST(N88Mml, TextsGiveTheirBytes) {
  struct Case {
    const char* text;
    bool fm, first;
    Vec out;
  };
  const Vec head = {0xF0, 0x03, 0xF2, 0x07, 0xF5, 0x00};  // octave 4, gate 8, voice entry 0
  // Puts the state bytes that the first note writes on an FM channel before the expected notes.
  auto with_head = [&](Vec tail) {
    Vec v = head;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  // Octaves clamp to 0..7 as written (o8>c stays at 7, o1<c at 0), and b+ and c- cross into the
  // next and previous octave. n60 is o5 c and n0 a rest. A non-FM channel writes F9 with a volume
  // value where an FM channel selects a voice entry, a channel that is not first writes no tempo,
  // and commands such as mb, s3 or y1,2 add no bytes.
  const std::vector<Case> cases = {
      {"t120 o4 l8 cde", true, true, [&] {
         Vec v = {0xF4, 0x6D};
         Vec rest = with_head({0x01, 0x18, 0x03, 0x18, 0x05, 0x18});
         v.insert(v.end(), rest.begin(), rest.end());
         return v;
       }()},
      {"c4&c4", true, true, with_head({0x01, 96})},
      {"c4^4", true, true, with_head({0x01, 96})},
      {"c4&d+4", true, true, with_head({0x01, 96})},
      {"c3c3c3", true, true, with_head({0x01, 64, 0x01, 64, 0x01, 64})},
      {"c5c5c5c5c5", true, true, with_head({0x01, 38, 0x01, 39, 0x01, 38, 0x01, 39, 0x01, 38})},
      {"c4.", true, true, with_head({0x01, 72})},
      {"l4.c", true, true, with_head({0x01, 72})},
      {"c1^1^1", true, true, with_head({0x0E, 0x40, 0x02})},
      {"o8>c", true, true, {0xF0, 0x07, 0xF2, 0x07, 0xF5, 0x00, 0x01, 0x30}},
      {"o1<c", true, true, {0xF0, 0x00, 0xF2, 0x07, 0xF5, 0x00, 0x01, 0x30}},
      {"b+", true, true, {0xF0, 0x04, 0xF2, 0x07, 0xF5, 0x00, 0x01, 0x30}},
      {"c-", true, true, {0xF0, 0x02, 0xF2, 0x07, 0xF5, 0x00, 0x0C, 0x30}},
      {"O5 C", true, true, {0xF0, 0x04, 0xF2, 0x07, 0xF5, 0x00, 0x01, 0x30}},
      {"r4", true, true, {0x00, 0x30}},
      {"^4", true, true, {0x00, 0x30}},
      {"n60", true, true, {0xF0, 0x04, 0xF2, 0x07, 0xF5, 0x00, 0x01, 0x30}},
      {"n0", true, true, {0x00, 0x30}},
      {"q4c", true, true, {0xF0, 0x03, 0xF2, 0x03, 0xF5, 0x00, 0x01, 0x30}},
      {"v15c", false, false, {0xF0, 0x03, 0xF2, 0x07, 0xF9, 0x7C, 0x01, 0x30}},
      {"@v85c", false, false, {0xF0, 0x03, 0xF2, 0x07, 0xF9, 0x04, 0x01, 0x30}},
      {"@v106c", false, false, {0xF0, 0x03, 0xF2, 0x07, 0xF9, 0x3C, 0x01, 0x30}},
      {"t120c", true, false, with_head({0x01, 0x30})},
      {"t255", true, true, {0xF4, 232}},
      {"t10", true, true, {0xF4, 29}},
      {"mb mf m5 s3 y1,2 @e5 @99 c", true, true, with_head({0x01, 0x30})},
      {"cc", true, true, with_head({0x01, 0x30, 0x01, 0x30})},
  };
  for (const Case& c : cases) EXPECT_EQ(play(c.text, c.fm, c.first).out, c.out) << c.text;
}

// Equal voice and volume pairs share an entry: v8 with voice 0 reuses entry 0 (attenuation 21),
// v15 adds (0, 0) as entry 1, @3 under v15 adds (3, 0), and v8 @0 returns to entry 0.
TEST(N88Mml, InstrumentEntriesFollowVoiceAndVolume) {
  Played p = play("v8c v15c @3 c v8 @0 c");
  EXPECT_EQ(p.instruments, (std::vector<InstrumentEntry>{{0, 21}, {0, 0}, {3, 0}}));
  const Vec expected = {0xF0, 0x03, 0xF2, 0x07, 0xF5, 0x00, 0x01, 0x30, 0xF5, 0x01, 0x01, 0x30,
                        0xF5, 0x02, 0x01, 0x30, 0xF5, 0x00, 0x01, 0x30};
  EXPECT_EQ(p.out, expected);

  // A full list gives the nearest attenuation of the same voice.
  MmlState st;
  std::vector<InstrumentEntry> list;
  for (uint32_t i = 0; i < 255; ++i) list.emplace_back(i < 200 ? 100 + i : 5, i < 200 ? 0 : i);
  st.instruments = &list;
  st.fm = true;
  n88_parse_play(st, "@5 v13 c");  // attenuation 6: entries (5, 200..254), nearest 200 at index 200
  n88_emit_note(st);
  EXPECT_EQ(list.size(), 255u);
  EXPECT_EQ(st.out[5], 200);
}

// Items skip leading blanks, keep commas inside quotes, end at a comma or CR LF and drop trailing
// blanks; an unclosed quote ends at CR, and 0x1A ends the text. Lines end at CR, a lone LF is
// passed over, a blank line reads as an empty string, and a NUL ends the text, so ghi is never
// reached.
TEST(N88Readers, ItemsAndLines) {
  const std::string text = "  \"ab,c\" , 12  ,x\r\n\"open\rrest\x1A";
  const Vec b(text.begin(), text.end());
  size_t pos = 0;
  EXPECT_EQ(n88_read_item(b, pos), "ab,c");
  EXPECT_EQ(n88_read_item(b, pos), "12");
  EXPECT_EQ(n88_read_item(b, pos), "x");
  EXPECT_EQ(n88_read_item(b, pos), "open");
  EXPECT_EQ(n88_read_item(b, pos), "rest");
  EXPECT_EQ(n88_read_item(b, pos), std::nullopt);

  const std::string lines = "\nabc\r\n\r\ndef\x00ghi";
  const Vec l(lines.begin(), lines.end());
  pos = 0;
  EXPECT_EQ(n88_read_line(l, pos), "abc");
  EXPECT_EQ(n88_read_line(l, pos), "");
  EXPECT_EQ(n88_read_line(l, pos), "def");
  EXPECT_EQ(n88_read_line(l, pos), std::nullopt);
  pos = l.size();
  EXPECT_EQ(n88_read_line(l, pos), std::nullopt);
}

N88Piece simple_piece(std::string line = "o4l4c") {
  N88Piece p;
  p.lines[0] = {std::move(line)};
  return p;
}

// A file needs at least 512 bytes, at most kN88MaxFileSize, and a usable sector table in its first
// 256 bytes. A bare table passes once [eomml] appears, in the byte-record form; [eomac] alone does
// not. A table byte of 1, or one pointing past the end, fails.
TEST(N88File, Validation) {
  N88File f;
  f.pieces = {simple_piece()};
  const Vec good = fixtures::build_n88_file(f);
  ASSERT_TRUE(validate_n88_music(good));
  EXPECT_FALSE(validate_n88_music(good)->byte_records);
  EXPECT_EQ(validate_n88_music(good)->base, 0);

  EXPECT_FALSE(validate_n88_music(Vec(good.begin(), good.begin() + 511)));
  Vec no_form(512, 0);
  no_form[2] = 2;
  const std::string mac = "[eomac]";
  std::copy(mac.begin(), mac.end(), no_form.begin() + 300);
  EXPECT_FALSE(validate_n88_music(no_form));
  const std::string mml = "[eomml]";
  std::copy(mml.begin(), mml.end(), no_form.begin() + 400);
  ASSERT_TRUE(validate_n88_music(no_form));
  EXPECT_TRUE(validate_n88_music(no_form)->byte_records);

  Vec sector_one = good;
  sector_one[100] = 1;
  EXPECT_FALSE(validate_n88_music(sector_one));
  Vec past_end = good;
  past_end[100] = 0x40;
  EXPECT_FALSE(validate_n88_music(past_end));
  Vec empty_table = good;
  std::fill(empty_table.begin(), empty_table.begin() + 256, 0);
  EXPECT_FALSE(validate_n88_music(empty_table));
  Vec huge = good;
  huge.resize(kN88MaxFileSize + 1, 0);
  EXPECT_FALSE(validate_n88_music(huge));
}

// Track numbers start at 1; 0 and numbers past the last piece fail. A file stored with base 1
// reports it but maps the same track numbers to the same pieces.
TEST(N88File, TrackNumbersAndBase) {
  N88File f;
  f.pieces = {simple_piece("c"), simple_piece("d")};
  auto m = validate_n88_music(fixtures::build_n88_file(f));
  ASSERT_TRUE(m);
  EXPECT_FALSE(parse_n88_music(*m, 0));
  EXPECT_EQ(parse_n88_music(*m, 1)->lines[0], std::vector<std::string>{"c"});
  EXPECT_EQ(parse_n88_music(*m, 2)->lines[0], std::vector<std::string>{"d"});
  EXPECT_FALSE(parse_n88_music(*m, 3));
  EXPECT_FALSE(parse_n88_music(*m, 200));

  f.base1 = true;
  auto b = validate_n88_music(fixtures::build_n88_file(f));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->base, 1);
  EXPECT_EQ(parse_n88_music(*b, 1)->lines[0], std::vector<std::string>{"c"});
  EXPECT_EQ(parse_n88_music(*b, 2)->lines[0], std::vector<std::string>{"d"});
}

// The same piece written as word records and as byte records reads back alike, including order
// rows, common text and a channel without lines.
TEST(N88File, BothFormsReadTheSamePiece) {
  N88Piece p;
  p.order = {{0, 0, 0, 0, 0, 0}, {1, 0, 2, 0, 0, 0}};
  p.common = "t150";
  p.lines[0] = {"o4l8c", "d"};
  p.lines[2] = {"e", "f", "g"};
  p.lines[3] = {"v12a"};
  for (bool records : {false, true}) {
    N88File f;
    f.pieces = {p};
    f.byte_records = records;
    auto m = validate_n88_music(fixtures::build_n88_file(f));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->byte_records, records);
    auto t = parse_n88_music(*m, 1);
    ASSERT_TRUE(t) << records;
    EXPECT_EQ(t->order.size(), 2u);
    EXPECT_EQ(t->order[1][2], 2u);
    EXPECT_EQ(t->common, "t150");
    EXPECT_EQ(t->lines[0], p.lines[0]);
    EXPECT_EQ(t->lines[2], p.lines[2]);
    EXPECT_EQ(t->lines[3], p.lines[3]);
    EXPECT_TRUE(t->lines[1].empty());
  }
}

// A channel may hold 1,024 lines but not 1,025, and 1,025 order records fail; validation still
// passes, only reading the piece fails.
TEST(N88File, DamagedPiecesFail) {
  // 1,025 order records, and a channel of 1,025 lines.
  N88Piece long_order = simple_piece();
  long_order.order.assign(1025, {0, 0, 0, 0, 0, 0});
  N88Piece many_lines = simple_piece();
  many_lines.lines[1].assign(1025, "c");
  N88Piece most_lines = simple_piece();
  most_lines.lines[1].assign(1024, "c");
  for (bool records : {false, true}) {
    for (const auto& [piece, ok] : std::vector<std::pair<N88Piece, bool>>{
             {long_order, false}, {many_lines, false}, {most_lines, true}}) {
      N88File f;
      f.pieces = {piece};
      f.byte_records = records;
      auto m = validate_n88_music(fixtures::build_n88_file(f));
      ASSERT_TRUE(m);
      EXPECT_EQ(parse_n88_music(*m, 1).has_value(), ok) << records;
    }
  }
  // A byte-record order that runs off the end of the file.
  Vec cut(768, 1);
  std::fill(cut.begin(), cut.begin() + 256, 0);
  cut[2] = 2;
  const std::string mml = "[eomml]";
  std::copy(mml.begin(), mml.end(), cut.begin() + 700);
  auto m = validate_n88_music(cut);
  ASSERT_TRUE(m);
  EXPECT_FALSE(parse_n88_music(*m, 1));
}

// Word 0 is 40, word 4 + 4 x channel points at a channel's block (0 when it has no lines), and
// voices take 43 bytes per instrument entry after the 40-byte header. A block opens with three
// words, the first two pointing at pattern A (order row 0) and pattern B (the later rows); each
// pattern ends with 0xFF.
TEST(N88Convert, LayoutPatternsAndOrder) {
  N88Track t;
  t.order = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 5, 0, 0}, {2, 0, 0, 7, 0, 0}};
  t.lines[0] = {"t120 o4 l8 cde", "f", "g"};
  t.lines[3] = {"v15c"};
  auto conv = convert_n88_music(t);
  ASSERT_TRUE(conv);
  const Vec& m = conv->music;
  EXPECT_EQ(word(m, 0), 40);
  EXPECT_EQ(word(m, 2), 0x0100);
  const size_t voices = 40 + 43 * 1;  // one instrument entry (0, 21)
  EXPECT_EQ(word(m, 4), voices);
  EXPECT_EQ(word(m, 8), 0);  // channels without lines are left out
  const size_t p0 = voices;
  const Vec a0 = {0xF4, 0x6D, 0xF4, 0x6D, 0xF0, 0x03, 0xF2, 0x07, 0xF5, 0x00, 0x01, 0x18, 0x03, 0x18, 0x05, 0x18, 0xFF};
  EXPECT_EQ(word(m, p0), p0 + 6);
  EXPECT_EQ(word(m, p0 + 2), p0 + 6 + a0.size());
  EXPECT_EQ(word(m, p0 + 4), 0xFF01);
  EXPECT_EQ(Vec(m.begin() + long(p0 + 6), m.begin() + long(p0 + 6 + a0.size())), a0);
  // Pattern B states octave, gate and voice again.
  const Vec b0 = {0xF0, 0x03, 0xF2, 0x07, 0xF5, 0x00, 0x06, 0x18, 0x08, 0x18, 0xFF};
  const size_t pb = p0 + 6 + a0.size();
  EXPECT_EQ(Vec(m.begin() + long(pb), m.begin() + long(pb + b0.size())), b0);
  // Channel 3: A plays line 0; B has no line in range, so it is a 192-tick rest.
  const size_t p3 = word(m, 16);
  EXPECT_EQ(p3, pb + b0.size());
  const Vec a3 = {0xF0, 0x03, 0xF2, 0x07, 0xF9, 0x7C, 0x01, 0x30, 0xFF};
  EXPECT_EQ(Vec(m.begin() + long(p3 + 6), m.begin() + long(p3 + 6 + a3.size())), a3);
  EXPECT_EQ(Vec(m.begin() + long(p3 + 6 + a3.size()), m.end()), (Vec{0x00, 0xC0, 0xFF}));
  EXPECT_EQ(conv->instrument_map, build_instrument_map({{0, 21}}));
}

// Lines that only set tempo, volume, octave or length hold no note, so nothing is converted.
TEST(N88Convert, PiecesWithoutContentYieldNothing) {
  N88Track silent;
  silent.lines[0] = {"t120 v8"};
  silent.lines[1] = {"v8 o5 l4"};
  EXPECT_FALSE(convert_n88_music(silent));
  N88Track rest_only;
  rest_only.lines[4] = {"r4"};
  auto conv = convert_n88_music(rest_only);
  ASSERT_TRUE(conv);  // a rest with a length is content; channel 0 is kept too
  EXPECT_NE(word(conv->music, 4), 0);
  EXPECT_NE(word(conv->music, 20), 0);
}

// Each line is 6,000 notes of two bytes. Channels 0 and 1 together stay within the output limit; a
// line on channel 2 pushes the output over it, and the conversion returns nothing.
TEST(N88Convert, OversizedOutputIsRefused) {
  N88Track t;
  std::string line;
  for (int i = 0; i < 3000; ++i) line += "c64d64";  // two bytes per note
  t.order.assign(2, {0, 0, 0, 0, 0, 0});
  t.lines[0] = {line, line};
  t.lines[1] = {line};
  EXPECT_TRUE(convert_n88_music(t));
  t.lines[2] = {line};
  EXPECT_FALSE(convert_n88_music(t));
}

// A fixed head, then an 8-byte record per entry from byte 48 that starts with the entry's index;
// the whole page is 89 + 3 x 232 bytes.
TEST(N88Map, InstrumentMapPage) {
  const Vec map = build_instrument_map({{0, 21}, {4, 0}, {58, 0}, {59, 90}, {200, 0}});
  const Vec head = {0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 5, 1};
  EXPECT_EQ(Vec(map.begin(), map.begin() + 27), head);
  for (int s = 0; s < 3; ++s)
    EXPECT_EQ(Vec(map.begin() + 27 + 7 * s, map.begin() + 34 + 7 * s), (Vec{0, 16, 100, 40, 0, 76, 64}));
  auto rec = [&](size_t i) { return Vec(map.begin() + long(48 + 8 * i), map.begin() + long(56 + 8 * i)); };
  EXPECT_EQ(rec(0), (Vec{0, 0, 0, 51, 40, 0, 64, 64}));
  EXPECT_EQ(rec(1), (Vec{1, 0, 33, 127, 40, 0, 52, 64}));  // program 33: key offset 52
  EXPECT_EQ(rec(2), (Vec{2, 255, 0, 127, 40, 0, 64, 64}));
  EXPECT_EQ(rec(3), (Vec{3, 254, 0, 3, 40, 0, 64, 64}));  // 127 x 10^(-1.6875) = 2.61
  EXPECT_EQ(rec(4), (Vec{4, 0, 99, 127, 40, 0, 64, 64}));
  EXPECT_EQ(map[48 + 40], 232);
  EXPECT_EQ(Vec(map.begin() + 89, map.begin() + 92), (Vec{0, 0, 38}));
  EXPECT_EQ(Vec(map.begin() + 89 + 3 * 116, map.begin() + 92 + 3 * 116), (Vec{1, 0, 56}));
  EXPECT_EQ(map.size(), 89u + 3 * 232);
}

// Writes an N88 music file of the given name into a temporary game folder.
std::shared_ptr<N88Music> find_in(fixtures::TempDir& dir, const std::string& name, const Vec& bytes) {
  // Files accumulate in one folder across calls, so a later search also sees the earlier files;
  // that is how OLVA.MUS wins over QEX1.MUS.
  std::ofstream(dir.join(name), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  auto fs = gamefs_new(dir.path());
  return find_n88_music(*fs);
}

// A name outside the searched list is not found; a file of exactly kN88MaxFileSize bytes is
// accepted, one byte more is not.
TEST(N88File, SearchByNameAndSize) {
  N88File f;
  f.pieces = {simple_piece("c")};
  const Vec good = fixtures::build_n88_file(f);
  {
    fixtures::TempDir dir;
    EXPECT_EQ(find_in(dir, "README.TXT", good), nullptr);
    auto m = find_in(dir, "QEX1.MUS", good);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bytes, good);
    f.pieces = {simple_piece("d")};
    auto first = find_in(dir, "OLVA.MUS", fixtures::build_n88_file(f));
    ASSERT_TRUE(first);
    EXPECT_EQ(parse_n88_music(*first, 1)->lines[0][0], "d");  // OLVA.MUS comes before QEX1.MUS
  }
  {
    fixtures::TempDir dir;
    Vec big = good;
    big.resize(kN88MaxFileSize + 1, 0);
    EXPECT_EQ(find_in(dir, "N88MUS.DAT", big), nullptr);
    big.resize(kN88MaxFileSize);
    EXPECT_NE(find_in(dir, "N88MUS.DAT", big), nullptr);
  }
}

// An entry under an earlier name that is not N88 music leaves the search to
// the later names, and none stalls it: an empty file, one far above the size
// limit (sparse, so it costs no disk space), a folder, a pipe without a
// writer.
TEST(N88File, OddEntriesBeforeTheMusicAreSkipped) {
  N88File f;
  f.pieces = {simple_piece("e")};
  const Vec good = fixtures::build_n88_file(f);
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
  } cases[] = {
      {"empty file", [](const std::string& p) { std::ofstream(p, std::ios::binary); }},
      {"sparse file of 4 GiB",
       [](const std::string& p) {
         std::ofstream(p, std::ios::binary);
         // truncate extends the empty file to 4 GiB without writing data.
         ASSERT_EQ(::truncate(p.c_str(), off_t(4) << 30), 0);
       }},
      {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
      {"pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  // The odd entry takes the N88MUS.DAT name in a fresh folder: alone it yields no music, and once
  // OLVA.MUS is added the search still reaches it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir dir;
    c.make(dir.join("N88MUS.DAT"));
    auto fs = gamefs_new(dir.path());
    EXPECT_EQ(find_n88_music(*fs), nullptr);
    auto m = find_in(dir, "OLVA.MUS", good);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bytes, good);
  }
}

// Onsets of notes separated by short silences, found on the sample-to-sample
// change (the square-wave channel holds a constant level while released):
// the first change above a quarter of the largest after at least 3 ms of
// changes below 2 % of it.
std::vector<double> onsets_ms(const std::vector<double>& x, double rate) {
  std::vector<double> d(x.size(), 0.0);
  double peak = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    d[i] = std::abs(x[i] - x[i - 1]);
    peak = std::max(peak, d[i]);
  }
  std::vector<double> out;
  // 3 ms is 132 samples at 44,100 Hz. below starts at that count so the first strong change counts
  // at once; after an onset, detection waits for 132 quiet samples in a row.
  const size_t quiet = size_t(rate * 0.003);
  size_t below = quiet;
  bool armed = true;
  for (size_t i = 0; i < d.size(); ++i) {
    below = d[i] < 0.02 * peak ? below + 1 : 0;
    if (below >= quiet) armed = true;
    if (armed && d[i] > 0.25 * peak) {
      out.push_back(1000.0 * double(i) / rate);
      armed = false;
    }
  }
  return out;
}

// Renders interleaved stereo at 44,100 Hz and keeps the left channel; a player that cannot be made
// leaves silence and a failed expectation.
std::vector<double> render_fm(const Vec& music, double seconds) {
  auto player = fm_player_new(44100, music);
  EXPECT_TRUE(player);
  std::vector<int16_t> out(2 * size_t(44100 * seconds));
  if (player) fm_player_render(*player, out.data(), out.size());
  std::vector<double> left;
  for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
  return left;
}

TEST(N88Sound, SineVoiceAndSquareWavePitchAndOnsets) {
  // Channel 0 (FM): "t120 o4 l4 @81 aaaa" is written at octave 3: block 3,
  // F-number 1038, 219.6 Hz. Channel 3 (SSG): period 2272 >> 3 = 284,
  // 439.4 Hz. Quarter notes last 48 ticks of 10.425 ms (tempo byte 109).
  N88Piece fm, ssg;
  fm.lines[0] = {"t120 o4 l4 @81 aaaa"};
  ssg.lines[3] = {"o4 l4 aaaa"};
  N88File f;
  f.pieces = {fm, ssg};
  auto m = validate_n88_music(fixtures::build_n88_file(f));
  ASSERT_TRUE(m);
  // Track 1 is the FM piece, track 2 the SSG piece.
  for (int track = 1; track <= 2; ++track) {
    auto conv = load_n88_music(*m, track);
    ASSERT_TRUE(conv);
    const std::vector<double> x = render_fm(conv->music, 2.3);
    const double expected_hz = track == 1 ? 219.6 : 439.4;
    // Starting 2,205 samples (50 ms) in, 16,384 samples span about 372 ms, inside the first 500 ms
    // note.
    std::vector<double> middle(x.begin() + 2205, x.begin() + 2205 + 16384);  // inside the first note
    EXPECT_NEAR(fixtures::peak_frequency(middle, 44100, 100, 2000), expected_hz, 0.3) << track;
    const auto on = onsets_ms(x, 44100);
    ASSERT_EQ(on.size(), 4u) << track;
    // 48 ticks x 10.425 ms = 500.4 ms between onsets.
    for (size_t i = 1; i < on.size(); ++i) EXPECT_NEAR(on[i] - on[i - 1], 500.4, 2.0) << track << " " << i;
  }
}

}  // namespace
