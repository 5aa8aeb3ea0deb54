// A text-heavy scenario as the developer program runs it: page 0 prints
// "Text " and jumps back to itself, forever, never clearing its window. The
// game folder is created, started and stepped through the plug-in's
// descriptor, 1/60 s per step with the frame read after every step and no
// audio pulled (qtessel3 GAME --ms 60000 --max-frames 0).
//
// One iteration is one run of 60 s of virtual time on a fresh instance (its
// creation and start not timed). Reported:
// - virtual_x: virtual seconds per second of wall time (goal: at least 100);
// - rss_10s_mb, rss_60s_mb: the process's resident memory at 10 s and at
//   60 s of virtual time (it must stay flat);
// - clusters_10s, clusters_60s: characters in the published text layout at
//   those times, and layout_sequence: its sequence number at the end;
// - frame_generations: distinct frames the host saw over the run.
#include <benchmark/benchmark.h>

#include <tessel3_plugin.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/dri_writer.h"
#include "fixtures/game_folder.h"
#include "fixtures/scenario_asm.h"

namespace {

constexpr double kStepSeconds = 1.0 / 60.0;
constexpr uint64_t kRunMs = 60000;
constexpr uint64_t kEarlyMs = 10000;

template <class Fn>
Fn slot(int n) {
  return reinterpret_cast<Fn>(qv_android_engine_plugin_v1()->slots[n]);
}

// Resident memory of this process in MiB, from /proc/self/status.
double rss_mb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) {
      kb = std::strtod(line + 6, nullptr);
      break;
    }
  }
  std::fclose(f);
  return kb / 1024.0;
}

// Characters in the published text layout and its sequence number.
struct LayoutFigures {
  size_t clusters = 0;
  uint64_t sequence = 0;
};
LayoutFigures layout_figures(PluginInstance* inst) {
  LayoutFigures out;
  const int32_t len = qv_android_copy_text_layout_v1(inst, &out.sequence, nullptr, 0);
  if (len <= 0) return out;
  std::vector<char> buf(size_t(len) + 1);
  if (qv_android_copy_text_layout_v1(inst, &out.sequence, buf.data(), buf.size()) != len) return out;
  const auto doc = nlohmann::json::parse(buf.data(), nullptr, false);
  if (!doc.is_object()) return out;
  for (const auto& block : doc.value("blocks", nlohmann::json::array())) out.clusters += block["clusters"].size();
  return out;
}

void on_log(void*, int32_t, const char*, const char*) {}
void on_text(void*, const char*) {}
void on_event(void*, const char*, const char*) {}

// The whole-millisecond grant of one step, carrying the fraction as the
// runtime does (16, 17, 17, ...).
uint64_t step_ms(double& carry) {
  const double sum = kStepSeconds * 1000.0 + carry;
  const double whole = double(uint64_t(sum));
  carry = sum - whole;
  return uint64_t(whole);
}

void text_loop(benchmark::State& state) {
  fixtures::GameFolder folder;
  fixtures::PageAsm page(fixtures::ExprGen::Tes3);
  page.label("top").quoted("Text ").label_jump("top");
  fixtures::DriWriter scenario("ADISK.DAT");
  scenario.set(1, std::span<const uint8_t>(page.build()));
  folder.ini("[config]\r\ngame=tessel3_generic\r\n").archive(scenario);
  const std::string save = folder.beside("save"), cache = folder.beside("cache");

  double early_rss = 0, late_rss = 0;
  LayoutFigures early, late;
  uint64_t generations = 0, faulted = 0;
  std::chrono::duration<double> wall{0};  // the timed part of every run
  for (auto _ : state) {
    state.PauseTiming();
    PluginCreateConfig config{};
    config.game_root = folder.root().c_str();
    config.save_root = save.c_str();
    config.cache_root = cache.c_str();
    config.sample_rate = 48000;
    config.speed = 1.0f;
    HostCallbacks cb{};
    cb.log = on_log;
    cb.event = on_event;
    cb.text = on_text;
    PluginInstance* inst = slot<Tessel3CreateFn>(TESSEL3_SLOT_CREATE)(&config, &cb);
    if (!inst || slot<Tessel3StartFn>(TESSEL3_SLOT_START)(inst) != 0) {
      if (inst) slot<Tessel3DestroyFn>(TESSEL3_SLOT_DESTROY)(inst);
      state.SkipWithError("the text loop did not start");
      break;
    }
    state.ResumeTiming();
    auto started = std::chrono::steady_clock::now();

    uint64_t clock = 0, last_generation = 0;
    double carry = 0;
    bool early_taken = false;
    while (clock < kRunMs) {
      const int32_t r = slot<Tessel3StepFn>(TESSEL3_SLOT_STEP)(inst, kStepSeconds);
      clock += step_ms(carry);
      FrameInfo info{};
      if (slot<Tessel3GetFrameFn>(TESSEL3_SLOT_GET_FRAME)(inst, &info) == 1 &&
          info.frame_generation != last_generation) {
        last_generation = info.frame_generation;
        ++generations;
        benchmark::DoNotOptimize(info.pixels);
      }
      if (r != 1) {
        ++faulted;
        break;
      }
      if (!early_taken && clock >= kEarlyMs) {
        early_taken = true;
        wall += std::chrono::steady_clock::now() - started;
        state.PauseTiming();
        early_rss = rss_mb();
        early = layout_figures(inst);
        state.ResumeTiming();
        started = std::chrono::steady_clock::now();
      }
    }
    wall += std::chrono::steady_clock::now() - started;

    state.PauseTiming();
    late_rss = rss_mb();
    late = layout_figures(inst);
    slot<Tessel3DestroyFn>(TESSEL3_SLOT_DESTROY)(inst);
    state.ResumeTiming();
  }
  const double runs = double(state.iterations());
  // Wall time, not the CPU time of this thread: the engine runs on its own.
  state.counters["virtual_x"] = wall.count() > 0 ? runs * double(kRunMs) / 1000.0 / wall.count() : 0;
  state.counters["rss_10s_mb"] = early_rss;
  state.counters["rss_60s_mb"] = late_rss;
  state.counters["clusters_10s"] = double(early.clusters);
  state.counters["clusters_60s"] = double(late.clusters);
  state.counters["layout_sequence"] = double(late.sequence);
  state.counters["frame_generations"] = runs > 0 ? double(generations) / runs : 0;
  state.counters["runs_faulted"] = double(faulted);
}
BENCHMARK(text_loop)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
