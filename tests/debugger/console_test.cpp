// The line console: byte-exact transcripts of scripted sessions at a stop of
// the debug game (help, break, delete, backtrace, list, print, string, line
// handling), and the parsers it owns.
#include <gtest/gtest.h>

#include <climits>

#include "debug_support.h"

using namespace tessel3;
using dbgtest::World;

namespace {

// Usage text printed for every malformed break command and after "help break".
const char* kBreakSyntax =
    "Syntax: break <filename>:<linenum> [if <condition>]\n"
    "        break <linenum> [if <condition>]\n"
    "        break <page>:<address> [if <condition>]\n";
const char* kListSyntax =
    "Syntax: list\n        list <linenum>\n        list <filename>:<linenum>\n\n"
    "With no argument, lists ten lines around current location.\n";

// Runs the script at the entry stop (start.adv:2) and returns what the
// console wrote after the announcement, prompts removed.
std::string session(const std::vector<std::string>& script, World* keep = nullptr) {
  // The local World gets the script up front. When keep is given, the script is queued on its
  // reader instead, so breakpoints and variables carry across calls.
  World local(3, true, script);
  World& w = keep ? *keep : local;
  if (keep)
    for (const auto& l : script) w.reader->add(l);
  w.stop_at_entry();
  // A single after_step hands control to the console, which reads lines until a resuming command
  // or the end of input.
  w.ctx->debugger->after_step(*std::make_unique<InterpreterDebugTarget>(*w.ctx, w.host));
  std::string out = w.out();
  const std::string head = "Stopped at start.adv:2\n";
  // Every session must begin with the stop announcement, which is stripped before comparison.
  EXPECT_EQ(out.rfind(head, 0), 0u) << out;
  out.erase(0, head.size());
  std::string clean;
  // Drops each "dbg> " prompt so the expected text holds only command output.
  for (size_t i = 0; i < out.size();) {
    if (out.compare(i, 5, "dbg> ") == 0) i += 5;
    else clean += out[i++];
  }
  return clean;
}

TEST(ConsoleHelp, Texts) {
  // Without an argument help lists every command. With a name or alias it prints that command's
  // line and, where one exists, its syntax text.
  EXPECT_EQ(session({"help"}),
            "List of commands:\n\n"
            "backtrace, bt -- Print backtrace of stack frames.\n"
            "break, b -- Set breakpoint at specified location.\n"
            "continue, c -- Continue program execution.\n"
            "delete, d -- Delete breakpoints.\n"
            "help, h -- Print list of commands.\n"
            "list, l -- List specified line.\n"
            "step, s -- Step program until it reaches a different source line.\n"
            "finish -- Execute until current function returns.\n"
            "next, n -- Step program, proceeding through subroutine calls.\n"
            "print, p -- Print value of variable.\n"
            "quit, q -- Exit qtessel3.\n"
            "string, str -- Print value of string variable.\n"
            "\nType \"help\" followed by command name for full documentation.\n");
  const std::string break_help = std::string("break, b -- Set breakpoint at specified location.\n\n") + kBreakSyntax;
  EXPECT_EQ(session({"help b"}), break_help);
  EXPECT_EQ(session({"h break"}), break_help);
  EXPECT_EQ(session({"help finish"}), "finish -- Execute until current function returns.\n");
  EXPECT_EQ(session({"help xyz"}), "Unknown command \"xyz\". Try \"help\".\n");
  EXPECT_EQ(session({"help list"}), std::string("list, l -- List specified line.\n\n") + kListSyntax);
  EXPECT_EQ(session({"help delete", "help print", "help str"}),
            "delete, d -- Delete breakpoints.\n\nSyntax: delete <breakpoint_no>...\n"
            "print, p -- Print value of variable.\n\nSyntax: print <variable> [= <expression>]\n"
            "string, str -- Print value of string variable.\n\nSyntax: string <index> [= \"<value>\"]\n");
  // Command names are case-sensitive, so "HELP" and "Next" are unknown.
  EXPECT_EQ(session({"HELP", "Next"}),
            "Unknown command \"HELP\". Try \"help\".\nUnknown command \"Next\". Try \"help\".\n");
}

TEST(ConsoleLines, ReplayBlankAndLimits) {
  // An empty line before any command only prompts again; a line of spaces
  // replaces the stored command, so the next empty line does nothing.
  EXPECT_EQ(session({"", "p count", "", "   ", "", "p flag"}), "count = 0\ncount = 0\nflag = 0\n");
  // A line one byte over kConsoleMaxLine is rejected. A line of exactly that length, all spaces,
  // is accepted and prints nothing.
  EXPECT_EQ(session({std::string(kConsoleMaxLine + 1, 'x'), std::string(kConsoleMaxLine, ' ') , "p count"}),
            "Line too long\ncount = 0\n");
  // Windows line endings are one line ending.
  EXPECT_EQ(session({"p count\r"}), "count = 0\n");
  // Invalid UTF-8 ends the console (execution resumes).
  World w(3, true, {});
  // After the invalid line the console stops reading, so "p flag" stays queued and left() counts
  // it.
  EXPECT_EQ(session({"p count", "p \xff", "p flag"}, &w), "count = 0\n");
  EXPECT_EQ(w.reader->left(), 1u);
}

TEST(ConsoleBreak, LocationsAndMessages) {
  World w(3, true, {});
  const int32_t a4 = w.addr(0, 4), a13 = w.addr(0, 13), b1 = w.addr(1, 1);
  auto hex = [](int32_t v) { return hex_unpadded(v); };
  // A location that already has a breakpoint reports its existing number, whether given as a line,
  // a file name in any case, or page:address with or without 0x. A later condition replaces the
  // earlier one on the same spot.
  EXPECT_EQ(session({"b 4", "break START.ADV:13", "b 0:" + hex(a4), "b 0:0x" + hex(a4), "b sub.adv:1 if flag == 7",
                     "b 1:" + std::to_string(b1)},
                    &w),
            "Breakpoint 1 at start.adv:4\nBreakpoint 2 at start.adv:13\nBreakpoint 1 at start.adv:4\n"
            "Breakpoint 1 at start.adv:4\nBreakpoint 3 at sub.adv:1\nBreakpoint 3 at sub.adv:1\n");
  EXPECT_EQ(w.state().breakpoints.at({1, b1}).condition, "flag == 7");
  EXPECT_EQ(w.state().breakpoints.at({0, a13}).id, 2);
  // "0:1000" is address one thousand; "0:1a0" hexadecimal.
  World v(3, true, {});
  // Digits alone read as decimal, so 1000 is 0x03e8, while letters make the number hex. Messages
  // print at least four hex digits, and -1 prints as ffffffff. All five are rejected as invalid
  // addresses.
  EXPECT_EQ(session({"b 0:1000", "b 0:1a0", "b 9:4", "b 0:-1", "b 0:ffffffff"}, &v),
            "Failed to set breakpoint at 0:03e8: invalid address\n"
            "Failed to set breakpoint at 0:01a0: invalid address\n"
            "Failed to set breakpoint at 9:0004: invalid address\n"
            "Failed to set breakpoint at 0:ffffffff: invalid address\n"
            "Failed to set breakpoint at 0:ffffffff: invalid address\n");
  const std::string syntax = kBreakSyntax;
  // A condition needs "if" as a separate word followed by text; anything else prints the syntax.
  // An unknown file or line prints its own message, followed by the syntax.
  EXPECT_EQ(session({"b", "b 4 when flag", "b 4 if", "b 4 iffy", "b nosuch.adv:3", "b start.adv:99", "b 99", "b x",
                     "b :3", "b start.adv:x"}),
            syntax + syntax + syntax + syntax + "No source file named nosuch.adv.\n" + syntax +
                "No line 99 in file start.adv.\n" + syntax + "No line 99 in current file.\n" + syntax + syntax +
                syntax + syntax);
}

TEST(ConsoleDelete, Cases) {
  World w(3, true, {});
  // Each argument is handled in turn. A non-number or unknown number is reported and the rest
  // still run, so the second 2 of "d 2 2" fails. A bare "d" prints the syntax.
  EXPECT_EQ(session({"b 3", "b 4", "delete 1 x 99", "d 0", "d", "d 2 2"}, &w),
            "Breakpoint 1 at start.adv:3\nBreakpoint 2 at start.adv:4\nBad breakpoint number x\n"
            "No breakpoint number 99.\nNo breakpoint number 0.\nSyntax: delete <breakpoint_no>...\n"
            "No breakpoint number 2.\n");
  EXPECT_TRUE(w.state().breakpoints.empty());
  // Deleting a breakpoint restores the original command byte in the page.
  EXPECT_EQ(w.byte(0, w.addr(0, 3)), '!');
}

TEST(ConsolePrint, Cases) {
  World w(3, true, {});
  w.ctx->variables[5] = 42;
  w.ctx->string_registers[0] = {'h', 'i'};
  // Printing evaluates the text, so "Var[5]" and comparisons print a value. Assignment needs a
  // name that resolve_variable_name accepts and a plain number on the right: -1 stores 65535 and
  // 0x10 stores 16. Names, expressions and quoted text are rejected.
  EXPECT_EQ(session({"p var[5]", "p Var[5]", "p Var[5] = 1", "p var[0] = -1", "p var[0] == 3", "print nosuchname",
                     "p count = flag + 1", "p count = \"x\"", "p count = nosuch", "p", "p = 3", "p count =",
                     "p tvar[0]", "p var[0] != 65535", "p VAR[1] = 0x10", "p var[768] = 1", "p 1 < 2 < 3"},
                    &w),
            "var[5] = 42\nVar[5] = 42\nUnrecognized variable name \"Var[5]\".\nvar[0] = 65535\n"
            "var[0] == 3 = 0\nUnrecognized variable name \"nosuchname\".\n"
            "Invalid expression \"flag + 1\".\nInvalid expression \"\"x\"\".\nInvalid expression \"nosuch\".\n"
            "Syntax: print <variable> [= <expression>]\nSyntax: print <variable> [= <expression>]\n"
            "Syntax: print <variable> [= <expression>]\ntvar[0] = \"hi\"\nvar[0] != 65535 = 0\nVAR[1] = 16\n"
            "Unrecognized variable name \"var[768]\".\nUnrecognized variable name \"1\".\n");
  // Only the accepted assignments changed variables.
  EXPECT_EQ(w.ctx->variables[0], 65535);
  EXPECT_EQ(w.ctx->variables[1], 16);
}

TEST(ConsoleString, Cases) {
  World w(3, true, {});
  // Console index 1 is register 0, so 1 to 10 are valid. Several indices print in turn, with bad
  // ones reported. Quotes are stripped only when they enclose the value, so a lone quote is stored
  // as is.
  EXPECT_EQ(session({"string 1 = abc", "str 2 = \"q r\"", "str 1 2 3 x 11", "string 0 = x", "string",
                     "str 10 = \"\"", "str 3 = \"", "str 4 = \xe3\x81\x82"},
                    &w),
            "string[1] = \"abc\"\nstring[2] = \"q r\"\nstring[1] = \"abc\"\nstring[2] = \"q r\"\n"
            "string[3] = \"\"\nBad string index x\nBad string index 11\nBad string index 0\n"
            "Syntax: string <index> [= \"<value>\"]\nstring[10] = \"\"\nstring[3] = \"\"\"\n"
            "string[4] = \"\xe3\x81\x82\"\n");
  EXPECT_EQ(w.ctx->string_registers[0], (Bytes{'a', 'b', 'c'}));
  // The register holds the scenario encoding (Shift_JIS here).
  EXPECT_EQ(w.ctx->string_registers[3], (Bytes{0x82, 0xA0}));
}

TEST(ConsoleList, Cases) {
  World w(3, true, {});
  const std::string all =
      "1\t; the debug game\n2\tcount = 1\n3\tflag = count + 1\n4\tcall add_ten\n5\tcall page 1\n"
      "6\tif flag {\n7\t  count = count + 100\n8\t}\n9\treturn\n10\tloop: wait key\n";
  // "list N" shows lines N-5 to N+4, starting no lower than 1, and an empty line continues after
  // the last window. For example, "l 20" starts at 15, past the 14-line file, so there is no text,
  // and the replay continues at 25.
  EXPECT_EQ(session({"list", "l 3", "l 20", "", "l start.adv:13", "", "l sub.adv:1", "l 0:" + hex_unpadded(w.addr(0, 14))},
                    &w),
            all + all + "No source text for start.adv:15\nNo source text for start.adv:25\n" +
                "8\t}\n9\treturn\n10\tloop: wait key\n11\tgoto loop\n12\t\n13\tadd_ten: count = count + 10\n14\treturn\n" +
                "No source text for start.adv:18\n1\tflag = 7\n2\treturn\n" +
                "9\treturn\n10\tloop: wait key\n11\tgoto loop\n12\t\n13\tadd_ten: count = count + 10\n14\treturn\n");
  EXPECT_EQ(w.debugger->console()->last_command, "l start.adv:24");
  // Extremes are computed without overflow.
  World x(3, true, {});
  // The lowest integer clamps to the first window. The highest starts at 2147483642, and the
  // replay centre 2147483657 is stored without wrapping.
  EXPECT_EQ(session({"list -2147483648", "list 2147483647"}, &x),
            all + "No source text for start.adv:2147483642\n");
  EXPECT_EQ(x.debugger->console()->last_command, "l start.adv:2147483657");
  // Numbers given in decimal are echoed in hex, so "7:10" shows as "7:a". An empty file name gets
  // the file message, and unparsable forms print the syntax.
  EXPECT_EQ(session({"l 0:1", "l 7:10", "l nosuch:3", "l :3", "l start.adv:", "l x", "l 9:0x-1"}),
            "Cannot determine source location for 0:1\nCannot determine source location for 7:a\n"
            "No source file named nosuch.\n" + std::string(kListSyntax) + "No source file named .\n" + kListSyntax +
                kListSyntax + kListSyntax + kListSyntax);
}

TEST(ConsoleBacktrace, InsideCalls) {
  // The backtrace lists innermost first, then the caller at the "call page 1" line, start.adv:5.
  World w(3, true, {"b sub.adv:1", "c", "bt", "c"});
  w.stop_at_entry();
  ASSERT_TRUE(w.run());
  EXPECT_EQ(w.out(),
            "Stopped at start.adv:2\ndbg> Breakpoint 1 at sub.adv:1\ndbg> Breakpoint 1\nStopped at sub.adv:1\n"
            "dbg> \tsub.adv:1\n\tstart.adv:5\ndbg> ");
  // Without debug information: page and four-digit address.
  World v(3, true, {"bt", "l", "l 3", "b 3"});
  // With the debug pages cleared there is no source mapping: the stop prints page:0xaddress, the
  // backtrace prints a four-digit address, and line-based commands fail.
  v.state().pages.clear();
  v.stop_at_entry();
  v.ctx->debugger->after_step(*std::make_unique<InterpreterDebugTarget>(*v.ctx, v.host));
  EXPECT_EQ(v.out(), "Stopped at 0:0x2\ndbg> \t0:0002\ndbg> Cannot determine source location for 0:2\n"
                     "dbg> Cannot determine source location for 0:2\ndbg> No line 3 in current file.\n" +
                         std::string(kBreakSyntax) + "dbg> ");
}

TEST(ConsoleParsers, Table) {
  struct {
    const char* text;
    std::optional<int32_t> want;
  } ints[] = {{"100", 100}, {"1f", 31}, {"+1F", 31}, {"ffffffff", -1}, {"0x10", 16}, {"-5", -5},
              {"+", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt}, {"g1", std::nullopt},
              {"100000000", 100000000}, {"1ffffffff", std::nullopt}, {"-1f", std::nullopt}};
  // Hex letters or 0x make the number hex, and values wrap within 32 bits, so ffffffff is -1. A
  // minus sign works only with decimal digits, and more than 32 bits fails.
  for (const auto& c : ints) EXPECT_EQ(parse_cli_integer(c.text), c.want) << c.text;
  DebugState s;
  // An empty name never matches, and an index past 767 cannot be resolved, whether written as
  // var[768] or as the name "late".
  s.variable_names = {"count", "", "flag"};
  s.variable_names.resize(770);
  s.variable_names[769] = "late";
  struct {
    const char* text;
    std::optional<size_t> want;
  } names[] = {{"count", 0}, {"flag", 2}, {"", std::nullopt}, {"var[7]", 7}, {"VAR[0x10]", 16},
               {"Var[7]", std::nullopt}, {"var[]", std::nullopt}, {"var[768]", std::nullopt},
               {"var[-1]", std::nullopt}, {"late", std::nullopt}, {"var[ 3 ]", 3}};
  for (const auto& c : names) EXPECT_EQ(resolve_variable_name(s, c.text), c.want) << c.text;
  // Leading spaces, including the ideographic space U+3000, are skipped. The rest loses its
  // leading spaces but keeps its trailing ones.
  auto [w1, r1] = split_first_word("  \u3000next  a b ");
  EXPECT_EQ(w1, "next");
  EXPECT_EQ(r1, "a b ");
  auto [w2, r2] = split_first_word("word");
  EXPECT_EQ(w2, "word");
  EXPECT_EQ(r2, "");
}

}  // namespace
