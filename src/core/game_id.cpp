/*
 * Identifies which game a folder holds by checksumming the first 256 bytes of its main disk file
 * and of BDISK.DAT and looking both up in a fixed table of releases. identify_game first checks
 * any configured id, then tries the main disk names in order until one gives a nonzero checksum.
 * It hands the id row and both checksums to settle_row, which weighs the checksum match against
 * the configured id and then switches to a requested language. The settled row fills the identity,
 * and a configured title and encoding are laid over it. choose_game_row runs the same settling on
 * checksums it is given and returns the row's position instead.
 */
#include "core/game_id.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace tessel3 {

namespace {

// Short aliases that keep the language column of each table row narrow.
constexpr uint8_t J = kLanguageJapanese;
constexpr uint8_t E = kLanguageEnglish;

// Several ids appear on more than one row: releases whose disk files differ.
// A zero crc_a is never matched by checksum (generic rows, id-only rows).
constexpr std::array<GameEntry, 86> kGameTable{{
    {"tessel1_generic", "Generic first-generation game", 0, 0, 1, 1, J},
    {"duvrin", "Duvrin's Lantern", 0xC80F99B8, 0, 1, 2, J},
    {"olvane", "The Olvane Ledger", 0x42351F2C, 0, 1, 3, J},
    {"qex", "Qex", 0x69EA4865, 0, 1, 4, J},
    {"qex", "Qex", 0xEB629B8C, 0, 1, 4, J},
    {"qex_lo_pilvo", "Qex Tales: Pilvo", 0xAB4CDA48, 0xE405D57C, 1, 5, J},
    {"qex_lo_sarnu", "Qex Tales: Sarnu", 0xAB4CDA48, 0x23E67D18, 1, 6, J},
    {"qex_lo_tormek", "Qex Tales: Tormek", 0xAB4CDA48, 0x2EC116F2, 1, 7, J},
    {"qex_lo2_gelvin", "Qex Tales II: Gelvin", 0xAB4CDA48, 0x41FE8B3D, 1, 8, J},
    {"qex_lo2_wostra", "Qex Tales II: Wostra", 0xAB4CDA48, 0x6B562C09, 1, 9, J},
    {"qex_lo2_bemrol", "Qex Tales II: Bemrol", 0xAB4CDA48, 0x1098E78C, 1, 10, J},
    {"qex_lo3_fennor", "Qex Tales III: Fennor", 0xB77AE133, 0xA3228B6C, 1, 11, J},
    {"qex_lo3_yulder", "Qex Tales III: Yulder", 0xB77AE133, 0x09B4448A, 1, 12, J},
    {"qex_lo3_kaspern", "Qex Tales III: Kaspern", 0xB77AE133, 0xBC4525D8, 1, 13, J},
    {"morvik", "Morvik Station", 0x026DE326, 0, 1, 14, J},
    {"calvesh", "Calvesh Gardens", 0xA7520FB2, 0, 1, 15, J},
    {"brisk", "Brisk", 0x2FFFBD60, 0, 1, 16, J},
    {"brisk2", "Brisk II", 0x28F8298F, 0, 1, 17, J},
    {"brisk2_hint", "Brisk II Hint Disk", 0x2A85E5FA, 0, 1, 18, J},
    {"pokril", "Pokril Harbour", 0xC942FF58, 0, 1, 19, J},
    {"pokril", "Pokril Harbour", 0x537A0F24, 0, 1, 19, J},
    {"pokril", "Pokril Harbour", 0x5F334C85, 0, 1, 19, J},
    {"fervane", "Fervane", 0x62327908, 0, 1, 20, J},
    {"fervane_hint", "Fervane Hint Disk", 0xAC337537, 0, 1, 21, J},
    {"ostrel", "Ostrel Crossing", 0x957BCFBF, 0, 1, 22, J},
    {"ostrel_eng", "Ostrel Crossing (English)", 0x61985A7F, 0, 1, 22, E},
    {"kovent", "Kovent", 0x8CEF6FA6, 0, 1, 23, J},
    {"tarlow", "Tarlow's Errand", 0xE4D6EC66, 0, 1, 24, J},
    {"tarlow", "Tarlow's Errand", 0x853748B3, 0, 1, 24, J},
    {"tarlow_eng", "Tarlow's Errand (English)", 0x6BA8C102, 0, 1, 24, E},
    {"tessel2_generic", "Generic second-generation game", 0, 0, 2, 25, J},
    {"bexil_fd", "Bexil (floppy)", 0x4E2FED2A, 0, 2, 26, J},
    {"bexil_hint", "Bexil Hint Disk", 0xF6BD963A, 0, 2, 27, J},
    {"bexil_proto", "Bexil Preview", 0x4E2F5678, 0, 2, 28, J},
    {"towns_drell", "Drell of the Towers", 0x9B34BDF4, 0, 2, 29, J},
    {"towns_drell", "Drell of the Towers", 0x98CD4597, 0, 2, 29, J},
    {"vosk", "Vosk", 0x77227088, 0, 2, 30, J},
    {"vosk_hint", "Vosk Hint Disk", 0x4793B843, 0, 2, 31, J},
    {"vosk_hint", "Vosk Hint Disk", 0x5443F568, 0, 2, 31, J},
    {"kelmor", "Kelmor Lighthouse", 0x73FA86C4, 0, 2, 32, J},
    {"hulvo_fd", "Hulvo (floppy)", 0x5FFBFEE7, 0, 2, 33, J},
    {"brisk3", "Brisk III", 0x47A399A1, 0, 2, 34, J},
    {"brisk3_hint", "Brisk III Hint Disk", 0x8D5EC610, 0, 2, 35, J},
    {"brisk4", "Brisk IV", 0xEBCFAFF1, 0, 2, 36, J},
    {"brisk4_opt", "Brisk IV Option Disk", 0xBE91C161, 0, 2, 37, J},
    {"brisk4_demo", "Brisk IV Demo", 0, 0, 3, 38, J},
    {"vrex_zumal", "Vrex: Zumal", 0xC7A20CDF, 0x80D4EACA, 2, 39, J},
    {"vrex_bruv", "Vrex: Bruv", 0xC7A20CDF, 0xBB1EDFF1, 2, 40, J},
    {"vrex_harnex", "Vrex: Harnex", 0xC7A20CDF, 0xF81829E3, 2, 41, J},
    {"kovent2", "Kovent II", 0x2DF591FF, 0, 2, 42, J},
    {"kovent2", "Kovent II", 0x4EB01C3F, 0, 2, 42, J},
    {"tessel3_generic", "Generic third-generation game", 0, 0, 3, 43, J},
    {"quistor_fd", "Quistor (floppy)", 0xA6B48DFE, 0, 3, 44, J},
    {"quistor_cd", "Quistor (CD)", 0x4B10DB69, 0, 3, 45, J},
    {"qex_all", "Qex Collection", 0xD48B4EC6, 0, 3, 46, J},
    {"jorvel_cd", "Jorvel (CD)", 0xE14E3971, 0, 3, 47, J},
    {"jorvel_fd", "Jorvel (floppy)", 0x731267FA, 0, 3, 48, J},
    {"jorvel_fd", "Jorvel (floppy)", 0x3358C6D0, 0, 3, 48, J},
    {"velmint", "Velmint", 0x832AEB97, 0, 3, 49, J},
    {"velmint_demo", "Velmint Demo", 0xC1D13E44, 0, 3, 50, J},
    {"hulvo_cd", "Hulvo (CD)", 0xFB0E4A63, 0, 3, 51, J},
    {"hulvo_omake", "Hulvo Extras", 0x8BA18BFF, 0, 3, 52, J},
    {"brisk41", "Brisk IV.1", 0xA43FB4B6, 0, 3, 53, J},
    {"brisk41_eng", "Brisk IV.1 (English)", 0xC39CA9E6, 0, 3, 53, E},
    {"brisk41_eng", "Brisk IV.1 (English)", 0x6EA13F39, 0, 3, 53, E},
    {"brisk42", "Brisk IV.2", 0x04D24D1E, 0, 3, 54, J},
    {"brisk42_eng", "Brisk IV.2 (English)", 0x07E46C85, 0, 3, 54, E},
    {"brisk42_eng", "Brisk IV.2 (English)", 0x8AAC380F, 0, 3, 54, E},
    {"bexil_cd", "Bexil (CD)", 0xD2BED9EE, 0, 3, 55, J},
    {"bexil_live_256", "Bexil Live (256 colours)", 0x00D15A2B, 0, 3, 56, J},
    {"bexil_live_full", "Bexil Live (full colour)", 0x5F66FF1D, 0, 3, 57, J},
    {"kovent3_cd", "Kovent III (CD)", 0x7F8F5E2A, 0, 3, 58, J},
    {"kovent3_fd", "Kovent III (floppy)", 0x58EBCC99, 0, 3, 59, J},
    {"rastomel2", "Rastomel II", 0x09F47CBD, 0, 3, 60, J},
    {"fervane2", "Fervane II", 0xE27DD441, 0, 3, 61, J},
    {"fervane2", "Fervane II", 0xB3103C06, 0, 3, 61, J},
    {"fervane2", "Fervane II", 0xDA0F300D, 0, 3, 61, J},
    {"fervane2_gd", "Fervane II Guide Disk", 0xB5EBA798, 0, 3, 62, J},
    {"fervane2_sp", "Fervane II Special", 0x2172C7B2, 0, 3, 63, J},
    {"pellidor", "Pellidor", 0x49A4DB15, 0, 3, 64, J},
    {"saulven", "Saulven Park", 0xD491E7AB, 0, 3, 65, J},
    {"saulven", "Saulven Park", 0x00B218B3, 0, 3, 65, J},
    {"drovane", "Drovane", 0xBB27D1BA, 0, 3, 66, J},
    {"drovane_demo", "Drovane Demo", 0x74F28F0F, 0, 3, 66, J},
    {"crumbet", "Crumbet", 0xFABE6302, 0, 3, 67, J},
    {"tarlow_vesk", "Tarlow and the Vesk", 0xD1BF243B, 0, 3, 68, J},
}};

// Builds the byte-wise table for reflected CRC-32 at compile time. Each entry is its index shifted
// right through eight rounds, with the polynomial XORed in whenever a 1 bit falls out. Entry 0
// stays 0 because no bit is ever set.
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// The two English releases whose message text keeps letters in the
// single-byte range; the message printer maps them specially.
constexpr uint32_t kAltEnglishCrcs[] = {0x6EA13F39, 0x8AAC380F};

// Files tried, in order, for the main disk checksum.
constexpr std::string_view kMainDiskNames[] = {"ADISK.DAT", "GDISK.DAT", "AGAME.DAT", "ADISK.PAT"};

// Table order decides between rows that fit. Rows that share crc_a are told apart by crc_b: with
// crc_a 0xAB4CDA48, a crc_b of 0x23E67D18 selects qex_lo_sarnu, while a crc_b matching none of
// those rows selects nothing. A zero main checksum, which crc32_file_head returns for a file it
// cannot open, matches no row.
const GameEntry* match_by_crc(uint32_t crc_a, uint32_t crc_b) {
  if (crc_a == 0) return nullptr;
  for (const GameEntry& e : kGameTable)
    if (e.crc_a != 0 && e.crc_a == crc_a && (e.crc_b == 0 || e.crc_b == crc_b)) return &e;
  return nullptr;
}

}  // namespace

