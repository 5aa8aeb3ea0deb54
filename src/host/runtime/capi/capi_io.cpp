// C exports of input, host requests, copied text, frames, cursor, audio,
// text layout, status and the font change. Every export catches everything:
// no exception crosses the C boundary.
#include <qvtessel3.h>

#include <cstring>

#include "host/runtime/runtime.h"

using namespace tessel3;

extern "C" {

// A throw from runtime_set_key comes back as -1. Unlike the create and start exports, this export
// stores no last error.
QVTESSEL3_API int32_t qvtessel3_set_key(QVTessel3Runtime* runtime, uint32_t bits, int32_t pressed) noexcept {
  try {
    return runtime_set_key(runtime, bits, pressed);
  } catch (...) {
    return -1;
  }
}

QVTESSEL3_API int32_t qvtessel3_set_mouse_button(QVTessel3Runtime* runtime, int32_t button,
                                                 int32_t pressed) noexcept {
  try {
    return runtime_set_mouse_button(runtime, button, pressed);
  } catch (...) {
    return -1;
  }
}

// A throw here is swallowed with no result to report it, so the host cannot tell that the pointer
// update was lost.
QVTESSEL3_API void qvtessel3_set_pointer(QVTessel3Runtime* runtime, int32_t x, int32_t y) noexcept {
  try {
    runtime_set_pointer(runtime, x, y);
  } catch (...) {
  }
}

QVTESSEL3_API void qvtessel3_add_wheel(QVTessel3Runtime* runtime, int32_t delta) noexcept {
  try {
    runtime_add_wheel(runtime, delta);
  } catch (...) {
  }
}

QVTESSEL3_API void qvtessel3_release_input(QVTessel3Runtime* runtime) noexcept {
  try {
    runtime_release_input(runtime);
  } catch (...) {
  }
}

// On a throw the poll gives 0, not the -1 that the answer export below gives. The out buffer keeps
// whatever the runtime had already written to it.
QVTESSEL3_API int32_t qvtessel3_poll_host_request(QVTessel3Runtime* runtime, char* out, size_t capacity) noexcept {
  try {
    return runtime_poll_host_request(runtime, out, capacity);
  } catch (...) {
    return 0;
  }
}

QVTESSEL3_API int32_t qvtessel3_answer_host_request(QVTessel3Runtime* runtime, int32_t accepted,
                                                    const char* text) noexcept {
  try {
    return runtime_answer_host_request(runtime, accepted, text);
  } catch (...) {
    return -1;
  }
}

// As with polling, a throw while popping copied text yields 0, and any partial write to out is not
// undone.
QVTESSEL3_API int32_t qvtessel3_pop_copied_text(QVTessel3Runtime* runtime, char* out, size_t capacity) noexcept {
  try {
    return runtime_pop_copied_text(runtime, out, capacity);
  } catch (...) {
    return 0;
  }
}

// A throw gives a null pixel pointer, while width_out, height_out and stride_out keep whatever the
// runtime stored, so a caller must test the pointer before trusting them.
QVTESSEL3_API const uint8_t* qvtessel3_frame_pixels(QVTessel3Runtime* runtime, int32_t* width_out,
                                                    int32_t* height_out, int32_t* stride_out) noexcept {
  try {
    return runtime_frame_pixels(runtime, width_out, height_out, stride_out);
  } catch (...) {
    return nullptr;
  }
}

// A throw gives 0 and leaves the cursor buffer and the four size and hotspot outputs as the
// runtime left them.
QVTESSEL3_API int32_t qvtessel3_get_cursor(QVTessel3Runtime* runtime, uint8_t* out, size_t capacity,
                                           int32_t* width_out, int32_t* height_out, int32_t* hotspot_x_out,
                                           int32_t* hotspot_y_out) noexcept {
  try {
    return runtime_get_cursor(runtime, out, capacity, width_out, height_out, hotspot_x_out, hotspot_y_out);
  } catch (...) {
    return 0;
  }
}

QVTESSEL3_API void qvtessel3_render_audio(QVTessel3Runtime* runtime, int16_t* out, int32_t frames) noexcept {
  try {
    runtime_render_audio(runtime, out, frames);
  } catch (...) {
    // On a throw the buffer is filled with silence at two int16 values per frame, so frames=512
    // clears 512*2*2 = 2048 bytes. Nothing is cleared for a null buffer or a count of zero or
    // less.
    if (out && frames > 0) std::memset(out, 0, size_t(frames) * 2 * sizeof(int16_t));
  }
}

// The sequence output is not reset on a throw; only the -1 result signals it.
QVTESSEL3_API int32_t qvtessel3_copy_text_layout(QVTessel3Runtime* runtime, uint64_t* sequence_out, char* out,
                                                 size_t capacity) noexcept {
  try {
    return runtime_copy_text_layout(runtime, sequence_out, out, capacity);
  } catch (...) {
    return -1;
  }
}

// When a throw is swallowed, the status record stays as the runtime left it, and no error result
// is given.
QVTESSEL3_API void qvtessel3_get_status(QVTessel3Runtime* runtime, QVTessel3Status* out) noexcept {
  try {
    runtime_get_status(runtime, out);
  } catch (...) {
  }
}

// A font change that throws gives -1, with no last error stored here.
QVTESSEL3_API int32_t qvtessel3_set_font(QVTessel3Runtime* runtime, const char* path) noexcept {
  try {
    return runtime_set_font(runtime, path);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
