// Commands, the speed factor and the run-time settings keys.
#include <cmath>
#include <limits>

#include "core/graphics/font_registry.h"
#include "core/graphics/text_layout.h"
#include "fixtures/fonts_ttf.h"
#include "fixtures/temp_dir.h"
#include "harness.h"
#include "host/runtime/runtime.h"

using namespace tessel3;
using plugintest::Calls;
using plugintest::Harness;

namespace {

std::vector<uint8_t> small_font() {
  fixtures::TtfSpec spec;
  spec.glyphs.push_back({512, {fixtures::ttf_rect(0, 0, 400, 600)}});
  spec.glyphs.push_back({512, {fixtures::ttf_rect(50, 0, 450, 700)}});
  spec.cmap = {{'A', 1}};
  return fixtures::build_ttf(spec);
}

// Each case gets a fresh Harness, so the recorded calls and events belong to that case alone.
// Command 7 with a negative value is never passed on as it stands. The plug-in sends the next
// usable device, and the cases read `bgm_devices` as a mask: 5 allows fm (0) and cd (2), so fm
// goes to 2, while 7 takes cd (2) back round to 0. The event names the status device, or the
// requested one while a request is pending.
TEST(PluginSettings, CommandsCycleDevicesAndReportToggles) {
  struct Case {
    const char* name;
    int32_t id, value;
    int32_t bgm_device, bgm_devices;
    bool playlist, request_pending;
    Calls calls, events;
  } cases[] = {
      {"fm to cd when fm and cd are usable", 7, -1, 0, 5, false, false, {"command 7 2"},
       {"bgm_device_changed {\"device\":\"fm\"}"}},  // the status says what the runtime now plays
      {"only fm usable: fm again, still an event", 7, -1, 0, 1, false, false, {"command 7 0"},
       {"bgm_device_changed {\"device\":\"fm\"}"}},
      {"cd wraps to fm", 7, -1, 2, 7, false, false, {"command 7 0"}, {"bgm_device_changed {\"device\":\"cd\"}"}},
      {"midi to cd", 7, -2, 1, 7, false, false, {"command 7 2"}, {"bgm_device_changed {\"device\":\"midi\"}"}},
      {"no mask: a playlist makes cd usable", 7, -1, 0, 0, true, false, {"command 7 2"},
       {"bgm_device_changed {\"device\":\"fm\"}"}},
      {"no mask, no playlist: fm", 7, -1, 0, 0, false, false, {"command 7 0"},
       {"bgm_device_changed {\"device\":\"fm\"}"}},
      {"queued behind a request: the requested device", 7, -1, 0, 5, false, true, {"command 7 2"},
       {"bgm_device_changed {\"device\":\"cd\"}"}},
      {"5, -1 toggles with an event", 5, -1, 0, 0, false, false, {"command 5 -1"},
       {"scanline_changed {\"enabled\":true}"}},
      {"5, -1 queued: the opposite of before", 5, -1, 0, 0, false, true, {"command 5 -1"},
       {"scanline_changed {\"enabled\":false}"}},
      {"5, 1 sets without an event", 5, 1, 0, 0, false, false, {"command 5 1"}, {}},
      {"6, -1 toggles without an event", 6, -1, 0, 0, false, false, {"command 6 -1"}, {}},
      {"7, 1 is a plain command", 7, 1, 0, 7, false, false, {"command 7 1"}, {}},
      {"9, -1", 9, -1, 0, 0, false, false, {"command 9 -1"}, {"text_wait_changed {\"enabled\":true}"}},
      {"10, -1", 10, -1, 0, 0, false, false, {"command 10 -1"}, {"auto_copy_changed {\"enabled\":true}"}},
      {"10, -1 queued", 10, -1, 0, 0, false, true, {"command 10 -1"}, {"auto_copy_changed {\"enabled\":false}"}},
  };
  // The toggle statuses are held fixed for every case: scanline and text_wait are 1 and
  // auto_copy_mode is 2. A toggle that is not queued therefore reports `enabled:true`, and a
  // queued one reports the opposite of the status, `false`.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    QVTessel3Status st{};
    st.bgm_device = c.bgm_device;
    st.bgm_devices = c.bgm_devices;
    st.playlist_available = c.playlist;
    st.request_pending = c.request_pending;
    st.scanline = 1;
    st.text_wait = 1;
    st.auto_copy_mode = 2;
    h.set_status(st);
    // Every case answers 0, because the fake runtime's command result is left at its default here.
    EXPECT_EQ(plugin_set_command(h.inst, c.id, c.value), 0);
    EXPECT_EQ(h.calls(), c.calls);
    EXPECT_EQ(h.events(), c.events);
  }
}

