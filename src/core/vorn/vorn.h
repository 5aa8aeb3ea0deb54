// The scenario interpreter: the context of one running game, its
// construction, the run loop, the step and the commands every generation
// shares. Handlers receive the context and the host services; failures are
// VmError values.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/config.h"
#include "core/debugger/debugger.h"
#include "core/encoding.h"
#include "core/game_id.h"
#include "core/gamefs.h"
#include "core/graphics/graphics.h"
#include "core/msgskip.h"
#include "core/rune/sound_manager.h"
#include "core/scenario.h"
#include "core/scenario_expr.h"
#include "core/text_hook.h"
#include "core/vorn/command_cache.h"
#include "core/vorn/host.h"
#include "core/vorn/variants.h"
#include "core/vorn/window.h"

namespace tessel3 {

struct Interpreter;

// Lent by the worker: runs at fixed points so that host commands are applied
// while the scenario runs. Returns true when it did any work.
using SafepointHook = std::function<bool(Interpreter&, EngineHost&)>;

// A command handler reads its operands from the cursor, which stands just
// behind the command byte.
using CommandHandler = VmResult (*)(Interpreter&, EngineHost&);
using CommandTable = std::array<CommandHandler, 256>;

struct RecentOp {
  uint64_t step = 0;
  uint64_t page = 0;
  uint64_t addr = 0;
  uint8_t op = 0;
};

// The last 64 fetched commands, oldest first; fixed storage, no allocation.
// Every step records one, so a push is a single store at a running index.
class RecentOps {
 public:
  static constexpr size_t kCapacity = 64;  // a power of two: the index wraps by masking
  void push(const RecentOp& op) {
    ring_[pushed_ % kCapacity] = op;
    ++pushed_;
  }
  size_t size() const { return pushed_ < kCapacity ? size_t(pushed_) : kCapacity; }
  // i = 0 is the oldest entry.
  const RecentOp& operator[](size_t i) const { return ring_[(start() + i) % kCapacity]; }
  void clear() { pushed_ = 0; }
  // The entries as two contiguous runs of the storage, oldest first: from
  // the oldest entry towards the end of the storage, then from its start.
  std::pair<std::span<const RecentOp>, std::span<const RecentOp>> runs() const {
    const size_t start = this->start();
    const size_t count = size();
    const size_t first = std::min(count, kCapacity - start);
    return {std::span<const RecentOp>(ring_.data() + start, first),
            std::span<const RecentOp>(ring_.data(), count - first)};
  }

 private:
  static_assert((kCapacity & (kCapacity - 1)) == 0);
  // Storage index of the oldest entry: 0 until the ring has filled, then
  // the slot the next push overwrites.
  size_t start() const { return pushed_ < kCapacity ? 0 : size_t(pushed_ % kCapacity); }

  std::array<RecentOp, kCapacity> ring_{};
  uint64_t pushed_ = 0;  // pushes since the last clear
};

struct BoxRecord {
  int32_t x1 = 0;
  int32_t y1 = 0;
  int32_t x2 = 0;
  int32_t y2 = 0;
  uint8_t colour = 0;
};

// One snapshot slot of the Tessel 3 command V; the generic save slot keeps
// all thirty.
struct SnapshotSlot {
  std::array<uint16_t, 20> words{};
  std::array<Bytes, 10> strings;
};

inline constexpr size_t kVerbCount = 128;
inline constexpr size_t kObjectCount = 256;
inline constexpr size_t kMaxWarnings = 256;
inline constexpr size_t kMaxUnimplementedKeys = 64;

struct Interpreter {
  // Debugging and identity.
  std::unique_ptr<Debugger> debugger;
  GameConfig config;
  GameIdentity identity;
  std::unique_ptr<GameFs> fs;

  // Scenario, screen, sound, text.
  Scenario scenario;
  std::unique_ptr<Graphics> graphics;
  std::unique_ptr<SoundManager> sound;
  TextHook text_hook;
  std::array<Bytes, 10> string_registers;
  std::array<SnapshotSlot, 30> snapshots;  // slot n (1..30) is snapshots[n - 1]

  // Menus and word lists; `strings` holds the configured menu texts.
  ConfigStrings strings;
  std::vector<uint32_t> menu_targets;
  std::vector<std::u16string> menu_texts;
  // The item text between an opening and a closing '$': message text goes
  // here instead of the screen while it is present.
  std::optional<std::u16string> menu_item_text;
  std::vector<Bytes> verb_names = std::vector<Bytes>(kVerbCount);
  std::vector<Bytes> object_names = std::vector<Bytes>(kObjectCount);

