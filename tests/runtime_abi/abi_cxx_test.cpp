// The same header from C++: every export is noexcept and the records keep
// their sizes.
#include <gtest/gtest.h>

#include <qvtessel3.h>

static_assert(noexcept(qvtessel3_start(nullptr)));
static_assert(noexcept(qvtessel3_step(nullptr, 0.0)));
static_assert(noexcept(qvtessel3_last_error(nullptr)));
static_assert(noexcept(qvtessel3_destroy(nullptr)));
static_assert(sizeof(QVTessel3Info) == 7216);

TEST(RuntimeAbi, NullHandlesFromCxx) {
  EXPECT_EQ(qvtessel3_start(nullptr), -1);
  EXPECT_STREQ(qvtessel3_last_error(nullptr), "runtime is NULL");
  EXPECT_EQ(qvtessel3_command(nullptr, 99, 0), -1);
  EXPECT_EQ(qvtessel3_stop(nullptr), -1);
}