// Id 999 is handled inside the plug-in as the mute switch. It flips the instance's muted flag and
// reaches the runtime with no call at all.
TEST(PluginSettings, MuteRefusalsAndNullInstance) {
  Harness h;
  EXPECT_EQ(plugin_set_command(h.inst, 999, 1), 0);
  EXPECT_TRUE(h.inst->is_muted());
  EXPECT_EQ(plugin_set_command(h.inst, 999, 0), 0);
  EXPECT_FALSE(h.inst->is_muted());
  EXPECT_EQ(h.calls(), Calls{});
  {
    // From here on the fake runtime refuses every command, so the plug-in's return values come
    // straight from that refusal.
    std::lock_guard lock(h.fake.mutex);
    h.fake.command_result = -1;
  }
  // A refused toggle gives -1 and no event; a plain command the runtime's result.
  EXPECT_EQ(plugin_set_command(h.inst, 5, -1), -1);
  EXPECT_EQ(plugin_set_command(h.inst, 3, 1), -1);
  EXPECT_EQ(h.events(), Calls{});
  // A null instance is refused with -1 by every entry point here: command, speed and setting.
  EXPECT_EQ(plugin_set_command(nullptr, 999, 0), -1);
  EXPECT_EQ(plugin_set_speed(nullptr, 1.0f), -1);
  EXPECT_EQ(plugin_set_setting(nullptr, "scanline", "1"), -1);

  // Without an event callback the command still runs.
  Harness quiet(false);
  EXPECT_EQ(plugin_set_command(quiet.inst, 5, -1), 0);
  EXPECT_EQ(quiet.calls(), Calls{"command 5 -1"});
}

// The factor is sent as command 13 in percent. 1.234 becomes 123, 0.1 is raised to 50 and 3.0 is
// lowered to 200. Zero, negative, NaN and infinite factors send nothing, yet the call still
// answers 0.
TEST(PluginSettings, SpeedFactor) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float factor;
    Calls calls;
  } cases[] = {
      {1.234f, {"command 13 123"}}, {1.0f, {"command 13 100"}}, {0.1f, {"command 13 50"}},
      {3.0f, {"command 13 200"}},   {0.75f, {"command 13 75"}},  {0.0f, {}},
      {-1.0f, {}},                  {std::nanf(""), {}},        {inf, {}},
  };
  // One Harness serves all cases. Each `h.calls()` hands back only the calls made since the last
  // read, so every case sees just its own command.
  Harness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    EXPECT_EQ(plugin_set_speed(h.inst, c.factor), 0);
    EXPECT_EQ(h.calls(), c.calls);
  }
}

