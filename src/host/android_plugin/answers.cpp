// Host answers, the state document and the inspection slots.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/gamefs.h"
#include "core/vorn/engine_state.h"
#include "host/android_plugin/host_json.h"
#include "host/android_plugin/instance.h"
#include "host/android_plugin/setting_values.h"
#include "host/android_plugin/slots.h"

namespace tessel3 {
namespace {

constexpr size_t kSoundfontNameBytes = 512;

// A fixed text field of a C record: up to its first NUL, invalid UTF-8
// replaced.
template <size_t N>
std::string field_text(const char (&field)[N]) {
  // strnlen stops at the first NUL or at N bytes, so a field filled to the end without a
  // terminator is still read safely and yields all N bytes.
  return utf8_from_c_lossy(std::string(field, strnlen(field, N)).c_str());
}

// What follows the last "/"; the whole text when nothing does.
std::string last_component(const std::string& path) {
  const size_t slash = path.rfind('/');
  // With no slash, or a slash as the last character, the whole path comes back: "a/b/" stays
  // "a/b/" rather than becoming empty.
  if (slash == std::string::npos || slash + 1 == path.size()) return path;
  return path.substr(slash + 1);
}

// Unlike last_component, a trailing slash yields an empty name here; an empty text also comes back
// when the call returns 0 or the name is not valid UTF-8. For example, "/sf/GM.sf2" gives
// "GM.sf2".
std::string soundfont_name(const RuntimeApi& api) {
  char buf[kSoundfontNameBytes] = {};
  if (api.soundfont_name(buf, sizeof buf) == 0) return {};
  const std::string path(buf, strnlen(buf, sizeof buf));
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!is_valid_utf8(name)) return {};
  return name;
}

// The strings checked with this are later handed on as C strings, where an embedded NUL would
// silently cut them short, so such values are rejected instead.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A C text that counts as given: not NULL, valid UTF-8, not empty.
std::optional<std::string_view> given_text(const char* text) {
  // The returned view points into the caller's text and is only usable while that text lives.
  if (!text) return std::nullopt;
  const std::string_view s(text);
  if (s.empty() || !is_valid_utf8(s)) return std::nullopt;
  return s;
}

// The first member present among `keys` decides: a string, trimmed, not
// empty, not "automatic" in any case, without NUL.
std::optional<std::string> override_member(const nlohmann::json& obj, std::initializer_list<const char*> keys) {
  // The first key found decides even when its value is unusable: {"game_id_override": "automatic",
  // "game_id": "x"} gives nothing, because "game_id" is never looked at.
  for (const char* key : keys) {
    const auto it = obj.find(key);
    if (it == obj.end()) continue;
    if (!it->is_string()) return std::nullopt;
    // Trimming comes before the checks, so "  Automatic " counts as automatic and a blank string
    // counts as empty.
    const std::string_view t = trim_white_space(it->get_ref<const std::string&>());
    if (t.empty() || ascii_lower(t) == "automatic" || has_nul(t)) return std::nullopt;
    return std::string(t);
  }
  return std::nullopt;
}

// The host's answer text: a JSON object's "text" (or else "value") member,
// or the text itself when it is no object.
std::optional<std::string> answer_text(const char* answer) {
  const std::optional<std::string_view> given = given_text(answer);
  if (!given) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*given);
  std::optional<std::string> result;
  // Only a trimmed text starting with '{' is parsed as JSON; if it fails to parse or is not an
  // object, the result is nothing rather than the raw text.
  if (!trimmed.empty() && trimmed.front() == '{') {
    const std::optional<nlohmann::json> doc = parse_host_json(trimmed);
    if (!doc || !doc->is_object()) return std::nullopt;
    // A present "text" member wins even when it is not a string: {"text": 5, "value": "a"} yields
    // nothing, and "value" is not consulted.
    if (const auto text = doc->find("text"); text != doc->end()) {
      if (text->is_string()) result = text->get<std::string>();
    } else if (const auto value = doc->find("value"); value != doc->end() && value->is_string()) {
      result = value->get<std::string>();
    }
  } else {
    // A plain answer is kept untrimmed, as the host gave it.
    result = std::string(*given);
  }
  // JSON strings can carry an escaped NUL, and the result is passed on as a C string.
  if (result && has_nul(*result)) return std::nullopt;
  return result;
}

