/*
 * Reads the playlist file of the CD music device and splits it into entries. playlist_read looks
 * for the name in the game folder and then as written. It reads the file through read_small_file
 * under kMaxPlaylistBytes and takes its folder from parent_dir. It then passes the text to
 * playlist_parse, which turns each line into a UTF-8 entry with forward slashes, or an empty slot
 * for an empty line.
 */
#include "core/rune/playlist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/encoding.h"
#include "core/gamefs.h"

namespace tessel3 {

namespace {

std::string slashes(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch == '\\') ch = '/';
  return out;
}

bool exists(const std::string& path) {
  std::error_code ec;
  // Errors from the filesystem count as "does not exist" because the error code is swallowed.
  return !path.empty() && std::filesystem::exists(path, ec);
}

// The whole file when it is a regular file of at most kMaxPlaylistBytes.
std::optional<std::string> read_small_file(const std::string& path) {
  if (path.empty()) return std::nullopt;
  int fd;
  do {
    // O_NONBLOCK keeps an open of a FIFO or device from hanging before fstat can refuse it, and an
    // open interrupted by a signal is retried.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  // The guard closes the descriptor on every return path below.
  FdGuard guard(fd);
  struct stat st;
  // The size is checked up front so that an oversized regular file is refused without reading it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxPlaylistBytes)
    return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (r == 0) break;
    text.append(buf, size_t(r));
    // A file that grows while it is read is held to the same limit.
    if (text.size() > kMaxPlaylistBytes) return std::nullopt;
  }
  return text;
}

// The parent folder of a path as text: "" for a bare file name, nothing for
// a path without a parent (empty, or the root) or one that is not UTF-8.
std::optional<std::string> parent_dir(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  // For example, "a/b//c" gives "a/b", "/c" gives "/", "c" gives "", and "a/b/" first loses its
  // slash and gives "a".
  const size_t slash = path.rfind('/');
  std::string_view parent;
  if (slash == std::string_view::npos) {
    parent = "";
  } else {
    parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) parent = "/";
  }
  if (!is_valid_utf8(parent)) return std::nullopt;
  return std::string(parent);
}

std::string lossy_utf8(std::string_view bytes) {
  // Valid text is returned unchanged. Otherwise it is decoded and encoded again, so each invalid
  // byte sequence becomes a replacement character.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (char32_t c : converter_decode(TextEncoding::Utf8, as_bytes(bytes))) append_utf8(out, uint32_t(c));
  return out;
}

}  // namespace

std::vector<std::optional<std::string>> playlist_parse(std::string_view text) {
  std::vector<std::optional<std::string>> entries;
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(at, end - at);
    if (size_t cr = line.find('\r'); cr != std::string_view::npos) line = line.substr(0, cr);
    if (line.empty()) {
      entries.emplace_back(std::nullopt);
    } else {
      entries.emplace_back(slashes(lossy_utf8(line)));
    }
    // Stepping past the LF means that text ending in LF stops there. For example, "a\n\nb" gives
    // "a", an empty slot, then "b".
    at = end + 1;
  }
  return entries;
}

std::optional<Playlist> playlist_read(GameFs& fs, std::string_view name) {
  const std::string wanted = slashes(name);
  std::string path = gamefs_resolve_in_root(fs, wanted);
  // The path as written is used only when the game-folder path does not exist. Otherwise the
  // game-folder path is kept even when nothing is there, so the read fails on it.
  if (!exists(path) && exists(wanted)) path = wanted;
  const std::optional<std::string> text = read_small_file(path);
  if (!text) {
    const std::string line = "WARNING: Cannot open " + std::string(name) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return std::nullopt;
  }
  Playlist list;
  // The folder comes from the path actually read, not from the name as given.
  list.dir = parent_dir(path);
  list.entries = playlist_parse(*text);
  return list;
}

}  // namespace tessel3
