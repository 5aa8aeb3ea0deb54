// A small stand-in for a coverage-guided fuzzer, so fuzz targets also run
// under g++ sanitizer builds: it feeds the seeds, then random mutations of
// them, for a bounded time. Deterministic for a given --rng-seed.
#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> load_seeds(const std::string& dir) {
  std::vector<std::vector<uint8_t>> seeds;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    closedir(d);
  }
  return seeds;
}

void mutate(std::vector<uint8_t>& v, std::mt19937_64& rng) {
  int edits = 1 + int(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    switch (rng() % 6) {
      case 0:  // flip a byte
        if (!v.empty()) v[rng() % v.size()] = uint8_t(rng());
        break;
      case 1:  // flip a bit
        if (!v.empty()) v[rng() % v.size()] ^= uint8_t(1u << (rng() % 8));
        break;
      case 2:  // insert bytes
        // The draws go one a statement, the last argument's first: as
        // arguments of one call they would come in the compiler's order.
        {
          const uint8_t value = uint8_t(rng());
          const size_t count = 1 + rng() % 4;
          const long at = v.empty() ? 0 : long(rng() % v.size());
          v.insert(v.begin() + at, count, value);
        }
        break;
      case 3:  // truncate
        if (!v.empty()) v.resize(rng() % v.size());
        break;
      case 4:  // interesting values
        if (v.size() >= 2) {
          static const uint16_t vals[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF};
          size_t p = rng() % (v.size() - 1);
          uint16_t x = vals[rng() % 8];
          v[p] = uint8_t(x);
          v[p + 1] = uint8_t(x >> 8);
        }
        break;
      default:  // duplicate a chunk
        if (v.size() > 2 && v.size() < (1u << 20)) {
          size_t a = rng() % v.size(), n = 1 + rng() % (v.size() - a);
          std::vector<uint8_t> chunk(v.begin() + long(a), v.begin() + long(a + n));
          v.insert(v.begin() + long(rng() % v.size()), chunk.begin(), chunk.end());
        }
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  std::string seeds_dir;
  uint64_t rng_seed = 12345;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--seeds") && i + 1 < argc) seeds_dir = argv[++i];
    else if (!std::strcmp(argv[i], "--rng-seed") && i + 1 < argc) rng_seed = std::strtoull(argv[++i], nullptr, 10);
  }
  std::vector<std::vector<uint8_t>> corpus;
  if (!seeds_dir.empty()) corpus = load_seeds(seeds_dir);
  corpus.push_back({});
  for (auto& s : corpus) LLVMFuzzerTestOneInput(s.data(), s.size());

  std::mt19937_64 rng(rng_seed);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int k = 0; k < 64; ++k) {
      std::vector<uint8_t> v = corpus[rng() % corpus.size()];
      if (v.empty() || rng() % 16 == 0) {
        v.resize(rng() % 512);
        for (auto& b : v) b = uint8_t(rng());
      }
      mutate(v, rng);
      LLVMFuzzerTestOneInput(v.data(), v.size());
      ++runs;
      if (corpus.size() < 256 && rng() % 64 == 0) corpus.push_back(std::move(v));
    }
  }
  std::printf("fuzz: %llu inputs, no crash\n", (unsigned long long)runs);
  return 0;
}
