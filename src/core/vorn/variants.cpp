/*
 * Kovent2 stubs: a default state, a command hook that claims nothing and an image hook that does
 * nothing.
 */
#include "core/vorn/variants.h"

#include "core/vorn/vorn.h"

namespace tessel3 {

std::unique_ptr<Kovent2State> kovent2_state_new() { return std::make_unique<Kovent2State>(); }

HookResult kovent2_try_command(Interpreter&, EngineHost&, uint8_t) { return std::nullopt; }
void kovent2_show_pending_image(Interpreter&) {}

}  // namespace tessel3
