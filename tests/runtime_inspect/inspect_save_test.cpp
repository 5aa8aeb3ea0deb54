// Save inspection through the C entry point: which bytes and names are
// recognised, the documents written for each kind, the text fields, the
// buffer rules, and Python's json module as the oracle.
#include <gtest/gtest.h>

#include <qvtessel3.h>

#include <cstring>

#include "fixtures/save_files.h"
#include "host/runtime/inspect.h"
#include "runtime_io/json_oracle.h"

using namespace tessel3;
using fixtures::SaveBytes;

namespace {

// No error text is kept, since save inspection leaves the thread's last error alone, as the last
// test checks.
struct Inspected {
  int32_t result = 0;
  std::string doc;
};

// The 8 KiB buffer starts as 0x7f bytes, and the document is kept only on 1. A null name or
// encoding is passed through unchanged.
Inspected inspect(const SaveBytes& bytes, const char* name, const char* encoding = nullptr) {
  std::vector<char> out(8192, '\x7f');
  Inspected r;
  r.result = qvtessel3_inspect_save(bytes.data(), bytes.size(), name, encoding, out.data(), out.size());
  if (r.result == 1) r.doc = out.data();
  return r;
}

// Shift_JIS for "アル" and "勇者".
const std::string kAru = "\x83\x41\x83\x8b";
const std::string kYusha = "\x97\x45\x8e\xd2";

// Field 0 holds Shift_JIS text and field 2 ASCII, so one document shows a decoded field and the
// protagonist, which repeats field 0.
SaveBytes standard(uint8_t generation) {
  fixtures::StandardSave s;
  s.generation = generation;
  s.page = 5;
  s.music = 7;
  s.addr = 300;
  s.strings[0] = kAru;
  s.strings[2] = "Bob";
  return fixtures::standard_save(s);
}

// Shared end of every standard document: the length is 9510 whatever the generation, and strings
// lists ten fields, empty ones included.
const std::string kStandardTail =
    "\"byte_length\":9510,\"page\":5,\"addr\":300,\"music\":7,\"protagonist\":\"アル\","
    "\"strings\":[\"アル\",\"\",\"Bob\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]}";

// addr 0x1234 is written as 4660 in decimal, and the negative map area stays signed.
SaveBytes tarlow() {
  fixtures::TarlowVeskSave s;
  s.page = 12;
  s.music = 3;
  s.addr = 0x1234;
  s.map_area = -3;
  s.level = 7;
  s.troops = 250;
  s.money = 65535;
  s.strings[0] = kYusha;
  s.strings[9] = std::string(1, 'Z');
  return fixtures::tarlow_vesk_save(s);
}

// Copies the bytes and changes one; at() throws for an offset past the end rather than writing
// there.
SaveBytes with_byte(SaveBytes b, size_t at, uint8_t v) {
  b.at(at) = v;
  return b;
}

SaveBytes shortened(SaveBytes b) {
  b.pop_back();
  return b;
}

}  // namespace

