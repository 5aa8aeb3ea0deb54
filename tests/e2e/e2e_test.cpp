// End to end through the plug-in: qtessel3 loads the built library with
// dlopen and drives each demo kind, a few small folders that show old faults
// stay mended, and the chaining of a base game with its mini-game. Everything
// is read back from what a host sees: printed lines, PNG frames, the WAV, the
// save folder and the state document.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/demo_expect.h"
#include "e2e/e2e_support.h"
#include "fixtures/built_program.h"
#include "fixtures/audio_measure.h"
#include "fixtures/demo_sound.h"
#include "fixtures/png_writer.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_paths.h"

using namespace e2e;
using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::PageAsm;

namespace {

// Generous: the sanitizer trees run the engine several times slower.
constexpr int kRunTimeoutMs = 300000;

bool programs_built() { return *qtessel3_path() && *make_demo_game_path() && *plugin_path(); }

#define REQUIRE_PROGRAMS()                                                           \
  do {                                                                               \
    if (!programs_built()) GTEST_SKIP() << "qtessel3 or the plug-in is not built here"; \
  } while (0)

// A fresh output folder under the build tree's artifacts, kept after the run
// so that frames and audio can be looked at.
std::string fresh_out_dir(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(TESSEL_ARTIFACT_DIR) / "e2e" / name;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  return dir.string();
}

// What one run of qtessel3 printed, split for the checks.
struct HostRun {
  ProgramRun run;
  std::vector<std::string> lines;
  std::string out_dir;

  std::string end_line() const { return lines.empty() ? std::string() : lines.back(); }
  size_t count_starting(std::string_view prefix) const { return lines_starting(lines, prefix).size(); }
  // The output for a failure message (the last lines are the telling ones).
  std::string tail(size_t n = 80) const {
    std::string text;
    const size_t from = lines.size() > n ? lines.size() - n : 0;
    for (size_t i = from; i < lines.size(); ++i) {
      // Cursor images and long copies would drown the rest.
      text += lines[i].size() > 400 ? lines[i].substr(0, 400) + "..." : lines[i];
      text += "\n";
    }
    return text + (run.err.empty() ? "" : "stderr:\n" + run.err.substr(0, 4000));
  }
};

HostRun run_qtessel3(const std::string& game, const std::string& out_dir, const std::string& scratch,
                     std::vector<std::string> args, const std::string& stdin_bytes = {}) {
  std::vector<std::string> argv = {qtessel3_path(), "--out", out_dir};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(game);
  std::vector<std::string> env;
  if (tsan_build()) env.push_back("TSAN_OPTIONS=halt_on_error=1");
  HostRun r;
  r.out_dir = out_dir;
  r.run = run_program(fixtures::built_program_command(argv), scratch, stdin_bytes, kRunTimeoutMs, env);
  r.lines = split_lines(r.run.out);
  return r;
}

bool make_demo(const std::string& kind, const std::string& folder, const std::string& scratch) {
  const ProgramRun r =
      run_program(fixtures::built_program_command({make_demo_game_path(), "--kind", kind, folder}), scratch);
  return r.started && !r.timed_out && r.status == 0;
}

// The end every finished demo must show: the engine ended by itself, the
// host was told once, nothing faulted and no warning outside the list.
void expect_clean_end(const HostRun& r, const std::vector<std::string>& allowed_warnings) {
  EXPECT_TRUE(r.run.started);
  EXPECT_FALSE(r.run.timed_out) << r.tail();
  EXPECT_EQ(r.run.status, 0) << r.tail();
  EXPECT_EQ(r.end_line().rfind("ended after ", 0), 0u) << r.tail();
  EXPECT_EQ(r.count_starting("ended after "), 1u);
  EXPECT_EQ(r.count_starting("faulted after"), 0u) << r.tail();
  EXPECT_EQ(r.count_starting("event: request_exit"), 1u) << r.tail();
  for (const std::string& w : lines_starting(r.lines, "event: warning")) {
    bool allowed = false;
    for (const std::string& a : allowed_warnings) allowed = allowed || w.find(a) != std::string::npos;
    EXPECT_TRUE(allowed) << "unexpected " << w;
  }
}

std::string shot_path(const std::string& out_dir, uint32_t at_ms) {
  char name[32];
  std::snprintf(name, sizeof name, "shot-%06u.png", unsigned(at_ms));
  return out_dir + "/" + name;
}

void check_shot(const std::string& out_dir, const Shot& shot) {
  SCOPED_TRACE("shot at " + std::to_string(shot.at_ms) + " ms: " + shot.what);
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(fixtures::read_png_rgba(shot_path(out_dir, shot.at_ms), rgba, w, h));
  ASSERT_EQ(int(w), shot.width);
  ASSERT_EQ(int(h), shot.height);
  for (const Pixel& p : shot.pixels) {
    ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x < shot.width && p.y < shot.height) << p.x << "," << p.y;
    const uint8_t* px = &rgba[(size_t(p.y) * w + size_t(p.x)) * 4];
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{p.r, p.g, p.b, 255}))
        << "pixel " << p.x << "," << p.y;
  }
}

