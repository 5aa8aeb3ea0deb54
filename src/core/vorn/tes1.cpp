// Command table of Tessel 1: the letters of this generation's own command
// set. Entries are filled as the commands are written.
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace {

CommandTable build_tes1() {
  CommandTable t{};
  return t;
}

}  // namespace

const CommandTable& tes1_command_table() {
  static const CommandTable t = build_tes1();
  return t;
}

}  // namespace tessel3
