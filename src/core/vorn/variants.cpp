#include "core/vorn/variants.h"

#include "core/vorn/vorn.h"

namespace tessel3 {

std::unique_ptr<Brisk4State> brisk4_state_new() { return std::make_unique<Brisk4State>(); }

void brisk4_set_layout_mode(Interpreter&, uint16_t) {}
void brisk4_set_menu_windows(Interpreter&, uint8_t) {}
void brisk4_restore_tiles(Interpreter&) {}

HookResult brisk4_try_command(Interpreter&, EngineHost&, uint8_t) { return std::nullopt; }

}  // namespace tessel3
