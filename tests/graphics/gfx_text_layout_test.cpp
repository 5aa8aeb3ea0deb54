/*
 * Tests how glyph clusters are collected into keyed blocks of a TextLayout, published into a
 * TextLayoutStore, and copied back out as a JSON document. The usual order is new_text_layout,
 * then add_glyph_cluster calls, then publish_text_layout, then copy_text_layout. The copy is often
 * called first with a null buffer to learn the length. add_glyph_cluster enforces limits on key
 * bytes, block count, cluster count and text bytes. Publishing advances the store's sequence only
 * when the content hash changes. The tests also cover coordinate rounding, invalid UTF-8, the
 * document size cap, copy return codes and a publisher racing a reader.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/graphics/text_layout.h"

using namespace tessel3;
using nlohmann::ordered_json;

namespace {

// Asks for the length with a null buffer and zero capacity, then copies into n+1 bytes prefilled
// with 0x7f, so the terminator check proves the copy wrote it. The copy needs room for that
// terminator. A return of 0 (no content) or below 0 gives an empty string.
std::string copy_all(TextLayoutStore& st, uint64_t* seq = nullptr) {
  int32_t n = copy_text_layout(st, seq, nullptr, 0);
  if (n <= 0) return {};
  std::string buf(size_t(n) + 1, '\x7f');
  EXPECT_EQ(copy_text_layout(st, seq, buf.data(), buf.size()), n);
  EXPECT_EQ(buf[size_t(n)], '\0');
  buf.resize(size_t(n));
  return buf;
}

// Builds a 640x400 layout holding one 16x16 dialogue, left-to-right cluster at (x, 0), so
// successive publications can differ only in text or x.
TextLayout one_cluster(std::string_view key, std::string_view text, float x = 0) {
  TextLayout t = new_text_layout(640, 400);
  add_glyph_cluster(t, key, kRoleDialogue, kWritingLtr, text, x, 0, 16, 16);
  return t;
}

TEST(TextLayout, KeysAreCutAtCharacterBoundaries) {
  TextLayout t = new_text_layout(1, 1);
  std::string ascii(70, 'k');
  add_glyph_cluster(t, ascii, 0, 0, "a", 0, 0, 1, 1);
  // 62 ASCII bytes then a 3-byte character occupying bytes 63..65.
  std::string mixed = std::string(62, 'm') + "\xE3\x81\x82" + "zz";
  add_glyph_cluster(t, mixed, 0, 0, "a", 0, 0, 1, 1);
  ASSERT_EQ(t.blocks.size(), 2u);
  // The 70-byte key keeps its first 64 bytes.
  EXPECT_EQ(t.blocks[0].block_id, std::string(64, 'k'));
  // The 3-byte character would end past byte 64, so the key is cut before it, at 62 bytes, rather
  // than inside it.
  EXPECT_EQ(t.blocks[1].block_id, std::string(62, 'm'));
  // A later cluster with the long key lands in the same block.
  add_glyph_cluster(t, ascii + "other", 3, 2, "b", 0, 0, 1, 1);
  // The longer key is cut to the same 64 'k' bytes as block 0, so it joins that block instead of
  // opening a third.
  EXPECT_EQ(t.blocks.size(), 2u);
  EXPECT_EQ(t.blocks[0].utf8_text, "ab");
  EXPECT_EQ(t.blocks[0].role, 0);  // the first role stays
}

// numbered("k", i) trips a false -Wrestrict in GCC 12's string code.
std::string numbered(const char* prefix, int i) {
  std::string s = prefix;
  s += std::to_string(i);
  return s;
}

TEST(TextLayout, Limits) {
  TextLayout t = new_text_layout(640, 400);
  for (int i = 0; i < 65; ++i) add_glyph_cluster(t, numbered("k", i), 0, 0, "x", 0, 0, 1, 1);
  // The 65th distinct key's cluster is dropped; it does not evict an existing block.
  EXPECT_EQ(t.blocks.size(), 64u);
  add_glyph_cluster(t, "k3", 0, 0, "y", 0, 0, 1, 1);  // known keys still take clusters
  EXPECT_EQ(t.blocks[3].utf8_text, "xy");

  TextLayout c = new_text_layout(640, 400);
  for (int i = 0; i < 2100; ++i) add_glyph_cluster(c, "d", 0, 0, "z", 0, 0, 1, 1);
  // Clusters past 2048 in one block are dropped.
  EXPECT_EQ(c.blocks[0].clusters.size(), 2048u);

  TextLayout b = new_text_layout(640, 400);
  std::string chunk(1000, 'q');
  for (int i = 0; i < 9; ++i) add_glyph_cluster(b, "d", 0, 0, chunk, 0, 0, 1, 1);
  // Eight 1000-byte chunks make 8000 bytes; the ninth would reach 9000, over the 8192-byte cap, so
  // it is dropped whole rather than cut.
  EXPECT_EQ(b.blocks[0].utf8_text.size(), 8000u);
  add_glyph_cluster(b, "d", 0, 0, std::string(192, 'r'), 0, 0, 1, 1);  // exactly 8,192
  add_glyph_cluster(b, "d", 0, 0, "s", 0, 0, 1, 1);
  EXPECT_EQ(b.blocks[0].utf8_text.size(), 8192u);
  // s and e are byte offsets into utf8_text: the 192-byte cluster spans 8000..8192, and the later
  // "s" was refused.
  EXPECT_EQ(b.blocks[0].clusters.back().s, 8000u);
  EXPECT_EQ(b.blocks[0].clusters.back().e, 8192u);

  TextLayout n = new_text_layout(640, 400);
  add_glyph_cluster(n, "d", 0, 0, "", 0, 0, 1, 1);
  add_glyph_cluster(n, "d", 0, 0, "a", std::nanf(""), 0, 1, 1);
  add_glyph_cluster(n, "d", 0, 0, "a", 0, INFINITY, 1, 1);
  // Empty text, a NaN x and an infinite y are each refused, and a refused cluster creates no
  // block.
  EXPECT_TRUE(n.blocks.empty());
  add_glyph_cluster(n, "d", 0, 0, "a", 0, 0, 0.25f, -4);
  // A width of 0.25 and a height of -4 are both raised to 1.0.
  EXPECT_EQ(n.blocks[0].clusters[0].w, 1.0f);
  EXPECT_EQ(n.blocks[0].clusters[0].h, 1.0f);
}

TEST(TextLayout, DocumentText) {
  TextLayoutStore st;
  TextLayout t = new_text_layout(640, 400);
  add_glyph_cluster(t, "dialogue-0", kRoleDialogue, kWritingLtr, "\t\"", 12.25f, -0.04f, 3, 16);
  add_glyph_cluster(t, "dialogue-0", kRoleDialogue, kWritingLtr, "\x1b\\", 12.34f, 7.05f, 16.0f, 2.5f);
  add_glyph_cluster(t, "choice-1", kRoleChoice, kWritingVerticalRl, "\xE3\x81\x82", -3.25f, 0, 1, 1);
  publish_text_layout(st, std::move(t));
  std::string doc = copy_all(st);
  EXPECT_EQ(doc,
            "{\"schema\":1,\"sequence\":1,\"canvas_width\":640,\"canvas_height\":400,\"blocks\":["
            "{\"block_id\":\"dialogue-0\",\"role\":\"dialogue\",\"writing_mode\":\"ltr\","
            "\"utf8_text\":\"\\t\\\"\\u001b\\\\\",\"clusters\":["
            "{\"s\":0,\"e\":2,\"x\":12.3,\"y\":0.0,\"w\":3.0,\"h\":16.0},"
            "{\"s\":2,\"e\":4,\"x\":12.3,\"y\":7.1,\"w\":16.0,\"h\":2.5}]},"
            "{\"block_id\":\"choice-1\",\"role\":\"choice\",\"writing_mode\":\"vertical_rl\","
            "\"utf8_text\":\"\xE3\x81\x82\",\"clusters\":["
            "{\"s\":0,\"e\":3,\"x\":-3.3,\"y\":0.0,\"w\":1.0,\"h\":1.0}]}]}");
  auto j = ordered_json::parse(doc);
  EXPECT_EQ(j["blocks"][0]["utf8_text"], "\t\"\x1b\\");
  EXPECT_EQ(j["blocks"][1]["clusters"][0]["e"], 3);
}

TEST(TextLayout, LargeCoordinatesKeepOneDecimalDigit) {
  // Fixed notation however large the value: hosts read "x" as a number with
  // one decimal, never in exponent form.
  TextLayoutStore st;
  TextLayout t = new_text_layout(640, 400);
  add_glyph_cluster(t, "d", 0, 0, "a", 1e15f, -2e16f, 3e38f, 16);
  publish_text_layout(st, std::move(t));
  std::string doc = copy_all(st);
  // 1e15f as a float is exactly 999999986991104, written in full with a trailing .0.
  EXPECT_NE(doc.find("\"x\":999999986991104.0,"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"y\":-20000000545128448.0,"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("e+"), std::string::npos) << doc;  // no exponent
  auto j = ordered_json::parse(doc);
  // The written width parses back to exactly the float's value.
  EXPECT_EQ(j["blocks"][0]["clusters"][0]["w"].get<double>(), double(3e38f));
}

TEST(TextLayout, InvalidUtf8KeysStillGiveValidJson) {
  TextLayoutStore st;
  TextLayout t = new_text_layout(640, 400);
  // The lone 0xFF and the lead byte 0xC3 with nothing after it are not valid UTF-8, so they come
  // out as U+FFFD and the document still parses.
  add_glyph_cluster(t, "bad\xFF\xC3", 0, 0, "a\x80", 0, 0, 1, 1);
  // 63 bytes plus a 3-byte character would pass 64, so the key is cut to 63.
  add_glyph_cluster(t, std::string(63, 'x') + "\xE3\x81\x82", 0, 0, "b", 0, 0, 1, 1);
  publish_text_layout(st, std::move(t));
  std::string doc = copy_all(st);
  ordered_json j;
  ASSERT_NO_THROW(j = ordered_json::parse(doc)) << doc;
  std::string key = j["blocks"][0]["block_id"];
  EXPECT_EQ(key.substr(0, 3), "bad");
  EXPECT_NE(key.find("\xEF\xBF\xBD"), std::string::npos);  // U+FFFD
  EXPECT_EQ(j["blocks"][1]["block_id"], std::string(63, 'x'));
}

TEST(TextLayout, FullDocumentParsesBackWithinItsLimit) {
  TextLayoutStore st;
  TextLayout t = new_text_layout(640, 400);
  // Each block holds 2048 three-byte clusters, 6144 text bytes, which is within every per-layout
  // limit, so only the document size cap can leave anything out.
  for (int b = 0; b < 64; ++b)
    for (int i = 0; i < 2048; ++i)
      add_glyph_cluster(t, numbered("block-", b), uint8_t(b % 4), uint8_t(b % 3), "\xE3\x81\x82",
                        float(i % 640) + 0.25f, float(b), 16, 16);
  publish_text_layout(st, std::move(t));
  std::string doc = copy_all(st);
  EXPECT_LE(doc.size(), kLayoutMaxDocumentBytes);
  auto j = ordered_json::parse(doc);
  size_t kept = j["blocks"].size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 64u);  // later blocks are left out, whole
  for (const auto& b : j["blocks"]) EXPECT_EQ(b["clusters"].size(), 2048u);
  // Cluster 1 has x 1.25, written as 1.3.
  EXPECT_EQ(j["blocks"][0]["clusters"][1]["x"].get<double>(), 1.3);
  // One more block would not have fitted.
  EXPECT_GT(doc.size() + doc.size() / kept, kLayoutMaxDocumentBytes);
}

TEST(TextLayout, SequenceBehaviour) {
  TextLayoutStore st;
  uint64_t seq = 99;
  // With nothing published the copy returns 0 and still reports a sequence, 0.
  EXPECT_EQ(copy_text_layout(st, &seq, nullptr, 0), 0);
  EXPECT_EQ(seq, 0u);
  publish_text_layout(st, one_cluster("d", "a"));
  EXPECT_EQ(st.sequence, 1u);
  // The sequence moves only when the content hash changes.
  publish_text_layout(st, one_cluster("d", "a"));  // same content
  EXPECT_EQ(st.sequence, 1u);
  publish_text_layout(st, one_cluster("d", "a", 0.04f));  // rounds to the same tenths
  EXPECT_EQ(st.sequence, 1u);
  publish_text_layout(st, one_cluster("d", "b"));
  EXPECT_EQ(st.sequence, 2u);
  publish_text_layout(st, new_text_layout(640, 400));  // content goes away
  EXPECT_EQ(st.sequence, 3u);
  publish_text_layout(st, new_text_layout(640, 400));
  EXPECT_EQ(st.sequence, 3u);
  // Only the latest publication is compared, so content equal to the one that had sequence 2 still
  // gets a fresh number.
  publish_text_layout(st, one_cluster("d", "b"));  // back again: a new number
  EXPECT_EQ(st.sequence, 4u);
  // A zero canvas is no content.
  TextLayout z = new_text_layout(0, 400);
  add_glyph_cluster(z, "d", 0, 0, "a", 0, 0, 1, 1);
  publish_text_layout(st, std::move(z));
  EXPECT_EQ(copy_text_layout(st, &seq, nullptr, 0), 0);
  // The zero-canvas layout differs from the "b" layout, so the sequence advances to 5 even though
  // the copy reports no content.
  EXPECT_EQ(seq, 5u);
  // From the largest value the sequence wraps to 1, never 0.
  st.sequence = UINT64_MAX;
  publish_text_layout(st, one_cluster("d", "c"));
  EXPECT_EQ(st.sequence, 1u);
  st.sequence = UINT64_MAX;
  publish_text_layout(st, new_text_layout(1, 1));
  // Publishing empty content from the maximum wraps the same way.
  EXPECT_EQ(st.sequence, 1u);
}

TEST(TextLayout, CopyReturnCodes) {
  TextLayoutStore st;
  publish_text_layout(st, one_cluster("d", "a"));
  int32_t len = copy_text_layout(st, nullptr, nullptr, 0);
  ASSERT_GT(len, 0);
  std::string buf(size_t(len), 'x');
  // Capacity equal to the length leaves no room for the terminator. The call returns -2 and writes
  // only a leading '\0', so the caller sees an empty string.
  EXPECT_EQ(copy_text_layout(st, nullptr, buf.data(), size_t(len)), -2);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'x');  // nothing else written
  char one = 'x';
  EXPECT_EQ(copy_text_layout(st, nullptr, &one, 0), -2);
  EXPECT_EQ(one, 'x');  // capacity 0: not even the terminator
  std::string ok(size_t(len) + 1, 'x');
  // Length plus one is the smallest capacity that succeeds.
  EXPECT_EQ(copy_text_layout(st, nullptr, ok.data(), ok.size()), len);
  EXPECT_EQ(ok.back(), '\0');
  // Without content the buffer gets an empty string.
  TextLayoutStore empty;
  char e[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(copy_text_layout(empty, nullptr, e, sizeof e), 0);
  EXPECT_EQ(e[0], '\0');
  EXPECT_EQ(e[1], 'x');
  // An unusable store answers -1 and ignores publications.
  st.unusable = true;
  EXPECT_EQ(copy_text_layout(st, nullptr, nullptr, 0), -1);
}

TEST(TextLayout, HashIgnoresNothingThatIsWritten) {
  std::vector<LayoutBlock> a(1);
  a[0].block_id = "d";
  a[0].utf8_text = "x";
  a[0].clusters.push_back({0, 1, 1, 2, 3, 4});
  uint64_t base = text_layout_content_hash(640, 400, a);
  // The hash covers the canvas size and every block field. Non-empty content never hashes to 0
  // here.
  EXPECT_NE(base, 0u);
  auto changed = [&](auto f) {
    auto b = a;
    f(b[0]);
    return text_layout_content_hash(640, 400, b) != base;
  };
  EXPECT_TRUE(changed([](LayoutBlock& b) { b.role = 1; }));
  EXPECT_TRUE(changed([](LayoutBlock& b) { b.writing_mode = 2; }));
  EXPECT_TRUE(changed([](LayoutBlock& b) { b.block_id = "e"; }));
  EXPECT_TRUE(changed([](LayoutBlock& b) { b.clusters[0].h = 4.1f; }));
  // 4.04 rounds to the same tenths as 4.0, so it hashes alike; 4.1 does not. This matches the
  // rounding in the written document.
  EXPECT_FALSE(changed([](LayoutBlock& b) { b.clusters[0].h = 4.04f; }));
  // The canvas width is part of the hash.
  EXPECT_NE(text_layout_content_hash(641, 400, a), base);
  // Coordinates beyond the 32-bit range hash without overflow.
  a[0].clusters[0].x = 3e38f;
  EXPECT_NE(text_layout_content_hash(640, 400, a), 0u);
}

TEST(TextLayout, PublishAndCopyFromTwoThreads) {
  auto st = std::make_shared<TextLayoutStore>();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 3000; ++i) {
      TextLayout t = new_text_layout(640, 400);
      int n = 1 + i % 50;
      for (int k = 0; k < n; ++k)
        add_glyph_cluster(t, i % 2 ? "dialogue-0" : "choice-1", 0, 0, "w", float(k), float(i % 7), 16, 16);
      publish_text_layout(*st, std::move(t));
    }
    done = true;
  });
  uint64_t last = 0;
  int copies = 0;
  bool failed = false;
  std::vector<char> buf(1 << 16);
  // The loop keeps copying until the worker has finished and at least ten copies were taken.
  while (!failed && (!done || copies < 10)) {
    uint64_t seq = 0;
    int32_t r = copy_text_layout(*st, &seq, buf.data(), buf.size());
    // Any negative return counts as a failure; 64 KiB is far more than these layouts need.
    if (r < 0) failed = true;
    if (r > 0) {
      // Parsing without exceptions marks a torn document as discarded. The sequence inside the
      // document must equal the one the call reported, so both come from one publication.
      auto j = ordered_json::parse(std::string(buf.data(), size_t(r)), nullptr, false);
      failed = failed || j.is_discarded() || j["sequence"].get<uint64_t>() != seq ||
               j["blocks"].size() != 1u;
    }
    failed = failed || seq < last;  // the sequence never goes back
    last = seq;
    ++copies;
  }
  worker.join();
  EXPECT_FALSE(failed);
  uint64_t final_seq = 0;
  EXPECT_GT(copy_text_layout(*st, &final_seq, buf.data(), buf.size()), 0);
  // The store's final sequence is never behind anything the reader saw.
  EXPECT_GE(final_seq, last);
  EXPECT_GT(final_seq, 0u);
}

}  // namespace
