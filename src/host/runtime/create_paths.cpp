// Folder checks, the configuration file and path safety for instance
// creation and game inspection.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/encoding.h"
#include "core/file_read.h"
#include "core/output_file.h"
#include "host/runtime/create.h"

namespace tessel3 {

namespace {

std::string join_components(const std::vector<std::string>& comps) {
  if (comps.empty()) return "/";
  std::string out;
  for (const auto& c : comps) {
    out.push_back('/');
    out += c;
  }
  return out;
}

// Component-wise: `inner` equals `outer` or lies inside it.
bool components_start_with(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
  if (outer.size() > inner.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i)
    if (inner[i] != outer[i]) return false;
  return true;
}

std::optional<std::string> prospective(const std::string& path, int& links_left) {
  std::vector<std::string> out;
  if (path.empty() || path[0] != '/') {
    auto here = real_path(".");
    if (!here) return std::nullopt;
    out = split_slash(*here);
  }
  for (const std::string& comp : split_slash(path)) {
    if (comp == ".") continue;
    if (comp == "..") {
      // `out` is canonical where it exists and will be created as plain
      // folders where it does not, so its lexical parent is the real one.
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(comp);
    const std::string cand = join_components(out);
    struct stat st;
    if (::lstat(cand.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (--links_left < 0) return std::nullopt;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(cand.c_str(), target.data(), target.size());
    if (n <= 0 || size_t(n) >= target.size()) return std::nullopt;
    target.resize(size_t(n));
    out.pop_back();
    // A link (dangling or not) leads where its target leads.
    auto resolved = prospective(target[0] == '/' ? target : join_path(join_components(out), target), links_left);
    if (!resolved) return std::nullopt;
    out = split_slash(*resolved);
  }
  return join_components(out);
}

}  // namespace

std::string save_root_without_at(std::string_view save_root) {
  while (!save_root.empty() && save_root.back() == '@') save_root.remove_suffix(1);
  return std::string(save_root);
}

std::optional<std::string> canonical_prospective_path(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  int links_left = 40;
  return prospective(path, links_left);
}

bool paths_overlap(const std::string& a, const std::string& b) {
  const auto ac = split_slash(a);
  const auto bc = split_slash(b);
  return components_start_with(ac, bc) || components_start_with(bc, ac);
}

std::expected<void, std::string> check_roots_disjoint(const std::string& game_root, const std::string& save_root) {
  const auto g = canonical_prospective_path(game_root);
  const auto s = canonical_prospective_path(save_root);
  if (!g || !s || paths_overlap(*g, *s)) return std::unexpected(std::string(kDisjointRootsMessage));
  return {};
}

std::optional<std::string> find_file_ci(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  const std::string want = ascii_lower(name);
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (!is_valid_utf8(entry) || ascii_lower(entry) != want) continue;
    const std::string full = join_path(dir, entry);
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(full.c_str(), &st) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type != DT_REG) continue;
    found = full;
    break;
  }
  ::closedir(d);
  return found;
}

bool is_safe_game_path(const std::string& game_root, std::string_view path) {
  if (path.empty()) return true;
  std::string p(path);
  for (char& ch : p)
    if (ch == '\\') ch = '/';
  if (p[0] == '/' || p.find('\0') != std::string::npos) return false;
  std::string joined = game_root;
  for (const std::string& comp : split_slash(p)) {
    if (comp == "..") return false;
    if (comp != ".") joined = join_path(joined, comp);
  }
  // Judged on what exists: the deepest existing ancestor decides, and a
  // dangling link on the way (which a later write would follow) is unsafe.
  const auto root = canonicalize_partial_path(game_root);
  const auto full = canonicalize_partial_path(joined);
  if (!root || !full) return false;
  return components_start_with(split_slash(*full), split_slash(*root));
}

namespace {

// The lines of a playlist: split at "\n"; a final line without "\n" counts;
// trailing "\r" characters are removed.
std::vector<std::string> playlist_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view line = text.substr(i, j - i);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    i = j + 1;
  }
  return lines;
}

// Reads a file that the game file system resolved (it may be a link that
// stays inside the game folder): the link is resolved first, then the target
// is opened without following links.
std::expected<std::vector<uint8_t>, std::string> read_resolved_bounded(const std::string& path, size_t limit) {
  auto real = real_path(path);
  if (!real) return std::unexpected(os_error_text(errno));
  return read_regular_file_bounded(*real, limit);
}

bool clean_playlist(const std::string& game_root, const std::optional<std::string>& cache_root,
                    GameConfig& options) {
  const std::string& written = *options.playlist;
  if (!is_safe_game_path(game_root, written)) {
    options.warnings.push_back(std::string("Ignored unsafe playlist path in ") + kConfigFileName + ": " + written);
    options.playlist.reset();
    return false;
  }
  const std::string root = real_path(game_root).value_or(game_root);
  auto fs = gamefs_new(root);
  const std::string resolved = gamefs_resolve_in_root(*fs, written);
  if (resolved.empty()) return true;
  auto bytes = read_resolved_bounded(resolved, kPlaylistFileLimit);
  if (!bytes) return true;
  const std::string text = decode_to_utf8(TextEncoding::Utf8, ByteSpan(bytes->data(), bytes->size()));

  std::string out;
  bool changed = false;
  for (std::string line : playlist_lines(text)) {
    if (!line.empty()) {
      for (char& ch : line)
        if (ch == '\\') ch = '/';
      if (!is_safe_game_path(game_root, line)) {
        options.warnings.push_back("Ignored unsafe playlist track path outside game_root: " + line);
        changed = true;
      } else {
        out += gamefs_resolve_in_root(*fs, line);
      }
    }
    out.push_back('\n');
  }
  if (!changed) return true;
  if (!cache_root) {
    options.playlist.reset();
    return false;
  }
  // Written whole under a temporary name and renamed, so that a concurrent
  // creation for the same cache folder never reads a half-written copy.
  OutputFile file{join_path(*cache_root, kCleanedPlaylistName), std::vector<uint8_t>(out.begin(), out.end())};
  if (!write_file_atomic(file)) {
    options.playlist.reset();
    return false;
  }
  options.playlist = file.path;
  return true;
}

void drop_if_unsafe(const std::string& game_root, std::optional<std::string>& option, const char* what,
                    GameConfig& options) {
  if (!option || is_safe_game_path(game_root, *option)) return;
  options.warnings.push_back(std::string("Ignored unsafe ") + what + " path in " + kConfigFileName + ": " + *option);
  option.reset();
}

}  // namespace

std::expected<bool, std::string> read_tessel3_ini(const std::string& game_root,
                                                  const std::optional<std::string>& cache_root,
                                                  GameConfig& options) {
  options.game_dir = game_root;
  if (auto path = find_file_ci(game_root, kConfigFileName)) {
    // An unreadable or oversized file is treated like a missing one.
    if (auto bytes = read_regular_file_bounded(*path, kIniFileLimit)) {
      auto parsed = config_parse_ini(
          options, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (!parsed) return std::unexpected(parsed.error());
    }
  }
  options.savedir.reset();
  options.debugger = 0;

  bool playlist = false;
  if (options.playlist) playlist = clean_playlist(game_root, cache_root, options);
  drop_if_unsafe(game_root, options.fontfile, "fontfile", options);
  drop_if_unsafe(game_root, options.censor, "censor", options);
  return playlist;
}

}  // namespace tessel3
