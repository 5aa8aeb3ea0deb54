#include <gtest/gtest.h>
#include <qvtessel3.h>
#include "fixtures/game_folder.h"
#include "host/runtime/runtime.h"
TEST(Smoke, Create) {
  fixtures::GameFolder g;
  g.game("fervane2");
  std::string save = g.beside("save"), cache = g.beside("cache");
  QVTessel3Config c{};
  c.game_root = g.root().c_str(); c.save_root = save.c_str(); c.cache_root = cache.c_str();
  c.scanline = -1; c.antialias = -1; c.bgm_device = -1; c.texthook_mode = 3;
  QVTessel3Runtime* rt = qvtessel3_create(&c, nullptr, nullptr);
  ASSERT_NE(rt, nullptr) << qvtessel3_last_error(nullptr);
  EXPECT_EQ(rt->config.game_id, "fervane2");
  EXPECT_EQ(rt->config.title, "Fervane II");
  qvtessel3_destroy(rt);
  EXPECT_EQ(qvtessel3_create(nullptr, nullptr, nullptr), nullptr);
  EXPECT_STREQ(qvtessel3_last_error(nullptr), "QVTessel3Config pointer is NULL");
}
