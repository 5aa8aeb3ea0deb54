// The plug-in as a host sees it.
//
// instance_full_speed: the third-generation demo folder created, started and
// stepped through the descriptor as fast as the machine allows, 1/60 s per
// step, the frame read and the granted time's audio pulled after each step,
// as a host's loop does. The input is the end-to-end test's script for the
// demo (menu keys, music device changes), replayed at its virtual times.
// One iteration is one whole run on a fresh instance (its creation and start
// not timed). Reported: virtual frames (steps) per second of wall time.
//
// audio_pull_all_sources: one 10 ms pull (480 frames at 48 kHz) through the
// audio slot of an instance over the runtime, whose scripted engine has
// published a mixer holding every kind of source at once: an FM piece, an MP3
// stream (44,100 Hz, converted), the MIDI player stepping a piece through the
// Debian SoundFont with 16 more notes held on the synthesizer, and a looping
// effect. audio_pull_all_sources_bare_mixer pulls the same mixer contents
// straight from the mixer, so the difference between the two is what the
// plug-in and runtime layers add. Both report the distribution of the pulls'
// thread CPU times over two minutes of audio. Goal: no pull over 1 ms at the
// 99.9th percentile (p999_us).
#include <benchmark/benchmark.h>

#include <tessel3_plugin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/rune/midi_player.h"
#include "core/rune/mixer.h"
#include "e2e/demo_expect.h"
#include "fixtures/busy_midi_piece.h"
#include "fixtures/demo_game.h"
#include "fixtures/demo_sound.h"
#include "fixtures/early_music.h"
#include "fixtures/fake_engine/fake_engine.h"
#include "fixtures/fm_music.h"
#include "fixtures/host_keys.h"
#include "fixtures/stream_files.h"
#include "fixtures/temp_dir.h"
#include "host/android_plugin/instance.h"
#include "host/android_plugin/slots.h"
#include "host/runtime/runtime.h"
#include "host/runtime/soundfont_synth.h"