TEST(InspectSave, RecognisedKindsAndDocuments) {
  // One 0xFF byte sets eight bits, one message's worth.
  std::vector<uint8_t> one_byte_set(1, 0xFF);
  struct Case {
    const char* what;
    SaveBytes bytes;
    const char* name;
    std::string doc;
  } cases[] = {
      {"generation 2, slot name in lower case", standard(2), "asleep_b.dat",
       "{\"kind\":\"slot\",\"format\":\"standard\",\"tes_ver\":2,\"slot\":2,\"canonical_filename\":\"ASLEEP_B.DAT\"," +
           kStandardTail},
      {"no name: no slot", standard(2), nullptr,
       "{\"kind\":\"slot\",\"format\":\"standard\",\"tes_ver\":2,\"slot\":null,\"canonical_filename\":null," +
           kStandardTail},
      {"empty name counts as none", standard(1), "  ",
       "{\"kind\":\"slot\",\"format\":\"standard\",\"tes_ver\":1,\"slot\":null,\"canonical_filename\":null," +
           kStandardTail},
      {"folder part with a slash", standard(3), "/saves/old/ASLEEP_Z.DAT",
       "{\"kind\":\"slot\",\"format\":\"standard\",\"tes_ver\":3,\"slot\":26,\"canonical_filename\":\"ASLEEP_Z.DAT\"," +
           kStandardTail},
      {"folder part with a back-slash, padded", standard(3), "C:\\saves\\ Asleep_a.Dat ",
       "{\"kind\":\"slot\",\"format\":\"standard\",\"tes_ver\":3,\"slot\":1,\"canonical_filename\":\"ASLEEP_A.DAT\"," +
           kStandardTail},
      {"tarlow_vesk slot", tarlow(), "ASLEEP_C.DAT",
       "{\"kind\":\"slot\",\"format\":\"tarlow_vesk\",\"tes_ver\":3,\"slot\":3,\"canonical_filename\":\"ASLEEP_C.DAT\","
       "\"byte_length\":89005,\"page\":12,\"addr\":4660,\"music\":3,\"protagonist\":\"勇者\","
       "\"strings\":[\"勇者\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"Z\"],"
       "\"level\":7,\"money\":65535,\"troops\":250,\"map_area\":-3}"},
      {"read-message file, nothing read", fixtures::msgskip_file(), "msgskip.dat",
       "{\"kind\":\"msgskip\",\"format\":\"msgskip_bloom\",\"tes_ver\":null,\"slot\":null,"
       "\"canonical_filename\":\"MSGSKIP.DAT\",\"byte_length\":65540,\"bits_set\":0,\"approx_messages_seen\":0}"},
      {"read-message file, every bit", fixtures::msgskip_file({}, 0xFF), nullptr,
       "{\"kind\":\"msgskip\",\"format\":\"msgskip_bloom\",\"tes_ver\":null,\"slot\":null,"
       "\"canonical_filename\":\"MSGSKIP.DAT\",\"byte_length\":65540,\"bits_set\":524288,"
       "\"approx_messages_seen\":65536}"},
      {"read-message file, one message", fixtures::msgskip_file(one_byte_set), nullptr,
       "{\"kind\":\"msgskip\",\"format\":\"msgskip_bloom\",\"tes_ver\":null,\"slot\":null,"
       "\"canonical_filename\":\"MSGSKIP.DAT\",\"byte_length\":65540,\"bits_set\":8,\"approx_messages_seen\":1}"},
      {"global save without a name, fields well formed", fixtures::global_save({"", "Ann"}), nullptr,
       "{\"kind\":\"global\",\"format\":\"asleep_global\",\"tes_ver\":3,\"slot\":null,"
       "\"canonical_filename\":\"ASLEEP.DAT\",\"byte_length\":260,"
       "\"strings\":[\"\",\"Ann\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]}"},
      {"global save by name, fields ill formed (no NUL; bytes after a NUL)", with_byte(fixtures::global_save({"ABCDEFGHIJKLMNOPQRSTUVWXYZ"}), 70, 'x'),
       "asleep.DAT",
       "{\"kind\":\"global\",\"format\":\"asleep_global\",\"tes_ver\":3,\"slot\":null,"
       "\"canonical_filename\":\"ASLEEP.DAT\",\"byte_length\":260,\"protagonist\":\"ABCDEFGHIJKLMNOPQRSTUV\","
       "\"strings\":[\"ABCDEFGHIJKLMNOPQRSTUV\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]}"},
      {"kovent2 variable file", fixtures::varslp_file({1, 2, 3}), "varslp.dat",
       "{\"kind\":\"global\",\"format\":\"kovent2_varslp\",\"tes_ver\":2,\"slot\":null,"
       "\"canonical_filename\":\"VARSLP.DAT\",\"byte_length\":126}"},
  };
  std::vector<std::string> docs;
  for (const auto& c : cases) {
    const Inspected r = inspect(c.bytes, c.name);
    EXPECT_EQ(r.result, 1) << c.what;
    EXPECT_EQ(r.doc, c.doc) << c.what;
    docs.push_back(r.doc);
  }

  // Skipped without python3; otherwise each document must come back unchanged from Python's json
  // module.
  if (!json_oracle::have_python3()) GTEST_SKIP() << "python3 is not installed; oracle comparison skipped";
  const auto redumped = json_oracle::python_redump(docs);
  ASSERT_EQ(redumped.size(), docs.size());
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(redumped[i], docs[i]) << cases[i].what;
}

