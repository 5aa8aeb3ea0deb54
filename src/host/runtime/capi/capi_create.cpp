// C export of instance creation. Nothing thrown inside gets out: a failure
// becomes NULL with the reason as the calling thread's last error.
#include <qvtessel3.h>

#include "host/runtime/create.h"

using namespace tessel3;

extern "C" {

QVTESSEL3_API QVTessel3Runtime* qvtessel3_create(const QVTessel3Config* config, QVTessel3LogCallback log,
                                                 void* user) noexcept {
  try {
    return runtime_create(config, log, user).release();
  } catch (...) {
    try {
      set_last_error("Unexpected panic in qvtessel3_create");
    } catch (...) {
    }
    return nullptr;
  }
}

}  // extern "C"
