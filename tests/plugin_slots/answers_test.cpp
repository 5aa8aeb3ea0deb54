// Host answers, the state document and the inspection slots.
#include <cstring>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "host/android_plugin/runtime_api.h"

using namespace tessel3;
using plugintest::Calls;
using plugintest::Harness;

namespace {

// The text prompt carries request_id 3, which AnswerTexts passes back as the request id; an empty
// initial_text keeps the document free of any prefilled answer.
const char* kPrompt = R"({"kind":"text_prompt","request_id":3,"initial_text":""})";
// A quit confirmation with its own id, 4. SubmittedTextAnswersOnlyATextPrompt shows that typed
// text never answers it.
const char* kConfirm = R"({"kind":"confirm_quit","request_id":4})";

// Replaces or clears the fake runtime's pending request under the fake's mutex. A null document
// resets the optional, so the runtime reports that nothing is pending.
void set_request(Harness& h, const char* doc) {
  std::lock_guard lock(h.fake.mutex);
  if (doc) {
    h.fake.request = doc;
  } else {
    h.fake.request.reset();
  }
}

// Reads the instance's own pending flag under state_mutex. The plug-in clears this flag once an
// answer reaches the runtime, and the tests check that.
bool request_pending_flag(Harness& h) {
  std::lock_guard lock(h.inst->state_mutex);
  return h.inst->state.host_request_pending;
}

// Sets the flag as though the request had already been announced to the host, so a test can tell
// whether answering clears it.
void mark_announced(Harness& h) {
  std::lock_guard lock(h.inst->state_mutex);
  h.inst->state.host_request_pending = true;
}

// Each case runs on a fresh Harness with no request pending, so the text is tapped as keys.
// Tracing "ab\r\n": the letters tap nothing, and "\r\n" taps 16 once, so CR LF is one Enter. In
// "\n\r\r" the lone LF and the two CRs give three taps. Tab is 128, space 32 and escape 64.
TEST(PluginAnswers, SubmittedTextTapsControlKeysWithoutAPrompt) {
  const struct {
    const char* text;
    Calls calls;
  } cases[] = {
      {"ab\r\n", {"set_key 16 1", "set_key 16 0"}},
      {"\t \x1b", {"set_key 128 1", "set_key 128 0", "set_key 32 1", "set_key 32 0", "set_key 64 1", "set_key 64 0"}},
      {"\n\r\r", {"set_key 16 1", "set_key 16 0", "set_key 16 1", "set_key 16 0", "set_key 16 1", "set_key 16 0"}},
      {"x\xff\n", {}},  // not UTF-8: nothing
      {"", {}},
      {nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "NULL");
    Harness h;
    plugin_submit_text(h.inst, c.text);
    Calls calls = h.calls();
    // Answer calls are removed so that only the key taps are compared.
    std::erase_if(calls, [](const std::string& s) { return s.rfind("answer_host_request", 0) == 0; });
    EXPECT_EQ(calls, c.calls);
  }
  // A null instance must be tolerated. No harness exists to record it, so nothing is checked.
  plugin_submit_text(nullptr, "\n");
}

TEST(PluginAnswers, SubmittedTextAnswersOnlyATextPrompt) {
  // With a text prompt pending and announced, the whole text, newline included, goes to the
  // runtime as the answer.
  Harness h;
  set_request(h, kPrompt);
  mark_announced(h);
  plugin_submit_text(h.inst, "name\n");
  EXPECT_EQ(h.calls(), Calls{"answer_host_request 1 name\n"});  // answered, nothing tapped
  EXPECT_FALSE(request_pending_flag(h));

  // A quit confirmation is never confirmed by typed text: the text is dropped.
  set_request(h, kConfirm);
  mark_announced(h);
  plugin_submit_text(h.inst, "y\n");
  EXPECT_EQ(h.calls(), Calls{});
  EXPECT_TRUE(request_pending_flag(h));
  // The fake still holds the confirmation, so it was neither answered nor withdrawn.
  std::lock_guard lock(h.fake.mutex);
  EXPECT_TRUE(h.fake.request.has_value());
}

// A JSON object answer sends its "text" string, or "value" when "text" is absent. A non-string
// "text" sends NULL and does not fall back to "value". Text that is not JSON is sent verbatim with
// its spaces, and so is non-object JSON such as an array. Malformed JSON, trailing garbage, an
// embedded NUL, invalid UTF-8 and empty or null input all send NULL.
TEST(PluginAnswers, AnswerTexts) {
  const struct {
    const char* answer;
    const char* sent;
  } cases[] = {
      {R"({"value":"abc"})", "abc"},
      {R"({"text":5,"value":"abc"})", "NULL"},
      {R"({"text":"t","value":"v"})", "t"},
      {R"(  {"text":"spaced"}  )", "spaced"},
      {R"({"other":1})", "NULL"},
      {R"({"text":"a\u0000b"})", "NULL"},
      {R"({bad)", "NULL"},
      {R"({"value":"x"} trailing)", "NULL"},
      {"  plain text  ", "  plain text  "},
      {"[1,2]", "[1,2]"},
      {"", "NULL"},
      {nullptr, "NULL"},
      {"\xff", "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer : "NULL");
    Harness h;
    set_request(h, kPrompt);
    mark_announced(h);
    // The slot returns 0 even when it sends NULL: the request still counts as answered, and the
    // flag clears.
    EXPECT_EQ(plugin_answer_host_request(h.inst, 3, 1, c.answer), 0);
    // The recorder prints a null text pointer as "NULL", so that expectation means no text was
    // passed.
    EXPECT_EQ(h.calls(), Calls{std::string("answer_host_request 1 ") + c.sent});
    EXPECT_FALSE(request_pending_flag(h));
  }
  // Nothing pending: the runtime refuses and the flag stays.
  Harness h;
  mark_announced(h);
  // No request is set in the fake, so the runtime refuses with -1 and the announced flag is left
  // as it was.
  EXPECT_EQ(plugin_answer_host_request(h.inst, 1, 0, "x"), -1);
  EXPECT_TRUE(request_pending_flag(h));
  EXPECT_EQ(plugin_answer_host_request(nullptr, 1, 1, "x"), -1);
}

// The stale state document is patched rather than rebuilt. In engineSpecific, "saves" and "zeta"
// survive, "aspectRatio" takes the setting, and fontStyle and loadedSoundfontName are added. Stale
// "game_id" is overwritten, and the info fields are copied under other names: generation to
// tes_ver, command_address to addr, engine_steps to vm_steps.
TEST(PluginAnswers, StateDocumentPatched) {
  Harness h;
  {
    std::lock_guard lock(h.fake.mutex);
    h.fake.state_document =
        R"({"capture":{},"engineSpecific":{"aspectRatio":"old","saves":1,"zeta":0},"game_id":"stale","schema":"x"})";
    std::strcpy(h.fake.info.game_id, "kvt2");
    std::strcpy(h.fake.info.encoding, "Shift_JIS");
    std::strcpy(h.fake.info.scenario_disk, "/games/kvt/ADISK.DAT");
    std::strcpy(h.fake.info.last_error, "bad \xff");
    std::strcpy(h.fake.info.music_format_name, "fm");
    h.fake.info.generation = 2;
    h.fake.info.page = 5;
    h.fake.info.command_address = 0x1234;
    h.fake.info.current_music = 3;
    h.fake.info.tarlow_vesk_active = 1;
    h.fake.info.bgm_devices = 5;
    // A playing_device of -1 must come out as bgm_playing false.
    h.fake.info.playing_device = -1;
    h.fake.info.frames_presented = 100;
    h.fake.info.engine_steps = 200;
    h.fake.info.saves_written = 2;
    h.fake.info.audio_frames = 4800;
    h.fake.info.warnings = 1;
    h.fake.info.errors = 0;
    // Only the file name "Piano.sf2" of this path appears, in both loaded_soundfont and
    // engineSpecific. Likewise scenario keeps only "ADISK.DAT".
    h.fake.soundfont_path = "/sf/dir/Piano.sf2";
  }
  ASSERT_EQ(plugin_set_setting(h.inst, "aspect_ratio", "4:3"), 0);
  std::vector<char> buf(8192);
  ASSERT_EQ(plugin_get_state_json(h.inst, buf.data(), buf.size()), 1);
  const std::string text(buf.data());
  // ordered_json keeps keys in the order they were written, so the sort check tests the plug-in's
  // order and not the parser's.
  const auto doc = nlohmann::ordered_json::parse(text);
  const nlohmann::ordered_json expected_engine = {
      {"aspectRatio", "4:3"}, {"fontStyle", "bundled"}, {"loadedSoundfontName", "Piano.sf2"}, {"saves", 1},
      {"zeta", 0}};
  EXPECT_EQ(doc["engineSpecific"], expected_engine);
  EXPECT_EQ(doc["game_id"], "kvt2");
  EXPECT_EQ(doc["encoding"], "Shift_JIS");
  EXPECT_EQ(doc["scenario"], "ADISK.DAT");
  EXPECT_EQ(doc["last_error"], "bad \xEF\xBF\xBD");
  EXPECT_EQ(doc["tes_ver"], 2);
  EXPECT_EQ(doc["page"], 5);
  EXPECT_EQ(doc["addr"], 0x1234);
  EXPECT_EQ(doc["current_music"], 3);
  EXPECT_EQ(doc["tarlow_vesk"], true);
  EXPECT_EQ(doc["music_format"], "fm");
  EXPECT_EQ(doc["bgm_devices_available"], 5);
  EXPECT_EQ(doc["bgm_playing"], false);
  EXPECT_EQ(doc["loaded_soundfont"], "Piano.sf2");
  EXPECT_EQ(doc["aspect_ratio"], "4:3");
  EXPECT_EQ(doc["font_style"], "bundled");
  EXPECT_EQ(doc["frames"], 100);
  EXPECT_EQ(doc["vm_steps"], 200);
  EXPECT_EQ(doc["saves"], 2);
  EXPECT_EQ(doc["audio_frames"], 4800);
  EXPECT_EQ(doc["warnings"], 1);
  EXPECT_EQ(doc["errors"], 0);
  // Every object's keys in byte order, the inserted ones included.
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), "addr");
  // The facts counted are game_id through errors as checked above: 21 keys, with the stale game_id
  // replaced rather than duplicated.
  EXPECT_EQ(doc.size(), 24u);  // capture, engineSpecific, schema and 21 facts

