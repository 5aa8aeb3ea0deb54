// C exports of the SoundFont binding: registering the synthesizer factory and
// the name of the SoundFont loaded last.
#include <qvtessel3.h>

#include <algorithm>
#include <cstring>

#include "host/runtime/soundfont_synth.h"

using namespace tessel3;

namespace {

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string valid_utf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = uint8_t(s[i]);
    // The lead byte fixes the length: ASCII 1, C2..DF 2, E0..EF 3, F0..F4 4. C0, C1, F5..FF and
    // stray continuation bytes get 0 and are rejected.
    size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (uint8_t(s[i + k]) & 0xC0) == 0x80;
    // E0 needs a second byte of at least A0, barring overlong forms, and ED one below A0, barring
    // surrogates. F0 and F4 likewise bar overlong forms and code points above U+10FFFF.
    if (ok && len == 3) {
      const auto c1 = uint8_t(s[i + 1]);
      ok = !(b == 0xE0 && c1 < 0xA0) && !(b == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      const auto c1 = uint8_t(s[i + 1]);
      ok = !(b == 0xF0 && c1 < 0x90) && !(b == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      // A bad sequence yields one replacement and advances a single byte, so ED A0 80 becomes
      // three U+FFFD.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" {

QVTESSEL3_API int32_t qvtessel3_register_soundfont_synth(void) noexcept {
  try {
    register_soundfont_factory(SoundFontFactory(open_soundfont_synth));
  } catch (...) {
  }
  return 1;
}

QVTESSEL3_API size_t qvtessel3_soundfont_name(char* out, size_t capacity) noexcept {
  try {
    const std::optional<std::string> path = soundfont_last_path();
    if (!path) return 0;
    const std::string text = valid_utf8(*path);
    if (out && capacity != 0) {
      // The copy is cut to capacity-1 bytes plus the NUL while the full length is returned. A
      // 10-byte name with capacity 4 writes 3 bytes and returns 10, so the host retries with 11.
      const size_t n = std::min(text.size(), capacity - 1);
      std::memcpy(out, text.data(), n);
      out[n] = '\0';
    }
    return text.size();
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
