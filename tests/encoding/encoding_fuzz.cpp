// Fuzz target: every decoder and encoder on arbitrary bytes. The first byte
// picks the encoding; invariants that must hold for any input abort.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/encoding.h"

using namespace tessel3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const TextEncoding e = TextEncoding(data[0] % 6);
  const ByteSpan bytes(data + 1, size - 1);

  ByteCursor cur{bytes, 0};
  while (cur.remaining() > 0) {
    size_t before = cur.pos;
    uint32_t cp = decode_char(e, cur);
    if (cur.pos <= before || cur.pos > bytes.size() || !is_scalar_value(cp)) std::abort();
  }
  if (count_chars(e, bytes) > bytes.size()) std::abort();

  std::string text = decode_to_utf8(e, bytes);
  for (char32_t c : converter_decode(e, bytes))
    if (!is_scalar_value(c)) std::abort();

  // Decoded text is valid UTF-8, so the UTF-8 decoder must give it back as is.
  if (decode_to_utf8(TextEncoding::Utf8, text) != text) std::abort();

  // Encoding never fails; re-encoding well-formed text of the encoding's own
  // characters is stable.
  std::string raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  (void)encode_from_utf8(raw, e);
  std::string game = encode_from_utf8(text, e);
  if (e != TextEncoding::Utf8 && e != TextEncoding::ShiftJis) {
    std::string again = encode_from_utf8(decode_to_utf8(e, game), e);
    if (again != game && !(game.size() >= 2 && (uint8_t(game[0]) == 0xFE || uint8_t(game[0]) == 0xFF ||
                                                uint8_t(game[0]) == 0xEF)))
      std::abort();
  }
  (void)parse_encoding_name(raw);
  return 0;
}
