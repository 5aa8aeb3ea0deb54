// The safepoint: commands queued by host threads are applied here, on the
// worker, between interpreter steps; the engine's status is copied out.
#include <algorithm>
#include <cstring>

#include "host/runtime/runtime.h"

namespace tessel3 {

namespace {

// A set high bit toggles the current value; otherwise any nonzero payload sets it and zero clears
// it. With current true: 0x80000000 gives false, 5 gives true, 0 gives false.
bool new_value(uint32_t payload, bool current) {
  return (payload & 0x80000000u) ? !current : payload != 0;
}

// Unicode white space as str.trim_end would see it, on UTF-8 text.
size_t trailing_space_start(std::string_view s) {
  // Returns the index where the run of trailing white space begins, or 0 when the text is all
  // white space; for "ab  " it returns 2.
  size_t end = s.size();
  for (;;) {
    if (end == 0) return 0;
    const uint8_t b = uint8_t(s[end - 1]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
      --end;
      continue;
    }
    // Multi-byte white space: U+0085, U+00A0, U+1680, U+2000..U+200A,
    // U+2028, U+2029, U+202F, U+205F, U+3000.
    size_t start = end - 1;
    while (start > 0 && (uint8_t(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    // The start was backed over at most three continuation bytes to the last character's lead
    // byte, so ch holds at most four bytes; a character not in the table ends the scan.
    const std::string_view ch = s.substr(start, end - start);
    static constexpr std::string_view kSpaces[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80"};
    if (std::find(std::begin(kSpaces), std::end(kSpaces), ch) == std::end(kSpaces)) return end;
    end = start;
  }
}

std::string font_debug_form(const std::optional<std::string>& path) {
  if (!path) return "None";
  std::string out = "Some(\"";
  for (unsigned char c : *path) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += "\")";
  return out;
}

}  // namespace

std::string recent_text_from_history(std::string_view history) {
  // Drops trailing white space, then keeps at most the last kRecentTextBytes bytes, moving the
  // start forward past continuation bytes so the text begins on a character.
  std::string_view t = history.substr(0, trailing_space_start(history));
  if (t.size() > kRecentTextBytes) {
    size_t start = t.size() - kRecentTextBytes;
    while (start < t.size() && (uint8_t(t[start]) & 0xC0) == 0x80) ++start;
    t = t.substr(start);
  }
  return std::string(t);
}

bool apply_safepoint(const std::optional<std::string>& ini_font_file, WorkerShared& shared, RunEngine& engine,
                     EngineHost& host) {
  // Warnings the engine gathered since the last safepoint go to the log first, at level 2, so they
  // are counted as warnings.
  for (const std::string& w : engine.take_warnings()) shared.log->log(2, w);

  std::deque<WorkerCommand> commands;
  bool pending = false;
  bool doc_wanted = false;
  {
    std::lock_guard lock(shared.mutex);
    SharedState& s = shared.inner;
    engine.set_speed_percent(s.speed_percent);
    // Taking the whole queue and clearing both flags under one lock lets host threads queue more
    // while these commands run without the lock; anything they add waits for the next safepoint.
    commands.swap(s.commands);
    pending = std::exchange(s.commands_pending, false);
    doc_wanted = std::exchange(s.state_doc_wanted, false);
  }
  const bool took_commands = !commands.empty();

  bool represent = false;
  for (WorkerCommand& c : commands) {
    switch (c.kind) {
      case WorkerCommandKind::SkipRequest: {
        // Skip is active when either the request or the held key is on; both inputs live in the
        // shared state so each command combines its new value with the other's latest one.
        const bool v = new_value(c.value, engine.skip_active());
        bool s;
        {
          std::lock_guard lock(shared.mutex);
          shared.inner.skip_requested = v;
          s = v || shared.inner.skip_held;
        }
        engine.set_skip_active(s);
        break;
      }
      case WorkerCommandKind::ReadTracking:
        engine.set_read_tracking(c.value != 0, true);
        break;
      case WorkerCommandKind::SkipHeld: {
        bool r;
        {
          std::lock_guard lock(shared.mutex);
          shared.inner.skip_held = c.value != 0;
          r = shared.inner.skip_requested;
        }
        engine.set_skip_active(c.value != 0 || r);
        break;
      }
      case WorkerCommandKind::Scanline:
        engine.set_scanline(new_value(c.value, engine.scanline()));
        represent = true;
        break;
      case WorkerCommandKind::Antialias:
        engine.set_antialias(new_value(c.value, engine.antialias()));
        represent = true;
        break;
      case WorkerCommandKind::BgmDevice:
        engine.set_bgm_device(uint8_t(c.value));
        break;
      case WorkerCommandKind::PointerWarp:
        engine.set_pointer_warp(new_value(c.value, engine.pointer_warp()));
        break;
      case WorkerCommandKind::TextWait:
        engine.set_text_wait(new_value(c.value, engine.text_wait()));
        break;
      case WorkerCommandKind::AutoCopyMode:
        // Values 0..2 select a mode directly; any larger value toggles between 0 and 2, so mode 1
        // goes to 2.
        if (c.value < 3) {
          engine.set_text_hook_mode(uint8_t(c.value));
        } else {
          engine.set_text_hook_mode(engine.text_hook_mode() == 2 ? 0 : 2);
        }
        break;
      case WorkerCommandKind::Font: {
        // A command without a path falls back to the font from the ini settings; a failure is only
        // logged at level 1 and does not ask for a new present.
        const std::optional<std::string>& path = c.font ? c.font : ini_font_file;
        if (auto r = engine.set_font(path); r) {
          represent = true;
        } else {
          shared.log->log(1, "qvtessel3_set_font failed (" + font_debug_form(path) + "): " + r.error());
        }
        break;
      }
      case WorkerCommandKind::SaveReadMessages:
        engine.save_read_messages();
        break;
    }
  }
  // Presents once after all commands, however many of them changed scanline, antialias or font.
  if (represent) engine.present(host);

  std::string recent = recent_text_from_history(engine.text_history());
  std::optional<nlohmann::ordered_json> doc;
  if (doc_wanted) doc = engine.state_document();
  // Text, document and status are read without the shared lock; only publishing them below takes
  // it.
  const EngineStatus st = engine.status();

  // The host is woken, and true returned, only when this safepoint did something a host thread may
  // wait for: a document request, pending commands or commands taken.
  const bool woke = doc_wanted || pending || took_commands;
  std::lock_guard lock(shared.mutex);
  SharedState& s = shared.inner;
  // Sizes are stored as at least 1, so a status with zero or negative sizes never publishes an
  // empty frame.
  s.frame_width = std::max(st.screen_width, 1);
  s.frame_height = std::max(st.screen_height, 1);
  s.logical_width = std::max(st.window_width, 1);
  s.logical_height = std::max(st.window_height, 1);
  s.generation = st.generation;
  s.halted = st.halted;
  s.message_read = st.message_read;
  s.skip_active = st.skip_active;
  s.read_tracking = st.read_tracking;
  s.scanline = st.scanline;
  s.antialias = st.antialias;
  s.bgm_device = st.bgm_device;
  s.playlist_available = st.playlist_available;
  s.bgm_devices = st.bgm_devices;
  s.playing_device = st.playing_device;
  s.music_format = st.music_format;
  s.pointer_warp = st.pointer_warp;
  s.text_wait = st.text_wait;
  s.auto_copy_mode = st.auto_copy_mode;
  s.engine_steps = st.engine_steps;
  s.saves_written = st.saves_written;
  s.page = st.page;
  s.command_address = st.command_address;
  s.current_music = st.current_music;
  s.tarlow_vesk_active = st.tarlow_vesk_active;
  s.scenario_disk = st.scenario_disk;
  // An empty recent text leaves the previous one in place.
  if (!recent.empty()) s.recent_text = std::move(recent);
  if (doc) s.state_doc = std::move(doc);
  if (woke) shared.wake_host();
  return woke;
}

}  // namespace tessel3
