// C exports of game and save inspection. Every export catches everything:
// no exception crosses the C boundary.
#include <qvtessel3.h>

#include "host/runtime/inspect.h"
#include "host/runtime/runtime_log.h"

using namespace tessel3;

extern "C" {

QVTESSEL3_API int32_t qvtessel3_inspect_game(const char* game_root, const char* game_id, const char* encoding,
                                             char* out, size_t capacity) noexcept {
  try {
    return runtime_inspect_game(game_root, game_id, encoding, out, capacity);
  } catch (...) {
    try {
      set_last_error("Unexpected panic in qvtessel3_inspect_game");
    } catch (...) {
    }
    return -1;
  }
}

QVTESSEL3_API int32_t qvtessel3_inspect_save(const uint8_t* data, size_t length, const char* file_name,
                                             const char* encoding, char* out, size_t capacity) noexcept {
  try {
    return runtime_inspect_save(data, length, file_name, encoding, out, capacity);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
