// Instance creation from the host's record.
#include "host/runtime/create.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <qvtessel3.h>

#include "core/encoding.h"
#include "core/file_read.h"

namespace tessel3 {

namespace {

// Creates a folder and its missing parents, mode 0777 before the umask.
// The folder itself is tried first and a parent only when it is missing, so
// the error is the one of the deepest level that failed (a file on the way
// gives "Not a directory").
std::expected<void, int> create_dir_all(const std::string& path, int depth = 0) {
  if (path.empty() || path == "/") return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT && depth < 4096) {
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? std::string() : parent.substr(0, slash == 0 ? 1 : slash);
    if (auto up = create_dir_all(parent, depth + 1); !up) return up;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    err = errno;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(err);
}

std::expected<std::string, int> canonicalize(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::unexpected(errno);
  return std::string(buf);
}

// A text of the record: the bytes as given (paths stay byte-exact, so a
// folder with a name that is not UTF-8 keeps working).
std::string raw_text(const char* p) { return p ? std::string(p) : std::string(); }

// The last component of the game folder as written, when it is an ordinary
// name in valid UTF-8.
// A "." component names nothing of its own and is passed over; a final ".."
// is no name.
}  // namespace

const char* encoding_display_name(TextEncoding e) {
  switch (e) {
    case TextEncoding::ShiftJis: return "Shift_JIS";
    case TextEncoding::Utf8: return "UTF-8";
    case TextEncoding::Cp949: return "CP949";
    case TextEncoding::Cp1251: return "CP1251";
    case TextEncoding::Gbk: return "GBK";
    case TextEncoding::Big5: return "Big5";
  }
  return "Shift_JIS";
}


bool is_automatic_override(std::string_view s) { return s.size() == 9 && ascii_lower(s) == "automatic"; }


// The last component of the game folder as written, when it is an ordinary
// name in valid UTF-8.
// A "." component names nothing of its own and is passed over; a final ".."
// is no name.
std::optional<std::string> folder_title(const std::string& game_root) {
  auto comps = split_slash(game_root);
  std::erase(comps, ".");
  if (comps.empty()) return std::nullopt;
  const std::string& last = comps.back();
  if (last == ".." || !is_valid_utf8(last)) return std::nullopt;
  return last;
}


std::string crc_hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}


bool path_is_within(const std::string& path, const std::string& root) {
  const auto pc = split_slash(path);
  const auto rc = split_slash(root);
  if (rc.size() > pc.size()) return false;
  for (size_t i = 0; i < rc.size(); ++i)
    if (pc[i] != rc[i]) return false;
  return true;
}

