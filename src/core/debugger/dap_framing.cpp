/*
 * Turns the client's byte stream into message bodies in two layers. DapFrameParser is a state
 * machine fed arbitrary slices: Header collects lines until an empty line, then moves to Body to
 * gather the announced bytes, to Discard to skip an oversized body, or stays in Header when the
 * length is missing; SkipHeader drops the rest of an oversized header block. DapStreamReader runs
 * the parser on a thread, sends each body to the channel and reports each problem to standard
 * error.
 */
#include "core/debugger/dap_framing.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>

namespace tessel3 {

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void report(std::string_view text) {
  std::string line(kDapErrorPrefix);
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::optional<uint64_t> dap_parse_content_length(std::string_view value) {
  value = trim_blanks(value);
  if (value.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = uint64_t(c - '0');
    // Refuses a digit that would overflow: for v = 1844674407370955161 and d = 6 the bound
    // (UINT64_MAX - 6) / 10 is 1844674407370955160, so the value is rejected.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool DapFrameParser::mid_frame() const {
  switch (state_) {
    case State::Header:
      // In Header only a started line or a block that already has lines means a frame is pending;
      // stray line ends alone do not.
      return header_lines_ || !line_.empty();
    case State::SkipHeader:
    case State::Body:
    case State::Discard:
      return true;
  }
  return false;
}

void DapFrameParser::header_line(std::vector<DapFrameEvent>& out) {
  std::string_view line(line_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Resetting header_bytes_ on a stray line end keeps those bytes from counting toward
  // kDapMaxHeaderBytes.
  if (line.empty()) {
    // Empty lines before a header block are stray line ends: skipped.
    if (header_lines_) end_header(out);
    else header_bytes_ = 0;
    line_.clear();
    return;
  }
  header_lines_ = true;
  const size_t colon = line.find(':');
  // The name is matched without regard to ASCII case after trimming spaces and tabs; a line
  // without a colon, or with another name, only marks that the block has lines.
  if (colon != std::string_view::npos && equals_ascii_nocase(trim_blanks(line.substr(0, colon)), "Content-Length")) {
    // The last Content-Length line of the block decides.
    length_ = dap_parse_content_length(line.substr(colon + 1));
    length_invalid_ = !length_;
  }
  line_.clear();
}

void DapFrameParser::end_header(std::vector<DapFrameEvent>& out) {
  const std::optional<uint64_t> length = length_invalid_ ? std::nullopt : length_;
  header_lines_ = false;
  header_bytes_ = 0;
  length_.reset();
  length_invalid_ = false;
  if (!length) {
    out.push_back({true, "header without a valid Content-Length; message dropped"});
    state_ = State::Header;
    return;
  }
  if (*length > kDapMaxBodyBytes) {
    out.push_back({true, "message body of " + std::to_string(*length) + " bytes is over the limit of " +
                             std::to_string(kDapMaxBodyBytes) + " bytes; discarded"});
    remaining_ = *length;
    state_ = State::Discard;
    return;
  }
  remaining_ = *length;
  body_.clear();
  // A zero-length body is emitted here, because feed() only runs the Body state while unread bytes
  // remain and would otherwise hold the empty message until more input came.
  if (remaining_ == 0) {
    out.push_back({false, std::string()});
    state_ = State::Header;
    return;
  }
  state_ = State::Body;
}

std::vector<DapFrameEvent> DapFrameParser::feed(std::string_view bytes) {
  std::vector<DapFrameEvent> out;
  size_t i = 0;
  while (i < bytes.size()) {
    switch (state_) {
      case State::Header: {
        const size_t nl = bytes.find('\n', i);
        const size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
        const size_t n = end - i;
        // n counts the newline too, so the header limit covers the bytes read, line ends included.
        if (header_bytes_ + n > kDapMaxHeaderBytes) {
          out.push_back({true, "header block longer than " + std::to_string(kDapMaxHeaderBytes) +
                                   " bytes; discarded"});
          const bool empty_line =
              line_.empty() && nl != std::string_view::npos && (nl == i || (nl == i + 1 && bytes[i] == '\r'));
          line_.clear();
          header_bytes_ = 0;
          length_.reset();
          length_invalid_ = false;
          if (empty_line) {
            // The line that ends the block went over: the block is over too.
            header_lines_ = false;
            i = end;
          } else {
            // Skip the rest of the block; the current line has content.
            header_lines_ = true;
            state_ = State::SkipHeader;
          }
          continue;
        }
        header_bytes_ += n;
        // Only the bytes before the newline are kept; a line without one stays in line_ until a
        // later feed completes it.
        line_.append(bytes.substr(i, nl == std::string_view::npos ? n : n - 1));
        i = end;
        if (nl != std::string_view::npos) header_line(out);
        break;
      }
      case State::SkipHeader: {
        // Discard lines up to and including the empty line that ends the
        // over-long block; only the current line's emptiness is remembered.
        const size_t nl = bytes.find('\n', i);
        if (nl == std::string_view::npos) {
          for (size_t k = i; k < bytes.size(); ++k)
            if (bytes[k] != '\r') header_lines_ = true;
          i = bytes.size();
          break;
        }
        // header_lines_ carries whether the current line already had non-CR bytes in an earlier
        // feed.
        bool content = header_lines_;
        for (size_t k = i; k < nl; ++k)
          if (bytes[k] != '\r') content = true;
        header_lines_ = false;
        i = nl + 1;
        if (!content) state_ = State::Header;
        break;
      }
      case State::Body: {
        const size_t n = size_t(std::min<uint64_t>(remaining_, bytes.size() - i));
        body_.append(bytes.substr(i, n));
        remaining_ -= n;
        i += n;
        if (remaining_ == 0) {
          out.push_back({false, std::move(body_)});
          body_.clear();
          state_ = State::Header;
        }
        break;
      }
      case State::Discard: {
        const size_t n = size_t(std::min<uint64_t>(remaining_, bytes.size() - i));
        remaining_ -= n;
        i += n;
        if (remaining_ == 0) state_ = State::Header;
        break;
      }
    }
  }
  return out;
}

DapStreamReader::DapStreamReader(int fd, DapSender sender) : fd_(fd), sender_(std::move(sender)) {}

DapStreamReader::~DapStreamReader() {
  stop();
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

bool DapStreamReader::start() {
  if (thread_.joinable()) return true;
  if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC) != 0) {
    wake_[0] = wake_[1] = -1;
    return false;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    return false;
  }
  return true;
}

void DapStreamReader::stop() {
  if (!thread_.joinable()) return;
  // Closing sending first makes a send() blocked on a full channel return false, so run() can
  // reach its return even when it is not waiting in poll().
  sender_.close_sending();
  const char b = 1;
  while (::write(wake_[1], &b, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void DapStreamReader::run() {
  DapFrameParser parser;
  std::string buffer(size_t(64) << 10, '\0');
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake-up pipe is checked first, so a stop wins over pending input, and no end marker is
    // sent.
    if (fds[1].revents != 0) return;  // asked to stop
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of input (also in the middle of a frame) or a read error
    for (DapFrameEvent& e : parser.feed(std::string_view(buffer.data(), size_t(n)))) {
      if (e.error) {
        report(e.text);
      } else if (!sender_.send(std::move(e.text))) {
        return;
      }
    }
  }
  // Reached on end of input, a read error or a poll() failure; a partial frame held by the parser
  // is dropped.
  sender_.send(std::nullopt);
}

}  // namespace tessel3
