// Runs Python's json module over documents we wrote: each must come back
// byte for byte when re-dumped in the compact form.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "fixtures/test_paths.h"

namespace tessel3::json_oracle {

// The system interpreter starts fastest; any python3 on PATH will do.
inline std::string python3_command() {
  if (std::system("test -x /usr/bin/python3") == 0) return "/usr/bin/python3";
  return "python3";
}
inline bool have_python3() { return std::system(("command -v " + python3_command() + " >/dev/null 2>&1").c_str()) == 0; }

// The documents re-dumped by Python, or an empty vector when the run failed.
inline std::vector<std::string> python_redump(const std::vector<std::string>& docs) {
  fixtures::TempDir dir;
  std::string in;
  for (const auto& d : docs) in += d + "\n";
  std::string in_path = dir.write("in.jsonl", std::string_view(in));
  std::string out_path = dir.join("out.jsonl");
  std::string cmd = python3_command() + " \"" + TESSEL_SOURCE_DIR + "/tests/runtime_io/json_oracle.py\" \"" + in_path +
                    "\" \"" + out_path + "\"";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(out_path, std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
    result.push_back(all.substr(start, nl - start));
  return result;
}

}  // namespace tessel3::json_oracle