// Keys are matched exactly, in both camelCase and snake_case spellings. Values are trimmed and
// compared without regard to case, so " cdda " and "MIDI" both work. A value that is not
// understood sends nothing but still answers 0. Only an empty key, a key that is not valid UTF-8
// or a null key gives -1.
TEST(PluginSettings, EveryKeyAndAlias) {
  const struct {
    const char* key;
    const char* value;
    int32_t result;
    Calls calls;
  } cases[] = {
      {"bgm", "MIDI", 0, {"command 7 1"}},
      {"bgm", "1", 0, {}},  // a number text is not a device
      {"bgmDevice", " cdda ", 0, {"command 7 2"}},
      {"bgm_device", "fm", 0, {"command 7 0"}},
      {"bgm", "organ", 0, {}},
      {"scanline", "on", 0, {"command 5 1"}},
      {"Scanline", "1", 0, {}},  // keys are compared exactly
      {"scanline", nullptr, 0, {}},
      {"scanline", "\xff", 0, {}},
      {"antialias", "off", 0, {"command 6 0"}},
      {"textAntialias", "YES", 0, {"command 6 1"}},
      {"text_antialias", "0", 0, {"command 6 0"}},
      {"skip_unread", "true", 0, {"command 4 1"}},
      {"skip_unseen", "no", 0, {"command 4 0"}},
      {"texthookMode", "clipboard", 0, {"command 10 2"}},
      {"texthook_mode", "print", 0, {"command 10 1"}},
      {"texthook_mode", "2", 0, {}},
      {"autoCopyText", "true", 0, {"command 10 2"}},
      {"auto_copy_text", "off", 0, {"command 10 0"}},
      {"text_layout_tracking", "off", 0, {"set_text_layout_tracking 0"}},
      {"text_layout_tracking", "1", 0, {"set_text_layout_tracking 1"}},
      {"text_layout_tracking", "maybe", 0, {}},
      {"customFontPolicy", " keep ", 0, {}},
      {"custom_font_policy", "", 0, {}},
      {"aspectRatio", " 4:3 ", 0, {}},
      {"aspect_ratio", "  ", 0, {}},
      {"no_such_key", "1", 0, {}},
      {"", "1", -1, {}},
      {"\xc3", "1", -1, {}},
  };
  Harness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "NULL"));
    EXPECT_EQ(plugin_set_setting(h.inst, c.key, c.value), c.result);
    EXPECT_EQ(h.calls(), c.calls);
  }
  // A null key is refused like an empty one.
  EXPECT_EQ(plugin_set_setting(h.inst, nullptr, "1"), -1);
  {
    // Policy and aspect are stored on the instance, trimmed, and send no runtime call. An empty or
    // blank value keeps what was stored before, so "  " leaves "4:3" in place.
    std::lock_guard lock(h.inst->state_mutex);
    EXPECT_EQ(h.inst->state.custom_font_policy, "keep");
    EXPECT_EQ(h.inst->state.aspect_ratio, "4:3");  // the empty value kept it
  }
  EXPECT_EQ(h.events(), Calls{});  // settings commands emit no change events

  // Command keys answer the runtime's result.
  {
    // Keys that map to a runtime command return that command's result, here the fake's refusal.
    std::lock_guard lock(h.fake.mutex);
    h.fake.command_result = -1;
  }
  EXPECT_EQ(plugin_set_setting(h.inst, "scanline", "1"), -1);
}

// The aspect text is parsed when it is set; a value longer than any word that
// means something is refused like an empty one, keeping the previous setting.
TEST(PluginSettings, OverlongAspectRatioIsRefused) {
  const struct {
    const char* what;
    std::string value;
    const char* kept;    // the text afterwards (it started as "4:3")
    int32_t view_height; // of a 640 x 400 frame without a logical size
    int32_t pointer_y;   // a pointer move to y = 240 in host view units
  } cases[] = {
      {"square", "square", "square", 400, 240},
      {"32 bytes", std::string(32, 'w'), "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww", 400, 240},
      {"33 bytes", std::string(33, 'w'), "4:3", 480, 200},
      {"10 MB", std::string(10 << 20, 'w'), "4:3", 480, 200},
      {"a word padded beyond the limit", std::string(1 << 20, ' ') + "Square" + std::string(1 << 20, '\t'), "Square",
       400, 240},
  };
  // For each case the aspect is set to "4:3" first, so a refused value shows up as "4:3" kept. A
  // word the plug-in does not know, such as the 32 w's, is shown like "square": 400 rows stay 400.
  // "4:3" stretches 640x400 to 480 rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    QVTessel3Status st{};
    st.width = 640;
    st.height = 400;
    h.set_status(st);
    ASSERT_EQ(plugin_set_setting(h.inst, "aspect_ratio", "4:3"), 0);
    EXPECT_EQ(plugin_set_setting(h.inst, "aspectRatio", c.value.c_str()), 0);
    {
      std::lock_guard lock(h.inst->state_mutex);
      EXPECT_EQ(h.inst->state.aspect_ratio, c.kept);
    }
    ViewInfo v{};
    plugin_get_view_info(h.inst, &v);
    EXPECT_EQ(v.display_width, 640);
    EXPECT_EQ(v.display_height, c.view_height);
    // Drains the calls made so far, so that only the pointer call from the move below is
    // inspected.
    h.calls();
    // Host view coordinates are mapped back to game pixels. Under 4:3, y 240 of 480 rows becomes
    // 240 * 400 / 480 = 200. Under a square view it stays 240.
    HostInputEvent e{};
    e.type = TESSEL3_INPUT_POINTER_MOVE;
    e.x = 320;
    e.y = 240;
    plugin_input_event(h.inst, &e);
    EXPECT_EQ(h.fake.calls_starting("set_pointer"), Calls{"set_pointer 320 " + std::to_string(c.pointer_y)});
  }
}

