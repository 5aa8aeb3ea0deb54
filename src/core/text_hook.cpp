#include "core/text_hook.h"

#include <string>

#include "core/encoding.h"
#include "core/int_set.h"

namespace tessel3 {
namespace {

void cap_history(std::string& h) {
  if (h.size() <= kTextHistoryBytes) return;
  size_t cut = h.size() - kTextHistoryBytes;
  while (cut < h.size() && (uint8_t(h[cut]) & 0xC0) == 0x80) ++cut;
  h.erase(0, cut);
}

void history_line_end(std::string& h) {
  if (!h.empty() && h.back() != '\n') {
    h.push_back('\n');
    cap_history(h);
  }
}

std::string utf8_of(uint32_t code) {
  std::string s;
  if (is_scalar_value(code)) append_utf8(s, code);
  return s;
}

void print_line_end(TextHook& hook) {
  if (hook.newline_count < 2) {
    hook.text_log.push_back('\n');
    ++hook.newline_count;
  }
}

void take_current_line(TextHook& hook) {
  if (!hook.current_line.empty()) {
    hook.copied_text = std::move(hook.current_line);
    hook.current_line.clear();
  }
}

}  // namespace

TextHook texthook_make(uint8_t mode, std::string_view suppress) {
  TextHook hook;
  hook.mode = mode <= kTextHookCopy ? mode : kTextHookNone;
  parse_int_set(hook.suppressed_pages, suppress);
  return hook;
}

void texthook_push_char(TextHook& hook, int32_t page, uint32_t code) {
  const std::string ch = utf8_of(code);
  if (!ch.empty()) {
    hook.history += ch;
    cap_history(hook.history);
  }
  if (hook.line_state == kLineUndecided)
    hook.line_state = hook.suppressed_pages.count(page) ? kLineSuppressed : kLineHooked;
  if (hook.line_state == kLineSuppressed) return;
  if (hook.mode == kTextHookPrint) {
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
  hook.mode = hook.mode == kTextHookCopy ? kTextHookNone : kTextHookCopy;
}

void texthook_drop_flushed(TextHook& hook, size_t& log_flush_pos) {
  if (log_flush_pos > hook.text_log.size()) log_flush_pos = hook.text_log.size();
  hook.text_log.erase(0, log_flush_pos);
  log_flush_pos = 0;
}

void texthook_flush_log_lines(TextHook& hook, size_t& log_flush_pos, const TextLineSink& emit) {
  if (log_flush_pos > hook.text_log.size()) log_flush_pos = hook.text_log.size();
  size_t pos = log_flush_pos;
  while (true) {
    size_t nl = hook.text_log.find('\n', pos);
    if (nl == std::string::npos) break;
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
  log_flush_pos = hook.text_log.size();
  texthook_drop_flushed(hook, log_flush_pos);
}

}  // namespace tessel3
