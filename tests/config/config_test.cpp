// "tessel3.ini": syntax, keys, value parsers, warnings and errors, defaults
// and the [string] texts in the game encoding.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/gamefs.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;

namespace {

using Strings = std::vector<std::string>;

// One table row: the INI text, the exact warnings left in GameConfig::warnings, the exact error
// text when the parse must fail, and an optional check of the resulting config.
struct IniCase {
  const char* name;
  std::string ini;
  Strings warnings;
  std::string error;  // empty: success
  // Null when the row tests only warnings or errors; the loop then skips the call.
  std::function<void(const GameConfig&)> check;
};

// Echoed keys and values are cut to 200 bytes plus "...", never inside a UTF-8 character. NUL and
// malformed bytes echo as U+FFFD. Only a byte-order mark at the very start of the text is skipped.
TEST(ConfigParse, CaseTable) {
  // Together the rows pin the grammar. A comment needs ';' in column one. Section names ignore
  // case, and an unknown section only warns. Keys are trimmed and ignore case. Values split at the
  // first '='. A later line overrides an earlier one. Bad value types end the parse, while syntax
  // problems only warn.
  const IniCase cases[] = {
      {"indented semicolon is no comment", "  ; note\n", {"tessel3.ini:1 parse error"}, "", nullptr},
      {"comment in the first column", "; note\n[config]\n;game=x\n", {}, "",
       [](const GameConfig& c) { EXPECT_FALSE(c.game); }},
      {"section names ignore case", "[Config]\nfm=1\n[CONFIG]\ntrace=yes\n", {}, "",
       [](const GameConfig& c) {
         EXPECT_TRUE(c.fm);
         EXPECT_TRUE(c.trace);
       }},
      {"unknown section keeps the previous one", "[config]\n[ config ]\ngame=brisk4\n",
       {"tessel3.ini:2 Unknown section \" config \""}, "",
       [](const GameConfig& c) { EXPECT_EQ(c.game, "brisk4"); }},
      {"text after ] is ignored", "[string] trailing\nback=Zurueck\n", {}, "",
       [](const GameConfig& c) { EXPECT_EQ(c.back, "Zurueck"); }},
      {"[ without ] is an ordinary line", "[config\n", {"tessel3.ini:1 parse error"}, "", nullptr},
      {"[ without ] inside a section", "[config]\n[game=x\n", {"tessel3.ini:2 unknown key '[game'"}, "",
       nullptr},
      {"keys ignore case and are trimmed", "[config]\n  Game = brisk4  \n", {}, "",
       [](const GameConfig& c) { EXPECT_EQ(c.game, "brisk4"); }},
      {"empty value", "[config]\ngame=\n", {}, "",
       [](const GameConfig& c) {
         // An empty value still sets the optional field, to an empty string, which differs from an
         // absent key.
         ASSERT_TRUE(c.game);
         EXPECT_EQ(*c.game, "");
       }},
      {"paths use forward slashes", "[config]\nsavedir=saves\\sub\nfontfile=C:\\f.ttf\n", {}, "",
       [](const GameConfig& c) {
         // Path keys turn backslashes into forward slashes; free-text keys such as title keep
         // them, as the next row shows.
         EXPECT_EQ(c.savedir, "saves/sub");
         EXPECT_EQ(c.fontfile, "C:/f.ttf");
       }},
      {"text values keep backslashes", "[config]\ntitle=a\\b\n", {}, "",
       [](const GameConfig& c) { EXPECT_EQ(c.title, "a\\b"); }},
      {"split at the first =", "[config]\ntitle=  A = B  \n", {}, "",
       [](const GameConfig& c) { EXPECT_EQ(c.title, "A = B"); }},
      {"later line wins", "[config]\ngame=a\nGAME=b\n", {}, "",
       [](const GameConfig& c) { EXPECT_EQ(c.game, "b"); }},
      {"no = is a parse error", "[config]\nfullscreen\n", {"tessel3.ini:2 parse error"}, "", nullptr},
      {"empty key is a parse error", "[config]\n = 1\n", {"tessel3.ini:2 parse error"}, "", nullptr},
      {"key before any section", "game=x\n[config]\n", {"tessel3.ini:1 parse error"}, "",
       [](const GameConfig& c) { EXPECT_FALSE(c.game); }},
      {"unknown keys in both sections", "[config]\nFoo = 1\n[string]\nbar=2\n",
       {"tessel3.ini:2 unknown key 'Foo'", "tessel3.ini:4 unknown key 'bar'"}, "", nullptr},
      {"language words", "[config]\nlanguage=English\n", {}, "",
       [](const GameConfig& c) { EXPECT_EQ(c.language, 1); }},
      {"language ja", "[config]\nlanguage=JA\n", {}, "",
       [](const GameConfig& c) { EXPECT_EQ(c.language, 0); }},
      {"unknown language keeps the value", "[config]\nlanguage=ja\nlanguage=fr\n",
       {"tessel3.ini:3 unknown language 'fr'"}, "",
       [](const GameConfig& c) { EXPECT_EQ(c.language, 0); }},
      {"bad boolean stops the file", "[config]\ngame=x\nfm=maybe\ntitle=t\nfoo=1\n", {},
       "tessel3.ini:3 Invalid boolean value 'maybe'",
       [](const GameConfig& c) {
         // Lines before the failing boolean were applied. The title line after it was never
         // reached, and the unknown key after it produced no warning.
         EXPECT_EQ(c.game, "x");
         EXPECT_FALSE(c.title);
       }},
      {"empty boolean fails", "[config]\nscanline=\n", {}, "tessel3.ini:2 Invalid boolean value ''", nullptr},
      {"bad debugger mode", "[config]\ndebugger=gdb\n", {}, "tessel3.ini:2 Invalid debugger mode 'gdb'",
       nullptr},
      {"bad texthook mode", "[config]\ntexthook=Clipboard\n", {},
       "tessel3.ini:2 Invalid texthook mode 'Clipboard'", nullptr},
      {"modes", "[config]\ndebugger=DAP\ntexthook=Copy\n", {}, "",
       [](const GameConfig& c) {
         // Debugger words map none/cli/dap to 0/1/2, and texthook words map none/print/copy to
         // 0/1/2.
         EXPECT_EQ(c.debugger, 2);
         EXPECT_EQ(c.texthook, 2);
       }},
      {"mididevice -0", "[config]\nmididevice=-0\n", {}, "",
       [](const GameConfig& c) { EXPECT_EQ(c.mididevice, 0); }},
      {"mididevice overflow", "[config]\nmididevice=2147483648\n", {},
       "tessel3.ini:2 Invalid integer value '2147483648'", nullptr},
      {"warnings before an error stay", "x\n[config]\ntrace=2\n", {"tessel3.ini:1 parse error"},
       "tessel3.ini:3 Invalid boolean value '2'", nullptr},
      {"a leading byte-order mark is skipped", "\xEF\xBB\xBF[config]\ngame=x\n", {}, "",
       [](const GameConfig& c) { EXPECT_EQ(c.game, "x"); }},
      {"a byte-order mark later is no white space", "[config]\n\xEF\xBB\xBFgame=x\n",
       {"tessel3.ini:2 unknown key '\xEF\xBB\xBFgame'"}, "", nullptr},
      {"echoed keys are cut at 200 bytes", "[config]\n" + std::string(250, 'k') + "=1\n",
       {"tessel3.ini:2 unknown key '" + std::string(200, 'k') + "...'"}, "", nullptr},
      {"a cut never splits a character", "[config]\nlanguage=" + std::string(199, 'v') + "\xE3\x81\x82" + "x\n",
       {"tessel3.ini:2 unknown language '" + std::string(199, 'v') + "...'"}, "", nullptr},
      {"echoed values are cut too", "[config]\nfm=" + std::string(4000, 'y') + "\n", {},
       "tessel3.ini:2 Invalid boolean value '" + std::string(200, 'y') + "...'", nullptr},
      {"NUL bytes echo as U+FFFD", std::string("[config]\nab\0cd=1\n[x\0y]\n", 22),
       {"tessel3.ini:2 unknown key 'ab\xEF\xBF\xBD" "cd'", "tessel3.ini:3 Unknown section \"x\xEF\xBF\xBDy\""}, "",
       nullptr},
      {"CRLF line ends", "[config]\r\ngame=x\r\n\r\ntitle=y", {}, "",
       [](const GameConfig& c) {
         // The final line has no line ending and is still read; the blank CRLF line between
         // produces no warning.
         EXPECT_EQ(c.game, "x");
         EXPECT_EQ(c.title, "y");
       }},
      {"malformed UTF-8 is replaced", "[string]\nback=a\xFF" "b\n", {}, "",
       [](const GameConfig& c) { EXPECT_EQ(c.back, "a\xEF\xBF\xBD" "b"); }},
      {"all [string] keys", "[string]\nback=1\nnext_page=2\nqex_custom=3\nqex_arlen=4\nqex_brina=5\n"
                            "qex_corran=6\nqex_delsa=7\nqex_emmit=8\nqex_fiora=9\n",
       {}, "",
       [](const GameConfig& c) {
         EXPECT_EQ(c.back, "1");
         EXPECT_EQ(c.next_page, "2");
         EXPECT_EQ(c.qex_custom, "3");
         EXPECT_EQ(c.qex_arlen, "4");
         EXPECT_EQ(c.qex_brina, "5");
         EXPECT_EQ(c.qex_corran, "6");
         EXPECT_EQ(c.qex_delsa, "7");
         EXPECT_EQ(c.qex_emmit, "8");
         EXPECT_EQ(c.qex_fiora, "9");
       }},
      {"all [config] keys",
       "[config]\nsavedir=s\nfontfile=f\nplaylist=p\nsoundfont=sf\ncensor=c\ngame=g\ntitle=t\n"
       "encoding=cp949\ntexthook_suppress=1,2\nlanguage=en\nfm=on\ntrace=true\nnoantialias=1\n"
       "scanline=YES\nfullscreen=On\ndebugger=cli\ntexthook=print\nmididevice=+7\n",
       {}, "",
       [](const GameConfig& c) {
         EXPECT_EQ(c.savedir, "s");
         EXPECT_EQ(c.fontfile, "f");
         EXPECT_EQ(c.playlist, "p");
         EXPECT_EQ(c.soundfont, "sf");
         EXPECT_EQ(c.censor, "c");
         EXPECT_EQ(c.game, "g");
         EXPECT_EQ(c.title, "t");
         EXPECT_EQ(c.encoding, "cp949");
         EXPECT_EQ(c.texthook_suppress, "1,2");
         // "en" gives 1, the same as "English"; "ja" gives 0, and the default is 2.
         EXPECT_EQ(c.language, 1);
         EXPECT_TRUE(c.fm && c.trace && c.noantialias && c.scanline && c.fullscreen);
         EXPECT_EQ(c.debugger, 1);
         EXPECT_EQ(c.texthook, 1);
         // A leading '+' is accepted, so "+7" gives 7.
         EXPECT_EQ(c.mididevice, 7);
       }},
  };
  // Each row starts from a fresh default config so nothing leaks between rows; SCOPED_TRACE names
  // the row in any failure.
  for (const IniCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    GameConfig c = config_default();
    auto r = config_parse_ini(c, tc.ini);
    if (tc.error.empty()) {
      // On an unexpected failure the error text goes into the test message.
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), tc.error);
    }
    // Warnings are compared on both paths, so warnings emitted before an error belong to each
    // row's expectation.
    EXPECT_EQ(c.warnings, tc.warnings);
    if (tc.check) tc.check(c);
  }
}

