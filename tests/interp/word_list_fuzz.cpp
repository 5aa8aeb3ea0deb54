// Random bytes as a word list: the parse ends in the lists or the parse
// error, with exactly 128 verbs and 256 objects, each no longer than the
// file, and agrees with the header check that game inspection uses.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/vorn/vorn.h"

using namespace tessel3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Random bytes rarely make a valid first line. The first byte picks the
  // shape: when odd, a valid header with counts from the next two bytes goes
  // in front of the rest, so the name lines are reached too; when even, the
  // rest is the whole file.
  Bytes file;
  if ((data[0] & 1) && size >= 3) {
    const std::string header = "1," + std::to_string(data[1]) + "," + std::to_string(data[2]) + ",0\r\n";
    file.assign(header.begin(), header.end());
    file.insert(file.end(), data + 3, data + size);
  } else {
    file.assign(data + 1, data + size);
  }
  const auto lists = parse_word_list(file);
  if (lists.has_value() != word_list_header_valid(word_list_first_line(file))) std::abort();
  if (!lists) {
    if (lists.error().message != "AG00.DAT: parse error") std::abort();
    return 0;
  }
  if (lists->verbs.size() != kVerbCount || lists->objects.size() != kObjectCount) std::abort();
  for (const Bytes& name : lists->verbs) {
    if (name.size() > file.size()) std::abort();
  }
  for (const Bytes& name : lists->objects) {
    if (name.size() > file.size()) std::abort();
  }
  return 0;
}
