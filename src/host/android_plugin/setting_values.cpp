/*
 * Turns loosely typed JSON setting values into the small integers and booleans the runtime
 * commands take, picks a message font file on disk, and clamps floating-point values into 32-bit
 * integers. The three parsers share json_integer and lowered_string, so numbers and text are
 * judged alike everywhere: a number must be an integer that fits in int64, and floating-point
 * numbers are refused; text is trimmed and ASCII-lowered before it is matched. select_font_file,
 * speed_percent and the saturating helpers stand alone.
 */
#include "host/android_plugin/setting_values.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/encoding.h"
#include "core/graphics/font_registry.h"

namespace tessel3 {
namespace {

// Non-strings give none, so a number never reaches the text aliases. Trimming comes before
// lowering, so " On " becomes "on".
std::optional<std::string> lowered_string(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return ascii_lower(trim_white_space(value.get_ref<const std::string&>()));
}

// A JSON integer (not a floating-point number) as a signed 64-bit value.
std::optional<int64_t> json_integer(const nlohmann::json& value) {
  // nlohmann stores non-negative parsed integers as unsigned. Values above INT64_MAX, such as
  // 2^63, give none instead of wrapping negative. Floating-point numbers fail both tests, so 1.0
  // gives none.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return int64_t(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// The numeric form of the three-way settings: 0, 1 and 2 pass; 3, -1 and 1.5 give none.
std::optional<int32_t> small_choice(const nlohmann::json& value) {
  const auto n = json_integer(value);
  if (n && *n >= 0 && *n <= 2) return int32_t(*n);
  return std::nullopt;
}

// An embedded NUL would cut the path short once it is passed on as a C string, so such a path
// counts as unusable.
bool usable_path(const std::optional<std::string>& path) {
  return path && !path->empty() && path->find('\0') == std::string::npos;
}

}  // namespace

std::optional<bool> parse_setting_bool(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // A non-integer number such as 0.5 gives none, not true.
  if (value.is_number()) {
    const auto n = json_integer(value);
    if (!n) return std::nullopt;
    return *n != 0;
  }
  const auto text = lowered_string(value);
  if (!text) return std::nullopt;
  if (*text == "1" || *text == "on" || *text == "yes" || *text == "true") return true;
  if (*text == "0" || *text == "off" || *text == "no" || *text == "false") return false;
  return std::nullopt;
}

std::optional<int32_t> parse_setting_bgm_device(const nlohmann::json& value) {
  if (value.is_number()) return small_choice(value);
  const auto text = lowered_string(value);
  if (!text) return std::nullopt;
  if (*text == "fm") return 0;
  if (*text == "gm" || *text == "sf" || *text == "midi" || *text == "soundfont") return 1;
  if (*text == "cd" || *text == "cdda") return 2;
  return std::nullopt;
}

std::optional<int32_t> parse_setting_texthook_mode(const nlohmann::json& value) {
  if (value.is_number()) return small_choice(value);
  const auto text = lowered_string(value);
  if (!text) return std::nullopt;
  if (*text == "off" || *text == "none") return 0;
  if (*text == "print") return 1;
  if (*text == "copy" || *text == "clipboard") return 2;
  return std::nullopt;
}

std::optional<std::string> select_font_file(const std::optional<std::string>& font_dir, std::string_view style,
                                            const std::optional<std::string>& custom_font_path,
                                            const std::optional<std::string>& font_path) {
  // The custom path is tried before the font path, each one trimmed. A path that names no regular
  // file falls through to the next choice rather than failing.
  for (const auto* given : {&custom_font_path, &font_path}) {
    if (!*given) continue;
    const std::optional<std::string> path = std::string(trim_white_space(**given));
    if (usable_path(path) && is_regular_file(*path)) return path;
  }
  // Without a font folder, only the explicit paths can choose a font.
  if (!usable_path(font_dir)) return std::nullopt;
  const std::string key = ascii_lower(trim_white_space(style));
  // Any other style, "bundled" included, gives none, and the runtime keeps its font.
  std::array<const char*, 2> names{};
  if (key == "gothic") {
    names = {"Konatu.ttf", "KonatuTohaba.ttf"};
  } else if (key == "mincho") {
    names = {"ume-tmo3.ttf", "ume-pmo3.ttf"};
  } else {
    return std::nullopt;
  }
  // The first file that exists wins. With folder "/fonts" and style "gothic", "/fonts/Konatu.ttf"
  // is tried first, then "/fonts/KonatuTohaba.ttf". path.back() is safe because usable_path has
  // already refused an empty folder.
  for (const char* name : names) {
    std::string path = *font_dir;
    if (path.back() != '/') path += '/';
    path += name;
    if (is_regular_file(path)) return path;
  }
  return std::nullopt;
}

std::optional<int32_t> speed_percent(float factor) {
  // !(factor > 0) also refuses -0.0.
  if (!std::isfinite(factor) || !(factor > 0.0f)) return std::nullopt;
  // 1.5 gives 150. 0.3 gives 30, which is clamped to 50. 3.0 gives 300, which is clamped to 200. A
  // huge finite factor overflows to infinity here and ends at 200.
  const float percent = std::round(factor * 100.0f);
  if (!(percent >= 50.0f)) return 50;
  if (percent > 200.0f) return 200;
  return int32_t(percent);
}

int32_t saturating_i32(double value) {
  if (std::isnan(value)) return 0;
  // The bounds are compared in double. The cast below sees only values strictly inside the int32
  // range, so truncation cannot overflow: -3.9 gives -3, and 3e10 gives INT32_MAX.
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(value);
}

int32_t round_saturating_i32(double value) {
  if (std::isnan(value)) return 0;
  // Rounding comes before saturating, so 2.5 gives 3 and -2.5 gives -3. Infinities saturate.
  return saturating_i32(std::round(value));
}

}  // namespace tessel3