const char* sound_name(Sound s) {
  switch (s) {
    case Sound::Fm: return "fm";
    case Sound::Midi: return "midi";
    case Sound::Cd: return "cd";
    case Sound::Effect: return "effect";
    case Sound::Silence: return "silence";
  }
  return "?";
}

void check_window(const Wav& wav, const WavWindow& win) {
  SCOPED_TRACE(std::string(sound_name(win.sound)) + " from " + std::to_string(win.from_ms) + " to " +
               std::to_string(win.to_ms) + " ms");
  const size_t from = size_t(uint64_t(win.from_ms) * wav.rate / 1000);
  const size_t to = size_t(uint64_t(win.to_ms) * wav.rate / 1000);
  ASSERT_LT(from, to);
  ASSERT_LE(to, wav.mono.size()) << "audio.wav holds " << wav.mono.size() * 1000 / wav.rate << " ms";
  const std::vector<double> x(wav.mono.begin() + long(from), wav.mono.begin() + long(to));
  if (win.sound == Sound::Silence) {
    EXPECT_LT(fixtures::rms_db(x), -60.0);
    return;
  }
  EXPECT_GT(fixtures::rms_db(x), -50.0) << "the window is (nearly) silent";
  const Spectrum s = spectrum_of(x, wav.rate);
  double strongest = 0;
  const double top = s.peak_hz(30.0, 15000.0, &strongest);
  switch (win.sound) {
    case Sound::Fm:
    case Sound::Cd:
      EXPECT_NEAR(top, win.hz, win.hz * 0.005);
      break;
    case Sound::Midi:
      EXPECT_NEAR(fixtures::cents(top, win.hz), 0.0, 5.0) << top << " Hz";
      break;
    case Sound::Effect: {
      // The effect plays over the music: its line must stand out, not
      // necessarily be the strongest.
      double line = 0;
      const double at = s.peak_hz(win.hz * 0.9, win.hz * 1.1, &line);
      EXPECT_NEAR(at, win.hz, win.hz * 0.005);
      EXPECT_GT(line, strongest * 0.1) << "the effect's line is more than 20 dB below the strongest";
      break;
    }
    case Sound::Silence:
      break;
  }
}

void check_saves(const std::string& saves_dir, const std::vector<SaveFile>& saves) {
  for (const SaveFile& f : saves) {
    SCOPED_TRACE("save " + f.name);
    const std::vector<uint8_t> bytes = fixtures::read_file(saves_dir + "/" + f.name);
    ASSERT_EQ(bytes.size(), f.size);
    for (const SaveBytes& b : f.bytes) {
      ASSERT_LE(b.offset + b.bytes.size(), bytes.size());
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(b.offset), bytes.begin() + long(b.offset + b.bytes.size())),
                b.bytes)
          << "at offset " << b.offset;
    }
    const std::string base = std::filesystem::path(f.name).filename().string();
    const std::optional<std::string> doc = inspect_save(bytes, base);
    if (f.inspect_kind.empty()) {
      EXPECT_FALSE(doc.has_value()) << *doc;
      continue;
    }
    ASSERT_TRUE(doc.has_value()) << "the plug-in does not recognise the save";
    const auto j = nlohmann::json::parse(*doc, nullptr, false);
    ASSERT_TRUE(j.is_object()) << *doc;
    EXPECT_EQ(j.value("kind", std::string()), f.inspect_kind) << *doc;
  }
}

