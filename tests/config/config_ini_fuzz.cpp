// Fuzz target: the configuration parser on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config.h"

// Feeds arbitrary bytes to the parser. A failing parse must return an error starting with the
// file-name prefix, and every warning must start with it too; anything else aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessel3::GameConfig c = tessel3::config_default();
  auto r = tessel3::config_parse_ini(c, std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r && r.error().rfind("tessel3.ini:", 0) != 0) std::abort();
  for (const auto& w : c.warnings)
    if (w.rfind("tessel3.ini:", 0) != 0) std::abort();
  (void)tessel3::config_default_strings(c, tessel3::TextEncoding::ShiftJis, c.language);
  (void)tessel3::config_default_strings(c, tessel3::TextEncoding::Big5, 1);
  return 0;
}
