// Writes a synthetic demo game folder: the README's demo, or with
// "--kind KIND" one of the demos of a command set or variant (see kKinds).
#include <algorithm>
#include <cstdio>
#include <string>

#include "fixtures/demo_game.h"

namespace {

struct Kind {
  const char* name;
  bool (*write)(const std::string& folder);
};

const Kind kKinds[] = {
    {"default", [](const std::string& f) { return fixtures::write_demo_game(f); }},
    {"tes1", [](const std::string& f) { return fixtures::write_demo_game_tes1(f); }},
    {"tes2", [](const std::string& f) { return fixtures::write_demo_game_tes2(f); }},
    {"tes3", [](const std::string& f) { return fixtures::write_tes3_demo_game(f); }},
    {"tarlow_vesk", [](const std::string& f) { return fixtures::write_demo_game_tarlow_vesk(f); }},
    {"fervane2", [](const std::string& f) { return fixtures::write_fervane2_demo_game(f); }},
    {"brisk4", [](const std::string& f) { return fixtures::write_demo_game_brisk4(f); }},
};

}  // namespace

int main(int argc, char** argv) {
  std::string kind = "default";
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kind" && i + 1 < argc) {
      kind = argv[++i];
    } else if (!a.empty() && a[0] != '-' && folder.empty()) {
      folder = a;
    } else {
      folder.clear();
      break;
    }
  }
  const auto* entry = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const Kind& k) { return kind == k.name; });
  if (folder.empty() || entry == std::end(kKinds)) {
    std::string names;
    for (const Kind& k : kKinds) names += (names.empty() ? "" : "|") + std::string(k.name);
    std::fprintf(stderr, "usage: make_demo_game [--kind %s] FOLDER\n", names.c_str());
    return 2;
  }
  const bool ok = entry->write(folder);
  if (!ok) {
    std::fprintf(stderr, "make_demo_game: cannot write %s\n", folder.c_str());
    return 1;
  }
  std::printf("demo game written to %s\n", folder.c_str());
  return 0;
}
