/*
 * Builds a JSON snapshot of the interpreter for outside tools. engine_state_json reads the sound
 * facts, the active script name and one scan of the variables, then passes them to section
 * builders for execution, data, media, io, faultContext and engineSpecific. Text taken from game
 * data goes through utf8_text before it reaches the document. Lists are capped: at most 32 call
 * frames, 64 sampled variables and 16 menu items. The object keys at every depth are then sorted
 * bytewise, so the output order does not depend on insertion order.
 */
#include "core/vorn/engine_state.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/vorn/vorn.h"

namespace tessel3 {

using Json = nlohmann::ordered_json;

namespace {

// Only the last 32 entries of the call stack are emitted.
constexpr size_t kMaxCallFrames = 32;
// At most 64 non-zero variables are sampled, in index order.
constexpr size_t kMaxSamples = 64;
constexpr size_t kMenuSampleCount = 16;

// Game data (archive names, unimplemented-command texts) need not be UTF-8;
// the JSON printer refuses such text, so bad bytes become U+FFFD here.
std::string utf8_text(std::string_view s) {
  // Valid text is returned unchanged; only invalid input goes through the decoder.
  if (is_valid_utf8(s)) return std::string(s);
  return decode_to_utf8(TextEncoding::Utf8, s);
}

// The last path component of a stored archive name when that component is
// valid UTF-8, else the whole name; either way made valid UTF-8.
std::string archive_file_name(std::string_view name) {
  // Only '/' is a separator here: "cg/IMG.DAT" yields "IMG.DAT". A name with no slash, or with an
  // invalid last component, is returned whole.
  const size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) {
    std::string_view last = name.substr(slash + 1);
    if (is_valid_utf8(last)) return std::string(last);
  }
  return utf8_text(name);
}

std::string position_text(uint64_t page) {
  char buf[32];
  // Only the page is named here; addresses are reported in separate fields.
  std::snprintf(buf, sizeof buf, "page:%llu", (unsigned long long)page);
  return buf;
}

std::string op_text(uint8_t op) {
  char buf[16];
  // Printable ASCII also shows the character: 0x41 gives "0x41(A)", while 0x0F gives only "0x0f".
  if (op >= 0x20 && op <= 0x7E) {
    std::snprintf(buf, sizeof buf, "0x%02x(%c)", unsigned(op), char(op));
  } else {
    std::snprintf(buf, sizeof buf, "0x%02x", unsigned(op));
  }
  return buf;
}

uint64_t wall_clock_ms() {
  timespec ts{};
  // A failing clock or a time before the epoch yields 0.
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  if (ts.tv_sec < 0) return 0;
  // Milliseconds are whole seconds times 1000 plus nanoseconds divided by 1,000,000.
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

const char* device_name(MusicDevice d) {
  switch (d) {
    case MusicDevice::Fm:
      return "fm";
    case MusicDevice::Midi:
      return "midi";
    case MusicDevice::Cd:
      return "cd";
    default:
      // An unlisted device yields nullptr, which rune_object emits as JSON null.
      return nullptr;
  }
}

std::string music_format_text(const SoundFacts& f) {
  // The checks run in order, so n88_music wins even when the music archive has entries.
  if (f.n88_music) return "N88-BASIC PLAY (.MUS)";
  if (!f.music_archive_has_entries) return "none";
  if (f.early_music) return "AMUS.DAT (early RUNE, 1990-91)";
  return "AMUS.DAT (RUNE)";
}

Json capture_object() {
  Json o = Json::object();
  o["status"] = "ok";
  o["timestampMs"] = wall_clock_ms();
  o["safepoint"] = "poll_hook";
  o["truncated"] = false;
  return o;
}

Json execution_object(const Interpreter& ctx, const std::string& active_script) {
  const Scenario& s = ctx.scenario;
  Json o = Json::object();
  // quit takes precedence over key_ends_wait, so a quit during a key wait reports "halted".
  o["phase"] = ctx.quit ? "halted" : ctx.key_ends_wait ? "waiting" : "running";
  o["frameCount"] = 0;
  o["stepCount"] = ctx.step_count;
  o["activeScript"] = active_script;
  o["activeLabel"] = position_text(s.page);
  o["programCounter"] = s.cmd_addr;
  o["lineNumber"] = 0;
  o["waitState"] = ctx.key_ends_wait ? Json("keydown") : Json(nullptr);

  Json stack = Json::array();
  const size_t n = s.stack.size();
  // With n = 40 the loop starts at 8 and emits 32 frames.
  for (size_t i = n > kMaxCallFrames ? n - kMaxCallFrames : 0; i < n; ++i) {
    const CallFrame& f = s.stack[i];
    Json frame = Json::object();
    // The full page and address (low 32 bits), not the packed word's 8 bits.
    frame["script"] = position_text(uint32_t(f.page));
    frame["label"] = f.kind == FrameKind::Page ? "page_call" : "label_call";
    frame["pc"] = uint32_t(f.addr);
    frame["line"] = 0;
    stack.push_back(std::move(frame));
  }
  o["callStack"] = std::move(stack);

  Json ops = Json::array();
  // The older run is written before the newer one, so the array follows the order of the two runs.
  auto [older, newer] = ctx.recent_ops.runs();
  trace_entries_to_json(older, ops);
  trace_entries_to_json(newer, ops);
  o["recentOps"] = std::move(ops);
  return o;
}

struct VariableScan {
  // The digest starts at the FNV-1a 64-bit offset basis and is multiplied by the FNV prime after
  // each byte.
  uint64_t digest = 0xCBF29CE484222325ull;
  size_t non_zero = 0;
  Json samples = Json::object();
};

VariableScan scan_variables(const std::vector<uint16_t>& vars) {
  VariableScan r;
  size_t sampled = 0;
  for (size_t i = 0; i < vars.size(); ++i) {
    const uint16_t v = vars[i];
    // Each variable contributes its low byte and then its high byte, and zeros are hashed too, so
    // the digest covers the whole bank.
    r.digest = (r.digest ^ uint8_t(v & 0xFF)) * 0x100000001B3ull;
    r.digest = (r.digest ^ uint8_t(v >> 8)) * 0x100000001B3ull;
    if (v == 0) continue;
    ++r.non_zero;
    if (sampled < kMaxSamples) {
      char key[24];
      // Sample keys are "V" followed by the variable index, e.g. "V12".
      std::snprintf(key, sizeof key, "V%zu", i);
      r.samples[key] = v;
      ++sampled;
    }
  }
  return r;
}

Json data_object(const Interpreter& ctx, const VariableScan& scan) {
  Json o = Json::object();
  o["redactionPolicy"] = "safe_primitives_only";
  o["flagCount"] = 0;
  o["nonZeroFlagCount"] = 0;
  o["numericVarCount"] = kVariableCount;
  size_t strings = 0;
  // stringVarCount counts only non-empty registers, while tvarLengths lists every register.
  for (const Bytes& b : ctx.string_registers) strings += b.empty() ? 0 : 1;
  o["stringVarCount"] = strings;
  char digest[24];
  // The digest is printed as 16 zero-padded hex digits after "0x".
  std::snprintf(digest, sizeof digest, "0x%016llx", (unsigned long long)scan.digest);
  Json banks = Json::object();
  banks["var_fnv1a64"] = digest;
  o["bankDigests"] = std::move(banks);
  o["sampleSwitches"] = Json::object();
  o["sampleNumbers"] = scan.samples;
  return o;
}

Json media_object(const Interpreter& ctx, const SoundFacts& sf) {
  Json o = Json::object();
  const Graphics* g = ctx.graphics.get();
  // Without graphics the sizes are reported as 0.
  o["logicalWidth"] = g ? g->window_width : 0;
  o["logicalHeight"] = g ? g->window_height : 0;
  o["renderer"] = "software";
  o["activeLayers"] = 2;
  size_t textures = 0;
  if (g) {
    // Only occupied stored-image slots count as loaded textures.
    for (const auto& img : g->stored_images) textures += img.has_value() ? 1 : 0;
  }
  o["loadedTextures"] = textures;
  // Voices loaded is 1 when any music source exists; voices playing is 0, 1 or 2 from music and
  // PCM.
  o["audioVoicesLoaded"] = (sf.n88_music || sf.music_archive_has_entries) ? 1 : 0;
  o["audioVoicesPlaying"] = int(sf.music_playing) + int(sf.pcm_playing);
  o["moviePlaying"] = false;
  o["choiceCount"] = ctx.menu_targets.size();
  return o;
}

Json io_object(const Interpreter& ctx, const SoundFacts& sf, const std::string& active_script) {
  std::vector<std::string> names;
  // Empty names are skipped and repeats are dropped, so the first occurrence fixes each name's
  // position.
  auto add = [&names](const std::string& name) {
    if (name.empty()) return;
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(name);
  };
  add(active_script);
  if (const Graphics* g = ctx.graphics.get()) {
    add(archive_file_name(g->cg_archive.name));
    if (g->cg_archive_high) add(archive_file_name(g->cg_archive_high->name));
  }
  // N88 music is named by a pattern rather than a file, and it takes precedence over the music
  // archive.
  if (sf.n88_music) {
    add("*.MUS");
  } else if (sf.music_archive_has_entries) {
    add("AMUS.DAT");
  }

  Json o = Json::object();
  Json mounted = Json::array();
  for (auto& n : names) mounted.push_back(std::move(n));
  o["mountedArchives"] = std::move(mounted);
  o["encoding"] = utf8_text(ctx.identity.encoding);
  // When no game id is set, "unknown" is reported.
  o["compatibilityProfile"] = ctx.identity.id ? utf8_text(*ctx.identity.id) : std::string("unknown");
  o["missingResources"] = Json::array();
  return o;
}

Json fault_context_object(const Interpreter& ctx) {
  Json o = Json::object();
  o["lastErrorCode"] = nullptr;
  o["lastErrorMessage"] = nullptr;
  Json unimplemented = Json::object();
  for (const auto& [text, count] : ctx.unimplemented) {
    // Two texts that differ only in bad bytes meet under one key: add up.
    std::string key = utf8_text(text);
    // Counts from texts that map to the same key are summed into one entry.
    auto it = unimplemented.find(key);
    if (it != unimplemented.end()) {
      *it = it->get<uint64_t>() + count;
    } else {
      unimplemented[key] = count;
    }
  }
  o["unimplementedOps"] = std::move(unimplemented);
  o["recentLogs"] = Json::array();
  return o;
}

Json rune_object(const SoundFacts& sf) {
  Json o = Json::object();
  o["currentMusic"] = sf.current_music;
  // Any device other than Cd or Fm is reported as "midi", whereas playingBgmDevice reports an
  // unlisted device as null.
  o["bgmDevice"] = sf.selected_device == MusicDevice::Cd ? "cd" : sf.selected_device == MusicDevice::Fm ? "fm" : "midi";
  const char* playing = device_name(sf.playing_device);
  o["playingBgmDevice"] = playing ? Json(playing) : Json(nullptr);
  o["availableBgmDevices"] = sf.available_devices;
  o["musicFormat"] = music_format_text(sf);
  // CD counts as available only when the playlist has entries.
  o["cdAvailable"] = sf.playlist_size > 0;
  o["pcmPlaying"] = sf.pcm_playing;
  return o;
}

Json engine_specific_object(const Interpreter& ctx, const VariableScan& scan, const SoundFacts& sf) {
  const Scenario& s = ctx.scenario;
  Json o = Json::object();
  o["tesVer"] = ctx.identity.generation;
  o["gameId"] = ctx.identity.id ? utf8_text(*ctx.identity.id) : std::string("unknown");
  // Any language other than kLanguageEnglish is reported as "japanese".
  o["language"] = ctx.identity.language == kLanguageEnglish ? "english" : "japanese";
  o["page"] = s.page;
  o["cmdAddr"] = s.cmd_addr;
  o["currentAddr"] = s.addr;
  size_t cached = 0;
  // Only pages whose cached bytes are non-empty are counted.
  for (const Bytes& p : s.pages) cached += p.empty() ? 0 : 1;
  o["cachedPageCount"] = cached;
  o["nonZeroVarCount"] = scan.non_zero;
  Json lengths = Json::array();
  for (const Bytes& b : ctx.string_registers) lengths.push_back(b.size());
  o["tvarLengths"] = std::move(lengths);

  Json subs = Json::object();
  // Each flag shows only whether that sub-interpreter is present.
  subs["tarlowVesk"] = bool(ctx.tarlow_vesk);
  subs["fervane2"] = bool(ctx.fervane2);
  subs["kovent2"] = bool(ctx.kovent2);
  subs["brisk4"] = bool(ctx.brisk4);
  o["subInterpreters"] = std::move(subs);

  Json menu = Json::object();
  menu["count"] = ctx.menu_targets.size();
  menu["verbObj"] = ctx.auto_verb_menu;
  Json sample = Json::array();
  // Each packed target holds the address in bits 0 to 15, the verb in bits 16 to 23 and the object
  // in bits 24 to 31: 0x03020150 gives addr 0x150, verb 2, obj 3.
  for (size_t i = 0; i < ctx.menu_targets.size() && i < kMenuSampleCount; ++i) {
    const uint32_t t = ctx.menu_targets[i];
    Json item = Json::object();
    item["addr"] = t & 0xFFFF;
    item["verb"] = (t >> 16) & 0xFF;
    item["obj"] = (t >> 24) & 0xFF;
    sample.push_back(std::move(item));
  }
  menu["sample"] = std::move(sample);
  o["menu"] = std::move(menu);

  Json gfx = Json::object();
  const Graphics* g = ctx.graphics.get();
  gfx["screenWidth"] = g ? g->screen_width : 0;
  gfx["screenHeight"] = g ? g->screen_height : 0;
  gfx["windowWidth"] = g ? g->window_width : 0;
  gfx["windowHeight"] = g ? g->window_height : 0;
  gfx["scanline"] = g ? g->scanline : false;
  gfx["antialias"] = g ? g->antialias : false;
  gfx["fadeLevel"] = g ? g->fade_level : 0;
  // -1 marks the case with no graphics.
  gfx["paletteBank"] = g ? g->bank_override : -1;
  gfx["cursorIndex"] = g ? g->current_cursor : 0;
  o["gfx"] = std::move(gfx);

  o["rune"] = rune_object(sf);

  const GameConfig& c = ctx.config;
  Json cfg = Json::object();
  // Only the presence of each override is recorded, not its value.
  cfg["hasGameIdOverride"] = c.game.has_value();
  cfg["hasEncodingOverride"] = c.encoding.has_value();
  cfg["useFm"] = c.fm;
  cfg["scanline"] = c.scanline;
  cfg["noAntialias"] = c.noantialias;
  cfg["trace"] = c.trace;
  cfg["hasPlaylist"] = c.playlist.has_value();
  cfg["hasCensorList"] = c.censor.has_value();
  o["configOverrides"] = std::move(cfg);
  return o;
}

std::string engine_variant(const Interpreter& ctx) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "tes%u", unsigned(ctx.identity.generation));
  std::string v = buf;
  // The first match wins, in the order tarlow_vesk, fervane2, kovent2, brisk4; for example
  // generation 2 with fervane2 gives "tes2-fervane2".
  if (ctx.tarlow_vesk) return v + "-tarlow_vesk";
  if (ctx.fervane2) return v + "-fervane2";
  if (ctx.kovent2) return v + "-kovent2";
  if (ctx.brisk4) return v + "-brisk4";
  return v;
}

}  // namespace

