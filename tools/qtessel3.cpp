// qtessel3: the developer program. It loads the engine plug-in the way a host
// does (dlopen) and runs a game folder headless. The engine grows issue by
// issue; today it opens the folder through the engine's file system and lists
// what the engine can see there.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/gamefs.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: qtessel3 [--plugin PATH] GAME_FOLDER\n"
               "  Runs the game folder headless and reports what the engine sees.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = TESSEL_PLUGIN_PATH;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--plugin") && i + 1 < argc) plugin = argv[++i];
    else if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
      usage();
      return 0;
    } else folder = argv[i];
  }
  if (folder.empty()) {
    usage();
    return 2;
  }

  void* lib = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "qtessel3: cannot load plug-in: %s\n", dlerror());
    return 1;
  }
  std::printf("plug-in: %s\n", plugin.c_str());

  tessel3::GameFs fs(folder);
  std::vector<std::pair<std::string, std::string>> files;
  {
    std::shared_lock lock(fs.game_cache.lock);
    for (auto& [key, path] : fs.game_cache.entries) files.emplace_back(key, path);
  }
  std::sort(files.begin(), files.end());
  std::printf("game folder: %s (%zu files)\n", fs.game_root.c_str(), files.size());
  for (auto& [key, path] : files) {
    auto bytes = tessel3::gamefs_read_file(fs, key, false);
    std::printf("  %-16s %8zu bytes\n", path.substr(path.rfind('/') + 1).c_str(),
                bytes ? bytes->size() : size_t(0));
  }
  dlclose(lib);
  return 0;
}