// Taps each control character of a text as a key: TAB, CR (a CR LF pair
// once), LF, ESC and space.
void tap_keys(PluginInstance& inst, std::string_view text) {
  // Each control character maps to one key bit (TAB 128, CR or LF 16, ESC 64, space 32); every
  // other character is skipped without a key.
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t bit = 0;
    switch (text[i]) {
      case '\t':
        bit = 128;
        break;
      case '\r':
        bit = 16;
        // The LF of a CR LF pair is consumed here, so one line break taps the key once, not twice.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        break;
      case '\n':
        bit = 16;
        break;
      case 0x1B:
        bit = 64;
        break;
      case ' ':
        bit = 32;
        break;
      default:
        continue;
    }
    // Each key is pressed and released at once, one tap per character.
    inst.api.set_key(inst.runtime, bit, 1);
    inst.api.set_key(inst.runtime, bit, 0);
  }
}

void clear_request_pending(PluginInstance& inst) {
  // host_request_pending is shared state guarded by state_mutex.
  std::lock_guard lock(inst.state_mutex);
  inst.state.host_request_pending = false;
}

void patch_state_document(PluginInstance& inst, nlohmann::ordered_json& doc) {
  QVTessel3Info info{};
  inst.api.get_info(inst.runtime, &info);
  const std::string soundfont = soundfont_name(inst.api);
  std::string aspect, font_style;
  {
    std::lock_guard lock(inst.state_mutex);
    aspect = inst.state.aspect_ratio.text();
    font_style = inst.state.font_style;
  }
  // A document that is not an object comes back unchanged, although the info and soundfont queries
  // above have already run.
  if (!doc.is_object()) return;
  // engineSpecific is only updated when it already exists as an object; it is never created here.
  if (const auto it = doc.find("engineSpecific"); it != doc.end() && it->is_object()) {
    (*it)["aspectRatio"] = aspect;
    (*it)["fontStyle"] = font_style;
    (*it)["loadedSoundfontName"] = soundfont;
  }
  doc["game_id"] = field_text(info.game_id);
  doc["encoding"] = field_text(info.encoding);
  // Only the final path component of the scenario disk is shown.
  doc["scenario"] = last_component(field_text(info.scenario_disk));
  doc["last_error"] = field_text(info.last_error);
  doc["tes_ver"] = info.generation;
  doc["page"] = info.page;
  doc["addr"] = info.command_address;
  doc["current_music"] = info.current_music;
  doc["tarlow_vesk"] = info.tarlow_vesk_active != 0;
  doc["music_format"] = field_text(info.music_format_name);
  doc["bgm_devices_available"] = info.bgm_devices;
  // A negative device index means nothing is playing.
  doc["bgm_playing"] = info.playing_device >= 0;
  doc["loaded_soundfont"] = soundfont;
  doc["aspect_ratio"] = aspect;
  doc["font_style"] = font_style;
  doc["frames"] = info.frames_presented;
  doc["vm_steps"] = info.engine_steps;
  doc["saves"] = info.saves_written;
  doc["audio_frames"] = info.audio_frames;
  doc["warnings"] = info.warnings;
  doc["errors"] = info.errors;
  // Inserted members go where byte order puts them, like every other key.
  sort_keys_bytewise(doc);
}

}  // namespace

