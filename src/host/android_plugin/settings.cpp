// Commands, run-time settings and the speed factor.
#include <array>
#include <string>
#include <string_view>

#include "core/gamefs.h"
#include "core/graphics/font_registry.h"
#include "host/android_plugin/commands.h"
#include "host/android_plugin/instance.h"
#include "host/android_plugin/setting_values.h"
#include "host/android_plugin/slots.h"

namespace tessel3 {
namespace {

// Ids for the runtime's command call. TESSEL3_COMMAND_MUTE is handled in the plug-in and never
// reaches the runtime.
constexpr int32_t kCmdReadTracking = 4, kCmdScanline = 5, kCmdAntialias = 6, kCmdBgmDevice = 7, kCmdTextWait = 9,
                  kCmdAutoCopy = 10, kCmdSpeed = 13;

// The name a bgm_device_changed event carries. Any value other than 1 or 2 reports "fm".
const char* device_name(int32_t device) {
  switch (device) {
    case 2:
      return "cd";
    case 1:
      return "midi";
    default:
      return "fm";
  }
}

// The device after the one in effect that the engine can play, trying the
// current one last; fm when none is usable.
int32_t next_music_device(const QVTessel3Status& st) {
  // A device outside 0..2 is treated as fm.
  const int32_t current = st.bgm_device == 2 ? 2 : st.bgm_device == 1 ? 1 : 0;
  int32_t usable = st.bgm_devices;
  // bgm_devices is a mask with bit d set for each usable device d. An empty mask is taken as fm
  // alone (1), or fm plus cd (5) when a playlist exists. Example: current 0 with mask 5. Step 1
  // tries midi, but bit 1 is clear; step 2 tries cd, so the result is 2.
  if (usable == 0) usable = st.playlist_available ? 5 : 1;
  for (int32_t step : {1, 2, 0}) {
    const int32_t device = (current + step) % 3;
    if (usable & (1 << device)) return device;
  }
  return 0;
}

// ---- the settings key table ----

using ParseFn = std::optional<int32_t> (*)(const nlohmann::json&);
using ApplyFn = int32_t (*)(PluginInstance&, int32_t);
using ApplyTextFn = int32_t (*)(PluginInstance&, std::string_view trimmed);

// Each entry fills in exactly one form: either parse with apply, or apply_text alone. set_setting
// chooses between them by testing apply_text.
struct SettingKey {
  std::array<std::string_view, 3> names;  // compared exactly; empty = unused
  // A parsed setting: the parser, then what its value does. Unparsable
  // values do nothing and answer 0.
  ParseFn parse = nullptr;
  ApplyFn apply = nullptr;
  // A text setting: the value trimmed of white space.
  ApplyTextFn apply_text = nullptr;
};

// Adapts parse_setting_bool to ParseFn, giving 1 or 0.
std::optional<int32_t> parse_bool(const nlohmann::json& v) {
  const std::optional<bool> b = parse_setting_bool(v);
  if (!b) return std::nullopt;
  return *b ? 1 : 0;
}

// Returns the runtime's command result unchanged. The id and value are reinterpreted as unsigned,
// so -1 arrives as 0xFFFFFFFF.
int32_t send(PluginInstance& inst, int32_t id, int32_t value) {
  return inst.api.command(inst.runtime, uint32_t(id), uint32_t(value));
}

// Stores a font text under the lock, then asks the runtime for the font the
// instance's texts now choose (none: the configured or built-in font).
template <class Store>
int32_t update_font(PluginInstance& inst, Store store) {
  // The font is chosen under the lock, so it sees the new text together with the other three font
  // fields. set_font runs after the lock is released, so the runtime call never holds state_mutex.
  std::optional<std::string> path;
  {
    std::lock_guard lock(inst.state_mutex);
    store(inst.state);
    const InstanceState& s = inst.state;
    path = select_font_file(s.font_dir, s.font_style, s.custom_font_path, s.font_path);
  }
  return inst.api.set_font(inst.runtime, path ? path->c_str() : nullptr);
}

// Names are matched exactly, so only the spellings listed here are recognised. autoCopyText maps
// on and off onto modes 2 and 0 of the command that texthookMode also sets.
const SettingKey kSettingKeys[] = {
    {{"bgm", "bgmDevice", "bgm_device"}, parse_setting_bgm_device,
     [](PluginInstance& i, int32_t v) { return send(i, kCmdBgmDevice, v); }},
    {{"scanline"}, parse_bool, [](PluginInstance& i, int32_t v) { return send(i, kCmdScanline, v); }},
    {{"antialias", "textAntialias", "text_antialias"}, parse_bool,
     [](PluginInstance& i, int32_t v) { return send(i, kCmdAntialias, v); }},
    {{"skip_unread", "skip_unseen"}, parse_bool,
     [](PluginInstance& i, int32_t v) { return send(i, kCmdReadTracking, v); }},
    {{"texthookMode", "texthook_mode"}, parse_setting_texthook_mode,
     [](PluginInstance& i, int32_t v) { return send(i, kCmdAutoCopy, v); }},
    {{"autoCopyText", "auto_copy_text"}, parse_bool,
     [](PluginInstance& i, int32_t v) { return send(i, kCmdAutoCopy, v ? 2 : 0); }},
    {{"mute_audio"}, parse_bool,
     [](PluginInstance& i, int32_t v) {
       // Changes only the plug-in's flag; no runtime command is sent.
       i.muted.store(v != 0, std::memory_order_relaxed);
       return 0;
     }},
    {{"virtual_mouse", "virtual_mouse_active"}, parse_bool,
     [](PluginInstance& i, int32_t v) {
       set_virtual_mouse(i, v != 0);
       return 0;
     }},
    {{"text_layout_tracking"}, parse_bool,
     [](PluginInstance& i, int32_t v) {
       i.api.set_text_layout_tracking(i.runtime, v != 0);
       return 0;
     }},
    {{"fontStyle", "font_style"}, nullptr, nullptr,
     [](PluginInstance& i, std::string_view t) {
       // An empty style is stored as "bundled", which select_font_file matches to no style. The
       // font then comes only from a path, or stays the runtime's own.
       return update_font(i, [&](InstanceState& s) { s.font_style = t.empty() ? "bundled" : std::string(t); });
     }},
    {{"customFontPath", "custom_font_path"}, nullptr, nullptr,
     [](PluginInstance& i, std::string_view t) {
       return update_font(i, [&](InstanceState& s) {
         // An empty value clears the custom path, so the choice falls back to the font path and
         // then the style.
         s.custom_font_path = t.empty() ? std::nullopt : std::optional<std::string>(t);
       });
     }},
    {{"customFontPolicy", "custom_font_policy"}, nullptr, nullptr,
     [](PluginInstance& i, std::string_view t) {
       // An empty value keeps the previous policy.
       if (t.empty()) return 0;
       std::lock_guard lock(i.state_mutex);
       i.state.custom_font_policy = std::string(t);
       return 0;
     }},
    {{"aspectRatio", "aspect_ratio"}, nullptr, nullptr,
     [](PluginInstance& i, std::string_view t) {
       // Empty and overlong values change nothing.
       std::optional<AspectRatio> aspect = AspectRatio::from_setting(t);
       if (!aspect) return 0;
       std::lock_guard lock(i.state_mutex);
       i.state.aspect_ratio = std::move(*aspect);
       return 0;
     }},
    {{"translationFontPath", "translation_font_path"}, nullptr, nullptr,
     [](PluginInstance&, std::string_view t) {
       // Registers the font in the shared font registry, not in this instance.
       if (!t.empty()) register_fallback_font(std::string(t));
       return 0;
     }},
};

// Empty name slots are skipped, so an empty key never matches an entry.
const SettingKey* find_setting(std::string_view key) {
  for (const SettingKey& k : kSettingKeys) {
    for (std::string_view name : k.names) {
      if (!name.empty() && name == key) return &k;
    }
  }
  return nullptr;
}

// Unknown keys answer 0, just as accepted ones do. A null or non-UTF-8 value becomes empty text,
// which text settings receive as "" and which every parser refuses. The value is wrapped as a JSON
// string, so "1" and "on" work for the boolean keys, but "2" is not accepted for bgm or
// texthookMode.
int32_t set_setting(PluginInstance& inst, std::string_view key, const char* value) {
  const SettingKey* k = find_setting(key);
  if (!k) return 0;
  std::string text;
  if (value && is_valid_utf8(value)) text = value;
  if (k->apply_text) return k->apply_text(inst, trim_white_space(text));
  const std::optional<int32_t> parsed = k->parse(nlohmann::json(std::move(text)));
  if (!parsed) return 0;
  return k->apply(inst, *parsed);
}

}  // namespace

// Without notify, the command's result is returned as it is. With notify, the status is read
// before and after; a failed command answers -1 and emits no event.
int32_t run_command_and_notify(PluginInstance& inst, int32_t id, int32_t value, bool notify) {
  if (!notify) return send(inst, id, value);
  const QVTessel3Status before = read_status(inst);
  if (send(inst, id, value) != 0) return -1;
  const QVTessel3Status after = read_status(inst);
  // With a request pending the runtime only queued the command; the event
  // then reports the state the engine will reach.
  const bool applied = after.request_pending == 0;
  switch (id) {
    case kCmdScanline:
      emit_event(inst, "scanline_changed",
                 nlohmann::json{{"enabled", applied ? after.scanline != 0 : before.scanline == 0}});
      break;
    case kCmdBgmDevice:
      // A queued device change reports the value that was sent. next_music_device has already
      // turned a toggle into a concrete device.
      emit_event(inst, "bgm_device_changed", nlohmann::json{{"device", device_name(applied ? after.bgm_device : value)}});
      break;
    case kCmdTextWait:
      emit_event(inst, "text_wait_changed",
                 nlohmann::json{{"enabled", applied ? after.text_wait != 0 : before.text_wait == 0}});
      break;
    case kCmdAutoCopy:
      emit_event(inst, "auto_copy_changed",
                 nlohmann::json{{"enabled", applied ? after.auto_copy_mode == 2 : before.auto_copy_mode != 2}});
      break;
    default:
      break;
  }
  return 0;
}

int32_t run_command_with_toggle(PluginInstance& inst, int32_t id, int32_t value) {
  // A negative bgm value means "the next usable device". It is resolved from the current status
  // and always announced.
  if (id == kCmdBgmDevice && value < 0) {
    return run_command_and_notify(inst, kCmdBgmDevice, next_music_device(read_status(inst)), true);
  }
  // Only toggles, that is negative values, of these three commands emit events. An explicit value,
  // such as scanline 1, emits none.
  const bool notify = value < 0 && (id == kCmdScanline || id == kCmdTextWait || id == kCmdAutoCopy);
  return run_command_and_notify(inst, id, value, notify);
}

int32_t plugin_set_command(PluginInstance* inst, int32_t id, int32_t value) noexcept {
  if (!inst) return -1;
  try {
    // Mute stays in the plug-in: any non-zero value mutes, and the runtime is not told.
    if (id == TESSEL3_COMMAND_MUTE) {
      inst->muted.store(value != 0, std::memory_order_relaxed);
      return 0;
    }
    return run_command_with_toggle(*inst, id, value);
  } catch (...) {
    return -1;
  }
}

int32_t plugin_set_speed(PluginInstance* inst, float factor) noexcept {
  if (!inst) return -1;
  try {
    // Always answers 0. Unusable factors, the command's result and any exception are all
    // discarded.
    if (const std::optional<int32_t> percent = speed_percent(factor)) send(*inst, kCmdSpeed, *percent);
  } catch (...) {
  }
  return 0;
}

int32_t plugin_set_setting(PluginInstance* inst, const char* key, const char* value) noexcept {
  if (!inst || !key) return -1;
  try {
    const std::string_view k(key);
    // An empty or non-UTF-8 key answers -1, while an unknown but valid key answers 0 in
    // set_setting.
    if (k.empty() || !is_valid_utf8(k)) return -1;
    return set_setting(*inst, k, value);
  } catch (...) {
    return -1;
  }
}

}  // namespace tessel3
