// Reading "tessel3.ini" from the game folder; the parsing itself works on
// bytes (config.cpp) so that it can be tested and fuzzed without files.
#include <string>

#include "core/config.h"
#include "core/gamefs.h"

namespace tessel3 {

std::expected<void, std::string> config_load_ini(GameConfig& config, GameFs& fs) {
  auto bytes = gamefs_read_file(fs, kConfigFileName, /*in_save_root=*/false, kConfigFileLimit);
  if (!bytes) return {};  // no file (or unreadable): nothing changes
  return config_parse_ini(config,
                          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace tessel3
