// The runtime state document, its default form for when the engine cannot
// give one, its text form, and the info record.
#include <qvtessel3.h>

#include <chrono>
#include <cstring>

#include "core/vorn/engine_state.h"
#include "host/runtime/runtime.h"

namespace tessel3 {

namespace {

using Json = nlohmann::ordered_json;

// How long a host call waits for the worker to reach a safepoint and store a document before
// reporting a hang.
constexpr auto kStateWait = std::chrono::milliseconds(200);
// Entries kept in each long log or op array when the text form is over its limit.
constexpr size_t kTruncatedEntries = 16;
// Log bytes taken for the info record's tail before put_text cuts them to the field.
constexpr size_t kLogTailBytes = 4095;

// The phase word shared by the default document and the patch; empty when
// the patch leaves the engine's own phase.
std::string_view phase_override(bool faulted, bool exited, bool halted, bool started, bool suspended,
                                bool request) {
  // Checks run in priority order: a started, suspended run with a pending request reads "paused",
  // and a faulted one reads "faulted" whatever else is set.
  if (faulted) return "faulted";
  if (exited || halted) return "halted";
  if (!started) return "booting";
  if (suspended) return "paused";
  if (request) return "waiting";
  return {};
}

// Sets key in the object member `object` of doc when that member exists and
// is an object.
Json* member_object(Json& doc, const char* object) {
  // Gives a pointer into doc, or null when the member is missing or not an object, so callers
  // patch only members of the expected shape.
  auto it = doc.find(object);
  if (it == doc.end() || !it->is_object()) return nullptr;
  return &*it;
}

// Copies text into a C field of `width` bytes: at most width - 1 bytes, cut
// on a character boundary, NUL bytes as spaces; the rest of the field stays
// zero.
template <size_t N>
void put_text(char (&field)[N], std::string_view text) {
  // Writes no NUL itself, so the field must be zeroed first, as runtime_get_info does. With N 4
  // and text "abcdef", 3 bytes go in and the fourth stays 0.
  const std::string clean = cstring_lossy(text);
  const size_t n = utf8_cut(clean, N - 1);
  std::memcpy(field, clean.data(), n);
}

}  // namespace

RuntimeDocFacts runtime_doc_facts(QVTessel3Runtime* rt) {
  RuntimeDocFacts f;
  // A null runtime gives default facts, so started is false and the phase reads booting unless the
  // state says faulted or halted.
  if (!rt) return f;
  std::lock_guard hl(rt->handle_mutex);
  f.started = rt->started;
  f.game_id = rt->config.game_id;
  f.encoding_name = rt->config.encoding_name;
  return f;
}

const char* music_format_name(int32_t music_format) {
  switch (music_format) {
    case 1: return "AMUS.DAT (RUNE)";
    case 2: return "N88-BASIC PLAY (.MUS)";
    case 3: return "AMUS.DAT (early RUNE, 1990-91)";
    default: return "none";
  }
}

std::string last_path_component(std::string_view path) {
  // Splits on '/' and keeps the last part that is neither empty nor "."; "a/b/" gives "b" and
  // "a/./" gives "a". When no part is left, as for "/" or "", or the last is "..", the whole path
  // is returned.
  std::string_view last;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") last = part;
    pos = end + 1;
  }
  if (last.empty() || last == "..") return std::string(path);
  return std::string(last);
}

uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch gives 0 rather than wrapping.
  return ms < 0 ? 0 : uint64_t(ms);
}