TEST(ConfigParse, Defaults) {
  GameConfig c = config_default();
  EXPECT_EQ(c.game_dir, ".");
  EXPECT_EQ(c.texthook_suppress, "");
  EXPECT_TRUE(c.warnings.empty());
  EXPECT_FALSE(c.fontfile || c.game || c.encoding || c.savedir || c.playlist || c.soundfont || c.censor ||
               c.title || c.back || c.next_page || c.qex_custom);
  EXPECT_EQ(c.mididevice, -1);
  EXPECT_FALSE(c.trace || c.fm || c.noantialias || c.scanline || c.fullscreen);
  EXPECT_EQ(c.language, 2);
  EXPECT_EQ(c.texthook, 0);
  EXPECT_EQ(c.debugger, 0);
  // config_clone must give an independent warnings vector: pushing into the copy leaves the
  // original empty.
  GameConfig copy = config_clone(c);
  copy.warnings.push_back("x");
  EXPECT_TRUE(c.warnings.empty());
}

TEST(ValueParsers, Booleans) {
  const std::pair<const char*, bool> ok[] = {{"1", true},    {"0", false},   {"yes", true}, {"ON", true},
                                             {"True", true}, {"no", false},  {"Off", false},
                                             {"FALSE", false}};
  // The accepted words ignore case: 1, yes, on and true are true; 0, no, off and false are false.
  for (auto& [v, want] : ok) {
    auto r = parse_bool_value(v, 1);
    ASSERT_TRUE(r) << v;
    EXPECT_EQ(*r, want) << v;
  }
  // Everything else fails, including the empty string, 2, a leading zero, a lone letter and a
  // sign. The line number passed in appears in the message.
  for (const char* bad : {"", "2", "01", "y", "enable", "+1"}) {
    auto r = parse_bool_value(bad, 9);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("tessel3.ini:9 Invalid boolean value '") + bad + "'");
  }
}