namespace {

using namespace tessel3;

constexpr const char* kDebianSf2 = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int32_t kRate = 48000;
constexpr double kStepSeconds = 1.0 / 60.0;

template <class Fn>
Fn slot(int n) {
  return reinterpret_cast<Fn>(qv_android_engine_plugin_v1()->slots[n]);
}

// Thread CPU time in microseconds: a pull's own cost, not the time the
// scheduler gave to another process meanwhile.
double thread_cpu_us() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// ---------------------------------------------------------------------------
// instance_full_speed

// One scripted input at a virtual time.
struct TimedInput {
  enum Kind { KeyDown, KeyUp, Command } kind = KeyDown;
  uint64_t at_ms = 0;
  uint32_t code = 0;  // HID usage or command id
  int32_t value = 0;  // command value
};

// The demo's script as the end-to-end test gives it to the host program:
// key presses (down at T, up 50 ms later), commands, prompt answers and
// the time limit.
struct DemoScript {
  std::vector<TimedInput> inputs;  // in time order
  std::vector<std::string> answers;
  uint64_t limit_ms = 0;  // 0: none given
};

std::optional<uint32_t> key_usage(const std::string& key) {
  if (auto usage = fixtures::hid_usage_of_key_name(key)) return usage;
  if (key.empty() || key.size() > 9 || key.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return uint32_t(std::stoul(key));
}

std::optional<uint64_t> leading_ms(const std::string& arg, std::string& rest) {
  const size_t colon = arg.find(':');
  if (colon == 0 || colon == std::string::npos || colon > 9) return std::nullopt;
  const std::string t = arg.substr(0, colon);
  if (t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  rest = arg.substr(colon + 1);
  return std::stoull(t);
}

DemoScript demo_script(const std::vector<std::string>& args) {
  DemoScript script;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string& option = args[i];
    const std::string& value = args[i + 1];
    std::string rest;
    if (option == "--press") {
      const auto at = leading_ms(value, rest);
      const auto usage = at ? key_usage(rest) : std::nullopt;
      if (!usage) continue;
      script.inputs.push_back({TimedInput::KeyDown, *at, *usage, 0});
      script.inputs.push_back({TimedInput::KeyUp, *at + 50, *usage, 0});
    } else if (option == "--command") {
      const auto at = leading_ms(value, rest);
      const size_t colon = rest.find(':');
      if (!at || colon == std::string::npos) continue;
      try {
        script.inputs.push_back({TimedInput::Command, *at, uint32_t(std::stoul(rest.substr(0, colon))),
                                 int32_t(std::stol(rest.substr(colon + 1)))});
      } catch (...) {
      }
    } else if (option == "--answer") {
      script.answers.push_back(value);
    } else if (option == "--ms" && !value.empty() && value.size() < 10 &&
               value.find_first_not_of("0123456789") == std::string::npos) {
      script.limit_ms = std::stoull(value);
    } else {
      continue;
    }
    ++i;
  }
  std::stable_sort(script.inputs.begin(), script.inputs.end(),
                   [](const TimedInput& a, const TimedInput& b) { return a.at_ms < b.at_ms; });
  return script;
}

// Without a script: Return pressed twice a second, enough for any key wait.
DemoScript fallback_script() {
  DemoScript script;
  for (uint64_t t = 500; t < 120000; t += 500) {
    script.inputs.push_back({TimedInput::KeyDown, t, 40, 0});
    script.inputs.push_back({TimedInput::KeyUp, t + 50, 40, 0});
  }
  return script;
}

// What the host callbacks saw during the last call.
struct HostSeen {
  std::optional<uint64_t> request_id;
  bool prompt = false;
  uint64_t device_changes = 0;  // over every run
};

void on_log(void*, int32_t, const char*, const char*) {}
void on_text(void*, const char*) {}
void on_event(void* user, const char* name, const char* json) {
  auto& seen = *static_cast<HostSeen*>(user);
  if (std::string_view(name) == "bgm_device_changed") ++seen.device_changes;
  if (std::string_view(name) != "host_request") return;
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object()) return;
  seen.request_id = doc.value("request_id", uint64_t(1));
  seen.prompt = doc.value("kind", std::string()) == "prompt";
}

// The demo folder and one running instance over it, driven as the host
// program drives it in the end-to-end test.
class DemoRun {
 public:
  explicit DemoRun(DemoScript script) : script_(std::move(script)) {
    game_ = dir_.mkdir("game");
    save_ = dir_.mkdir("save");
    cache_ = dir_.mkdir("cache");
    ok_ = fixtures::write_tes3_demo_game(game_) &&
          fixtures::write_demo_sound(game_, fixtures::DemoSoundOptions{.effect = true});
    const std::string font = game_ + "/" + fixtures::kDemoSoundFontName;
    if (std::filesystem::is_regular_file(font)) soundfont_ = font;
  }
  ~DemoRun() { close(); }

  bool folder_ok() const { return ok_; }

  // A fresh instance over fresh save and cache folders, started.
  bool open() {
    close();
    std::error_code ec;
    for (const std::string& d : {save_, cache_}) {
      std::filesystem::remove_all(d, ec);
      std::filesystem::create_directories(d, ec);
    }
    seen_.request_id.reset();
    carry_ = 0.0;
    clock_ms_ = 0;
    audio_ms_ = 0;
    next_input_ = 0;
    next_answer_ = 0;
    last_generation_ = 0;
    PluginCreateConfig config{};
    config.game_root = game_.c_str();
    config.save_root = save_.c_str();
    config.cache_root = cache_.c_str();
    config.soundfont_path = soundfont_.empty() ? nullptr : soundfont_.c_str();
    config.sample_rate = kRate;
    config.speed = 1.0f;
    HostCallbacks cb{};
    cb.user_data = &seen_;
    cb.log = on_log;
    cb.event = on_event;
    cb.text = on_text;
    inst_ = slot<Tessel3CreateFn>(TESSEL3_SLOT_CREATE)(&config, &cb);
    return inst_ && slot<Tessel3StartFn>(TESSEL3_SLOT_START)(inst_) == 0;
  }

  void close() {
    if (inst_) slot<Tessel3DestroyFn>(TESSEL3_SLOT_DESTROY)(inst_);
    inst_ = nullptr;
  }

