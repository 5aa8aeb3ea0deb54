// Save inspection: recognises the five kinds of save file by their exact
// length, then by name and content, and reads a few values for display.
#include <bit>
#include <cmath>
#include <limits>

#include "core/gamefs.h"
#include "core/msgskip.h"
#include "core/vorn/save_slot.h"
#include "core/vorn/tarlow_vesk.h"
#include "host/runtime/inspect.h"
#include "host/runtime/json_writer.h"
#include "host/runtime/runtime.h"
#include "host/runtime/runtime_log.h"

namespace tessel3 {

namespace {

// Ten 22-byte fields starting at offset 40 end exactly at byte 260 (40 + 10 × 22), the size of the
// global save.
constexpr size_t kFieldStride = 22;
constexpr size_t kStandardStrings = 1490;
constexpr size_t kGlobalSaveSize = 260;
constexpr size_t kGlobalStrings = 40;
constexpr size_t kVarslpSize = 126;
constexpr size_t kMsgSkipFileSize = 4 + kMsgSkipBytes;
constexpr uint32_t kMsgSkipBits = 8 * kMsgSkipBytes;

// Both readers are little-endian and return 0 when the value would run past the end of the data,
// instead of failing.
uint16_t u16_at(std::span<const uint8_t> d, size_t at) {
  return at + 2 <= d.size() ? uint16_t(d[at] | (d[at + 1] << 8)) : 0;
}
uint32_t u32_at(std::span<const uint8_t> d, size_t at) {
  return at + 4 <= d.size() ? uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
                                  uint32_t(d[at + 3]) << 24
                            : 0;
}

// Length in bytes of the UTF-8 sequence led by `lead` (the text is valid).
size_t utf8_len(uint8_t lead) {
  // Only the lead byte is classed: below 0x80 is one byte, below 0xE0 two, below 0xF0 three, and
  // anything else four.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

uint32_t utf8_code_at(std::string_view s, size_t i, size_t n) {
  const auto b = [&](size_t k) { return uint32_t(uint8_t(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

// The C0 controls, DEL and the C1 range 0x80..0x9F count as control characters.
bool is_control(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Calls f(code point, byte offset, byte length) for each character of valid UTF-8.
template <typename F>
void for_each_char(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    // The min clamps a sequence cut off at the end of the text to the bytes that remain, so the
    // walk never reads past the end.
    const size_t n = std::min(utf8_len(uint8_t(s[i])), s.size() - i);
    f(utf8_code_at(s, i, n), i, n);
    i += n;
  }
}

bool has_control(std::string_view s) {
  bool found = false;
  for_each_char(s, [&](uint32_t c, size_t, size_t) { found = found || is_control(c); });
  return found;
}

std::string decode_field(std::string_view bytes, TextEncoding encoding) {
  if (encoding == TextEncoding::Utf8) {
    // Saves of a UTF-8 game may still hold Shift_JIS text from older builds.
    return is_valid_utf8(bytes) ? std::string(bytes) : decode_to_utf8(TextEncoding::ShiftJis, bytes);
  }
  // For a non-UTF-8 encoding, text that is already valid UTF-8 without control characters is kept
  // as it is; pure ASCII such as "ABC" passes through unchanged. Anything else is decoded from the
  // game encoding.
  if (is_valid_utf8(bytes) && !has_control(bytes)) return std::string(bytes);
  return decode_to_utf8(encoding, bytes);
}

std::string clean_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](uint32_t c, size_t at, size_t n) {
    // Characters that failed to decode (U+FFFD) and control characters are dropped before the
    // result is trimmed.
    if (is_control(c) || c == kReplacementChar) return;
    out.append(text.substr(at, n));
  });
  return std::string(trim_unicode_space(out));
}

// The name as judged: its last path part, trimmed, ASCII upper case.
std::string prepare_name(std::string_view name) {
  // Both '/' and '\\' count as separators. For example, "saves\\asleep_b.dat " becomes
  // "ASLEEP_B.DAT".
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out(trim_unicode_space(name));
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  }
  return out;
}

// Slot 1..26 of a name "ASLEEP_" + letter + ".DAT", else nothing.
std::optional<uint8_t> slot_of_name(std::string_view name) {
  // Twelve bytes is "ASLEEP_" plus one letter plus ".DAT". For example, "ASLEEP_C.DAT" gives slot
  // 3.
  if (name.size() != 12 || !name.starts_with("ASLEEP_") || !name.ends_with(".DAT")) return std::nullopt;
  const char letter = name[7];
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return uint8_t(letter - 'A' + 1);
}

bool header_is(std::span<const uint8_t> d, std::span<const uint8_t> header) {
  return d.size() >= header.size() && std::equal(header.begin(), header.end(), d.begin());
}

// Every 22-byte field of the global save holds a NUL and only NULs after it.
bool global_fields_well_formed(std::span<const uint8_t> d) {
  for (size_t i = 0; i < 10; ++i) {
    // The fields start at offsets 40, 62, …, 238. Callers pass exactly 260 bytes, so every subspan
    // lies inside the data.
    const auto field = d.subspan(kGlobalStrings + kFieldStride * i, kFieldStride);
    const auto nul = std::find(field.begin(), field.end(), uint8_t(0));
    if (nul == field.end()) return false;
    if (std::any_of(nul, field.end(), [](uint8_t b) { return b != 0; })) return false;
  }
  return true;
}

// Filled by recognise and consumed by inspect_save_document. An empty optional or a false flag
// means the matching JSON entries are left out.
struct SaveFacts {
  std::string_view kind;
  std::string_view format;
  std::optional<uint8_t> tes_ver;
  std::optional<uint8_t> slot;
  std::optional<std::string> canonical;
  bool positions = false;  // page, addr, music
  std::optional<std::array<std::string, 10>> strings;
  bool tarlow_status = false;
  bool msgskip = false;
};

std::optional<SaveFacts> recognise(std::span<const uint8_t> d, const std::string& name, TextEncoding encoding) {
  const bool no_name = name.empty();
  const std::optional<uint8_t> slot = slot_of_name(name);
  SaveFacts f;
  // The exact length picks the candidate format first. With a name, the name must match that
  // format; with no name, the content alone decides.
  switch (d.size()) {
    case kSaveSlotSize: {
      if (!no_name && !slot) return std::nullopt;
      // The headers of generations 1 to 3 are tried in order, and the first match sets `tes_ver`.
      for (uint8_t g = 1; g <= 3 && !f.tes_ver; ++g) {
        if (header_is(d, save_slot_header(g))) f.tes_ver = g;
      }
      if (!f.tes_ver) return std::nullopt;
      f.kind = "slot";
      f.format = "standard";
      f.positions = true;
      f.strings = read_save_strings(d, kStandardStrings, kFieldStride, encoding);
      break;
    }
    case kTarlowSaveSize: {
      if (!no_name && !slot) return std::nullopt;
      if (!header_is(d, kTarlowSaveHeader)) return std::nullopt;
      f.kind = "slot";
      f.format = "tarlow_vesk";
      f.tes_ver = 3;
      f.positions = true;
      f.strings = read_save_strings(d, tarlow_save::kStrings, 21, encoding);
      f.tarlow_status = true;
      break;
    }
    case kMsgSkipFileSize: {
      if (!no_name && name != "MSGSKIP.DAT") return std::nullopt;
      if (u32_at(d, 0) != kMsgSkipHeader) return std::nullopt;
      f.kind = "msgskip";
      f.format = "msgskip_bloom";
      f.canonical = "MSGSKIP.DAT";
      f.msgskip = true;
      break;
    }
    case kGlobalSaveSize: {
      // Without a name, the field layout must be well formed. With a name, the name ASLEEP.DAT
      // alone decides and the content is not checked.
      if (no_name ? !global_fields_well_formed(d) : name != "ASLEEP.DAT") return std::nullopt;
      f.kind = "global";
      f.format = "asleep_global";
      f.tes_ver = 3;
      f.canonical = "ASLEEP.DAT";
      f.strings = read_save_strings(d, kGlobalStrings, kFieldStride, encoding);
      break;
    }
    case kVarslpSize: {
      // This case needs the name even when none was given: an empty name never equals
      // "VARSLP.DAT", so a nameless 126-byte file is never recognised.
      if (name != "VARSLP.DAT") return std::nullopt;
      f.kind = "global";
      f.format = "kovent2_varslp";
      f.tes_ver = 2;
      f.canonical = "VARSLP.DAT";
      break;
    }
    default:
      return std::nullopt;
  }
  // For a slot file, the canonical name is the prepared, upper-cased name itself.
  if (f.kind == "slot" && slot) {
    f.slot = slot;
    f.canonical = name;
  }
  return f;
}

// Messages behind a filter with bits_set of its 524,288 bits set, when each
// message sets 8 bits.
uint32_t approx_messages_seen(uint32_t bits_set) {
  // This is the usual Bloom-filter count estimate, n = -(m/k)·ln(1 - X/m), with m/k = 65536. Eight
  // bits set give -65536·ln(1 - 8/524288) ≈ 1.0, so 1 message. A full filter is reported as 65536.
  if (bits_set == 0) return 0;
  if (bits_set >= kMsgSkipBits) return kMsgSkipBits / 8;
  const double v = std::round(-65536.0 * std::log(1.0 - double(bits_set) / double(kMsgSkipBits)));
  if (!(v > 0)) return 0;
  if (v >= double(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return uint32_t(v);
}

}  // namespace

std::array<std::string, 10> read_save_strings(std::span<const uint8_t> data, size_t start, size_t width,
                                              TextEncoding encoding) {
  std::array<std::string, 10> out;
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t p = start + kFieldStride * i;
    // A field whose start lies at or past the end stops the loop, leaving that field and all later
    // ones empty. A field cut off by the end of the data is shortened to the bytes that remain.
    if (p >= data.size()) break;
    const auto field = data.subspan(p, std::min(width, data.size() - p));
    const auto end = std::find(field.begin(), field.end(), uint8_t(0));
    const std::string_view bytes(reinterpret_cast<const char*>(field.data()), size_t(end - field.begin()));
    // A field whose first byte is NUL stays an empty string and is not decoded.
    if (bytes.empty()) continue;
    out[i] = clean_field(decode_field(bytes, encoding));
  }
  return out;
}

std::optional<std::string> inspect_save_document(std::span<const uint8_t> data, std::string_view file_name,
                                                 TextEncoding encoding) {
  if (data.empty()) return std::nullopt;
  const std::string name = prepare_name(file_name);
  const std::optional<SaveFacts> f = recognise(data, name, encoding);
  if (!f) return std::nullopt;

  JsonWriter w;
  write_json_entry(w, "kind", f->kind);
  write_json_entry(w, "format", f->format);
  write_json_entry(w, "tes_ver", f->tes_ver);
  write_json_entry(w, "slot", f->slot);
  write_json_entry(w, "canonical_filename", f->canonical);
  write_json_entry(w, "byte_length", uint64_t(data.size()));
  if (f->positions) {
    // Each value is read as an unsigned 16-bit little-endian number and becomes 0 if it lies past
    // the end of the data.
    write_json_entry(w, "page", u16_at(data, tarlow_save::kPage));
    write_json_entry(w, "addr", u16_at(data, tarlow_save::kAddress));
    write_json_entry(w, "music", u16_at(data, tarlow_save::kMusic));
  }
  if (f->strings) {
    if (!(*f->strings)[0].empty()) write_json_entry(w, "protagonist", (*f->strings)[0]);
    write_json_entry(w, "strings", std::span<const std::string>(*f->strings));
  }
  if (f->tarlow_status) {
    write_json_entry(w, "level", u16_at(data, 262));
    write_json_entry(w, "money", uint32_t(u16_at(data, 290)));
    write_json_entry(w, "troops", u16_at(data, 266));
    // The map number is reinterpreted as signed, so 0xFFFF is written as -1.
    write_json_entry(w, "map_area", int32_t(int16_t(u16_at(data, tarlow_save::kMapNumber))));
  }
  if (f->msgskip) {
    uint32_t bits = 0;
    // Every byte after the 4-byte header is counted.
    for (uint8_t b : data.subspan(4)) bits += uint32_t(std::popcount(b));
    write_json_entry(w, "bits_set", bits);
    write_json_entry(w, "approx_messages_seen", approx_messages_seen(bits));
  }
  return w.take();
}

int32_t runtime_inspect_save(const uint8_t* data, size_t length, const char* file_name, const char* encoding,
                             char* out, size_t capacity) {
  // NULL or empty data returns 0, the same result as an unrecognised file.
  if (data == nullptr || length == 0) return 0;
  const std::string name = utf8_from_c_lossy(file_name);
  const std::string enc_text = utf8_from_c_lossy(encoding);
  // An empty encoding name means Shift_JIS. A parsed name's warning is not used here.
  const TextEncoding enc = enc_text.empty() ? TextEncoding::ShiftJis : parse_encoding_name(enc_text).encoding;
  const std::optional<std::string> doc = inspect_save_document(std::span(data, length), name, enc);
  if (!doc) return 0;
  return copy_to_c_buffer(out, capacity, *doc);
}

}  // namespace tessel3