  // The capacity must exceed the length.
  const int32_t len = int32_t(text.size());
  std::vector<char> exact(size_t(len), 'Z');
  EXPECT_EQ(plugin_get_state_json(h.inst, exact.data(), exact.size()), -2);
  EXPECT_EQ(exact[0], 'Z');
  std::vector<char> fits(size_t(len) + 1);
  EXPECT_EQ(plugin_get_state_json(h.inst, fits.data(), fits.size()), 1);
  EXPECT_EQ(std::string(fits.data()), text);
  // A null buffer gives -2 whatever capacity is claimed, and a null instance gives -1.
  EXPECT_EQ(plugin_get_state_json(h.inst, nullptr, 100000), -2);
  EXPECT_EQ(plugin_get_state_json(nullptr, buf.data(), buf.size()), -1);

  // A document that is no object is handed on unpatched.
  {
    std::lock_guard lock(h.fake.mutex);
    h.fake.state_document = "[1]";
  }
  ASSERT_EQ(plugin_get_state_json(h.inst, buf.data(), buf.size()), 1);
  EXPECT_STREQ(buf.data(), "[1]");
}

// The inspection slots take no instance, so a standalone fake is installed through
// ScopedRuntimeApi for this test. A game_id_override of "automatic" is matched without regard to
// case, as the "AUTOMATIC" encoding case shows, and suppresses the id. Profile and encoding are
// trimmed. A non-string override key, an embedded NUL, a non-object, bad JSON or null settings
// each give NULL for both.
TEST(PluginAnswers, InspectionOptions) {
  fixtures::FakeRuntime fake;
  const RuntimeApi api = fake.api();
  ScopedRuntimeApi guard(api);
  const struct {
    const char* settings;
    const char* call;
  } games[] = {
      {R"({"game_id":"kvt2","game_id_override":"automatic"})", "inspect_game /g NULL NULL"},
      {R"({"game_id":"kvt2"})", "inspect_game /g kvt2 NULL"},
      {R"({"profile":" abc ","encoding":" utf-8 "})", "inspect_game /g abc utf-8"},
      {R"({"encoding_override":"AUTOMATIC","encoding":"cp949"})", "inspect_game /g NULL NULL"},
      {R"({"gameIDOverride":5,"game_id":"x"})", "inspect_game /g NULL NULL"},
      {R"({"game_id":"a\u0000b"})", "inspect_game /g NULL NULL"},
      {"not json", "inspect_game /g NULL NULL"},
      {"[]", "inspect_game /g NULL NULL"},
      {nullptr, "inspect_game /g NULL NULL"},
  };
  // The output buffer is only a destination; its contents are not checked here.
  char out[64];
  for (const auto& c : games) {
    SCOPED_TRACE(c.settings ? c.settings : "NULL");
    EXPECT_EQ(plugin_inspect_game("/g", c.settings, out, sizeof out), 1);
    EXPECT_EQ(fake.take_calls(), Calls{c.call});
  }
  // A bare name that does not parse as JSON is used as the file name. An object may give
  // "file_name" or "name", but a non-string "filename" yields NULL without falling back to "name".
  // Empty strings become NULL, and "42", being valid non-object JSON, gives neither.
  const struct {
    const char* options;
    const char* call;
  } saves[] = {
      {"ASLEEP_A.DAT", "inspect_save 3 ASLEEP_A.DAT NULL"},
      {R"({"name":""})", "inspect_save 3 NULL NULL"},
      {R"({"file_name":"a.dat","encoding":"utf-8"})", "inspect_save 3 a.dat utf-8"},
      {R"({"filename":5,"name":"b.dat"})", "inspect_save 3 NULL NULL"},
      {R"({"name":"c.dat","encoding":""})", "inspect_save 3 c.dat NULL"},
      {"42", "inspect_save 3 NULL NULL"},
      {"", "inspect_save 3 NULL NULL"},
      {nullptr, "inspect_save 3 NULL NULL"},
  };
  const uint8_t bytes[3] = {1, 2, 3};
  for (const auto& c : saves) {
    SCOPED_TRACE(c.options ? c.options : "NULL");
    EXPECT_EQ(plugin_inspect_save(bytes, 3, c.options, out, sizeof out), 1);
    EXPECT_EQ(fake.take_calls(), Calls{c.call});
  }
  // The runtime's results come back unchanged.
  for (int32_t r : {0, -1, -2}) {
    {
      std::lock_guard lock(fake.mutex);
      fake.inspect_result = r;
    }
    EXPECT_EQ(plugin_inspect_game("/g", nullptr, out, sizeof out), r);
    EXPECT_EQ(plugin_inspect_save(bytes, 3, nullptr, out, sizeof out), r);
  }
}

}  // namespace
