// The verb/object menu that ends a run of '[' / ':' items: the player picks
// a verb, then an object for it, and the scenario continues at the address
// of the chosen pair. Tessel 1 pages long lists; the later generations show
// them whole.
#include <algorithm>
#include <map>
#include <vector>

#include "core/graphics/overlay.h"
#include "core/vorn/menu.h"
#include "core/vorn/text.h"

namespace tessel3 {

namespace {

constexpr int32_t kBack = -1;
constexpr int32_t kNextPage = -2;

struct MenuEntry {
  const Bytes* name;
  int32_t value;  // a verb or object number, or kBack / kNextPage
};

// What one shown page gave.
struct PageChoice {
  bool quit = false;
  bool cancelled = false;
  int32_t value = 0;
};

PageChoice show_page(Interpreter& ctx, EngineHost& host, const std::vector<MenuEntry>& entries) {
  ctx.menu_texts.clear();
  ctx.menu_item_text.reset();
  remove_text_overlays_by_tag(*ctx.graphics, 0, 2);
  for (const MenuEntry& e : entries) {
    const auto codes = message_to_codes(ctx, *e.name);
    ctx.menu_texts.emplace_back(codes.begin(), codes.end());
  }
  const int32_t i = menu_select(ctx, host);
  if (ctx.quit) return {true, false, 0};
  if (i < 0 || size_t(i) >= entries.size()) return {false, true, 0};
  return {false, false, entries[size_t(i)].value};
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Rows per menu page in Tessel 1.
int32_t tes1_page_size(const Interpreter& ctx, int32_t window) {
  switch (ctx.identity.game) {
    case 15:
      return 6;
    case 24: {
      if (window < 1 || window > 10) return 1;
      const WindowRecord& w = ctx.menu_windows[size_t(window - 1)];
      const int64_t pitch = std::max<int64_t>(1, int64_t(ctx.menu_text_size) + 4);
      return int32_t(std::clamp<int64_t>((int64_t(w.y2) - w.y1) / pitch, 1, INT32_MAX));
    }
    default:
      return 11;
  }
}

// One run of the menu; knows the registered items and how the run ends.
class VerbObjectMenu {
 public:
  VerbObjectMenu(Interpreter& ctx, EngineHost& host)
      : ctx_(ctx), host_(host), back_(bytes_of(ctx.strings.back)), next_(bytes_of(ctx.strings.next_page)) {
    for (uint32_t t : ctx.menu_targets) {
      const uint8_t verb = uint8_t((t >> 16) & 0xFF);
      const uint8_t object = uint8_t(t >> 24);
      if (verb >= kVerbCount) continue;
      // A later item for the same pair replaces the earlier address.
      objects_[verb][object] = uint16_t(t & 0xFFFF);
    }
    for (const auto& [verb, objs] : objects_) verbs_.push_back(verb);
  }

  VmResult run() {
    const uint16_t cancel = menu_cancel_address(ctx_.scenario);
    const std::optional<uint16_t> target = ctx_.identity.generation == 1 ? run_tes1() : run_whole();
    if (!ctx_.quit) ctx_.scenario.jump(target.value_or(cancel));
    ctx_.menu_targets.clear();
    return {};
  }

 private:
  using Objects = std::map<uint8_t, uint16_t>;

  const Bytes& verb_name(uint8_t v) const { return v < ctx_.verb_names.size() ? ctx_.verb_names[v] : empty_; }
  const Bytes& object_name(uint8_t o) const { return o < ctx_.object_names.size() ? ctx_.object_names[o] : empty_; }

  // Tessel 2 and 3: every verb on one page, every object on one page.
  // nullopt: cancel (or quit).
  std::optional<uint16_t> run_whole() {
    for (;;) {
      std::vector<MenuEntry> entries;
      for (uint8_t v : verbs_) entries.push_back({&verb_name(v), v});
      const PageChoice verb = show_page(ctx_, host_, entries);
      if (verb.quit || verb.cancelled) return std::nullopt;
      const Objects& objs = objects_[uint8_t(verb.value)];
      if (auto it = objs.find(0); it != objs.end()) return it->second;
      entries.clear();
      for (const auto& [o, addr] : objs) entries.push_back({&object_name(o), o});
      entries.push_back({&back_, kBack});
      const PageChoice obj = show_page(ctx_, host_, entries);
      if (obj.quit || obj.cancelled) return std::nullopt;
      // "back" offers the verbs again; there is no object-0 item whose
      // address it could take.
      if (obj.value == kBack) continue;
      return objs.at(uint8_t(obj.value));
    }
  }

  // Tessel 1: pages of at most N rows, with "next_page" when a list does not
  // fit.
  std::optional<uint16_t> run_tes1() {
    int32_t window_for_size = ctx_.current_menu_window;
    if (ctx_.identity.game == 24) {
      ctx_.current_menu_window = 1;
      window_for_size = 1;
    }
    const size_t verb_rows = size_t(tes1_page_size(ctx_, window_for_size));
    size_t verb_start = 0;
    for (;;) {
      std::vector<MenuEntry> entries;
      size_t shown = 0;
      if (verbs_.size() <= verb_rows) {
        for (uint8_t v : verbs_) entries.push_back({&verb_name(v), v});
      } else {
        const size_t per_page = std::max<size_t>(1, verb_rows - 1);
        if (verb_start >= verbs_.size()) verb_start = 0;
        shown = std::min(per_page, verbs_.size() - verb_start);
        for (size_t i = 0; i < shown; ++i) entries.push_back({&verb_name(verbs_[verb_start + i]), verbs_[verb_start + i]});
        entries.push_back({&next_, kNextPage});
      }
      const PageChoice verb = show_page(ctx_, host_, entries);
      if (verb.quit || verb.cancelled) return std::nullopt;
      if (verb.value == kNextPage) {
        verb_start += shown;
        continue;
      }
      const Ending end = tes1_objects(uint8_t(verb.value));
      if (end.kind == Ending::Address) return end.address;
      if (end.kind == Ending::Cancel) return std::nullopt;
      // "back" without an object-0 item: the verbs again, on the same page.
    }
  }

  struct Ending {
    enum Kind { Address, Cancel, BackToVerbs } kind;
    uint16_t address = 0;
  };

  // The object stage of Tessel 1.
  Ending tes1_objects(uint8_t verb) {
    const Objects& objs = objects_[verb];
    const auto zero = objs.find(0);
    if (objs.size() == 1 && zero != objs.end()) return {Ending::Address, zero->second};
    std::vector<uint8_t> list;
    for (const auto& [o, addr] : objs) {
      if (o != 0) list.push_back(o);
    }
    const size_t rows = size_t(tes1_page_size(ctx_, ctx_.current_menu_window));
    size_t start = 0;
    for (;;) {
      std::vector<MenuEntry> entries;
      size_t shown = 0;
      if (list.size() <= rows) {
        for (uint8_t o : list) entries.push_back({&object_name(o), o});
        entries.push_back({&back_, kBack});
      } else {
        const size_t per_page = rows > 2 ? rows - 2 : 1;
        if (start >= list.size()) start = 0;
        shown = std::min(per_page, list.size() - start);
        for (size_t i = 0; i < shown; ++i) entries.push_back({&object_name(list[start + i]), list[start + i]});
        entries.push_back({&back_, kBack});
        entries.push_back({&next_, kNextPage});
      }
      const PageChoice obj = show_page(ctx_, host_, entries);
      if (obj.quit || obj.cancelled) return {Ending::Cancel};
      if (obj.value == kNextPage) {
        start += shown;
        continue;
      }
      if (obj.value == kBack) {
        if (zero != objs.end()) return {Ending::Address, zero->second};
        return {Ending::BackToVerbs};
      }
      return {Ending::Address, objs.at(uint8_t(obj.value))};
    }
  }

  Interpreter& ctx_;
  EngineHost& host_;
  const Bytes back_;
  const Bytes next_;
  const Bytes empty_;
  std::map<uint8_t, Objects> objects_;
  std::vector<uint8_t> verbs_;  // ascending
};

}  // namespace

VmResult verb_object_menu(Interpreter& ctx, EngineHost& host) {
  ctx.auto_verb_menu = false;
  if (ctx.trace()) log_line(ctx, host, "open verb-obj menu");
  return VerbObjectMenu(ctx, host).run();
}

}  // namespace tessel3
