// Reads the protocol client's byte stream: messages framed by a header block
// with "Content-Length" (name in any case; other header lines are ignored),
// an empty line, then that many bytes of JSON text. Each whole text goes into
// the request channel; the end of input, also in the middle of a frame,
// sends the end marker. Input is bounded: a header block longer than
// kDapMaxHeaderBytes, or a body longer than kDapMaxBodyBytes, is read and
// discarded without being stored; a header block without a valid length is
// dropped. Each such problem writes one "Debug Adapter Protocol error: "
// line to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/debugger/dap_channel.h"

namespace tessel3 {

inline constexpr size_t kDapMaxHeaderBytes = 8192;
inline constexpr uint64_t kDapMaxBodyBytes = uint64_t(16) << 20;
inline constexpr const char* kDapErrorPrefix = "Debug Adapter Protocol error: ";

struct DapFrameEvent {
  bool error = false;  // true: `text` is a problem report (without the prefix)
  std::string text;    // else: one message body
};

// The framing as a state machine over bytes fed in any pieces.
class DapFrameParser {
 public:
  // Feeds bytes; returns the bodies completed and the problems met, in order.
  std::vector<DapFrameEvent> feed(std::string_view bytes);
  // Bytes of an unfinished frame (header or body) are pending.
  bool mid_frame() const;

 private:
  enum class State { Header, SkipHeader, Body, Discard };
  State state_ = State::Header;
  std::string line_;             // the header line being read
  size_t header_bytes_ = 0;      // bytes of the current header block so far
  bool header_lines_ = false;    // the block has at least one line
  std::optional<uint64_t> length_;
  bool length_invalid_ = false;
  std::string body_;
  uint64_t remaining_ = 0;

  void header_line(std::vector<DapFrameEvent>& out);
  void end_header(std::vector<DapFrameEvent>& out);
};

// Parses a Content-Length value: decimal digits only, surrounding spaces and
// tabs allowed, no sign, no overflow of 64 bits.
std::optional<uint64_t> dap_parse_content_length(std::string_view value);

// A thread that reads a file descriptor into the channel. It waits with
// poll() on the descriptor and a wake-up pipe, so stop() can end it at any
// time, also while it waits for input or for room in the channel.
class DapStreamReader {
 public:
  DapStreamReader(int fd, DapSender sender);
  ~DapStreamReader();
  DapStreamReader(const DapStreamReader&) = delete;
  DapStreamReader& operator=(const DapStreamReader&) = delete;

  // False when the wake-up pipe or the thread cannot be made.
  bool start();
  // Wakes the thread and joins it. Nothing more is sent afterwards.
  void stop();

 private:
  int fd_;
  DapSender sender_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  void run();
};

}  // namespace tessel3