Json engine_state_v1_json(const RuntimeDocFacts& handle, const SharedState& s, bool suspended,
                          std::string_view status) {
  // Builds the document from cached shared state alone, without the engine; for generation 3 with
  // the sub-interpreter active the variant reads tes3-tarlow_vesk.
  const std::string script = last_path_component(s.scenario_disk);
  std::string variant = "tes" + std::to_string(s.generation);
  if (s.tarlow_vesk_active) variant += "-tarlow_vesk";
  std::string_view phase =
      phase_override(s.faulted, s.exited, s.halted, handle.started, suspended, s.request.has_value());
  // No override means a live run with no pending request.
  if (phase.empty()) phase = "running";

  Json doc = Json::object();
  doc["schema"] = kEngineStateSchema;
  doc["engineId"] = "tessel3";
  doc["engineVariant"] = variant;
  doc["engineVersion"] = "1.8.0";
  doc["abiVersion"] = 2;
  doc["capture"] = {{"status", std::string(status)},
                    {"timestampMs", wall_clock_ms()},
                    {"safepoint", "cached"},
                    {"truncated", false}};
  doc["execution"] = {{"phase", std::string(phase)},
                      {"frameCount", s.frames_presented},
                      {"stepCount", s.engine_steps},
                      {"activeScript", script},
                      {"activeLabel", "page:" + std::to_string(s.page)},
                      {"programCounter", int64_t(s.command_address)},
                      {"lineNumber", 0},
                      {"waitState", s.request ? Json("dialog") : Json(nullptr)},
                      {"callStack", Json::array()},
                      {"recentOps", Json::array()}};
  doc["data"] = {{"redactionPolicy", "safe_primitives_only"},
                 {"flagCount", 0},
                 {"nonZeroFlagCount", 0},
                 {"numericVarCount", 16384},
                 {"stringVarCount", 0},
                 {"bankDigests", Json::object()},
                 {"sampleSwitches", Json::object()},
                 {"sampleNumbers", Json::object()}};
  // Audio counts are 0 or 1: one voice loaded when a music format is known, one playing when the
  // device index is 0 or more.
  doc["media"] = {{"logicalWidth", s.logical_width},
                  {"logicalHeight", s.logical_height},
                  {"renderer", "software"},
                  {"activeLayers", 2},
                  {"loadedTextures", 0},
                  {"audioVoicesLoaded", s.music_format != 0 ? 1 : 0},
                  {"audioVoicesPlaying", s.playing_device >= 0 ? 1 : 0},
                  {"moviePlaying", false},
                  {"choiceCount", 0}};
  doc["io"] = {{"mountedArchives", Json::array({script})},
               {"encoding", handle.encoding_name},
               {"compatibilityProfile", handle.game_id},
               {"missingResources", Json::array()}};
  doc["faultContext"] = {{"lastErrorCode", nullptr},
                         {"lastErrorMessage", nullptr},
                         {"unimplementedOps", Json::object()},
                         {"recentLogs", Json::array()}};
  doc["engineSpecific"] = {
      {"tesVer", s.generation},
      {"gameId", handle.game_id},
      {"page", s.page},
      {"cmdAddr", s.command_address},
      {"subInterpreters", {{"tarlowVesk", s.tarlow_vesk_active}}},
      {"rune",
       {{"currentMusic", s.current_music},
        {"musicFormat", music_format_name(s.music_format)},
        {"availableBgmDevices", s.bgm_devices},
        {"bgmPlaying", s.playing_device}}}};
  // Keys go in as written and are sorted last, once every member is in place.
  sort_keys_bytewise(doc);
  return doc;
}