// Callers index this span with the position that choose_game_row returns.
std::span<const GameEntry> game_table() { return kGameTable; }

std::span<const uint32_t, 256> crc32_table() { return kCrcTable; }

// The register starts at all ones, each byte selects a table entry through its XOR with the
// register's low byte, and the result is inverted. An empty span therefore gives 0.
uint32_t crc32_bytes(ByteSpan data) {
  uint32_t reg = 0xFFFFFFFFu;
  for (uint8_t b : data) reg = (reg >> 8) ^ kCrcTable[(reg ^ b) & 0xFF];
  return ~reg;
}

// The head is always 256 bytes, so a 10-byte file checksums the same as those 10 bytes followed by
// 246 bytes of 0xFF. A read error other than EINTR ends the loop just as end of file does. Passing
// false to gamefs_open resolves the name in the game folder.
uint32_t crc32_file_head(GameFs& fs, std::string_view name) {
  FdGuard fd(gamefs_open(fs, name, false));
  if (!fd.valid()) return 0;
  std::array<uint8_t, 256> head;
  head.fill(0xFF);  // what cannot be read counts as 0xFF
  size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop keeps going until the buffer is full
  // or the file ends.
  while (got < head.size()) {
    ssize_t r = ::read(fd.get(), head.data() + got, head.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  return crc32_bytes(head);
}

namespace {

// No id, or an empty one, is not an error and gives null. Otherwise the result is the first row
// with that id, so "pokril" always yields its 0xC942FF58 row here.
std::expected<const GameEntry*, std::string> row_of_configured_id(const IdentifyOptions& options) {
  if (!options.game || options.game->empty()) return nullptr;
  for (const GameEntry& e : kGameTable)
    if (e.id == *options.game) return &e;  // exact, case-sensitive
  return std::unexpected("Unknown game ID: " + *options.game);
}

// Steps after the checksums are known; `id_row` is the configured id's first
// row or null.
const GameEntry* settle_row(const GameEntry* id_row, uint8_t wanted_language, uint32_t crc_a, uint32_t crc_b) {
  // With an id configured, a checksum match survives only when it carries the same id. Otherwise
  // the id's first row wins, even over a match to another game. For example, "tarlow" with crc_a
  // 0x853748B3 keeps the second tarlow row, but "tarlow" with Kovent's checksum gives the first
  // tarlow row.
  const GameEntry* matched = match_by_crc(crc_a, crc_b);
  const GameEntry* row = matched;
  if (id_row) {
    // A later row of the same id may fit this release's disk files better.
    row = (matched && matched->id == id_row->id) ? matched : id_row;
  }
  // The search ignores checksums and takes the first row with the same generation and game number
  // in the wanted language. "ostrel" asked for in English becomes "ostrel_eng", and "brisk41"
  // becomes the 0xC39CA9E6 brisk41_eng row. When no row in that language exists, the row is kept
  // unchanged.
  if (row && wanted_language != kLanguageUnset && wanted_language != row->language) {
    for (const GameEntry& e : kGameTable)
      if (e.generation == row->generation && e.game == row->game && e.language == wanted_language) return &e;
  }
  return row;
}

}  // namespace

// The index is the pointer's distance from the table start. An empty optional means no row was
// settled: nothing matched and no id was configured.
std::expected<std::optional<size_t>, std::string> choose_game_row(const IdentifyOptions& options, uint32_t crc_a,
                                                                  uint32_t crc_b) {
  auto id_row = row_of_configured_id(options);
  if (!id_row) return std::unexpected(id_row.error());
  const GameEntry* row = settle_row(*id_row, options.language, crc_a, crc_b);
  if (!row) return std::optional<size_t>();
  return std::optional<size_t>(size_t(row - kGameTable.data()));
}

std::expected<GameIdentity, std::string> identify_game(const IdentifyOptions& options, GameFs& fs) {
  // An unknown id fails before any file is read.
  auto id_row = row_of_configured_id(options);
  if (!id_row) return std::unexpected(id_row.error());

  GameIdentity out;
  // A missing file gives 0 and the next name is tried. If every name is missing, crc_a stays 0 and
  // only a configured id can choose a row.
  for (std::string_view name : kMainDiskNames) {
    out.crc_a = crc32_file_head(fs, name);
    if (out.crc_a != 0) break;
  }
  // BDISK.DAT is checksummed even when the main disk is absent. If it is missing, its 0 fits only
  // rows whose crc_b is 0.
  out.crc_b = crc32_file_head(fs, "BDISK.DAT");

  const GameEntry* row = settle_row(*id_row, options.language, out.crc_a, out.crc_b);
  // Set only when no id was configured, nothing settled, and a main disk file was read.
  if (!*id_row && !row && out.crc_a != 0) out.unknown_crc = 1;

  // The configured language wins even when no row of that language exists.
  if (options.language != kLanguageUnset) out.language = options.language;
  else out.language = row ? row->language : kLanguageJapanese;

  // Without a row, id, game and title stay empty or zero and generation keeps its default of 3.
  if (row) {
    out.id = std::string(row->id);
    out.game = row->game;
    out.generation = row->generation;
    // Judged by the settled row's own crc_a, not the disk's. A language switch onto the 0x07E46C85
    // brisk42_eng row therefore leaves alt_english at 0.
    for (uint32_t c : kAltEnglishCrcs)
      if (row->crc_a == c) out.alt_english = 1;
    out.title = std::string(row->title);
  }
  // Empty configured strings are ignored, so the encoding keeps its Shift_JIS default.
  if (options.title && !options.title->empty()) out.title = *options.title;
  if (options.encoding && !options.encoding->empty()) out.encoding = *options.encoding;
  return out;
}

}  // namespace tessel3