  // One host frame: the inputs now due, the step, answers to requests, the
  // frame and the granted time's audio. Answers the step's result.
  int32_t frame() {
    const auto& inputs = script_.inputs;
    for (; next_input_ < inputs.size() && inputs[next_input_].at_ms <= clock_ms_; ++next_input_) {
      const TimedInput& in = inputs[next_input_];
      if (in.kind == TimedInput::Command) {
        slot<Tessel3SetCommandFn>(TESSEL3_SLOT_SET_COMMAND)(inst_, int32_t(in.code), in.value);
        continue;
      }
      HostInputEvent key{};
      key.type = TESSEL3_INPUT_KEYBOARD;
      key.code = in.code;
      key.action = in.kind == TimedInput::KeyDown ? 1 : 0;
      slot<Tessel3InputEventFn>(TESSEL3_SLOT_INPUT_EVENT)(inst_, &key);
    }
    const int32_t r = slot<Tessel3StepFn>(TESSEL3_SLOT_STEP)(inst_, kStepSeconds);
    clock_ms_ += step_milliseconds(kStepSeconds, carry_);
    if (seen_.request_id) {
      // Prompts take the script's answers in order (dismissed when none is
      // left); quit confirmations are accepted.
      const bool accepted = !seen_.prompt || next_answer_ < script_.answers.size();
      const char* text = seen_.prompt && accepted ? script_.answers[next_answer_++].c_str() : nullptr;
      slot<Tessel3AnswerHostRequestFn>(TESSEL3_SLOT_ANSWER_HOST_REQUEST)(inst_, *seen_.request_id,
                                                                         accepted ? 1 : 0, text);
      seen_.request_id.reset();
    }
    FrameInfo info{};
    if (slot<Tessel3GetFrameFn>(TESSEL3_SLOT_GET_FRAME)(inst_, &info) == 1 &&
        info.frame_generation != last_generation_) {
      last_generation_ = info.frame_generation;
      benchmark::DoNotOptimize(info.pixels);
    }
    const uint64_t granted = clock_ms_ - audio_ms_;
    audio_ms_ = clock_ms_;
    const auto frames = int32_t(granted * uint64_t(kRate) / 1000);
    audio_.resize(size_t(frames) * 2);
    slot<Tessel3RenderAudioFn>(TESSEL3_SLOT_RENDER_AUDIO)(inst_, audio_.data(), 0, frames);
    benchmark::DoNotOptimize(audio_.data());
    return r;
  }

  // True once the run has had the script's time (or two minutes).
  bool out_of_time() const { return clock_ms_ >= (script_.limit_ms ? script_.limit_ms : 120000); }
  bool has_soundfont() const { return !soundfont_.empty(); }
  uint64_t device_changes() const { return seen_.device_changes; }
  const char* last_error() { return slot<Tessel3LastErrorFn>(TESSEL3_SLOT_LAST_ERROR)(inst_); }

