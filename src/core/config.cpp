// Parsing of "tessel3.ini" from its bytes, the value parsers and the
// [string] defaults. Reading the file from the game folder is config_file.cpp.
#include "core/config.h"

#include <cstdio>

namespace tessel3 {
namespace {

std::string at_line(size_t line) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s:%zu", kConfigFileName, line);
  return buf;
}

// A key, value or section name from the file as shown in a message: at most
// kEchoMax bytes (cut on a character boundary, then "..."), and NUL bytes
// shown as U+FFFD so that nothing after them is lost where messages travel
// as C strings.
constexpr size_t kEchoMax = 200;

void append_echo(std::string& m, std::string_view text) {
  size_t n = text.size();
  bool cut = false;
  if (n > kEchoMax) {
    n = kEchoMax;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;  // text is valid UTF-8
    cut = true;
  }
  for (char ch : text.substr(0, n)) {
    if (ch == '\0') m += "\xEF\xBF\xBD";
    else m += ch;
  }
  if (cut) m += "...";
}

std::string quoted_message(size_t line, const char* what, std::string_view value) {
  std::string m = at_line(line);
  m += ' ';
  m += what;
  m += " '";
  append_echo(m, value);
  m += '\'';
  return m;
}

// Only path keys go through this conversion, so a value written as "saves\slot" becomes
// "saves/slot". Text keys keep their backslashes.
std::string as_path(std::string_view value) {
  std::string p(value);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// None is the state before the first recognised header. Key lines read in that state are warned
// about and never applied.
enum class Section { None, String, Config };

// Pairs a key name with a pointer to the GameConfig member it fills, so one loop over a table
// handles every key of that kind.
struct StringKey {
  const char* name;
  std::optional<std::string> GameConfig::*field;
};

// These are the keys of [string]. Their values are stored as UTF-8 exactly as written, and
// config_default_strings converts them to the game encoding later.
constexpr StringKey kStringKeys[] = {
    {"back", &GameConfig::back},
    {"next_page", &GameConfig::next_page},
    {"qex_custom", &GameConfig::qex_custom},
    {"qex_arlen", &GameConfig::qex_arlen},
    {"qex_brina", &GameConfig::qex_brina},
    {"qex_corran", &GameConfig::qex_corran},
    {"qex_delsa", &GameConfig::qex_delsa},
    {"qex_emmit", &GameConfig::qex_emmit},
    {"qex_fiora", &GameConfig::qex_fiora},
};

// These [config] values name files or folders and pass through as_path before they are stored.
constexpr StringKey kPathKeys[] = {
    {"savedir", &GameConfig::savedir},     {"fontfile", &GameConfig::fontfile},
    {"playlist", &GameConfig::playlist},   {"soundfont", &GameConfig::soundfont},
    {"censor", &GameConfig::censor},
};

// These [config] values are stored as text without any conversion.
constexpr StringKey kTextKeys[] = {
    {"game", &GameConfig::game},
    {"title", &GameConfig::title},
    {"encoding", &GameConfig::encoding},
};

struct FlagKey {
  const char* name;
  bool GameConfig::*field;
};

// Boolean [config] keys. Their values go through parse_bool_value, and a value it rejects ends the
// whole parse.
constexpr FlagKey kFlagKeys[] = {
    {"fm", &GameConfig::fm},
    {"trace", &GameConfig::trace},
    {"noantialias", &GameConfig::noantialias},
    {"scanline", &GameConfig::scanline},
    {"fullscreen", &GameConfig::fullscreen},
};

// Applies one key of [config]; an error stops the file.
std::expected<void, std::string> apply_config_key(GameConfig& c, std::string_view key,
                                                  std::string_view value, size_t line) {
  // Key names are compared ignoring ASCII case, so "SaveDir" or "FULLSCREEN" match. A key that
  // appears twice keeps the value of its last line.
  for (const StringKey& k : kPathKeys) {
    if (equals_ascii_nocase(key, k.name)) {
      c.*k.field = as_path(value);
      return {};
    }
  }
  for (const StringKey& k : kTextKeys) {
    if (equals_ascii_nocase(key, k.name)) {
      c.*k.field = std::string(value);
      return {};
    }
  }
  if (equals_ascii_nocase(key, "texthook_suppress")) {
    c.texthook_suppress = std::string(value);
    return {};
  }
  // An unrecognised language only adds a warning and leaves the field as it was (2 when unset). A
  // bad flag, mode or integer value is different: it returns an error.
  if (equals_ascii_nocase(key, "language")) {
    if (equals_ascii_nocase(value, "en") || equals_ascii_nocase(value, "english")) c.language = 1;
    else if (equals_ascii_nocase(value, "ja") || equals_ascii_nocase(value, "japanese")) c.language = 0;
    else c.warnings.push_back(quoted_message(line, "unknown language", value));
    return {};
  }
  for (const FlagKey& k : kFlagKeys) {
    if (equals_ascii_nocase(key, k.name)) {
      auto v = parse_bool_value(value, line);
      if (!v) return std::unexpected(v.error());
      c.*k.field = *v;
      return {};
    }
  }
  if (equals_ascii_nocase(key, "debugger")) {
    auto v = parse_debugger_mode(value, line);
    if (!v) return std::unexpected(v.error());
    c.debugger = *v;
    return {};
  }
  if (equals_ascii_nocase(key, "texthook")) {
    auto v = parse_texthook_mode(value, line);
    if (!v) return std::unexpected(v.error());
    c.texthook = *v;
    return {};
  }
  if (equals_ascii_nocase(key, "mididevice")) {
    auto v = parse_integer_value(value, line);
    if (!v) return std::unexpected(v.error());
    c.mididevice = *v;
    return {};
  }
  // An unknown key only adds a warning, and parsing goes on with the next line.
  c.warnings.push_back(quoted_message(line, "unknown key", key));
  return {};
}

// [string] values are not parsed, so nothing in this section can fail. A repeated key keeps its
// last value.
void apply_string_key(GameConfig& c, std::string_view key, std::string_view value, size_t line) {
  for (const StringKey& k : kStringKeys) {
    if (equals_ascii_nocase(key, k.name)) {
      c.*k.field = std::string(value);
      return;
    }
  }
  c.warnings.push_back(quoted_message(line, "unknown key", key));
}

// The index of the matching name is the mode number. For example, "DAP" checked against the
// debugger names {"none", "cli", "dap"} gives 2.
std::expected<uint8_t, std::string> parse_mode(std::string_view value, size_t line,
                                               const char* const (&names)[3], const char* what) {
  for (uint8_t i = 0; i < 3; ++i)
    if (equals_ascii_nocase(value, names[i])) return i;
  return std::unexpected(quoted_message(line, what, value));
}

}  // namespace

GameConfig config_default() { return GameConfig{}; }

GameConfig config_clone(const GameConfig& config) { return config; }

// Only exactly "1" and "0" are accepted as digits, so "01" or "2" is an error. The words are
// compared ignoring case, so "Yes" and "OFF" both work.
std::expected<bool, std::string> parse_bool_value(std::string_view value, size_t line) {
  if (value == "1") return true;
  if (value == "0") return false;
  for (const char* t : {"yes", "on", "true"})
    if (equals_ascii_nocase(value, t)) return true;
  for (const char* f : {"no", "off", "false"})
    if (equals_ascii_nocase(value, f)) return false;
  return std::unexpected(quoted_message(line, "Invalid boolean value", value));
}

std::expected<uint8_t, std::string> parse_debugger_mode(std::string_view value, size_t line) {
  static const char* const kNames[3] = {"none", "cli", "dap"};
  return parse_mode(value, line, kNames, "Invalid debugger mode");
}

std::expected<uint8_t, std::string> parse_texthook_mode(std::string_view value, size_t line) {
  static const char* const kNames[3] = {"none", "print", "copy"};
  return parse_mode(value, line, kNames, "Invalid texthook mode");
}

// Accepts an optional sign followed by at least one decimal digit, and nothing else. Spaces inside
// the value, hex, or a bare "-" all fail.
std::expected<int32_t, std::string> parse_integer_value(std::string_view value, size_t line) {
  auto fail = [&] { return std::unexpected(quoted_message(line, "Invalid integer value", value)); };
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  if (i == value.size()) return fail();
  int64_t magnitude = 0;
  for (; i < value.size(); ++i) {
    char ch = value[i];
    if (ch < '0' || ch > '9') return fail();
    magnitude = magnitude * 10 + (ch - '0');
    // The bound of 2^31 keeps the int64 from overflowing on long input while still letting
    // "-2147483648" through. "+2147483648" also passes this check but is rejected below at the
    // range test.
    if (magnitude > int64_t(INT32_MAX) + 1) return fail();
  }
  int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX || v < INT32_MIN) return fail();
  return int32_t(v);
}

