// Writes a synthetic demo game folder: the README's demo, or with
// "--kind KIND" one of the demos of a command set or variant (see kKinds).
// "--script KIND" prints the kind's qtessel3 script instead, one argument a
// line: the same script the end-to-end tests run.
#include <algorithm>
#include <cstdio>
#include <string>

#include "e2e/demo_expect.h"
#include "fixtures/demo_game.h"

namespace {

// Pairs a name accepted after --kind with the function that writes that demo into a folder; its
// result reports whether the write succeeded.
struct Kind {
  const char* name;
  bool (*write)(const std::string& folder);
};

// Searched by exact name, and the same names, joined by '|', form the usage line.
const Kind kKinds[] = {
    {"default", [](const std::string& f) { return fixtures::write_demo_game(f); }},
    {"tes1", [](const std::string& f) { return fixtures::write_demo_game_tes1(f); }},
    {"tes2", [](const std::string& f) { return fixtures::write_demo_game_tes2(f); }},
    {"tes3", [](const std::string& f) { return fixtures::write_tes3_demo_game(f); }},
    {"tarlow_vesk", [](const std::string& f) { return fixtures::write_demo_game_tarlow_vesk(f); }},
    {"fervane2", [](const std::string& f) { return fixtures::write_fervane2_demo_game(f); }},
    {"brisk4", [](const std::string& f) { return fixtures::write_demo_game_brisk4(f); }},
    {"kovent2", [](const std::string& f) { return fixtures::write_kovent2_demo_game(f); }},
};

}  // namespace

int main(int argc, char** argv) {
  std::string kind = "default";
  std::string folder;
  // Script mode applies only with exactly two arguments; "--script KIND" followed by anything more
  // reaches the loop below, where the leading dash makes it a usage error.
  if (argc == 3 && std::string(argv[1]) == "--script") {
    const e2e::DemoExpect* e = e2e::demo_expect(argv[2]);
    if (!e) {
      std::fprintf(stderr, "make_demo_game: no script for the kind %s\n", argv[2]);
      return 2;
    }
    for (const std::string& arg : e->args) std::printf("%s\n", arg.c_str());
    return 0;
  }
  // "--kind" takes the next argument, and the first argument without a leading dash becomes the
  // folder. A second folder, an unknown option or a trailing "--kind" with no value clears the
  // folder, so the check below prints usage.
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
  // An unknown kind leaves entry at the end of kKinds, which also leads to usage and exit code 2.
  const auto* entry = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const Kind& k) { return kind == k.name; });
  if (folder.empty() || entry == std::end(kKinds)) {
    std::string names;
    for (const Kind& k : kKinds) {
      if (!names.empty()) names += '|';
      names += k.name;
    }
    std::fprintf(stderr, "usage: make_demo_game [--kind %s] FOLDER\n       make_demo_game --script KIND\n",
                 names.c_str());
    return 2;
  }
  // A failed write exits with 1, so callers can tell it apart from a usage error.
  const bool ok = entry->write(folder);
  if (!ok) {
    std::fprintf(stderr, "make_demo_game: cannot write %s\n", folder.c_str());
    return 1;
  }
  std::printf("demo game written to %s\n", folder.c_str());
  return 0;
}
