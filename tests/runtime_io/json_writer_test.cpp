// The streaming JSON object writer: escapes, numbers, order of keys, and
// Python's json module as the oracle.
#include <gtest/gtest.h>

#include <limits>

#include "host/runtime/json_writer.h"
#include "json_oracle.h"

using namespace tessel3;

namespace {

// Writes one string under key k, so a test sees exactly the escaped form of that text.
std::string one_string(std::string_view text) {
  JsonWriter w;
  write_json_entry(w, "k", text);
  return w.take();
}

// A document that uses every member, with texts that need escapes.
std::string every_member(std::string_view text) {
  JsonWriter w;
  write_json_entry(w, "s", text);
  write_json_entry(w, "os", std::optional<std::string>(std::string(text)));
  // An empty optional, whether string or uint8, prints null; an empty vector prints [].
  write_json_entry(w, "on", std::optional<std::string>());
  write_json_entry(w, "a", std::vector<std::string>{std::string(text), "", "x"});
  write_json_entry(w, "e", std::vector<std::string>{});
  write_json_entry(w, "t", true);
  write_json_entry(w, "f", false);
  write_json_entry(w, "u8", uint8_t{255});
  write_json_entry(w, "ou8", std::optional<uint8_t>(0));
  write_json_entry(w, "ou8n", std::optional<uint8_t>());
  write_json_entry(w, "u16", uint16_t{65535});
  write_json_entry(w, "u32", std::numeric_limits<uint32_t>::max());
  write_json_entry(w, "i32min", std::numeric_limits<int32_t>::min());
  write_json_entry(w, "i32", int32_t{-7});
  write_json_entry(w, "u64", std::numeric_limits<uint64_t>::max());
  // These two helpers write the fixed keys tes_ver and request_id.
  write_json_tes_ver(w, 3);
  write_json_request_id(w, 18446744073709551615ull);
  return w.take();
}

}  // namespace

// Only quote, backslash and bytes below 0x20 are escaped; DEL, slash and any byte from 0x80 up,
// valid UTF-8 or not, pass through unchanged.
TEST(JsonWriter, Escapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\t\x01", 2), "\"\\t\\u0001\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {std::string("\0\x1f\x0b", 3), "\"\\u0000\\u001f\\u000b\""},
      {"\x7f/\xe3\x81\x82", "\"\x7f/\xe3\x81\x82\""},
      {"\x81\xff", "\"\x81\xff\""},
  };
  // Each expected text is wrapped as the object {"k":...} that one_string produces.
  for (const auto& c : cases) EXPECT_EQ(one_string(c.in), "{\"k\":" + c.out + "}") << c.out;
}

TEST(JsonWriter, EveryMemberInOrder) {
  // The expected text lists members in the order every_member writes them, with no spaces after
  // separators.
  EXPECT_EQ(every_member("x"),
            "{\"s\":\"x\",\"os\":\"x\",\"on\":null,\"a\":[\"x\",\"\",\"x\"],\"e\":[],\"t\":true,\"f\":false,"
            "\"u8\":255,\"ou8\":0,\"ou8n\":null,\"u16\":65535,\"u32\":4294967295,\"i32min\":-2147483648,"
            "\"i32\":-7,\"u64\":18446744073709551615,\"tes_ver\":3,\"request_id\":18446744073709551615}");
}

TEST(JsonWriter, EmptyAndAbsentEntries) {
  JsonWriter empty;
  // A writer with no entries takes as an empty object.
  EXPECT_EQ(empty.take(), "{}");

  JsonWriter w;
  write_json_entry(w, "a", std::optional<std::string>());
  write_json_entry(w, "b", std::optional<uint8_t>());
  // A null C string is written as null, like an empty optional.
  write_json_entry(w, "c", static_cast<const char*>(nullptr));
  EXPECT_EQ(w.finish(), "{\"a\":null,\"b\":null,\"c\":null}");
  EXPECT_EQ(w.finish(), "{\"a\":null,\"b\":null,\"c\":null}");  // closing twice writes one brace

  JsonWriter keys;
  write_json_entry(keys, "q\"\n", "v");  // keys are JSON strings too
  EXPECT_EQ(keys.take(), "{\"q\\\"\\n\":\"v\"}");
}

TEST(JsonWriter, PythonReproducesEveryDocument) {
  if (!json_oracle::have_python3()) GTEST_SKIP() << "python3 is not installed; oracle comparison skipped";
  std::string controls;
  // Every control byte from 0x01 to 0x1f; NUL is covered by the separate nul-inside document.
  for (int b = 1; b < 0x20; ++b) controls.push_back(char(b));
  std::vector<std::string> docs = {
      every_member("plain"),
      every_member("quote\" back\\ slash"),
      every_member(controls),
      every_member("\x7f \xe3\x81\x82\xe3\x81\x84 \xf0\x9f\x98\x80 /"),
      one_string(std::string("nul\0inside", 10)),
      JsonWriter().take(),
  };
  // An empty result from a failed run trips the size check.
  auto redumped = json_oracle::python_redump(docs);
  ASSERT_EQ(redumped.size(), docs.size());
  // Python must reproduce each line byte for byte; the index is printed on failure.
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(redumped[i], docs[i]) << i;
}