TEST(ValueParsers, Integers) {
  // Decimal only, with an optional sign and leading zeros; both int32 limits themselves are
  // accepted.
  const std::pair<const char*, int32_t> ok[] = {
      {"0", 0}, {"-0", 0}, {"+12", 12}, {"007", 7}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}};
  for (auto& [v, want] : ok) {
    auto r = parse_integer_value(v, 1);
    ASSERT_TRUE(r) << v;
    EXPECT_EQ(*r, want) << v;
  }
  // Rejected inputs: empty, a bare sign, one past either int32 limit, a 20-digit value, a
  // fraction, a leading space, hex, an exponent and a doubled sign. The message echoes the text
  // unchanged.
  for (const char* bad : {"", "-", "+", "2147483648", "-2147483649", "99999999999999999999", "1.5", " 1",
                          "0x10", "1e3", "--1"}) {
    auto r = parse_integer_value(bad, 4);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("tessel3.ini:4 Invalid integer value '") + bad + "'");
  }
}

TEST(ValueParsers, Modes) {
  // Mode names are matched without regard to case.
  EXPECT_EQ(*parse_debugger_mode("None", 1), 0);
  EXPECT_EQ(*parse_debugger_mode("CLI", 1), 1);
  EXPECT_EQ(*parse_debugger_mode("dap", 1), 2);
  EXPECT_EQ(*parse_texthook_mode("NONE", 1), 0);
  EXPECT_EQ(*parse_texthook_mode("Print", 1), 1);
  EXPECT_EQ(*parse_texthook_mode("copy", 1), 2);
  // The empty string is not a mode, and "off" is not a texthook mode.
  EXPECT_EQ(parse_debugger_mode("", 5).error(), "tessel3.ini:5 Invalid debugger mode ''");
  EXPECT_EQ(parse_texthook_mode("off", 6).error(), "tessel3.ini:6 Invalid texthook mode 'off'");
}

