// Identification with its fallbacks, and the folder probes of game
// inspection.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/encoding.h"
#include "core/file_read.h"
#include "core/rune/n88mus.h"
#include "host/runtime/create.h"

namespace tessel3 {

namespace {

// Returns a view into the same buffer as `s`, so the result is only usable while that text lives.
// The whitespace set is the six ASCII characters only.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Each field stays empty when its key is absent or only ever had an empty value.
struct Tes3cSettings {
  std::optional<std::string> game;
  std::optional<std::string> encoding;
};

// Reads `key = value` lines, one per line. A line without '=' is skipped, as is any key other than
// game or encoding. Keys are compared in lower case. A later line overwrites an earlier one for
// the same key. For example, "Game = foo # note\r" gives game "foo".
Tes3cSettings parse_tes3c(std::string_view text) {
  Tes3cSettings out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view line = text.substr(i, j - i);
    // When the last line has no '\n', `i` becomes size()+1 and the loop ends.
    i = j + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A '#' cuts the line wherever it appears, even inside a value.
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = ascii_lower(trim(line.substr(0, eq)));
    const std::string_view value = trim(line.substr(eq + 1));
    // An empty value is skipped rather than clearing an earlier setting.
    if (value.empty()) continue;
    if (key == "game") out.game = std::string(value);
    else if (key == "encoding") out.encoding = std::string(value);
  }
  return out;
}

// Any failure (no such file, an unresolvable path, a read error or an oversized file) returns
// nullopt, so callers treat it like a missing file.
std::optional<Tes3cSettings> read_tes3c(GameFs& fs) {
  const std::string path = gamefs_resolve_in_root(fs, "tes3c.cfg");
  if (path.empty()) return std::nullopt;
  char buf[PATH_MAX];
  // realpath resolves the name that the game file system found, so the bounded read gets the final
  // path.
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  auto bytes = read_regular_file_bounded(buf, kTes3cCfgLimit);
  if (!bytes) return std::nullopt;
  return parse_tes3c(decode_to_utf8(TextEncoding::Utf8, ByteSpan(bytes->data(), bytes->size())));
}

bool nonempty(const std::optional<std::string>& s) { return s && !s->empty(); }

// The entry's own type, without following a link.
unsigned char entry_type(const std::string& dir, const dirent* e) {
  // lstat does not follow links, so a link gives DT_UNKNOWN here and callers looking for DT_REG or
  // DT_DIR skip it.
  if (e->d_type != DT_UNKNOWN) return e->d_type;
  struct stat st;
  if (::lstat(join_path(dir, e->d_name).c_str(), &st) != 0) return DT_UNKNOWN;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  return DT_UNKNOWN;
}

// `fn` returns false to stop the walk. A folder that cannot be opened yields no calls. Entries
// come in readdir order.
template <class Fn>
void for_each_entry(const std::string& dir, Fn fn) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!fn(name, entry_type(dir, e))) break;
  }
  ::closedir(d);
}

// Case-insensitive: "Track02.OGG" and "track.wav" both match, while "song.ogg" does not.
bool is_track_file(const std::string& name) {
  const std::string lower = ascii_lower(name);
  if (lower.size() <= 4 || !lower.starts_with("track")) return false;
  for (const char* ext : {".wav", ".ogg", ".mp3", ".flac"})
    if (lower.ends_with(ext)) return true;
  return false;
}

// Besides the fixed names, any nine-character "?DISK.DAT" whose first character is a letter
// matches, such as "bdisk.dat".
bool is_identity_file(const std::string& name) {
  const std::string upper = ascii_upper(name);
  for (const char* fixed : {"AG00.DAT", "GG00.DAT", "AMAP.DAT", "TARLOW.COM", "GDISK.DAT", "AGAME.DAT", "ADISK.PAT"})
    if (upper == fixed) return true;
  return upper.size() == 9 && upper[0] >= 'A' && upper[0] <= 'Z' && upper.ends_with("DISK.DAT");
}

}  // namespace

// Fallbacks run only when the first identification succeeded with game 0 and the user named no
// game. A game from tes3c.cfg is tried first. TARLOW.COM is tried only when the cfg names no game.
// Retries work on a clone, so a failed attempt leaves `options` unchanged.
std::expected<GameIdentity, std::string> detect_game_files(GameConfig& options, GameFs& fs,
                                                           const std::string& game_root) {
  auto first = identify_game(options, fs);
  if (!first) return first;
  if (nonempty(options.game) || first->game != 0) return first;

  const bool tarlow = find_file_ci(game_root, "TARLOW.COM").has_value();
  const auto cfg = read_tes3c(fs);
  if (cfg && cfg->game) {
    GameConfig copy = config_clone(options);
    copy.game = cfg->game;
    // The cfg's encoding is used only when the user gave none.
    const bool use_encoding = cfg->encoding && !nonempty(options.encoding);
    if (use_encoding) copy.encoding = cfg->encoding;
    auto second = identify_game(copy, fs);
    // A failing retry falls back to the first result, not to the retry's error.
    if (!second) return first;
    // The cfg encoding is written back only once the retry has succeeded.
    if (use_encoding) options.encoding = cfg->encoding;
    return second;
  }
  if (tarlow) {
    GameConfig copy = config_clone(options);
    copy.game = "tarlow_vesk";
    auto second = identify_game(copy, fs);
    if (second) return second;
  }
  return first;
}

// Looks for a regular track file in a CDDA folder, then in a BGM folder, then in the root itself,
// and stops at the first hit. Folder names match case-insensitively and must be real directories
// with valid UTF-8 names.
bool scan_bgm_sources(const std::string& game_root) {
  for (const char* candidate : {"CDDA", "BGM", ""}) {
    std::string dir;
    if (*candidate == '\0') {
      dir = game_root;
    } else {
      const std::string want = ascii_lower(candidate);
      for_each_entry(game_root, [&](const std::string& name, unsigned char type) {
        if (type == DT_DIR && is_valid_utf8(name) && ascii_lower(name) == want) {
          dir = join_path(game_root, name);
          return false;
        }
        return true;
      });
      // No matching subfolder means the next candidate is tried.
      if (dir.empty()) continue;
    }
    bool found = false;
    for_each_entry(dir, [&](const std::string& name, unsigned char type) {
      if (type == DT_REG && is_track_file(name)) found = true;
      // Returning !found stops the walk at the first track file.
      return !found;
    });
    if (found) return true;
  }
  return false;
}

std::vector<std::string> list_identity_files(const std::string& game_root) {
  std::vector<std::string> names;
  for_each_entry(game_root, [&](const std::string& name, unsigned char type) {
    if (type == DT_REG && is_valid_utf8(name) && is_identity_file(name)) names.push_back(name);
    return true;
  });
  // Sorting in byte order makes the result independent of readdir order.
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string>& n88_music_file_names() {
  // Built once, on the first call.
  static const std::vector<std::string> names(std::begin(kN88MusicFileNames), std::end(kN88MusicFileNames));
  return names;
}

// Each name is found case-insensitively in the root. A file that is missing, unreadable, oversized
// or fails validation is skipped. The first valid file returns true.
bool has_n88_music(const std::vector<std::string>& names, const std::string& game_root) {
  for (const std::string& name : names) {
    const auto path = find_file_ci(game_root, name);
    if (!path) continue;
    auto bytes = read_regular_file_bounded(*path, kN88FileLimit);
    if (bytes && validate_n88_music(ByteSpan(bytes->data(), bytes->size()))) return true;
  }
  return false;
}

}  // namespace tessel3
