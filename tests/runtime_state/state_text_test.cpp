// The state document as text: the size limit and its truncation, and
// Python's json module rebuilding every kind of state text byte for byte.
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/game_id.h"
#include "core/gamefs.h"
#include "fixtures/demo_game.h"
#include "runtime_state/state_helpers.h"

using namespace tessel3;
using fixtures::FakeRecord;
using fixtures::FakeStep;
using state_test::at;
using state_test::Json;

namespace {

// Builds n entries numbered from 0, as objects with a pc or as text lines, so numbered_array(16,
// ...) equals the first 16 entries of any longer list built the same way; the tests use it both to
// fill lists and to state what a cut list must hold.
Json numbered_array(size_t n, bool objects) {
  Json a = Json::array();
  for (size_t i = 0; i < n; ++i) {
    if (objects) {
      a.push_back(Json{{"op", "0x01"}, {"pc", i}});
    } else {
      a.push_back("line " + std::to_string(i));
    }
  }
  return a;
}

}  // namespace

// The 300000-byte "big" string is never shortened, so even the cut text stays over
// kStateTextLimit. The checks show what a cut does: status becomes "truncated", the truncated flag
// is left as it was, recentOps and recentLogs keep their first 16 entries, and sampleNumbers is
// emptied while flagCount stays.
TEST(StateText, LongDocumentsAreTruncated) {
  Json doc = Json::object();
  doc["big"] = std::string(300000, 'x');  // keeps the second text over the limit too
  doc["capture"] = {{"status", "ok"}, {"truncated", false}};
  doc["data"] = {{"flagCount", 3}, {"sampleNumbers", {{"v1", 1}, {"v2", 2}}}};
  doc["execution"] = {{"recentOps", numbered_array(40, true)}};
  doc["faultContext"] = {{"recentLogs", numbered_array(17, false)}};
  const std::string text = state_json_to_text(doc);
  EXPECT_GT(text.size(), kStateTextLimit);
  const Json back = Json::parse(text);
  EXPECT_EQ(at(back, {"capture", "status"}), "truncated");
  EXPECT_EQ(at(back, {"capture", "truncated"}), false);
  EXPECT_EQ(at(back, {"execution", "recentOps"}), numbered_array(16, true));
  EXPECT_EQ(at(back, {"faultContext", "recentLogs"}), numbered_array(16, false));
  EXPECT_EQ(at(back, {"data", "sampleNumbers"}), Json::object());
  EXPECT_EQ(at(back, {"data", "flagCount"}), 3);
  EXPECT_EQ(back["big"].get<std::string>().size(), 300000u);

  // Short lists stay; members that are missing or of another kind are not
  // made up.
  Json other = Json::object();
  // Here the members a cut works on are of another kind or already short, and "data" is absent.
  // The pad alone puts the text over the limit, so the cut runs but must leave these members as
  // they are and add no "data".
  other["capture"] = "not an object";
  other["execution"] = {{"recentOps", "not a list"}};
  other["faultContext"] = {{"recentLogs", numbered_array(3, false)}};
  other["pad"] = std::string(kStateTextLimit, 'y');
  const Json other_back = Json::parse(state_json_to_text(other));
  EXPECT_EQ(other_back["capture"], "not an object");
  EXPECT_EQ(at(other_back, {"execution", "recentOps"}), "not a list");
  EXPECT_EQ(at(other_back, {"faultContext", "recentLogs"}).size(), 3u);
  EXPECT_FALSE(other_back.contains("data"));
}

TEST(StateText, LimitIsInclusiveAndOnlyObjectsAreCut) {
  Json doc = {{"capture", {{"status", "ok"}}}, {"pad", ""}};
  // With an empty pad the compact dump is 36 bytes, and each pad byte adds one. A pad of
  // kStateTextLimit - 36 bytes therefore makes the dump exactly the limit, and it comes back
  // unchanged; one byte more triggers the cut.
  const size_t overhead = doc.dump().size();
  doc["pad"] = std::string(kStateTextLimit - overhead, 'p');
  std::string text = state_json_to_text(doc);
  EXPECT_EQ(text.size(), kStateTextLimit);
  EXPECT_EQ(text, doc.dump());
  doc["pad"] = std::string(kStateTextLimit - overhead + 1, 'p');
  text = state_json_to_text(doc);
  EXPECT_EQ(at(Json::parse(text), {"capture", "status"}), "truncated");

  // A top-level array over the limit comes back as its plain dump, because only an object is cut.
  const Json list = Json::array({std::string(kStateTextLimit + 10, 'z')});
  EXPECT_EQ(state_json_to_text(list), list.dump());
}

TEST(StateText, TextsAreCompactValidUtf8) {
  // The quote, backslash, 0x01 and tab are escaped and the valid three-byte UTF-8 sequence stays
  // raw. The invalid byte 0xFF becomes U+FFFD (EF BF BD), so the text stays compact and valid
  // UTF-8.
  Json doc = {{"a", "\xE6\x97\xA5 \"q\" \\ \x01\t"}, {"bad", "x\xFFy"}, {"n", -1}};
  EXPECT_EQ(state_json_to_text(doc), "{\"a\":\"\xE6\x97\xA5 \\\"q\\\" \\\\ \\u0001\\t\",\"bad\":\"x\xEF\xBF\xBDy\",\"n\":-1}");
}