  // Reporting.
  std::vector<std::string> warnings;
  RecentOps recent_ops;
  std::map<std::string, uint64_t> unimplemented;

  // Windows.
  WindowSet windows;
  WindowSet menu_windows;
  int32_t current_window = 1;
  int32_t current_menu_window = 1;

  MsgSkip msgskip;
  std::vector<uint16_t> variables = std::vector<uint16_t>(kVariableCount, 0);

  // Variant states: at most one is present.
  std::unique_ptr<TarlowVeskState> tarlow_vesk;
  std::unique_ptr<Fervane2State> fervane2;
  std::unique_ptr<Kovent2State> kovent2;
  std::unique_ptr<Brisk4State> brisk4;

  // Text options.
  int32_t text_x = 0;
  int32_t text_y = 0;
  int32_t line_start_x = 0;
  int32_t line_height_max = 0;
  uint16_t size_percent = 100;
  uint16_t default_size_percent = 100;
  uint8_t text_colour = 15;
  uint8_t window_bg_colour = 0;
  uint8_t window_frame_colour = 15;
  uint8_t menu_text_colour = 15;
  uint8_t menu_bg_colour = 0;
  uint8_t menu_frame_colour = 15;
  int32_t text_size = 16;
  int32_t menu_text_size = 16;
  int32_t line_spacing = 2;
  int32_t menu_line_spacing = 4;
  uint32_t text_delay_ms = 100;
  bool wait_mark = true;
  bool half_width_text = false;
  bool waited_since_text = false;
  bool menu_full_height = false;
  uint8_t custom_wait_mark = 0;
  std::array<uint8_t, 32> custom_wait_mark_glyph{};
  bool clear_after_menu = true;

  std::array<BoxRecord, 20> boxes{};  // box n (1..20) is boxes[n - 1]
  uint64_t pcm_bank_index = 0;
  std::array<int32_t, 256> pcm_bank{};
  // Music-archive pages of the archive PCM slots: slot k (1..5) is index k - 1.
  std::array<int32_t, 5> archive_pcm_slots{};
  // The calendar clock the date commands read; tests replace it to fix the time.
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] {
    return std::chrono::system_clock::now();
  };

  // Counters and host bookkeeping.
  uint64_t step_count = 0;
  // The assignments and conditions the step has decoded, checked against
  // the page at every use.
  CommandCache decoded_commands;
  // The command byte being executed (after a breakpoint, the byte it
  // replaced), for handlers shared by several bytes.
  uint8_t current_op = 0;
  uint64_t save_writes = 0;
  size_t log_flush_pos = 0;
  SafepointHook safepoint_hook;  // empty when none is installed

  int32_t string_target = 0;
  uint64_t prompt_max_len = 0;
  uint32_t rng_state = 1;
  int32_t exit_code = 0;
  bool text_wait = false;
  bool auto_verb_menu = false;
  bool pointer_warp = true;
  bool key_ends_wait = true;
  bool quit = false;
  TextEncoding encoding = TextEncoding::ShiftJis;
  int32_t pointer_step = 16;
  uint8_t cg_flags = 7;
  bool char_units = true;
  // Flipped by every grid selection of K; decides which axis it tests first.
  bool grid_toggle = false;

  // First-generation map and CG state.
  bool cg_display_on = true;
  int32_t last_map_cg = 0;
  int32_t marker_x = 0;
  int32_t marker_y = 0;
  int32_t fill_x = -1;
  int32_t fill_y = -1;

  bool trace() const { return config.trace; }
  // A division by zero gives 65,535 while the fervane2 state exists, 0
  // otherwise.
  bool div_zero_max() const { return fervane2 != nullptr; }
};

// ---- Construction -------------------------------------------------------

// The seed of the random generator from a wall-clock reading: the low 32
// bits of (seconds * 1000 + nanoseconds / 1,000,000) XOR the nanoseconds,
// never 0.
uint32_t seed_from_clock(int64_t seconds, int64_t nanoseconds);

std::expected<std::unique_ptr<Interpreter>, VmError> interpreter_new(GameConfig config, GameIdentity identity,
                                                                      std::unique_ptr<GameFs> fs);
std::expected<std::unique_ptr<Interpreter>, VmError> interpreter_build(GameConfig config,
                                                                        GameIdentity identity,
                                                                        std::unique_ptr<GameFs> fs,
                                                                        uint32_t seed);

