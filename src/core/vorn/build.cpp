// Building the interpreter context for an identified game.
#include <ctime>

#include "core/file_read.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

// The seed is the clock in whole milliseconds, cut to 32 bits and XORed with the raw nanoseconds;
// for 2 s and 5,000,000 ns, 2005 ^ 5000000 gives 5000341. A result of 0 becomes 1.
uint32_t seed_from_clock(int64_t seconds, int64_t nanoseconds) {
  const uint64_t ms = uint64_t(seconds) * 1000u + uint64_t(nanoseconds / 1000000);
  const uint32_t seed = uint32_t(ms) ^ uint32_t(nanoseconds);
  return seed == 0 ? 1 : seed;
}

std::expected<std::unique_ptr<Interpreter>, VmError> interpreter_new(GameConfig config, GameIdentity identity,
                                                                      std::unique_ptr<GameFs> fs) {
  timespec ts{};
  uint32_t seed = 0x12345678;
  // If clock_gettime fails, the fixed seed stays, so a build always gets a nonzero seed.
  if (clock_gettime(CLOCK_REALTIME, &ts) == 0) seed = seed_from_clock(ts.tv_sec, ts.tv_nsec);
  return interpreter_build(std::move(config), std::move(identity), std::move(fs), seed);
}

namespace {

std::unexpected<VmError> word_list_error() { return vm_fail("AG00.DAT: parse error"); }

// A field of the first line: unsigned decimal, white space around it, an
// optional leading '+'.
std::optional<uint64_t> parse_count_field(std::string_view field) {
  field = trim_unicode_space(field);
  // Only one '+' is dropped, so "++5" fails at the second '+', and a lone "+" leaves an empty
  // field that fails too.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = uint64_t(c - '0');
    // Here v * 10 + d would pass UINT64_MAX exactly when v exceeds (UINT64_MAX - d) / 10, so an
    // oversized count is refused instead of wrapping.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The fourth field: after white space, leading digits; the rest is ignored.
bool valid_leading_number(std::string_view field) {
  field = trim_unicode_space(field);
  // At least one leading digit is required: "12abc" passes and "abc" fails.
  if (field.empty() || field.front() < '0' || field.front() > '9') return false;
  uint64_t v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    const uint64_t d = uint64_t(c - '0');
    // The digits are summed only to refuse a run too long for 64 bits; the value itself is never
    // returned.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The header's three counts, or nothing when the line fails the check.
struct WordListCounts {
  uint64_t first = 0;
  uint64_t verbs = 0;
  uint64_t objects = 0;
};

// The line is split at every comma, and a line without commas gives one field; fields after the
// fourth are ignored. For "3, 120,80,0" the counts are 3, 120 and 80.
std::optional<WordListCounts> parse_word_list_header(std::string_view line) {
  if (!is_valid_utf8(line)) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = line;
  for (;;) {
    const size_t comma = rest.find(',');
    // With no comma, substr takes the rest of the line, so "1,2,3," ends with an empty fourth
    // field and fails the check.
    fields.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (fields.size() < 4) return std::nullopt;
  const auto f1 = parse_count_field(fields[0]);
  const auto verbs = parse_count_field(fields[1]);
  const auto objects = parse_count_field(fields[2]);
  if (!f1 || !verbs || !objects || !valid_leading_number(fields[3])) return std::nullopt;
  return WordListCounts{*f1, *verbs, *objects};
}

}  // namespace

// This is the same check parse_word_list applies to the file's first line.
bool word_list_header_valid(std::string_view first_line) {
  return parse_word_list_header(first_line).has_value();
}

namespace {

// Lines as the engine has always read them from a descriptor: a CR ends a
// line, an LF is dropped wherever it stands, and the end of the bytes ends
// the last line.
struct LineReader {
  ByteSpan bytes;
  size_t pos = 0;
  bool at_end = false;
  // at_end is set only when the bytes run out before a CR. For "A\r\nB", the first call returns
  // "A", the next skips the LF and returns "B" with at_end set. A file ending in CR needs one more
  // call, which returns "".
  std::string next() {
    std::string line;
    while (pos < bytes.size()) {
      const uint8_t b = bytes[pos++];
      if (b == 0x0D) return line;
      if (b != 0x0A) line.push_back(char(b));
    }
    at_end = true;
    return line;
  }
};

}  // namespace

std::string word_list_first_line(ByteSpan file) { return LineReader{file}.next(); }

// Verb lines come first, then object lines. Counted lines past kVerbCount or kObjectCount are
// still read and then dropped, so the object lines start right after every counted verb. Slots the
// file does not reach keep their default value.
std::expected<WordLists, VmError> parse_word_list(ByteSpan file) {
  WordLists lists;
  LineReader in{file};
  const std::optional<WordListCounts> counts = parse_word_list_header(in.next());
  if (!counts) return word_list_error();
  // The counts come from the file; reading stops at its end, so a huge count
  // costs no more than the file's own lines.
  for (uint64_t i = 0; i < counts->verbs && !in.at_end; ++i) {
    std::string line = in.next();
    if (i < kVerbCount) lists.verbs[i] = to_bytes(line);
  }
  for (uint64_t i = 0; i < counts->objects && !in.at_end; ++i) {
    std::string line = in.next();
    if (i < kObjectCount) lists.objects[i] = to_bytes(line);
  }
  return lists;
}

// Any other read failure returns empty bytes; parse_word_list then sees an empty first line and
// reports a parse error.
std::expected<Bytes, VmError> read_word_list_file(int fd, std::string_view name) {
  auto bytes = read_fd_bounded(fd, kWordListFileLimit, std::string(name));
  if (bytes) return std::move(*bytes);
  // The bounded read refuses a file over the limit before reading a byte of
  // it, and one that grows past the limit while it is read: either way the
  // file's size now tells, and the error gives it.
  if (const auto size = regular_file_size_over(fd, kWordListFileLimit)) {
    return vm_fail(std::string(name) + ": word list of " + std::to_string(*size) +
                   " bytes is larger than the limit of " + std::to_string(kWordListFileLimit) + " bytes");
  }
  return Bytes{};
}

namespace {

// The archive counts as open only if its link map has entries, so a file that opens but gives an
// empty map is treated like a missing one.
bool try_open(DriArchive& archive, GameFs& fs, std::string_view name) {
  dri_open(archive, fs, name);
  return !archive.link_map.empty();
}

// The game number picks the first archive name. Game 67 falls back to ADISK.DAT only when the CRC
// of that file's head matches a game 67 row of the table with crc_b 0. Game 0 tries the other
// three names in turn. Every other game has no fallback.
std::optional<VmError> open_scenario_archive(Interpreter& ctx) {
  GameFs& fs = *ctx.fs;
  DriArchive& archive = ctx.scenario.archive;
  const uint8_t game = ctx.identity.game;
  const char* first = game == 67 ? "ADISK.PAT" : game == 52 ? "AGAME.DAT" : game == 18 ? "GDISK.DAT" : "ADISK.DAT";
  if (try_open(archive, fs, first)) return std::nullopt;
  if (game == 67) {
    const uint32_t crc = crc32_file_head(fs, "ADISK.DAT");
    // A CRC of 0 skips the table search.
    if (crc != 0) {
      for (const GameEntry& row : game_table()) {
        if (row.crc_a == crc && row.crc_b == 0 && row.game == 67) {
          if (try_open(archive, fs, "ADISK.DAT")) return std::nullopt;
          break;
        }
      }
    }
  } else if (game == 0) {
    for (const char* name : {"GDISK.DAT", "AGAME.DAT", "ADISK.PAT"}) {
      if (try_open(archive, fs, name)) return std::nullopt;
    }
  }
  // The error names the first archive tried, even after the fallbacks have also failed.
  return VmError{std::nullopt, std::nullopt, std::string("Cannot open ") + first, std::nullopt};
}

// Game 18, or a scenario archive named gdisk.dat in any letter case, tries GG00.DAT first and
// falls back to AG00.DAT. If neither opens, that is not an error and the name lists are left as
// they were. A read or parse error stops the build.
std::optional<VmError> load_word_lists(Interpreter& ctx) {
  GameFs& fs = *ctx.fs;
  int fd = -1;
  const char* name = "AG00.DAT";
  if (ctx.identity.game == 18 || ascii_lower(ctx.scenario.archive.name) == "gdisk.dat") {
    fd = gamefs_open(fs, "GG00.DAT", false);
    if (fd >= 0) name = "GG00.DAT";
  }
  if (fd < 0) fd = gamefs_open(fs, name, false);
  if (fd < 0) return std::nullopt;
  FdGuard guard(fd);
  auto bytes = read_word_list_file(fd, name);
  if (!bytes) return bytes.error();
  auto lists = parse_word_list(*bytes);
  if (!lists) return lists.error();
  ctx.verb_names = std::move(lists->verbs);
  ctx.object_names = std::move(lists->objects);
  return std::nullopt;
}

Bytes string_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// This runs last in interpreter_build, so its values override the generation-wide colours and the
// text position set before it. Games 4 to 13 load the seven preset strings into string registers 0
// to 6.
void apply_game_settings(Interpreter& ctx) {
  const uint8_t game = ctx.identity.game;
  const uint8_t gen = ctx.identity.generation;
  if (game >= 4 && game <= 13) {
    const ConfigStrings& st = ctx.strings;
    const std::string* presets[7] = {&st.qex_custom, &st.qex_arlen, &st.qex_brina, &st.qex_corran,
                                     &st.qex_delsa,  &st.qex_emmit, &st.qex_fiora};
    for (size_t i = 0; i < 7; ++i) ctx.string_registers[i] = string_bytes(*presets[i]);
  }
  if (gen == 2) {
    // Box n is boxes[n - 1].
    if (game == 33) {
      const BoxRecord boxes[10] = {{64, 13, 407, 289, 0}, {24, 298, 111, 390, 0}, {0, 0, 639, 307, 0},
                                   {0, 0, 319, 399, 0},   {128, 310, 615, 390, 0}, {32, 310, 607, 390, 0},
                                   {16, 317, 447, 389, 0}, {64, 13, 407, 289, 15}, {0, 0, 319, 399, 0},
                                   {320, 0, 639, 40, 0}};
      // Only the first ten boxes are replaced; any later boxes keep their earlier values.
      for (size_t i = 0; i < 10; ++i) ctx.boxes[i] = boxes[i];
    } else if (game == 40 || game == 41) {
      ctx.boxes[0] = {40, 8, 598, 271, 0};
    } else if (game == 36 || game == 37) {
      // Layout mode 1 and menu windows 0 are only the starting values; Y 26 and Y 25 change them
      // later.
      ctx.brisk4 = brisk4_state_new();
      ctx.text_size = 20;
      ctx.menu_text_size = 16;
      brisk4_set_layout_mode(ctx, 1);
      brisk4_set_menu_windows(ctx, 0);
      DriArchive anim;
      dri_open(anim, *ctx.fs, "AANIM.DAT");
      // Without the file, CGs of every number keep coming from "ACG.DAT".
      if (!anim.link_map.empty()) ctx.graphics->cg_archive_high = std::move(anim);
    } else if (game == 42) {
      ctx.kovent2 = kovent2_state_new();
    }
  } else {
    if (game == 67) {
      ctx.fervane2 = fervane2_state_new();
      ctx.text_colour = 15;
      ctx.window_bg_colour = 1;
      const uint16_t vars[8] = {16, 1, 15, 15, 15, 1, 15, 1};
      // Variables 769 to 776 get these eight values in order.
      for (size_t i = 0; i < 8; ++i) ctx.variables[769 + i] = vars[i];
      window_set_rect(ctx.windows[0], 112, 310, 624, 388, false, false);
      window_set_rect(ctx.menu_windows[0], 416, 24, 592, 248, true, true);
      // The text cursor is set to the window's top-left with no extra two pixels, replacing the y1
      // + 2 set in interpreter_build.
      ctx.text_x = 112;
      ctx.text_y = 310;
      ctx.line_start_x = 112;
      ctx.current_window = 1;
      ctx.current_menu_window = 1;
      ctx.clear_after_menu = true;
      ctx.half_width_text = false;
      ctx.text_wait = false;
    } else if (game == 68) {
      ctx.tarlow_vesk = tarlow_vesk_state_new(ctx);
    }
  }
}

}  // namespace

// The save directory is set on the file system before anything reads from it. Config and identity
// are read for the encoding and the default strings before they are moved in. Any failed step
// returns its error, and the half-built context is freed with its unique_ptr.
std::expected<std::unique_ptr<Interpreter>, VmError> interpreter_build(GameConfig config,
                                                                        GameIdentity identity,
                                                                        std::unique_ptr<GameFs> fs,
                                                                        uint32_t seed) {
  auto ctx = std::make_unique<Interpreter>();
  if (config.savedir) {
    std::optional<std::string_view> id;
    if (identity.id) id = *identity.id;
    set_save_dir(*fs, *config.savedir, id);
  }
  ctx->encoding = parse_encoding_name(identity.encoding).encoding;
  ctx->strings = config_default_strings(config, ctx->encoding, identity.language);
  ctx->config = std::move(config);
  ctx->identity = std::move(identity);
  ctx->fs = std::move(fs);

  if (auto err = open_scenario_archive(*ctx)) return std::unexpected(std::move(*err));
  scenario_load_page(ctx->scenario, *ctx->fs, 0);
  ctx->scenario.page = 0;
  ctx->scenario.jump(2);

  if (auto err = load_word_lists(*ctx)) return std::unexpected(std::move(*err));

  std::vector<std::string> graphics_warnings;
  auto graphics = graphics_new(ctx->config, ctx->identity, *ctx->fs, &graphics_warnings);
  // Warnings gathered by graphics_new are reported only when it succeeds; on failure only its
  // error is returned.
  if (!graphics) return vm_fail(graphics.error());
  for (const std::string& w : graphics_warnings) warn(*ctx, w);
  ctx->graphics = std::move(*graphics);
  ctx->sound = sound_new(ctx->identity, ctx->config, *ctx->fs);

  ctx->text_hook = texthook_make(ctx->config.texthook, ctx->config.texthook_suppress);
  window_defaults_for_game(*ctx);
  // A zero seed becomes 1 here as well, which covers seeds passed in directly rather than taken
  // from the clock.
  ctx->rng_state = seed == 0 ? 1 : seed;

  // The text cursor starts at the left edge of windows[0], two pixels below its top. This is read
  // after window_defaults_for_game has run.
  const WindowRecord& w1 = ctx->windows[0];
  ctx->text_x = w1.x1;
  ctx->text_y = w1.y1 + 2;
  ctx->line_start_x = w1.x1;

  // Generation 1 uses colours 31 and 16; every other generation uses 15 and 0.
  if (ctx->identity.generation == 1) {
    ctx->text_colour = ctx->window_frame_colour = ctx->menu_text_colour = ctx->menu_frame_colour = 31;
    ctx->window_bg_colour = ctx->menu_bg_colour = 16;
  } else {
    ctx->text_colour = ctx->window_frame_colour = ctx->menu_text_colour = ctx->menu_frame_colour = 15;
    ctx->window_bg_colour = ctx->menu_bg_colour = 0;
  }
  apply_game_settings(*ctx);
  return ctx;
}

}  // namespace tessel3
