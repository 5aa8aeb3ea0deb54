// qtessel3 --debugger cli on the debug game, driven through pipes: stdout
// carries exactly the console's output.
#include <gtest/gtest.h>
#include <signal.h>

#include "fixtures/built_program.h"
#include "fixtures/child_process.h"
#include "fixtures/debug_game.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_paths.h"

namespace {

const std::string kQtessel3 = std::string(TESSEL_BINARY_DIR) + "/tools/qtessel3";

// Owns the temporary directory and the running child; members are destroyed in reverse order, so
// the child goes before the directory it reads from.
struct Session {
  fixtures::TempDir dir;
  std::unique_ptr<fixtures::ChildProcess> child;
  explicit Session(const std::string& ms, std::vector<std::string> extra = {}) {
    // The game is written before launch because its path is the final command-line argument.
    EXPECT_TRUE(fixtures::write_debug_game(dir.join("game")));
    std::vector<std::string> argv = {kQtessel3, "--debugger", "cli", "--ms", ms, "--out", dir.join("out")};
    // Any extra options go between the fixed options and the game path, which must stay last.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(dir.join("game"));
    child = std::make_unique<fixtures::ChildProcess>(fixtures::built_program_command(argv));
  }
};

TEST(Qtessel3Cli, ScriptedSession) {
  Session s("400");
  ASSERT_TRUE(s.child->running());
  // The address breakpoint fails and gets no number, so only breakpoints 1 and 2 exist and "delete
  // 3" is refused; the empty line after "list" gives a further listing, which reports no source
  // text.
  s.child->write_stdin(
      "break sub.adv:1\n"
      "b 13\n"
      "b 0:0x2000\n"
      "c\n"
      "bt\n"
      "list\n"
      "\n"
      "print count\n"
      "p flag = count + 0\n"
      "p count = 5\n"
      "string 1 = \"hello\"\n"
      "p str[1] == \"hello\"\n"
      "delete 3\n"
      "next\n"
      "c\n"
      "finish\n"
      "step\n"
      "quit\n");
  s.child->close_stdin();
  // The wait is bounded at 20,000 ms; an empty result means the child did not exit in time.
  auto status = s.child->wait(20000);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << s.child->err();
  // Each "dbg> " prompt is followed by the reply to the next command, so the output ends with the
  // prompt that read "quit".
  EXPECT_EQ(s.child->out(),
            "Stopped at start.adv:2\n"
            "dbg> Breakpoint 1 at sub.adv:1\n"
            "dbg> Breakpoint 2 at start.adv:13\n"
            "dbg> Failed to set breakpoint at 0:2000: invalid address\n"
            "dbg> Breakpoint 2\nStopped at start.adv:13\n"
            "dbg> \tstart.adv:13\n\tstart.adv:4\n"
            "dbg> 8\t}\n9\treturn\n10\tloop: wait key\n11\tgoto loop\n12\t\n13\tadd_ten: count = count + 10\n14\treturn\n"
            "dbg> No source text for start.adv:18\n"
            "dbg> count = 1\n"
            "dbg> Invalid expression \"count + 0\".\n"
            "dbg> count = 5\n"
            "dbg> string[1] = \"hello\"\n"
            "dbg> str[1] == \"hello\" = 1\n"
            "dbg> No breakpoint number 3.\n"
            "dbg> Stopped at start.adv:14\n"
            "dbg> Breakpoint 1\nStopped at sub.adv:1\n"
            "dbg> Stopped at start.adv:6\n"
            "dbg> Stopped at start.adv:7\n"
            "dbg> ")
      << s.child->err();
}

TEST(Qtessel3Cli, InterruptWhileWaitingThenEndOfInput) {
  Session s("60000");
  ASSERT_TRUE(s.child->running());
  // Waiting for the first prompt makes sure "c" is read by a console that is already stopped at
  // start.
  ASSERT_TRUE(s.child->wait_for_stdout("dbg> ", 10000)) << s.child->err();
  s.child->write_stdin("c\n");
  // The game reaches its key wait at once and idles there.
  usleep(400 * 1000);
  // SIGINT breaks into the running game, and the console reports where it stopped, at the key-wait
  // loop.
  ASSERT_TRUE(s.child->send_signal(SIGINT));
  ASSERT_TRUE(s.child->wait_for_stdout("Stopped at start.adv:10\ndbg> ", 10000)) << s.child->out();
  s.child->write_stdin("p count\nquit\n");
  auto status = s.child->wait(10000);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  // count reads 111 because the game has already run its earlier code before reaching the key
  // wait.
  EXPECT_EQ(s.child->out(), "Stopped at start.adv:2\ndbg> Stopped at start.adv:10\ndbg> count = 111\ndbg> ");
}

TEST(Qtessel3Cli, EndOfInputResumesAndTheRunEndsAtMs) {
  Session s("300");
  // With no commands at all, end of input lets the game run until the --ms limit and exit
  // normally.
  s.child->close_stdin();
  auto status = s.child->wait(20000);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << s.child->err();
  EXPECT_EQ(s.child->out(), "Stopped at start.adv:2\ndbg> ");
  EXPECT_NE(s.child->err().find("exit code 0 after 3"), std::string::npos) << s.child->err();
}

TEST(Qtessel3Cli, RefusedDebugInformationIsReported) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::write_debug_game(dir.join("game")));
  // A page number of 70000 is out of range, so the debug information is refused, but the debugger
  // still starts.
  dir.write("bad.json", "{\"pages\":[{\"page\":70000}]}");
  fixtures::ChildProcess child(fixtures::built_program_command({kQtessel3, "--debugger", "cli", "--ms", "100", "--out",
                                                               dir.join("out"), "--debug-info", dir.join("bad.json"),
                                                               dir.join("game")}));
  child.write_stdin("list\nc\n");
  child.close_stdin();
  auto status = child.wait(20000);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_NE(child.err().find("Cannot load debug information: page number out of range\n"), std::string::npos);
  // Without debug information, stops show a raw page:address and source commands cannot map it.
  EXPECT_EQ(child.out(), "Stopped at 0:0x2\ndbg> Cannot determine source location for 0:2\ndbg> ");
}

}  // namespace
