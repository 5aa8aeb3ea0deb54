// The engine-state document over synthetic games: variant names, the call
// stack window, the variable digest and samples, the operation texts, the
// archive list, the sound facts, key order as printed, and text from game
// data that is not UTF-8. The printed documents also go through the Python
// checker with the hand-written schema.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/config.h"
#include "core/vorn/engine_state.h"
#include "core/vorn/vorn.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_paths.h"

using namespace tessel3;
using fixtures::ExprGen;
using fixtures::PageAsm;
using Json = nlohmann::ordered_json;

namespace {

// The checker and schema paths are wrapped in single quotes when run_checker builds the shell
// command, so a source path containing a single quote would break the command.
const std::string kChecker = std::string(TESSEL_SOURCE_DIR) + "/tests/state_doc/check_state_doc.py";
const std::string kSchema = std::string(TESSEL_SOURCE_DIR) + "/tests/state_doc/engine_state.schema.json";

// Each test gets a fresh temporary game with two scenario pages, each holding only "R". Members
// are destroyed in reverse order, so ctx is torn down before dir removes the files it was built
// from.
struct Game {
  fixtures::TempDir dir;
  std::unique_ptr<Interpreter> ctx;
  // This is a non-owning view of the manager that ctx->sound owns. It stays nullptr if the build
  // failed.
  RecordingSoundManager* sound = nullptr;

  // Game 67 gets its scenario archive as ADISK.PAT and every other game gets ADISK.DAT, so
  // identity and file name agree for each variant.
  Game(uint8_t game, uint8_t generation, GameConfig config = config_default(), std::string id = "test") {
    fixtures::write_scenario(dir, {PageAsm(fixtures::expr_gen_of(generation)).raw("R").build(),
                                   PageAsm(fixtures::expr_gen_of(generation)).raw("R").build()},
                             game == 67 ? "ADISK.PAT" : "ADISK.DAT");
    GameIdentity identity;
    identity.game = game;
    identity.generation = generation;
    identity.id = std::move(id);
    auto r = interpreter_build(std::move(config), identity, gamefs_new(dir.path()), 5);
    // On a failed build the expectation records the error message and ctx stays null. That is why
    // every test asserts g.ctx before using it.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (!r) return;
    ctx = std::move(*r);
    // Sound facts under the test's control.
    auto s = std::make_unique<RecordingSoundManager>();
    sound = s.get();
    ctx->sound = std::move(s);
  }
  // The document is rebuilt on every call, so each call reflects the interpreter's state at that
  // moment.
  Json doc() { return engine_state_json(*ctx); }
};

// This is FNV-1a over n zero bytes. XOR with zero changes nothing, so each step only multiplies by
// the prime. With 16384 two-byte variables, n = 32768 gives the digest of an all-zero bank.
uint64_t fnv1a64_of_zero_bytes(size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ 0u) * 0x100000001B3ull;
  return h;
}

std::string hex64(uint64_t v) {
  char buf[24];
  // The result is "0x" followed by 16 zero-padded lowercase hex digits: 18 characters plus the
  // terminator, which fits in 24 bytes.
  std::snprintf(buf, sizeof buf, "0x%016llx", (unsigned long long)v);
  return buf;
}

struct CheckerRun {
  // The status stays -1 when popen fails. Otherwise it holds the pclose wait status, which is zero
  // only when the checker exits with 0.
  int status = -1;
  std::string output;  // one "FILE: ok" or "FILE: problem" line per finding
};

// Runs the Python checker over printed documents.
CheckerRun run_checker(const std::vector<std::string>& files) {
  std::string cmd = "python3 '" + kChecker + "' '" + kSchema + "'";
  for (const auto& f : files) cmd += " '" + f + "'";
  // Stderr is merged into the output so that findings and Python tracebacks can both be searched.
  cmd += " 2>&1";
  CheckerRun r;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    r.status = pclose(p);
  }
  return r;
}