TEST(InspectSave, UnrecognisedBytesAndNames) {
  // Global fields start at byte 40 and are 22 bytes wide. 40 + 22 * 4 + 21 = 149 is field 4's last
  // byte, and offset 70 in the test above falls after field 1's NUL. Twenty-six letters leave no
  // NUL in 22 bytes. Such fields pass only when the name is ASLEEP.DAT, cut to 22 bytes.
  const SaveBytes ill_formed_global = fixtures::global_save({"ABCDEFGHIJKLMNOPQRSTUVWXYZ"});
  struct Case {
    const char* what;
    SaveBytes bytes;
    const char* name;
  } cases[] = {
      {"standard slot under another name", standard(2), "SAVE.DAT"},
      {"slot letter outside A..Z", standard(2), "ASLEEP_1.DAT"},
      {"slot name with a thirteenth character", standard(2), "ASLEEP_AA.DAT"},
      {"header text differs in one byte", with_byte(standard(3), 40, '?'), nullptr},
      {"maker line differs in one byte", with_byte(standard(3), 111, 'x'), "ASLEEP_A.DAT"},
      {"one byte short", shortened(standard(1)), nullptr},
      {"tarlow_vesk header not zero", with_byte(tarlow(), 0, 1), nullptr},
      {"tarlow_vesk under another name", tarlow(), "MAP.DAT"},
      {"read-message file with a bad header word", with_byte(fixtures::msgskip_file(), 2, 0x09), nullptr},
      {"read-message file under another name", fixtures::msgskip_file(), "ASLEEP.DAT"},
      {"global save field without a NUL", ill_formed_global, nullptr},
      {"global save field with bytes after its NUL", with_byte(fixtures::global_save(), 40 + 22 * 4 + 21, 'x'),
       nullptr},
      {"global save under another name", fixtures::global_save(), "ASLEEP_A.DAT"},
      {"kovent2 variable file without a name", fixtures::varslp_file(), nullptr},
      {"kovent2 variable file under another name", fixtures::varslp_file(), "VARS.DAT"},
      {"no known length", SaveBytes(1000, 0), nullptr},
  };
  // Each gives 0, a plain "not a save". The variable file is known only by its name.
  for (const auto& c : cases) EXPECT_EQ(inspect(c.bytes, c.name).result, 0) << c.what;

  char out[64];
  const uint8_t byte = 0;
  // Null bytes with a matching length, and zero bytes with a matching name, both give 0.
  EXPECT_EQ(qvtessel3_inspect_save(nullptr, 9510, nullptr, nullptr, out, sizeof out), 0);
  EXPECT_EQ(qvtessel3_inspect_save(&byte, 0, "VARSLP.DAT", nullptr, out, sizeof out), 0);
}

