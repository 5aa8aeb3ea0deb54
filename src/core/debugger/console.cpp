/*
 * Runs the scenario debugger's text console. Each input line comes from a ConsoleReader (standard
 * input by default); its first word is matched against the command table by name or alias, and the
 * matching handler queries or changes the DebugState and DebugTarget and writes replies through a
 * ConsoleWriter (standard output by default). cli_command_loop is entered when the program stops:
 * it prints the stop location, then prompts until a command resumes execution (continue, step,
 * next, finish, quit) or input ends. ConsoleState.last_command is shared by all of this: an empty
 * line replays it, and list rewrites it so that repeating pages forward. Dispatch depends on the
 * command table being in the same order as the Cmd enum.
 */
#include "core/debugger/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/debugger/debug_expr.h"
#include "core/debugger/scenario_debugger.h"
#include "core/encoding.h"
#include "core/gamefs.h"

namespace tessel3 {

// ---- input and output -------------------------------------------------------

bool FdConsoleReader::fill() {
  // Once the descriptor has reported end of input or an error, later calls return false at once
  // without reading again.
  if (eof_) return false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // A read interrupted by a signal is retried instead of being taken as end of input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    // Bytes before pos_ have already been handed out by read_line, so they are dropped before the
    // new block is appended. The buffer holds only unread data.
    buffer_.erase(0, pos_);
    pos_ = 0;
    buffer_.append(buf, size_t(n));
    return true;
  }
}

std::optional<std::string> FdConsoleReader::read_line() {
  // Content beyond this is dropped; the console then sees an over-long line.
  constexpr size_t kKeep = kConsoleMaxLine + 2;
  std::string line;
  bool any = false;
  for (;;) {
    while (pos_ < buffer_.size()) {
      const char c = buffer_[pos_++];
      any = true;
      // The newline stays in the result. A blank input line therefore comes back as "\n" rather
      // than "", which lets the loop tell it apart from end of input.
      if (c == '\n') {
        line.push_back(c);
        return line;
      }
      // Characters past kKeep are consumed but not stored. The rest of an over-long line is read
      // up to its newline and never starts a line of its own.
      if (line.size() < kKeep) line.push_back(c);
    }
    if (!fill()) break;
  }
  // Returns nothing only when input ended before any byte was read. A final line without a newline
  // is still returned.
  if (!any) return std::nullopt;
  return line;
}

void StdoutConsoleWriter::write(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
}

void StdoutConsoleWriter::flush() { (void)std::fflush(stdout); }