// ordered_json keeps members in insertion order, so items() gives the order in which dump() prints
// them.
std::vector<std::string> printed_keys(const Json& object) {
  std::vector<std::string> keys;
  for (auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

}  // namespace

TEST(StateDoc, FixedMembersAndVariantNames) {
  struct Case {
    uint8_t game, generation;
    const char* variant;
    const char* sub;  // subInterpreters member that is true, or nullptr
  } cases[] = {
      {30, 2, "tes2", nullptr},
      {68, 3, "tes3-tarlow_vesk", "tarlowVesk"},
      {67, 3, "tes3-fervane2", "fervane2"},
      {42, 2, "tes2-kovent2", "kovent2"},
      {36, 2, "tes2-brisk4", "brisk4"},
      {3, 1, "tes1", nullptr},
  };
  // Each case covers one game/generation pair. It checks the fixed identity members and that
  // engineVariant and the sub-interpreter flags follow the game number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    Game g(c.game, c.generation);
    ASSERT_TRUE(g.ctx);
    Json d = g.doc();
    EXPECT_EQ(d["schema"], "qvbrantel.engine_state.v1");
    EXPECT_EQ(d["engineId"], "tessel3");
    EXPECT_EQ(d["engineVersion"], "1.8.0");
    EXPECT_EQ(d["abiVersion"], 2);
    EXPECT_EQ(d["engineVariant"], c.variant);
    EXPECT_EQ(d["engineSpecific"]["tesVer"], c.generation);
    for (const char* key : {"tarlowVesk", "fervane2", "kovent2", "brisk4"}) {
      // Exactly the member named by sub must be true. When sub is nullptr, all four must be false.
      EXPECT_EQ(d["engineSpecific"]["subInterpreters"][key].get<bool>(), c.sub && std::string(c.sub) == key)
          << key;
    }
    EXPECT_EQ(d["capture"]["status"], "ok");
    EXPECT_EQ(d["capture"]["safepoint"], "poll_hook");
    // This rules out a zero or relative clock: the capture time must be a wall-clock value in
    // milliseconds.
    EXPECT_GT(d["capture"]["timestampMs"].get<uint64_t>(), 1'600'000'000'000ull);
    EXPECT_EQ(d["io"]["compatibilityProfile"], "test");
    EXPECT_EQ(d["engineSpecific"]["gameId"], "test");
    EXPECT_EQ(d["io"]["encoding"], "Shift_JIS");
    EXPECT_EQ(d["engineSpecific"]["language"], "japanese");
  }
}

TEST(StateDoc, PhaseAndWaitState) {
  Game g(43, 3);
  ASSERT_TRUE(g.ctx);
  // key_ends_wait is on from construction.
  EXPECT_EQ(g.doc()["execution"]["phase"], "waiting");
  EXPECT_EQ(g.doc()["execution"]["waitState"], "keydown");
  // Without quit, phase follows key_ends_wait: "waiting" with waitState "keydown" when it is set,
  // and "running" with a null waitState when it is clear.
  g.ctx->key_ends_wait = false;
  EXPECT_EQ(g.doc()["execution"]["phase"], "running");
  EXPECT_TRUE(g.doc()["execution"]["waitState"].is_null());
  g.ctx->quit = true;
  EXPECT_EQ(g.doc()["execution"]["phase"], "halted");
}

