// Game inspection: whether a folder holds a game of the engine family, which
// one, and what the host needs to know before it creates an instance. Reads
// the identification files, the configuration file, page 0 of the scenario
// and the word-list header, and probes for music; writes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/config.h"
#include "core/dri.h"
#include "core/file_read.h"
#include "core/gamefs.h"
#include "core/rune/music_sources.h"
#include "core/scenario.h"
#include "core/vorn/save_slot.h"
#include "core/vorn/tarlow_vesk.h"
#include "core/vorn/vorn.h"
#include "host/runtime/create.h"
#include "host/runtime/inspect.h"
#include "host/runtime/json_writer.h"
#include "host/runtime/runtime.h"
#include "host/runtime/runtime_log.h"

namespace tessel3 {

namespace {

// Disk files are tried in this order, and the first one found names the disk. The same list, in
// the same order, serves as the fallback when page 0 of the scenario is loaded.
constexpr const char* kDiskCandidates[] = {"ADISK.DAT", "GDISK.DAT", "AGAME.DAT", "ADISK.PAT"};
// The presence of any one of these files decides how a disk file with an implausible header is
// reported: with none present the folder is simply not a game (0); with one present it is an
// error.
constexpr const char* kCompanionFiles[] = {"ACG.DAT",  "BDISK.DAT", "AG00.DAT",   "GG00.DAT",
                                           "AMAP.DAT", "AMUS.DAT",  "tessel3.ini"};
constexpr const char* kDefaultTitle = "KorlaDyne Tessel 3";

// An override of the C interface: NULL, "" and "automatic" in any ASCII case
// mean not given.
std::optional<std::string> override_text(const char* text) {
  std::string s = utf8_from_c_lossy(text);
  if (s.empty() || is_automatic_override(s)) return std::nullopt;
  return s;
}

// The game folder's last path component when it is an ordinary name in
// valid UTF-8.
// Size and first four bytes of the disk file. Only the two sector words at
// the start and the length matter, so the file is not read whole.
struct DiskHead {
  uint64_t size = 0;
  uint8_t head[4] = {0, 0, 0, 0};
};

// Opens without following a symbolic link and without blocking, and retries the open on EINTR.
// fstat then rejects anything that is not a regular file. Every error carries the OS message text.
std::expected<DiskHead, std::string> read_disk_head(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  FdGuard guard(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  DiskHead out;
  out.size = uint64_t(st.st_size);
  size_t got = 0;
  // read may return fewer bytes than asked, so the loop continues until four bytes are in. An end
  // of file stops it early and leaves the rest of `head` zero.
  while (got < sizeof out.head) {
    const ssize_t r = ::read(fd, out.head + got, sizeof out.head - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(os_error_text(errno));
    if (r == 0) break;
    got += size_t(r);
  }
  return out;
}

// The sector-archive header: whole sectors, a non-zero first link sector and
// a second beyond it that still lies inside the file.
bool disk_header_plausible(const DiskHead& d) {
  // Worked example: size 1024 with head bytes 02 00 04 00 gives a = 2 and b = 4, and (4-1)*256 =
  // 768 < 1024, so the header passes. With b = 5 the product is 1024, which is not below the size,
  // so it fails.
  if (d.size < 512 || d.size % 256 != 0) return false;
  const uint32_t a = uint32_t(d.head[0] | (d.head[1] << 8));
  const uint32_t b = uint32_t(d.head[2] | (d.head[3] << 8));
  return a != 0 && b > a && uint64_t(b - 1) * 256 < d.size;
}

std::string choose_title(const GameIdentity& identity, const GameConfig& options, const std::string& game_root,
                         bool& from_metadata) {
  // `from_metadata` starts out true and is set to false only when none of the identity-title
  // branches returns.
  const bool configured = options.title && !options.title->empty();
  const uint8_t game = identity.game;
  from_metadata = true;
  // For games 0, 1, 25 and 43 the identity title is used only when the configuration also has a
  // non-empty title. Otherwise these games fall through to the general order below.
  if (game == 0 || game == 1 || game == 25 || game == 43) {
    if (identity.title && configured) return *identity.title;
  } else if (identity.title) {
    if (game != 29) return *identity.title;
    // The folder name tells the parts of this game apart.
    const std::string text = *identity.title + " " + folder_title(game_root).value_or("");
    return std::string(trim_unicode_space(text));
  }
  from_metadata = false;
  // Fallback order: the configured title, then the folder name, then the identity title, then the
  // built-in default.
  if (configured) return *options.title;
  if (auto name = folder_title(game_root)) return *name;
  if (identity.title) return *identity.title;
  return kDefaultTitle;
}

// -1 with the message as the thread's last error.
int32_t fail(const std::string& message) {
  set_last_error(message);
  return -1;
}

}  // namespace

int32_t runtime_inspect_game(const char* game_root_c, const char* game_id_c, const char* encoding_c, char* out,
                             size_t capacity) {
  // A NULL or empty root is an error (-1). A root that cannot be inspected or is not a folder
  // returns 0 instead, which means the folder holds no game.
  if (game_root_c == nullptr || *game_root_c == '\0') return fail("game_root is NULL");
  // The folder is used byte for byte, so that names outside UTF-8 still work.
  const std::string game_root(game_root_c);
  const std::optional<std::string> id_override = override_text(game_id_c);
  const std::optional<std::string> encoding_override = override_text(encoding_c);

  struct stat st;
  // lstat does not follow links, so a symbolic link to a folder counts as not a directory and
  // yields 0.
  if (::lstat(game_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;

  std::optional<std::string> disk_path;
  const char* disk_name = nullptr;
  for (const char* name : kDiskCandidates) {
    if ((disk_path = find_file_ci(game_root, name))) {
      disk_name = name;
      break;
    }
  }
  if (!disk_path) return 0;
  bool companions = false;
  // The short-circuit `||` stops further lookups once one companion file is found.
  for (const char* name : kCompanionFiles) companions = companions || find_file_ci(game_root, name).has_value();

  const auto head = read_disk_head(*disk_path);
  // A disk file that exists but cannot be read is reported as an error, not as "no game".
  if (!head) return fail("Cannot read " + *disk_path + ": " + head.error());
  if (!disk_header_plausible(*head)) {
    if (!companions) return 0;
    return fail(std::string("Corrupt or truncated DRI scenario archive: ") + disk_name);
  }

  GameConfig options = config_default();
  // The expected value is true when the configuration file holds a playlist. The configuration
  // warnings are copied before any override is applied.
  const auto ini = read_tessel3_ini(game_root, std::nullopt, options);
  if (!ini) return fail(ini.error());
  const bool has_playlist_in_ini = *ini;
  const std::vector<std::string> ini_warnings = options.warnings;

  if (id_override) {
    options.game = *id_override;
    // An overridden game id also resets the language to unset.
    options.language = kLanguageUnset;
  }
  if (encoding_override) options.encoding = *encoding_override;

  std::unique_ptr<GameFs> fs = gamefs_new(game_root);
  const auto detected = detect_game_files(options, *fs, game_root);
  if (!detected) return fail(detected.error());
  const GameIdentity& identity = *detected;

  // Page 0 of the scenario, from the game's own archive or the first
  // candidate that has entries.
  const std::string first_name = scenario_disk_for_game(identity.game);
  Scenario scenario;
  std::string scenario_file = first_name;
  scenario_open(scenario, *fs, first_name);
  // The result of scenario_open is not checked; an empty link map is the only test. The fallback
  // loop may open the first candidate name a second time.
  if (scenario.archive.link_map.empty()) {
    for (const char* name : kDiskCandidates) {
      scenario_open(scenario, *fs, name);
      if (!scenario.archive.link_map.empty()) {
        scenario_file = name;
        break;
      }
    }
  }
  // With no archive found, a default PageLoad has null bytes. The failure message then names
  // `first_name` even when other candidates were tried.
  const PageLoad page0 = scenario.archive.link_map.empty() ? PageLoad{} : scenario_load_page(scenario, *fs, 0);
  if (page0.bytes == nullptr || page0.bytes->empty()) {
    return fail("Scenario page 0 could not be loaded from " + first_name);
  }

  // The word list is GG00.DAT for game 18 or when the scenario came from GDISK.DAT, and AG00.DAT
  // otherwise. A missing word-list file is not an error; only a file that is present with an
  // unreadable body or a bad header fails.
  const std::string word_list = identity.game == 18 || scenario_file == "GDISK.DAT" ? "GG00.DAT" : "AG00.DAT";
  if (const int fd = gamefs_open(*fs, word_list, false); fd >= 0) {
    FdGuard guard(fd);
    auto bytes = read_word_list_file(fd, word_list);
    if (!bytes) return fail(bytes.error().message);
    if (!word_list_header_valid(word_list_first_line(*bytes))) return fail(word_list + ": invalid header");
  }

  bool title_from_metadata = false;
  const std::string title = choose_title(identity, options, game_root, title_from_metadata);

  const ParsedEncodingName encoding = parse_encoding_name(identity.encoding);
  std::vector<std::string> warnings = ini_warnings;
  if (encoding.warning) warnings.push_back(*encoding.warning);

  std::optional<std::string> crc_a, crc_b, crc_detail;
  // For an unknown CRC, the detail text reads "<scenario file>=<crc_a>". ", BDISK.DAT=<crc_b>" is
  // added only when crc_b is non-zero, and the same text also goes into the warnings.
  if (identity.unknown_crc != 0) {
    crc_a = crc_hex(identity.crc_a);
    crc_b = crc_hex(identity.crc_b);
    crc_detail = scenario_file + "=" + *crc_a;
    if (identity.crc_b != 0) *crc_detail += ", BDISK.DAT=" + *crc_b;
    warnings.push_back("Unrecognized scenario CRC32 (" + *crc_detail + ")");
  }

  const bool has_tarlow_com = find_file_ci(game_root, "TARLOW.COM").has_value();
  const bool has_midi_mda =
      find_file_ci(game_root, "AMUS.MDA").has_value() || !mda_load(identity.game, fs->asset_dir, 1).empty();

  std::string music_format = "none";
  // AMUS.DAT takes precedence over N88 .MUS files. Its archive is opened through a second GameFs
  // of its own.
  if (find_file_ci(game_root, "AMUS.DAT")) {
    std::unique_ptr<GameFs> music_fs = gamefs_new(game_root);
    music_format = open_music_archive(*music_fs).early ? "AMUS.DAT (early RUNE, 1990-91)" : "AMUS.DAT (RUNE)";
  } else if (has_n88_music(n88_music_file_names(), game_root)) {
    music_format = "N88-BASIC PLAY (.MUS)";
  }
  const bool has_cd_tracks = has_playlist_in_ini || scan_bgm_sources(game_root);
  const std::vector<std::string> identity_paths = list_identity_files(game_root);

  const InitialFrame frame = initial_frame_for_game(identity.game);
  // Game 68 selects the Tarlow Vesk save size and turns off `supports_global_save`, even on
  // generation 3.
  const bool tarlow_vesk = identity.game == 68;

  JsonWriter w;
  write_json_entry(w, "title", title);
  write_json_entry(w, "title_from_metadata", title_from_metadata);
  write_json_entry(w, "game_id", identity.id.value_or("unknown"));
  write_json_tes_ver(w, identity.generation);
  write_json_entry(w, "scenario_file", scenario_file);
  write_json_entry(w, "encoding", encoding_display_name(encoding.encoding));
  write_json_entry(w, "language", identity.language == kLanguageEnglish ? "en" : "ja");
  write_json_entry(w, "width", frame.width);
  write_json_entry(w, "height", frame.height);
  write_json_entry(w, "logical_width", frame.logical_width);
  // The logical height and the window height both come from `frame.height`, and the window width
  // comes from the logical width.
  write_json_entry(w, "logical_height", frame.height);
  write_json_entry(w, "window_width", frame.logical_width);
  write_json_entry(w, "window_height", frame.height);
  write_json_entry(w, "save_slot_bytes", uint64_t(tarlow_vesk ? kTarlowSaveSize : kSaveSlotSize));
  write_json_entry(w, "supports_global_save", identity.generation == 3 && !tarlow_vesk);
  write_json_entry(w, "has_cd_tracks", has_cd_tracks);
  write_json_entry(w, "has_playlist_in_ini", has_playlist_in_ini);
  write_json_entry(w, "has_midi_mda", has_midi_mda);
  write_json_entry(w, "music_format", music_format);
  write_json_entry(w, "has_tarlow_com", has_tarlow_com);
  write_json_entry(w, "unknown_crc_a", crc_a);
  write_json_entry(w, "unknown_crc_b", crc_b);
  write_json_entry(w, "unknown_crc_warning", crc_detail);
  write_json_entry(w, "ini_warnings", ini_warnings);
  write_json_entry(w, "warnings", warnings);
  write_json_entry(w, "identity_paths", identity_paths);
  return copy_to_c_buffer(out, capacity, w.take());
}

}  // namespace tessel3
