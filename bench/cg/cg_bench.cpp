// Decoding a full-screen (640 x 400) picture of each format, next to a plain
// copy of the decoded pixels as the floor to compare with. The 24-bit
// nearest-colour decode is also measured on every vector target its kernels
// were built for and this processor runs ("BM_Bmp24Nearest/AVX2", ...).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "core/bytes.h"
#include "core/graphics/bmp.h"
#include "core/graphics/gl3.h"
#include "core/graphics/pixel_kernels.h"
#include "core/graphics/pms.h"
#include "core/graphics/vsp.h"
#include "core/graphics/vsp2l.h"
#include "fixtures/cg_encoders.h"

using namespace tessel3;

namespace {

// Every picture is 640 x 400, so each benchmark counts 256,000 pixels per iteration and their byte
// rates compare directly with BM_PlainCopy.
constexpr int kW = 640, kH = 400;

// The fixed seed gives the same random planes on every run. x1 is set to the 80 byte columns of
// each plane row.
Bytes vsp_picture() {
  std::mt19937_64 rng(1);
  fixtures::VspHeader h;
  h.x1 = kW / 8;
  h.y1 = kH;
  return fixtures::vsp_file(h, fixtures::vsp_encode_planes(fixtures::cg_random_planes(rng, 4, kH, kW / 8), rng));
}

// This one uses three planes of 200 rows, and y1 matches that row count rather than kH.
Bytes vsp2l_picture() {
  std::mt19937_64 rng(2);
  fixtures::Vsp2lHeader h;
  h.x1 = kW / 8;
  h.y1 = kH / 2;
  return fixtures::vsp2l_file(h, fixtures::vsp_encode_planes(fixtures::cg_random_planes(rng, 3, kH / 2, kW / 8), rng));
}

Bytes gl3_picture() {
  std::mt19937_64 rng(3);
  fixtures::Gl3Header h;
  h.cols = kW / 8;
  h.rows = kH;
  return fixtures::gl3_file(h, fixtures::gl3_encode_planes(fixtures::cg_random_planes(rng, 4, kH, kW / 8), rng));
}

// x1 and y1 hold the last pixel coordinates (639, 399), not the sizes, and the random data here is
// pixels rather than planes.
Bytes pms_picture() {
  std::mt19937_64 rng(4);
  fixtures::PmsHeader h;
  h.x1 = kW - 1;
  h.y1 = kH - 1;
  return fixtures::pms_file(h, fixtures::pms_encode_pixels(fixtures::cg_random_pixels(rng, kW, kH), kW, kH, rng));
}

// A bottom-up bitmap with a smooth gradient (8 bits: index pattern).
Bytes bmp_picture(uint16_t bpp) {
  // Rows are padded to a multiple of 4 bytes. At 640 pixels the widths are 640, 1920 and 2560
  // bytes, which are already multiples of 4. Only the 8-bit file carries a 1024-byte table of 256
  // four-byte entries.
  const uint32_t bytes_pp = bpp / 8, stride = (kW * bytes_pp + 3) / 4 * 4;
  const uint32_t table = bpp == 8 ? 1024 : 0;
  Bytes out = {'B', 'M'};
  // The file size and reserved fields are left 0. The next field is the offset of the pixel data:
  // 54 bytes of headers plus the table.
  put_u32_le(out, 0);
  put_u32_le(out, 0);
  put_u32_le(out, 54 + table);
  put_u32_le(out, 40);
  put_u32_le(out, kW);
  // A positive height makes the rows bottom-up, which BM_Bmp24FullSearchPerPixel relies on.
  put_u32_le(out, kH);
  put_u16_le(out, 1);
  put_u16_le(out, bpp);
  // The last six info-header fields stay 0. That brings the header to exactly 54 bytes, so the
  // resize below only appends the 0x40-filled table for 8 bits.
  for (int i = 0; i < 6; ++i) put_u32_le(out, 0);
  out.resize(54 + table, 0x40);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (bpp == 8) {
        out.push_back(uint8_t(x ^ y));
      } else {
        // The bytes go in blue, green, red order. At x=320, y=200 each of the three is 127; for
        // example, green is 520*255/1040.
        out.push_back(uint8_t(y * 255 / kH));
        out.push_back(uint8_t((x + y) * 255 / (kW + kH)));
        out.push_back(uint8_t(x * 255 / kW));
        if (bpp == 32) out.push_back(0);
      }
    }
    // This pads the row just written up to its stride boundary.
    out.resize(54 + table + size_t(y + 1) * stride, 0);
  }
  return out;
}

