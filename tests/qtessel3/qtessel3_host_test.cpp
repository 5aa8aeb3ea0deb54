// qtessel3 as a host of the plug-in, run as a program over small scenario
// folders: how each run ends (the last line and the exit status), the
// virtual clock it reports, the scripted input reaching the game, host
// requests answered or dismissed, and the files it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/built_program.h"
#include "fixtures/child_process.h"
#include "fixtures/png_writer.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"

using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::PageAsm;

namespace {

// The outcome of one child run. `status` stays -1 when the wait returns no exit status, and
// `lines` is stdout split at '\n'.
struct HostRun {
  int status = -1;
  std::string out, err;
  std::vector<std::string> lines;
  // An empty string when nothing was printed.
  std::string last() const { return lines.empty() ? std::string() : lines.back(); }
  int count_prefix(const std::string& prefix) const {
    int n = 0;
    // rfind anchored at position 0 matches only when the line starts with the prefix.
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

HostRun run_qtessel3(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QTESSEL3_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  fixtures::ChildProcess child(fixtures::built_program_command(argv));
  HostRun r;
  // A wait that yields no status leaves the run at -1, which fails every status check.
  auto status = child.wait(60000);
  r.status = status ? *status : -1;
  r.out = child.out();
  r.err = child.err();
  // A trailing '\n' moves `pos` to exactly the end of the output, so no empty last line is added.
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) end = r.out.size();
    r.lines.push_back(r.out.substr(pos, end - pos));
    pos = end + 1;
  }
  return r;
}

// A third-generation game folder of one page.
void write_game(const fixtures::TempDir& dir, const PageAsm& page) {
  // The ini lines end in CRLF and name the generic game. The scenario holds the single page.
  dir.write("tessel3.ini", "[config]\r\ngame=tessel3_generic\r\n");
  fixtures::write_scenario(dir, {page.build()});
}

// Emits "Y n,v": the raw command followed by two numeric expressions.
PageAsm& y(PageAsm& p, uint32_t n, uint32_t v) { return p.raw("Y").expr(Expr::num(n)).expr(Expr::num(v)); }

// "!V0 = code" then "Y 255,0": the game quits.
PageAsm quit_page() {
  PageAsm p(ExprGen::Tes3);
  p.assign(0, Expr::num(0));
  y(p, 255, 0);
  return p;
}

// Waits for a key forever.
PageAsm waiting_page() {
  PageAsm p(ExprGen::Tes3);
  p.label("top").wait_key().label_jump("top");
  return p;
}

// The clock qtessel3 reports after n steps of 1/60 s: whole milliseconds
// with the fraction carried (16, 17, 17, ...).
std::vector<uint32_t> step_clocks(int steps) {
  std::vector<uint32_t> clocks;
  double carry = 0.0;
  uint32_t clock = 0;
  for (int i = 0; i < steps; ++i) {
    const double sum = 1000.0 / 60.0 + carry;
    const double whole = double(uint32_t(sum));
    carry = sum - whole;
    clock += uint32_t(whole);
    clocks.push_back(clock);
  }
  return clocks;
}

// Any reported time must sit on this step grid, within the first 1200 steps (20 s), or be 0.
bool is_step_clock(uint32_t t) {
  if (t == 0) return true;  // before the first step
  for (uint32_t c : step_clocks(1200))
    if (c == t) return true;
  return false;
}

}  // namespace

TEST(Qtessel3Host, StepClockCountsWholeMillisecondsWithTheFractionCarried) {
  const std::vector<uint32_t> want = {16, 33, 50, 66, 83, 100};
  EXPECT_EQ(step_clocks(6), want);
}

