/*
 * Maps file names supplied by the game onto a game folder and a save folder without letting a name
 * lead outside either one. Names are normalised: backslashes become slashes, and absolute names or
 * ".." are refused. Single names are matched case-insensitively through a per-root cache that maps
 * a lowercased name to a full path and is rebuilt on a miss. Every candidate is canonicalised and
 * tested component by component against the canonical root before it is opened or handed out for
 * writing. gamefs_init and set_save_dir fill the caches that later lookups read, and writing is
 * confined to a save folder outside the game folder. The remaining functions are descriptor
 * helpers for exact, string and little-endian reads.
 */
#include "core/gamefs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/file_read.h"

namespace tessel3 {

// An empty base returns the name unchanged, so the result stays relative. A base that already ends
// in "/" gets no second slash: ("/a/", "B") gives "/a/B".
std::string join_path(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string out = base;
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// realpath resolves every link and needs the whole path to exist. Any failure becomes nullopt, and
// errno is not kept.
std::optional<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// Empty pieces are dropped, so "a//b/" gives {"a","b"}. Unlike split_components, "." is kept.
// Setting i to j + 1 past the last piece ends the loop.
std::vector<std::string> split_slash(std::string_view p) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

namespace {

// Also drops ".", so "/x/./y" compares equal to "/x/y". ".." is kept as an ordinary component.
std::vector<std::string> split_components(std::string_view p) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.emplace_back(c);
    i = j + 1;
  }
  return out;
}

// Component-wise prefix test: "/game" contains "/game/x" but not "/gamex".
// On success `rest` receives the remaining components joined with "/".
bool path_has_prefix(const std::string& path, const std::string& root, std::string* rest = nullptr) {
  auto pc = split_components(path);
  auto rc = split_components(root);
  // An absolute path never lies under a relative root, nor the reverse. Because "/" splits into no
  // components, every absolute path lies under the root "/".
  if (path.empty() || root.empty() || (path[0] == '/') != (root[0] == '/')) return false;
  if (rc.size() > pc.size()) return false;
  for (size_t i = 0; i < rc.size(); ++i)
    if (pc[i] != rc[i]) return false;
  if (rest) {
    rest->clear();
    for (size_t i = rc.size(); i < pc.size(); ++i) {
      if (!rest->empty()) rest->push_back('/');
      rest->append(pc[i]);
    }
  }
  return true;
}

// When the root cannot be canonicalised, it is used as written in later comparisons.
std::string canonical_root(const std::string& root) {
  auto c = canonicalize_partial_path(root);
  return c ? *c : root;
}

// stat follows links, so a cached entry whose link target has vanished counts as absent, and the
// caller refreshes the cache.
bool exists_following_links(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// A shared lock lets lookups run side by side. The path is returned by value, so it outlives the
// lock.
std::optional<std::string> cache_lookup(DirCache& cache, const std::string& key) {
  std::shared_lock lock(cache.lock);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return std::nullopt;
  return it->second;
}

// Normalised relative name, or nothing for a name that can never resolve.
std::optional<std::vector<std::string>> normalise(std::string_view name) {
  // For example, "Data\\X.DAT" gives {"Data","X.DAT"} and "./a" gives {"a"}. "", ".", "/x" and
  // "a/../b" give nothing.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string n(name);
  for (char& ch : n)
    if (ch == '\\') ch = '/';
  if (!n.empty() && n[0] == '/') return std::nullopt;
  auto comps = split_components(n);
  for (auto& c : comps)
    if (c == "..") return std::nullopt;
  if (comps.empty()) return std::nullopt;
  return comps;
}

}  // namespace

// Only A to Z change, so bytes of 0x80 and above, as in multibyte names, must match exactly.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch + 0x20);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Lead bytes C0, C1 and F5 to FF are refused, as is a stray continuation byte. C2 as the lowest
// two-byte lead rules out overlong two-byte forms, and the cp checks catch overlong three- and
// four-byte forms, surrogates and values above 10FFFF. For example, E0 80 80 decodes to 0, which
// is below 0x800, so it fails. A sequence cut off at the end also fails.
bool is_valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    uint8_t c = uint8_t(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < size_t(len)) return false;
    for (int k = 1; k < len; ++k) {
      uint8_t cc = uint8_t(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += size_t(len);
  }
  return true;
}

GameFs::GameFs(std::string root) { gamefs_init(*this, std::move(root)); }

// The save folder starts out as the game folder, and set_save_dir can move it later.
void gamefs_init(GameFs& fs, std::string game_root) {
  fs.game_root = std::move(game_root);
  fs.save_root = fs.game_root;
  fs.asset_dir.reset();
  refresh_dir_cache(fs.game_root, fs.game_cache);
  refresh_dir_cache(fs.save_root, fs.save_cache);
}

std::unique_ptr<GameFs> gamefs_new(std::string game_root) {
  return std::make_unique<GameFs>(std::move(game_root));
}

// Strips trailing components until realpath succeeds on an existing ancestor, then adds them back.
// If only "/save" exists, "/save/new/x.dat" becomes realpath("/save") + "/new/x.dat". A relative
// path with no existing ancestor is anchored at the current folder.
std::optional<std::string> canonicalize_partial_path(const std::string& path) {
  std::string cur = path;
  std::vector<std::string> tail;  // innermost last
  auto with_tail = [&](std::string base) {
    for (auto it = tail.rbegin(); it != tail.rend(); ++it) base = join_path(base, *it);
    return base;
  };
  for (;;) {
    if (auto r = real_path(cur)) return with_tail(*r);
    struct stat st;
    // A dangling link is refused, because the name would be created wherever the link points.
    if (::lstat(cur.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::nullopt;  // dangling link
    // Last component must be a normal name.
    std::string trimmed = cur;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    // A "." or ".." that has to be stripped cannot be resolved by text alone, so the path is
    // refused.
    if (last.empty() || last == "." || last == ".." || trimmed == "/") return std::nullopt;
    tail.push_back(last);
    std::string parent;
    if (slash == 0) parent.assign(1, '/');
    else if (slash != std::string::npos) parent = trimmed.substr(0, slash);
    if (parent.empty()) {
      auto here = real_path(".");
      if (!here) return std::nullopt;
      return with_tail(*here);
    }
    cur = parent;
  }
}

// Only the last component is tested for a link. Links among the parent folders are resolved by
// canonicalisation, and the result must lie under root, which callers pass already canonical.
bool path_within_root(const std::string& path, const std::string& root, bool refuse_symlinks) {
  struct stat st;
  std::optional<std::string> resolved;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (refuse_symlinks) return false;
    resolved = real_path(path);
  } else {
    resolved = canonicalize_partial_path(path);
  }
  if (!resolved) return false;
  return path_has_prefix(*resolved, root);
}

// Clears the cache first, so a root that cannot be opened leaves it empty. Names that are not
// valid UTF-8, and entries whose canonical path leaves the root (such as a link pointing outside),
// are not listed. If two names differ only in ASCII case, the one readdir returns last wins.
void refresh_dir_cache(const std::string& root, DirCache& cache) {
  std::unique_lock lock(cache.lock);
  cache.entries.clear();
  std::string croot = canonical_root(root);
  DIR* d = ::opendir(root.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!is_valid_utf8(name)) continue;
    std::string full = join_path(root, name);
    auto canon = canonicalize_partial_path(full);
    if (!canon || !path_has_prefix(*canon, croot)) continue;
    cache.entries[ascii_lower(name)] = full;
  }
  ::closedir(d);
}

// Returns the full path for name under root, or "" when the name is refused or would lead outside
// the root.
std::string gamefs_resolve(const std::string& root, DirCache& cache, std::string_view name,
                           bool refuse_symlinks) {
  auto comps = normalise(name);
  if (!comps) return {};
  std::string croot = canonical_root(root);

  if (comps->size() == 1) {
    const std::string& comp = (*comps)[0];
    // A malformed name can never equal a listed (valid) name, so it skips the
    // cache and is looked for only under its exact bytes.
    bool valid = is_valid_utf8(comp);
    std::string key = ascii_lower(comp);
    if (valid) {
      // The cached spelling is returned, so "adisk.dat" yields root/ADISK.DAT.
      if (auto hit = cache_lookup(cache, key); hit && exists_following_links(*hit))
        return path_within_root(*hit, croot, refuse_symlinks) ? *hit : std::string();
      refresh_dir_cache(root, cache);
      if (auto hit = cache_lookup(cache, key))
        return path_within_root(*hit, croot, refuse_symlinks) ? *hit : std::string();
    }
    // Reached on a cache miss or a malformed name. The result may not exist yet, which lets output
    // paths be built.
    std::string p = join_path(root, comp);
    return path_within_root(p, croot, refuse_symlinks) ? p : std::string();
  }

  // Each folder is listed in turn, and a component with no case-insensitive match is kept as
  // given. Every prefix must stay under the root.
  std::string cur = root;
  for (const auto& comp : *comps) {
    std::string match;
    bool found = false;
    if (DIR* d = ::opendir(cur.c_str())) {
      std::string want = ascii_lower(comp);
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (is_valid_utf8(n) && ascii_lower(n) == want) {
          match = n;
          found = true;
        }
      }
      ::closedir(d);
    }
    cur = join_path(cur, found ? match : comp);
    if (!path_within_root(cur, croot, refuse_symlinks)) return {};
  }
  return cur;
}