TEST(StateDoc, CallStackKeepsTheNewest32FramesWithFullPages) {
  Game g(43, 3);
  ASSERT_TRUE(g.ctx);
  // Frame i (1-based) is on page i, returns to 0x100 + i; page 300 and an
  // address beyond 16 bits come out whole.
  for (uint64_t i = 1; i <= 40; ++i) {
    // Odd i gives a Label frame and even i gives a Page frame. The page is i and the return
    // address is 0x100 + i, so each printed frame shows which push it came from.
    g.ctx->scenario.stack.push_back({i % 2 ? FrameKind::Label : FrameKind::Page, i, 0x100 + i});
  }
  g.ctx->scenario.stack.back() = {FrameKind::Page, 300, 0x12345};
  Json stack = g.doc()["execution"]["callStack"];
  // Of 40 frames only the newest 32 remain, so frames 9 to 40 are printed oldest first. Frame 9 is
  // odd, which makes it a label call returning to 0x109. Frame 10 is a page call.
  ASSERT_EQ(stack.size(), 32u);
  EXPECT_EQ(stack[0]["script"], "page:9");
  EXPECT_EQ(stack[0]["label"], "label_call");
  EXPECT_EQ(stack[0]["pc"], 0x109);
  EXPECT_EQ(stack[1]["script"], "page:10");
  EXPECT_EQ(stack[1]["label"], "page_call");
  EXPECT_EQ(stack[31]["script"], "page:300");
  EXPECT_EQ(stack[31]["pc"], 0x12345);
  EXPECT_EQ(stack[31]["line"], 0);

  // Below the 32-frame window every frame is printed.
  g.ctx->scenario.stack.resize(3);
  EXPECT_EQ(g.doc()["execution"]["callStack"].size(), 3u);
}

TEST(StateDoc, VariableDigestAndSamples) {
  Game g(43, 3);
  ASSERT_TRUE(g.ctx);
  Json d = g.doc();
  EXPECT_EQ(d["engineSpecific"]["nonZeroVarCount"], 0);
  EXPECT_EQ(d["data"]["sampleNumbers"], Json::object());
  // A fresh bank hashes like 32768 zero bytes, which confirms that all 16384 variables enter the
  // digest at two bytes each.
  EXPECT_EQ(d["data"]["bankDigests"]["var_fnv1a64"], hex64(fnv1a64_of_zero_bytes(32768)));
  EXPECT_EQ(d["data"]["numericVarCount"], 16384);

  g.ctx->variables[5] = 3;
  g.ctx->variables[700] = 1;
  d = g.doc();
  EXPECT_EQ(d["engineSpecific"]["nonZeroVarCount"], 2);
  // Ascending byte order of the keys: '5' (0x35) sorts before '7' (0x37).
  EXPECT_EQ(d["data"]["sampleNumbers"].dump(), R"({"V5":3,"V700":1})");
  EXPECT_NE(d["data"]["bankDigests"]["var_fnv1a64"], hex64(fnv1a64_of_zero_bytes(32768)));

  // A value's high byte enters the hash after its low byte.
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < 16384; ++i) {
    const uint16_t v = i == 0 ? 0x1234 : 0;
    h = (h ^ (v & 0xFF)) * 0x100000001B3ull;
    h = (h ^ (v >> 8)) * 0x100000001B3ull;
  }
  // V5 and V700 are cleared first so that V0 is the only non-zero variable, as in the
  // recomputation above.
  g.ctx->variables[5] = g.ctx->variables[700] = 0;
  g.ctx->variables[0] = 0x1234;
  EXPECT_EQ(g.doc()["data"]["bankDigests"]["var_fnv1a64"], hex64(h));

  // Only the first 64 non-zero variables are sampled; all are counted.
  for (size_t i = 0; i < 100; ++i) g.ctx->variables[1000 + i] = uint16_t(i + 1);
  d = g.doc();
  EXPECT_EQ(d["engineSpecific"]["nonZeroVarCount"], 101);
  EXPECT_EQ(d["data"]["sampleNumbers"].size(), 64u);
  EXPECT_TRUE(d["data"]["sampleNumbers"].contains("V0"));
  EXPECT_TRUE(d["data"]["sampleNumbers"].contains("V1062"));
  EXPECT_FALSE(d["data"]["sampleNumbers"].contains("V1063"));
}

