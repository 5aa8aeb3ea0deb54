// The line console: the debugger's front end on a terminal. At a stop it says
// where the scenario stopped and reads commands after the prompt "dbg> "
// until one resumes execution. The command table and its texts are data.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/debugger/debug_state.h"

namespace tessel3 {

// Longest accepted command line (without its line ending).
inline constexpr size_t kConsoleMaxLine = 65536;

// Delivers one line per call, with its line ending when it had one; nothing
// at the end of input or on a read error.
class ConsoleReader {
 public:
  virtual ~ConsoleReader() = default;
  virtual std::optional<std::string> read_line() = 0;
};

class ConsoleWriter {
 public:
  virtual ~ConsoleWriter() = default;
  virtual void write(std::string_view text) = 0;
  virtual void flush() = 0;
};

// Reads file descriptor 0 (retrying interrupted reads). A line longer than
// the console accepts is read to its end; only its first bytes are kept, so
// the console still sees that it was too long.
class FdConsoleReader final : public ConsoleReader {
 public:
  explicit FdConsoleReader(int fd = 0) : fd_(fd) {}
  std::optional<std::string> read_line() override;

 private:
  int fd_;
  std::string buffer_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool fill();
};

class StdoutConsoleWriter final : public ConsoleWriter {
 public:
  void write(std::string_view text) override;
  void flush() override;
};

struct ConsoleState {
  std::string last_command;
  std::shared_ptr<std::atomic<bool>> interrupt_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ConsoleReader> reader;  // absent: standard input
  std::shared_ptr<ConsoleWriter> writer;  // absent: standard output
  bool use_global_interrupt = false;
};

struct ConsoleCommand {
  const char* name;
  const char* alias;  // nullptr: none
  const char* help;
  const char* syntax;  // nullptr: none
};

// The table in its listing order.
const std::vector<ConsoleCommand>& console_commands();

// Runs one stop: announces it, then reads and runs commands until one
// resumes execution or input ends.
void cli_command_loop(ConsoleState& console, DebugState& state, DebugTarget& target, int32_t id);

std::pair<std::string_view, std::string_view> split_first_word(std::string_view text);
const ConsoleCommand* cli_find_command(ConsoleWriter& out, std::string_view word);
std::optional<std::pair<int32_t, int32_t>> parse_break_location(ConsoleWriter& out, const DebugState& state,
                                                                std::string_view text, int32_t current_page);
std::optional<size_t> resolve_variable_name(const DebugState& state, std::string_view text);
std::optional<int32_t> parse_cli_integer(std::string_view text);
void cli_print_assignment(ConsoleWriter& out, std::string_view name, uint16_t value);

// Runs one command line (already without its line ending) as the loop does;
// true when the command resumes execution.
bool cli_run_line(ConsoleState& console, DebugState& state, DebugTarget& target, ConsoleWriter& out,
                  std::string_view line);

}  // namespace tessel3
