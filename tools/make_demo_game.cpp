// Writes a synthetic demo game folder: the README's demo, or with
// "--kind tes3" the third-generation command demo, or with "--kind tes1" the
// first-generation one, or with "--kind tarlow_vesk" the map variant's demo.
#include <cstdio>
#include <string>

#include "fixtures/demo_game.h"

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
  if (folder.empty() || (kind != "default" && kind != "tes3" && kind != "tes1" && kind != "tarlow_vesk")) {
    std::fprintf(stderr, "usage: make_demo_game [--kind default|tes1|tes3|tarlow_vesk] FOLDER\n");
    return 2;
  }
  const bool ok = kind == "tes3"   ? fixtures::write_tes3_demo_game(folder)
                  : kind == "tes1" ? fixtures::write_demo_game_tes1(folder)
                  : kind == "tarlow_vesk" ? fixtures::write_demo_game_tarlow_vesk(folder)
                                   : fixtures::write_demo_game(folder);
  if (!ok) {
    std::fprintf(stderr, "make_demo_game: cannot write %s\n", folder.c_str());
    return 1;
  }
  std::printf("demo game written to %s\n", folder.c_str());
  return 0;
}