// A null buffer and a buffer exactly the document's length both give -2, the second because the
// terminator needs one more byte.
TEST(InspectSave, BufferRulesAndLastErrorUntouched) {
  const SaveBytes bytes = fixtures::varslp_file();
  const std::string doc = inspect(bytes, "VARSLP.DAT").doc;
  ASSERT_FALSE(doc.empty());

  std::vector<char> out(doc.size() + 1, '#');
  EXPECT_EQ(qvtessel3_inspect_save(bytes.data(), bytes.size(), "VARSLP.DAT", nullptr, nullptr, 4096), -2);
  EXPECT_EQ(qvtessel3_inspect_save(bytes.data(), bytes.size(), "VARSLP.DAT", nullptr, out.data(), doc.size()), -2);
  EXPECT_EQ(out[0], '#');  // nothing written
  EXPECT_EQ(qvtessel3_inspect_save(bytes.data(), bytes.size(), "VARSLP.DAT", nullptr, out.data(), out.size()), 1);
  EXPECT_EQ(std::string(out.data()), doc);

  // The last error belongs to the calling thread and is never set here.
  qvtessel3_start(nullptr);
  const std::string before = qvtessel3_last_error(nullptr);
  inspect(bytes, nullptr);
  inspect(SaveBytes(5, 0), nullptr);
  EXPECT_EQ(qvtessel3_last_error(nullptr), before);
}

// read_save_strings takes the data, field 0's offset, the field width and the encoding, and
// returns ten texts. Valid UTF-8 is kept under any encoding, and Shift_JIS is still decoded under
// UTF-8 when the bytes are not valid UTF-8. Control bytes go even between letters ("A\tB" gives
// "AB"), and 26 letters are cut to 22.
TEST(InspectSave, TextFieldsDecodedAndCleaned) {
  const std::string ascii26 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  struct Case {
    const char* what;
    std::string field;
    TextEncoding encoding;
    std::string text;
  } cases[] = {
      {"Shift_JIS", kAru + "\x82\xcc" + kYusha, TextEncoding::ShiftJis, "アルの勇者"},
      {"valid UTF-8 is kept", "caf\xc3\xa9", TextEncoding::ShiftJis, "café"},
      {"controls and DEL removed, white space trimmed", "\x01 A\tB\x7f ", TextEncoding::ShiftJis, "AB"},
      {"full-width space trimmed", "\x81\x40Name\x81\x40", TextEncoding::ShiftJis, "Name"},
      {"UTF-8 game, UTF-8 text", "\xe5\x90\x8d", TextEncoding::Utf8, "名"},
      {"UTF-8 game, Shift_JIS text", kAru, TextEncoding::Utf8, "アル"},
      {"windows-1251", "\xcf\xf0\xe8", TextEncoding::Cp1251, "При"},
      {"cut at the field width", ascii26, TextEncoding::ShiftJis, ascii26.substr(0, 22)},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data(30 + 22 * 10, 0);
    std::copy(c.field.begin(), c.field.end(), data.begin() + 30);
    const auto texts = read_save_strings(data, 30, 22, c.encoding);
    EXPECT_EQ(texts[0], c.text) << c.what;
  }

  // The tarlow_vesk fields are 21 bytes wide but 22 apart; fields past the end
  // of the data are empty and the list always holds ten.
  std::vector<uint8_t> data(22 * 3 + 5, 'x');
  // 71 bytes: field 3 starts at 66, leaving five bytes, and fields 4 to 9 lie past the end.
  const auto texts = read_save_strings(data, 0, 21, TextEncoding::ShiftJis);
  EXPECT_EQ(texts[0], std::string(21, 'x'));
  EXPECT_EQ(texts[3], "xxxxx");
  for (size_t i = 4; i < 10; ++i) EXPECT_EQ(texts[i], "") << i;

  // Through the entry point, the encoding name chooses the decoder.
  fixtures::StandardSave s;
  s.strings[0] = "\xcf\xf0\xe8";
  const SaveBytes bytes = fixtures::standard_save(s);
  // An unknown encoding name still yields a protagonist, so the call succeeds rather than failing.
  EXPECT_NE(inspect(bytes, nullptr, "cp1251").doc.find("\"protagonist\":\"При\""), std::string::npos);
  EXPECT_NE(inspect(bytes, nullptr, "no such encoding").doc.find("\"protagonist\":"), std::string::npos);
}
