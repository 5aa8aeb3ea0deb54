// Instance creation against a scripted runtime: the host's record and
// settings to the runtime's configuration record, the initial speed, the
// instance's own texts, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/fake_runtime.h"
#include "fixtures/host_recorder.h"
#include "fixtures/temp_dir.h"
#include "host/android_plugin/instance.h"
#include "host/android_plugin/runtime_api.h"
#include "host/android_plugin/slots.h"

namespace {

using fixtures::FakeRuntime;
using fixtures::HostRecorder;
using fixtures::RecordedConfig;
using namespace tessel3;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// These are the runtime record's values when a row changes nothing. -1 means unset, and the speed
// of 100 is sent as "command 13 100".
struct Expect {
  std::optional<std::string> encoding;
  std::optional<std::string> game_id;
  int32_t skip_unread = 0;
  int32_t bgm_device = -1;
  int32_t scanline = -1;
  int32_t antialias = -1;
  int32_t texthook_mode = -1;
  int32_t trace = 0;
  std::optional<std::string> playlist_path;
  std::optional<std::string> censor_path;
  std::optional<std::string> texthook_suppressions;
  int32_t sample_rate = 48000;
  std::optional<int32_t> speed = 100;
  std::string aspect_ratio = "standard";
  std::string font_style = "bundled";
  std::string custom_font_policy = "preserve_special";
};

struct Row {
  const char* name;
  const char* settings;
  const char* game_id = nullptr;
  int32_t sample_rate = 0;
  float speed = 1.0f;
  // adjust is a captureless lambda that edits a default Expect into the row's expectation. A null
  // adjust means the row expects every default.
  void (*adjust)(Expect&) = nullptr;  // the row's changes to the defaults
};

TEST(PluginCreate, RecordAndSettingsToTheRuntimeRecord) {
  // 128 levels is one more than parse_host_json accepts, so these settings are ignored as a whole
  // and the encoding stays unset.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const std::string deep_object = R"({"encoding":"euc-kr","x":)" + deep + "}";
  // Aspect texts: the longest accepted, one byte more, far more, and a valid
  // word padded far beyond the limit (the limit is on the trimmed text).
  const std::string aspect_32 = R"({"aspect_ratio":")" + std::string(32, 'w') + "\"}";
  const std::string aspect_33 = R"({"aspect_ratio":")" + std::string(33, 'w') + "\"}";
  const std::string aspect_1m = R"({"aspectRatio":")" + std::string(1 << 20, 'w') + "\"}";
  const std::string aspect_padded =
      R"({"aspect_ratio":")" + std::string(1000, ' ') + "4:3" + std::string(1000, ' ') + "\"}";
  // Settings that fail to parse leave every default. For each setting the first key found decides,
  // even when its value is unusable: a numeric game_id hides "profile", and an unparsable "bgm"
  // hides bgmDevice. Text is trimmed except for the record's game id and the paths. "automatic",
  // blank text, a NUL or invalid UTF-8 fall back to the next source. An unset texthook mode
  // becomes 2 only when auto copy is on. A sample rate of 0 or below becomes 48000.
  const Row rows[] = {
      {"defaults", nullptr, nullptr, 0, 1.0f, nullptr},
      {"empty settings", "", nullptr, 0, 1.0f, nullptr},
      {"invalid UTF-8", "{\"encoding\":\"\xFF\"}", nullptr, 0, 1.0f, nullptr},
      {"array", R"([{"encoding":"euc-kr"}])", nullptr, 0, 1.0f, nullptr},
      {"trailing characters", R"({"encoding":"euc-kr"} x)", nullptr, 0, 1.0f, nullptr},
      {"nesting too deep", deep_object.c_str(), nullptr, 0, 1.0f, nullptr},
      {"automatic encoding", R"({"encoding":"  AUTOMATIC  "})", nullptr, 0, 1.0f, nullptr},
      {"first encoding key wins", R"({"encoding_override":"gbk","encoding":" euc-kr "})", nullptr, 0, 1.0f, [](Expect& e) { e.encoding = "euc-kr"; }},
      {"encoding with NUL", R"({"encoding":"a\u0000b"})", nullptr, 0, 1.0f, nullptr},
      {"game id key with a number", R"({"game_id":5,"profile":"brisk4"})", nullptr, 0, 1.0f, nullptr},
      {"game id alias", R"({"gameIDOverride":"kovent2"})", nullptr, 0, 1.0f, [](Expect& e) { e.game_id = "kovent2"; }},
      {"record game id untrimmed", R"({"game_id":"kovent2"})", " brisk4 ", 0, 1.0f, [](Expect& e) { e.game_id = " brisk4 "; }},
      {"record game id automatic", R"({"game_id":"kovent2"})", "AutoMatic", 0, 1.0f, [](Expect& e) { e.game_id = "kovent2"; }},
      {"record game id blank", nullptr, " \t", 0, 1.0f, nullptr},
      {"record game id invalid UTF-8", R"({"profile":"fervane2"})", "\xC3", 0, 1.0f, [](Expect& e) { e.game_id = "fervane2"; }},
      {"unparsable texthook mode, auto copy on", R"({"texthook_mode":"loud","auto_copy_text":true})", nullptr, 0, 1.0f, [](Expect& e) { e.texthook_mode = 2; }},
      {"auto copy off alone", R"({"autoCopyText":false})", nullptr, 0, 1.0f, [](Expect& e) { e.texthook_mode = -1; }},
      {"texthook mode wins over auto copy", R"({"texthookMode":"print","auto_copy_text":true})", nullptr, 0, 1.0f, [](Expect& e) { e.texthook_mode = 1; }},
      {"unparsable scanline and skip", R"({"scanline":"maybe","skip_unread":"maybe"})", nullptr, 0, 1.0f, nullptr},
      {"booleans", R"({"skip_unseen":"yes","skip_unread":false,"scanline":0,"textAntialias":"ON","trace":true})", nullptr, 0, 1.0f, [](Expect& e) { e.skip_unread = 1; e.scanline = 0; e.antialias = 1; e.trace = 1; }},
      {"bgm text", R"({"bgm":" MIDI "})", nullptr, 0, 1.0f, [](Expect& e) { e.bgm_device = 1; }},
      {"bgm digit text is no device", R"({"bgm_device":"1"})", nullptr, 0, 1.0f, nullptr},
      {"bgm first key decides", R"({"bgm":"loud","bgmDevice":2})", nullptr, 0, 1.0f, nullptr},
      {"bgm integer", R"({"bgmDevice":2})", nullptr, 0, 1.0f, [](Expect& e) { e.bgm_device = 2; }},
      {"paths untrimmed", R"({"playlist_path":" /x/list.txt","censor_path":"/c.txt","texthook_suppressions":"a,b"})", nullptr, 0, 1.0f, [](Expect& e) { e.playlist_path = " /x/list.txt"; e.censor_path = "/c.txt"; e.texthook_suppressions = "a,b"; }},
      {"empty path", R"({"playlist_path":"","censor_path":7})", nullptr, 0, 1.0f, nullptr},
      {"instance texts", R"({"fontStyle":"   ","aspectRatio":" 4:3 ","customFontPolicy":"\u3000keep\u3000"})", nullptr, 0, 1.0f, [](Expect& e) { e.aspect_ratio = "4:3"; e.custom_font_policy = "keep"; }},
      {"font style", R"({"font_style":" mincho ","fontStyle":"gothic"})", nullptr, 0, 1.0f, [](Expect& e) { e.font_style = "mincho"; }},
      {"aspect ratio of 32 bytes", aspect_32.c_str(), nullptr, 0, 1.0f, [](Expect& e) { e.aspect_ratio = std::string(32, 'w'); }},
      {"aspect ratio of 33 bytes", aspect_33.c_str(), nullptr, 0, 1.0f, nullptr},
      {"aspect ratio of 1 MiB", aspect_1m.c_str(), nullptr, 0, 1.0f, nullptr},
      {"padded aspect ratio", aspect_padded.c_str(), nullptr, 0, 1.0f, [](Expect& e) { e.aspect_ratio = "4:3"; }},
      {"sample rate 0", nullptr, nullptr, 0, 1.0f, nullptr},
      {"sample rate -5", nullptr, nullptr, -5, 1.0f, nullptr},
      {"sample rate given", nullptr, nullptr, 22050, 1.0f, [](Expect& e) { e.sample_rate = 22050; }},
      {"speed 0.75", nullptr, nullptr, 0, 0.75f, [](Expect& e) { e.speed = 75; }},
      {"speed 0.2", nullptr, nullptr, 0, 0.2f, [](Expect& e) { e.speed = 50; }},
      {"speed 3", nullptr, nullptr, 0, 3.0f, [](Expect& e) { e.speed = 200; }},
      {"speed 0", nullptr, nullptr, 0, 0.0f, [](Expect& e) { e.speed = std::nullopt; }},
      {"speed -1", nullptr, nullptr, 0, -1.0f, [](Expect& e) { e.speed = std::nullopt; }},
      {"speed infinite", nullptr, nullptr, 0, kInf, [](Expect& e) { e.speed = std::nullopt; }},
      {"speed NaN", nullptr, nullptr, 0, kNaN, [](Expect& e) { e.speed = std::nullopt; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeRuntime fake;
    PluginCreateConfig config{};
    config.game_root = "/g";
    config.save_root = "/s";
    config.cache_root = "/c";
    config.soundfont_path = "/sf/gm.sf2";
    config.game_id = row.game_id;
    config.settings_json = row.settings;
    config.sample_rate = row.sample_rate;
    config.speed = row.speed;
    // No host callbacks are given, so creation is checked through the fake's recorded
    // configuration alone.
    PluginInstance* inst = create_plugin_instance(&config, nullptr, fake.api());
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(fake.configs.size(), 1u);
    const RecordedConfig& r = fake.configs[0];
    Expect e;
    if (row.adjust) row.adjust(e);
    EXPECT_EQ(r.game_root, "/g");
    EXPECT_EQ(r.save_root, "/s");
    EXPECT_EQ(r.cache_root, "/c");
    EXPECT_EQ(r.soundfont_path, "/sf/gm.sf2");
    EXPECT_EQ(r.encoding, e.encoding);
    EXPECT_EQ(r.game_id, e.game_id);
    // When the record's game id is used unchanged, the runtime receives the record's own pointer.
    if (row.game_id && e.game_id && *e.game_id == row.game_id) {
      EXPECT_EQ(r.game_id_pointer, row.game_id);
    }
    EXPECT_EQ(r.skip_unread, e.skip_unread);
    EXPECT_EQ(r.bgm_device, e.bgm_device);
    EXPECT_EQ(r.scanline, e.scanline);
    EXPECT_EQ(r.antialias, e.antialias);
    EXPECT_EQ(r.texthook_mode, e.texthook_mode);
    EXPECT_EQ(r.trace, e.trace);
    EXPECT_EQ(r.playlist_path, e.playlist_path);
    EXPECT_EQ(r.censor_path, e.censor_path);
    EXPECT_EQ(r.texthook_suppressions, e.texthook_suppressions);
    // No font folder and no font path are given, so no font file reaches the runtime.
    EXPECT_EQ(r.font_file, std::nullopt);
    EXPECT_EQ(r.sample_rate, e.sample_rate);
    // The initial speed reaches the runtime as "command 13" with the percent. For a factor that
    // speed_percent refuses, no speed command is sent.
    std::vector<std::string> speed_calls = fake.calls_starting("command 13 ");
    if (e.speed) {
      EXPECT_EQ(speed_calls, std::vector<std::string>{"command 13 " + std::to_string(*e.speed)});
    } else {
      EXPECT_TRUE(speed_calls.empty());
    }
    EXPECT_EQ(inst->state.aspect_ratio, e.aspect_ratio);
    EXPECT_EQ(inst->state.font_style, e.font_style);
    EXPECT_EQ(inst->state.custom_font_policy, e.custom_font_policy);
    // A new instance is not started, halted or muted until the host asks.
    EXPECT_FALSE(inst->is_started());
    EXPECT_FALSE(inst->is_halted());
    EXPECT_FALSE(inst->is_muted());
    plugin_destroy(inst);
  }
}

TEST(PluginCreate, FontsAndMuteGoIntoTheInstance) {
  fixtures::TempDir dir;
  dir.write("fonts/Konatu.ttf", "x");
  const std::string custom = dir.write("mine.ttf", "x");
  // The font path ends in a space inside the JSON. It is trimmed, found to exist, and wins over
  // the gothic style.
  const std::string settings = R"({"font_style":"gothic","font_path":")" + custom + R"( "})";
  FakeRuntime fake;
  PluginCreateConfig config{};
  const std::string font_dir = dir.join("fonts");
  config.font_dir = font_dir.c_str();
  config.settings_json = settings.c_str();
  config.start_muted = 1;
  PluginInstance* inst = create_plugin_instance(&config, nullptr, fake.api());
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(fake.configs.at(0).font_file, custom);
  EXPECT_EQ(inst->state.font_dir, font_dir);
  EXPECT_EQ(inst->state.font_path, custom);
  EXPECT_EQ(inst->state.custom_font_path, std::nullopt);
  EXPECT_TRUE(inst->is_muted());
  plugin_destroy(inst);

  // Without a font path setting the style's file in the font folder.
  FakeRuntime fake2;
  // "Gothic" matches without case, and Konatu.ttf is a regular file here, so it is chosen.
  config.settings_json = R"({"font_style":"Gothic"})";
  config.start_muted = 0;
  inst = create_plugin_instance(&config, nullptr, fake2.api());
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(fake2.configs.at(0).font_file, font_dir + "/Konatu.ttf");
  plugin_destroy(inst);
}

TEST(PluginCreate, NullRecordDoesNothing) {
  FakeRuntime fake;
  HostRecorder host;
  const HostCallbacks cb = host.callbacks();
  // A null record returns null before anything else. No synthesizer is registered, the runtime
  // gets no call and the host gets no log.
  EXPECT_EQ(create_plugin_instance(nullptr, &cb, fake.api()), nullptr);
  EXPECT_EQ(fake.soundfont_registrations, 0);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(host.logs().empty());
  EXPECT_EQ(plugin_create(nullptr, &cb), nullptr);
}

TEST(PluginCreate, SoundFontSynthesizerIsRegisteredOnce) {
  FakeRuntime fake;
  PluginCreateConfig config{};
  // Three instances are created and destroyed, yet the synthesizer is registered only once for all
  // of them.
  for (int i = 0; i < 3; ++i) plugin_destroy(create_plugin_instance(&config, nullptr, fake.api()));
  EXPECT_EQ(fake.soundfont_registrations, 1);
}

TEST(PluginCreate, RefusedCreationReturnsNullWithTheReason) {
  FakeRuntime fake;
  fake.create_fails = true;
  fake.create_log = {{1, "Unrecognized game CRC32 (ADISK.DAT=00000000)"}};
  HostRecorder host;
  const HostCallbacks cb = host.callbacks();
  PluginCreateConfig config{};
  config.settings_json = R"({"encoding":"euc-kr"})";
  ScopedRuntimeApi guard(fake.api());
  // This config has no game_root, and the fake is told to refuse creation.
  EXPECT_EQ(create_plugin_instance(&config, &cb, fake.api()), nullptr);
  const auto logs = host.logs();
  // The runtime's own creation log comes first. The refusal then follows at level 3, and
  // plugin_last_error(nullptr) returns the same text.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].level, 3);
  EXPECT_EQ(logs[1].message, "game_root is required");
  EXPECT_STREQ(plugin_last_error(nullptr), "game_root is required");
  // Nothing but creation was asked of the runtime.
  EXPECT_EQ(fake.calls, std::vector<std::string>{"create"});
}

TEST(PluginCreate, HostMayFreeItsCallbackBlockAfterCreate) {
  FakeRuntime fake;
  HostRecorder host;
  auto block = std::make_unique<HostCallbacks>(host.callbacks());
  PluginCreateConfig config{};
  PluginInstance* inst = create_plugin_instance(&config, block.get(), fake.api());
  ASSERT_NE(inst, nullptr);
  // The block is overwritten and freed. Host calls made after this point must still reach the
  // recorder, which the checks below confirm.
  std::memset(block.get(), 0xEE, sizeof *block);
  block.reset();
  fake.take_calls();
  fake.log(2, "after the block is gone");
  fake.step_result = 0;
  fake.copied_lines = {"copied"};
  plugin_step(inst, 0.016);
  EXPECT_EQ(host.logs().size(), 1u);
  // The step sends two events, the exit and the warning, and the warning also reaches the host log
  // once.
  EXPECT_EQ(host.events().size(), 2u);  // exit and warning
  EXPECT_EQ(host.texts(), std::vector<std::string>{"copied"});
  plugin_destroy(inst);
}

TEST(PluginCreate, CreateSlotWithoutARuntimeAnswersNull) {
  // The slot uses the real runtime; a record without folders is refused.
  PluginCreateConfig config{};
  // An empty record has no folders, so plugin_create refuses it and leaves a non-empty last error.
  EXPECT_EQ(plugin_create(&config, nullptr), nullptr);
  EXPECT_STRNE(plugin_last_error(nullptr), "");
}

}  // namespace
