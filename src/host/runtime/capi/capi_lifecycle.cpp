// C exports of the runtime's lifecycle, stepping, commands and last error.
// Every export catches everything: no exception crosses the C boundary.
#include <qvtessel3.h>

#include "host/runtime/runtime.h"

using namespace tessel3;

extern "C" {

QVTESSEL3_API int32_t qvtessel3_start(QVTessel3Runtime* runtime) noexcept {
  try {
    return runtime_start(runtime);
  } catch (...) {
    // Only this export of the file records a last error when the runtime throws, so a host reading
    // qvtessel3_last_error after a failed start gets this text.
    set_last_error("Unexpected runtime panic");
    return -1;
  }
}

QVTESSEL3_API int32_t qvtessel3_stop(QVTessel3Runtime* runtime) noexcept {
  try {
    return runtime_stop(runtime);
  } catch (...) {
    return -1;
  }
}

QVTESSEL3_API void qvtessel3_destroy(QVTessel3Runtime* runtime) noexcept {
  try {
    runtime_destroy(runtime);
  } catch (...) {
  }
}

QVTESSEL3_API int32_t qvtessel3_step(QVTessel3Runtime* runtime, double dt) noexcept {
  try {
    return runtime_step(runtime, dt);
  } catch (...) {
    return -1;
  }
}

// Suspension returns nothing, so a throw here goes unreported.
QVTESSEL3_API void qvtessel3_set_suspended(QVTessel3Runtime* runtime, int32_t suspended) noexcept {
  try {
    runtime_set_suspended(runtime, suspended);
  } catch (...) {
  }
}

// A command that throws gives -1, like stop, step and save syncing, and none of these stores a
// last error.
QVTESSEL3_API int32_t qvtessel3_command(QVTessel3Runtime* runtime, uint32_t id, uint32_t value) noexcept {
  try {
    return runtime_command(runtime, id, value);
  } catch (...) {
    return -1;
  }
}

QVTESSEL3_API int32_t qvtessel3_sync_saves(QVTessel3Runtime* runtime) noexcept {
  try {
    return runtime_sync_saves(runtime);
  } catch (...) {
    return -1;
  }
}

QVTESSEL3_API const char* qvtessel3_last_error(QVTessel3Runtime* runtime) noexcept {
  try {
    return runtime_last_error(runtime);
  } catch (...) {
    // The fallback is a string literal with static storage, so the returned pointer stays valid as
    // long as the host keeps it.
    return "Unexpected runtime panic";
  }
}

}  // extern "C"
