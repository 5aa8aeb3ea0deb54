// Instance creation: the host's record and settings to a runtime
// configuration, the side jobs that must run before the runtime exists, and
// the new instance.
#include <cstring>
#include <memory>

#include "core/gamefs.h"
#include "core/graphics/font_registry.h"
#include "host/android_plugin/host_json.h"
#include "host/android_plugin/import.h"
#include "host/android_plugin/instance.h"
#include "host/android_plugin/playlist.h"
#include "host/android_plugin/setting_values.h"
#include "host/android_plugin/slots.h"

namespace tessel3 {
namespace {

// The creation settings; unset texts are none, tri-states -1.
struct CreationSettings {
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
  // Kept when the font style setting is missing or blank.
  std::string font_style = "bundled";
  std::optional<std::string> custom_font_path;
  std::string custom_font_policy = "preserve_special";
  std::optional<std::string> translation_font_path;
  std::optional<std::string> font_path;
  // The default-constructed value stays when the setting is absent or AspectRatio::from_setting
  // rejects it.
  AspectRatio aspect_ratio;
};

// A host text that is given, valid UTF-8 and not empty.
std::optional<std::string> given_text(const char* text) {
  // Unlike the helper in answers.cpp, this returns an owned copy and checks for an empty text
  // before validating.
  if (!text || !*text) return std::nullopt;
  std::string s(text);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

bool is_automatic(std::string_view text) { return ascii_lower(text) == "automatic"; }

// The first of the keys that the object has decides, usable or not.
const nlohmann::json* first_present(const nlohmann::json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = object.find(key);
    if (it != object.end()) return &*it;
  }
  return nullptr;
}

std::optional<std::string> identifier_text(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view text = trim_white_space(value->get_ref<const std::string&>());
  if (text.empty() || is_automatic(text) || text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

// Paths are kept untrimmed, so leading or trailing spaces remain part of the path.
std::optional<std::string> plain_path_text(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

std::optional<std::string> trimmed_text(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view text = trim_white_space(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// An absent member gives nothing; a present one gets the parser's own verdict.
template <class T, class Parser>
std::optional<T> parsed(const nlohmann::json* value, Parser parser) {
  if (!value) return std::nullopt;
  return parser(*value);
}

// Missing, invalid or non-object settings leave every field at its default.
CreationSettings parse_creation_settings(const char* settings_json) {
  CreationSettings s;
  const auto text = given_text(settings_json);
  if (!text) return s;
  const auto doc = parse_host_json(*text);
  if (!doc || !doc->is_object()) return s;
  const nlohmann::json& o = *doc;

  // Here "encoding" is looked up before "encoding_override", the reverse of the order
  // plugin_inspect_game uses.
  s.encoding = identifier_text(first_present(o, {"encoding", "encoding_override"}));
  s.game_id =
      identifier_text(first_present(o, {"game_id", "game_id_override", "gameIDOverride", "profile", "profile_or_script"}));
  // An absent or unparsable value counts as false, giving 0.
  s.skip_unread =
      parsed<bool>(first_present(o, {"skip_unseen", "skip_unread"}), parse_setting_bool).value_or(false) ? 1 : 0;
  s.bgm_device = parsed<int32_t>(first_present(o, {"bgm", "bgm_device", "bgmDevice"}), parse_setting_bgm_device)
                     .value_or(-1);
  // scanline and antialias stay -1 unless a value parses as a bool.
  if (const auto b = parsed<bool>(first_present(o, {"scanline"}), parse_setting_bool)) s.scanline = *b ? 1 : 0;
  if (const auto b = parsed<bool>(first_present(o, {"antialias", "text_antialias", "textAntialias"}), parse_setting_bool)) {
    s.antialias = *b ? 1 : 0;
  }
  // A parsable texthook mode wins; only when it is missing or unparsable does a true
  // auto_copy_text select mode 2.
  if (const auto mode =
          parsed<int32_t>(first_present(o, {"texthook_mode", "texthookMode"}), parse_setting_texthook_mode)) {
    s.texthook_mode = *mode;
  } else if (parsed<bool>(first_present(o, {"auto_copy_text", "autoCopyText"}), parse_setting_bool).value_or(false)) {
    s.texthook_mode = 2;
  }
  s.trace = parsed<bool>(first_present(o, {"trace"}), parse_setting_bool).value_or(false) ? 1 : 0;
  s.playlist_path = plain_path_text(first_present(o, {"playlist_path"}));
  s.censor_path = plain_path_text(first_present(o, {"censor_path"}));
  s.texthook_suppressions = plain_path_text(first_present(o, {"texthook_suppressions"}));
  if (auto t = trimmed_text(first_present(o, {"font_style", "fontStyle"}))) s.font_style = std::move(*t);
  s.custom_font_path = trimmed_text(first_present(o, {"custom_font_path", "customFontPath"}));
  if (auto t = trimmed_text(first_present(o, {"custom_font_policy", "customFontPolicy"}))) {
    s.custom_font_policy = std::move(*t);
  }
  s.translation_font_path = trimmed_text(first_present(o, {"translation_font_path", "translationFontPath"}));
  s.font_path = trimmed_text(first_present(o, {"font_path", "fontPath"}));
  // An overlong value is as unusable as an empty one: the default stays.
  if (auto t = trimmed_text(first_present(o, {"aspect_ratio", "aspectRatio"}))) {
    if (auto aspect = AspectRatio::from_setting(*t)) s.aspect_ratio = std::move(*aspect);
  }
  return s;
}

// The pointer refers into the optional's string, so it is only valid while that optional lives
// unchanged; the record below relies on settings and font_file outliving api.create.
const char* c_str_or_null(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The record's game id, when it names a game: the host's own pointer.
const char* record_game_id(const char* game_id) {
  // Trimming is used only for the checks; the host's untrimmed pointer is what gets returned.
  if (!game_id) return nullptr;
  const std::string_view text(game_id);
  if (!is_valid_utf8(text)) return nullptr;
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || is_automatic(trimmed)) return nullptr;
  return game_id;
}

}  // namespace

PluginInstance* create_plugin_instance(const PluginCreateConfig* config, const HostCallbacks* callbacks,
                                       const RuntimeApi& api) {
  // Nothing is allocated and no side job runs without a config.
  if (!config) return nullptr;

  if (api.soundfont_once) {
    // The synth is registered at most once per once_flag, however many instances are created.
    std::call_once(*api.soundfont_once, [&] { api.register_soundfont_synth(); });
  }

  // Everything the instance owns is allocated before the runtime exists, so
  // that nothing can fail between a successful runtime creation and the
  // instance holding it.
  auto inst = std::make_unique<PluginInstance>();
  inst->api = api;
  // The runtime receives only the raw sink pointer, while the instance keeps the shared_ptr, so
  // the sink lives as long as the instance.
  auto sink = std::make_shared<PluginLogSink>();
  if (callbacks) {
    HostCallbacks copy;
    // The callback record is copied byte for byte, so the host's record need not outlive this
    // call.
    std::memcpy(&copy, callbacks, sizeof copy);
    inst->callbacks = copy;
    sink->callbacks = copy;
  }
  inst->log_sink = sink;

  CreationSettings settings = parse_creation_settings(config->settings_json);

  const std::optional<std::string> game_root = given_text(config->game_root);
  const std::optional<std::string> save_root = given_text(config->save_root);
  const std::optional<std::string> cache_root = given_text(config->cache_root);
  // Saves are imported before the runtime exists, using the encoding from the settings.
  import_first_run_saves(optional_view(game_root), optional_view(save_root), c_str_or_null(settings.encoding));
  // An automatic playlist is prepared only when no explicit playlist path was given.
  if (!settings.playlist_path) {
    settings.playlist_path = prepare_auto_playlist(optional_view(game_root), optional_view(cache_root));
  }

  // A usable game id in the record wins over one from the settings.
  const char* game_id = record_game_id(config->game_id);
  if (!game_id) game_id = c_str_or_null(settings.game_id);

  std::optional<std::string> font_dir = given_text(config->font_dir);
  collect_fallback_fonts(font_dir);
  // The translation font is registered after the font directory's fallback fonts have been
  // collected.
  if (settings.translation_font_path) register_fallback_font(*settings.translation_font_path);

  const std::optional<std::string> font_file =
      select_font_file(font_dir, settings.font_style, settings.custom_font_path, settings.font_path);

  QVTessel3Config record{};
  record.game_root = config->game_root;
  record.save_root = config->save_root;
  record.cache_root = config->cache_root;
  record.game_id = game_id;
  record.encoding = c_str_or_null(settings.encoding);
  record.font_file = c_str_or_null(font_file);
  record.playlist_path = c_str_or_null(settings.playlist_path);
  record.censor_path = c_str_or_null(settings.censor_path);
  record.texthook_suppressions = c_str_or_null(settings.texthook_suppressions);
  // A zero or negative sample rate falls back to 48000.
  record.sample_rate = config->sample_rate > 0 ? config->sample_rate : 48000;
  record.scanline = settings.scanline;
  record.antialias = settings.antialias;
  record.bgm_device = settings.bgm_device;
  record.skip_unread = settings.skip_unread;
  record.texthook_mode = static_cast<decltype(record.texthook_mode)>(settings.texthook_mode);
  record.trace = settings.trace;
  record.soundfont_path = config->soundfont_path;

  // If creation fails, the unique_ptr frees the instance and its sink on return.
  inst->runtime = api.create(&record, plugin_log_sink, sink.get());
  if (!inst->runtime) return nullptr;

  // Command 13 is sent only when speed_percent yields a value for the configured speed.
  if (const auto percent = speed_percent(config->speed)) api.command(inst->runtime, 13, uint32_t(*percent));

  // The settings are moved into the state because nothing reads them after this point; font_dir is
  // moved only after select_font_file has used it.
  InstanceState& state = inst->state;
  state.aspect_ratio = std::move(settings.aspect_ratio);
  state.font_style = std::move(settings.font_style);
  state.custom_font_policy = std::move(settings.custom_font_policy);
  state.font_dir = std::move(font_dir);
  state.custom_font_path = std::move(settings.custom_font_path);
  state.font_path = std::move(settings.font_path);
  inst->muted.store(config->start_muted != 0, std::memory_order_relaxed);
  // Ownership passes to the caller.
  return inst.release();
}

}  // namespace tessel3