 private:
  fixtures::TempDir dir_;
  DemoScript script_;
  std::string game_, save_, cache_, soundfont_;
  bool ok_ = false;
  PluginInstance* inst_ = nullptr;
  HostSeen seen_;
  double carry_ = 0.0;
  uint64_t clock_ms_ = 0;
  uint64_t audio_ms_ = 0;
  size_t next_input_ = 0;
  size_t next_answer_ = 0;
  uint64_t last_generation_ = 0;
  std::vector<int16_t> audio_;
};

void instance_full_speed(benchmark::State& state) {
  const e2e::DemoExpect* expect = e2e::demo_expect("tes3");
  const bool scripted = expect && !expect->args.empty();
  DemoRun run(scripted ? demo_script(expect->args) : fallback_script());
  if (!run.folder_ok()) {
    state.SkipWithError("the demo folder could not be written");
    return;
  }
  // One iteration is one whole run of the demo, until it ends, faults or
  // reaches the script's time limit; creating and starting the instance is
  // left out of the time.
  uint64_t steps = 0, ended = 0, faulted = 0, stopped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool opened = run.open();
    state.ResumeTiming();
    if (!opened) {
      state.SkipWithError("the demo did not start");
      break;
    }
    int32_t r = 1;
    do {
      r = run.frame();
      ++steps;
    } while (r == 1 && !run.out_of_time());
    if (r == 0) {
      ++ended;
    } else if (r < 0) {
      if (++faulted == 1) std::fprintf(stderr, "the demo faulted: %s\n", run.last_error());
    } else {
      ++stopped;
    }
  }
  run.close();  // the time is taken once the loop is over
  state.counters["virtual_fps"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
  state.counters["frames_per_run"] = benchmark::Counter(double(steps), benchmark::Counter::kAvgIterations);
  state.counters["runs_ended"] = double(ended);
  state.counters["runs_faulted"] = double(faulted);
  state.counters["runs_stopped"] = double(stopped);
  state.counters["device_changes"] = double(run.device_changes());
  std::string label = scripted ? "the end-to-end script" : "Return twice a second";
  if (!run.has_soundfont()) label += "; no demo SoundFont";
  state.SetLabel(label);
}
BENCHMARK(instance_full_speed)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// audio_pull_all_sources

// Pulls per run: two minutes of audio, so that the 99.9th percentile rests
// on a dozen pulls.
constexpr int64_t kPulls = 12000;

// A 10-second MP3 tone in a temporary file; empty when lame fails.
std::string write_mp3(const fixtures::TempDir& dir) {
  const auto bytes = fixtures::mp3_bytes(fixtures::two_halves(440, 660, 44100, 10.0, 0.4));
  if (bytes.empty()) return {};
  return dir.write("stream.mp3", bytes);
}

// The busy piece of the fixtures on the MIDI player.
std::unique_ptr<RuneMidiPlayer> busy_midi_player() {
  const fixtures::BusyMidiPiece busy = fixtures::busy_midi_piece();
  GameIdentity id;
  return midi_player_new(id, busy.music, busy.map, 0, 1);
}

// Replaces the mixer's contents with every source at 48 kHz. False (with
// the reason) when a part cannot be made here.
bool fill_all_sources(AudioMixer& m, const std::string& mp3, std::string& why) {
  m = AudioMixer(uint32_t(kRate));
  m.fm_player = fm_player_new(uint32_t(kRate), fixtures::build_fm_music(fixtures::fm_demo_piece()));
  m.stream = music_stream_new(mp3, 0, uint32_t(kRate));
  auto effect = std::make_unique<PcmVoice>();
  for (int i = 0; i < 4800; ++i) {
    const auto v = int16_t(8000 * std::sin(2 * 3.14159265358979 * 2000.0 * i / kRate));
    effect->frames.push_back(uint32_t(uint16_t(v)) | (uint32_t(uint16_t(v)) << 16));
  }
  effect->plays = -1;
  m.pcm_voice = std::move(effect);
  std::unique_ptr<SoftSynth> synth = open_soundfont_synth(kDebianSf2, kRate);
  if (!m.fm_player) why = "the FM player could not be made";
  if (!m.stream) why = "the MP3 stream could not be opened";
  if (!synth) why = std::string("the Debian SoundFont is not installed (") + kDebianSf2 + ")";
  if (!why.empty()) return false;
  m.synth_slot = synth_slot_new(std::move(synth));
  // Sixteen held notes on the channels the piece leaves free, then the
  // player on its own nine.
  for (int k = 0; k < 16; ++k) {
    const uint8_t ch = uint8_t(10 + k % 6);
    const uint8_t program[2] = {uint8_t(0xC0 | ch), uint8_t(k * 5)};
    const uint8_t on[3] = {uint8_t(0x90 | ch), uint8_t(48 + 2 * k), 100};
    m.synth_slot->synth->send(program);
    m.synth_slot->synth->send(on);
  }
  auto player = busy_midi_player();
  if (!player) {
    why = "the MIDI player could not be made";
    return false;
  }
  mixer_start_midi_player(*m.synth_slot, std::move(player));
  return true;
}

// The pulls of one benchmark: thread CPU time each. Reported: the
// distribution (median, 99th and 99.9th percentiles, the worst, all in
// microseconds) and how many pulls took over 1 ms.
template <class Pull>
void time_pulls(benchmark::State& state, Pull pull) {
  std::vector<int16_t> out(2 * 480);
  // A few pulls first: the synthesizer's first notes fill its sample cache.
  for (int i = 0; i < 20; ++i) pull(out.data());
  if (std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; })) {
    state.SkipWithError("the pull gave silence");
    return;
  }
  std::vector<double> times;
  times.reserve(size_t(state.max_iterations));
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    pull(out.data());
    times.push_back(thread_cpu_us() - t0);
    benchmark::DoNotOptimize(out.data());
  }
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  // The value below which the given share of the pulls lie (nearest rank).
  auto percentile = [&](double share) {
    const size_t rank = size_t(std::ceil(share * double(times.size())));
    return times[std::min(times.size(), std::max<size_t>(rank, 1)) - 1];
  };
  state.counters["goal_ms"] = 1.0;
  state.counters["p50_us"] = percentile(0.5);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["p999_us"] = percentile(0.999);
  state.counters["worst_us"] = times.back();
  state.counters["over_1ms"] = double(times.end() - std::upper_bound(times.begin(), times.end(), 1000.0));
}

