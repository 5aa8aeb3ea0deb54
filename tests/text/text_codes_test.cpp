// Message text in, character codes out: the byte-to-code conversion of every
// convention, how a text run is read from the scenario, the read-message
// marking and its skip reports, menu item collection and the text prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/vorn/text.h"
#include "core/vorn/vorn.h"
#include "fixtures/text_game.h"

using namespace tessel3;
using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::PageAsm;
using fixtures::TextGame;

namespace {

std::vector<uint16_t> codes_of(const std::vector<TextOverlay>& overlays) {
  std::vector<uint16_t> out;
  for (const auto& o : overlays) out.push_back(uint16_t(o.code_point));
  return out;
}

// ---- byte-to-code tables ---------------------------------------------------

struct CodeCase {
  const char* name;
  const char* encoding;
  bool alt_english;
  bool half_width;
  Bytes bytes;
  std::vector<uint16_t> codes;
};

TEST(TextCodes, ByteToCodeTable) {
  const std::vector<CodeCase> cases = {
      {"sjis hiragana", "Shift_JIS", false, false, {0x82, 0xA0, 0x82, 0xA2}, {0x3042, 0x3044}},
      // The trail byte is taken though it is 0x20: one (unmapped) character.
      {"sjis trail 0x20", "Shift_JIS", false, false, {0x82, 0x20}, {0x30FB}},
      {"ascii made full-width", "UTF-8", false, false, {'A', 'z', '0'}, {0xFF21, 0xFF5A, 0xFF10}},
      {"ascii kept half-width", "UTF-8", false, true, {'A', 'z', '0'}, {0x0041, 0x007A, 0x0030}},
      {"full-width specials", "UTF-8", false, false, {' ', '"', '\'', '\\', '`', '~'},
       {0x3000, 0x201D, 0x2019, 0xFFE5, 0x2018, 0xFF5E}},
      // U+3000 U+201D U+2019 U+FFE5 U+2018 back to ASCII.
      {"half-width specials", "UTF-8", false, true,
       {0xE3, 0x80, 0x80, 0xE2, 0x80, 0x9D, 0xE2, 0x80, 0x99, 0xEF, 0xBF, 0xA5, 0xE2, 0x80, 0x98},
       {0x0020, 0x0022, 0x0027, 0x005C, 0x0060}},
      // U+FF21 becomes 'A'; U+FF02 stays; '~' becomes U+FF5E even half-width.
      {"half-width exceptions", "UTF-8", false, true, {0xEF, 0xBC, 0xA1, 0xEF, 0xBC, 0x82, '~'},
       {0x0041, 0xFF02, 0xFF5E}},
      // Half-width katakana U+FF71 is hiragana U+3042 in both modes.
      {"kana full", "UTF-8", false, false, {0xEF, 0xBD, 0xB1}, {0x3042}},
      {"kana half", "UTF-8", false, true, {0xEF, 0xBD, 0xB1}, {0x3042}},
      // Characters above U+FFFF become U+30FB.
      {"beyond 16 bits: U+30FB", "UTF-8", false, true, {0xF0, 0x9F, 0x98, 0x80}, {0x30FB}},
      {"U+1E000 is no bitmap-glyph code", "UTF-8", false, true, {0xF0, 0x9E, 0x80, 0x80}, {0x30FB}},
      {"english letters", "Shift_JIS", true, false, {0xA6, 0xC0, 0xDC}, {0x0041, 0x0061, 0x002E}},
      {"english marks dropped", "Shift_JIS", true, false, {0xA6, 0xDE, 0xDF, 0xA7}, {0x0041, 0x0042}},
      {"english space and kana dot", "Shift_JIS", true, false, {0x20, 0xA0, 0xA1, 0xA2, 0xA5, 0xDD},
       {0x0020, 0x0020, 0xFF61, 0x005B, 0x003F, 0x0022}},
      {"english 0x85 pairs", "Shift_JIS", true, false, {0x85, 0x41, 0x85, 0x80, 0x85, 0x9E, 0x85, 0x9F, 0x85, 0xDD},
       {0x0022, 0x0060, 0x007E, 0xFF61, 0xFF9F}},
      // 0x85 with another trail byte is decoded as a Shift_JIS pair.
      {"english 0x85 other", "Shift_JIS", true, false, {0x85, 0xE0},
       {to_full_width(sjis_table_lookup(0x85, 0xE0))}},
      {"english 0x85 at the end", "Shift_JIS", true, false, {0x85},
       {[] {
         Bytes b{0x85};
         ByteCursor c{ByteSpan(b), 0};
         return to_full_width(uint16_t(decode_char(TextEncoding::ShiftJis, c)));
       }()}},
      {"english off: plain half-width kana", "Shift_JIS", false, false, {0xB1}, {0x3042}},
  };
  for (const auto& c : cases) {
    Interpreter ctx;
    ctx.encoding = parse_encoding_name(c.encoding).encoding;
    ctx.identity.alt_english = c.alt_english ? 1 : 0;
    ctx.half_width_text = c.half_width;
    EXPECT_EQ(message_to_codes(ctx, c.bytes), c.codes) << c.name;
  }
}

TEST(TextCodes, WidthConversions) {
  // Every printable ASCII character survives the trip to full width and back.
  for (uint16_t c = 0x20; c <= 0x7D; ++c) EXPECT_EQ(to_half_width(to_full_width(c)), c) << c;
  // Half-width katakana, spot values across the table.
  const std::pair<uint16_t, uint16_t> kana[] = {
      {0xFF61, 0x3002}, {0xFF62, 0x300C}, {0xFF64, 0x3001}, {0xFF65, 0x30FB}, {0xFF66, 0x3092},
      {0xFF67, 0x3041}, {0xFF6F, 0x3063}, {0xFF70, 0x30FC}, {0xFF71, 0x3042}, {0xFF76, 0x304B},
      {0xFF80, 0x305F}, {0xFF82, 0x3064}, {0xFF8A, 0x306F}, {0xFF9C, 0x308F}, {0xFF9D, 0x3093},
      {0xFF9E, 0x309B}, {0xFF9F, 0x309C}};
  for (auto [in, out] : kana) {
    EXPECT_EQ(to_full_width(in), out) << std::hex << in;
    EXPECT_EQ(to_half_width(in), out) << std::hex << in;
  }
  // Codes outside the converted ranges pass unchanged.
  for (uint16_t c : {0x0000, 0x001F, 0x007F, 0x3042, 0xFF60, 0xFFA0, 0xE000}) {
    EXPECT_EQ(to_full_width(c), c);
    EXPECT_EQ(to_half_width(c), c);
  }
  EXPECT_EQ(to_half_width(0xFF5E), 0xFF5E);
  EXPECT_EQ(to_half_width(0xFF5D), 0x007D);
}

// ---- reading text runs from the scenario -----------------------------------

TEST(TextRun, RunEndsAtTheFirstCommandByte) {
  // A run, then '!' (below 0x80, not 0x20) which runs as the next command.
  PageAsm p(ExprGen::Tes3);
  p.text({0x82, 0xA0, 0x20, 0x82, 0x20, 0x82, 0xA2}).assign(5, Expr::num(7));
  TextGame g({p.build()});
  ASSERT_TRUE(g.ctx);
  g.run_to_end();
  EXPECT_EQ(g.ctx->variables[5], 7);
  // 0x20 between characters is a space (U+3000); after a lead byte it is a
  // trail byte.
  EXPECT_EQ(codes_of(g.overlays()), (std::vector<uint16_t>{0x3042, 0x3000, 0x30FB, 0x3044}));
  EXPECT_EQ(g.host.copied.size(), 0u);
}

TEST(TextRun, QuotedTextAndItsErrors) {
  {
    PageAsm p(ExprGen::Tes3);
    p.quoted("Hi", 0x27).assign(1, Expr::num(3));
    TextGame g({p.build()});
    ASSERT_TRUE(g.ctx);
    g.run_to_end();
    EXPECT_EQ(codes_of(g.overlays()), (std::vector<uint16_t>{0xFF28, 0xFF49}));
    EXPECT_EQ(g.ctx->variables[1], 3);
  }
  // The string reader's errors come back unchanged: a string that meets the
  // end of the page, and one longer than 200 bytes.
  for (auto [filler, error] : {std::pair<size_t, const char*>{150, "Unterminated string at"},
                               std::pair<size_t, const char*>{0, "String buffer overrun at"}}) {
    PageAsm p(ExprGen::Tes3);
    p.label_jump("q").raw(Bytes(filler, 0)).label("q").raw({0x22, 'a', 'b'});
    TextGame g({p.build()});
    ASSERT_TRUE(g.ctx);
    auto r = interpreter_run(*g.ctx, g.host);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message.rfind(error, 0), 0u) << r.error().message;
  }
}

