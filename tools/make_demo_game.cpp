// Writes the synthetic demo game folder used by the README's demo command.
#include <cstdio>
#include <string>

#include "fixtures/demo_game.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_game FOLDER\n");
    return 2;
  }
  if (!fixtures::write_demo_game(argv[1])) {
    std::fprintf(stderr, "make_demo_game: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("demo game written to %s\n", argv[1]);
  return 0;
}