TEST(ConfigStrings, DefaultsAndConfiguredTextsInTheGameEncoding) {
  GameConfig c = config_default();
  // Shift_JIS with language 1 yields the English defaults.
  ConfigStrings en = config_default_strings(c, TextEncoding::ShiftJis, 1);
  EXPECT_EQ(en.back, "Back");
  EXPECT_EQ(en.next_page, "Next Page");
  // Language 0 yields the Japanese defaults, already encoded in the requested encoding.
  ConfigStrings ja = config_default_strings(c, TextEncoding::ShiftJis, 0);
  EXPECT_EQ(ja.back, "\x96\xDF\x82\xE9");  // 戻る
  EXPECT_EQ(ja.next_page, "\x8E\x9F\x82\xCC\x83\x79\x81\x5B\x83\x57");  // 次のページ
  // The preset names do not depend on the language.
  EXPECT_EQ(ja.qex_custom, en.qex_custom);
  EXPECT_EQ(ja.qex_fiora, en.qex_fiora);
  // The preset name is UTF-8 text converted to the requested encoding.
  EXPECT_EQ(ja.qex_custom, encode_from_utf8("カスタム", TextEncoding::ShiftJis));
  // The other preset names are only checked for being non-empty.
  for (const std::string* s : {&ja.qex_arlen, &ja.qex_brina, &ja.qex_corran, &ja.qex_delsa, &ja.qex_emmit,
                               &ja.qex_fiora})
    EXPECT_FALSE(s->empty());

  // A configured text replaces the default; an empty one does not.
  ASSERT_TRUE(config_parse_ini(c, "[string]\nback=Назад\nnext_page=\nqex_arlen=Ари\n"));
  // Converting to Cp1251 yields one byte per Cyrillic letter: five bytes for back and three for
  // qex_arlen.
  ConfigStrings ru = config_default_strings(c, TextEncoding::Cp1251, 1);
  EXPECT_EQ(ru.back, "\xCD\xE0\xE7\xE0\xE4");
  EXPECT_EQ(ru.next_page, "Next Page");
  EXPECT_EQ(ru.qex_arlen, "\xC0\xF0\xE8");
  // Characters the encoding lacks become "?".
  EXPECT_EQ(ru.qex_custom, "????");
  // A UTF-8 target passes configured and default texts through unchanged. qex_custom keeps the
  // Japanese text that Cp1251 could not encode.
  ConfigStrings utf = config_default_strings(c, TextEncoding::Utf8, 0);
  EXPECT_EQ(utf.back, "Назад");
  EXPECT_EQ(utf.qex_custom, "カスタム");
}