TEST(StateDoc, RecentOpsInAgeOrderWithOpTexts) {
  Game g(43, 3);
  ASSERT_TRUE(g.ctx);
  // In a RecentOp the second field becomes the page in "page:N", the third becomes pc and the
  // fourth is the op byte.
  g.ctx->recent_ops.push({1, 0, 2, 0x0F});
  g.ctx->recent_ops.push({2, 7, 0x1234, 0x41});
  Json ops = g.doc()["execution"]["recentOps"];
  ASSERT_EQ(ops.size(), 2u);
  // 0x0F is not a printable ASCII byte, so it prints as hex only. 0x41 is printable, so its
  // character follows in parentheses.
  EXPECT_EQ(ops[0]["op"], "0x0f");
  EXPECT_EQ(ops[1]["op"], "0x41(A)");
  EXPECT_EQ(ops[1]["script"], "page:7");
  EXPECT_EQ(ops[1]["pc"], 0x1234);
  EXPECT_EQ(ops[1]["line"], 0);

  struct {
    uint8_t op;
    const char* text;
  } texts[] = {{0x20, "0x20( )"}, {0x7E, "0x7e(~)"}, {0x7F, "0x7f"}, {0x1F, "0x1f"}, {0x22, "0x22(\")"},
               {0xFF, "0xff"}};
  for (auto& t : texts) {
    Json one = Json::array();
    RecentOp e{0, 0, 0, t.op};
    // The op text is produced by the same function the document uses, applied to a one-entry span
    // appended to the array.
    trace_entries_to_json(std::span<const RecentOp>(&e, 1), one);
    EXPECT_EQ(one[0]["op"], t.text);
  }

  // A wrapped ring still comes out oldest first: 70 pushes keep steps 6..69.
  g.ctx->recent_ops.clear();
  // pc is set to i, so the printed pcs show which pushes survived. The ring holds 64 entries, so
  // 70 pushes leave pushes 6 to 69, oldest first.
  for (uint64_t i = 0; i < 70; ++i) g.ctx->recent_ops.push({i, 0, i, uint8_t('!')});
  ops = g.doc()["execution"]["recentOps"];
  ASSERT_EQ(ops.size(), 64u);
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(ops[i]["pc"], 6 + i) << i;
}