// Settings can override the game id and encoding; any exception becomes -1 so that none crosses
// this noexcept boundary.
int32_t plugin_inspect_game(const char* game_root, const char* settings_json, char* out, size_t cap) noexcept {
  try {
    std::optional<std::string> game_id, encoding;
    if (const std::optional<std::string_view> text = given_text(settings_json)) {
      const std::optional<nlohmann::json> doc = parse_host_json(*text);
      if (doc && doc->is_object()) {
        game_id = override_member(*doc, {"game_id_override", "gameIDOverride", "game_id", "profile",
                                         "profile_or_script"});
        encoding = override_member(*doc, {"encoding_override", "encoding"});
      }
    }
    return default_runtime_api().inspect_game(game_root, game_id ? game_id->c_str() : nullptr,
                                              encoding ? encoding->c_str() : nullptr, out, cap);
  } catch (...) {
    return -1;
  }
}

// options is either JSON or, when it does not parse, the file name itself; valid JSON that is not
// an object, such as "5", gives neither a name nor an encoding.
int32_t plugin_inspect_save(const uint8_t* bytes, size_t len, const char* options, char* out, size_t cap) noexcept {
  try {
    std::optional<std::string> name, encoding;
    if (const std::optional<std::string_view> text = given_text(options)) {
      const std::optional<nlohmann::json> doc = parse_host_json(*text);
      if (!doc) {
        name = std::string(*text);
      } else if (doc->is_object()) {
        // The first present key ends the search; a non-string or empty value there leaves the name
        // unset.
        for (const char* key : {"file_name", "filename", "name"}) {
          const auto it = doc->find(key);
          if (it == doc->end()) continue;
          if (it->is_string() && !it->get_ref<const std::string&>().empty()) name = it->get<std::string>();
          break;
        }
        if (const auto it = doc->find("encoding");
            it != doc->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
          encoding = it->get<std::string>();
        }
      }
    }
    if (name && has_nul(*name)) name.reset();
    if (encoding && has_nul(*encoding)) encoding.reset();
    return default_runtime_api().inspect_save(bytes, len, name ? name->c_str() : nullptr,
                                              encoding ? encoding->c_str() : nullptr, out, cap);
  } catch (...) {
    // A failure here reports 0, whereas plugin_inspect_game reports -1.
    return 0;
  }
}

void plugin_submit_text(PluginInstance* inst, const char* text) noexcept {
  if (!inst) return;
  try {
    // Only a text prompt takes the text. While a quit confirmation waits the
    // text is dropped: a typed line must never confirm quitting the game.
    const std::optional<PendingRequest> pending = inst->api.pending_request(inst->runtime);
    if (pending && pending->kind == HostRequestKind::ConfirmQuit) return;
    // Any other pending request is answered as accepted with the text; if the runtime rejects the
    // answer, the text falls through and is tapped as keys instead.
    if (pending && inst->api.answer_host_request(inst->runtime, 1, text) == 0) {
      clear_request_pending(*inst);
      return;
    }
    // Only the control characters of the text become key taps; everything else is dropped.
    if (const std::optional<std::string_view> t = given_text(text)) tap_keys(*inst, *t);
  } catch (...) {
  }
}

int32_t plugin_answer_host_request(PluginInstance* inst, uint64_t, int32_t accepted, const char* answer) noexcept {
  if (!inst) return -1;
  try {
    // An answer without usable text is passed on as a null pointer, with the accepted flag
    // unchanged.
    const std::optional<std::string> text = answer_text(answer);
    // The pending flag is cleared only after the runtime takes the answer.
    if (inst->api.answer_host_request(inst->runtime, accepted, text ? text->c_str() : nullptr) != 0) return -1;
    clear_request_pending(*inst);
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t plugin_get_state_json(PluginInstance* inst, char* out, size_t cap) noexcept {
  if (!inst || !inst->runtime) return -1;
  try {
    nlohmann::ordered_json doc = inst->api.state_document(inst->runtime);
    patch_state_document(*inst, doc);
    const std::string text = inst->api.state_document_text(std::move(doc));
    // -2 when there is no buffer or no room for the text plus its NUL, and nothing is written: a
    // 10-byte text needs cap of at least 11.
    if (!out || cap == 0 || cap < text.size() + 1) return -2;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return 1;
  } catch (...) {
    return -1;
  }
}

}  // namespace tessel3
