// Writes the synthetic demo game folder used by the README's demo command.
#include <cstdio>
#include <string>

#include "fixtures/demo_game.h"

namespace {

void usage() { std::fprintf(stderr, "usage: make_demo_game [--kind default|tes1] FOLDER\n"); }

}  // namespace

int main(int argc, char** argv) {
  std::string kind = "default";
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kind" && i + 1 < argc) {
      kind = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      usage();
      return 2;
    } else if (folder.empty()) {
      folder = a;
    } else {
      usage();
      return 2;
    }
  }
  if (folder.empty()) {
    usage();
    return 2;
  }
  bool written = false;
  if (kind == "default") {
    written = fixtures::write_demo_game(folder);
  } else if (kind == "tes1") {
    written = fixtures::write_demo_game_tes1(folder);
  } else {
    std::fprintf(stderr, "make_demo_game: unknown kind %s\n", kind.c_str());
    return 2;
  }
  if (!written) {
    std::fprintf(stderr, "make_demo_game: cannot write %s\n", folder.c_str());
    return 1;
  }
  std::printf("demo game written to %s\n", folder.c_str());
  return 0;
}
