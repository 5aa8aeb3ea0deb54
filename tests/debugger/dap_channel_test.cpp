// The request channel and the framing reader: the framing table, the three
// receive forms, the bound, and the reader thread over a pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/debugger/dap_channel.h"
#include "core/debugger/dap_framing.h"

using namespace tessel3;
using namespace std::chrono_literals;

namespace {

// Builds one wire frame whose header carries the body's byte count, so frame("{}") gives
// "Content-Length: 2\r\n\r\n{}" and frame("") gives a header announcing zero bytes.
std::string frame(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

// Feeds the pieces and lists what came out: "F:" + body or "E:" + problem.
std::vector<std::string> run_parser(const std::vector<std::string>& pieces, bool* mid = nullptr) {
  DapFrameParser p;
  std::vector<std::string> out;
  // Error texts are cut to their first six characters, so a table row names only the kind of
  // problem ("header", "messag") and stays the same if the rest of the message wording changes.
  for (const auto& piece : pieces)
    for (auto& e : p.feed(piece)) out.push_back((e.error ? "E:" : "F:") + (e.error ? e.text.substr(0, 6) : e.text));
  // mid_frame is read once, after every piece has been fed, so it tells whether the parser ended
  // inside a header or a body.
  if (mid) *mid = p.mid_frame();
  return out;
}

TEST(DapFraming, Table) {
  // One more than the body limit, written as a decimal header value, so the over-limit row is
  // exactly one byte past the bound.
  const std::string big = std::to_string(kDapMaxBodyBytes + 1);
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> out;
    bool mid;
  } cases[] = {
      {"one frame", {frame("{}")}, {"F:{}"}, false},
      {"split header and body", {"Conte", "nt-Length: 2\r", "\n\r\n{", "}"}, {"F:{}"}, false},
      {"byte by byte is the same", {}, {}, false},
      {"name in any case, extra lines", {"X-A: 1\r\ncontent-LENGTH:  3 \r\nContent-Type: j\r\n\r\nabc"}, {"F:abc"}, false},
      {"bare line feeds", {"Content-Length: 1\n\nx"}, {"F:x"}, false},
      {"stray line ends between frames", {"\r\n\r\n" + frame("a") + "\r\n" + frame("b")}, {"F:a", "F:b"}, false},
      {"missing length", {"Content-Type: x\r\n\r\n" + frame("a")}, {"E:header", "F:a"}, false},
      {"negative length", {"Content-Length: -5\r\n\r\n" + frame("a")}, {"E:header", "F:a"}, false},
      {"overflowing length", {"Content-Length: 99999999999999999999999\r\n\r\n" + frame("a")}, {"E:header", "F:a"}, false},
      {"not a number", {"Content-Length: 1x\r\n\r\n" + frame("a")}, {"E:header", "F:a"}, false},
      {"empty body", {frame("") + frame("a")}, {"F:", "F:a"}, false},
      {"end in the header", {"Content-Length: 5\r\n"}, {}, true},
      {"end in the body", {"Content-Length: 5\r\n\r\nab"}, {}, true},
      {"over-limit body discarded, next frame read",
       {"Content-Length: " + big + "\r\n\r\n", std::string(kDapMaxBodyBytes + 1, 'z'), frame("next")},
       {"E:messag", "F:next"},
       false},
      {"over-long header block skipped",
       {"X: " + std::string(kDapMaxHeaderBytes, 'h') + "\r\nContent-Length: 1\r\n\r\n" + frame("ok")},
       {"E:header", "F:ok"},
       false},
  };
  for (const auto& c : cases) {
    // A row with no pieces is skipped here; the split run below already feeds every row's bytes in
    // small pieces.
    if (c.pieces.empty()) continue;
    bool mid = false;
    EXPECT_EQ(run_parser(c.pieces, &mid), c.out) << c.what;
    EXPECT_EQ(mid, c.mid) << c.what;
    // The same bytes one at a time (the large ones in 4 KiB pieces).
    std::string all;
    for (const auto& p : c.pieces) all += p;
    std::vector<std::string> bytes;
    // Only the over-limit body makes the joined input exceed 100000 bytes, and it is fed in
    // 65536-byte pieces to keep the run short. Every other input goes one byte per feed, so each
    // split point inside a header name, a number or a CRLF pair is tried.
    const size_t step = all.size() > 100000 ? 65536 : 1;
    for (size_t i = 0; i < all.size(); i += step) bytes.push_back(all.substr(i, step));
    // Feeding the same bytes in pieces must yield the same frames and errors in the same order as
    // feeding them whole.
    EXPECT_EQ(run_parser(bytes, &mid), c.out) << c.what << " (in pieces)";
  }
  // Surrounding spaces and tabs are ignored, and the full uint64 range up to 18446744073709551615
  // is accepted. The parser rejects one past that value, a leading plus sign and an empty value.
  EXPECT_EQ(dap_parse_content_length(" 12\t"), 12u);
  EXPECT_EQ(dap_parse_content_length("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(dap_parse_content_length("18446744073709551616"));
  EXPECT_FALSE(dap_parse_content_length("+1"));
  EXPECT_FALSE(dap_parse_content_length(""));
}

TEST(DapChannel, ReceiveForms) {
  auto ch = dap_channel();
  // On a fresh channel, try_receive returns Empty at once instead of waiting.
  EXPECT_EQ(ch.receiver.try_receive().status, DapReceiveStatus::Empty);
  const auto t0 = std::chrono::steady_clock::now();
  // With nothing queued, receive_until waits at least until the deadline and then reports
  // TimedOut, as the next line checks.
  EXPECT_EQ(ch.receiver.receive_until(t0 + 20ms).status, DapReceiveStatus::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
  ch.sender.send(std::string("a"));
  // std::nullopt is queued like any other message; it arrives as a Message whose optional is
  // empty, which is not the same as Disconnected.
  ch.sender.send(std::nullopt);
  auto r = ch.receiver.receive();
  EXPECT_EQ(r.status, DapReceiveStatus::Message);
  EXPECT_EQ(r.message, "a");
  r = ch.receiver.receive_until(std::chrono::steady_clock::now() + 1s);
  EXPECT_EQ(r.status, DapReceiveStatus::Message);
  EXPECT_FALSE(r.message);  // the end marker
  // Copies of a sender share one channel. While the copy is alive, resetting the original leaves
  // the channel merely Empty; Disconnected appears only after the last copy is reset.
  DapSender copy = ch.sender;
  ch.sender.reset();
  EXPECT_EQ(ch.receiver.try_receive().status, DapReceiveStatus::Empty);
  copy.reset();
  EXPECT_EQ(ch.receiver.try_receive().status, DapReceiveStatus::Disconnected);
  // Once every sender is gone and the queue is empty, the blocking receive and receive_until also
  // return Disconnected at once instead of waiting.
  EXPECT_EQ(ch.receiver.receive().status, DapReceiveStatus::Disconnected);
  EXPECT_EQ(ch.receiver.receive_until(std::chrono::steady_clock::now() + 1s).status,
            DapReceiveStatus::Disconnected);
}

TEST(DapChannel, BoundBlocksTheSenderAndOrderHolds) {
  auto ch = dap_channel();
  std::atomic<size_t> sent{0};
  // The producer captures its own copy of the sender. Resetting ch.sender below leaves that copy
  // as the only one, so the final receive reports Disconnected after the producer ends.
  std::thread producer([&, s = ch.sender]() mutable {
    for (size_t i = 0; i < kDapChannelCapacity + 10; ++i) {
      s.send(std::to_string(i));
      sent.store(i + 1);
    }
  });
  ch.sender.reset();
  // The producer fills the channel and waits.
  for (int i = 0; i < 2000 && sent.load() < kDapChannelCapacity; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(30ms);
  // The count stops at exactly the capacity: with nothing received, the next send blocks.
  EXPECT_EQ(sent.load(), kDapChannelCapacity);
  for (size_t i = 0; i < kDapChannelCapacity + 10; ++i) {
    auto r = ch.receiver.receive();
    ASSERT_EQ(r.status, DapReceiveStatus::Message);
    // Every message arrives in send order, including the ten that had to wait for room.
    EXPECT_EQ(*r.message, std::to_string(i));
  }
  producer.join();
  EXPECT_EQ(ch.receiver.receive().status, DapReceiveStatus::Disconnected);
}

TEST(DapChannel, RendezvousAndDroppedReceiver) {
  // Capacity 0 makes each send a rendezvous: it returns only once a receiver has taken the
  // message.
  auto ch = dap_channel(0);
  std::atomic<bool> done{false};
  std::thread t([&, s = ch.sender]() mutable {
    s.send(std::string("x"));
    done = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(ch.receiver.receive().message, "x");
  t.join();
  EXPECT_TRUE(done.load());

  // A sender blocked on a full channel is released when the receiver goes.
  auto full = dap_channel(1);
  full.sender.send(std::string("1"));
  std::atomic<int> result{-1};
  // Here -1 means the send is still blocked; 1 or 0 records send's boolean result.
  std::thread b([&, s = full.sender]() mutable { result = s.send(std::string("2")) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1);
  { DapReceiver gone = std::move(full.receiver); }
  b.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(DapReader, PipeToChannel) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto ch = dap_channel();
  // The reader holds its own sender copy. After the test's copy is reset, the channel disconnects
  // only through the reader.
  DapStreamReader reader(fds[0], ch.sender);
  ch.sender.reset();
  ASSERT_TRUE(reader.start());
  // One full frame, then a header announcing 9 bytes followed by only 4 of them, so only the first
  // body can be delivered.
  const std::string bytes = frame("{\"a\":1}") + "Content-Length: 9\r\n\r\n{\"b\"";
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  auto r = ch.receiver.receive_until(std::chrono::steady_clock::now() + 5s);
  ASSERT_EQ(r.status, DapReceiveStatus::Message);
  EXPECT_EQ(r.message, "{\"a\":1}");
  // The input ends in the middle of a frame: the end marker.
  close(fds[1]);
  r = ch.receiver.receive_until(std::chrono::steady_clock::now() + 5s);
  ASSERT_EQ(r.status, DapReceiveStatus::Message);
  EXPECT_FALSE(r.message);
  // The reader is stopped before fds[0], the descriptor it reads, is closed.
  reader.stop();
  close(fds[0]);
}

TEST(DapReader, StopsWhileWaitingForInputOrRoom) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    // Waiting for input.
    auto ch = dap_channel();
    DapStreamReader reader(fds[0], ch.sender);
    ch.sender.reset();
    ASSERT_TRUE(reader.start());
    // The reader thread is now waiting on an empty pipe; stop must still return.
    std::this_thread::sleep_for(10ms);
    reader.stop();
  }
  {
    // Blocked on a full channel.
    auto ch = dap_channel(1);
    // With capacity 1, the reader delivers "1" and then blocks trying to send "2" because there is
    // no room.
    DapStreamReader reader(fds[0], ch.sender);
    ch.sender.reset();
    ASSERT_TRUE(reader.start());
    const std::string bytes = frame("1") + frame("2") + frame("3");
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    std::this_thread::sleep_for(30ms);
    // stop has to return while the reader is blocked in send; the first frame stays in the channel
    // afterwards.
    reader.stop();
    EXPECT_EQ(ch.receiver.try_receive().message, "1");
  }
  // Both blocks use the same pipe, so its ends are closed only after both readers have stopped.
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
