// A small streaming writer for flat JSON objects: the inspection documents and
// the host-request document. Keys appear in the order they are written; values
// are strings, numbers, booleans, null or arrays of strings. No white space.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessel3 {

class JsonWriter {
 public:
  // Starts the object: the buffer holds "{".
  JsonWriter();

  // Writes "}" once and hands out the document. Later calls return the same text.
  const std::string& finish();
  // The text written so far (without the closing brace before finish()).
  const std::string& text() const { return out_; }
  std::string take();

  // Writes "," unless this is the first entry, then the key and ":".
  void key(std::string_view key);
  std::string& buffer() { return out_; }

 private:
  std::string out_;
  bool first_ = true;
  bool closed_ = false;
};

// Appends text as a JSON string: quotes, backslashes and control bytes are
// escaped; every other byte (0x7F and UTF-8 included) is copied unchanged.
void append_json_string(std::string& out, std::string_view text);

// One entry "key":value each.
void write_json_entry(JsonWriter& w, std::string_view key, std::string_view value);
void write_json_entry(JsonWriter& w, std::string_view key, const char* value);
void write_json_entry(JsonWriter& w, std::string_view key, const std::string& value);
void write_json_entry(JsonWriter& w, std::string_view key, const std::optional<std::string>& value);
void write_json_entry(JsonWriter& w, std::string_view key, std::optional<std::string_view> value);
void write_json_entry(JsonWriter& w, std::string_view key, std::span<const std::string> values);
void write_json_entry(JsonWriter& w, std::string_view key, const std::vector<std::string>& values);
void write_json_entry(JsonWriter& w, std::string_view key, bool value);
void write_json_entry(JsonWriter& w, std::string_view key, uint8_t value);
void write_json_entry(JsonWriter& w, std::string_view key, std::optional<uint8_t> value);
void write_json_entry(JsonWriter& w, std::string_view key, uint16_t value);
void write_json_entry(JsonWriter& w, std::string_view key, uint32_t value);
void write_json_entry(JsonWriter& w, std::string_view key, int32_t value);
void write_json_entry(JsonWriter& w, std::string_view key, uint64_t value);
// The entries with a fixed key.
void write_json_tes_ver(JsonWriter& w, uint8_t tes_ver);
void write_json_request_id(JsonWriter& w, uint64_t request_id);

}  // namespace tessel3
