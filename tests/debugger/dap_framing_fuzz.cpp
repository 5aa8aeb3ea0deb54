// Any bytes as the client's stream, in pieces: bodies never exceed the limit,
// and the same bytes fed whole or split give the same frames.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/debugger/dap_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = data[0];
  std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  tessel3::DapFrameParser whole, split;
  std::vector<tessel3::DapFrameEvent> a = whole.feed(all), b;
  for (size_t i = 0; i < all.size(); i += cut + 1) {
    auto part = split.feed(all.substr(i, cut + 1));
    for (auto& e : part) b.push_back(std::move(e));
  }
  if (a.size() != b.size()) std::abort();
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].error != b[i].error || a[i].text != b[i].text) std::abort();
    if (!a[i].error && a[i].text.size() > tessel3::kDapMaxBodyBytes) std::abort();
  }
  if (whole.mid_frame() != split.mid_frame()) std::abort();
  return 0;
}