// The file is found in the game folder through GameFs whatever the case of its name, and its
// warnings carry line numbers from that file.
TEST(ConfigLoad, ReadsTheFileFromTheGameFolderIgnoringCase) {
  fixtures::TempDir dir;
  dir.write("TESSEL3.INI", "[config]\ngame=brisk4\nfoo=1\n");
  GameFs fs;
  gamefs_init(fs, dir.path());
  GameConfig c = config_default();
  ASSERT_TRUE(config_load_ini(c, fs));
  EXPECT_EQ(c.game, "brisk4");
  EXPECT_EQ(c.warnings, Strings{"tessel3.ini:3 unknown key 'foo'"});
}

TEST(ConfigLoad, MissingFileChangesNothing) {
  fixtures::TempDir dir;
  GameFs fs;
  gamefs_init(fs, dir.path());
  GameConfig c = config_default();
  c.game = "kept";
  // A missing file counts as success and leaves values set before the call untouched.
  ASSERT_TRUE(config_load_ini(c, fs));
  EXPECT_EQ(c.game, "kept");
  EXPECT_TRUE(c.warnings.empty());
}

TEST(ConfigLoad, ValueErrorFailsTheLoad) {
  fixtures::TempDir dir;
  dir.write("tessel3.ini", "[config]\nmididevice=abc\n");
  GameFs fs;
  gamefs_init(fs, dir.path());
  GameConfig c = config_default();
  // A value error inside the file becomes the load's error, with the same prefixed message the
  // parser gives.
  auto r = config_load_ini(c, fs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tessel3.ini:2 Invalid integer value 'abc'");
}

}  // namespace