TEST(StateDoc, MountedArchives) {
  Game g(43, 3);
  ASSERT_TRUE(g.ctx);
  Graphics& gfx = *g.ctx->graphics;
  // activeScript is the name of the scenario archive that is currently open.
  EXPECT_EQ(g.doc()["execution"]["activeScript"], "ADISK.DAT");

  struct Case {
    const char* what;
    std::string cg, cg_high;
    bool high, n88, amus;
    std::vector<std::string> want;
  } cases[] = {
      {"same name once", "ADISK.DAT", "", false, false, false, {"ADISK.DAT"}},
      {"empty CG name skipped", "", "", false, false, false, {"ADISK.DAT"}},
      {"CG and high CG", "ACG.DAT", "AANIM.DAT", true, false, false, {"ADISK.DAT", "ACG.DAT", "AANIM.DAT"}},
      {"high CG repeating a name", "ACG.DAT", "ACG.DAT", true, false, true, {"ADISK.DAT", "ACG.DAT", "AMUS.DAT"}},
      {"N88 music wins", "ACG.DAT", "", false, true, true, {"ADISK.DAT", "ACG.DAT", "*.MUS"}},
      {"path components dropped", "/x/y/ACG.DAT", "", false, false, false, {"ADISK.DAT", "ACG.DAT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gfx.cg_archive.name = c.cg;
    // The high archive is reset on every pass so that no earlier case's value carries over.
    gfx.cg_archive_high.reset();
    if (c.high) gfx.cg_archive_high = DriArchive{c.cg_high, {}};
    g.sound->facts_answer.n88_music = c.n88;
    g.sound->facts_answer.music_archive_has_entries = c.amus;
    EXPECT_EQ(g.doc()["io"]["mountedArchives"], Json(c.want));
  }

  // A scenario archive reopened under another name (M 31) is what shows.
  g.ctx->scenario.archive.name = "BDISK.DAT";
  gfx.cg_archive.name = "ACG.DAT";
  gfx.cg_archive_high.reset();
  // Clearing the facts removes the music entry, so only the two archive names remain.
  g.sound->facts_answer = {};
  Json d = g.doc();
  EXPECT_EQ(d["execution"]["activeScript"], "BDISK.DAT");
  EXPECT_EQ(d["io"]["mountedArchives"], Json({"BDISK.DAT", "ACG.DAT"}));
}

TEST(StateDoc, SoundFacts) {
  GameConfig config = config_default();
  config.fm = true;
  Game g(43, 3, config);
  ASSERT_TRUE(g.ctx);
  SoundFacts& f = g.sound->facts_answer;
  f.selected_device = MusicDevice::Cd;  // track with a CD map entry
  f.use_fm = true;
  f.playlist_size = 3;
  // The expected 5 in availableBgmDevices is these two flags ORed together, printed as an integer.
  f.available_devices = kBgmFm | kBgmCd;
  f.music_archive_has_entries = true;
  f.early_music = true;
  // With both music and PCM playing, audioVoicesPlaying counts 2.
  f.music_playing = true;
  f.pcm_playing = true;
  Json d = g.doc();
  Json rune = d["engineSpecific"]["rune"];
  EXPECT_EQ(rune["bgmDevice"], "cd");
  EXPECT_EQ(rune["cdAvailable"], true);
  EXPECT_EQ(rune["availableBgmDevices"], 5);
  EXPECT_EQ(rune["musicFormat"], "AMUS.DAT (early RUNE, 1990-91)");
  EXPECT_EQ(rune["pcmPlaying"], true);
  EXPECT_TRUE(rune["playingBgmDevice"].is_null());
  EXPECT_EQ(rune["currentMusic"], 0);
  EXPECT_EQ(d["media"]["audioVoicesLoaded"], 1);
  EXPECT_EQ(d["media"]["audioVoicesPlaying"], 2);
  EXPECT_EQ(d["engineSpecific"]["configOverrides"]["useFm"], true);

  struct {
    MusicDevice selected;
    const char* want;
  } devices[] = {{MusicDevice::Fm, "fm"}, {MusicDevice::Midi, "midi"}, {MusicDevice::Cd, "cd"}};
  for (auto& c : devices) {
    f.selected_device = c.selected;
    EXPECT_EQ(g.doc()["engineSpecific"]["rune"]["bgmDevice"], c.want);
  }

  // N88 music outranks the archive. Without N88 or an archive, the format is "none" even when
  // early_music is set. An archive without early_music is plain "AMUS.DAT (RUNE)".
  struct {
    bool n88, archive, early;
    const char* want;
  } formats[] = {{true, true, true, "N88-BASIC PLAY (.MUS)"},
                 {false, false, true, "none"},
                 {false, true, false, "AMUS.DAT (RUNE)"}};
  for (auto& c : formats) {
    f.n88_music = c.n88;
    f.music_archive_has_entries = c.archive;
    f.early_music = c.early;
    EXPECT_EQ(g.doc()["engineSpecific"]["rune"]["musicFormat"], c.want);
  }
  // Resetting the facts to their defaults zeroes both voice counts and clears cdAvailable.
  f = {};
  d = g.doc();
  EXPECT_EQ(d["media"]["audioVoicesLoaded"], 0);
  EXPECT_EQ(d["media"]["audioVoicesPlaying"], 0);
  EXPECT_EQ(d["engineSpecific"]["rune"]["cdAvailable"], false);
}

TEST(StateDoc, EngineSpecificFacts) {
  GameConfig config = config_default();
  config.game = "x";
  config.censor = "c.txt";
  config.trace = true;
  Game g(43, 3, config);
  ASSERT_TRUE(g.ctx);
  Interpreter& c = *g.ctx;
  // Only registers 0 and 9 are non-empty, which gives stringVarCount 2. tvarLengths lists the byte
  // length of all ten registers in order.
  c.string_registers[0] = {'a', 'b', 'c'};
  c.string_registers[9] = {'z'};
  // Each target packs its fields into one word: the top byte is obj (2), the next byte is verb
  // (1), and the low 16 bits are addr (100 + i). The count shows all 20 targets, but the sample
  // keeps only 16.
  for (uint32_t i = 0; i < 20; ++i) c.menu_targets.push_back(0x02010000u | (i + 100));
  c.auto_verb_menu = true;
  // One stored image is shown as loadedTextures 1.
  c.graphics->stored_images[3] = Image{};
  c.graphics->bank_override = 2;
  c.identity.language = kLanguageEnglish;
  c.unimplemented["Y 9,9"] = 2;
  Json d = g.doc();
  const Json& s = d["engineSpecific"];
  EXPECT_EQ(d["data"]["stringVarCount"], 2);
  EXPECT_EQ(s["tvarLengths"], Json({3, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(s["menu"]["count"], 20);
  EXPECT_EQ(s["menu"]["verbObj"], true);
  ASSERT_EQ(s["menu"]["sample"].size(), 16u);
  EXPECT_EQ(s["menu"]["sample"][0].dump(), R"({"addr":100,"obj":2,"verb":1})");
  EXPECT_EQ(d["media"]["choiceCount"], 20);
  EXPECT_EQ(d["media"]["loadedTextures"], 1);
  EXPECT_EQ(s["gfx"]["paletteBank"], 2);
  EXPECT_EQ(s["language"], "english");
  EXPECT_EQ(s["cachedPageCount"], 1);
  EXPECT_EQ(s["currentAddr"], 2);
  EXPECT_EQ(d["faultContext"]["unimplementedOps"], Json({{"Y 9,9", 2}}));
  const Json& o = s["configOverrides"];
  EXPECT_EQ(o["hasGameIdOverride"], true);
  EXPECT_EQ(o["hasCensorList"], true);
  EXPECT_EQ(o["trace"], true);
  EXPECT_EQ(o["hasPlaylist"], false);
  EXPECT_EQ(o["useFm"], false);

  // Without an identity id, both compatibilityProfile and gameId fall back to "unknown".
  c.identity.id.reset();
  d = g.doc();
  EXPECT_EQ(d["io"]["compatibilityProfile"], "unknown");
  EXPECT_EQ(d["engineSpecific"]["gameId"], "unknown");
}

TEST(StateDoc, BuildingChangesNothing) {
  Game g(43, 3);
  ASSERT_TRUE(g.ctx);
  Interpreter& c = *g.ctx;
  // Snapshots are taken before the build so that any change it makes to pages, address, step count
  // or variables shows up.
  const auto pages = c.scenario.pages;
  const uint64_t addr = c.scenario.addr, steps = c.step_count;
  const auto vars = c.variables;
  const std::string first = g.doc().dump();
  EXPECT_EQ(c.scenario.pages, pages);
  EXPECT_EQ(c.scenario.addr, addr);
  EXPECT_EQ(c.step_count, steps);
  EXPECT_EQ(c.variables, vars);
  // Building the document must not call into the sound manager, because the recording manager
  // would log any call.
  EXPECT_TRUE(g.sound->calls.empty());
  // Only the capture time can differ between two builds.
  Json a = Json::parse(first), b = g.doc();
  a["capture"].erase("timestampMs");
  b["capture"].erase("timestampMs");
  EXPECT_EQ(a, b);
}

TEST(StateDoc, TextThatIsNotUtf8PrintsReplacementCharacters) {
  Game g(43, 3);
  ASSERT_TRUE(g.ctx);
  g.ctx->scenario.archive.name = "AD\xff" "SK.DAT";
  // Both 0x82 and 0xA0 are UTF-8 continuation bytes with no lead byte, so each becomes one U+FFFD
  // (EF BF BD).
  g.ctx->graphics->cg_archive.name = "dir/\x82\xa0.DAT";
  g.ctx->unimplemented["Y \x82\xa0"] = 1;
  // 0x83 0xA0 is also two stray continuation bytes, so both keys become "Y " plus two U+FFFD.
  // Their counts, 1 and 2, merge into 3.
  g.ctx->unimplemented["Y \x83\xa0"] = 2;  // same key once made valid: counts add up
  std::string text;
  ASSERT_NO_THROW(text = g.doc().dump());
  Json d = Json::parse(text);
  EXPECT_EQ(d["execution"]["activeScript"], "AD\xEF\xBF\xBDSK.DAT");
  // A last component that is not UTF-8: the whole name, made valid.
  EXPECT_EQ(d["io"]["mountedArchives"][1], "dir/\xEF\xBF\xBD\xEF\xBF\xBD.DAT");
  ASSERT_EQ(d["faultContext"]["unimplementedOps"].size(), 1u);
  EXPECT_EQ(d["faultContext"]["unimplementedOps"]["Y \xEF\xBF\xBD\xEF\xBF\xBD"], 3);
}

TEST(StateDoc, KeysPrintInByteOrderAtEveryDepth) {
  Json v = Json::object();
  v["z"] = 1;
  // 0xC3 sorts after every ASCII key.
  v["\xC3\xA9"] = 2;  // U+00E9: lead byte 0xC3 sorts after every ASCII key
  v["A"] = Json::array({Json({{"b", 1}, {"a", Json({{"y", 0}, {"x", 0}})}}), 5});
  v["V5"] = 3;
  v["V700"] = 1;
  // Sorting reaches objects nested inside arrays and objects nested inside those, as the second
  // expectation shows.
  sort_keys_bytewise(v);
  // The byte values give this order: 'A' (0x41) before 'V' (0x56) before 'z' (0x7A) before 0xC3.
  EXPECT_EQ(printed_keys(v), (std::vector<std::string>{"A", "V5", "V700", "z", "\xC3\xA9"}));
  EXPECT_EQ(v["A"].dump(), R"([{"a":{"x":0,"y":0},"b":1},5])");

  Game g(68, 3);
  ASSERT_TRUE(g.ctx);
  Json d = g.doc();
  // The real document's twelve top-level members must already come out in byte order.
  EXPECT_EQ(printed_keys(d),
            (std::vector<std::string>{"abiVersion", "capture", "data", "engineId", "engineSpecific", "engineVariant",
                                      "engineVersion", "execution", "faultContext", "io", "media", "schema"}));
}

// The printed documents of several states pass the schema, the key-order
// check and the recomputed digest and op texts; a tampered copy fails.
TEST(StateDoc, PrintedDocumentsPassTheChecker) {
  fixtures::TempDir out;
  std::vector<std::string> files;
  auto save = [&](const Json& d, const std::string& name) {
    std::string path = out.join(name);
    // Each document is written as compact dump() text. The checker reads exactly these bytes,
    // including key order.
    std::ofstream(path, std::ios::binary) << d.dump();
    files.push_back(path);
    return path;
  };
  {
    Game g(43, 3);
    ASSERT_TRUE(g.ctx);
    save(g.doc(), "fresh.json");
    g.ctx->variables[5] = 3;
    g.ctx->variables[700] = 1;
    // Pages 300 and up and 70 ops with op bytes i * 7 exercise the stack window, the ring wrap,
    // and both printable and non-printable op texts in a single document.
    for (uint64_t i = 0; i < 40; ++i) g.ctx->scenario.stack.push_back({FrameKind::Page, 300 + i, i});
    for (uint64_t i = 0; i < 70; ++i) g.ctx->recent_ops.push({i, i % 3, i, uint8_t(i * 7)});
    g.ctx->scenario.archive.name = "AD\xff" "SK.DAT";
    g.ctx->unimplemented["Y \x82"] = 1;
    g.ctx->menu_targets = {1, 2, 3};
    g.ctx->string_registers[2] = {'x'};
    g.ctx->quit = true;
    save(g.doc(), "busy.json");
    // With 200 non-zero variables the 64-sample cap applies, so the checker sees a truncated
    // sample alongside the full count.
    for (size_t i = 0; i < 200; ++i) g.ctx->variables[i] = uint16_t(i + 1);
    save(g.doc(), "many-vars.json");
  }
  // One document from each variant is checked too, so every engineVariant and sub-interpreter
  // combination meets the schema.
  for (auto [game, gen] : {std::pair<uint8_t, uint8_t>{68, 3}, {67, 3}, {42, 2}, {36, 2}, {30, 2}, {3, 1}}) {
    Game g(game, gen);
    ASSERT_TRUE(g.ctx);
    save(g.doc(), "game-" + std::to_string(game) + ".json");
  }
  CheckerRun good = run_checker(files);
  // A zero status means every file passed. On failure the checker's own findings are printed.
  EXPECT_EQ(good.status, 0) << good.output;

  // Tampered copies: each must be reported, none passes.
  Game g(43, 3);
  ASSERT_TRUE(g.ctx);
  // V9 is made non-zero so that the all-zero digest written below no longer matches the bank.
  g.ctx->variables[9] = 1;
  Json bad_digest = g.doc();
  bad_digest["data"]["bankDigests"]["var_fnv1a64"] = hex64(fnv1a64_of_zero_bytes(32768));
  Json bad_op = g.doc();
  // 0x41 is printable, so its correct text is "0x41(A)". The members are listed in byte order so
  // that the op text is the only fault.
  bad_op["execution"]["recentOps"] = Json::array({Json({{"line", 0}, {"op", "0x41"}, {"pc", 2}, {"script", "page:0"}})});
  Json extra = g.doc();
  extra["media"]["extra"] = 1;
  // The document is sorted again after adding the member, so the only fault is the member the
  // schema does not allow.
  sort_keys_bytewise(extra);
  files.clear();
  save(bad_digest, "bad-digest.json");
  save(bad_op, "bad-op.json");
  save(extra, "extra-member.json");
  // Members out of byte order, otherwise a valid document.
  std::string text = g.doc().dump();
  // schema sorts last, so everything between the opening brace and ,"schema" is every other
  // member. Putting the schema member first keeps the content but breaks the byte order. The parse
  // comparison below confirms that.
  const std::string swapped = R"({"schema":"qvbrantel.engine_state.v1",)" +
                              text.substr(1, text.find(R"(,"schema")") - 1) + "}";
  EXPECT_EQ(nlohmann::json::parse(swapped), nlohmann::json::parse(text));
  std::string path = out.join("unordered.json");
  std::ofstream(path, std::ios::binary) << swapped;
  files.push_back(path);

  CheckerRun bad = run_checker(files);
  EXPECT_NE(bad.status, 0);
  // Each tampered file must produce its own finding, and none may get a "FILE: ok" line.
  for (const auto& [file, finding] : {std::pair<std::string, std::string>{"bad-digest.json", "var_fnv1a64"},
                                      {"bad-op.json", "is not the text of its byte"},
                                      {"extra-member.json", "'extra' was unexpected"},
                                      {"unordered.json", "keys not in byte order"}}) {
    EXPECT_NE(bad.output.find(finding), std::string::npos) << file << "\n" << bad.output;
    EXPECT_EQ(bad.output.find(file + ": ok"), std::string::npos) << bad.output;
  }
}