// The colour palette starts as i*7 truncated to a byte; for example, entry 40 holds 24. The
// CgPalettes pair is built inside the timed loop, once per decode.
template <class F>
void run(benchmark::State& state, const Bytes& file, F decode, uint8_t flags = 0, bool apply = false) {
  Palette cg{}, pal{};
  for (int i = 0; i < 768; ++i) pal[size_t(i)] = uint8_t(i * 7);
  CgDecodeParams p;
  p.flags = flags;
  p.apply = apply;
  for (auto _ : state) {
    CgPalettes pals{cg, pal};
    auto img = decode(std::span<const uint8_t>(file), p, pals);
    benchmark::DoNotOptimize(img);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

void BM_Vsp(benchmark::State& s) { run(s, vsp_picture(), decode_vsp); }
void BM_Vsp2l(benchmark::State& s) { run(s, vsp2l_picture(), decode_vsp2l); }
void BM_Gl3(benchmark::State& s) { run(s, gl3_picture(), decode_gl3); }
void BM_Pms(benchmark::State& s) { run(s, pms_picture(), decode_pms); }
// The two Nearest variants differ from Bmp8 and Cube only in keeping flags 0 and apply false.
void BM_Bmp8(benchmark::State& s) { run(s, bmp_picture(8), decode_bmp, kCgFlagReadPalette, true); }
void BM_Bmp24Cube(benchmark::State& s) { run(s, bmp_picture(24), decode_bmp, kCgFlagReadPalette, true); }
void BM_Bmp24Nearest(benchmark::State& s) { run(s, bmp_picture(24), decode_bmp); }
void BM_Bmp32Nearest(benchmark::State& s) { run(s, bmp_picture(32), decode_bmp); }
// The yardstick for the two above: the full 256-entry search for every pixel
// of the same picture.
void BM_Bmp24FullSearchPerPixel(benchmark::State& state) {
  const Bytes file = bmp_picture(24);
  Palette pal{};
  for (int i = 0; i < 768; ++i) pal[size_t(i)] = uint8_t(i * 7);
  // A 24-bit file has no table, so its pixels start right after the 54 header bytes, in 1920-byte
  // rows.
  const size_t stride = (kW * 3 + 3) / 4 * 4;
  std::vector<uint8_t> out(size_t(kW) * kH);
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) {
      // Output row y reads stored row 399-y, because the file is bottom-up.
      const uint8_t* row = file.data() + 54 + size_t(kH - 1 - y) * stride;
      // Pixels are stored B, G, R, so offsets 2, 1 and 0 are passed as red, green and blue.
      for (int x = 0; x < kW; ++x)
        out[size_t(y) * kW + size_t(x)] = bmp_nearest_colour(pal, row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

// The floor: copying the decoded pixels of one picture into a new buffer.
void BM_PlainCopy(benchmark::State& state) {
  // The destination is allocated inside the loop, so the floor includes an allocation, as a decode
  // producing a new image does.
  Bytes src(size_t(kW) * kH, 7);
  for (auto _ : state) {
    Bytes dst(src.size());
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}

}  // namespace

BENCHMARK(BM_PlainCopy);
BENCHMARK(BM_Vsp);
BENCHMARK(BM_Vsp2l);
BENCHMARK(BM_Gl3);
BENCHMARK(BM_Pms);
BENCHMARK(BM_Bmp8);
BENCHMARK(BM_Bmp24Cube);
BENCHMARK(BM_Bmp24Nearest);
BENCHMARK(BM_Bmp32Nearest);
BENCHMARK(BM_Bmp24FullSearchPerPixel);

int main(int argc, char** argv) {
  // Per-target variants must be registered before Initialize so that command-line filters can
  // match them. Each lambda captures the id by value.
  for (const VectorTarget& t : vector_targets()) {
    benchmark::RegisterBenchmark(("BM_Bmp24Nearest/" + t.name).c_str(), [id = t.id](benchmark::State& s) {
      use_only_vector_target(id);
      BM_Bmp24Nearest(s);
      use_only_vector_target(0);
    });
  }
  benchmark::Initialize(&argc, argv);
  // An unknown argument ends the program with status 1 before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
