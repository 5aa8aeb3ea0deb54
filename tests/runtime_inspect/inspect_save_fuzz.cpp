// Random bytes as each kind of save file, decoded in every text encoding: the
// inspection never reads outside the bytes, and every document it writes is
// valid JSON (UTF-8 included) with ten texts where texts are listed.
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "fixtures/save_files.h"
#include "host/runtime/inspect.h"

using namespace tessel3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Byte 0: the kind (low 3 bits), the encoding (next 3), a name or none.
  // The rest overwrites a valid file of that kind from its text fields on
  // (after the header word of the read-message file), so the header checks
  // pass and the decoders see the random bytes.
  const uint8_t sel = data[0];
  fixtures::StandardSave standard;
  standard.generation = uint8_t(1 + sel % 3);
  fixtures::SaveBytes file;
  size_t from = 0;
  const char* name = "";
  switch (sel & 7) {
    case 0: file = fixtures::standard_save(standard), from = 1490, name = "ASLEEP_Q.DAT"; break;
    case 1: file = fixtures::tarlow_vesk_save({}), from = 4785, name = "asleep_a.dat"; break;
    case 2: file = fixtures::msgskip_file(), from = 4, name = "MSGSKIP.DAT"; break;
    case 3: file = fixtures::global_save(), name = "ASLEEP.DAT"; break;
    case 4: file = fixtures::varslp_file(), name = "varslp.dat"; break;
    default: file.assign(data + 1, data + size); break;
  }
  for (size_t i = 1; i < size && (sel & 7) < 5 && from + i - 1 < file.size(); ++i) file[from + i - 1] = data[i];
  const auto encoding = TextEncoding((sel >> 3) % 6);
  const std::optional<std::string> doc =
      inspect_save_document(file, (sel & 0x40) ? name : "", encoding);
  if (!doc) return 0;
  const auto j = nlohmann::json::parse(*doc, nullptr, false);
  if (j.is_discarded() || !j.is_object()) std::abort();
  if (j.contains("strings") && j["strings"].size() != 10) std::abort();
  return 0;
}