// No temporary file of an atomic write stays behind in the save folder.
void expect_no_temporary_files(const std::string& saves_dir) {
  for (const std::string& f : files_below(saves_dir)) {
    const std::string name = std::filesystem::path(f).filename().string();
    EXPECT_FALSE(name.ends_with(".tmp") || name.rfind(".qv-", 0) == 0) << f;
  }
}

// `want` appears in `have` in this order (other lines may come between).
void expect_in_order(const std::vector<std::string>& have, const std::vector<std::string>& want,
                     const std::string& what) {
  size_t at = 0;
  for (const std::string& w : want) {
    while (at < have.size() && have[at] != w) ++at;
    EXPECT_LT(at, have.size()) << what << " lacks \"" << w << "\" (in this order)";
    if (at == have.size()) return;
    ++at;
  }
}

nlohmann::json read_json(const std::string& path) {
  return nlohmann::json::parse(read_text(path), nullptr, false);
}

size_t frames_written(const std::string& out_dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(out_dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("frame-", 0) == 0 && name.ends_with(".png")) ++n;
  }
  return n;
}

// Every file of the folder read-only, and the folders too, restored when the
// test ends (the temporary folder must be removable).
struct ReadOnlyFolder {
  std::string root;
  explicit ReadOnlyFolder(std::string r) : root(std::move(r)) { set(false); }
  ~ReadOnlyFolder() { set(true); }
  void set(bool writable) {
    std::vector<std::filesystem::path> dirs = {root};
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_symlink()) continue;
      if (e.is_directory()) dirs.push_back(e.path());
      else ::chmod(e.path().c_str(), writable ? 0644 : 0444);
    }
    for (const auto& d : dirs) ::chmod(d.c_str(), writable ? 0755 : 0555);
  }
};

}  // namespace

// ---- The demo kinds ----------------------------------------------------------

class DemoKind : public testing::TestWithParam<std::string> {};

TEST_P(DemoKind, PlaysItsScriptThroughThePlugin) {
  const DemoExpect* e = demo_expect(GetParam());
  ASSERT_NE(e, nullptr);
  if (e->args.empty()) GTEST_SKIP() << "no script for " << GetParam() << " yet";
  REQUIRE_PROGRAMS();
  fixtures::TempDir tmp;
  const std::string game = tmp.join("game");
  ASSERT_TRUE(make_demo(e->kind, game, tmp.path()));
  const FolderPicture before = picture_of(game);

  const std::string out = fresh_out_dir(e->kind);
  std::vector<std::string> args = {"--audio", "--state", out + "/state.json"};
  if (fixtures::file_exists(game + "/" + fixtures::kDemoSoundFontName)) {
    args.insert(args.end(), {"--soundfont", game + "/" + fixtures::kDemoSoundFontName});
  }
  // Under ThreadSanitizer the audio is pulled by a second thread, as a
  // device would; its timing is real, so the WAV is not measured there.
  if (tsan_build()) args.push_back("--audio-thread");
  args.insert(args.end(), e->args.begin(), e->args.end());
  const HostRun r = run_qtessel3(game, out, tmp.path(), args);

  expect_clean_end(r, e->allowed_warnings);
  EXPECT_EQ(r.count_starting("event: bgm_device_changed"), size_t(e->device_changes)) << r.tail();
  EXPECT_GT(frames_written(out), 0u);
  for (const Shot& s : e->shots) check_shot(out, s);
  if (!tsan_build() && !e->wav.empty()) {
    const std::optional<Wav> wav = read_wav(out + "/audio.wav");
    ASSERT_TRUE(wav.has_value()) << "audio.wav is missing or not 16-bit PCM";
    EXPECT_EQ(wav->channels, 2);
    for (const WavWindow& w : e->wav) check_window(*wav, w);
  }
  check_saves(out + "/saves", e->saves);
  expect_no_temporary_files(out + "/saves");
  expect_in_order(split_lines(read_text(out + "/text.log")), e->text, "text.log");
  // The state document at the end: the plug-in's last error (slot 27) is
  // empty, as it must be after a clean end.
  const nlohmann::json state = read_json(out + "/state.json");
  EXPECT_TRUE(state.is_object()) << "state.json is not a JSON object";
  if (state.is_object()) {
    EXPECT_EQ(state.value("last_error", std::string("?")), "");
  }
  EXPECT_EQ(picture_diff(before, picture_of(game)), "") << "the game folder was written";
  if (HasFailure()) std::cerr << "qtessel3 printed:\n" << r.tail(200);
}

