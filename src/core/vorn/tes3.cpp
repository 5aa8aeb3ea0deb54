// Command table of Tessel 3: the letters of this generation's own command
// set. Entries are filled as the commands are written.
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace {

CommandTable build_tes3() {
  CommandTable t{};
  t['Y'] = cmd_tes3_y;
  return t;
}

}  // namespace

const CommandTable& tes3_command_table() {
  static const CommandTable t = build_tes3();
  return t;
}

}  // namespace tessel3