namespace {

// A single reader on file descriptor 0, created on first use. Its buffered bytes carry over from
// one stop to the next.
ConsoleReader& default_reader() {
  static FdConsoleReader reader(0);
  return reader;
}

ConsoleWriter& default_writer() {
  static StdoutConsoleWriter writer;
  return writer;
}

// ---- the command table ---------------------------------------------------------

enum class Cmd { Backtrace, Break, Continue, Delete, Help, List, Step, Finish, Next, Print, Quit, String };

constexpr const char* kBreakSyntax =
    "Syntax: break <filename>:<linenum> [if <condition>]\n"
    "        break <linenum> [if <condition>]\n"
    "        break <page>:<address> [if <condition>]";
constexpr const char* kDeleteSyntax = "Syntax: delete <breakpoint_no>...";
constexpr const char* kListSyntax =
    "Syntax: list\n"
    "        list <linenum>\n"
    "        list <filename>:<linenum>\n"
    "\n"
    "With no argument, lists ten lines around current location.";
constexpr const char* kPrintSyntax = "Syntax: print <variable> [= <expression>]";
constexpr const char* kStringSyntax = "Syntax: string <index> [= \"<value>\"]";

// Entries must stay in the same order as the Cmd enum, because command_of turns an entry's
// position into a Cmd. Adding an entry to only one of the two would dispatch the wrong handler.
const std::vector<ConsoleCommand> kCommands = {
    {"backtrace", "bt", "Print backtrace of stack frames.", nullptr},
    {"break", "b", "Set breakpoint at specified location.", kBreakSyntax},
    {"continue", "c", "Continue program execution.", nullptr},
    {"delete", "d", "Delete breakpoints.", kDeleteSyntax},
    {"help", "h", "Print list of commands.", nullptr},
    {"list", "l", "List specified line.", kListSyntax},
    {"step", "s", "Step program until it reaches a different source line.", nullptr},
    {"finish", nullptr, "Execute until current function returns.", nullptr},
    {"next", "n", "Step program, proceeding through subroutine calls.", nullptr},
    {"print", "p", "Print value of variable.", kPrintSyntax},
    {"quit", "q", "Exit qtessel3.", nullptr},
    {"string", "str", "Print value of string variable.", kStringSyntax},
};

// A pointer difference into kCommands. It is meaningful only for pointers returned by
// cli_find_command, which point into this vector.
Cmd command_of(const ConsoleCommand* c) { return Cmd(c - kCommands.data()); }

void line(ConsoleWriter& out, std::string_view text) {
  out.write(text);
  out.write("\n");
}

bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Splits on ASCII whitespace only and skips runs of it, so "1  2\t3" gives three pieces and never
// an empty one.
std::vector<std::string_view> ascii_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !is_ascii_space(text[j])) ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Prints, for example, "break, b -- Set breakpoint at specified location.". Commands without an
// alias, such as finish, get no ", alias" part.
void write_command_line(ConsoleWriter& out, const ConsoleCommand& c) {
  std::string s = c.name;
  if (c.alias) s += std::string(", ") + c.alias;
  s += std::string(" -- ") + c.help;
  line(out, s);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string quoted(std::string_view t) {
  std::string s;
  s.reserve(t.size() + 2);
  s.push_back('"');
  s.append(t);
  s.push_back('"');
  return s;
}

// ---- commands that do not resume ---------------------------------------------------

void cmd_help(ConsoleWriter& out, std::string_view arg) {
  // Only the first word counts, so "help break now" shows the help for break.
  const std::string_view word = split_first_word(arg).first;
  if (word.empty()) {
    line(out, "List of commands:");
    line(out, "");
    for (const auto& c : kCommands) write_command_line(out, c);
    line(out, "");
    line(out, "Type \"help\" followed by command name for full documentation.");
    return;
  }
  // For an unknown name, cli_find_command has already printed the message.
  const ConsoleCommand* c = cli_find_command(out, word);
  if (!c) return;
  write_command_line(out, *c);
  if (c->syntax) {
    line(out, "");
    line(out, c->syntax);
  }
}

void cmd_break(ConsoleWriter& out, DebugState& state, DebugTarget& target, std::string_view arg) {
  // For example, "main.src:12 if x > 3" gives the location "main.src:12" and the condition "x >
  // 3". Anything after the location other than "if" followed by a non-empty condition prints the
  // syntax and sets no breakpoint.
  auto [location, rest] = split_first_word(arg);
  if (location.empty()) return line(out, kBreakSyntax);
  std::optional<std::string> condition;
  if (!rest.empty()) {
    auto [word, cond] = split_first_word(rest);
    const std::string_view c = trim_space(cond);
    if (word != "if" || c.empty()) return line(out, kBreakSyntax);
    condition = std::string(c);
  }
  // parse_break_location prints its own messages when it fails.
  auto where = parse_break_location(out, state, location, int32_t(target.page()));
  if (!where) return;
  auto [planted, id] = state.set_breakpoint(target, where->first, where->second, false, std::move(condition));
  if (!planted) {
    line(out, "Failed to set breakpoint at " + std::to_string(where->first) + ":" + hex4(where->second) +
                  ": invalid address");
    return;
  }
  line(out, "Breakpoint " + std::to_string(id) + " at " + state.format_source_location(where->first, where->second));
}

void cmd_delete(ConsoleWriter& out, DebugState& state, DebugTarget& target, std::string_view arg) {
  const auto pieces = ascii_pieces(arg);
  if (pieces.empty()) return line(out, kDeleteSyntax);
  for (std::string_view p : pieces) {
    if (auto n = parse_integer_literal(p)) {
      // Numbers below 1 are reported as missing without asking the state. Each piece is handled on
      // its own, so "delete 1 x 3" removes 1 and 3 and complains only about x.
      if (*n >= 1 && state.remove_breakpoint_by_id(target, *n)) continue;
      line(out, "No breakpoint number " + std::to_string(*n) + ".");
    } else {
      line(out, "Bad breakpoint number " + std::string(p));
    }
  }
}

void cmd_backtrace(ConsoleWriter& out, DebugState& state, DebugTarget& target) {
  for (const StackFrame& f : state.stack_frames(target)) {
    std::string s = "\t";
    // A frame with a known source name and a line of at least 1 prints as name:line. Any other
    // frame prints as page:address, with the address formatted by hex4.
    if (f.source_name && f.line >= 1) s.append(*f.source_name).append(":").append(std::to_string(f.line));
    else s.append(std::to_string(f.page)).append(":").append(hex4(f.address));
    line(out, s);
  }
}

void cmd_list(ConsoleState& console, ConsoleWriter& out, DebugState& state, DebugTarget& target,
              std::string_view arg) {
  arg = trim_space(arg);
  int32_t page = 0;
  int64_t first = 1;
  auto from_line = [](int64_t l) { return l - 5 < 1 ? int64_t(1) : l - 5; };
  auto cannot = [&](int32_t p, int32_t a) {
    line(out, "Cannot determine source location for " + hex_unpadded(p) + ":" + hex_unpadded(a));
  };
  if (arg.empty()) {
    page = int32_t(target.page());
    const int32_t addr = int32_t(target.cmd_addr());
    const int32_t l = state.line_for_address(page, addr);
    if (l < 1) return cannot(page, addr);
    first = from_line(l);
  } else if (size_t colon = arg.find(':'); colon != std::string_view::npos) {
    const std::string_view left = arg.substr(0, colon);
    const std::string_view right = arg.substr(colon + 1);
    auto p = parse_integer_literal(left);
    auto a = parse_cli_integer(right);
    // The "page:address" form wins when both halves parse as numbers. Otherwise the input is read
    // as "file:line", provided the right half is a line number.
    if (p && a) {
      page = *p;
      const int32_t l = state.line_for_address(page, *a);
      if (l < 1) return cannot(page, *a);
      first = from_line(l);
    } else if (auto l = parse_integer_literal(right)) {
      auto found = state.find_page_by_source_name(left);
      if (!found) {
        line(out, "No source file named " + std::string(left) + ".");
        return line(out, kListSyntax);
      }
      page = *found;
      first = from_line(*l);
    } else {
      return line(out, kListSyntax);
    }
  } else {
    auto l = parse_integer_literal(arg);
    if (!l) return line(out, kListSyntax);
    const int32_t cur = int32_t(target.page());
    const PageDebugInfo* info = state.page_info(cur);
    // A bare line number refers to the current page, so that page must have a source name.
    if (!info || info->source_name.empty()) return cannot(cur, int32_t(target.cmd_addr()));
    page = cur;
    first = from_line(*l);
  }
  const PageDebugInfo* info = state.page_info(page);
  const std::string name = info ? info->source_name : std::string();
  const size_t count = info ? info->source_lines.size() : 0;
  // A start line past the end prints a message instead of lines. A page without debug info has a
  // count of 0, so it always takes this branch.
  if (first < 1 || uint64_t(first) > count) {
    line(out, "No source text for " + name + ":" + std::to_string(first));
  } else {
    for (int64_t n = first; n <= first + 9 && uint64_t(n) <= count; ++n)
      line(out, std::to_string(n) + "\t" + info->source_lines[size_t(n - 1)]);
  }
  // Replaces the command that cli_run_line just stored, so an empty line continues the listing.
  // first + 15 goes back through from_line to first + 10, the line after the ten just shown: first
  // 7 stores "l name:22", which lists from 17. Without a source name only the line number is
  // stored, and it is resolved against whichever page is current then.
  console.last_command =
      name.empty() ? "l " + std::to_string(first + 15) : "l " + name + ":" + std::to_string(first + 15);
}

void cmd_print(ConsoleWriter& out, DebugState& state, DebugTarget& target, std::string_view arg) {
  const std::string_view text = trim_space(arg);
  if (text.empty()) return line(out, kPrintSyntax);
  size_t eq = text.find('=');
  // An '=' preceded by '!', '<', '=' or '>', or followed by '=', is a comparison. So "x == 1" and
  // "x >= 2" are evaluated, while "x = 5" assigns. Only the first '=' is checked.
  bool assignment = eq != std::string_view::npos;
  if (assignment) {
    const char before = eq > 0 ? text[eq - 1] : '\0';
    const char after = eq + 1 < text.size() ? text[eq + 1] : '\0';
    if (before == '!' || before == '<' || before == '=' || before == '>' || after == '=') assignment = false;
  }
  if (!assignment) {
    auto [word, rest] = split_first_word(text);
    // A single word that names a variable is printed directly from the target. Anything else is
    // evaluated as an expression that yields a number or a string. The error message quotes only
    // the first word.
    if (rest.empty()) {
      if (auto n = resolve_variable_name(state, word)) {
        line(out, std::string(word) + " = " + std::to_string(target.get_var(*n)));
        return;
      }
    }
    auto v = eval_condition(state, target, text);
    if (!v) return line(out, "Unrecognized variable name " + quoted(word) + ".");
    if (const int32_t* i = std::get_if<int32_t>(&*v)) line(out, std::string(text) + " = " + std::to_string(*i));
    else line(out, std::string(text) + " = " + quoted(std::get<std::string>(*v)));
    return;
  }
  const std::string_view name = trim_space(text.substr(0, eq));
  const std::string_view value = trim_space(text.substr(eq + 1));
  if (name.empty() || value.empty()) return line(out, kPrintSyntax);
  auto n = resolve_variable_name(state, name);
  if (!n) return line(out, "Unrecognized variable name " + quoted(name) + ".");
  auto v = eval_condition(state, target, value);
  if (!v || !std::holds_alternative<int32_t>(*v)) return line(out, "Invalid expression " + quoted(value) + ".");
  // The value is cut to 16 bits: 70000 stores 4464 and -1 stores 65535. The echo reads the
  // variable back from the target, so it shows what was actually stored.
  target.set_var(*n, uint16_t(uint32_t(std::get<int32_t>(*v))));
  cli_print_assignment(out, name, target.get_var(*n));
}

void cmd_string(ConsoleWriter& out, DebugTarget& target, std::string_view arg) {
  const std::string_view text = trim_space(arg);
  if (text.empty()) return line(out, kStringSyntax);
  // The target's text encoding is used both ways: slots are decoded to UTF-8 for display, and
  // typed text is encoded into the game encoding.
  const auto enc = TextEncoding(target.text_encoding());
  auto show = [&](int32_t n) {
    // The user-facing indices 1 to 10 map to slots 0 to 9.
    line(out, "string[" + std::to_string(n) + "] = " + quoted(decode_to_utf8(enc, target.get_string(size_t(n - 1)))));
  };
  if (size_t eq = text.find('='); eq != std::string_view::npos) {
    const std::string_view index = trim_space(text.substr(0, eq));
    std::string_view value = trim_space(text.substr(eq + 1));
    auto n = parse_integer_literal(index);
    if (!n || *n < 1 || *n > 10) return line(out, "Bad string index " + std::string(index));
    // Quotes are stripped only when both ends have one, so "abc" and abc store the same text. A
    // lone or inner quote is kept.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    target.set_string(size_t(*n - 1), encode_from_utf8(value, enc));
    // Echoes the slot as read back from the target, that is, after the round trip through the game
    // encoding.
    return show(*n);
  }
  // Without an '=', every piece is an index. Valid indices are shown and bad ones are reported, in
  // input order.
  for (std::string_view p : ascii_pieces(text)) {
    auto n = parse_integer_literal(p);
    if (n && *n >= 1 && *n <= 10) show(*n);
    else line(out, "Bad string index " + std::string(p));
  }
}

}  // namespace