// The runtime creation the instance's table uses: the real runtime over the
// scripted engine, which idles once started.
std::shared_ptr<fixtures::FakeRecord>& bench_record() {
  static auto record = std::make_shared<fixtures::FakeRecord>();
  return record;
}

QVTessel3Runtime* create_over_scripted_engine(const QVTessel3Config* config, QVTessel3LogCallback log,
                                              void* user) {
  RuntimeConfig rc;
  rc.engine.game_dir = config->game_root ? config->game_root : ".";
  rc.identity.generation = 3;
  rc.save_root = config->save_root ? config->save_root : "";
  rc.sample_rate = config->sample_rate > 0 ? uint32_t(config->sample_rate) : 48000;
  RuntimeDeps deps{fixtures::fake_engine_factory(bench_record(), [](int, const GameIdentity&) {
                     return std::vector<fixtures::FakeStep>{fixtures::sleep_step(16)};
                   }),
                   default_thread_spawner()};
  return runtime_new(std::move(rc), log, user, std::move(deps)).release();
}

void audio_pull_all_sources(benchmark::State& state) {
  fixtures::TempDir dir;
  const std::string game = dir.mkdir("game");
  const std::string save = dir.mkdir("save");
  const std::string mp3 = write_mp3(dir);
  if (mp3.empty()) {
    state.SkipWithError("no MP3 encoder");
    return;
  }
  RuntimeApi api = real_runtime_api();
  api.create = create_over_scripted_engine;
  PluginCreateConfig config{};
  config.game_root = game.c_str();
  config.save_root = save.c_str();
  config.sample_rate = kRate;
  config.speed = 1.0f;
  std::unique_ptr<PluginInstance, void (*)(PluginInstance*)> inst(
      create_plugin_instance(&config, nullptr, api), slot<Tessel3DestroyFn>(TESSEL3_SLOT_DESTROY));
  if (!inst || slot<Tessel3StartFn>(TESSEL3_SLOT_START)(inst.get()) != 0) {
    state.SkipWithError("the instance did not start");
    return;
  }
  // Steps until the worker has published the engine's mixer.
  std::string why;
  bool filled = false;
  for (int i = 0; i < 100 && !filled; ++i) {
    slot<Tessel3StepFn>(TESSEL3_SLOT_STEP)(inst.get(), kStepSeconds);
    fixtures::MixerHold hold = fixtures::hold_published_mixer(*inst->runtime);
    if (!hold.mixer) continue;
    if (!fill_all_sources(hold.mixer->mixer, mp3, why)) break;
    filled = true;
  }
  if (!filled) {
    state.SkipWithError(why.empty() ? "no mixer was published" : why.c_str());
    return;
  }
  auto pull = slot<Tessel3RenderAudioFn>(TESSEL3_SLOT_RENDER_AUDIO);
  time_pulls(state, [&](int16_t* out) { pull(inst.get(), out, 0, 480); });
}
BENCHMARK(audio_pull_all_sources)->Unit(benchmark::kMicrosecond)->Iterations(kPulls);

void audio_pull_all_sources_bare_mixer(benchmark::State& state) {
  fixtures::TempDir dir;
  const std::string mp3 = write_mp3(dir);
  if (mp3.empty()) {
    state.SkipWithError("no MP3 encoder");
    return;
  }
  SharedMixer mixer = mixer_new(uint32_t(kRate));
  std::string why;
  {
    MixerLock lock(mixer);
    if (!fill_all_sources(*lock.get(), mp3, why)) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  time_pulls(state, [&](int16_t* out) { mixer_pull(mixer, out, 480); });
}
BENCHMARK(audio_pull_all_sources_bare_mixer)->Unit(benchmark::kMicrosecond)->Iterations(kPulls);

}  // namespace

BENCHMARK_MAIN();