// Each text gathered below is parsed by Python and dumped again with sorted keys, compact
// separators and no ASCII escaping. Byte-for-byte equality means every state text must already be
// in that form, key order at every depth included.
TEST(StateText, PythonRebuildsEveryStateText) {
  if (!state_test::have_python3()) GTEST_SKIP() << "no /usr/bin/python3";
  std::vector<std::string> texts;
  auto add = [&](const Json& doc) { texts.push_back(state_json_to_text(doc)); };

  // Never started, with log lines holding every kind of awkward text.
  {
    auto record = std::make_shared<FakeRecord>();
    auto rt = fixtures::fake_runtime(record, state_test::idle_script);
    // Control bytes, a DEL byte and invalid UTF-8 in log lines must all reach the text in a form
    // that Python parses and writes back unchanged.
    rt->shared->log->log(2, "\xE8\xAD\xA6\xE5\x91\x8A \"quoted\" back\\slash \x01\x1F\x7F tab\t");
    rt->shared->log->log(3, "broken \xFF\xFE bytes");
    add(build_runtime_state_json(rt.get()));
  }
  // Running (an engine document with every patched member), a pending
  // prompt, then a fault.
  {
    auto record = std::make_shared<FakeRecord>();
    // The document has zeta before alpha, and b before a inside the array's object, so a written
    // text matches Python's redump only if keys are sorted at every depth.
    record->document = Json::parse(R"({"capture":{"status":"ok"},"engineSpecific":{"zeta":1,"alpha":[3,{"b":1,"a":2}]},
      "execution":{"phase":"running"},"faultContext":{"lastErrorMessage":null}})");
    auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
      return std::vector<FakeStep>{fixtures::sleep_step(16), fixtures::warn_step("w\xC3\xA4rning"),
                                   fixtures::sleep_step(16), fixtures::prompt_step("?", 4),
                                   fixtures::sleep_step(16), fixtures::fail_step("stopped \xE2\x98\x83")};
    });
    ASSERT_EQ(runtime_start(rt.get()), 0);
    runtime_step(rt.get(), 0.02);
    add(build_runtime_state_json(rt.get()));
    // Steps until the prompt leaves a pending request, giving up after 20 steps so that a missing
    // prompt cannot loop forever.
    for (int i = 0; i < 20 && !runtime_pending_request(rt.get()); ++i) runtime_step(rt.get(), 0.02);
    add(build_runtime_state_json(rt.get()));
    runtime_answer_host_request(rt.get(), 1, "ok");
    // After request 1 is answered, stepping goes on while runtime_step returns 1, at most 20
    // times, so the third text shows the script's later steps.
    for (int i = 0; i < 20 && runtime_step(rt.get(), 0.02) == 1; ++i) {
    }
    add(build_runtime_state_json(rt.get()));
  }
  // A hung engine.
  {
    auto record = std::make_shared<FakeRecord>();
    auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
      return std::vector<FakeStep>{fixtures::sleep_step(16), fixtures::hang_step()};
    });
    ASSERT_EQ(runtime_start(rt.get()), 0);
    runtime_step(rt.get(), 0.05);
    add(build_runtime_state_json(rt.get()));
  }
  // The interpreter's own document of the demo game.
  {
    fixtures::TempDir dir;
    ASSERT_TRUE(fixtures::write_demo_game(dir.path() + "/game"));
    auto fs = gamefs_new(dir.path() + "/game");
    RuntimeConfig config;
    (void)config_load_ini(config.engine, *fs);
    config.engine.game_dir = dir.path() + "/game";
    config.engine.savedir = dir.path() + "/saves";
    config.save_root = dir.path() + "/saves";
    auto id = identify_game(config.engine, *fs);
    ASSERT_TRUE(id) << id.error();
    config.identity = *id;
    auto rt = runtime_new(std::move(config), nullptr, nullptr, default_runtime_deps());
    ASSERT_EQ(runtime_start(rt.get()), 0);
    for (int i = 0; i < 30; ++i) runtime_step(rt.get(), 1.0 / 60.0);
    const Json doc = build_runtime_state_json(rt.get());
    EXPECT_EQ(at(doc, {"schema"}), "qvbrantel.engine_state.v1");
    add(doc);
  }
  // A truncated text.
  {
    Json doc = Json::object();
    doc["capture"] = {{"status", "ok"}};
    doc["execution"] = {{"recentOps", numbered_array(30, true)}};
    // The pad of kStateTextLimit bytes forces a cut, so the 30 recentOps entries are shortened and
    // a cut text also goes through Python.
    doc["zz"] = std::string(kStateTextLimit, 'z');
    add(doc);
  }

  const std::vector<std::string> rebuilt = state_test::python_sorted_redump(texts);
  // python_sorted_redump returns an empty vector when Python fails, so this count check also
  // catches a failed run before any entry is compared.
  ASSERT_EQ(rebuilt.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(rebuilt[i], texts[i]) << "text " << i;
  }
}
