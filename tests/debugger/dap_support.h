// Helpers for the protocol front end's tests: a writer that keeps the frames,
// a scripted target, and a front end fed from a channel the test holds.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/debugger/dap.h"

namespace daptest {

// The state is shared through shared_ptr, so after the writer has been moved into a front end the
// test can still read the bytes and toggle the failure.
struct Captured {
  std::string bytes;
  bool fail = false;
};

class CaptureWriter final : public tessel3::DapWriter {
 public:
  explicit CaptureWriter(std::shared_ptr<Captured> c) : c_(std::move(c)) {}
  bool write(std::string_view b) override {
    // While fail is set, write appends nothing and returns false, and flush also reports failure.
    if (c_->fail) return false;
    c_->bytes.append(b);
    return true;
  }
  bool flush() override { return !c_->fail; }

 private:
  std::shared_ptr<Captured> c_;
};

// Splits captured bytes into frames; a byte outside a well-formed frame
// fails the test.
inline std::vector<nlohmann::json> frames_of(const std::string& bytes) {
  std::vector<nlohmann::json> out;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find("\r\n\r\n", at);
    EXPECT_NE(end, std::string::npos);
    // A missing header terminator has already failed the check above; breaking avoids reading past
    // the captured bytes.
    if (end == std::string::npos) break;
    const std::string header = bytes.substr(at, end - at);
    EXPECT_EQ(header.rfind("Content-Length: ", 0), 0u) << header;
    // 16 is the length of "Content-Length: ", so the count starts right after it; for
    // "Content-Length: 36" the body is the 36 bytes after end + 4.
    const size_t n = std::stoul(header.substr(16));
    EXPECT_LE(end + 4 + n, bytes.size());
    // json::parse throws on a malformed body, which fails the test.
    out.push_back(nlohmann::json::parse(bytes.substr(end + 4, n)));
    at = end + 4 + n;
  }
  return out;
}

// A front end writing into memory, with the channel's sending end.
struct Fe {
  tessel3::DapFrontend f;
  tessel3::DapSender sender;
  std::shared_ptr<Captured> out = std::make_shared<Captured>();

  Fe() {
    auto ch = tessel3::dap_channel();
    // The front end owns the receiving end while the test keeps the sender. Requests sent through
    // it are what the front end reads, and resetting it looks like a client that has gone away.
    f.requests = std::move(ch.receiver);
    sender = std::move(ch.sender);
    f.writer = std::make_unique<CaptureWriter>(out);
  }
  // Parses the captured frames and clears them, so the next call sees only frames written after
  // this one.
  std::vector<nlohmann::json> take() {
    auto v = frames_of(out->bytes);
    out->bytes.clear();
    return v;
  }
};

// With args null, no "arguments" key is written. seq defaults to 1, so request("threads") dumps
// {"command":"threads","seq":1,"type":"request"}, keys in nlohmann's sorted order.
inline std::string request(const std::string& command, nlohmann::json args = nullptr, int seq = 1) {
  nlohmann::json r = {{"type", "request"}, {"seq", seq}, {"command", command}};
  if (!args.is_null()) r["arguments"] = std::move(args);
  return r.dump();
}

// A target with a scripted stack, variables, registers and palette.
class FakeTarget final : public tessel3::DebugTarget {
 public:
  uint32_t page_ = 0, cmd_ = 0;
  std::vector<tessel3::DebugFrame> frames;
  // 1024 variables; get_var returns 0 and set_var ignores any index at or past the end.
  std::vector<uint16_t> vars = std::vector<uint16_t>(1024, 0);
  std::vector<std::string> strings = std::vector<std::string>(10);
  bool quit = false;
  int quits = 0;
  std::vector<uint32_t> pal = std::vector<uint32_t>(256, 0);

  uint32_t page() override { return page_; }
  uint32_t cmd_addr() override { return cmd_; }
  uint64_t step_count() override { return 0; }
  uint32_t pc() override { return cmd_; }
  void set_pc(int32_t) override {}
  uint8_t fetch_u8() override { return '!'; }
  uint16_t fetch_u16() override { return 0; }
  uint16_t eval_expr() override { return 0; }
  std::vector<tessel3::DebugFrame> call_frames() override { return frames; }
  std::optional<uint8_t> poke_byte(int32_t, int32_t, uint8_t) override { return '!'; }
  uint16_t get_var(size_t i) override { return i < vars.size() ? vars[i] : 0; }
  void set_var(size_t i, uint16_t v) override {
    if (i < vars.size()) vars[i] = v;
  }
  // String slots 0 to 9; reading out of range gives an empty string and writing out of range is
  // ignored.
  std::string get_string(size_t i) override { return i < 10 ? strings[i] : std::string(); }
  void set_string(size_t i, std::string v) override {
    if (i < 10) strings[i] = std::move(v);
  }
  uint8_t text_encoding() override { return 1; }  // UTF-8
  std::vector<uint32_t> palette() override { return pal; }
  bool quit_requested() override { return quit; }
  // Counts calls, so a test can check how many quit requests reached the target even after quit is
  // already set.
  void request_quit(int32_t) override {
    quit = true;
    ++quits;
  }
};

}  // namespace daptest