void trace_entries_to_json(std::span<const RecentOp> entries, Json& array) {
  // A value that is not an array is replaced by an empty array; an existing array is appended to.
  if (!array.is_array()) array = Json::array();
  for (const RecentOp& e : entries) {
    Json o = Json::object();
    o["script"] = position_text(e.page);
    o["pc"] = e.addr;
    o["line"] = 0;
    o["op"] = op_text(e.op);
    array.push_back(std::move(o));
  }
}

void sort_keys_bytewise(Json& value) {
  if (value.is_array()) {
    // Arrays keep their element order; only the objects inside them are sorted.
    for (Json& item : value) sort_keys_bytewise(item);
    return;
  }
  if (!value.is_object()) return;
  std::vector<std::pair<std::string, Json>> members;
  members.reserve(value.size());
  // Members are moved out so the object can be rebuilt in sorted order.
  for (auto& [key, item] : value.items()) members.emplace_back(key, std::move(item));
  // std::string compares as unsigned bytes.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // ordered_json keeps insertion order, so inserting the sorted members makes that order the
  // printed order.
  Json sorted = Json::object();
  for (auto& [key, item] : members) {
    sort_keys_bytewise(item);
    sorted[key] = std::move(item);
  }
  value = std::move(sorted);
}

Json engine_state_json(Interpreter& ctx) {
  // Without sound, default-constructed facts are used.
  const SoundFacts sf = ctx.sound ? ctx.sound->facts() : SoundFacts{};
  const std::string active_script = archive_file_name(ctx.scenario.archive.name);
  // The scan runs once and is shared, so the digest, samples and nonZeroVarCount describe the same
  // pass.
  const VariableScan scan = scan_variables(ctx.variables);

  Json doc = Json::object();
  doc["schema"] = kEngineStateSchema;
  doc["engineId"] = "tessel3";
  doc["engineVariant"] = engine_variant(ctx);
  doc["engineVersion"] = "1.8.0";
  doc["abiVersion"] = 2;
  doc["capture"] = capture_object();
  doc["execution"] = execution_object(ctx, active_script);
  doc["data"] = data_object(ctx, scan);
  doc["media"] = media_object(ctx, sf);
  doc["io"] = io_object(ctx, sf, active_script);
  doc["faultContext"] = fault_context_object(ctx);
  doc["engineSpecific"] = engine_specific_object(ctx, scan, sf);
  // Sorting runs last, after every section has been added.
  sort_keys_bytewise(doc);
  return doc;
}

}  // namespace tessel3