Json build_runtime_state_json(QVTessel3Runtime* rt) {
  // Without a runtime the answer is a default document with status offline.
  if (!rt) return engine_state_v1_json(RuntimeDocFacts{}, SharedState{}, false, "offline");
  const RuntimeDocFacts facts = runtime_doc_facts(rt);
  WorkerShared& sh = *rt->shared;
  const bool suspended = sh.suspended.load();
  const char* const running_status = suspended ? "paused" : "ok";

  Json base;
  std::string status;
  std::string safepoint = "cached";
  {
    std::unique_lock lock(sh.mutex);
    SharedState& s = sh.inner;
    // Prefers the engine's cached document and builds the default only when none is stored.
    auto copy_or_default = [&](const char* word) {
      status = word;
      base = s.state_doc ? *s.state_doc : engine_state_v1_json(facts, s, suspended, word);
    };
    auto from_fault = [&] {
      status = "fault_cached";
      if (s.fault_doc) {
        base = *s.fault_doc;
        safepoint = "fault_handler";
      } else {
        base = engine_state_v1_json(facts, s, suspended, status);
      }
    };
    // The cases are checked in order: faulted, not started, exited, then a pending request or a
    // call from the worker; only otherwise is a fresh document asked for.
    if (s.faulted) {
      from_fault();
    } else if (!facts.started) {
      status = "offline";
      base = engine_state_v1_json(facts, s, suspended, status);
    } else if (s.exited) {
      copy_or_default("offline");
    } else if (s.request || on_worker_thread(sh)) {
      // On the worker itself (a log callback) no safepoint can come while
      // this call waits, so it answers from what is cached.
      copy_or_default(running_status);
    } else {
      // Dropping the cached document first means the loop below accepts only one stored after this
      // request; the worker is marked not idle and woken so it reaches a safepoint.
      s.state_doc.reset();
      s.state_doc_wanted = true;
      s.worker_idle = false;
      sh.wake_worker();
      const auto deadline = std::chrono::steady_clock::now() + kStateWait;
      // Waits for a document rather than for the flag to drop: with several
      // host threads asking, the worker may have taken the flag for another
      // caller's safepoint that has not stored its document yet.
      while (!s.state_doc && !s.exited && !s.request) {
        // A change in host_wake counts as a wake-up; wait_until returns false only once the
        // deadline passes with no change, which ends the wait.
        const uint32_t seen = sh.host_wake;
        if (!sh.host_cv.wait_until(lock, deadline, [&] { return sh.host_wake != seen; })) break;
      }
      if (s.state_doc) {
        status = running_status;
        base = *s.state_doc;
        safepoint = "poll_hook";
      } else if (s.faulted) {
        from_fault();
      } else {
        // No document: the worker ended, turned to a host request, or did
        // not reach a safepoint in time. Only the last is a hang.
        s.state_doc_wanted = false;
        if (s.exited) {
          status = "offline";
        } else if (s.request) {
          status = running_status;
        } else {
          status = "timed_out_engine_hung";
        }
        base = engine_state_v1_json(facts, s, suspended, status);
      }
    }
  }

  // Live values are read again under a second lock, since they may have changed while waiting; the
  // cached document's copies of them may be older.
  bool request, faulted, exited, halted;
  uint64_t frames_presented, saves_written;
  int32_t playing_device, bgm_devices;
  {
    std::lock_guard lock(sh.mutex);
    const SharedState& s = sh.inner;
    request = s.request.has_value();
    frames_presented = s.frames_presented;
    saves_written = s.saves_written;
    playing_device = s.playing_device;
    bgm_devices = s.bgm_devices;
    faulted = s.faulted;
    exited = s.exited;
    halted = s.halted;
  }
  const uint64_t now_ms = wall_clock_ms();
  // The log has its own locks, so these reads happen after the shared mutex is released.
  const std::string last_error = sh.log->last_error();
  const std::deque<std::string> recent = sh.log->recent();
  const uint64_t warnings = sh.log->warnings();
  const uint64_t errors = sh.log->errors();
  const uint64_t audio_frames = sh.audio_frames.load();

  // A cached document that is not an object is returned unpatched.
  if (!base.is_object()) return base;
  if (Json* capture = member_object(base, "capture")) {
    (*capture)["status"] = status;
    (*capture)["safepoint"] = safepoint;
    (*capture)["timestampMs"] = now_ms;
  }
  if (Json* execution = member_object(base, "execution")) {
    (*execution)["frameCount"] = frames_presented;
    const std::string_view phase = phase_override(faulted, exited, halted, facts.started, suspended, request);
    // The engine's own phase is kept unless an override applies, and a waiting run always reports
    // a dialog wait state.
    if (!phase.empty()) (*execution)["phase"] = std::string(phase);
    if (phase == "waiting") (*execution)["waitState"] = "dialog";
  }
  if (Json* fault = member_object(base, "faultContext")) {
    auto it = fault->find("lastErrorMessage");
    // An engine-provided error message wins; the log's last error only fills a missing or null
    // one. recentLogs is always replaced with the log's ring.
    if (!last_error.empty() && (it == fault->end() || it->is_null())) (*fault)["lastErrorMessage"] = last_error;
    Json lines = Json::array();
    for (const std::string& line : recent) lines.push_back(line);
    (*fault)["recentLogs"] = std::move(lines);
  }
  if (Json* specific = member_object(base, "engineSpecific")) {
    (*specific)["saves"] = saves_written;
    (*specific)["audioFrames"] = audio_frames;
    (*specific)["warnings"] = warnings;
    (*specific)["errors"] = errors;
    (*specific)["bgmPlaying"] = playing_device;
    (*specific)["bgmDevicesAvailable"] = bgm_devices;
    (*specific)["dialogPending"] = request;
  }
  // Sorted again because the patch may have added keys to engineSpecific.
  sort_keys_bytewise(base);
  return base;
}

