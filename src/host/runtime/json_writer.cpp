/*
 * Builds compact JSON objects in one growing string. The constructor opens the brace. Each
 * write_json_entry overload calls key() for the separator and the quoted key, then appends its
 * value straight into buffer(). finish() or take() closes the object. Strings go through
 * append_json_string and numbers through std::to_chars; empty optionals and null C strings become
 * null. Entries belong before finish(), since anything appended afterwards lands after the closing
 * brace.
 */
#include "host/runtime/json_writer.h"

#include <charconv>

namespace tessel3 {

JsonWriter::JsonWriter() {
  out_.reserve(128);
  out_.push_back('{');
}

const std::string& JsonWriter::finish() {
  // closed_ keeps the brace from being written twice, so finish() may be called repeatedly,
  // including by take().
  if (!closed_) {
    out_.push_back('}');
    closed_ = true;
  }
  return out_;
}

std::string JsonWriter::take() {
  finish();
  return std::move(out_);
}

void JsonWriter::key(std::string_view key) {
  // first_ starts true, so the first key gets no comma: key("a") then key("b") gives {"a": ...
  // ,"b":.
  if (!first_) out_.push_back(',');
  first_ = false;
  append_json_string(out_, key);
  out_.push_back(':');
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

namespace {

template <typename T>
void append_number(std::string& out, T value) {
  // 24 bytes hold the longest text these overloads produce: 20 digits for the largest uint64_t, 11
  // characters for the smallest int32_t.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

}  // namespace

void write_json_entry(JsonWriter& w, std::string_view key, std::string_view value) {
  w.key(key);
  append_json_string(w.buffer(), value);
}
void write_json_entry(JsonWriter& w, std::string_view key, const char* value) {
  // A null pointer becomes an empty optional and so the literal null; otherwise the text up to its
  // NUL is written as a string.
  write_json_entry(w, key, std::optional<std::string_view>(
                               value ? std::optional<std::string_view>(value) : std::nullopt));
}
void write_json_entry(JsonWriter& w, std::string_view key, const std::string& value) {
  write_json_entry(w, key, std::string_view(value));
}
void write_json_entry(JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
  write_json_entry(w, key, value ? std::optional<std::string_view>(*value) : std::nullopt);
}
void write_json_entry(JsonWriter& w, std::string_view key, std::optional<std::string_view> value) {
  w.key(key);
  if (value) append_json_string(w.buffer(), *value);
  else w.buffer() += "null";
}
void write_json_entry(JsonWriter& w, std::string_view key, std::span<const std::string> values) {
  w.key(key);
  std::string& out = w.buffer();
  out.push_back('[');
  // The comma goes before every element but the first; an empty span gives [].
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, values[i]);
  }
  out.push_back(']');
}
void write_json_entry(JsonWriter& w, std::string_view key, const std::vector<std::string>& values) {
  write_json_entry(w, key, std::span<const std::string>(values));
}
void write_json_entry(JsonWriter& w, std::string_view key, bool value) {
  w.key(key);
  w.buffer() += value ? "true" : "false";
}
void write_json_entry(JsonWriter& w, std::string_view key, uint8_t value) {
  w.key(key);
  append_number(w.buffer(), static_cast<unsigned>(value));
}
void write_json_entry(JsonWriter& w, std::string_view key, std::optional<uint8_t> value) {
  w.key(key);
  if (value) append_number(w.buffer(), static_cast<unsigned>(*value));
  else w.buffer() += "null";
}
void write_json_entry(JsonWriter& w, std::string_view key, uint16_t value) {
  w.key(key);
  append_number(w.buffer(), static_cast<unsigned>(value));
}
void write_json_entry(JsonWriter& w, std::string_view key, uint32_t value) {
  w.key(key);
  append_number(w.buffer(), value);
}
void write_json_entry(JsonWriter& w, std::string_view key, int32_t value) {
  w.key(key);
  append_number(w.buffer(), value);
}
void write_json_entry(JsonWriter& w, std::string_view key, uint64_t value) {
  w.key(key);
  append_number(w.buffer(), value);
}
void write_json_tes_ver(JsonWriter& w, uint8_t tes_ver) { write_json_entry(w, "tes_ver", tes_ver); }
void write_json_request_id(JsonWriter& w, uint64_t request_id) {
  write_json_entry(w, "request_id", request_id);
}

}  // namespace tessel3