INSTANTIATE_TEST_SUITE_P(e2e, DemoKind,
                         testing::Values("tes1", "tes2", "tes3", "tarlow_vesk", "fervane2", "brisk4", "kovent2"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The README's demo runs until the host's time limit stops it; its folder is
// read-only, which changes nothing for a player.
TEST(DefaultDemo, RunsFromAReadOnlyFolderUntilTheTimeLimit) {
  REQUIRE_PROGRAMS();
  fixtures::TempDir tmp;
  const std::string game = tmp.join("game");
  ASSERT_TRUE(make_demo("default", game, tmp.path()));
  const FolderPicture before = picture_of(game);
  ReadOnlyFolder read_only(game);
  const std::string out = fresh_out_dir("default");
  std::vector<std::string> args = {"--ms",    "8000",      "--audio", "--state",       out + "/state.json",
                                   "--press", "3000:down", "--press", "3500:return", "--click",
                                   "5000:320,200"};
  if (tsan_build()) args.push_back("--audio-thread");
  const HostRun r = run_qtessel3(game, out, tmp.path(), args);
  EXPECT_FALSE(r.run.timed_out);
  EXPECT_EQ(r.run.status, 0) << r.tail();
  EXPECT_EQ(r.end_line().rfind("stopped at ", 0), 0u) << r.tail();
  EXPECT_EQ(r.count_starting("event: request_exit"), 0u);
  EXPECT_EQ(r.count_starting("faulted after"), 0u);
  EXPECT_GE(frames_written(out), 3u);
  const nlohmann::json state = read_json(out + "/state.json");
  ASSERT_TRUE(state.is_object()) << "state.json is not a JSON object";
  EXPECT_EQ(state.value("game_id", std::string()), "tessel3_generic");
  EXPECT_EQ(state.value("tes_ver", 0), 3);
  if (!tsan_build()) {
    const std::optional<Wav> wav = read_wav(out + "/audio.wav");
    ASSERT_TRUE(wav.has_value());
    // The demo's music plays: the whole run is far from silent.
    EXPECT_GT(fixtures::rms_db(wav->mono), -40.0);
    EXPECT_GE(wav->mono.size(), size_t(wav->rate) * 7);
  }
  EXPECT_EQ(picture_diff(before, picture_of(game)), "") << "the game folder was written";
  if (HasFailure()) std::cerr << "qtessel3 printed:\n" << r.tail(200);
}

// ---- Faults that stay mended ---------------------------------------------------

namespace {

// The small folders below run as the generic third-generation game.
constexpr const char* kGenericGame = R"({"game_id":"tessel3_generic"})";

// "!V0 = v" then "Y 255,0": the game quits with exit code v.
PageAsm& quit_with(PageAsm& p, uint16_t v) {
  p.assign(0, Expr::num(v));
  return p.cmd('Y', {255, 0});
}

}  // namespace

// The debugger is never reached through the plug-in: a folder whose
// configuration asks for one runs like any other, so its breakpoint byte is
// an illegal instruction, and nobody reads the host's standard input. The
// byte comes first (where a debugger would stop before running anything) or
// after a key wait (a fault in the middle of a run).
TEST(Faults, DebuggerSettingOfTheGameFolderChangesNothing) {
  REQUIRE_PROGRAMS();
  const struct {
    const char* ini;
    const char* input;
  } configs[] = {
      {"[config]\ndebugger=cli\n", "continue\nquit\n"},
      {"[config]\ndebugger=dap\n",
       "Content-Length: 49\r\n\r\n{\"seq\":1,\"type\":\"request\",\"command\":\"initialize\"}"},
      {"[config]\ndebugger=none\n", "continue\n"},
  };
  for (const bool first_byte : {true, false}) {
    for (const auto& c : configs) {
      SCOPED_TRACE(std::string(c.ini) + (first_byte ? "breakpoint byte first" : "breakpoint byte after a key wait"));
      fixtures::TempDir tmp, folder;
      const std::string game = folder.path();
      PageAsm p(ExprGen::Tes3);
      if (!first_byte) p.wait_key();
      p.raw({0x0F});
      quit_with(p, 0);
      fixtures::write_scenario(folder, {p.build()});
      folder.write("tessel3.ini", c.ini);
      const FolderPicture before = picture_of(game);
      const HostRun r = run_qtessel3(game, tmp.join("out"), tmp.path(),
                                     {"--ms", "3000", "--press", "300:return", "--settings", kGenericGame}, c.input);
      EXPECT_FALSE(r.run.timed_out);
      EXPECT_EQ(r.run.status, 1) << r.tail();
      EXPECT_EQ(r.count_starting("event: request_exit"), 0u);
      EXPECT_EQ(r.count_starting("ended after"), 0u);
      // A fault before the first frame fails the start; the host ends both
      // the same way, with the plug-in's last error.
      EXPECT_EQ(r.end_line().rfind("faulted after ", 0), 0u) << r.tail();
      EXPECT_NE(r.end_line().find(" ms: Illegal BREAKPOINT instruction"), std::string::npos) << r.tail();
      EXPECT_EQ(r.run.stdin_left, std::string(c.input).size()) << "qtessel3 read its standard input";
      EXPECT_EQ(picture_diff(before, picture_of(game)), "");
    }
  }
}

// A copied message longer than the plug-in's 4,096-byte poll buffer reaches
// the host whole, as one line, whichever way copy mode was chosen.
TEST(Faults, LongCopiedLineArrivesWhole) {
  REQUIRE_PROGRAMS();
  // 1,500 full-width digits: 3,000 bytes of Shift_JIS, 4,500 of UTF-8.
  fixtures::Bytes sjis;
  std::string utf8;
  for (int i = 0; i < 1500; ++i) {
    const int d = i % 10;
    sjis.push_back(0x82);
    sjis.push_back(uint8_t(0x4F + d));
    utf8 += "\xEF\xBC";
    utf8 += char(0x90 + d);
  }
  ASSERT_GT(utf8.size(), 4096u);
  const struct {
    const char* what;
    const char* ini;
    const char* settings;
  } cases[] = {
      {"settings", nullptr, R"({"game_id":"tessel3_generic","texthook_mode":"copy"})"},
      {"tessel3.ini", "[config]\ntexthook=copy\n", kGenericGame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir tmp, folder;
    const std::string game = folder.path();
    PageAsm p(ExprGen::Tes3);
    p.text(sjis).wait_key();
    quit_with(p, 0);
    fixtures::write_scenario(folder, {p.build()});
    if (c.ini) folder.write("tessel3.ini", c.ini);
    const std::vector<std::string> args = {"--ms", "5000", "--press", "1000:return", "--settings", c.settings};
    const HostRun r = run_qtessel3(game, tmp.join("out"), tmp.path(), args);
    expect_clean_end(r, {});
    const auto copies = lines_starting(r.lines, "copy: ");
    ASSERT_EQ(copies.size(), 1u) << r.tail();
    EXPECT_EQ(copies[0].size(), 6 + utf8.size());
    EXPECT_TRUE(copies[0] == "copy: " + utf8) << copies[0].substr(0, 200);
  }
}

namespace {

// "Y 8,1", "M" + text + ":" (the unquoted form, read up to the colon with no
// limit), then the prompt "Y 27" on register 1; then the register is printed
// (with `print_register`) and "END", and the game quits with code 0.
fixtures::Bytes prompt_page(ExprGen gen, const std::string& text, bool print_register) {
  PageAsm p(gen);
  p.cmd('Y', {240, 1});  // ASCII stays half width in the printed text
  p.cmd('Y', {8, 1}).cmd('M', {fixtures::Operand::str(text)});
  p.cmd('Y', {27, gen == ExprGen::Tes2 ? 1 : 8});  // Tessel 2: the register; Tessel 3: the length
  if (print_register) p.print_string(1).newline();
  p.quoted("END").newline();
  return quit_with(p, 0).build();
}

}  // namespace

// Game data can make a text prompt's request document far longer than the
// plug-in's first 4,096-byte poll buffer: the host is still asked, with the
// whole initial text, and the game goes on with its answer. A document beyond
// 64 KiB is declined with a warning, and the game goes on without an answer.
TEST(Faults, LongTextPromptIsAskedOrDeclinedAndTheGameGoesOn) {
  REQUIRE_PROGRAMS();
  std::string katakana, katakana_utf8;  // half-width katakana: 1 byte, 3 in UTF-8
  for (int i = 0; i < 1400; ++i) {
    const int k = 0xB1 + i % 40;
    katakana += char(k);
    katakana_utf8 += "\xEF";
    katakana_utf8 += char(k < 0xC0 ? 0xBD : 0xBE);
    katakana_utf8 += char(k < 0xC0 ? k : k - 0x40);
  }
  const struct {
    const char* what;
    ExprGen gen;
    std::string text;
    std::string initial;  // as the host must see it; empty: declined
  } cases[] = {
      {"Tessel 2, 1,400 half-width katakana", ExprGen::Tes2, katakana, katakana_utf8},
      {"Tessel 2, 700 control bytes", ExprGen::Tes2, std::string(700, '\x01'), std::string(700, '\x01')},
      {"Tessel 3, 5,000 letters", ExprGen::Tes3, std::string(5000, 'a'), std::string(5000, 'a')},
      // 11,000 control bytes escaped to 6 bytes each: 66,000 bytes.
      {"Tessel 2, beyond 64 KiB", ExprGen::Tes2, std::string(11000, '\x01'), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool declined = c.initial.empty();
    fixtures::TempDir tmp, folder;
    const std::string game = folder.path();
    fixtures::write_scenario(folder, {prompt_page(c.gen, c.text, !declined)});
    const char* settings = c.gen == ExprGen::Tes2 ? R"({"game_id":"tessel2_generic","texthook_mode":"print"})"
                                                  : R"({"game_id":"tessel3_generic","texthook_mode":"print"})";
    const HostRun r =
        run_qtessel3(game, tmp.join("out"), tmp.path(), {"--ms", "5000", "--answer", "TARO", "--settings", settings});
    const char* warning = "Text prompt 1 declined: its request document does not fit in 65536 bytes";
    expect_clean_end(r, declined ? std::vector<std::string>{warning} : std::vector<std::string>{});
    const auto requests = lines_starting(r.lines, "event: host_request ");
    const auto printed = lines_starting(r.lines, "log[0]: ");
    // Hooked text may carry its page ("0:END").
    const bool ended_with_end = !printed.empty() && printed.back().ends_with("END");
    EXPECT_TRUE(ended_with_end) << r.tail();
    if (declined) {
      EXPECT_TRUE(requests.empty()) << r.tail();
      EXPECT_EQ(r.count_starting(std::string("log[2]: ") + warning), 1u) << r.tail();
      EXPECT_EQ(lines_starting(r.lines, "event: warning ").size(), 1u) << r.tail();
      continue;
    }
    ASSERT_EQ(requests.size(), 1u) << r.tail();
    const std::string json = requests[0].substr(std::string("event: host_request ").size());
    const auto body = nlohmann::json::parse(json, nullptr, false);
    ASSERT_TRUE(body.is_object()) << requests[0].substr(0, 200);
    EXPECT_EQ(body.value("kind", ""), "prompt");
    EXPECT_TRUE(body.value("initial", "") == c.initial) << requests[0].substr(0, 200);
    // The answer reached the register.
    ASSERT_GE(printed.size(), 2u) << r.tail();
    EXPECT_EQ(printed[printed.size() - 2], "log[0]: TARO") << r.tail();
  }
}

// ---- Chaining -------------------------------------------------------------------

namespace {

// A page that prints its game's name on a line of its own, then quits.
fixtures::Bytes naming_page(std::string_view name, bool minigame) {
  PageAsm p(ExprGen::Tes3);
  p.quoted(name).newline();
  if (minigame) {
    p.cmd('Y', {255, 1});  // the mini-game's own set: ends at once with code 0
  } else {
    quit_with(p, 2);  // asks for the mini-game
  }
  return p.build();
}

// The message text comes out in full-width letters.
constexpr const char* kBasePrinted = "\xEF\xBC\xA2\xEF\xBC\xA1\xEF\xBC\xB3\xEF\xBC\xA5";  // "BASE"
constexpr const char* kCrumbetPrinted =
    "\xEF\xBC\xA3\xEF\xBC\xB2\xEF\xBC\xB5\xEF\xBC\xAD\xEF\xBC\xA2\xEF\xBC\xA5\xEF\xBC\xB4";  // "CRUMBET"

// The games named by these lines, in order.
std::vector<std::string> named_games(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  for (const std::string& l : lines) {
    if (l.find(kBasePrinted) != std::string::npos) names.push_back("base");
    if (l.find(kCrumbetPrinted) != std::string::npos) names.push_back("crumbet");
  }
  return names;
}

}  // namespace

// The base game quits with 2: the mini-game runs from "ADISK.PAT", then the
// base game again, over and over as both quit at once; the host's time limit
// still ends the run. Without the archive the player is told once and the
// base game starts again.
TEST(Chaining, BaseGameToTheMiniGameAndBackUntilTheTimeLimit) {
  REQUIRE_PROGRAMS();
  const struct {
    const char* what;
    bool with_pat;
    std::vector<std::string> first;  // the first games named, in order
  } cases[] = {
      {"mini-game present", true, {"base", "crumbet", "base", "crumbet"}},
      {"mini-game missing", false, {"base", "base", "base"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir tmp, folder;
    const std::string game = folder.path();
    fixtures::write_scenario(folder, {naming_page("BASE", false)});
    if (c.with_pat) fixtures::write_scenario(folder, {naming_page("CRUMBET", true)}, "ADISK.PAT");
    const FolderPicture before = picture_of(game);
    const std::string out = tmp.join("out");
    const HostRun r = run_qtessel3(game, out, tmp.path(),
                                   {"--ms", "50", "--settings", R"({"game_id":"kovent3_cd","texthook_mode":"print"})"});
    EXPECT_FALSE(r.run.timed_out);
    EXPECT_EQ(r.run.status, 0) << r.tail();
    EXPECT_EQ(r.end_line().rfind("stopped at ", 0), 0u) << r.tail();
    EXPECT_EQ(r.count_starting("faulted after"), 0u);
    // The printed text (level-0 lines) tells which game ran when; text.log
    // holds the same lines.
    std::vector<std::string> names = named_games(lines_starting(r.lines, "log[0]: "));
    ASSERT_GE(names.size(), c.first.size()) << r.tail();
    names.resize(c.first.size());
    EXPECT_EQ(names, c.first) << r.tail();
    std::vector<std::string> logged = named_games(split_lines(read_text(out + "/text.log")));
    logged.resize(std::min(logged.size(), c.first.size()));
    EXPECT_EQ(logged, c.first);
    // The notice is a warning event, once however often the archive is missed.
    size_t seen = 0;
    for (const std::string& l : lines_starting(r.lines, "event: warning "))
      if (l.find("tessel3.notice.minigameMissing") != std::string::npos) ++seen;
    EXPECT_EQ(seen, c.with_pat ? 0u : 1u) << r.tail();
    EXPECT_EQ(picture_diff(before, picture_of(game)), "");
  }
}