// Verb and object names of a word list ("AG00.DAT" / "GG00.DAT"), parsed
// from the file's bytes; fails with "AG00.DAT: parse error" on a bad first
// line. Lines end at CR; LF bytes are dropped wherever they stand.
struct WordLists {
  std::vector<Bytes> verbs = std::vector<Bytes>(kVerbCount);
  std::vector<Bytes> objects = std::vector<Bytes>(kObjectCount);
};
std::expected<WordLists, VmError> parse_word_list(ByteSpan file);
// A word list holds at most 128 verbs and 256 objects of a line each: a
// real one is a few kilobytes, so a mebibyte is generous. A larger file is
// refused before any of it is read.
inline constexpr size_t kWordListFileLimit = size_t(1) << 20;
// The bytes of the word list open on `fd` (`name` stands for it in the
// error). A file over the limit is an error that names it and its size; a
// file that cannot be read counts as empty, so its missing first line is a
// parse error.
std::expected<Bytes, VmError> read_word_list_file(int fd, std::string_view name);
// The first line of a word list's bytes, as the parser reads it.
std::string word_list_first_line(ByteSpan file);
// The first-line check of a word list: valid UTF-8, then at least four
// comma-separated fields, the first three unsigned decimal counts (white
// space around them and a leading '+' allowed) and the fourth starting with
// digits after white space. Game inspection judges a word list by it too.
bool word_list_header_valid(std::string_view first_line);

// ---- Host glue ----------------------------------------------------------

bool run_safepoint_hook(Interpreter& ctx, EngineHost& host);
void apply_host_event(Interpreter& ctx, HostEvent event);

// ---- Run loop, polling and waits ---------------------------------------

std::expected<int32_t, VmError> interpreter_run(Interpreter& ctx, EngineHost& host);
PointerPosition poll_pointer(Interpreter& ctx, EngineHost& host);
uint32_t poll_input_keys(Interpreter& ctx, EngineHost& host, bool flush);
int32_t poll_wheel(Interpreter& ctx, EngineHost& host);
void pump_and_wait(Interpreter& ctx, EngineHost& host, uint32_t ms);
void wait_input_release(Interpreter& ctx, EngineHost& host, uint32_t mask);
void wait_click(Interpreter& ctx, EngineHost& host);
void flush_text_output(Interpreter& ctx, EngineHost& host);
// Polls with pump_and_wait(16) until now_ms has advanced by ms; ends early
// when quit is set.
void wait_ms(Interpreter& ctx, EngineHost& host, uint32_t ms);

// ---- Step and dispatch --------------------------------------------------

VmResult interpreter_step(Interpreter& ctx, EngineHost& host);

const CommandTable& common_command_table();
// Generation tables; the generation byte 1 selects Tessel 1, 2 Tessel 2 and
// any other value Tessel 3.
const CommandTable& tes1_command_table();
const CommandTable& tes2_command_table();
const CommandTable& tes3_command_table();
const CommandTable& generation_command_table(uint8_t generation);

// ---- Expressions --------------------------------------------------------

