// The dispatch tables. The common table serves every generation; each
// generation has its own table for the letters it defines. An empty entry is
// no command: the step then treats text bytes as message text and reports
// every other byte as an unknown command.
#include "core/vorn/jump.h"
#include "core/vorn/menu.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace {

CommandTable build_common() {
  CommandTable t{};
  t['!'] = cmd_assign;
  t['$'] = cmd_menu_item;
  t['%'] = cmd_page_call;
  t['&'] = cmd_page_jump;
  t[':'] = cmd_verb_obj_item_if;
  t['@'] = cmd_label_jump;
  t['['] = cmd_verb_obj_item;
  t['\\'] = cmd_label_call;
  t[']'] = cmd_menu_open;
  t[0x22] = cmd_text;
  t[0x27] = cmd_text;
  t['A'] = cmd_wait_key;
  t['F'] = cmd_restart_page;
  t['R'] = cmd_newline;
  t['S'] = cmd_play_music;
  t['X'] = cmd_print_string;
  t['{'] = cmd_if;
  t['}'] = cmd_end_if;
  return t;
}

}  // namespace

const CommandTable& common_command_table() {
  static const CommandTable t = build_common();
  return t;
}

const CommandTable& generation_command_table(uint8_t generation) {
  if (generation == 1) return tes1_command_table();
  if (generation == 2) return tes2_command_table();
  return tes3_command_table();
}

}  // namespace tessel3
