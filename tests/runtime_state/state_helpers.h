// Shared pieces of the state-document tests: a runtime over the scripted
// engine, members by path, and Python's json module as the oracle of the
// written texts.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/fake_engine/fake_engine.h"
#include "fixtures/temp_dir.h"
#include "host/runtime/runtime.h"
#include "fixtures/test_paths.h"

namespace state_test {

using Json = nlohmann::ordered_json;

using fixtures::idle_script;

// The member at a path of object keys, or null when a step is missing.
inline Json at(const Json& doc, std::initializer_list<const char*> path) {
  const Json* v = &doc;
  for (const char* key : path) {
    if (!v->is_object() || !v->contains(key)) return nullptr;
    v = &(*v)[key];
  }
  return *v;
}

inline std::string status_of(const Json& doc) { return at(doc, {"capture", "status"}).get<std::string>(); }
inline std::string safepoint_of(const Json& doc) { return at(doc, {"capture", "safepoint"}).get<std::string>(); }
inline std::string phase_of(const Json& doc) { return at(doc, {"execution", "phase"}).get<std::string>(); }

// Each text parsed by Python and dumped again compactly with sorted keys and
// no ASCII escaping; empty when Python could not run or failed.
inline std::vector<std::string> python_sorted_redump(const std::vector<std::string>& texts) {
  fixtures::TempDir dir;
  std::string in;
  for (const auto& t : texts) in += t + "\n";
  const std::string in_path = dir.write("in.jsonl", std::string_view(in));
  const std::string out_path = dir.join("out.jsonl");
  const std::string cmd = std::string("/usr/bin/python3 \"") + TESSEL_SOURCE_DIR + "/tests/runtime_state/state_oracle.py\" \"" +
                          in_path + "\" \"" + out_path + "\"";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(out_path, std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
    result.push_back(all.substr(start, nl - start));
  }
  return result;
}

inline bool have_python3() { return std::system("test -x /usr/bin/python3") == 0; }

}  // namespace state_test
