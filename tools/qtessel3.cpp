// qtessel3: the developer program, a host of the engine's plug-in. It loads
// the plug-in library the way an application would (dlopen, one descriptor,
// its slots only), runs a game folder headless in virtual time, feeds the
// scripted input, and writes what a host would show: a PNG per new frame,
// the game's text, the mixed audio and the state document. Everything the
// plug-in reports through its callbacks is printed, one line each, and the
// run ends with exactly one line saying how it ended.
//
// The debugger modes are the one exception: they build the interpreter with a
// debugger attached on their own path (qtessel3_debug.cpp, qtessel3_dap.cpp),
// which the plug-in path never reaches.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tessel3_plugin.h>

#include "fixtures/host_keys.h"
#include "fixtures/png_writer.h"
#include "qtessel3_debug.h"

namespace {

// Prints to stderr by default; only --help passes stdout, so a requested help text goes to
// standard output while usage errors go to the error stream.
void usage(std::FILE* to = stderr) {
  std::fprintf(
      to,
      "usage: qtessel3 [options] GAME_FOLDER\n"
      "Runs the game through the plug-in in virtual time (1/60 s steps).\n"
      "  --plugin PATH       plug-in library (default: the built libtessel3.so)\n"
      "  --out DIR           output folder (default qtessel3-out): frame-NNNN-TTTTTTms.png,\n"
      "                      shot-TTTTTT.png, text.log, audio.wav; saves in DIR/saves,\n"
      "                      the plug-in's cache in DIR/cache\n"
      "  --ms N              virtual time limit in ms (default 10000)\n"
      "  --max-frames N      at most N frame PNGs (default 100); shots do not count\n"
      "  --settings JSON     creation settings (a JSON object)\n"
      "  --soundfont PATH    SoundFont for MIDI music\n"
      "  --rate N            sample rate (default 48000)\n"
      "  --press T:KEY       key down at virtual ms T, up 50 ms later (repeatable). KEY is\n"
      "                      a decimal USB HID usage or one of: up down left right return\n"
      "                      enter escape space tab f5 f6 f7 f8 f9 a..z pageup pagedown lctrl\n"
      "  --click T:X,Y       pointer to frame pixel (X,Y), left button down at T, up 50 ms\n"
      "                      later (repeatable)\n"
      "  --command T:ID:VALUE  run-time command ID with VALUE at T (repeatable)\n"
      "  --answer TEXT       answers the next text prompt (repeatable, in order); a prompt\n"
      "                      with no answer left is dismissed; quit confirmations are accepted\n"
      "  --shot T            the frame shown at T as shot-TTTTTT.png (repeatable)\n"
      "  --audio             the mixed audio for the virtual time into audio.wav\n"
      "  --audio-thread      with --audio: a second thread pulls 10 ms blocks in real time\n"
      "  --state FILE        the state document at the end of the run\n"
      "Output: one line per plug-in callback (\"log[L]: \", \"event: NAME JSON\",\n"
      "\"copy: LINE\"), then one of \"ended after T ms\", \"faulted after T ms: ERROR\",\n"
      "\"stopped at T ms\". Exit status 0 ended or stopped, 1 faulted or failed, 2 usage.\n"
      "Debugger modes (no plug-in; the interpreter with a debugger attached):\n"
      "  --debugger MODE     cli (the line console on this terminal), dap (Debug Adapter\n"
      "                      Protocol on stdin/stdout), config (the \"debugger\" key of\n"
      "                      tessel3.ini), or none (default: the plug-in run above)\n"
      "  --dap               the same as --debugger dap; the game folder may come from the\n"
      "                      launch request (\"gameFolder\") instead\n"
      "  --debug-info F      debug information file (default: tessel3-debug.json of the game)\n");
}

// A whole decimal number of at most 32 bits, nothing else.
std::optional<uint32_t> parse_u32(const std::string& s) {
  // Rejects signs, spaces, empty text and anything over ten digits before converting, so strtoull
  // never sees text it would partly accept; leading zeros pass, as in "0000000042".
  if (s.empty() || s.size() > 10 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
  // Ten digits can still exceed 32 bits, for example "4294967296" (2^32), which is refused here.
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return uint32_t(v);
}

// Accepts an optional leading minus and nothing else; "+5", "-" and "--5" all fail because
// parse_u32 takes digits only.
std::optional<int32_t> parse_i32(const std::string& s) {
  if (s.empty()) return std::nullopt;
  const bool negative = s[0] == '-';
  auto magnitude = parse_u32(negative ? s.substr(1) : s);
  if (!magnitude) return std::nullopt;
  // The negative range reaches one further than the positive one: "-2147483648" passes with
  // magnitude 0x80000000, while "2147483648" is refused.
  if (negative ? *magnitude > 0x80000000u : *magnitude > 0x7FFFFFFFu) return std::nullopt;
  // The magnitude is negated as a 64-bit value, so 0x80000000 becomes INT32_MIN without
  // overflowing a 32-bit negation.
  return negative ? int32_t(-int64_t(*magnitude)) : int32_t(*magnitude);
}

// A key by name or as a decimal USB HID usage (the plug-in's keyboard events
// carry usages).
std::optional<uint32_t> key_usage(const std::string& key) {
  // A known key name wins; only text that names no key falls through to the decimal usage, so "40"
  // is read as usage 40.
  if (auto usage = fixtures::hid_usage_of_key_name(key)) return usage;
  return parse_u32(key);
}

// One scripted input at a virtual time.
struct ScriptInput {
  // Every option expands to a down and an up entry (or one Command), all kept in one list that
  // main sorts by time.
  enum Kind { KeyDown, KeyUp, ButtonDown, ButtonUp, Command } kind;
  uint32_t at = 0;
  // For commands this holds the parsed signed id cast to unsigned; send_input casts it back before
  // set_command.
  uint32_t code = 0;  // HID usage or command id
  int32_t value = 0;  // command value
  int32_t x = 0, y = 0;
};

// "T:REST": the time and the rest.
bool split_time(const std::string& arg, uint32_t& at, std::string& rest) {
  // Splits at the first colon only, so "--command 500:3:-1" yields time 500 and rest "3:-1" for
  // the second split.
  const size_t colon = arg.find(':');
  if (colon == std::string::npos) return false;
  auto t = parse_u32(arg.substr(0, colon));
  if (!t) return false;
  at = *t;
  rest = arg.substr(colon + 1);
  return true;
}

// Writes a canonical 44-byte RIFF/WAVE header for 16-bit stereo PCM, then the interleaved samples,
// all little-endian.
bool write_wav(const std::string& path, const std::vector<int16_t>& s, uint32_t rate) {
  std::vector<uint8_t> b;
  // Emits the low byte first, as RIFF requires little-endian fields.
  auto u16 = [&](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // Two bytes per 16-bit sample, and s already holds both channels interleaved.
  const uint32_t bytes = uint32_t(s.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts everything after this field: the 36 bytes of header that remain plus the
  // data.
  u32(36 + bytes);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  // Format 1 (PCM), then 2 channels.
  u16(1);
  u16(2);
  u32(rate);
  // Byte rate is rate × 2 channels × 2 bytes, for example 48000 × 4 = 192000, followed by a block
  // align of 4 and 16 bits per sample.
  u32(rate * 4);
  u16(4);
  u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(bytes);
  // The uint16_t cast keeps the two's-complement bit pattern, so negative samples are stored as
  // WAV expects.
  for (int16_t v : s) u16(uint16_t(v));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  // fclose is checked as well, because buffered data can fail only when it is flushed; the file
  // counts as written only if both steps succeed.
  return std::fclose(f) == 0 && ok;
}

bool write_text_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The slots this host calls, cast once from the descriptor.
struct Slots {
  // Each field is null when the descriptor leaves its slot empty; main checks the ones a run needs
  // right after filling them.
  Tessel3InspectGameFn inspect_game = nullptr;
  Tessel3CreateFn create = nullptr;
  Tessel3StartFn start = nullptr;
  Tessel3StepFn step = nullptr;
  Tessel3RequestStopFn request_stop = nullptr;
  Tessel3DestroyFn destroy = nullptr;
  Tessel3GetFrameFn get_frame = nullptr;
  Tessel3RenderAudioFn render_audio = nullptr;
  Tessel3InputEventFn input_event = nullptr;
  Tessel3SetCommandFn set_command = nullptr;
  Tessel3AnswerHostRequestFn answer_host_request = nullptr;
  Tessel3GetViewInfoFn get_view_info = nullptr;
  Tessel3GetStateJsonFn get_state_json = nullptr;
  Tessel3LastErrorFn last_error = nullptr;
};

// Reinterprets the untyped entry at index n as the typed function pointer; the caller's index
// constant and type must match.
template <typename Fn>
Fn slot(const EnginePluginV1* d, int n) {
  return reinterpret_cast<Fn>(d->slots[n]);
}

// What the callbacks share with the loop. The log callback may come from the
// engine's worker thread; the others come during the host's own calls.
struct HostState {
  // Guards only text_log, the one thing both the worker thread (through on_log) and the main
  // thread (close_log) touch.
  std::mutex log_mutex;
  std::FILE* text_log = nullptr;
  // Host requests announced during the last call, answered after it.
  struct Request {
    // The default id of 1 is used when a host_request event carries no usable "request_id".
    uint64_t id = 1;
    bool prompt = false;
  };
  // Filled by on_event during plug-in calls and emptied by answer_requests between them, both on
  // the main thread, so it needs no lock.
  std::vector<Request> requests;
};

// Every level goes to stdout; only level 0 messages, the game's text, are also appended to
// text.log and flushed at once, so the file is complete even if the run faults.
void on_log(void* user, int32_t level, const char* /*tag*/, const char* message) {
  auto* host = static_cast<HostState*>(user);
  const char* text = message ? message : "";
  std::printf("log[%d]: %s\n", int(level), text);
  if (level == 0) {
    std::lock_guard lock(host->log_mutex);
    // close_log sets text_log to null under the same lock, so a late message after closing is
    // skipped rather than written to a closed file.
    if (host->text_log) {
      std::fprintf(host->text_log, "%s\n", text);
      std::fflush(host->text_log);
    }
  }
}

// Every event is printed; only "host_request" events are also queued for an answer.
void on_event(void* user, const char* name, const char* json) {
  auto* host = static_cast<HostState*>(user);
  const std::string n = name ? name : "";
  std::printf("event: %s %s\n", n.c_str(), json ? json : "");
  if (n != "host_request" || !json) return;
  // Parses without exceptions: invalid JSON becomes a discarded value, which is not an object, so
  // the request still gets queued with its defaults (id 1, not a prompt).
  const auto body = nlohmann::json::parse(json, nullptr, false);
  HostState::Request r;
  if (body.is_object()) {
    if (auto it = body.find("request_id"); it != body.end() && it->is_number_unsigned()) r.id = it->get<uint64_t>();
    if (auto it = body.find("kind"); it != body.end() && it->is_string()) r.prompt = it->get<std::string>() == "prompt";
  }
  host->requests.push_back(r);
}

// Copied text may hold several lines; each is printed as a line of its own.
void on_text(void*, const char* text) {
  // Null text is treated as empty, and the do-while prints one "copy: " line even for empty text.
  std::string_view rest = text ? text : "";
  do {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    std::printf("copy: %.*s\n", int(line.size()), line.data());
    // A trailing newline ends the loop without an extra empty line: "a\n" prints only "copy: a",
    // while "a\n\nb" prints a, an empty line, and b.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  } while (!rest.empty());
}

}  // namespace

int main(int argc, char** argv) {
  // TESSEL_PLUGIN_PATH is a build-time constant; --plugin overrides it.
  std::string plugin = TESSEL_PLUGIN_PATH;
  std::string folder, out = "qtessel3-out", state_file, settings, soundfont;
  uint32_t run_ms = 10000, rate = 48000;
  size_t max_frames = 100;
  bool audio = false, audio_thread = false;
  std::vector<ScriptInput> inputs;
  std::vector<std::string> answers;
  std::vector<uint32_t> shots;
  std::string debugger_mode = "none", debug_info;
  // Once set, bad ends the loop; main then prints usage and returns 2.
  bool bad = false;
  for (int i = 1; i < argc && !bad; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument by advancing i, so an option's value is never read again as an
    // option or a folder.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    // A missing or non-numeric value sets bad and leaves the target unchanged.
    auto number = [&](uint32_t& to) {
      auto v = value();
      auto n = v ? parse_u32(*v) : std::nullopt;
      if (n) to = *n;
      else bad = true;
    };
    if (a == "-h" || a == "--help") {
      usage(stdout);
      return 0;
    } else if (a == "--audio") {
      audio = true;
    } else if (a == "--audio-thread") {
      audio_thread = true;
    } else if (a == "--dap") {
      debugger_mode = "dap";
    } else if (a == "--ms") {
      number(run_ms);
    } else if (a == "--rate") {
      number(rate);
      // A zero rate is refused because pull_audio and the audio thread divide time by it and the
      // WAV header would be meaningless.
      bad = bad || rate == 0;
    } else if (a == "--max-frames") {
      uint32_t n = 0;
      number(n);
      // Zero is allowed and means no frame PNGs at all; shots are still written.
      max_frames = n;
    } else if (a == "--shot") {
      uint32_t t = 0;
      number(t);
      // When the value is invalid, a 0 is pushed, but bad is already set and the run stops with
      // usage before shots are used.
      shots.push_back(t);
    } else if (a == "--press" || a == "--click" || a == "--command") {
      auto v = value();
      uint32_t at = 0;
      std::string rest;
      if (!v || !split_time(*v, at, rest)) {
        bad = true;
        break;
      }
      if (a == "--press") {
        auto usage_code = key_usage(rest);
        if (!usage_code) {
          bad = true;
          break;
        }
        inputs.push_back({ScriptInput::KeyDown, at, *usage_code, 0, 0, 0});
        // The key is released 50 virtual ms after it is pressed, as the usage text states.
        inputs.push_back({ScriptInput::KeyUp, at + 50, *usage_code, 0, 0, 0});
      } else if (a == "--click") {
        const size_t comma = rest.find(',');
        auto x = comma == std::string::npos ? std::nullopt : parse_i32(rest.substr(0, comma));
        auto y = comma == std::string::npos ? std::nullopt : parse_i32(rest.substr(comma + 1));
        if (!x || !y) {
          bad = true;
          break;
        }
        // Button code 1 is the left button; the same pixel is used for the press and, 50 ms later,
        // the release.
        inputs.push_back({ScriptInput::ButtonDown, at, 1, 0, *x, *y});
        inputs.push_back({ScriptInput::ButtonUp, at + 50, 1, 0, *x, *y});
      } else {
        const size_t colon = rest.find(':');
        auto id = colon == std::string::npos ? std::nullopt : parse_i32(rest.substr(0, colon));
        auto val = colon == std::string::npos ? std::nullopt : parse_i32(rest.substr(colon + 1));
        if (!id || !val) {
          bad = true;
          break;
        }
        inputs.push_back({ScriptInput::Command, at, uint32_t(*id), *val, 0, 0});
      }
    } else if (a == "--plugin" || a == "--out" || a == "--state" || a == "--settings" || a == "--soundfont" ||
               a == "--answer" || a == "--debugger" || a == "--debug-info") {
      auto v = value();
      if (!v) {
        bad = true;
        break;
      }
      if (a == "--plugin") plugin = *v;
      else if (a == "--out") out = *v;
      else if (a == "--state") state_file = *v;
      else if (a == "--settings") settings = *v;
      else if (a == "--soundfont") soundfont = *v;
      else if (a == "--answer") answers.push_back(*v);
      else if (a == "--debugger") debugger_mode = *v;
      else debug_info = *v;
    } else if (!a.empty() && a[0] == '-') {
      // Any unknown dash-argument, including a lone "-", is a usage error rather than a folder.
      bad = true;
    } else if (folder.empty()) {
      folder = a;
    } else {
      // Only one game folder is accepted; a second positional argument is an error.
      bad = true;
    }
  }
  // The debugger mode is checked even when parsing succeeded, so a misspelled --debugger value
  // exits with status 2.
  if (bad || (debugger_mode != "none" && debugger_mode != "cli" && debugger_mode != "config" &&
              debugger_mode != "dap")) {
    usage();
    return 2;
  }
  // DAP mode is dispatched before the folder check because its launch request may supply the
  // folder.
  if (debugger_mode == "dap") {
    DebugRunOptions options;
    options.folder = folder;
    options.mode = debugger_mode;
    options.debug_info = debug_info;
    options.out = out;
    return qtessel3_dap_main(options);
  }
  if (folder.empty()) {
    usage();
    return 2;
  }
  if (debugger_mode != "none") {
    DebugRunOptions options;
    options.folder = folder;
    options.mode = debugger_mode;
    options.debug_info = debug_info;
    options.out = out;
    options.run_ms = run_ms;
    return qtessel3_debug_main(options);
  }

  // Line buffering makes each callback line leave the process as soon as it is complete, even when
  // stdout is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // The plug-in stays loaded to the end of the process: its process-wide
  // objects live as long as an application's would, and leak checks see them.
  void* lib = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "qtessel3: cannot load the plug-in: %s\n", dlerror());
    return 1;
  }
  using DescriptorFn = const EnginePluginV1* (*)();
  // The host looks up a single exported descriptor function by this name and takes every entry
  // point from the descriptor it returns.
  auto entry = reinterpret_cast<DescriptorFn>(dlsym(lib, "qv_android_engine_plugin_v1"));
  const EnginePluginV1* d = entry ? entry() : nullptr;
  // Only ABI version 2 is accepted; any other version is refused before any slot is read.
  if (!d || d->abi_version != 2) {
    std::fprintf(stderr, "qtessel3: %s is not a plug-in of ABI version 2\n", plugin.c_str());
    return 1;
  }
  Slots s;
  s.inspect_game = slot<Tessel3InspectGameFn>(d, TESSEL3_SLOT_INSPECT_GAME);
  s.create = slot<Tessel3CreateFn>(d, TESSEL3_SLOT_CREATE);
  s.start = slot<Tessel3StartFn>(d, TESSEL3_SLOT_START);
  s.step = slot<Tessel3StepFn>(d, TESSEL3_SLOT_STEP);
  s.request_stop = slot<Tessel3RequestStopFn>(d, TESSEL3_SLOT_REQUEST_STOP);
  s.destroy = slot<Tessel3DestroyFn>(d, TESSEL3_SLOT_DESTROY);
  s.get_frame = slot<Tessel3GetFrameFn>(d, TESSEL3_SLOT_GET_FRAME);
  s.render_audio = slot<Tessel3RenderAudioFn>(d, TESSEL3_SLOT_RENDER_AUDIO);
  s.input_event = slot<Tessel3InputEventFn>(d, TESSEL3_SLOT_INPUT_EVENT);
  s.set_command = slot<Tessel3SetCommandFn>(d, TESSEL3_SLOT_SET_COMMAND);
  s.answer_host_request = slot<Tessel3AnswerHostRequestFn>(d, TESSEL3_SLOT_ANSWER_HOST_REQUEST);
  s.get_view_info = slot<Tessel3GetViewInfoFn>(d, TESSEL3_SLOT_GET_VIEW_INFO);
  s.get_state_json = slot<Tessel3GetStateJsonFn>(d, TESSEL3_SLOT_GET_STATE_JSON);
  s.last_error = slot<Tessel3LastErrorFn>(d, TESSEL3_SLOT_LAST_ERROR);
  // The core slots are always required; render_audio only with --audio, input_event and
  // set_command only with scripted input, and get_state_json only with --state. inspect_game and
  // get_view_info are optional and are checked where they are used.
  if (!s.create || !s.start || !s.step || !s.request_stop || !s.destroy || !s.get_frame || !s.last_error ||
      (audio && !s.render_audio) || (!inputs.empty() && (!s.input_event || !s.set_command)) ||
      !s.answer_host_request || (!state_file.empty() && !s.get_state_json)) {
    std::fprintf(stderr, "qtessel3: the plug-in lacks a slot this run needs\n");
    return 1;
  }
  // Also called with a null instance, after create fails, to get the error that creation left.
  auto last_error = [&](PluginInstance* inst) {
    const char* e = s.last_error(inst);
    return std::string(e ? e : "");
  };

  // Saves and the plug-in's own files go to folders beside the frames, never
  // into the game.
  std::error_code ec;
  // A failure here is ignored through ec; it surfaces when text.log cannot be opened.
  std::filesystem::create_directories(out, ec);
  const std::string out_abs = std::filesystem::absolute(out).string();
  // Built from the absolute output path, so the roots handed to the plug-in do not depend on the
  // working directory.
  const std::string save_root = out_abs + "/saves";
  const std::string cache_root = out_abs + "/cache";

  // What the game is, as an application would show it before running it.
  if (s.inspect_game) {
    // Starts with 64 KiB; a result of -2 means too small and gets one retry with 1 MiB (16 times
    // larger), and only a result of 1 is parsed.
    std::vector<char> buf(64 * 1024);
    int32_t r = s.inspect_game(folder.c_str(), settings.empty() ? nullptr : settings.c_str(), buf.data(), buf.size());
    if (r == -2) {
      buf.resize(buf.size() * 16);
      r = s.inspect_game(folder.c_str(), settings.empty() ? nullptr : settings.c_str(), buf.data(), buf.size());
    }
    if (r == 1) {
      const auto info = nlohmann::json::parse(buf.data(), nullptr, false);
      if (info.is_object()) {
        auto text = [&](const char* key) {
          auto it = info.find(key);
          return it != info.end() && it->is_string() ? it->get<std::string>() : std::string("?");
        };
        auto it = info.find("tes_ver");
        // The generation is printed through dump(), so any JSON number is shown as it was sent;
        // missing fields print "?".
        const std::string generation = it != info.end() && it->is_number() ? it->dump() : std::string("?");
        std::printf("game: %s (generation %s, %s)\n", text("game_id").c_str(), generation.c_str(),
                    text("title").c_str());
      }
    }
  }

  HostState host;
  // Opened before create so that level-0 log lines sent during creation already reach the file.
  host.text_log = std::fopen((out_abs + "/text.log").c_str(), "wb");
  if (!host.text_log) {
    std::fprintf(stderr, "qtessel3: cannot write %s/text.log\n", out_abs.c_str());
    return 1;
  }
  // user_data is how each static callback finds this HostState.
  HostCallbacks callbacks{};
  callbacks.user_data = &host;
  callbacks.log = on_log;
  callbacks.event = on_event;
  callbacks.text = on_text;

  PluginCreateConfig config{};
  config.game_root = folder.c_str();
  config.save_root = save_root.c_str();
  config.cache_root = cache_root.c_str();
  config.soundfont_path = soundfont.empty() ? nullptr : soundfont.c_str();
  config.settings_json = settings.empty() ? nullptr : settings.c_str();
  // Clamps the unsigned rate to the signed field so that a huge --rate cannot wrap to a negative
  // value.
  config.sample_rate = int32_t(std::min<uint32_t>(rate, 0x7FFFFFFF));
  config.speed = 1.0f;
  PluginInstance* inst = s.create(&config, &callbacks);
  // Takes the lock because the plug-in's worker may still be logging; it runs only after destroy,
  // or on the path where creation failed.
  auto close_log = [&] {
    std::lock_guard lock(host.log_mutex);
    if (host.text_log) std::fclose(host.text_log);
    host.text_log = nullptr;
  };
  if (!inst) {
    std::fprintf(stderr, "qtessel3: cannot create the instance: %s\n", last_error(nullptr).c_str());
    close_log();
    return 1;
  }

  auto answer_requests = [&] {
    // A request is answered after the call that announced it, never from
    // inside the callback.
    std::vector<HostState::Request> pending;
    // Swapping empties the shared list first, so any request announced while these answers run
    // lands in it and waits for the next call, and the loop never iterates a vector that is
    // growing.
    pending.swap(host.requests);
    for (const HostState::Request& r : pending) {
      // Requests that are not prompts, such as quit confirmations, are always accepted with no
      // text.
      if (!r.prompt) {
        s.answer_host_request(inst, r.id, 1, nullptr);
      } else if (!answers.empty()) {
        const std::string text = answers.front();
        // Answers are used in command-line order, each only once; when they run out, later prompts
        // are dismissed with 0.
        answers.erase(answers.begin());
        s.answer_host_request(inst, r.id, 1, text.c_str());
      } else {
        s.answer_host_request(inst, r.id, 0, nullptr);
      }
    }
  };

  // A game that faults before its first wait fails the start; that is a
  // fault at 0 ms like any other, with the same end line.
  const bool started = s.start(inst) == 0;
  std::string start_error;
  if (!started) start_error = last_error(inst);

  // The stable sort keeps the command-line order among inputs due at the same millisecond.
  std::stable_sort(inputs.begin(), inputs.end(),
                   [](const ScriptInput& a, const ScriptInput& b) { return a.at < b.at; });
  size_t next_input = 0;
  uint32_t clock = 0;

  // Clicks name frame pixels; the plug-in takes positions in display units
  // (the size its view information reports), so the pixel's centre is scaled.
  auto send_input = [&](const ScriptInput& in) {
    HostInputEvent e{};
    switch (in.kind) {
      case ScriptInput::KeyDown:
      case ScriptInput::KeyUp:
        e.type = TESSEL3_INPUT_KEYBOARD;
        e.code = in.code;
        e.action = in.kind == ScriptInput::KeyDown ? 1 : 0;
        s.input_event(inst, &e);
        break;
      case ScriptInput::ButtonDown:
      case ScriptInput::ButtonUp: {
        FrameInfo f{};
        // When no frame is available yet, a 640×400 frame is assumed so the scaling still has a
        // divisor.
        int32_t fw = 640, fh = 400;
        if (s.get_frame(inst, &f) == 1 && f.width > 0 && f.height > 0) {
          fw = f.width;
          fh = f.height;
        }
        ViewInfo v{};
        v.size = 40;
        if (s.get_view_info) s.get_view_info(inst, &v);
        // Without a display size from the view information, display units equal frame pixels and
        // the position passes through unscaled.
        const double vw = v.display_width > 0 ? v.display_width : fw;
        const double vh = v.display_height > 0 ? v.display_height : fh;
        // Uses the pixel centre: with a 640-pixel frame and a 1280-unit display, pixel x 10
        // becomes (10.5) × 1280 / 640 = 21.
        e.x = float((in.x + 0.5) * vw / fw);
        e.y = float((in.y + 0.5) * vh / fh);
        // A press first moves the pointer to the spot and then presses; the release sends only the
        // button event at the same spot.
        if (in.kind == ScriptInput::ButtonDown) {
          e.type = TESSEL3_INPUT_POINTER_MOVE;
          s.input_event(inst, &e);
        }
        e.type = TESSEL3_INPUT_MOUSE_BUTTON;
        e.code = in.code;
        e.action = in.kind == ScriptInput::ButtonDown ? 1 : 0;
        s.input_event(inst, &e);
        break;
      }
      case ScriptInput::Command:
        s.set_command(inst, int32_t(in.code), in.value);
        break;
    }
  };

  size_t frames = 0;
  uint64_t seen_generation = 0;
  bool any_frame = false;
  std::vector<bool> shot_taken(shots.size(), false);
  auto write_frames = [&] {
    FrameInfo f{};
    // Skips frames that are missing, empty or have a stride shorter than a row, since the row copy
    // below would read past them.
    if (s.get_frame(inst, &f) != 1 || !f.pixels || f.width <= 0 || f.height <= 0 || f.stride < f.width * 4) return;
    // A frame counts as new when its generation differs from the last one seen; the first frame
    // always counts.
    const bool new_frame = !any_frame || f.frame_generation != seen_generation;
    bool shot_due = false;
    // A shot is due once its requested time is at or before the clock; frames are examined only
    // after a step, so a shot at 0 gets the frame shown at 16 ms.
    for (size_t i = 0; i < shots.size(); ++i) shot_due = shot_due || (!shot_taken[i] && shots[i] <= clock);
    if (!(new_frame && frames < max_frames) && !shot_due) {
      any_frame = true;
      // The generation is recorded even when nothing is written, so a frame skipped because of the
      // frame limit does not count as new later.
      seen_generation = f.frame_generation;
      return;
    }
    // Copies tightly packed rows of width × 4 bytes and drops any stride padding; for example, 640
    // pixels give 2560-byte rows.
    const size_t row = size_t(f.width) * 4;
    std::vector<uint8_t> rgba(row * size_t(f.height));
    for (int32_t y = 0; y < f.height; ++y)
      std::memcpy(rgba.data() + size_t(y) * row, f.pixels + size_t(y) * size_t(f.stride), row);
    char name[64];
    if (new_frame && frames < max_frames) {
      // Named by sequence number and clock, for example frame-0001-000016ms.png for the first
      // frame.
      std::snprintf(name, sizeof name, "/frame-%04zu-%06ums.png", ++frames, clock);
      if (!fixtures::write_png_rgba(out_abs + name, rgba, uint32_t(f.width), uint32_t(f.height)))
        std::fprintf(stderr, "qtessel3: cannot write %s%s\n", out_abs.c_str(), name);
    }
    // Every due shot takes the same current image and is named by its requested time, not by the
    // clock.
    for (size_t i = 0; i < shots.size(); ++i) {
      if (shot_taken[i] || shots[i] > clock) continue;
      shot_taken[i] = true;
      std::snprintf(name, sizeof name, "/shot-%06u.png", shots[i]);
      if (!fixtures::write_png_rgba(out_abs + name, rgba, uint32_t(f.width), uint32_t(f.height)))
        std::fprintf(stderr, "qtessel3: cannot write %s%s\n", out_abs.c_str(), name);
    }
    any_frame = true;
    seen_generation = f.frame_generation;
  };

  // Audio: in step with virtual time (exactly the granted milliseconds after
  // every step), or on a thread of its own in real time, as a device would.
  std::vector<int16_t> samples;
  uint64_t pulled = 0;
  auto pull_audio = [&] {
    // Sample frames owed up to the clock; at 16 ms and 48000 Hz, 768 frames are due, which is 1536
    // int16 values because the samples are stereo interleaved.
    const uint64_t due = uint64_t(clock) * rate / 1000;
    // Only the difference since the last pull is rendered, so the rounding of each step's
    // milliseconds never drops or repeats a sample.
    if (due <= pulled) return;
    const size_t n = size_t(due - pulled);
    const size_t at = samples.size();
    samples.resize(at + 2 * n);
    s.render_audio(inst, samples.data() + at, 0, int32_t(n));
    pulled = due;
  };
  std::atomic<bool> audio_stop{false};
  std::thread audio_worker;
  if (audio && audio_thread) {
    audio_worker = std::thread([&] {
      // Blocks of 10 ms of frames, at least 1; 48000 Hz gives 480 frames, 960 values per block.
      // The amount collected follows wall time, not virtual time.
      const int32_t block = int32_t(std::max<uint32_t>(rate / 100, 1));
      std::vector<int16_t> buf(size_t(block) * 2);
      // Only the main thread sets audio_stop, and it joins this thread before destroy, so
      // render_audio is never called on a destroyed instance.
      while (!audio_stop.load()) {
        s.render_audio(inst, buf.data(), 0, block);
        samples.insert(samples.end(), buf.begin(), buf.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }

  // The runtime grants whole milliseconds and carries the fraction; the clock
  // here counts the same way (16, 17, 17, ...).
  constexpr double kStep = 1.0 / 60.0;
  double carry = 0.0;
  auto granted_ms = [&] {
    // Each step adds 16.666… ms plus the kept fraction: the first step grants 16 (keeping 0.667),
    // the second 17 (keeping 0.333), the third 17, so three steps make exactly 50 ms.
    const double sum = kStep * 1000.0 + carry;
    const double whole = std::floor(sum);
    carry = sum - whole;
    return uint32_t(whole);
  };

  // Starts as Stopped, meaning the time limit was reached; a failed start is Faulted from the
  // outset.
  enum class End { Stopped, Ended, Faulted } end = started ? End::Stopped : End::Faulted;
  std::string fault = start_error;
  // Answers requests announced during create or start before the first step.
  answer_requests();
  while (started && clock < run_ms) {
    // Inputs due at or before the clock go in before the step; each is followed by answering,
    // because an input can raise a request.
    while (next_input < inputs.size() && inputs[next_input].at <= clock) {
      send_input(inputs[next_input++]);
      answer_requests();
    }
    const int32_t r = s.step(inst, kStep);
    // The clock advances only after the step, so frames, shots and audio are stamped with the end
    // of the step that produced them.
    clock += granted_ms();
    answer_requests();
    write_frames();
    if (audio && !audio_thread) pull_audio();
    // Step results: 0 means the game ended, a negative value means a fault whose text comes from
    // last_error, and a positive value means it keeps running.
    if (r == 0) {
      end = End::Ended;
      break;
    }
    if (r < 0) {
      end = End::Faulted;
      fault = last_error(inst);
      break;
    }
  }

  // The game's outcome sets the status first; a failed state or audio write can still turn 0 into
  // 1.
  int status = end == End::Faulted ? 1 : 0;
  if (!state_file.empty()) {
    std::vector<char> buf(256 * 1024);
    int32_t r = s.get_state_json(inst, buf.data(), buf.size());
    // Starts at 256 KiB and doubles while the plug-in answers -2, stopping at 1 GiB; a document
    // that still does not fit ends with the error below.
    while (r == -2 && buf.size() < (size_t(1) << 30)) {
      buf.resize(buf.size() * 2);
      r = s.get_state_json(inst, buf.data(), buf.size());
    }
    // Only the text up to the first NUL in the buffer is written.
    if (r != 1 || !write_text_file(state_file, std::string(buf.data()))) {
      std::fprintf(stderr, "qtessel3: cannot write the state document to %s\n", state_file.c_str());
      status = 1;
    }
  }
  // Only a run cut off by the time limit is asked to stop; an ended or faulted game has already
  // finished.
  if (end == End::Stopped) s.request_stop(inst);
  // The audio thread is stopped and joined before destroy, because it calls render_audio on the
  // instance.
  if (audio_worker.joinable()) {
    audio_stop = true;
    audio_worker.join();
  }
  s.destroy(inst);
  close_log();

  if (audio) {
    size_t loud = 0;
    // Counts non-zero interleaved values, which gives a quick sign of whether anything was
    // audible.
    for (int16_t v : samples) loud += v != 0;
    if (write_wav(out_abs + "/audio.wav", samples, rate)) {
      std::printf("audio written: %zu frames, %zu non-zero samples to %s/audio.wav\n", samples.size() / 2, loud,
                  out_abs.c_str());
    } else {
      std::fprintf(stderr, "qtessel3: cannot write %s/audio.wav\n", out_abs.c_str());
      status = 1;
    }
  }
  std::printf("frames written: %zu to %s\n", frames, out_abs.c_str());
  // Exactly one end line is printed, and it is always the last line on stdout.
  switch (end) {
    case End::Ended:
      std::printf("ended after %u ms\n", clock);
      break;
    case End::Faulted:
      std::printf("faulted after %u ms: %s\n", clock, fault.c_str());
      break;
    case End::Stopped:
      std::printf("stopped at %u ms\n", clock);
      break;
  }
  return status;
}