std::expected<void, std::string> config_parse_ini(GameConfig& config, std::string_view bytes) {
  // Editors on some systems save a byte-order mark; it is not part of the
  // first line.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // From here on the text is valid UTF-8, which append_echo relies on when it cuts an echoed value
  // on a character boundary.
  const std::string text = decode_to_utf8(TextEncoding::Utf8, bytes);
  Section section = Section::None;
  size_t line_no = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view line(text.data() + start, end - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    ++line_no;
    // Drops one trailing CR, so a file with CRLF line endings parses the same as one with LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // A line is a comment only when ';' is in the very first column. An indented ';' line is
    // parsed like any other line.
    if (!line.empty() && line.front() == ';') continue;
    std::string_view trimmed = trim_unicode_space(line);
    if (trimmed.empty()) continue;

    // A '[' line with no ']' is not a header and falls through to key parsing. Any text after the
    // ']' is ignored.
    if (trimmed.front() == '[') {
      size_t close = trimmed.find(']');
      if (close != std::string_view::npos) {
        std::string_view name = trimmed.substr(1, close - 1);
        if (equals_ascii_nocase(name, "string")) {
          section = Section::String;
        } else if (equals_ascii_nocase(name, "config")) {
          section = Section::Config;
        } else {
          // An unknown section leaves `section` unchanged, so the keys that follow still apply to
          // the previous section.
          std::string w = at_line(line_no) + " Unknown section \"";
          append_echo(w, name);
          w += '"';
          config.warnings.push_back(std::move(w));
        }
        continue;
      }
    }

    // Before any header, every line that is not blank and not a comment is a parse error.
    if (section == Section::None) {
      config.warnings.push_back(at_line(line_no) + " parse error");
      continue;
    }
    // The line is split at its first '=', so the value may itself contain '='. For example, "title
    // = a=b" gives the value "a=b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      config.warnings.push_back(at_line(line_no) + " parse error");
      continue;
    }
    std::string_view key = trim_unicode_space(line.substr(0, eq));
    std::string_view value = trim_unicode_space(line.substr(eq + 1));
    if (key.empty()) {
      config.warnings.push_back(at_line(line_no) + " parse error");
      continue;
    }
    if (section == Section::Config) {
      auto r = apply_config_key(config, key, value, line_no);
      // Returns straight away. The warnings collected up to this line stay in config.warnings
      // along with the fields already set.
      if (!r) return r;
    } else {
      apply_string_key(config, key, value, line_no);
    }
  }
  return {};
}

// A text that is unset or set to an empty string takes the built-in default. Only back and
// next_page have English defaults; the qex_ texts have one default whatever the language. Every
// result is encoded into `encoding`.
ConfigStrings config_default_strings(const GameConfig& config, TextEncoding encoding, uint8_t language) {
  const bool english = language == 1;
  auto pick = [&](const std::optional<std::string>& configured, const char* fallback) {
    const std::string_view text =
        configured && !configured->empty() ? std::string_view(*configured) : std::string_view(fallback);
    return encode_from_utf8(text, encoding);
  };
  ConfigStrings s;
  s.back = pick(config.back, english ? "Back" : "戻る");
  s.next_page = pick(config.next_page, english ? "Next Page" : "次のページ");
  s.qex_custom = pick(config.qex_custom, "カスタム");
  s.qex_arlen = pick(config.qex_arlen, "アーレン");
  s.qex_brina = pick(config.qex_brina, "ブリナ");
  s.qex_corran = pick(config.qex_corran, "コーラン");
  s.qex_delsa = pick(config.qex_delsa, "デルサ");
  s.qex_emmit = pick(config.qex_emmit, "エミット");
  s.qex_fiora = pick(config.qex_fiora, "フィオラ");
  return s;
}

}  // namespace tessel3