TEST(TextRun, TraceLogsTheDecodedText) {
  PageAsm p(ExprGen::Tes3);
  p.text({0x82, 0xA0, 0x82, 0xA2});
  GameConfig cfg = config_default();
  cfg.trace = true;
  TextGame g({p.build()}, 50, 3, {}, cfg);
  ASSERT_TRUE(g.ctx);
  g.run_to_end();
  EXPECT_NE(std::find(g.host.logs.begin(), g.host.logs.end(), "\xE3\x81\x82\xE3\x81\x84"), g.host.logs.end());
}

// ---- read-message marking ---------------------------------------------------

TEST(TextMark, BitsOfAKnownPageAndAddress) {
  PageAsm p0(ExprGen::Tes3);
  p0.page_jump(Expr::num(2));
  PageAsm p1(ExprGen::Tes3);
  PageAsm p2(ExprGen::Tes3);
  p2.text({0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4});  // addresses 2..7; the cursor ends at 8
  TextGame g({p0.build(), p1.build(), p2.build()});
  ASSERT_TRUE(g.ctx);
  g.run_to_end();
  ASSERT_EQ(g.ctx->scenario.page, 2u);
  // Page 2, address 8: a = 227227, b = 1980281; bits a + i * b (32-bit).
  const std::pair<size_t, int> expected[] = {{28403, 3}, {13794, 4}, {64721, 5}, {50112, 6},
                                             {35503, 7}, {20895, 0}, {6286, 1},  {57213, 2}};
  std::vector<uint8_t> want(kMsgSkipBytes, 0);
  for (auto [byte, bit] : expected) want[byte] |= uint8_t(1 << bit);
  EXPECT_TRUE(g.ctx->msgskip.bitmap == want);
  EXPECT_TRUE(g.ctx->msgskip.dirty);
}