// An absolute name is accepted only when it lies under the game root, either as written or once
// its links are resolved. The remainder is then resolved as a relative name: with root "/g",
// "/g/sub/A.DAT" becomes "sub/A.DAT".
std::string gamefs_resolve_in_root(GameFs& fs, std::string_view name) {
  if (name.empty() || name[0] != '/') return gamefs_resolve(fs.game_root, fs.game_cache, name, false);
  if (name.find('\0') != std::string_view::npos) return {};
  std::string rest;
  if (path_has_prefix(std::string(name), fs.game_root, &rest))
    return gamefs_resolve(fs.game_root, fs.game_cache, rest, false);
  auto real = real_path(std::string(name));
  if (!real) return {};
  if (path_has_prefix(*real, canonical_root(fs.game_root), &rest))
    return gamefs_resolve(fs.game_root, fs.game_cache, rest, false);
  return {};
}

// Returns a descriptor that the caller must close, or -1.
int gamefs_open(GameFs& fs, std::string_view name, bool in_save_root) {
  std::string p = in_save_root ? gamefs_resolve(fs.save_root, fs.save_cache, name, false)
                               : gamefs_resolve_in_root(fs, name);
  if (p.empty()) return -1;
  // Game and save data are files. Opening without blocking and refusing
  // pipes, devices and sockets keeps such an entry in a folder from stalling
  // the engine or feeding it endless bytes. (A folder opens as before; its
  // reads simply fail.)
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::expected<std::vector<uint8_t>, std::string> gamefs_read_file(GameFs& fs, std::string_view name,
                                                                 bool in_save_root, size_t limit) {
  int fd = gamefs_open(fs, name, in_save_root);
  // Every failure to open gives this one message.
  if (fd < 0) return std::unexpected("file not found: " + std::string(name));
  FdGuard guard(fd);
  return read_fd_bounded(fd, limit, std::string(name));
}

std::optional<OutputFile> resolve_output_path(GameFs& fs, std::string_view name, bool in_save_root) {
  // Only the save folder is ever written, and only when it lies outside the
  // game folder: the game data stays read-only whatever the configuration says.
  if (!in_save_root) return std::nullopt;
  std::string cgame = canonical_root(fs.game_root);
  std::string csave = canonical_root(fs.save_root);
  // The save folder is refused when it lies within the game folder.
  if (path_has_prefix(csave, cgame)) return std::nullopt;

  // A false result from make_directories refuses the write.
  if (!make_directories(fs.save_root)) return std::nullopt;
  // Passing true refuses a link as the last component at every step of the resolution.
  std::string p = gamefs_resolve(fs.save_root, fs.save_cache, name, true);
  if (p.empty()) return std::nullopt;
  // A save folder that contains the game folder must not lead back into it
  // through a name with several components; checked before any folder is made.
  if (auto cp = canonicalize_partial_path(p); !cp || path_has_prefix(*cp, cgame)) return std::nullopt;
  size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (!make_directories(p.substr(0, slash))) return std::nullopt;
  }
  // The cache lists the root's own entries, so only a one-component name is
  // remembered there.
  auto comps = normalise(name);
  if (comps && comps->size() == 1) {
    std::string last = p.substr(slash == std::string::npos ? 0 : slash + 1);
    if (!last.empty() && last != "." && last != ".." && is_valid_utf8(last)) {
      std::unique_lock lock(fs.save_cache.lock);
      // Recording the name lets later reads find the new file without a cache refresh.
      fs.save_cache.entries[ascii_lower(last)] = p;
    }
  }
  OutputFile out;
  out.path = p;
  return out;
}