const std::vector<ConsoleCommand>& console_commands() { return kCommands; }

// For example, "  b  12 if x" gives ("b", "12 if x"). Text with no whitespace after its first word
// gives the whole text and an empty rest.
std::pair<std::string_view, std::string_view> split_first_word(std::string_view text) {
  text = trim_space_start(text);
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_ascii_space(text[i])) return {text.substr(0, i), trim_space_start(text.substr(i + 1))};
  }
  return {text, std::string_view()};
}

const ConsoleCommand* cli_find_command(ConsoleWriter& out, std::string_view word) {
  for (const auto& c : kCommands) {
    // The match is exact and case-sensitive against the name or the alias, so "B" is unknown.
    if (word == c.name || (c.alias && word == c.alias)) return &c;
  }
  line(out, "Unknown command \"" + std::string(word) + "\". Try \"help\".");
  return nullptr;
}

// Text that parse_integer_literal accepts is taken as is. Anything else is read as hexadecimal
// with an optional '+', limited to 32 bits and then reinterpreted as signed: "FFFFFFFF" reaching
// the loop gives -1.
std::optional<int32_t> parse_cli_integer(std::string_view text) {
  if (auto v = parse_integer_literal(text)) return v;
  std::string_view t = trim_space(text);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (!is_hex_digit(c)) return std::nullopt;
    v = v * 16 + uint64_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    // The check runs after each digit, so any value above 0xFFFFFFFF fails before the uint64 can
    // overflow.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return int32_t(uint32_t(v));
}