struct SkipCase {
  const char* name;
  uint16_t options;
  bool skip_active;
  bool message_read;
  std::vector<std::pair<bool, bool>> reports;
  bool final_read;
  bool final_skip;
};

TEST(TextMark, SecondReadAndSkipReports) {
  // The same text drawn twice at the same page and address.
  PageAsm p(ExprGen::Tes3);
  p.label("again").text({0x82, 0xA0}).assign(1, Expr::var(1) + Expr::num(1));
  p.if_(Expr::bin(Expr::var(1), Expr::Op::Lt, Expr::num(2)), "end").label_jump("again").end_if().label("end");
  const Bytes page = p.build();
  const std::vector<SkipCase> cases = {
      // New text is unread; the second time it reads as read.
      {"default", 0x0E, false, true, {{false, false}, {true, false}}, true, false},
      // Option 2 stops an active skip at new text.
      {"skip stops", 0x0E, true, true, {{false, false}, {true, false}}, true, false},
      // Option 1: new text counts as read; nothing changes, nothing reported.
      {"new counts as read", 0x01, true, true, {}, true, true},
      // Without options 1 and 2 skipping goes on over new text.
      {"no stop", 0x0C, true, true, {{false, true}, {true, true}}, true, true},
  };
  for (const auto& c : cases) {
    TextGame g({page});
    ASSERT_TRUE(g.ctx);
    g.ctx->msgskip.options = c.options;
    g.ctx->msgskip.skip_active = c.skip_active;
    g.ctx->msgskip.message_read = c.message_read;
    g.run_to_end();
    EXPECT_EQ(g.ctx->variables[1], 2) << c.name;
    EXPECT_EQ(g.host.skip_reports, c.reports) << c.name;
    EXPECT_EQ(g.ctx->msgskip.message_read, c.final_read) << c.name;
    EXPECT_EQ(g.ctx->msgskip.skip_active, c.final_skip) << c.name;
  }
}

TEST(TextMark, WaitedSinceTextClearedOnlyInEarlyGames) {
  for (uint8_t game : {5, 14}) {
    PageAsm p(ExprGen::Tes3);
    p.text({0x82, 0xA0});
    TextGame g({p.build()}, game, 3);
    ASSERT_TRUE(g.ctx);
    g.ctx->waited_since_text = true;
    g.run_to_end();
    EXPECT_EQ(g.ctx->waited_since_text, game >= 14) << int(game);
  }
}

// ---- menu item text ---------------------------------------------------------

TEST(TextMenuItem, CollectedNotDrawnNotMarked) {
  PageAsm p(ExprGen::Tes3);
  p.label("target").menu_item("target", "\x82\xA0\x82\xA2");
  TextGame g({p.build()});
  ASSERT_TRUE(g.ctx);
  g.run_to_end();
  ASSERT_EQ(g.ctx->menu_texts.size(), 1u);
  EXPECT_EQ(g.ctx->menu_texts[0], (std::u16string{u'\u3042', u'\u3044'}));
  EXPECT_TRUE(g.overlays().empty());
  EXPECT_TRUE(std::all_of(g.ctx->msgskip.bitmap.begin(), g.ctx->msgskip.bitmap.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(g.ctx->msgskip.dirty);
  EXPECT_TRUE(g.host.skip_reports.empty());
  EXPECT_TRUE(g.ctx->text_hook.history.empty());
}

// ---- text prompt ------------------------------------------------------------

TEST(TextPrompt, HostAnswerOrDecline) {
  TextGame g({PageAsm(ExprGen::Tes3).build()});
  ASSERT_TRUE(g.ctx);
  Interpreter& c = *g.ctx;
  c.string_registers[2] = {'a', 'b', 'c'};
  c.string_target = 3;
  c.prompt_max_len = 8;

  g.host.prompt_answer.reset();  // the host declines
  prompt_string_register(c, g.host);
  EXPECT_EQ(c.string_registers[2], (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(g.host.presents.size(), 1u);  // the screen is shown behind the prompt

  g.host.prompt_answer = "\xE3\x81\x82z";  // "あz" in Shift_JIS is 82 A0 7A
  prompt_string_register(c, g.host);
  EXPECT_EQ(c.string_registers[2], (Bytes{0x82, 0xA0, 'z'}));

  for (int32_t target : {0, 11, -1}) {
    c.string_target = target;
    const size_t presents = g.host.presents.size();
    prompt_string_register(c, g.host);
    EXPECT_EQ(g.host.presents.size(), presents);
  }
}

}  // namespace
