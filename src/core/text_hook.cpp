/*
 * Routes message text into three places. Every character goes into the bounded history. In print
 * mode characters go to text_log, with "page:" put in front after a line end and at most two line
 * ends in a row. In copy mode a message collects in current_line and moves to copied_text at a
 * line or message end. Whether a line is suppressed is decided by its first character's page, and
 * every kind of line end undoes that decision. The flush functions hand complete log lines to the
 * host and drop them from the log.
 */
#include "core/text_hook.h"

#include <string>

#include "core/encoding.h"
#include "core/int_set.h"

namespace tessel3 {
namespace {

void history_line_end(TextHistory& h) {
  // Nothing is added to an empty history or one already ending in '\n', so repeated ends never
  // stack up blank lines there.
  if (!h.empty() && h.back() != '\n') h.push_back('\n');
}

void print_line_end(TextHook& hook) {
  // newline_count caps consecutive line ends at two, so at most one blank line separates printed
  // text.
  if (hook.newline_count < 2) {
    hook.text_log.push_back('\n');
    ++hook.newline_count;
  }
}

void take_current_line(TextHook& hook) {
  if (!hook.current_line.empty()) {
    // An empty line leaves the previous copied_text in place; the clear after the move gives a
    // known empty line.
    hook.copied_text = std::move(hook.current_line);
    hook.current_line.clear();
  }
}

}  // namespace

void TextHistory::append(std::string_view text) {
  buf_.append(text);
  if (size() <= kTextHistoryBytes) return;
  // The kept text starts at the first character boundary that leaves at
  // most kTextHistoryBytes bytes. Cutting after every append or once after
  // many gives the same text: the cut only ever moves forward.
  size_t cut = buf_.size() - kTextHistoryBytes;
  while (cut < buf_.size() && (uint8_t(buf_[cut]) & 0xC0) == 0x80) ++cut;
  // Moving start_ hides the old bytes without moving any memory.
  start_ = cut;
  // The hidden prefix is erased only once it is longer than the kept text. Appending one character
  // at a time therefore erases about once per 1,900 bytes.
  if (start_ > kTextHistoryBytes) {
    buf_.erase(0, start_);
    start_ = 0;
  }
}

TextHook texthook_make(uint8_t mode, std::string_view suppress) {
  TextHook hook;
  // An out-of-range mode falls back to none.
  hook.mode = mode <= kTextHookCopy ? mode : kTextHookNone;
  parse_int_set(hook.suppressed_pages, suppress);
  return hook;
}

void texthook_push_char(TextHook& hook, int32_t page, uint32_t code) {
  // Anything but a scalar value adds nothing.
  char bytes[4];
  // A non-scalar code gives an empty view. It still decides the line state, and in print mode it
  // still writes the page prefix and resets newline_count.
  const std::string_view ch(bytes, is_scalar_value(code) ? encode_utf8(code, bytes) : 0);
  if (!ch.empty()) hook.history.append(ch);
  if (hook.line_state == kLineUndecided)
    hook.line_state = hook.suppressed_pages.count(page) ? kLineSuppressed : kLineHooked;
  if (hook.line_state == kLineSuppressed) return;
  if (hook.mode == kTextHookPrint) {
    // After a line end the next text starts with its page, for example "12:abc".
    if (hook.newline_count > 0) {
      hook.text_log += std::to_string(page);
      hook.text_log.push_back(':');
    }
    hook.newline_count = 0;
    hook.text_log += ch;
  } else if (hook.mode == kTextHookCopy) {
    hook.current_line += ch;
  }
}

void texthook_newline(TextHook& hook) {
  history_line_end(hook.history);
  if (hook.mode == kTextHookPrint) print_line_end(hook);
  else if (hook.mode == kTextHookCopy) hook.current_line.push_back('\n');
  hook.line_state = kLineUndecided;
}

void texthook_end_line(TextHook& hook) {
  history_line_end(hook.history);
  if (hook.mode == kTextHookPrint) print_line_end(hook);
  else if (hook.mode == kTextHookCopy) take_current_line(hook);
  hook.line_state = kLineUndecided;
}

void texthook_end_message(TextHook& hook) {
  history_line_end(hook.history);
  if (hook.mode == kTextHookPrint) {
    while (hook.newline_count < 2) print_line_end(hook);
  } else if (hook.mode == kTextHookCopy) {
    take_current_line(hook);
  }
  hook.line_state = kLineUndecided;
}

void texthook_set_mode(TextHook& hook, uint8_t mode) {
  if (mode <= kTextHookCopy) hook.mode = mode;
}

void texthook_toggle_copy(TextHook& hook) {
  // Print mode also switches to copy.
  hook.mode = hook.mode == kTextHookCopy ? kTextHookNone : kTextHookCopy;
}

void texthook_drop_flushed(TextHook& hook, size_t& log_flush_pos) {
  // A position past the end is clamped before the erase.
  if (log_flush_pos > hook.text_log.size()) log_flush_pos = hook.text_log.size();
  hook.text_log.erase(0, log_flush_pos);
  log_flush_pos = 0;
}

void texthook_flush_log_lines(TextHook& hook, size_t& log_flush_pos, const TextLineSink& emit) {
  if (log_flush_pos > hook.text_log.size()) log_flush_pos = hook.text_log.size();
  size_t pos = log_flush_pos;
  while (true) {
    // For example, log "a\nb\nc" from position 0 emits "a" and "b", stops at 4, and the drop
    // leaves "c" with position 0.
    size_t nl = hook.text_log.find('\n', pos);
    if (nl == std::string::npos) break;
    // Without a sink the lines are still consumed and dropped.
    if (emit) emit(std::string_view(hook.text_log).substr(pos, nl - pos));
    pos = nl + 1;
  }
  log_flush_pos = pos;
  texthook_drop_flushed(hook, log_flush_pos);
}

void texthook_flush_log_rest(TextHook& hook, size_t& log_flush_pos, const TextLineSink& emit) {
  if (log_flush_pos > hook.text_log.size()) log_flush_pos = hook.text_log.size();
  if (log_flush_pos < hook.text_log.size() && emit)
    emit(std::string_view(hook.text_log).substr(log_flush_pos));
  // All of the log counts as handed over, so the drop empties it.
  log_flush_pos = hook.text_log.size();
  texthook_drop_flushed(hook, log_flush_pos);
}

}  // namespace tessel3
