// Arbitrary bytes as an N88 music file (both forms) and as MML text: the
// validation, the piece reader and the conversion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/rune/n88mus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  using namespace tessel3;
  // The input as MML on each kind of channel.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<InstrumentEntry> list{{0, 21}};
  for (bool fm : {true, false}) {
    MmlState st;
    st.fm = fm;
    st.first = fm;
    st.instruments = &list;
    n88_parse_play(st, text);
    n88_emit_note(st);
  }
  // The input after a sector table naming it, with the markers of one form.
  for (const char* marker : {"[eomac][eommla]", "[eomml]"}) {
    std::vector<uint8_t> file(256, 0);
    file[2] = 2;
    file.insert(file.end(), data, data + size);
    const std::string m(marker);
    file.insert(file.end(), m.begin(), m.end());
    if (file.size() < 512) file.resize(512, 0);
    if (auto music = validate_n88_music(file)) {
      load_n88_music(*music, 1);
      load_n88_music(*music, 2);
    }
  }
  return 0;
}