TEST(PluginSettings, MuteVirtualMouseAndTranslationFont) {
  Harness h;
  const struct {
    const char* key;
    const char* value;
    bool muted;
  } mutes[] = {{"mute_audio", "1", true}, {"mute_audio", "huh", true}, {"mute_audio", "false", false}};
  // "huh" is not a boolean word, so it leaves the previous state, which is still muted from "1".
  // Only "false" clears it.
  for (const auto& c : mutes) {
    EXPECT_EQ(plugin_set_setting(h.inst, c.key, c.value), 0);
    EXPECT_EQ(h.inst->is_muted(), c.muted) << c.value;
  }
  // With the virtual mouse on, the gamepad event (code 96, value 1) becomes a left-button press.
  // Switching the setting off then sends the release, so both aliases yield a press followed by a
  // release.
  for (const char* key : {"virtual_mouse", "virtual_mouse_active"}) {
    EXPECT_EQ(plugin_set_setting(h.inst, key, "on"), 0);
    const HostInputEvent a{TESSEL3_INPUT_GAMEPAD_BUTTON, 96, 1, 0, 0, 0, 0};
    plugin_input_event(h.inst, &a);
    EXPECT_EQ(plugin_set_setting(h.inst, key, "off"), 0);
    EXPECT_EQ(h.calls(), (Calls{"set_mouse_button 1 1", "set_mouse_button 1 0"})) << key;
  }
  // Translation fonts are trimmed and registered as fallbacks in the order set. The blank value "
  // " registers nothing. None of this calls the runtime.
  fixtures::TempDir dir;
  const std::string one = dir.write("one.ttf", small_font());
  const std::string two = dir.write("two.ttf", small_font());
  EXPECT_EQ(plugin_set_setting(h.inst, "translation_font_path", ("  " + one + " ").c_str()), 0);
  EXPECT_EQ(plugin_set_setting(h.inst, "translationFontPath", two.c_str()), 0);
  EXPECT_EQ(plugin_set_setting(h.inst, "translationFontPath", " "), 0);
  const std::vector<std::string> paths = registered_fallback_font_paths();
  const auto at = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
  ASSERT_LT(size_t(at(one)), paths.size());
  ASSERT_LT(size_t(at(two)), paths.size());
  EXPECT_LT(at(one), at(two));
  EXPECT_EQ(h.calls(), Calls{});
}

