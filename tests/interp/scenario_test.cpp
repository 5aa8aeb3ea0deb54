// Pages, the read cursor, strings, error locations and the call stack.
#include <gtest/gtest.h>

#include "core/gamefs.h"
#include "core/scenario.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;

namespace {

// Literal bytes, embedded NULs included.
template <size_t N>
Bytes bytes_of(const char (&s)[N]) {
  // N counts the literal's closing NUL, so N - 1 drops only that byte and keeps any embedded NULs;
  // "\0\0REVA" (N = 7) gives six bytes.
  return Bytes(s, s + N - 1);
}
// Copies size() bytes, so a std::string built with an explicit length keeps its NULs too.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// cmd_addr starts equal to addr so a failed fetch can be checked for moving neither; the default
// address 2 is where page data begins, and the cases below reject address 1.
Scenario with_pages(std::vector<Bytes> pages, uint64_t page = 0, uint64_t addr = 2) {
  Scenario s;
  s.pages = std::move(pages);
  s.page = page;
  s.addr = addr;
  s.cmd_addr = addr;
  return s;
}

TEST(ScenarioFetch, RevMarkAndInvalidAddresses) {
  // Worked case "rev skipped on page 0": bytes 2 to 4 of page 0 spell REV, so the fetch moves past
  // them to 5, returns 'A', and leaves cmd_addr 5 and addr 6. With exactly REV the skip lands on
  // 5, the page end, and fails. On page 1, at address 3, with REX, or with a page too short for
  // the mark, nothing is skipped.
  struct Case {
    const char* name;
    std::vector<Bytes> pages;
    uint64_t page, addr;
    int expect_byte;  // -1: error
    uint64_t expect_cmd_addr;
    const char* message;
  } cases[] = {
      {"rev skipped on page 0", {bytes_of("\0\0REVA")}, 0, 2, 'A', 5, nullptr},
      {"page 0 of exactly REV", {bytes_of("\0\0REV")}, 0, 2, -1, 0,
       "Scenario error: invalid address 0:0005 [page=0 addr=0x0005]"},
      {"rev kept on other pages", {bytes_of("xx"), bytes_of("\0\0REV")}, 1, 2, 'R', 2, nullptr},
      {"rev only at address 2", {bytes_of("\0\0AREV")}, 0, 3, 'R', 3, nullptr},
      {"below address 2", {bytes_of("\0\0A")}, 0, 1, -1, 0, "Scenario error: invalid address 0:0001 [page=0 addr=0x0001]"},
      {"at page end", {bytes_of("\0\0A")}, 0, 3, -1, 0, "Scenario error: invalid address 0:0003 [page=0 addr=0x0003]"},
      {"page not cached", {bytes_of("\0\0A")}, 7, 2, -1, 0, "Scenario error: invalid address 7:0002 [page=7 addr=0x0002]"},
      {"page entry empty", {bytes_of("\0\0A"), Bytes{}}, 1, 2, -1, 0,
       "Scenario error: invalid address 1:0002 [page=1 addr=0x0002]"},
      {"page 0 without the mark", {bytes_of("\0\0REX")}, 0, 2, 'R', 2, nullptr},
      {"page 0 shorter than the mark", {bytes_of("\0\0RE")}, 0, 2, 'R', 2, nullptr},
      {"last byte of the page", {bytes_of("\0\0AB")}, 0, 3, 'B', 3, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The step's fetch without a result agrees: the same byte and cursor,
    // or false with nothing moved where the fetch fails.
    Scenario fast = with_pages(c.pages, c.page, c.addr);
    uint8_t byte = 0;
    const bool fetched = fast.fetch_fast(byte);
    EXPECT_EQ(fetched, c.expect_byte >= 0);
    if (fetched) {
      EXPECT_EQ(byte, c.expect_byte);
      EXPECT_EQ(fast.cmd_addr, c.expect_cmd_addr);
      // One byte is consumed, so addr is always one past the byte's address.
      EXPECT_EQ(fast.addr, c.expect_cmd_addr + 1);
    } else {
      // with_pages set both fields to c.addr, so these show that the failed fast fetch wrote
      // neither.
      EXPECT_EQ(fast.addr, c.addr);
      EXPECT_EQ(fast.cmd_addr, c.addr);
    }
    // A fresh scenario, so the checked fetch starts from the same cursor the fast one did.
    Scenario s = with_pages(c.pages, c.page, c.addr);
    auto r = scenario_fetch_u8(s);
    if (c.expect_byte < 0) {
      ASSERT_FALSE(r.has_value());
      // The message ends with the location suffix: the page in decimal and the address as four hex
      // digits, given once as "0:0005" and again as "addr=0x0005".
      EXPECT_EQ(r.error().message, c.message);
      // No op is attached, because the failure happens while the command byte itself is being
      // fetched.
      EXPECT_FALSE(r.error().op.has_value());
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, c.expect_byte);
      EXPECT_EQ(s.cmd_addr, c.expect_cmd_addr);
      EXPECT_EQ(s.addr, c.expect_cmd_addr + 1);
    }
  }
}

TEST(ScenarioCursor, OperandReadsPastTheEndReadZeroAndAdvance) {
  // The page is 4 bytes long; address 3 holds 0x34 and address 4 is past the end.
  Scenario s = with_pages({bytes_of("\0\0\x12\x34")}, 0, 3);
  // Little-endian: the low byte 0x34 comes from address 3 and the high byte 0 from the missing
  // address 4; the cursor still moves by two.
  EXPECT_EQ(s.read_u16(), 0x0034);
  EXPECT_EQ(s.addr, 5u);
  EXPECT_EQ(s.read_u8(), 0);
  EXPECT_EQ(s.addr, 6u);
  s.page = 9;  // not loaded: everything reads 0
  s.addr = 2;
  EXPECT_EQ(s.read_u8(), 0);
  // A read at the largest address must not overflow the cursor.
  s.addr = UINT64_MAX;
  EXPECT_EQ(s.read_u8(), 0);
  EXPECT_EQ(s.addr, UINT64_MAX);  // saturates instead of wrapping to the page start
}

// The cursor the hot readers use reads exactly what the scenario's own reads
// give, byte for byte, at the end of a page, on a page not loaded and at the
// largest address.
TEST(ScenarioCursor, PageCursorReadsAsTheScenarioDoes) {
  struct Case {
    const char* name;
    uint64_t page, addr;
  } cases[] = {{"inside, then past the end", 0, 2},
               {"from the last byte", 0, 5},
               {"past the end", 0, 9},
               {"empty page entry", 1, 2},
               {"page not loaded", 4, 2},
               {"largest address", 0, UINT64_MAX - 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Page 0 has data at addresses 2 to 5 only, page 1 is an empty entry, and page 4 is beyond the
    // vector; these are the three ways a read can find no byte.
    Scenario a = with_pages({bytes_of("\0\0\x12\x34\x56\x78"), Bytes{}}, c.page, c.addr);
    // b is a copy, so the cursor works on b while a reads itself, and the two can be compared step
    // by step.
    Scenario b = a;
    PageCursor cur(b);
    // Six reads cross the page end from every start; from UINT64_MAX - 2 they reach the saturating
    // top after two.
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(cur.next(), a.read_u8()) << i;
      EXPECT_EQ(cur.addr, a.addr) << i;
    }
    // store writes the cursor's address back into the scenario; only after it is b's address
    // compared.
    cur.store(b);
    EXPECT_EQ(b.addr, a.addr);
  }
}

TEST(ScenarioError, AddErrorLocation) {
  // The fields are, in order, page, address, message and op; when all are unset, nothing is
  // located yet.
  VmError plain{std::nullopt, std::nullopt, "boom", std::nullopt};
  // With the op flag false, the op is left out of the suffix; the address is padded to four hex
  // digits.
  EXPECT_EQ(add_error_location(plain, 3, 0x1a2, false, 0).message, "boom [page=3 addr=0x01a2]");
  VmError withop = add_error_location(plain, 3, 0x1a2, true, 0x43);
  EXPECT_EQ(withop.message, "boom [page=3 addr=0x01a2 op=0x43]");
  EXPECT_EQ(withop.page, 3u);
  EXPECT_EQ(withop.addr, 0x1a2u);
  EXPECT_EQ(withop.op, 0x43);
  // Already located: message and fields stay.
  VmError again = add_error_location(withop, 9, 0x10, true, 0x11);
  // withop already has a page, so the arguments 9, 0x10 and 0x11 are ignored entirely.
  EXPECT_EQ(again.message, withop.message);
  EXPECT_EQ(again.page, 3u);
  EXPECT_EQ(again.op, 0x43);
  // Existing fields win over the arguments; wide addresses keep all digits.
  VmError partial{5, std::nullopt, "x", std::nullopt};
  // The error's own page 5 wins over the argument 1. The unset address takes 0x12345 and prints
  // all five digits, because four is only the minimum width.
  EXPECT_EQ(add_error_location(partial, 1, 0x12345, false, 0).message, "x [page=5 addr=0x12345]");
}

TEST(ScenarioString, ReadStringCases) {
  // Worked cases: with max_len 22, 21 bytes plus the terminator fit and the cursor ends at 2 + 22.
  // A 22nd byte overruns, and so does a Shift-JIS lead byte whose pair would take bytes 21 and 22.
  // A backslash keeps the next terminator as text, and a byte after a lead byte is never a
  // terminator. With terminator 0, the page end closes the string one past its last byte.
  struct Case {
    const char* name;
    std::string page;  // after the two fallback bytes
    size_t max_len;
    TextEncoding enc;
    uint8_t term;
    const char* expect;  // nullptr: error
    const char* error_prefix;
    uint64_t end_addr;  // cursor after success (absolute)
  } cases[] = {
      {"21 bytes fit in 22", std::string(21, 'a') + ":", 22, TextEncoding::ShiftJis, ':', "aaaaaaaaaaaaaaaaaaaaa",
       nullptr, 2 + 22},
      {"22nd byte overruns", std::string(22, 'a') + ":", 22, TextEncoding::ShiftJis, ':', nullptr,
       "String buffer overrun at 0:0002", 0},
      {"double-byte char would need bytes 21-22", std::string(20, 'a') + "\x88\x9f:", 22, TextEncoding::ShiftJis,
       ':', nullptr, "String buffer overrun at", 0},
      {"escaped terminator stays", "a\\:b:", 200, TextEncoding::ShiftJis, ':', "a:b", nullptr, 2 + 5},
      {"trail byte equal to terminator", "\x88:x:", 200, TextEncoding::ShiftJis, ':', "\x88:x", nullptr, 2 + 4},
      {"terminator 0 at page end", "abc", 200, TextEncoding::ShiftJis, 0, "abc", nullptr, 2 + 4},
      {"unterminated", "abc", 200, TextEncoding::ShiftJis, ':', nullptr, "Unterminated string at 0:0002", 0},
      {"utf8 four-byte char", "\xF0\x9F\x98\x80:", 200, TextEncoding::Utf8, ':', "\xF0\x9F\x98\x80", nullptr,
       2 + 5},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two leading zeros put the string text at the default start address 2.
    Scenario s = with_pages({bytes_of(std::string("\0\0", 2) + c.page)});
    auto r = scenario_read_string(s, c.max_len, c.enc, c.term);
    if (!c.expect) {
      ASSERT_FALSE(r.has_value());
      // rfind(prefix, 0) == 0 tests for a prefix; both errors name the string's start address,
      // 0:0002.
      EXPECT_EQ(r.error().message.rfind(c.error_prefix, 0), 0u) << r.error().message;
      // The error comes back without a page, so it is not located yet and add_error_location can
      // still fill it.
      EXPECT_FALSE(r.error().page.has_value());
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(std::string(r->begin(), r->end()), c.expect);
      EXPECT_EQ(s.addr, c.end_addr);
    }
  }
}

TEST(ScenarioString, SkipStringCases) {
  // Worked case "sjis trail equal to terminator": 0x88 is a lead byte, so the quote after it is
  // its trail byte. Then b is read, the second quote ends the skip, and the cursor lands on x at 2
  // + 4. "runs to end" and "lead byte at end" also stop at 2 + 4, one past the page's last byte.
  struct Case {
    const char* name;
    std::string page;
    TextEncoding enc;
    uint8_t term;
    uint64_t end_addr;
  } cases[] = {
      {"plain", "abc\"x", TextEncoding::ShiftJis, '"', 2 + 4},
      {"sjis trail equal to terminator", "\x88\"b\"x", TextEncoding::ShiftJis, '"', 2 + 4},
      {"escape", "a\\\"b\"", TextEncoding::ShiftJis, '"', 2 + 5},
      {"runs to end", "abc", TextEncoding::ShiftJis, '"', 2 + 4},
      {"lead byte at end", "ab\x88", TextEncoding::ShiftJis, '"', 2 + 4},
      {"terminator 0 stops at 0", std::string("ab\0c", 4), TextEncoding::ShiftJis, 0, 2 + 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same two-byte prefix as in the read cases, so the text starts at 2.
    Scenario s = with_pages({bytes_of(std::string("\0\0", 2) + c.page)});
    scenario_skip_string(s, c.enc, c.term);
    EXPECT_EQ(s.addr, c.end_addr);
  }
  // Not loaded: address 0 becomes 1, others stay.
  Scenario s = with_pages({}, 4, 0);
  scenario_skip_string(s, TextEncoding::ShiftJis, '"');
  EXPECT_EQ(s.addr, 1u);
}

class ScenarioCalls : public ::testing::Test {
 protected:
  fixtures::TempDir dir;
  // The archive folder is an empty temporary directory, so a page call can find only the pages
  // already in s.pages.
  std::unique_ptr<GameFs> fs = gamefs_new(dir.path());
  Scenario s;
  void SetUp() override {
    // 600 pages of 64 filler bytes, so calls to pages above 255 find a loaded page.
    s.pages.resize(600);
    for (auto& p : s.pages) p = Bytes(64, 'F');
  }
  // Moves to page p, address a, as if the command at a - 3 had been read.
  void at(uint64_t p, uint64_t a) {
    s.page = p;
    s.addr = a;
    // Errors report cmd_addr, as the message "Illegal label return at 5:0005" after at(5, 0x08)
    // shows.
    s.cmd_addr = a - 3;
  }
};

TEST_F(ScenarioCalls, WarningAndErrorTable) {
  // Label call on page 3, page call to 5, label return on 5: error.
  at(3, 0x10);
  // Pushes a label frame holding page 3, address 0x10.
  ASSERT_TRUE(scenario_label_call(s, 0x20).has_value());
  at(3, 0x23);
  // Pushes a page frame over it, holding page 3, address 0x23; the stack now has two frames.
  scenario_page_call(s, *fs, 5);
  EXPECT_EQ(s.page, 5u);
  at(5, 0x08);
  auto r = scenario_label_call(s, 0);
  ASSERT_FALSE(r.has_value());
  // The label frame was pushed on page 3 but the return comes from page 5, so it fails, and the
  // location is cmd_addr (0x08 - 3 = 5), not addr.
  EXPECT_EQ(r.error().message, "Illegal label return at 5:0005");
  EXPECT_EQ(s.stack.size(), 2u);  // state unchanged

  // Page return from 5 goes back to page 3 after the page call, no warning.
  auto pr = scenario_page_call(s, *fs, 0);
  EXPECT_FALSE(pr.warning.has_value());
  EXPECT_EQ(s.page, 3u);
  EXPECT_EQ(s.addr, 0x23u);
  EXPECT_EQ(s.cmd_addr, 0x23u);
  // The label return on the calling page now succeeds without warning.
  auto lr = scenario_label_call(s, 0);
  ASSERT_TRUE(lr.has_value());
  // The outer optional means success; the inner one would hold a warning and is empty here.
  EXPECT_FALSE(lr->has_value());
  EXPECT_EQ(s.addr, 0x10u);
  EXPECT_TRUE(s.stack.empty());

  // Underflows are warnings; nothing moves.
  at(3, 0x30);
  auto under = scenario_label_call(s, 0);
  ASSERT_TRUE(under.has_value());
  // The first * opens the success value and the second opens the warning text.
  EXPECT_EQ(**under, "Label stack underflow");
  EXPECT_EQ(s.addr, 0x30u);
  EXPECT_EQ(scenario_page_call(s, *fs, 0).warning, "Page stack underflow");
  EXPECT_EQ(s.page, 3u);
}

TEST_F(ScenarioCalls, ReturnsPastFramesOfTheOtherKind) {
  at(1, 0x10);
  scenario_page_call(s, *fs, 2);
  at(2, 0x30);
  ASSERT_TRUE(scenario_label_call(s, 0x40).has_value());
  // This page return has a label frame on top: the page frame beneath it is popped with a warning,
  // and the label frame stays where it was.
  auto pr = scenario_page_call(s, *fs, 0);
  EXPECT_EQ(pr.warning, "Return from non-top page call");
  EXPECT_EQ(s.page, 1u);
  ASSERT_EQ(s.stack.size(), 1u);  // the label frame stays
  EXPECT_EQ(s.stack[0].kind, FrameKind::Label);

  s.stack.clear();
  at(4, 0x10);
  ASSERT_TRUE(scenario_label_call(s, 0x50).has_value());
  // A page frame pushed by hand over the label frame, so the label return has to reach below it.
  s.stack.push_back(CallFrame{FrameKind::Page, 9, 0x99});
  auto lr = scenario_label_call(s, 0);
  ASSERT_TRUE(lr.has_value());
  EXPECT_EQ(**lr, "Return from non-top label call");
  EXPECT_EQ(s.addr, 0x10u);
  ASSERT_EQ(s.stack.size(), 1u);
  EXPECT_EQ(s.stack[0].kind, FrameKind::Page);
}

TEST_F(ScenarioCalls, FramesKeepPagesAbove255AndWideAddresses) {
  at(300, 0x12345);
  scenario_page_call(s, *fs, 7);
  // For this page frame, word() puts 1 in bit 24, the page's low byte (300 & 0xFF = 44) in bits 16
  // to 23, and the address's low 16 bits, 0x2345, below them. The frame itself keeps 300 and
  // 0x12345.
  ASSERT_EQ(s.stack.size(), 1u);
  // The packed word shows the low bits, as the state document expects...
  EXPECT_EQ(s.stack[0].word(), (1u << 24) | (uint32_t(300 & 0xFF) << 16) | 0x2345u);
  // ...but the return lands where the call was made.
  scenario_page_call(s, *fs, 0);
  EXPECT_EQ(s.page, 300u);
  EXPECT_EQ(s.addr, 0x12345u);

  at(300, 0x40);
  ASSERT_TRUE(scenario_label_call(s, 0x100).has_value());
  // The label frame holds the full page 300, which matches the current page, so the return is
  // accepted and restores 0x40.
  ASSERT_TRUE(scenario_label_call(s, 0).has_value());  // same page 300: no "illegal return"
  EXPECT_EQ(s.addr, 0x40u);
}

TEST_F(ScenarioCalls, PageCallToMissingPageFailsAtNextFetch) {
  Scenario t;  // empty cache and archive: every page is missing
  t.pages = {Bytes(16, 'F')};
  t.page = 0;
  t.addr = 5;
  // The page is not cached and the archive cannot supply it, yet the call still switches to page
  // 12 and reports newly_loaded false.
  auto r = scenario_page_call(t, *fs, 12);
  EXPECT_FALSE(r.newly_loaded);
  EXPECT_EQ(t.page, 12u);
  // The failure appears only at the next fetch; its address 0x0002 shows that the call also moved
  // the cursor to 2.
  auto f = scenario_fetch_u8(t);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message, "Scenario error: invalid address 12:0002 [page=12 addr=0x0002]");
}

TEST_F(ScenarioCalls, DropHelpers) {
  // The addresses 1 to 4 tag each frame so the remaining ones can be identified.
  s.stack = {{FrameKind::Label, 0, 1}, {FrameKind::Page, 0, 2}, {FrameKind::Label, 0, 3}, {FrameKind::Page, 0, 4}};
  // Removes the topmost label frame (addr 3) even though a page frame sits above it.
  scenario_drop_last_label_frame(s);
  ASSERT_EQ(s.stack.size(), 3u);
  EXPECT_EQ(s.stack[2].addr, 4u);
  // Removes the topmost page frame, addr 4.
  scenario_drop_last_page_frame(s);
  ASSERT_EQ(s.stack.size(), 2u);
  EXPECT_EQ(s.stack[1].addr, 2u);
  s.stack.push_back({FrameKind::Label, 0, 5});
  // Removes every page frame (here addr 2) and keeps the label frames 1 and 5 in their order.
  scenario_drop_page_frames(s);
  ASSERT_EQ(s.stack.size(), 2u);
  EXPECT_EQ(s.stack[0].addr, 1u);
  EXPECT_EQ(s.stack[1].addr, 5u);
  scenario_drop_label_frames(s);
  EXPECT_TRUE(s.stack.empty());
  scenario_drop_last_page_frame(s);  // nothing to drop
  EXPECT_TRUE(s.stack.empty());
}

}  // namespace