std::string state_json_to_text(Json document) {
  // Text from game data or the log that is not valid UTF-8 is printed with
  // U+FFFD, so serialising never fails.
  auto dump = [](const Json& d) { return d.dump(-1, ' ', false, Json::error_handler_t::replace); };
  std::string text = dump(document);
  // Text within kStateTextLimit, or from a non-object document, is returned as is; otherwise this
  // by-value copy is shortened once and dumped again, with no second check of its length.
  if (text.size() <= kStateTextLimit || !document.is_object()) return text;
  auto cut = [](Json* object, const char* key) {
    if (!object) return;
    auto it = object->find(key);
    if (it != object->end() && it->is_array() && it->size() > kTruncatedEntries) {
      it->erase(it->begin() + kTruncatedEntries, it->end());
    }
  };
  // Marks the capture as truncated, keeps the first 16 entries of recentOps and recentLogs and
  // empties sampleNumbers.
  if (Json* capture = member_object(document, "capture")) (*capture)["status"] = "truncated";
  cut(member_object(document, "execution"), "recentOps");
  cut(member_object(document, "faultContext"), "recentLogs");
  if (Json* data = member_object(document, "data")) (*data)["sampleNumbers"] = Json::object();
  sort_keys_bytewise(document);
  return dump(document);
}

void runtime_get_info(QVTessel3Runtime* rt, QVTessel3Info* out) {
  // Null arguments leave out unwritten.
  if (!rt || !out) return;
  std::string game_id, title, encoding;
  {
    std::lock_guard hl(rt->handle_mutex);
    game_id = rt->config.game_id;
    title = rt->config.title;
    encoding = rt->config.encoding_name;
  }
  WorkerShared& sh = *rt->shared;
  QVTessel3Info info;
  // Zeroing the whole record first gives each text field its NUL, since put_text writes none.
  std::memset(&info, 0, sizeof info);
  std::string scenario_disk, recent_text;
  int32_t music_format;
  {
    // Config is read under handle_mutex and state under the shared mutex, one after the other,
    // never both at once.
    std::lock_guard lock(sh.mutex);
    const SharedState& s = sh.inner;
    scenario_disk = s.scenario_disk;
    recent_text = s.recent_text;
    info.generation = s.generation;
    info.page = uint32_t(s.page);
    info.command_address = uint32_t(s.command_address);
    info.current_music = uint32_t(s.current_music);
    info.tarlow_vesk_active = s.tarlow_vesk_active ? 1u : 0u;
    info.frames_presented = s.frames_presented;
    info.engine_steps = s.engine_steps;
    info.saves_written = s.saves_written;
    info.bgm_devices = s.bgm_devices;
    info.playing_device = s.playing_device;
    music_format = s.music_format;
  }
  const std::string last_error = sh.log->last_error();
  std::string_view tail;
  const std::string log = sh.log->text_log();
  {
    // Takes the last kLogTailBytes bytes of the log, moved forward to a character start; put_text
    // then cuts them again to the field's width.
    size_t start = log.size() > kLogTailBytes ? log.size() - kLogTailBytes : 0;
    while (start < log.size() && (uint8_t(log[start]) & 0xC0) == 0x80) ++start;
    tail = std::string_view(log).substr(start);
  }
  info.audio_frames = sh.audio_frames.load();
  info.warnings = sh.log->warnings();
  info.errors = sh.log->errors();

  put_text(info.game_id, game_id);
  put_text(info.title, title);
  put_text(info.encoding, encoding);
  put_text(info.scenario_disk, scenario_disk);
  put_text(info.recent_text, recent_text);
  put_text(info.last_error, last_error);
  put_text(info.log_tail, tail);
  put_text(info.music_format_name, music_format_name(music_format));
  // The record is built locally and copied to out in one step at the end.
  std::memcpy(out, &info, sizeof info);
}

}  // namespace tessel3