// A trailing "@" is replaced by the game id, so "/saves/@" with "qex" becomes "/saves/qex".
// Without an id, only the "@" is dropped. An empty savedir leaves the save folder unchanged.
void set_save_dir(GameFs& fs, std::string_view savedir, std::optional<std::string_view> game_id) {
  if (savedir.empty()) return;
  std::string dir(savedir);
  if (dir.back() == '@') {
    dir.pop_back();
    if (game_id) {
      dir.append(*game_id);
      // Only an absolute folder is created here: a relative one would lie
      // under the game folder, which is never written.
      if (!dir.empty() && dir[0] == '/') make_directories(dir);
    }
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Joined as a path: an empty game root leaves a relative folder relative.
  fs.save_root = (!dir.empty() && dir[0] == '/') ? dir : join_path(fs.game_root, dir);
  refresh_dir_cache(fs.save_root, fs.save_cache);
}

// Closes only a valid descriptor, so a guard holding -1 does nothing.
FdGuard::~FdGuard() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {
// One byte; 1 read, 0 end of file, -1 error.
int read_one(int fd, uint8_t& b) {
  for (;;) {
    ssize_t r = ::read(fd, &b, 1);
    if (r == 1) return 1;
    if (r == 0) return 0;
    if (errno == EINTR) continue;
    return -1;
  }
}
}  // namespace

// Fails on an error or on end of file before n bytes. Bytes already read stay in the buffer, and
// an n of 0 succeeds.
bool read_exact(int fd, uint8_t* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buffer + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    got += size_t(r);
  }
  return true;
}

