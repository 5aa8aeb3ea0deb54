// The text hook: history cap, print and copy modes, suppressed pages, the
// log handed to the host, and the suppress-list parser.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/int_set.h"
#include "core/text_hook.h"

using namespace tessel3;

namespace {

// Each code point becomes one texthook_push_char call on the same page, so a test string stands in
// for a run of characters drawn on that page.
void push_text(TextHook& h, int32_t page, std::u32string_view text) {
  for (char32_t c : text) texthook_push_char(h, page, c);
}

// pos is owned by the caller and advanced by the flush, so calling this again with the same pos
// returns only lines completed since the last call.
std::vector<std::string> flush_lines(TextHook& h, size_t& pos) {
  std::vector<std::string> lines;
  texthook_flush_log_lines(h, pos, [&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

TEST(TextHookPrint, TwoMessagesOfTwoLinesGiveTheDocumentedLog) {
  TextHook h = texthook_make(kTextHookPrint, "");
  push_text(h, 12, U"first line");
  texthook_newline(h);
  push_text(h, 12, U"second line");
  texthook_end_message(h);
  push_text(h, 12, U"third line");
  texthook_newline(h);
  push_text(h, 12, U"fourth line");
  texthook_end_message(h);
  // The log gives each message a blank line after its last line, and every line but the very first
  // carries the "12:" page prefix. The history below keeps plain text with one line end per line
  // and no prefixes or blank lines.
  EXPECT_EQ(h.text_log, "first line\n12:second line\n\n12:third line\n12:fourth line\n\n");
  size_t pos = 0;
  EXPECT_EQ(flush_lines(h, pos),
            (std::vector<std::string>{"first line", "12:second line", "", "12:third line", "12:fourth line", ""}));
  EXPECT_EQ(h.history, "first line\nsecond line\nthird line\nfourth line\n");
}

TEST(TextHookPrint, LineEndCounts) {
  struct Case {
    const char* name;
    std::vector<int> ops;  // 0 newline, 1 end_line, 2 end_message
    std::string log;
  };
  // Every case starts from one 'x' and ends with exactly two line ends in the log, however many
  // newline, end_line or end_message calls follow, so consecutive line ends stop counting at two.
  const Case cases[] = {
      {"two newlines write two", {0, 0}, "x\n\n"},
      {"a third writes nothing", {0, 0, 0}, "x\n\n"},
      {"end_message after one newline adds one", {0, 2}, "x\n\n"},
      {"end_message after two adds none", {0, 0, 2}, "x\n\n"},
      {"end_line counts like newline", {1, 1, 1}, "x\n\n"},
      {"end_message alone writes two", {2}, "x\n\n"},
  };
  for (const Case& c : cases) {
    TextHook h = texthook_make(kTextHookPrint, "");
    texthook_push_char(h, 3, 'x');
    for (int op : c.ops) {
      if (op == 0) texthook_newline(h);
      else if (op == 1) texthook_end_line(h);
      else texthook_end_message(h);
    }
    EXPECT_EQ(h.text_log, c.log) << c.name;
    EXPECT_LE(h.newline_count, 2u);
  }
}

TEST(TextHookPrint, InvalidCodesAreSkippedButStillStartALine) {
  TextHook h = texthook_make(kTextHookPrint, "");
  texthook_newline(h);
  // 0xD800 is a surrogate and 0x110000 lies past the Unicode range; neither reaches the log or the
  // history.
  texthook_push_char(h, -7, 0xD800);
  texthook_push_char(h, -7, 0x110000);
  texthook_push_char(h, -7, 'a');
  // The leading newline reaches the log although no text came before it, while the history below
  // stays without it.
  EXPECT_EQ(h.text_log, "\n-7:a");
  EXPECT_EQ(h.history, "a");
}

TEST(TextHookHistory, CapKeepsWholeCharacters) {
  TextHook h = texthook_make(kTextHookNone, "");
  // U+3042 is 3 bytes in UTF-8, so 633 of them fill 1,899 bytes, one below the 1,900-byte cap.
  for (int i = 0; i < 633; ++i) texthook_push_char(h, 0, 0x3042);
  ASSERT_EQ(h.history.size(), 1899u);
  // 1,902 bytes would mean cutting 2, which lands inside the first character, so the cut moves to
  // the next boundary and drops all 3 bytes: 1,902 - 3 = 1,899.
  texthook_push_char(h, 0, 0x3044);  // 1,902 bytes: two too many, cut to the next boundary
  EXPECT_EQ(h.history.size(), 1899u);
  EXPECT_EQ(h.history.substr(0, 3), "\xE3\x81\x82");
  EXPECT_EQ(h.history.substr(h.history.size() - 3), "\xE3\x81\x84");
  // ASCII before the cut: exactly 1,900 bytes stay.
  TextHook a = texthook_make(kTextHookNone, "");
  // 1,899 one-byte letters plus 3 bytes make 1,902; cutting the first 2 letters ends on a
  // boundary, so exactly 1,900 remain.
  for (int i = 0; i < 1899; ++i) texthook_push_char(a, 0, 'a');
  texthook_push_char(a, 0, 0x3042);
  EXPECT_EQ(a.history.size(), 1900u);
  // Only multi-byte characters: every cut lands on a character start.
  TextHook k = texthook_make(kTextHookCopy, "");
  for (int i = 0; i < 5000; ++i) {
    texthook_push_char(k, 1, i % 2 ? 0x3042 : 0x1F600);
    if (i % 97 == 0) texthook_newline(k);
    ASSERT_LE(k.history.size(), kTextHistoryBytes);
    // A first byte of the form 10xxxxxx would be a UTF-8 continuation byte, meaning the cut split
    // a character.
    ASSERT_NE(uint8_t(k.history[0]) & 0xC0, 0x80);
  }
  // Alternating 4-byte and 3-byte characters: a cut moved forward to a boundary drops at most 3
  // bytes past the cap.
  EXPECT_GE(k.history.size(), kTextHistoryBytes - 3);
}

// The history at every moment is the text so far cut as if after every
// character: the last 1,900 bytes at most, from a character start. Long
// runs of mixed widths, line ends and invalid codes, checked after each.
TEST(TextHookHistory, EqualsTheTextCutAfterEveryCharacter) {
  TextHook h = texthook_make(kTextHookPrint, "");
  std::string whole;  // everything appended, never cut
  // Mirrors the rule under test: keep the last kTextHistoryBytes bytes, then step forward over
  // continuation bytes until a character starts.
  auto expected = [&whole] {
    if (whole.size() <= kTextHistoryBytes) return whole;
    size_t cut = whole.size() - kTextHistoryBytes;
    while (cut < whole.size() && (uint8_t(whole[cut]) & 0xC0) == 0x80) ++cut;
    return whole.substr(cut);
  };
  // 0xD800 has no branch below and adds nothing to whole, so invalid codes must leave the history
  // unchanged. The index formula mixes the order so widths do not repeat in a fixed cycle.
  const uint32_t codes[] = {'a', 0xE9, 0x3042, 0x1F600, 0xD800, ' '};
  for (int i = 0; i < 9000; ++i) {
    const uint32_t c = codes[(i * 7 + i / 5) % 6];
    texthook_push_char(h, 0, c);
    if (c == 'a') whole += 'a';
    if (c == 0xE9) whole += "\xC3\xA9";
    if (c == 0x3042) whole += "\xE3\x81\x82";
    if (c == 0x1F600) whole += "\xF0\x9F\x98\x80";
    if (c == ' ') whole += ' ';
    if (i % 61 == 0) {
      texthook_newline(h);
      // A line end is added only after text and never twice in a row, matching what
      // LineEndOnlyAfterText checks.
      if (!whole.empty() && whole.back() != '\n') whole += '\n';
    }
    ASSERT_EQ(h.history, expected()) << i;
  }
}

TEST(TextHookHistory, LineEndOnlyAfterText) {
  // In none mode the history still fills, but nothing is written to the log and nothing is copied.
  TextHook h = texthook_make(kTextHookNone, "");
  texthook_newline(h);
  texthook_end_message(h);
  EXPECT_EQ(h.history, "");
  texthook_push_char(h, 0, 'a');
  texthook_end_line(h);
  texthook_newline(h);
  EXPECT_EQ(h.history, "a\n");
  EXPECT_EQ(h.text_log, "");
  EXPECT_FALSE(h.copied_text);
}

TEST(TextHookSuppress, SuppressedPageEntersHistoryOnly) {
  for (uint8_t mode : {kTextHookPrint, kTextHookCopy}) {
    // The suppress list is parsed like ParseIntSet below; pages 5 and 9 are kept out of the log
    // and the copy, but not out of the history.
    TextHook h = texthook_make(mode, "5, 9");
    push_text(h, 5, U"hidden");
    texthook_push_char(h, 1, 'X');  // same line: the decision holds
    texthook_end_line(h);
    push_text(h, 1, U"shown");
    texthook_end_message(h);
    EXPECT_EQ(h.history, "hiddenX\nshown\n");
    if (mode == kTextHookPrint) {
      // The leading newline comes from end_line closing the suppressed line.
      EXPECT_EQ(h.text_log, "\n1:shown\n\n");
    } else {
      ASSERT_TRUE(h.copied_text);
      EXPECT_EQ(*h.copied_text, "shown");
    }
  }
}

TEST(TextHookCopy, MessageOfTwoLinesIsOneString) {
  TextHook h = texthook_make(kTextHookCopy, "");
  push_text(h, 2, U"line one");
  texthook_newline(h);
  push_text(h, 2, U"line two");
  EXPECT_FALSE(h.copied_text);
  texthook_end_message(h);
  ASSERT_TRUE(h.copied_text);
  // Copy mode joins the lines of one message with '\n', with no page prefix and no trailing line
  // end, and sets copied_text only at end_message.
  EXPECT_EQ(*h.copied_text, "line one\nline two");
  EXPECT_EQ(h.current_line, "");
  // A newer message replaces one not yet taken; an empty one does not.
  push_text(h, 2, U"next");
  texthook_end_line(h);
  texthook_end_message(h);
  EXPECT_EQ(*h.copied_text, "next");
  EXPECT_EQ(h.text_log, "");
}

TEST(TextHookMode, HostToggle) {
  TextHook h = texthook_make(kTextHookPrint, "");
  // Toggling from print gives copy, from copy gives none, and from none gives copy again.
  texthook_toggle_copy(h);
  EXPECT_EQ(h.mode, kTextHookCopy);
  texthook_toggle_copy(h);
  EXPECT_EQ(h.mode, kTextHookNone);
  texthook_toggle_copy(h);
  EXPECT_EQ(h.mode, kTextHookCopy);
  texthook_set_mode(h, 1);
  EXPECT_EQ(h.mode, kTextHookPrint);
  // An unknown mode number leaves the mode as it was; texthook_make falls back to none instead.
  texthook_set_mode(h, 7);
  EXPECT_EQ(h.mode, kTextHookPrint);
  EXPECT_EQ(texthook_make(9, "").mode, kTextHookNone);
}

TEST(TextHookLog, FlushHandsCompleteLinesAndKeepsTheRest) {
  TextHook h = texthook_make(kTextHookPrint, "");
  push_text(h, 4, U"ab");
  texthook_newline(h);
  push_text(h, 4, U"cd");
  size_t pos = 0;
  // Only lines ending in '\n' are handed over; pos stops at the start of the unfinished "4:cd".
  EXPECT_EQ(flush_lines(h, pos), std::vector<std::string>{"ab"});
  EXPECT_EQ(h.text_log.substr(pos), "4:cd");
  EXPECT_TRUE(flush_lines(h, pos).empty());
  std::vector<std::string> rest;
  // The rest is handed over without a line end and pos moves to the end of the log, so a second
  // call hands nothing.
  texthook_flush_log_rest(h, pos, [&](std::string_view l) { rest.emplace_back(l); });
  EXPECT_EQ(rest, std::vector<std::string>{"4:cd"});
  EXPECT_EQ(pos, h.text_log.size());
  texthook_flush_log_rest(h, pos, [&](std::string_view l) { rest.emplace_back(l); });
  EXPECT_EQ(rest.size(), 1u);
  // A stale position past the end is clamped, never read past.
  size_t bad = 1000;
  EXPECT_TRUE(flush_lines(h, bad).empty());
}

// Hours of play: the log keeps only what has not been handed over yet.
TEST(TextHookLog, StaysBoundedOverALongRun) {
  TextHook h = texthook_make(kTextHookPrint, "");
  size_t pos = 0;
  size_t lines = 0, largest = 0;
  for (int msg = 0; msg < 20000; ++msg) {
    for (int line = 0; line < 3; ++line) {
      for (int ch = 0; ch < 30; ++ch) {
        texthook_push_char(h, 100, U'あ');
        lines += flush_lines(h, pos).size();  // the printer flushes after each character
        largest = std::max(largest, h.text_log.size());
      }
      texthook_newline(h);
    }
    texthook_end_message(h);
    lines += flush_lines(h, pos).size();
  }
  // Each message gives three text lines plus the blank line from end_message: 20,000 × 4.
  EXPECT_EQ(lines, 20000u * 4);
  // One line is "100:" plus 30 three-byte characters, 94 bytes, so staying under 200 means
  // handed-over text is dropped from the log.
  EXPECT_LT(largest, 200u);
  EXPECT_LE(h.history.size(), kTextHistoryBytes);
}

TEST(ParseIntSet, CaseTable) {
  struct Case {
    const char* text;
    std::set<int32_t> want;
    bool well_formed;
  };
  const Case cases[] = {
      {"", {}, true},
      {"1,2,3", {1, 2, 3}, true},
      {" 12, -3,,", {12, -3}, true},
      {"+7,7, 7 ", {7}, true},
      {"2147483647,-2147483648", {INT32_MAX, INT32_MIN}, true},
      {"\u30005\u3000,\t6\n", {5, 6}, true},
      // Malformed pieces are left out rather than read as page 0.
      {" 12, -3,,x", {12, -3}, false},
      {"2147483648,1", {1}, false},
      {"-,+,4", {4}, false},
      {"1.5,0x10,3", {3}, false},
      {"0,abc", {0}, false},
  };
  for (const Case& c : cases) {
    // s starts as {99}, so a result without 99 shows that the parser replaces the set rather than
    // adding to it.
    std::set<int32_t> s = {99};
    EXPECT_EQ(parse_int_set(s, c.text), c.well_formed) << c.text;
    EXPECT_EQ(s, c.want) << c.text;
  }
}

}  // namespace