TEST(Qtessel3Host, EndLineAndExitStatusSayHowTheRunEnded) {
  // Pages whose single raw byte the runtime reports as a fault, either at once or after one key
  // wait.
  PageAsm breakpoint(ExprGen::Tes3);
  breakpoint.raw({0x0F});
  PageAsm later_breakpoint(ExprGen::Tes3);
  later_breakpoint.wait_key().raw({0x0F});
  struct Case {
    const char* what;
    PageAsm page;
    std::vector<std::string> extra;
    std::string end;  // regex for the last line
    int status;
    int request_exit;  // "event: request_exit" lines
  } cases[] = {
      {"quits", quit_page(), {}, R"(ended after (\d+) ms)", 0, 1},
      // A fault before the game's first wait fails the start: still a fault.
      {"faults at once", breakpoint, {}, R"(faulted after (0) ms: .*Illegal BREAKPOINT instruction.*)", 1, 0},
      {"faults after a key", later_breakpoint, {"--press", "100:return"},
       R"(faulted after (1\d\d) ms: .*Illegal BREAKPOINT instruction.*)", 1, 0},
      {"time limit", waiting_page(), {"--ms", "100"}, R"(stopped at (100) ms)", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir game, out;
    write_game(game, c.page);
    std::vector<std::string> args = {"--out", out.join("out")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(game.path());
    // Each run gets its own game and output folders, so no files are carried over between cases.
    const HostRun r = run_qtessel3(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    std::smatch m;
    const std::string last = r.last();
    ASSERT_TRUE(std::regex_match(last, m, std::regex(c.end))) << r.out << r.err;
    // Group 1 of every end regex captures the milliseconds, which must fall on a step boundary.
    EXPECT_TRUE(is_step_clock(uint32_t(std::stoul(m[1].str())))) << last;
    EXPECT_EQ(r.count_prefix("event: request_exit"), c.request_exit) << r.out;
    // Exactly one end line.
    EXPECT_EQ(r.count_prefix("ended after ") + r.count_prefix("faulted after ") + r.count_prefix("stopped at "), 1)
        << r.out;
  }
}

TEST(Qtessel3Host, ScriptedInputReachesTheGameAtItsVirtualTime) {
  // The game waits for a key, then quits.
  PageAsm p(ExprGen::Tes3);
  p.wait_key();
  p.assign(0, Expr::num(0));
  y(p, 255, 0);
  struct Case {
    const char* what;
    std::vector<std::string> input;
    uint32_t earliest;  // 0: never ends by itself
  } cases[] = {
      {"key by name", {"--press", "300:return"}, 300},
      {"key by HID usage (Space)", {"--press", "200:44"}, 200},
      {"mouse click", {"--click", "400:10,20"}, 400},
      {"no input", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir game, out;
    write_game(game, p);
    std::vector<std::string> args = {"--out", out.join("out"), "--ms", "1000"};
    // The 1000 ms limit ends a run that gets no input. A run with input must end by itself after
    // the input's time.
    args.insert(args.end(), c.input.begin(), c.input.end());
    args.push_back(game.path());
    const HostRun r = run_qtessel3(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    const std::string last = r.last();
    if (c.earliest == 0) {
      EXPECT_EQ(last, "stopped at 1000 ms") << r.out;
    } else {
      ASSERT_TRUE(std::regex_match(last, m, std::regex(R"(ended after (\d+) ms)"))) << r.out;
      const uint32_t t = uint32_t(std::stoul(m[1].str()));
      // The game sees the input only at a later step, so the end falls between the scripted time
      // and 200 ms after it.
      EXPECT_GE(t, c.earliest);
      EXPECT_LT(t, c.earliest + 200);
    }
  }
}

TEST(Qtessel3Host, TextPromptGetsTheScriptedAnswerOrIsDismissed) {
  // String register 1 is prompted for (at most 10 characters), printed, and
  // the game quits.
  PageAsm p(ExprGen::Tes3);
  y(p, 8, 1);
  y(p, 27, 10);
  p.quoted("[").print_string(1).quoted("]").newline();
  p.assign(0, Expr::num(0));
  y(p, 255, 0);
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    std::string printed;  // the printed line as text.log holds it
  } cases[] = {
      {"answered", {"--answer", "abc"}, "［ａｂｃ］"},
      {"dismissed", {}, "［］"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir game, out;
    write_game(game, p);
    // The print texthook mode makes the printed line reach text.log and the "log[0]:" output. The
    // text is logged in full-width forms, as `printed` shows.
    std::vector<std::string> args = {"--out", out.join("out"), "--ms", "3000", "--settings",
                                     R"({"texthook_mode":"print"})"};
    args.insert(args.end(), c.answers.begin(), c.answers.end());
    args.push_back(game.path());
    const HostRun r = run_qtessel3(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A prompt is raised as one host request whether it is answered or not. Without `--answer` the
    // register stays empty.
    EXPECT_EQ(r.count_prefix("event: host_request {"), 1) << r.out;
    EXPECT_NE(r.out.find(R"("kind":"prompt")"), std::string::npos) << r.out;
    EXPECT_EQ(r.last().rfind("ended after ", 0), 0u) << r.out;
    // Level-0 lines are printed and kept in text.log.
    const auto log = fixtures::read_file(out.join("out/text.log"));
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find(c.printed + "\n"), std::string::npos) << text;
    EXPECT_NE(r.out.find("log[0]: " + c.printed + "\n"), std::string::npos) << r.out;
  }
}

TEST(Qtessel3Host, WritesFramesShotsAndAudioForTheVirtualTime) {
  fixtures::TempDir game, out;
  write_game(game, waiting_page());
  const std::string dir = out.join("out");
  // Shots at 50 and 0 fall within the 100 ms run. The one at 5000 is past the end and is never
  // taken.
  const HostRun r = run_qtessel3({"--out", dir, "--ms", "100", "--max-frames", "1", "--shot", "50", "--shot", "0",
                              "--shot", "5000", "--audio", "--rate", "8000", game.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(r.last(), "stopped at 100 ms");
  std::vector<std::string> frames, shots;
  for (const std::string& name : fixtures::list_dir(dir)) {
    if (name.rfind("frame-", 0) == 0) frames.push_back(name);
    if (name.rfind("shot-", 0) == 0) shots.push_back(name);
  }
  // The first step's frame, and no more (--max-frames 1).
  EXPECT_EQ(frames, std::vector<std::string>{"frame-0001-000016ms.png"});
  // Shots are named by their own time; one past the end is never taken.
  std::sort(shots.begin(), shots.end());
  EXPECT_EQ(shots, (std::vector<std::string>{"shot-000000.png", "shot-000050.png"}));
  for (const std::string& name : shots) {
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(fixtures::read_png_rgba(dir + "/" + name, rgba, w, h)) << name;
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 400u);
    EXPECT_EQ(rgba[3], 255) << "frames are opaque";
  }
  // 100 ms at 8,000 frames a second, 16-bit stereo: 800 frames of 4 bytes.
  const auto wav = fixtures::read_file(dir + "/audio.wav");
  // A 44-byte WAV header comes before the samples.
  ASSERT_EQ(wav.size(), 44u + 800u * 4u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // Bytes 24 to 27 hold the sample rate, little-endian. Byte 22 is the low byte of the channel
  // count.
  EXPECT_EQ(uint32_t(wav[24] | wav[25] << 8 | wav[26] << 16 | wav[27] << 24), 8000u);
  EXPECT_EQ(wav[22], 2) << "stereo";
}

TEST(Qtessel3Host, BadUsageAndAMissingPlugInFailWithTheirStatus) {
  fixtures::TempDir game, out;
  write_game(game, quit_page());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"unknown option", {"--bogus", game.path()}, 2, "usage: qtessel3"},
      {"press without time", {"--press", "return", game.path()}, 2, "usage: qtessel3"},
      {"unknown key", {"--press", "10:hyper", game.path()}, 2, "usage: qtessel3"},
      {"click without y", {"--click", "10:5", game.path()}, 2, "usage: qtessel3"},
      {"command without value", {"--command", "10:7", game.path()}, 2, "usage: qtessel3"},
      {"no folder", {"--ms", "10"}, 2, "usage: qtessel3"},
      {"plug-in missing", {"--out", out.join("out"), "--plugin", out.join("none.so"), game.path()}, 1,
       "cannot load the plug-in"},
      {"game folder missing", {"--out", out.join("out2"), game.join("absent")}, 1, "cannot create the instance"},
  };
  // Usage errors exit with 2 and a usage line on stderr. A plug-in that fails to load or an
  // instance that cannot be created exits with 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostRun r = run_qtessel3(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}
