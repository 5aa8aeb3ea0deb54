// A debug game with a real interpreter and a debugger attached, plus a
// scripted console (lines in, text out) for byte-exact transcripts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/debugger/debug_info.h"
#include "core/debugger/scenario_debugger.h"
#include "core/vorn/debug_target.h"
#include "core/vorn/vorn.h"
#include "fixtures/debug_game.h"
#include "fixtures/fake_host.h"
#include "fixtures/temp_dir.h"

namespace dbgtest {

class ScriptReader final : public tessel3::ConsoleReader {
 public:
  explicit ScriptReader(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  std::optional<std::string> read_line() override {
    if (next_ >= lines_.size()) return std::nullopt;
    return lines_[next_++] + "\n";
  }
  void add(std::string line) { lines_.push_back(std::move(line)); }
  size_t left() const { return lines_.size() - next_; }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

class StringWriter final : public tessel3::ConsoleWriter {
 public:
  std::string text;
  void write(std::string_view t) override { text.append(t); }
  void flush() override {}
};

// A game of the generation: `game`, or (0) the generic one.
inline tessel3::GameIdentity identity_for(uint8_t generation, uint8_t game = 0) {
  tessel3::GameIdentity id;
  id.game = game != 0 ? game : generation == 2 ? 25 : 43;
  id.generation = generation;
  id.id = "test";
  return id;
}

// The debug game of a generation, its interpreter, and a debugger (console
// front end with a script, or headless) holding the game's debug information.
struct World {
  fixtures::TempDir dir;
  std::unique_ptr<tessel3::Interpreter> ctx;
  fixtures::FakeHost host;
  std::shared_ptr<ScriptReader> reader;
  std::shared_ptr<StringWriter> writer;
  tessel3::ScenarioDebugger* debugger = nullptr;  // owned by ctx while attached

  explicit World(uint8_t generation = 3, bool console = true, std::vector<std::string> script = {}) {
    fixtures::write_debug_game(dir.path(), generation);
    auto built = tessel3::interpreter_build(tessel3::config_default(), identity_for(generation),
                                            tessel3::gamefs_new(dir.path()), 7);
    if (!built) throw std::runtime_error(built.error().message);
    ctx = std::move(*built);
    std::unique_ptr<tessel3::ScenarioDebugger> d;
    if (console) {
      tessel3::ConsoleState c;
      reader = std::make_shared<ScriptReader>(std::move(script));
      writer = std::make_shared<StringWriter>();
      c.reader = reader;
      c.writer = writer;
      d = std::make_unique<tessel3::ScenarioDebugger>(std::move(c));
    } else {
      d = std::make_unique<tessel3::ScenarioDebugger>();
    }
    auto info = tessel3::load_debug_info_from_game(*ctx->fs);
    if (!info) throw std::runtime_error(info.error());
    tessel3::install_debug_info(d->debug_state, std::move(*info));
    debugger = d.get();
    ctx->debugger = std::move(d);
    host.events.push_back({5000, tessel3::HostEvent::quit(0)});
  }

  tessel3::DebugState& state() { return debugger->debug_state; }
  tessel3::InterpreterDebugTarget target() { return tessel3::InterpreterDebugTarget(*ctx, host); }
  std::expected<int32_t, tessel3::VmError> run() { return tessel3::interpreter_run(*ctx, host); }
  // Interrupts before the first command.
  void stop_at_entry() { debugger->console()->interrupt_requested->store(true); }
  std::string out() const { return writer ? writer->text : std::string(); }
  // Address of the first command of a line of a page.
  int32_t addr(int32_t page, int32_t line) { return *state().address_for_line(page, line); }
  uint8_t byte(size_t page, int32_t a) { return ctx->scenario.pages.at(page).at(size_t(a)); }
};

}  // namespace dbgtest
