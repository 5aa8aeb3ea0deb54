// The automatic verb/object menu through interpreter_run: the pages shown
// (recorded at every frame), paging in Tessel 1, the object stage, "back",
// cancels, and the items that never show.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/vorn/menu.h"
#include "core/vorn/text.h"
#include "core/vorn/vorn.h"
#include "fixtures/menus_game.h"

using namespace tessel3;
using fixtures::end_run;
using fixtures::Expr;
using fixtures::FakeHost;
using fixtures::MenusGame;
using fixtures::PageAsm;

namespace {

// "v" + 3 -> "v3" (snprintf: string concatenation with to_string trips a
// false -Wrestrict warning of g++ 12).
std::string numbered(const char* prefix, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%d", prefix, i);
  return buf;
}

using namespace fixtures::menu_keys;
constexpr uint16_t kCancelled = 77;

struct Item {
  uint8_t verb;
  uint8_t object;
  uint16_t result;  // the target sets variable 1 to this
  bool condition = true;
  bool conditional = false;  // ':' instead of '['
};

// One page: the items, then a byte that ends the run of items. The page word
// (the cancel address) leads to code that sets variable 1 to kCancelled.
Bytes item_page(uint8_t gen, const std::vector<Item>& items) {
  auto build = [&](uint16_t fallback) {
    PageAsm p(fixtures::expr_gen_of(gen), fallback);
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      const std::string target = numbered("t", int(i));
      if (it.conditional) {
        p.verb_item_if(Expr::num(it.condition ? 1 : 0), it.verb, it.object, target);
      } else {
        p.verb_item(it.verb, it.object, target);
      }
    }
    p.assign(2, Expr::num(9));  // only reached if the menu did not move the cursor
    end_run(p);
    for (size_t i = 0; i < items.size(); ++i) {
      p.label(numbered("t", int(i))).assign(1, Expr::num(items[i].result));
      end_run(p);
    }
    p.label("cancel").assign(1, Expr::num(kCancelled));
    end_run(p);
    return p;
  };
  return build(build(0).address_of("cancel")).build();
}

Bytes names_file() {
  std::vector<std::string> verbs, objects;
  for (int i = 0; i < 128; ++i) verbs.push_back(numbered("v", i));
  for (int i = 0; i < 256; ++i) objects.push_back(numbered("o", i));
  return fixtures::word_list(verbs, objects);
}

// Runs the menu with the given key presses; records every menu page shown.
struct VerbMenuRun {
  MenusGame g;
  std::vector<std::vector<std::u16string>> pages;

  VerbMenuRun(uint8_t game, uint8_t gen, const std::vector<Item>& items, GameConfig config = config_default())
      : g({item_page(gen, items)}, game, gen, std::move(config), {{"AG00.DAT", names_file()}}) {}

  void run(const std::vector<uint32_t>& keys, uint32_t from_ms = 200) {
    ASSERT_TRUE(g.ctx);
    g.ctx->pointer_warp = false;
    fixtures::press_all(g.host, from_ms, keys);
    Interpreter* ctx = g.ctx.get();
    g.host.on_present = [this, ctx](FakeHost&) {
      if (ctx->menu_texts.empty()) return;
      if (pages.empty() || pages.back() != ctx->menu_texts) pages.push_back(ctx->menu_texts);
    };
    EXPECT_TRUE(fixtures::reached_end(g.run()));
    EXPECT_TRUE(g.ctx->menu_targets.empty());
    EXPECT_FALSE(g.ctx->auto_verb_menu);
  }

  std::u16string codes(const std::string& bytes) const {
    const auto c = message_to_codes(*g.ctx, Bytes(bytes.begin(), bytes.end()));
    return std::u16string(c.begin(), c.end());
  }
  // A page as names: "v3", "o5", "back", "next".
  std::vector<std::u16string> page(const std::vector<std::string>& names) const {
    std::vector<std::u16string> out;
    for (const std::string& n : names) {
      if (n == "back") {
        out.push_back(codes(g.ctx->strings.back));
      } else if (n == "next") {
        out.push_back(codes(g.ctx->strings.next_page));
      } else {
        out.push_back(codes(n));
      }
    }
    return out;
  }
  uint16_t result() const { return g.var(1); }
};

