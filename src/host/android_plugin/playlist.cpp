#include "host/android_plugin/playlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <vector>

#include "core/encoding.h"
#include "core/file_read.h"
#include "core/gamefs.h"
#include "core/output_file.h"
#include "host/runtime/create.h"

namespace tessel3 {

namespace {

// True when `inner` is `outer` or lies inside it, judged on the canonical
// paths the two have or would have once created. A path that cannot be
// judged counts as inside: the caller then writes nothing rather than risk a
// file among the game data.
bool inside_or_equal(const std::string& inner, const std::string& outer) {
  auto i = canonical_prospective_path(inner);
  auto o = canonical_prospective_path(outer);
  return !i || !o || path_is_within(*i, *o);
}

struct Entry {
  std::string name;
  bool is_dir = false;
  bool is_regular = false;
};

// Entries of a folder with valid UTF-8 names that are not symbolic links,
// examined without following links; nothing when the folder cannot be listed.
std::optional<std::vector<Entry>> list_entries(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::nullopt;
  std::vector<Entry> out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!is_valid_utf8(name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;
    out.push_back({std::string(name), S_ISDIR(st.st_mode), S_ISREG(st.st_mode)});
  }
  ::closedir(d);
  return out;
}

void sort_by_name(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

bool usable_playlist_value(std::string_view value) {
  return !value.empty() && value.find("..") == std::string_view::npos && value[0] != '/' &&
         value[0] != '\\';
}

}  // namespace

std::optional<int> music_track_number(std::string_view file_name) {
  size_t slash = file_name.rfind('/');
  std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (name == ".." || name.empty()) return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  std::string_view stem = name.substr(0, dot);
  if (!is_valid_utf8(ext) || !is_valid_utf8(stem)) return std::nullopt;
  if (!equals_ascii_nocase(ext, "mp3") && !equals_ascii_nocase(ext, "ogg") &&
      !equals_ascii_nocase(ext, "wav") && !equals_ascii_nocase(ext, "flac"))
    return std::nullopt;
  if (stem.size() <= 5 || !equals_ascii_nocase(stem.substr(0, 5), "track")) return std::nullopt;
  std::string_view digits = stem.substr(5);
  if (digits[0] == ' ' || digits[0] == '-' || digits[0] == '_') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 99) return std::nullopt;
  return value;
}

bool ini_text_names_playlist(std::string_view text) {
  bool in_string_section = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string_view section = trim_unicode_space(line.substr(1, line.size() - 2));
      in_string_section = equals_ascii_nocase(section, "string");
      continue;
    }
    if (in_string_section) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!equals_ascii_nocase(trim_unicode_space(line.substr(0, eq)), "playlist")) continue;
    if (usable_playlist_value(trim_unicode_space(line.substr(eq + 1)))) return true;
  }
  return false;
}

bool ini_names_playlist(const std::string& game_root) {
  DIR* d = ::opendir(game_root.c_str());
  if (!d) return false;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!is_valid_utf8(name) || !equals_ascii_nocase(name, "tessel3.ini")) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    found = join_path(game_root, name);
    break;
  }
  ::closedir(d);
  if (!found) return false;
  // The file may have been replaced since the listing: it is opened without
  // following a link or blocking, and an oversized one is not looked at.
  auto bytes = read_regular_file_bounded(*found, kPlaylistIniSizeLimit);
  if (!bytes) return false;
  return ini_text_names_playlist(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::optional<std::string> prepare_auto_playlist(std::optional<std::string_view> game_root_in,
                                                 std::optional<std::string_view> cache_root_in) {
  if (!game_root_in || !cache_root_in || game_root_in->empty() || cache_root_in->empty())
    return std::nullopt;
  if (!is_valid_utf8(*game_root_in) || !is_valid_utf8(*cache_root_in)) return std::nullopt;
  const std::string game_root(*game_root_in);
  const std::string cache_root(*cache_root_in);
  if (game_root.find('\0') != std::string::npos || cache_root.find('\0') != std::string::npos)
    return std::nullopt;

  if (ini_names_playlist(game_root)) return std::nullopt;

  std::map<int, std::string> tracks;
  auto entries = list_entries(game_root);
  if (entries) {
    sort_by_name(*entries);
    for (std::string_view folder_name : {"CDDA", "BGM", "MUSIC"}) {
      auto folder = std::find_if(entries->begin(), entries->end(), [&](const Entry& e) {
        return e.is_dir && equals_ascii_nocase(e.name, folder_name);
      });
      if (folder == entries->end()) continue;
      auto files = list_entries(join_path(game_root, folder->name));
      if (!files) continue;
      sort_by_name(*files);
      for (const Entry& f : *files) {
        if (!f.is_regular) continue;
        if (auto n = music_track_number(f.name); n && !tracks.contains(*n))
          tracks.emplace(*n, folder->name + "/" + f.name);
      }
    }
    for (const Entry& e : *entries) {
      if (e.is_dir) continue;
      if (auto n = music_track_number(e.name); n && !tracks.contains(*n))
        tracks.emplace(*n, e.name);
    }
  }
  if (tracks.empty()) return std::nullopt;

  // No file is ever written among the game data: a cache folder that is the
  // game folder or lies inside it gets no playlist.
  if (inside_or_equal(cache_root, game_root)) return std::nullopt;

  std::string text = "\n";
  const int highest = tracks.rbegin()->first;
  for (int n = 1; n <= highest; ++n) {
    if (auto it = tracks.find(n); it != tracks.end()) text += it->second;
    text += '\n';
  }

  make_directories(cache_root);
  const std::string path = (std::filesystem::path(cache_root) / kAutoPlaylistName).string();
  // Temporary file and rename: concurrent creations and crashes never leave
  // a half-written playlist, and a link of that name is replaced, not
  // followed.
  OutputFile out{path, std::vector<uint8_t>(text.begin(), text.end()), false};
  if (!write_file_atomic(out)) return std::nullopt;
  return path;
}

std::optional<std::string> prepare_auto_playlist(const char* game_root, const char* cache_root) {
  auto view = [](const char* p) -> std::optional<std::string_view> {
    if (!p) return std::nullopt;
    return std::string_view(p);
  };
  return prepare_auto_playlist(view(game_root), view(cache_root));
}

}  // namespace tessel3