RuntimeHandle runtime_create(const QVTessel3Config* record, RuntimeLogCallback callback, void* user,
                             RuntimeDeps deps) {
  if (!record) {
    set_last_error("QVTessel3Config pointer is NULL");
    return nullptr;
  }
  auto log = std::make_shared<RuntimeLog>(callback, user);
  auto fail = [&](const std::string& message) -> RuntimeHandle {
    log->log(3, message);
    set_last_error(message);
    return nullptr;
  };

  const std::string game_root = raw_text(record->game_root);
  const std::string save_root = raw_text(record->save_root);
  const std::string cache_root = raw_text(record->cache_root);
  // The save folder option gives a trailing "@" a meaning of its own, which
  // must not apply to the host's folder: every use goes without it.
  const std::string save_dir = save_root_without_at(save_root);
  if (game_root.empty()) return fail("game_root is required");
  if (save_dir.empty()) return fail("save_root is required");
  if (cache_root.empty()) return fail("cache_root is required");

  struct stat st;
  if (::lstat(game_root.c_str(), &st) != 0) return fail("Cannot access game_root: " + os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("game_root must be a real directory");

  // Judged before anything is created, so that a save root inside the game
  // folder leaves nothing behind there; judged again on the real folders.
  auto game_canon = canonicalize(game_root);
  if (!game_canon) return fail("Cannot canonicalize game_root: " + os_error_text(game_canon.error()));
  const auto save_planned = canonical_prospective_path(save_dir);
  if (!save_planned) return fail("Cannot create save_root: " + os_error_text(ELOOP));
  if (paths_overlap(*game_canon, *save_planned)) return fail(kDisjointRootsMessage);
  const auto cache_planned = canonical_prospective_path(cache_root);
  if (!cache_planned) return fail("Cannot create cache_root: " + os_error_text(ELOOP));
  // A cache folder in the game folder is neither created nor written.
  bool cache_usable = !path_is_within(*cache_planned, *game_canon);

  // The planned canonical paths are created, not the text as written: a
  // ".." after a missing folder then creates no folder on the way.
  if (auto made = create_dir_all(*save_planned); !made)
    return fail("Cannot create save_root: " + os_error_text(made.error()));
  if (cache_usable) {
    if (auto made = create_dir_all(*cache_planned); !made)
      return fail("Cannot create cache_root: " + os_error_text(made.error()));
  }

  game_canon = canonicalize(game_root);
  if (!game_canon) return fail("Cannot canonicalize game_root: " + os_error_text(game_canon.error()));
  const auto save_canon = canonicalize(save_dir);
  if (!save_canon) return fail("Cannot canonicalize save_root: " + os_error_text(save_canon.error()));
  if (paths_overlap(*game_canon, *save_canon)) return fail(kDisjointRootsMessage);
  // A run killed during a save leaves its temporary file behind; the save
  // itself is whole, so the leftovers of processes that are gone are removed.
  remove_stale_temporary_files(*save_canon);
  std::optional<std::string> cache;
  if (cache_usable) {
    const auto cache_canon = canonicalize(cache_root);
    cache_usable = cache_canon && !path_is_within(*cache_canon, *game_canon);
    if (cache_usable) cache = cache_root;
  }
  if (!cache_usable) log->log(1, kCacheInsideGameMessage);

  GameConfig options = config_default();
  auto ini = read_tessel3_ini(game_root, cache, options);
  if (!ini) return fail(ini.error());
  const std::optional<std::string> ini_font_file = options.fontfile;

  const std::string game_id = utf8_from_c_lossy(record->game_id);
  if (!game_id.empty() && !is_automatic_override(game_id)) {
    options.game = game_id;
    options.language = kLanguageUnset;
  }
  const std::string encoding = utf8_from_c_lossy(record->encoding);
  if (!encoding.empty() && !is_automatic_override(encoding)) options.encoding = encoding;

  if (std::string s = raw_text(record->font_file); !s.empty()) options.fontfile = s;
  if (std::string s = raw_text(record->playlist_path); !s.empty()) options.playlist = s;
  if (std::string s = raw_text(record->censor_path); !s.empty()) options.censor = s;
  if (std::string s = utf8_from_c_lossy(record->texthook_suppressions); !s.empty())
    options.texthook_suppress = s;

  if (record->scanline == 0) options.scanline = false;
  else if (record->scanline > 0) options.scanline = true;
  if (record->antialias == 0) options.noantialias = true;
  else if (record->antialias > 0) options.noantialias = false;
  if (record->bgm_device == 1) options.fm = false;
  else if (record->bgm_device == 0) options.fm = true;
  if (record->texthook_mode < 3) options.texthook = uint8_t(record->texthook_mode);
  if (record->trace > 0) options.trace = true;

  options.savedir = save_dir;
  for (const std::string& w : options.warnings) log->log(1, w);

  auto fs = gamefs_new(game_root);
  auto identity = detect_game_files(options, *fs, game_root);
  if (!identity) return fail(identity.error());
  if (identity->unknown_crc)
    log->log(1, "Unrecognized game CRC32 (ADISK.DAT=" + crc_hex(identity->crc_a) + ", BDISK.DAT=" +
                    crc_hex(identity->crc_b) + ")");

  RuntimeConfig config;
  config.sample_rate = record->sample_rate < 1 ? 44100u : uint32_t(std::clamp(record->sample_rate, 8000, 192000));
  config.game_id = identity->id && !identity->id->empty() ? *identity->id : "unknown";
  if (identity->title && !identity->title->empty()) config.title = *identity->title;
  else config.title = folder_title(game_root).value_or("Tessel 3");
  const ParsedEncodingName parsed = parse_encoding_name(identity->encoding);
  if (parsed.warning) log->log(2, *parsed.warning);
  config.encoding_name = encoding_display_name(parsed.encoding);
  if (std::string s = raw_text(record->soundfont_path); !s.empty()) config.soundfont_path = s;
  config.skip_unread = record->skip_unread != 0;
  config.bgm_device = record->bgm_device;
  config.save_root = save_root;
  config.ini_font_file = ini_font_file;
  config.engine = std::move(options);
  config.identity = std::move(*identity);
  return runtime_new(std::move(config), std::move(log), std::move(deps));
}

}  // namespace tessel3