// Reads a fixed-width field and cuts it at the first NUL, so "AB\0C" read with n = 4 gives "AB". A
// short read gives "".
std::string read_bytes(int fd, size_t n) {
  std::vector<uint8_t> buf(n, 0);
  if (!read_exact(fd, buf.data(), n)) return {};
  size_t len = 0;
  while (len < n && buf[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(buf.data()), len);
}

// The first byte read is the low byte, and any byte that is missing counts as 0xFF. At end of file
// the result is 0xFFFF, and a single 0x12 before the end gives 0xFF12.
uint16_t read_u16_le(int fd) {
  uint16_t v = 0;
  for (int i = 0; i < 2; ++i) {
    uint8_t b;
    if (read_one(fd, b) != 1) b = 0xFF;
    v |= uint16_t(b) << (8 * i);
  }
  return v;
}

uint32_t read_u32_le(int fd) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (read_one(fd, b) != 1) b = 0xFF;
    v |= uint32_t(b) << (8 * i);
  }
  return v;
}

// Fails on a negative offset, and succeeds only when lseek lands exactly on the offset.
bool seek_fd(int fd, int64_t offset) {
  if (offset < 0) return false;
  return ::lseek(fd, off_t(offset), SEEK_SET) == off_t(offset);
}

}  // namespace tessel3
