// Value rules shared by instance creation and the run-time settings: the
// three setting parsers, the white-space trim, the font choice and the speed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/gamefs.h"  // ascii_lower

namespace tessel3 {

// Leading and trailing Unicode White_Space removed.
inline std::string_view trim_white_space(std::string_view text) { return trim_unicode_space(text); }

// A boolean, an integer within the 64-bit signed range (non-zero is true),
// or one of "1", "on", "yes", "true", "0", "no", "off", "false" (trimmed, any
// ASCII case).
std::optional<bool> parse_setting_bool(const nlohmann::json& value);
// An integer 0..2, or "fm" (0); "gm", "sf", "midi", "soundfont" (1); "cd",
// "cdda" (2).
std::optional<int32_t> parse_setting_bgm_device(const nlohmann::json& value);
// An integer 0..2, or "off", "none" (0); "print" (1); "copy", "clipboard" (2).
std::optional<int32_t> parse_setting_texthook_mode(const nlohmann::json& value);

// The message font file: the custom font path, else the font path, when it
// names a regular file; else the style's files in the font folder ("gothic",
// "mincho"); else none, which keeps the runtime's font.
std::optional<std::string> select_font_file(const std::optional<std::string>& font_dir, std::string_view style,
                                            const std::optional<std::string>& custom_font_path,
                                            const std::optional<std::string>& font_path);

// The speed command's percent for a factor: factor x 100 in single
// precision, rounded half away from zero, clamped to 50..200; none for zero,
// negative, infinite and NaN factors.
std::optional<int32_t> speed_percent(float factor);

// Rounds half away from zero and saturates into 32 bits; NaN gives 0.
int32_t round_saturating_i32(double value);
// Truncates toward zero and saturates into 32 bits; NaN gives 0.
int32_t saturating_i32(double value);

}  // namespace tessel3