std::expected<uint16_t, VmError> cali(Interpreter& ctx);
std::expected<uint16_t, VmError> tes1_cali(Interpreter& ctx);
std::expected<uint16_t, VmError> cali2(Interpreter& ctx);
// tes1_cali in the first generation, cali otherwise.
std::expected<uint16_t, VmError> gen_cali(Interpreter& ctx);
// gen_cali's value at a cursor over the current page; -1 when malformed
// (expression_error gives the error).
[[gnu::always_inline]] inline int32_t gen_cali_value(const Interpreter& ctx, PageCursor& c) {
  return ctx.identity.generation == 1 ? eval_tes1_cali_value(c, ctx.variables)
                                      : eval_cali_value(c, ctx.variables, ctx.div_zero_max());
}
// Reads N expressions with cali; the first error ends the reading.
template <size_t N>
std::expected<std::array<uint16_t, N>, VmError> read_cali_values(Interpreter& ctx) {
  std::array<uint16_t, N> out{};
  for (uint16_t& v : out) {
    auto r = cali(ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    v = *r;
  }
  return out;
}

// ---- Common commands ----------------------------------------------------

VmResult cmd_assign(Interpreter& ctx, EngineHost& host);       // '!'
VmResult cmd_wait_key(Interpreter& ctx, EngineHost& host);     // 'A'
VmResult cmd_restart_page(Interpreter& ctx, EngineHost& host); // 'F'
VmResult cmd_newline(Interpreter& ctx, EngineHost& host);      // 'R'
VmResult cmd_play_music(Interpreter& ctx, EngineHost& host);   // 'S'
VmResult cmd_print_string(Interpreter& ctx, EngineHost& host); // 'X'
VmResult cmd_if(Interpreter& ctx, EngineHost& host);           // '{'
// '{' of the generations that store the block's end after the condition.
VmResult cmd_if_stored_end(Interpreter& ctx, EngineHost& host);
// The skipper's walk over the operands of one command (`byte`, already
// fetched) by its operand shape; `menu_item_open` tracks the '$' pairs that
// enclose menu item text. Handlers that read operands by the same shapes
// stop where this does.
VmResult skip_operands(Interpreter& ctx, const char* shape, uint8_t byte, bool& menu_item_open);
VmResult cmd_end_if(Interpreter& ctx, EngineHost& host);       // '}'
// 'A' without the variant hook.
VmResult cmd_wait_key_generic(Interpreter& ctx, EngineHost& host);

// The verb/object menu that ends a run of '[' / ':' items.
VmResult verb_object_menu(Interpreter& ctx, EngineHost& host);

// Message text (a text byte, or a quoted string).
VmResult cmd_text(Interpreter& ctx, EngineHost& host);
// Line feed of the text cursor in window n; true when the next line would
// pass the window's bottom.
bool text_line_feed(Interpreter& ctx, int32_t window);
void draw_message_text(Interpreter& ctx, EngineHost& host, const Bytes& bytes, bool slow);

// The xorshift generator of the random commands: advances rng_state (0 is
// taken as 1) and returns the new state.
uint32_t xorshift_step(Interpreter& ctx);
// A random number 1..v for v >= 1, from the next xorshift state.
uint16_t random_1_to(Interpreter& ctx, uint16_t v);
// Clears the graphics palette-changed flag and tells an attached protocol
// debugger that the palette changed.
void report_palette_change(Interpreter& ctx);

// ---- Shared by the command sets of the later generations ---------------

// X(v) of the window, box, copy and cursor operands: v columns of 8 pixels
// while char_units is set, else v pixels rounded down to a multiple of 8.
int32_t scale_x(const Interpreter& ctx, int32_t v);

// The text of the number print H w, v: w = 0 the digits alone; 1..8 the
// number right-aligned in w columns, cut to its last w characters; above 8
// nothing (Tessel 3) or the whole 8-column field (whole_field_when_wide,
// Tessel 2).
std::optional<Bytes> number_print_text(uint8_t w, uint16_t v, bool whole_field_when_wide);
// Draws that text as message text (with the text-wait pacing).
void print_number(Interpreter& ctx, EngineHost& host, uint8_t w, uint16_t v, bool whole_field_when_wide);

// Limits of the quoted form of the M string operand (bytes, terminator
// included): Tessel 3 and Tessel 2.
inline constexpr size_t kTes3StringLimit = 22;
inline constexpr size_t kTes2StringLimit = 33;
// The M string operand at the cursor: a quoted string (' or ") read up to its
// matching quote with the limit, or the raw bytes up to the next ':' (which
// is consumed) or the end of the page.
std::expected<Bytes, VmError> read_string_operand(Interpreter& ctx, size_t limit);

void fade_in(Interpreter& ctx, EngineHost& host, uint32_t ms);
void fade_out(Interpreter& ctx, EngineHost& host, uint32_t ms, bool white);

// Draws string register `reg` (1..10; anything else draws nothing) as message
// text, followed by as many spaces as it lacks to reach `width` characters
// (counted in the scenario encoding).
void print_string_register_padded(Interpreter& ctx, EngineHost& host, int32_t reg, size_t width);

// The numbered sub-commands of the Tessel 3 command Y (n, v its operands);
// unknown numbers only warn.
void tes3_y_subcommand(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v);
// 'Y' of Tessel 3: reads n and v, then runs the sub-command.
VmResult cmd_tes3_y(Interpreter& ctx, EngineHost& host);

// The generic numbered sub-commands of the Tessel 2 command Y (the variant
// tables fall back to it); unknown numbers only warn.
void tes2_y_subcommand(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v);
// 'Y' of Tessel 2: reads n and v, asks the game's variant table, then the
// generic one.
VmResult cmd_tes2_y(Interpreter& ctx, EngineHost& host);

// ---- Reporting ----------------------------------------------------------

void log_line(Interpreter& ctx, EngineHost& host, std::string_view text);
void warn(Interpreter& ctx, std::string_view text);
void note_unimplemented(Interpreter& ctx, EngineHost& host, std::string_view text);
VmError unknown_command_error(const Scenario& scenario, uint8_t byte);

}  // namespace tessel3