std::optional<size_t> resolve_variable_name(const DebugState& state, std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Configured names are checked first, and the first matching name decides. If its index is below
  // kDebugVariableLimit it is returned; otherwise the search stops and only the var[n] form can
  // still match.
  for (size_t i = 0; i < state.variable_names.size(); ++i) {
    if (state.variable_names[i] != text) continue;
    if (i < kDebugVariableLimit) return i;
    break;
  }
  // Accepts "var[n]" or "VAR[n]" with n from 0 to kDebugVariableLimit - 1. For example, "var[3]"
  // gives 3.
  if (text.size() <= 4 || text.back() != ']') return std::nullopt;
  if (text.substr(0, 4) != "var[" && text.substr(0, 4) != "VAR[") return std::nullopt;
  auto n = parse_integer_literal(text.substr(4, text.size() - 5));
  if (!n || *n < 0 || size_t(*n) >= kDebugVariableLimit) return std::nullopt;
  return size_t(*n);
}

std::optional<std::pair<int32_t, int32_t>> parse_break_location(ConsoleWriter& out, const DebugState& state,
                                                                std::string_view text, int32_t current_page) {
  auto fail = [&]() -> std::optional<std::pair<int32_t, int32_t>> {
    line(out, kBreakSyntax);
    return std::nullopt;
  };
  // With a colon, "page:address" is tried first, with the address parsed by parse_cli_integer.
  // Otherwise the input is "file:line", where the file is found by its source name and the line is
  // mapped to an address.
  if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    const std::string_view left = text.substr(0, colon);
    const std::string_view right = text.substr(colon + 1);
    auto p = parse_integer_literal(left);
    auto a = parse_cli_integer(right);
    if (p && a) return std::pair{*p, *a};
    auto l = parse_integer_literal(right);
    if (left.empty() || !l) return fail();
    auto page = state.find_page_by_source_name(left);
    if (!page) {
      line(out, "No source file named " + std::string(left) + ".");
      return fail();
    }
    auto addr = state.address_for_line(*page, *l);
    if (!addr) {
      line(out, "No line " + std::to_string(*l) + " in file " + std::string(left) + ".");
      return fail();
    }
    return std::pair{*page, *addr};
  }
  // A bare line number is looked up in the current page. Every failure prints the syntax after its
  // own message.
  auto l = parse_integer_literal(text);
  if (!l) return fail();
  if (state.page_info(current_page)) {
    if (auto addr = state.address_for_line(current_page, *l)) return std::pair{current_page, *addr};
  }
  line(out, "No line " + std::to_string(*l) + " in current file.");
  return fail();
}

