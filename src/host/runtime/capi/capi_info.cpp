// C export of the info record. Catches everything: no exception crosses the
// C boundary.
#include <qvtessel3.h>

#include "host/runtime/runtime.h"

using namespace tessel3;

extern "C" {

QVTESSEL3_API void qvtessel3_get_info(QVTessel3Runtime* runtime, QVTessel3Info* out) noexcept {
  try {
    runtime_get_info(runtime, out);
  } catch (...) {
  }
}

}  // extern "C"