// The Harness is given the fonts folder, so "gothic" resolves to KonatuTohaba.ttf inside it. A
// custom path that loads takes precedence over the style. A missing or empty custom path falls
// back to the style's font, and an empty style means "bundled", which is sent as NULL.
TEST(PluginSettings, FontStyleAndPaths) {
  fixtures::TempDir dir;
  const std::string fonts = dir.mkdir("fonts");
  const std::string tohaba = dir.write("fonts/KonatuTohaba.ttf", small_font());
  const std::string custom = dir.write("custom.ttf", small_font());
  const std::string spaced_custom = " " + custom;
  Harness h(true, fonts.c_str());
  const struct {
    const char* key;
    const char* value;
    Calls calls;
  } cases[] = {
      {"font_style", " Gothic ", {"set_font " + tohaba}},
      {"fontStyle", "mincho", {"set_font NULL"}},  // no mincho file in the folder
      {"font_style", "gothic", {"set_font " + tohaba}},
      {"customFontPath", spaced_custom.c_str(), {"set_font " + custom}},
      {"custom_font_path", "/nonexistent/x.ttf", {"set_font " + tohaba}},
      {"custom_font_path", "", {"set_font " + tohaba}},
      {"font_style", "", {"set_font NULL"}},  // back to "bundled"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    EXPECT_EQ(plugin_set_setting(h.inst, c.key, c.value), 0);
    EXPECT_EQ(h.calls(), c.calls);
  }
  {
    // After the final case the style is back to "bundled" and the empty custom path has cleared
    // the stored path entirely.
    std::lock_guard lock(h.inst->state_mutex);
    EXPECT_EQ(h.inst->state.font_style, "bundled");
    EXPECT_FALSE(h.inst->state.custom_font_path.has_value());
  }
  {
    // A refused set_font is passed back as -1 from the setting.
    std::lock_guard lock(h.fake.mutex);
    h.fake.set_font_result = -1;
  }
  EXPECT_EQ(plugin_set_setting(h.inst, "font_style", "gothic"), -1);
}

// The setting reaches the runtime's own layout store: off empties it (a copy
// answers 0 and the sequence moves on), on lets the next frame publish.
TEST(PluginSettings, TextLayoutTrackingOnTheRuntimeStore) {
  // Only creation, destruction, stop and the two layout calls are swapped for the real runtime.
  // The rest of the fake API stays in place, so the plug-in drives a real layout store.
  fixtures::FakeRuntime fake;
  RuntimeApi api = fake.api();
  api.create = [](const QVTessel3Config*, QVTessel3LogCallback log, void* user) -> QVTessel3Runtime* {
    RuntimeConfig config;
    return runtime_new(std::move(config), log, user, default_runtime_deps()).release();
  };
  // Wraps the raw pointer back into a RuntimeHandle, so that leaving the lambda frees the runtime.
  api.destroy = [](QVTessel3Runtime* rt) { RuntimeHandle owned(rt); };
  api.stop = [](QVTessel3Runtime*) { return 0; };
  api.set_text_layout_tracking = real_runtime_api().set_text_layout_tracking;
  api.copy_text_layout = real_runtime_api().copy_text_layout;
  PluginCreateConfig config{};
  PluginInstance* inst = create_plugin_instance(&config, nullptr, api);
  ASSERT_NE(inst, nullptr);
  // The store belongs to the real runtime. Publishing into it directly stands in for a rendered
  // frame.
  TextLayoutStore& store = *inst->runtime->shared->text_layout;
  const auto publish = [&] {
    TextLayout t = new_text_layout(640, 400);
    add_glyph_cluster(t, "dialogue-0", 0, 0, "A", 1, 2, 16, 16);
    publish_text_layout(store, std::move(t));
  };
  publish();
  char buf[4096];
  uint64_t on = 0, off = 0, again = 0;
  // A positive result means a layout was copied. The sequence written through `on` is the base
  // that the later reads are compared against.
  EXPECT_GT(plugin_copy_text_layout(inst, &on, buf, sizeof buf), 0);
  EXPECT_EQ(plugin_set_setting(inst, "text_layout_tracking", "off"), 0);
  EXPECT_EQ(plugin_copy_text_layout(inst, &off, buf, sizeof buf), 0);
  EXPECT_GT(off, on);
  publish();  // a frame while off records nothing
  EXPECT_EQ(plugin_copy_text_layout(inst, &again, buf, sizeof buf), 0);
  EXPECT_EQ(again, off);
  EXPECT_EQ(plugin_set_setting(inst, "text_layout_tracking", "on"), 0);
  publish();
  EXPECT_GT(plugin_copy_text_layout(inst, &again, buf, sizeof buf), 0);
  EXPECT_GT(again, off);
  plugin_destroy(inst);
}

}  // namespace