void cli_print_assignment(ConsoleWriter& out, std::string_view name, uint16_t value) {
  line(out, std::string(name) + " = " + std::to_string(value));
}

// Returns true when the program should resume (continue, step, next, finish, quit) and false to
// keep prompting. A non-empty input becomes the new last_command; an empty one replays the stored
// command, so pressing Enter after "next" steps again.
bool cli_run_line(ConsoleState& console, DebugState& state, DebugTarget& target, ConsoleWriter& out,
                  std::string_view input) {
  std::string used;
  if (!input.empty()) {
    console.last_command = std::string(input);
    // The command is copied into `used` because word and rest point into it, and cmd_list may
    // reassign console.last_command while they are still in use.
    used = console.last_command;
  } else {
    used = console.last_command;
  }
  auto [word, rest] = split_first_word(used);
  if (word.empty()) return false;
  const ConsoleCommand* c = cli_find_command(out, word);
  if (!c) return false;
  switch (command_of(c)) {
    case Cmd::Backtrace: cmd_backtrace(out, state, target); return false;
    case Cmd::Break: cmd_break(out, state, target, rest); return false;
    case Cmd::Delete: cmd_delete(out, state, target, rest); return false;
    case Cmd::Help: cmd_help(out, rest); return false;
    case Cmd::List: cmd_list(console, out, state, target, rest); return false;
    case Cmd::Print: cmd_print(out, state, target, rest); return false;
    case Cmd::String: cmd_string(out, target, rest); return false;
    case Cmd::Continue: return true;
    case Cmd::Step: debugger_step_into(state, target); return true;
    case Cmd::Next: debugger_step(state, target); return true;
    case Cmd::Finish: debugger_finish(state, target); return true;
    case Cmd::Quit: target.request_quit(0); return true;
  }
  return false;
}

