// Message text: turning scenario text bytes into 16-bit character codes,
// the half-width / full-width conventions, and the host text prompt that
// fills a string register. The text command itself, the drawing and the line
// feed are declared with the interpreter (vorn.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessel3 {

struct Interpreter;
class EngineHost;

// Character codes of message text in the scenario encoding: the two English
// releases' single-byte letters, then each character made full-width (or
// half-width while half_width_text is set).
std::vector<uint16_t> message_to_codes(const Interpreter& ctx, std::span<const uint8_t> bytes);

uint16_t to_full_width(uint16_t code);
uint16_t to_half_width(uint16_t code);

// Character codes that wrapped message text keeps together on one line.
bool is_word_char(uint16_t code);

// Asks the host for a new text for string register string_target - 1
// (string_target 1..10; anything else does nothing). Declining keeps it.
void prompt_string_register(Interpreter& ctx, EngineHost& host);

}  // namespace tessel3
