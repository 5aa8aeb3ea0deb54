// Writes the synthetic debug game (scenario plus "tessel3-debug.json") that
// the console demo and the debugger's end-to-end tests run.
#include <cstdio>
#include <cstring>
#include <string>

#include "fixtures/debug_game.h"

int main(int argc, char** argv) {
  std::string folder;
  uint8_t generation = 3;
  bool extra = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tessel2") == 0) generation = 2;
    else if (folder.empty()) folder = argv[i];
    else extra = true;
  }
  if (folder.empty() || extra) {
    std::fprintf(stderr, "usage: make_debug_game [--tessel2] FOLDER\n");
    return 2;
  }
  if (!fixtures::write_debug_game(folder, generation)) {
    std::fprintf(stderr, "make_debug_game: cannot write %s\n", folder.c_str());
    return 1;
  }
  std::printf("debug game written to %s\n", folder.c_str());
  return 0;
}