std::vector<std::string> verb_names(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back(numbered("v", i));
  return v;
}

std::vector<std::string> with(std::vector<std::string> v, std::initializer_list<const char*> more) {
  for (const char* m : more) v.push_back(m);
  return v;
}

TEST(VerbMenu, Tessel1PagesLongVerbLists) {
  // 14 verbs, page size 11: 10 verbs and "next_page", then the other 4 and
  // "next_page", then the first page again.
  std::vector<Item> items;
  for (uint8_t v = 0; v < 14; ++v) items.push_back({v, 0, uint16_t(v + 1)});
  VerbMenuRun r(2, 1, items);
  r.run({R, RET, R, RET, D, D, D, RET});
  EXPECT_EQ(r.result(), 4);  // verb 3, its only item is for object 0
  ASSERT_EQ(r.pages.size(), 3u);
  EXPECT_EQ(r.pages[0], r.page(with(verb_names(0, 9), {"next"})));
  EXPECT_EQ(r.pages[1], r.page(with(verb_names(10, 13), {"next"})));
  EXPECT_EQ(r.pages[2], r.pages[0]);
}

TEST(VerbMenu, Tessel1ObjectStage) {
  std::vector<Item> items = {
      {1, 3, 103}, {1, 0, 100},  // verb 1: objects 3 and 0
      {2, 5, 205},               // verb 2: object 5 only
      {4, 0, 400},               // verb 4: only object 0
  };
  for (uint8_t o = 1; o <= 12; ++o) items.push_back({3, o, uint16_t(300 + o)});  // verb 3: 12 objects
  struct Case {
    const char* name;
    std::vector<uint32_t> keys;
    uint16_t result;
    std::vector<std::vector<std::string>> pages;
  } cases[] = {
      {"object", {RET, RET}, 103, {{"v1", "v2", "v3", "v4"}, {"o3", "back"}}},
      {"back takes the object-0 address", {RET, D, RET}, 100, {{"v1", "v2", "v3", "v4"}, {"o3", "back"}}},
      {"only object 0: no object page", {D, D, D, RET}, 400, {{"v1", "v2", "v3", "v4"}}},
      {"back without an object-0 item offers the verbs again",
       {D, RET, D, RET, RET, RET},
       103,
       {{"v1", "v2", "v3", "v4"}, {"o5", "back"}, {"v1", "v2", "v3", "v4"}, {"o3", "back"}}},
      {"objects are paged",
       {D, D, RET, R, RET, D, RET},
       311,
       {{"v1", "v2", "v3", "v4"},
        {"o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8", "o9", "back", "next"},
        {"o10", "o11", "o12", "back", "next"}}},
      {"cancel at the verbs", {SP}, kCancelled, {{"v1", "v2", "v3", "v4"}}},
      {"cancel at the objects", {RET, SP}, kCancelled, {{"v1", "v2", "v3", "v4"}, {"o3", "back"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbMenuRun r(2, 1, items);
    r.run(c.keys);
    EXPECT_EQ(r.result(), c.result);
    ASSERT_EQ(r.pages.size(), c.pages.size());
    for (size_t i = 0; i < c.pages.size(); ++i) EXPECT_EQ(r.pages[i], r.page(c.pages[i])) << "page " << i;
  }
}

TEST(VerbMenu, Tessel1PageSizeIsAtLeastOne) {
  // Game 24 takes its page size from menu window 1; a window lower than one
  // row still shows one verb and "next_page" per page.
  std::vector<Item> items = {{0, 0, 10}, {1, 0, 11}, {2, 0, 12}};
  VerbMenuRun r(24, 1, items);
  ASSERT_TRUE(r.g.ctx);
  WindowRecord& w = r.g.ctx->menu_windows[0];
  w.y2 = w.y1 + 10;
  // The start-up screens of the game take ten seconds first.
  r.run({R, RET, RET}, 20000);
  EXPECT_EQ(r.result(), 11);
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(r.pages[0], r.page({"v0", "next"}));
  EXPECT_EQ(r.pages[1], r.page({"v1", "next"}));
  EXPECT_EQ(r.g.ctx->current_menu_window, 1);
}

TEST(VerbMenu, LaterGenerationsShowWholeLists) {
  std::vector<Item> items = {
      {1, 5, 105}, {1, 0, 100},  // verb 1: object 0 wins at once
      {2, 6, 206}, {2, 5, 205},  // verb 2: objects 5 and 6, no object 0
      {3, 7, 1},   {3, 7, 307},  // the later item of a pair wins
      {200, 1, 999},             // verbs from 128 on never show
      {5, 1, 501, false, true},  // ':' with a false condition adds nothing
  };
  for (uint8_t v = 10; v < 24; ++v) items.push_back({v, 0, uint16_t(v)});  // no paging
  std::vector<std::string> verbs = {"v1", "v2", "v3"};
  for (const auto& v : verb_names(10, 23)) verbs.push_back(v);
  struct Case {
    const char* name;
    std::vector<uint32_t> keys;
    uint16_t result;
    std::vector<std::vector<std::string>> pages;
  } cases[] = {
      {"object 0 ends the menu at once", {RET}, 100, {verbs}},
      {"object", {D, RET, D, RET}, 206, {verbs, {"o5", "o6", "back"}}},
      {"back offers the verbs again", {D, RET, D, D, RET, D, D, RET, RET}, 307,
       {verbs, {"o5", "o6", "back"}, verbs, {"o7", "back"}}},
      {"cancel", {SP}, kCancelled, {verbs}},
  };
  for (uint8_t gen : {2, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(numbered((std::string(c.name) + " gen ").c_str(), gen));
      VerbMenuRun r(gen == 2 ? 17 : 50, gen, items);
      r.run(c.keys);
      EXPECT_EQ(r.result(), c.result);
      ASSERT_EQ(r.pages.size(), c.pages.size());
      for (size_t i = 0; i < c.pages.size(); ++i) EXPECT_EQ(r.pages[i], r.page(c.pages[i])) << "page " << i;
    }
  }
}

TEST(VerbMenu, OnlyFalseConditionsCancelAtOnce) {
  GameConfig config = config_default();
  config.trace = true;
  VerbMenuRun r(50, 3, {{1, 0, 10, false, true}, {2, 0, 20, false, true}}, config);
  r.run({});
  EXPECT_EQ(r.result(), kCancelled);
  EXPECT_TRUE(r.pages.empty());
  const auto& logs = r.g.host.logs;
  EXPECT_NE(std::find(logs.begin(), logs.end(), "open verb-obj menu"), logs.end());
  // ':' traces its condition, address and the two words.
  const bool traced = std::any_of(logs.begin(), logs.end(), [](const std::string& s) {
    return s.starts_with(":0,") && s.ends_with(",v1,o0:");
  });
  EXPECT_TRUE(traced);
}

TEST(VerbMenu, QuitDuringTheMenuConsumesTheItems) {
  VerbMenuRun r(50, 3, {{1, 0, 10}, {2, 0, 20}});
  ASSERT_TRUE(r.g.ctx);
  r.g.host.events.emplace_back(300, HostEvent::quit(0));
  auto res = interpreter_run(*r.g.ctx, r.g.host);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_TRUE(r.g.ctx->menu_targets.empty());
  EXPECT_FALSE(r.g.ctx->auto_verb_menu);
  EXPECT_EQ(r.result(), 0);
}

}  // namespace