void cli_command_loop(ConsoleState& console, DebugState& state, DebugTarget& target, int32_t id) {
  // A null writer or reader falls back to standard output and file descriptor 0.
  ConsoleWriter& out = console.writer ? *console.writer : default_writer();
  ConsoleReader& in = console.reader ? *console.reader : default_reader();
  const std::string where = state.format_source_location(int32_t(target.page()), int32_t(target.cmd_addr()));
  // The breakpoint number is printed only when the stop came from a breakpoint with a valid id.
  if (step_mode_is<step::Breakpoint>(state.step_mode) && id >= 1) line(out, "Breakpoint " + std::to_string(id));
  line(out, "Stopped at " + where);
  // The step mode is reset to Run on every stop, so continue, which sets no mode of its own, lets
  // the program run freely.
  state.step_mode = step::Run{};
  for (;;) {
    out.write("dbg> ");
    out.flush();
    std::optional<std::string> read = in.read_line();
    // A blank line still arrives as "\n", so only end of input leaves the loop here without a
    // resume command.
    if (!read || read->empty()) return;
    std::string_view text = *read;
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
    else if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // The length is checked after the line ending is stripped. Lines cut by the reader still
    // exceed the limit, so they end up here.
    if (text.size() > kConsoleMaxLine) {
      line(out, "Line too long");
      continue;
    }
    // Input that is not valid UTF-8 ends the console, just as end of input does.
    if (!is_valid_utf8(text)) return;
    if (cli_run_line(console, state, target, out, text)) return;
  }
}

}  // namespace tessel3
