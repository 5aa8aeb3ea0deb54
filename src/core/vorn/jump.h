// Jumps, calls and returns ('%' '&' '\' '@'), shared by every generation.
#pragma once

#include <cstdint>

#include "core/vorn/vorn.h"

namespace tessel3 {

VmResult cmd_page_call(Interpreter& ctx, EngineHost& host);   // '%'
VmResult cmd_page_jump(Interpreter& ctx, EngineHost& host);   // '&'
VmResult cmd_label_call(Interpreter& ctx, EngineHost& host);  // '\'
VmResult cmd_label_jump(Interpreter& ctx, EngineHost& host);  // '@'

// Lets an attached debugger plant its breakpoints in page n when the page has
// just entered the cache (a freshly loaded page arrives without them).
void arm_fresh_page(Interpreter& ctx, uint64_t page, bool newly_loaded);

}  // namespace tessel3
