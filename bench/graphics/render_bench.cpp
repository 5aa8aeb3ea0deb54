// Frame rendering cost next to a plain copy of the same number of bytes: a
// full 640x480 frame through the palette with fade and scanlines into RGBA.
// The frame-over-copy ratio is also measured on every vector target the row
// kernel was built for and this processor runs (".../AVX2", ".../AVX3", ...),
// and on the plain per-pixel loop (".../portable").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/game_id.h"
#include "core/graphics/graphics.h"
#include "core/graphics/pixel_kernels.h"
#include "core/graphics/render.h"

namespace {

using namespace tessel3;

std::unique_ptr<Graphics> frame_state() {
  GameIdentity id;
  id.game = 28;  // 640 x 480 screen
  id.generation = 2;
  auto g = graphics_new_blank(id);
  for (size_t i = 0; i < kLayerSize; ++i) g->layers[0][i] = uint8_t(i * 31 + i / 640);
  g->fade_level = 96;
  g->fade_target = 255;
  g->scanline = true;
  return g;
}

void BM_RenderFrameRgba(benchmark::State& state) {
  auto g = frame_state();
  std::vector<uint8_t> out(640 * 480 * 4);
  for (auto _ : state) {
    render_frame_rgba(*g, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_RenderFrameRgba);

void BM_RenderFrameArgb(benchmark::State& state) {
  auto g = frame_state();
  std::vector<uint32_t> out(640 * 480);
  for (auto _ : state) {
    render_frame_argb(*g, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size() * 4));
}
BENCHMARK(BM_RenderFrameArgb);

// The yardstick: copying the 1,228,800 bytes of an RGBA frame.
void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<uint8_t> src(640 * 480 * 4, 7), dst(640 * 480 * 4);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), dst.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_MemcpyFrame);

// Both in one benchmark, alternating, so a busy machine slows them alike:
// the counter "x_memcpy" is the frame's time over the copy's.
void BM_RenderFrameOverMemcpy(benchmark::State& state) {
  auto g = frame_state();
  std::vector<uint8_t> out(640 * 480 * 4), src(640 * 480 * 4, 7);
  double render_s = 0, copy_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    render_frame_rgba(*g, out);
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    std::memcpy(out.data(), src.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    render_s += std::chrono::duration<double>(t1 - t0).count();
    copy_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["x_memcpy"] = copy_s > 0 ? render_s / copy_s : 0;
}
BENCHMARK(BM_RenderFrameOverMemcpy);

}  // namespace

int main(int argc, char** argv) {
  for (const VectorTarget& t : vector_targets()) {
    benchmark::RegisterBenchmark(("BM_RenderFrameOverMemcpy/" + t.name).c_str(), [id = t.id](benchmark::State& s) {
      use_only_vector_target(id);
      BM_RenderFrameOverMemcpy(s);
      use_only_vector_target(0);
    });
  }
  benchmark::RegisterBenchmark("BM_RenderFrameOverMemcpy/portable", [](benchmark::State& s) {
    render_force_portable_rows(true);
    BM_RenderFrameOverMemcpy(s);
    render_force_portable_rows(false);
  });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
