// The text hook: message text as plain UTF-8 for players and tools. Keeps a
// short history of recent text, a printed log that the run loop hands to the
// host line by line (print mode), and the last complete message for the
// host's copy function (copy mode). Worker thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tessel3 {

inline constexpr size_t kTextHistoryBytes = 1900;

inline constexpr uint8_t kTextHookNone = 0;
inline constexpr uint8_t kTextHookPrint = 1;
inline constexpr uint8_t kTextHookCopy = 2;
inline constexpr uint8_t kLineUndecided = 0;
inline constexpr uint8_t kLineSuppressed = 1;
inline constexpr uint8_t kLineHooked = 2;

// The recent text: at most kTextHistoryBytes bytes, the oldest cut off at
// a character boundary after every append. The cut-off part is kept for a
// while and dropped in one go, so that appending a character does not move
// the whole text; readers only ever see the kept text.
class TextHistory {
 public:
  std::string_view view() const { return std::string_view(buf_).substr(start_); }
  std::string str() const { return std::string(view()); }
  size_t size() const { return buf_.size() - start_; }
  bool empty() const { return size() == 0; }
  char operator[](size_t i) const { return buf_[start_ + i]; }
  char back() const { return buf_.back(); }
  std::string substr(size_t pos, size_t n = std::string_view::npos) const {
    return std::string(view().substr(pos, n));
  }
  void append(std::string_view text);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  void clear() {
    buf_.clear();
    start_ = 0;
  }
  friend bool operator==(const TextHistory& h, std::string_view text) { return h.view() == text; }

 private:
  std::string buf_;
  size_t start_ = 0;  // the kept text starts here
};

struct TextHook {
  std::string current_line;            // copy mode: the message being collected
  std::string text_log;                // print mode: text not yet handed to the host
  TextHistory history;                 // recent text of all modes, at most 1,900 bytes
  std::optional<std::string> copied_text;  // copy mode: last completed message
  std::set<int32_t> suppressed_pages;
  uint64_t newline_count = 0;          // print mode: line ends since the last character (0..2)
  uint8_t mode = kTextHookNone;
  uint8_t line_state = kLineUndecided;
};

// A hook in `mode` with the pages of the comma-separated `suppress` list.
TextHook texthook_make(uint8_t mode, std::string_view suppress);

void texthook_push_char(TextHook& hook, int32_t page, uint32_t code);
void texthook_newline(TextHook& hook);
void texthook_end_line(TextHook& hook);
void texthook_end_message(TextHook& hook);

// Host control: 0..2 set the mode (other values change nothing); the toggle
// switches copy mode off and any other mode to copy.
void texthook_set_mode(TextHook& hook, uint8_t mode);
void texthook_toggle_copy(TextHook& hook);

// Hands every complete line of the log from `log_flush_pos` on (without its
// '\n') to `emit`, in order. The handed part is then dropped from the log and
// `log_flush_pos` adjusted, so the log holds at most the unfinished last line
// and memory stays bounded however long the game runs.
using TextLineSink = std::function<void(std::string_view)>;
void texthook_flush_log_lines(TextHook& hook, size_t& log_flush_pos, const TextLineSink& emit);
// Hands whatever the log still holds past `log_flush_pos` as one piece (the
// end of a run) and drops it.
void texthook_flush_log_rest(TextHook& hook, size_t& log_flush_pos, const TextLineSink& emit);
// Drops the part of the log before `log_flush_pos` (already handed over) and
// sets `log_flush_pos` to 0.
void texthook_drop_flushed(TextHook& hook, size_t& log_flush_pos);

}  // namespace tessel3
